#include "panels/LabelCollector.h"

#include "documents/TeXParse.h"
#include "panels/ProjectFiles.h"

#include <QRegularExpression>
#include <QSet>

namespace {

const QRegularExpression& labelPattern()
{
    static const QRegularExpression re = [] {
        QRegularExpression r(QStringLiteral(R"(\\label\s*\{([^}]+)\})"));
        if (!r.isValid())
            qFatal("label pattern does not compile: %s", qPrintable(r.errorString()));
        return r;
    }();
    return re;
}

struct Collection {
    QList<LabelItem> items;
    QSet<QString> visited;
    TextProvider textProvider;
};

void scan(const QString& text, const std::optional<QUrl>& fileURL, Collection& c, int depth)
{
    const QList<TeXParse::TextRange> comments = TeXParse::commentRanges(text);
    const QList<int> lineStarts = TeXParse::lineStarts(text);

    QRegularExpressionMatchIterator labels = labelPattern().globalMatch(text);
    while (labels.hasNext()) {
        const QRegularExpressionMatch m = labels.next();
        if (m.lastCapturedIndex() < 1 || ProjectFiles::overlapsAny(comments, m.capturedStart(0), m.capturedLength(0)))
            continue;
        const QString name = FileNames::trimSpacesAndTabs(m.capturedView(1));
        if (name.isEmpty())
            continue;
        c.items.append(LabelItem{name, ProjectFiles::lineAt(lineStarts, m.capturedStart(0)), fileURL});
    }

    if (!fileURL || depth >= ProjectFiles::kMaxIncludeDepth)
        return;
    ProjectFiles::forEachInclude(text, comments, *fileURL, c.visited, c.textProvider,
                                 [&](const QString& included, const QUrl& url) { scan(included, url, c, depth + 1); });
}

} // namespace

QList<LabelItem> collectLabels(const QString& text, const std::optional<QUrl>& fileURL, const TextProvider& textProvider)
{
    Collection c;
    c.textProvider = textProvider;
    if (fileURL)
        c.visited.insert(ProjectFiles::visitKey(*fileURL));
    scan(text, fileURL, c, 0);
    return c.items;
}

QList<LabelItem> filteredLabels(const QList<LabelItem>& items, const QString& filter)
{
    return ProjectFiles::filteredByName(items, filter, [](const LabelItem& item) { return item.name; });
}
