#include "FuzzTarget.h"

#include "ai/MarkdownRenderer.h"

// A reply from an AI service, rendered for the chat: any text renders, and
// the HTML stays within a fixed multiple of the text.
FUZZ_TARGET(markdown)
{
    const QString markdown = fuzz::text(input);
    const MarkdownRenderer::Rendered rendered = MarkdownRenderer::render(markdown);
    FUZZ_CHECK(rendered.html.size() <= 256 * markdown.size() + 65536,
               QStringLiteral("%1 characters of HTML from %2").arg(rendered.html.size()).arg(markdown.size()));
    for (qsizetype i = 0; i < rendered.codeBlocks.size(); ++i)
        FUZZ_CHECK(MarkdownRenderer::copyLinkBlock(MarkdownRenderer::copyLink(static_cast<int>(i))) == std::optional<int>(static_cast<int>(i)));
}
