#include "ai/MarkdownRenderer.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstring>
#include <optional>

namespace MarkdownRenderer {

namespace {

const QString kCopyScheme = QStringLiteral("quirepad-copy");

QString esc(const QString& s)
{
    return s.toHtmlEscaped();
}

QString literal(cmark_node* node)
{
    const char* s = cmark_node_get_literal(node);
    return s ? QString::fromUtf8(s) : QString();
}

QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 2);
}

bool isType(cmark_node* node, const char* name)
{
    const char* t = cmark_node_get_type_string(node);
    return t && std::strcmp(t, name) == 0;
}

// Plain text of a subtree (the alt text of an image).
QString plainText(cmark_node* node)
{
    QString out;
    for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
        switch (cmark_node_get_type(c)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE: out += literal(c); break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK: out += QLatin1Char(' '); break;
        default: out += plainText(c); break;
        }
    }
    return out;
}

bool isDataImage(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0 && url.path().startsWith(QLatin1String("image/"), Qt::CaseInsensitive);
}

class Writer {
public:
    Writer(const Style& style, const QSet<int>& copied) : style_(style), copied_(copied) {}

    void block(cmark_node* node);
    void inlines(cmark_node* parent);
    void inlineNode(cmark_node* node);
    void children(cmark_node* node)
    {
        for (cmark_node* c = cmark_node_first_child(node); c; c = cmark_node_next(c))
            block(c);
    }
    void codeBlock(cmark_node* node);
    void table(cmark_node* node);

    QString out;
    QStringList codeBlocks;

private:
    const Style& style_;
    const QSet<int>& copied_;
    bool tightList_ = false;
};

void Writer::block(cmark_node* node)
{
    if (isType(node, "table"))
        return table(node);
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT: children(node); break;
    case CMARK_NODE_PARAGRAPH:
        if (tightList_ && cmark_node_get_type(cmark_node_parent(node)) == CMARK_NODE_ITEM) {
            inlines(node);
            if (cmark_node_next(node))
                out += QStringLiteral("<br/>");
        } else {
            out += QStringLiteral("<p>");
            inlines(node);
            out += QStringLiteral("</p>");
        }
        break;
    case CMARK_NODE_HEADING: {
        static const char* sizes[] = {"x-large", "large", "medium", "medium", "medium", "medium"};
        const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
        out += QStringLiteral("<p style=\"font-size:%1; font-weight:600; margin-top:8px\">").arg(QLatin1String(sizes[level - 1]));
        inlines(node);
        out += QStringLiteral("</p>");
        break;
    }
    case CMARK_NODE_BLOCK_QUOTE:
        out += QStringLiteral("<blockquote>");
        children(node);
        out += QStringLiteral("</blockquote>");
        break;
    case CMARK_NODE_LIST: {
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        const bool wasTight = std::exchange(tightList_, cmark_node_get_list_tight(node) != 0);
        if (ordered)
            out += QStringLiteral("<ol start=\"%1\">").arg(cmark_node_get_list_start(node));
        else
            out += QStringLiteral("<ul>");
        children(node);
        out += ordered ? QStringLiteral("</ol>") : QStringLiteral("</ul>");
        tightList_ = wasTight;
        break;
    }
    case CMARK_NODE_ITEM:
        out += QStringLiteral("<li>");
        if (isType(node, "tasklist"))
            out += cmark_gfm_extensions_get_tasklist_item_checked(node) ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 ");
        children(node);
        out += QStringLiteral("</li>");
        break;
    case CMARK_NODE_CODE_BLOCK: codeBlock(node); break;
    case CMARK_NODE_HTML_BLOCK: {
        // Shown as written: markup from a reply is never interpreted.
        QString text = literal(node);
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        out += QStringLiteral("<p style=\"white-space:pre-wrap\">") + esc(text).replace(QLatin1Char('\n'), QStringLiteral("<br/>")) + QStringLiteral("</p>");
        break;
    }
    case CMARK_NODE_THEMATIC_BREAK: out += QStringLiteral("<hr/>"); break;
    default:
        // Anything else (footnotes, unknown extensions) contributes its text.
        if (cmark_node_first_child(node))
            children(node);
        else
            out += esc(literal(node));
        break;
    }
}

void Writer::inlines(cmark_node* parent)
{
    for (cmark_node* c = cmark_node_first_child(parent); c; c = cmark_node_next(c))
        inlineNode(c);
}

void Writer::inlineNode(cmark_node* node)
{
    if (isType(node, "strikethrough")) {
        out += QStringLiteral("<s>");
        inlines(node);
        out += QStringLiteral("</s>");
        return;
    }
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT: out += esc(literal(node)); break;
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK: out += QStringLiteral("<br/>"); break;
    case CMARK_NODE_CODE:
        out += QStringLiteral("<code style=\"background-color:%1\">").arg(css(style_.codeBackground)) + esc(literal(node)) + QStringLiteral("</code>");
        break;
    case CMARK_NODE_HTML_INLINE: out += esc(literal(node)); break;
    case CMARK_NODE_EMPH:
        out += QStringLiteral("<i>");
        inlines(node);
        out += QStringLiteral("</i>");
        break;
    case CMARK_NODE_STRONG:
        out += QStringLiteral("<b>");
        inlines(node);
        out += QStringLiteral("</b>");
        break;
    case CMARK_NODE_LINK: {
        const QUrl url(QString::fromUtf8(cmark_node_get_url(node)));
        if (isOpenableLink(url)) {
            out += QStringLiteral("<a href=\"") + esc(QString::fromUtf8(url.toEncoded())) + QStringLiteral("\">");
            inlines(node);
            out += QStringLiteral("</a>");
        } else {
            // A link the chat will not open is shown as its text alone.
            inlines(node);
        }
        break;
    }
    case CMARK_NODE_IMAGE: {
        const QString address = QString::fromUtf8(cmark_node_get_url(node));
        const QUrl url(address);
        const QString alt = plainText(node);
        if (isDataImage(url)) {
            out += QStringLiteral("<img src=\"") + esc(address) + QStringLiteral("\" alt=\"") + esc(alt) + QStringLiteral("\"/>");
        } else {
            // Loading an image from an address would tell its server what
            // the reply put into that address; show what it is instead.
            out += QStringLiteral("[") + esc(alt.isEmpty() ? QStringLiteral("image") : alt) + QStringLiteral("] ");
            if (isOpenableLink(url))
                out += QStringLiteral("<a href=\"") + esc(QString::fromUtf8(url.toEncoded())) + QStringLiteral("\">") + esc(address) + QStringLiteral("</a>");
            else
                out += esc(address);
        }
        break;
    }
    default:
        if (cmark_node_first_child(node))
            inlines(node);
        else
            out += esc(literal(node));
        break;
    }
}

void Writer::codeBlock(cmark_node* node)
{
    QString code = literal(node);
    if (code.endsWith(QLatin1Char('\n')))
        code.chop(1);
    const int index = int(codeBlocks.size());
    codeBlocks.append(code);
    const QString info = QString::fromUtf8(cmark_node_get_fence_info(node)).trimmed();
    const QString language = info.section(QLatin1Char(' '), 0, 0);
    const QString label = language.isEmpty() ? QStringLiteral("CODE") : language.toUpper();
    const bool copied = copied_.contains(index);
    const QString secondary = css(style_.secondaryText);

    out += QStringLiteral("<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"0\" style=\"border-color:%1; border-style:solid; "
                          "background-color:%2; margin-top:4px; margin-bottom:4px\">")
               .arg(css(style_.border), css(style_.codeBackground));
    out += QStringLiteral("<tr><td style=\"background-color:%1; padding:4px 8px\">").arg(css(style_.codeHeaderBackground));
    out += QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\"><tr>");
    out += QStringLiteral("<td><span style=\"font-size:small; font-weight:600; color:%1\">%2</span></td>").arg(secondary, esc(label));
    out += QStringLiteral("<td align=\"right\"><a href=\"%1\" style=\"font-size:small; color:%2; text-decoration:none\">%3</a></td>")
               .arg(copyLink(index).toString(), secondary, copied ? QStringLiteral("\u2713 Copied") : QStringLiteral("Copy"));
    out += QStringLiteral("</tr></table></td></tr>");
    // Wrapped, uncoloured monospaced text; spaces and line breaks kept.
    out += QStringLiteral("<tr><td style=\"padding:8px\"><p style=\"white-space:pre-wrap; font-family:monospace\">");
    out += esc(code).replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    out += QStringLiteral("</p></td></tr></table>");
}

void Writer::table(cmark_node* node)
{
    const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
    const uint8_t* align = cmark_gfm_extensions_get_table_alignments(node);
    out += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" style=\"border-color:%1; border-style:solid; margin-top:4px; "
                          "margin-bottom:4px\">")
               .arg(css(style_.border));
    for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
        const bool header = cmark_gfm_extensions_get_table_row_is_header(row);
        out += QStringLiteral("<tr>");
        int col = 0;
        for (cmark_node* cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell), ++col) {
            QString attrs;
            const char a = (align && col < columns) ? char(align[col]) : 0;
            if (a == 'l')
                attrs = QStringLiteral(" align=\"left\"");
            else if (a == 'c')
                attrs = QStringLiteral(" align=\"center\"");
            else if (a == 'r')
                attrs = QStringLiteral(" align=\"right\"");
            out += (header ? QStringLiteral("<th") : QStringLiteral("<td")) + attrs + QLatin1Char('>');
            inlines(cell);
            out += header ? QStringLiteral("</th>") : QStringLiteral("</td>");
        }
        out += QStringLiteral("</tr>");
    }
    out += QStringLiteral("</table>");
}

} // namespace

QUrl copyLink(int block)
{
    return QUrl(kCopyScheme + QLatin1Char(':') + QString::number(block));
}

std::optional<int> copyLinkBlock(const QUrl& url)
{
    if (url.scheme() != kCopyScheme)
        return std::nullopt;
    bool ok = false;
    const int n = url.path().toInt(&ok);
    return ok && n >= 0 ? std::optional<int>(n) : std::nullopt;
}

bool isOpenableLink(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

Rendered render(const QString& markdown, const Style& style, const QSet<int>& copied)
{
    cmark_gfm_core_extensions_ensure_registered();
    // Soft line breaks show as line breaks; raw HTML stays in the tree as
    // literal text, which the writer escapes.
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_HARDBREAKS | CMARK_OPT_VALIDATE_UTF8);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, ext);
    }
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node* doc = cmark_parser_finish(parser);

    Writer writer(style, copied);
    writer.block(doc);
    cmark_node_free(doc);
    cmark_parser_free(parser);
    return Rendered{writer.out, writer.codeBlocks};
}

} // namespace MarkdownRenderer
