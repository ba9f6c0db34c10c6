#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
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

// The file an include names. TeX opens relative names from its working
// folder (the root document's, where the build runs) whatever file the
// command stands in, so workingFolder is tried first; the including file's
// folder comes second, for projects whose parts name their neighbours. In each
// folder the name with ".tex" appended is tried before the name as written.
// Only regular files count (never a folder, a FIFO or a device). A leading
// slash does not make the name absolute. An empty workingFolder tries only the
// including file's folder.
std::optional<QString> resolveInclude(const QString& name, const QString& includingFilePath, const QString& workingFolder = {});

// The first regular file among folder/name + each suffix, in the order of
// the folders and then of the suffixes. The joined path is asked of the file
// system as written, so ".." and symbolic links mean what they mean to TeX.
std::optional<QString> firstRegularFile(const QStringList& folders, const QString& name, const QStringList& suffixes);

// Comments in text order: from an unescaped percent sign (one preceded by an
// even run of backslashes) up to, not including, the line feed.
QList<TextRange> commentRanges(QStringView text);

// The offset of the first character of every line; [0] for an empty text.
QList<int> lineStarts(QStringView text);

// Where TeX reads text but no commands: comments, the bodies of verbatim
// environments (verbatim, Verbatim, lstlisting, minted, comment, …, each up
// to its exact \end{name}, else to the end of the text) and the arguments of
// inline verbatim (\verb|…|, \verb*, \Verb, \lstinline|…| or {…}, \mintinline
// and \mint{lang}{…}, up to the closing delimiter on the same line). A scanner
// that skips these finds only the headings, labels and includes TeX sees.
// Read in one pass from the start, so a percent sign inside \verb opens no
// comment and a \begin{verbatim} inside a comment opens nothing. Sorted and
// disjoint.
QList<TextRange> unreadRanges(QStringView text);

} // namespace TeXParse
