#include "panels/ProjectFiles.h"

#include "documents/TextFileIO.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace ProjectFiles {

QString visitKey(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

QString visitKey(const QUrl& url)
{
    return visitKey(url.toLocalFile());
}

QUrl standardized(const QUrl& url)
{
    return QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile()));
}

std::optional<QString> readText(const QUrl& url, const TextProvider& provider)
{
    if (provider) {
        if (std::optional<QString> text = provider(url))
            return text;
    }
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxIncludedFileSize)
        return std::nullopt;
    // The reader checks again that it opened a regular file, without blocking.
    platform::Expected<TextFileIO::Contents> contents = TextFileIO::read(path);
    if (!contents)
        return std::nullopt;
    return contents->text;
}

bool overlapsAny(const QList<TeXParse::TextRange>& ranges, qsizetype start, qsizetype length)
{
    // The first range that ends after start is the only candidate.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), start,
                               [](qsizetype pos, const TeXParse::TextRange& r) { return pos < r.location + r.length; });
    return it != ranges.end() && it->location < start + length && it->length > 0;
}

qint64 lineAt(const QList<int>& lineStarts, qsizetype offset)
{
    return std::upper_bound(lineStarts.begin(), lineStarts.end(), offset) - lineStarts.begin();
}

QString lastPathComponent(const QUrl& url)
{
    return QFileInfo(url.path()).fileName();
}

void forEachInclude(const QString& text, const QList<TeXParse::TextRange>& comments, const QUrl& fileURL,
                    QSet<QString>& visited, const TextProvider& provider,
                    const std::function<void(const QString& text, const QUrl& url)>& visit)
{
    QRegularExpressionMatchIterator includes = TeXParse::includeRegex().globalMatch(text);
    while (includes.hasNext()) {
        const QRegularExpressionMatch m = includes.next();
        if (m.lastCapturedIndex() < 1 || overlapsAny(comments, m.capturedStart(0), m.capturedLength(0)))
            continue;
        const std::optional<QString> resolved =
            TeXParse::resolveInclude(FileNames::trimSpacesAndTabs(m.capturedView(1)), fileURL.toLocalFile());
        if (!resolved)
            continue;
        const QString key = visitKey(*resolved);
        if (visited.contains(key))
            continue;
        visited.insert(key);
        const QUrl url = QUrl::fromLocalFile(*resolved);
        if (const std::optional<QString> included = readText(url, provider))
            visit(*included, url);
    }
}

} // namespace ProjectFiles
