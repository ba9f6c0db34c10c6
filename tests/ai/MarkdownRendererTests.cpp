#include "ai/MarkdownRenderer.h"
#include "ai/MessageBubble.h"
#include "platform/DesktopServices.h"

#include "TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

const QString kReply = QStringLiteral(
    "| Cmd | Use |\n|:--|--:|\n| `\\frac` | fractions |\n\n"
    "- [ ] todo\n- [x] done\n\n"
    "```latex\n\\begin{equation}\n  a < b & c\n\\end{equation}\n```\n\n"
    "    indented code\n\n"
    "<script>alert(1)</script>\n\n"
    "Some <b>bold</b> ~~old~~ text\nnext line [click](javascript:alert(1)) and [site](https://example.org/a?b=1&c=2).\n\n"
    "![secret plot](https://evil.example/leak?doc=abc) ![local](figure.png) "
    "![dot](data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==)");

TEST(MarkdownRenderer, ShowsWhatTheReplySaysAndNothingUnsafe)
{
    const auto r = MarkdownRenderer::render(kReply);
    const struct {
        const char* what;
        QString fragment;
        bool present;
    } checks[] = {
        {"bordered table", "<table border=\"1\"", true},
        {"header cell", "<th align=\"left\">Cmd</th>", true},
        {"right-aligned cell", "<td align=\"right\">fractions</td>", true},
        {"open task", QStringLiteral("\u2610 todo"), true},
        {"done task", QStringLiteral("\u2611 done"), true},
        {"language label", ">LATEX<", true},
        {"indented code label", ">CODE<", true},
        {"code escaped", "a &lt; b &amp; c", true},
        {"copy link", "href=\"quirepad-copy:0\"", true},
        {"raw HTML as text", "&lt;script&gt;alert(1)&lt;/script&gt;", true},
        {"no script element", "<script", false},
        {"inline HTML as text", "&lt;b&gt;bold&lt;/b&gt;", true},
        {"strike-through", "<s>old</s>", true},
        {"soft break kept", "text<br/>next line", true},
        {"javascript link dropped", "javascript:", false},
        {"javascript link text kept", "click", true},
        {"web link", "href=\"https://example.org/a?b=1&amp;c=2\"", true},
        {"remote image not loaded", "<img src=\"https", false},
        {"remote image alt and address", "[secret plot] <a href=\"https://evil.example/leak?doc=abc\">", true},
        {"relative image not loaded", "<img src=\"figure.png", false},
        {"relative image shown as text", "[local] figure.png", true},
        {"embedded image shown", "<img src=\"data:image/png;base64,", true},
    };
    for (const auto& c : checks)
        EXPECT_EQ(r.html.contains(c.fragment), c.present) << c.what;
    EXPECT_EQ(r.codeBlocks, (QStringList{"\\begin{equation}\n  a < b & c\n\\end{equation}", "indented code"}));
}

TEST(MarkdownRenderer, OnlyWebAndMailLinksOpen)
{
    using MarkdownRenderer::isOpenableLink;
    EXPECT_TRUE(isOpenableLink(QUrl("https://example.org")));
    EXPECT_TRUE(isOpenableLink(QUrl("http://example.org/x")));
    EXPECT_TRUE(isOpenableLink(QUrl("mailto:a@example.org")));
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "quirepad-copy:0", "data:text/html,x", "relative/path", "https://"})
        EXPECT_FALSE(isOpenableLink(QUrl(bad))) << bad;
}

class MessageBubbleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop = std::make_shared<platform::RecordingDesktopServices>();
        platform::setDesktopServices(desktop);
    }
    void TearDown() override { platform::setDesktopServices(nullptr); }
    std::shared_ptr<platform::RecordingDesktopServices> desktop;
};

TEST_F(MessageBubbleTest, CopyPutsExactlyTheCodeOnTheClipboardAndSaysCopiedForAWhile)
{
    ChatMessage m = ChatMessage::replyPlaceholder();
    m.text = kReply;
    MessageBubble bubble(m);
    bubble.resize(500, 400);
    bubble.show();
    QApplication::clipboard()->clear();

    emit bubble.textView()->anchorClicked(MarkdownRenderer::copyLink(0));
    EXPECT_EQ(QApplication::clipboard()->text(), "\\begin{equation}\n  a < b & c\n\\end{equation}");
    EXPECT_TRUE(bubble.textView()->toPlainText().contains("Copied"));
    emit bubble.textView()->anchorClicked(MarkdownRenderer::copyLink(0));
    EXPECT_EQ(QApplication::clipboard()->text(), "\\begin{equation}\n  a < b & c\n\\end{equation}");
    EXPECT_TRUE(testsupport::waitFor([&] { return !bubble.textView()->toPlainText().contains("Copied"); }, 2500));

    // Links: only web and mail addresses reach the desktop, and no address
    // is ever loaded as a resource.
    emit bubble.textView()->anchorClicked(QUrl("javascript:alert(1)"));
    emit bubble.textView()->anchorClicked(QUrl("https://example.org"));
    EXPECT_EQ(desktop->opened, QList<QUrl>{QUrl("https://example.org")});
    EXPECT_FALSE(bubble.textView()->loadResource(QTextDocument::ImageResource, QUrl("https://evil.example/leak")).isValid());
    EXPECT_FALSE(bubble.textView()->loadResource(QTextDocument::ImageResource, QUrl("figure.png")).isValid());
    EXPECT_FALSE(bubble.textView()->loadResource(QTextDocument::StyleSheetResource, QUrl("data:text/css,x")).isValid());
    EXPECT_TRUE(bubble.textView()->loadResource(QTextDocument::ImageResource,
                                                QUrl("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="))
                    .isValid());
}

TEST_F(MessageBubbleTest, FailedRepliesAndAttachmentsShowAboveTheText)
{
    MessageBubble failed(ChatMessage::error("Network error: <b>down</b>"));
    const auto labels = failed.findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_TRUE(labels.first()->text().contains("Request failed"));
    EXPECT_EQ(failed.textView()->toPlainText(), "Network error: <b>down</b>");

    AIAttachment pdf;
    pdf.kind = AIAttachment::Kind::pdf;
    pdf.filename = "paper.pdf";
    AIAttachment png;
    png.filename = "plot.png";
    MessageBubble user(ChatMessage::user("see", {pdf, png}));
    QStringList symbols;
    for (QLabel* l : user.findChildren<QLabel*>())
        symbols.append(l->property("symbol").toString() + " " + l->text().section(' ', 1));
    EXPECT_EQ(symbols, (QStringList{"doc.richtext paper.pdf", "photo plot.png"}));
}

} // namespace
