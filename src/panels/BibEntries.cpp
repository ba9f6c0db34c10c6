#include "panels/BibEntries.h"

#include "documents/TeXParse.h"
#include "panels/ProjectFiles.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

const QRegularExpression& compiled(const char* pattern)
{
    auto* re = new QRegularExpression(QString::fromLatin1(pattern));
    if (!re->isValid())
        qFatal("bibliography pattern does not compile: %s", qPrintable(re->errorString()));
    return *re;
}

const QRegularExpression& bibliographyCommandPattern()
{
    static const QRegularExpression& re = compiled(R"(\\(?:addbibresource|bibliography)\s*\{([^}]+)\})");
    return re;
}

const QRegularExpression& bibEntryPattern()
{
    static const QRegularExpression& re = compiled(R"(@(\w+)\s*\{\s*([^,\s}]+))");
    return re;
}

const QSet<QString>& skippedEntryTypes()
{
    static const QSet<QString> types{QStringLiteral("comment"), QStringLiteral("string"), QStringLiteral("preamble"),
                                     QStringLiteral("xdata")};
    return types;
}

struct Collection {
    QList<BibItem> items;
    QSet<QString> visited;   // .tex files
    QSet<QString> databases; // .bib files already read
    TextProvider textProvider;
};

void scan(const QString& text, const QUrl& fileURL, Collection& c, int depth)
{
    const QList<TeXParse::TextRange> comments = TeXParse::commentRanges(text);

    QRegularExpressionMatchIterator commands = bibliographyCommandPattern().globalMatch(text);
    while (commands.hasNext()) {
        const QRegularExpressionMatch m = commands.next();
        if (m.lastCapturedIndex() < 1 || ProjectFiles::overlapsAny(comments, m.capturedStart(0), m.capturedLength(0)))
            continue;
        const QStringList names = m.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& piece : names) {
            const QString name = FileNames::trimSpacesAndTabs(piece);
            if (name.isEmpty())
                continue;
            const std::optional<QUrl> database = resolveBibFile(name, fileURL);
            if (!database)
                continue;
            const QString key = ProjectFiles::visitKey(*database);
            if (c.databases.contains(key))
                continue;
            c.databases.insert(key);
            if (const std::optional<QString> bib = ProjectFiles::readText(*database, c.textProvider))
                c.items.append(parseBibDatabase(*bib, database));
        }
    }

    if (depth >= ProjectFiles::kMaxIncludeDepth)
        return;
    ProjectFiles::forEachInclude(text, comments, fileURL, c.visited, c.textProvider,
                                 [&](const QString& included, const QUrl& url) { scan(included, url, c, depth + 1); });
}

} // namespace

std::optional<QUrl> resolveBibFile(const QString& name, const QUrl& namingFile)
{
    const QString candidate = QFileInfo(namingFile.toLocalFile()).path() + QLatin1Char('/') + name;
    for (const QString& path : {candidate + QStringLiteral(".bib"), candidate}) {
        if (QFileInfo(path).isFile())
            return QUrl::fromLocalFile(path);
    }
    return std::nullopt;
}

QList<BibItem> parseBibDatabase(const QString& text, const std::optional<QUrl>& fileURL)
{
    // Only entry heads are read: a value with unbalanced braces or quotes
    // cannot swallow the entries after it, and nothing is read past the text.
    QList<BibItem> items;
    const QList<int> lineStarts = TeXParse::lineStarts(text);
    QRegularExpressionMatchIterator it = bibEntryPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.lastCapturedIndex() < 2)
            continue;
        const QString type = m.captured(1).toLower();
        if (skippedEntryTypes().contains(type))
            continue;
        const QString key = FileNames::trimSpacesAndTabs(m.capturedView(2));
        if (key.isEmpty())
            continue;
        items.append(BibItem{key, type, fileURL, ProjectFiles::lineAt(lineStarts, m.capturedStart(0))});
    }
    return items;
}

QList<BibItem> scanBibEntries(const QString& text, const std::optional<QUrl>& fileURL, const TextProvider& textProvider)
{
    if (!fileURL)
        return {};
    Collection c;
    c.textProvider = textProvider;
    c.visited.insert(ProjectFiles::visitKey(*fileURL));
    scan(text, *fileURL, c, 0);
    return c.items;
}

QList<BibItem> filteredBibItems(const QList<BibItem>& items, const QString& filter)
{
    return ProjectFiles::filteredByName(items, filter, [](const BibItem& item) { return item.key; });
}
