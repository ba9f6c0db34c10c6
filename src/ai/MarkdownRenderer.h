#pragma once

#include <QColor>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

// Chat Markdown (GitHub flavour: tables, strike-through, task lists,
// autolinks) turned into the rich text a QTextBrowser shows. Every text of
// the message is escaped, raw HTML shows as literal text, and nothing that
// could fetch from outside (remote or relative images) is emitted: such
// images show as their alt text and address.
namespace MarkdownRenderer {

struct Style {
    QColor codeHeaderBackground = QColor(0, 0, 0, 20);
    QColor codeBackground = QColor(128, 128, 128, 31);
    QColor border = QColor(128, 128, 128, 51);
    QColor secondaryText = QColor(110, 110, 110);
    QColor link = QColor(10, 100, 210);
    int fontPointSize = 13;
};

struct Rendered {
    QString html;
    QStringList codeBlocks; // in document order; the copy link of block i is copyLink(i)
};

// copied: the blocks whose copy link reads "Copied" at the moment.
Rendered render(const QString& markdown, const Style& style = {}, const QSet<int>& copied = {});

// The address of a code block's copy link, and back.
QUrl copyLink(int block);
std::optional<int> copyLinkBlock(const QUrl& url);

// Whether a link of a message may be opened: http, https and mailto only.
bool isOpenableLink(const QUrl& url);

} // namespace MarkdownRenderer
