#pragma once

#include <QString>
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

} // namespace FileNames
