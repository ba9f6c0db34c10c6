#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <optional>

// Small functions that every scanner of TeX text shares, so that the editor
// and the panel parsers agree on what an include, a comment and a line are.
// Offsets and ranges count UTF-16 code units. All functions are safe to call
// from several threads at once.
namespace TeXParse {

struct TextRange {
    int location = 0;
    int length = 0;

    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// \input{…} and \include{…}, white space allowed before the brace; group 1 is
// the file argument (callers trim it). \includegraphics and \includeonly do
// not match.
const QRegularExpression& includeRegex();

// The file an include names, looked up in the including file's folder as TeX
// does: the name with ".tex" appended, else the name as written. Only regular
// files count (never a folder, a FIFO or a device). A leading slash does not make the name absolute.
std::optional<QString> resolveInclude(const QString& name, const QString& includingFilePath);

// Comments in text order: from an unescaped percent sign (one preceded by an
// even run of backslashes) up to, not including, the line feed.
QList<TextRange> commentRanges(QStringView text);

// The offset of the first character of every line; [0] for an empty text.
QList<int> lineStarts(QStringView text);

} // namespace TeXParse
