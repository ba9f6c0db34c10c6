#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Which files a build may be started on. While TeX builds a document it reads
// packages, classes, bibliography databases and their styles, font files and
// its own auxiliary files, but it never builds one of them on its own; nor is
// a file of the TeX distribution ever the user's document. Such a file never
// becomes the build target, even while it is the tab shown.
namespace BuildableFiles {

// Whether TeX builds the file at path on its own: its extension is none of
// those above, and it lies in none of the distribution's trees.
bool isBuiltOnItsOwn(const QString& path, const QStringList& distributionTrees);
// The same against the trees of the TeX distribution installed here, asked of
// kpsewhich once per run of the program.
bool isBuiltOnItsOwn(const QString& path);
// Asks for those trees in the background, once, so that no later call waits
// for kpsewhich.
void findDistributionTreesEarly();

// Whether text is a document of its own: a \documentclass and, after it, a
// \begin{document}, neither in a comment or verbatim text. Such a file that
// another document only shows (a listing, a verbatim input) or probes builds
// itself; one read with \input, \include or \subfile is still built by the
// document that reads it.
bool isDocumentOfItsOwn(QStringView text);

} // namespace BuildableFiles
