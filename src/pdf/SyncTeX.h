#pragma once

#include "pdf/PDFTarget.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <chrono>
#include <optional>

// The source place that an inverse query names.
struct SyncTeXEditRecord {
    QString input; // the Input value, else the Output value
    std::optional<QString> output;
    int line = 0;
    int column = 0;

    bool operator==(const SyncTeXEditRecord&) const = default;
};

// The `synctex` command-line tool: finding it, running one query, and reading
// the result block it prints. Every call blocks until the tool has finished
// (or has been killed past the time limit), so callers run it in the background.
namespace SyncTeX {

// A query whose tool has not finished by then is killed and gives no result.
inline constexpr std::chrono::milliseconds kTimeLimit{10000};
// A query answers in a few lines; output past this is not an answer, and the
// tool is stopped rather than read on.
inline constexpr qint64 kMaxOutputBytes = 4 * 1024 * 1024;

// The first executable named "synctex" in the given PATH folders, then in the
// TeX Live installations under the given roots (newest year first).
std::optional<QString> findTool(const QStringList& pathFolders, const QStringList& texLiveRoots);
// findTool over $PATH and the usual TeX Live roots.
std::optional<QString> toolPath();

// A number in the shortest decimal form that reads back to the same double
// (72, 301.5); withFraction always writes a fractional part (72.0).
QString shortestDecimal(double value, bool withFraction = false);

// The forward query with its second try, from the source file's folder with
// only its name: the line (1-based) and column of the source, the PDF.
std::optional<PDFTarget> view(int line, int column, const QUrl& source, const QUrl& pdf);

// The inverse query's arguments for a 1-based page and a point in PDF points
// from the page's left and top edges.
QStringList editArguments(int page, double x, double y, const QString& pdfPath);
// runSyncTeX with editArguments, then parseEditRecord.
std::optional<SyncTeXEditRecord> edit(int page, double x, double y, const QUrl& pdf);

} // namespace SyncTeX

// Runs the tool once with the arguments (no shell) and returns its standard
// output; nothing when there is no tool, it cannot start, it overruns the time
// limit, it prints more than kMaxOutputBytes, or its output is not UTF-8.
std::optional<QString> runSyncTeX(const QStringList& arguments, const std::optional<QString>& workingFolder = std::nullopt);
// runSyncTeX with an explicit tool (tests use it).
std::optional<QString> runSyncTeXTool(const QString& tool, const QStringList& arguments,
                                      const std::optional<QString>& workingFolder,
                                      std::chrono::milliseconds timeLimit = SyncTeX::kTimeLimit);

// The lines between "SyncTeX result begin" and "SyncTeX result end".
QStringList syncTeXResultLines(QStringView output);
// The last record of a forward query's output as a place in the PDF; nothing
// when Page, h or v is missing or a value does not read as a number.
std::optional<PDFTarget> parseViewRecord(QStringView output);
// The last record of an inverse query's output.
std::optional<SyncTeXEditRecord> parseEditRecord(QStringView output);
