#pragma once

#include <QString>
#include <QStringView>

// Small text helpers of the chat.
namespace ChatText {

// The number of characters as a reader counts them (grapheme clusters).
qsizetype graphemeCount(QStringView text);

// The first `limit` graphemes of text, or nullopt-like: when the text has no
// more than `limit` graphemes it is returned unchanged and *cut stays false.
QString leftGraphemes(const QString& text, qsizetype limit, bool* cut = nullptr);

// A run of backticks that can fence text: three, or one more than the
// longest run of backticks inside it, so the text can never close the fence.
QString fenceFor(QStringView text);

// Text from outside (an error body, a model name) cut for a label: at most
// maxLines lines and maxGraphemes characters, "…" marking a cut.
QString shortened(const QString& text, qsizetype maxGraphemes, int maxLines);

// Trims white space and line breaks at both ends.
QString trimmed(const QString& text);

} // namespace ChatText
