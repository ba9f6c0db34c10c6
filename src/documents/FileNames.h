#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Small text helpers for paths and typed names that several layers need.
namespace FileNames {

// The path with "." and ".." segments resolved and without the last
// extension of its file name; a name that starts with its only dot keeps it.
QString withoutExtension(const QString& path);

// Spaces and tabs removed from both ends (line breaks stay).
QString trimSpacesAndTabs(QStringView text);
// The tab and the Unicode space separators removed from both ends.
QString trimHorizontalSpace(QStringView text);

// A file name in the working folder as an argument that no command-line
// tool reads as an option: one that begins with "-" gets "./" in front,
// which names the same file.
QString asToolArgument(const QString& fileName);

// How each of several files is named where they are shown side by side:
// its file name, or, when another file of the list has a name that reads the
// same, the shortest tail of its path that no other file's path ends in
// ("chapter_02/main.tex", "a/x/main.tex"). Names are compared after Unicode
// normalisation (NFC), as they render; two paths that render alike whole (é
// as one character and as e with a combining accent) differ in code points
// only, which the name then lists after the tail that reaches the part they
// differ in ("café.tex (U+00E9)", "café.tex (U+0301)"). Equal paths are one
// file and an empty path (no file) stays empty; neither makes a name longer.
QStringList distinctNames(const QStringList& paths);

} // namespace FileNames
