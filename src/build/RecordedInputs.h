#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The files a TeX run read, as its recorder file lists them: the ".fls"
// beside the document, which latexmk and "-recorder" have TeX write. It names
// every file the run opened, including those named through macros and
// packages that no reader of a project's text follows.
namespace RecordedInputs {

// A recorder file larger than this is not read.
inline constexpr qint64 kMaxRecorderFileSize = 64LL * 1024 * 1024;

// The files under folder that the run recorded in text read: its INPUT lines,
// a relative one taken from the PWD line (the folder TeX ran in), with "."
// and ".." removed; in the order of their first INPUT line, each once. Files
// the run also wrote (its OUTPUT lines: the .aux and the like) are its own
// products, and files outside folder (the TeX distribution's) are not the
// project's: neither is listed.
QStringList inputsUnder(QStringView text, const QString& folder);

// The files under the document's folder that its last run read, from the
// recorder file beside the document at documentPath; none when there is no
// such file, or it is not a regular file, or it is too large. Reads the file:
// call it off the main thread.
QStringList lastRunInputs(const QString& documentPath);

} // namespace RecordedInputs
