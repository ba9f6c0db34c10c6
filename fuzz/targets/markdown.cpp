#include "FuzzTarget.h"

#include "ai/MarkdownRenderer.h"

// A reply from an AI service, rendered for the chat: any text renders, the
// HTML stays within a fixed multiple of the text, and rendered piece by
// piece as it streams in, it ends as the whole text rendered at once.
FUZZ_TARGET(markdown)
{
    const QString markdown = fuzz::text(input);
    const MarkdownRenderer::Rendered rendered = MarkdownRenderer::render(markdown);
    FUZZ_CHECK(rendered.html().size() <= 256 * markdown.size() + 65536,
               QStringLiteral("%1 characters of HTML from %2").arg(rendered.html().size()).arg(markdown.size()));
    MarkdownRenderer::Cache cache;
    for (const qsizetype cut : {markdown.size() / 3, 2 * markdown.size() / 3})
        MarkdownRenderer::render(markdown.left(cut), {}, {}, &cache);
    const MarkdownRenderer::Rendered streamed = MarkdownRenderer::render(markdown, {}, {}, &cache);
    FUZZ_CHECK(streamed.blocks == rendered.blocks && streamed.codeBlocks == rendered.codeBlocks,
               QStringLiteral("rendered in pieces, the text shows otherwise than rendered whole"));
    for (qsizetype i = 0; i < rendered.codeBlocks.size(); ++i)
        FUZZ_CHECK(MarkdownRenderer::copyLinkBlock(MarkdownRenderer::copyLink(static_cast<int>(i))) == std::optional<int>(static_cast<int>(i)));
}
