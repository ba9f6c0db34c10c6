#include "panels/ProjectTreeParser.h"

#include "documents/TeXParse.h"
#include "panels/BibEntries.h"
#include "panels/ProjectFiles.h"

#include <QRegularExpression>

#include <algorithm>

namespace ProjectTreeParser {

namespace {

const QRegularExpression& compiled(const char* pattern)
{
    auto* re = new QRegularExpression(QString::fromLatin1(pattern));
    if (!re->isValid())
        qFatal("include tree pattern does not compile: %s", qPrintable(re->errorString()));
    return *re;
}

const QRegularExpression& includePattern()
{
    static const QRegularExpression& re = compiled(R"(\\(?:input|include|subfile)\s*\{([^}]+)\})");
    return re;
}

const QRegularExpression& bibliographyPattern()
{
    static const QRegularExpression& re = compiled(R"(\\(?:bibliography|addbibresource|addglobalbib)\s*(?:\[[^\]]*\])?\s*\{([^}]+)\})");
    return re;
}

// Horizontal white space: the tab and the Unicode space separators.
QString trimSpaces(QStringView text)
{
    auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start).toString();
}

} // namespace

QList<Reference> scanReferences(const QString& text)
{
    const QList<TeXParse::TextRange> comments = TeXParse::commentRanges(text);
    const QList<int> lineStarts = TeXParse::lineStarts(text);
    QList<Reference> references;
    for (const auto& [pattern, kind] : {std::pair{&includePattern(), Reference::Kind::tex}, std::pair{&bibliographyPattern(), Reference::Kind::bib}}) {
        QRegularExpressionMatchIterator it = pattern->globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.lastCapturedIndex() < 1 || ProjectFiles::overlapsAny(comments, m.capturedStart(0), m.capturedLength(0)))
                continue;
            const QString raw = trimSpaces(m.capturedView(1));
            if (raw.isEmpty())
                continue;
            references.append(Reference{kind, raw, m.capturedStart(0), ProjectFiles::lineAt(lineStarts, m.capturedStart(0))});
        }
    }
    std::stable_sort(references.begin(), references.end(), [](const Reference& a, const Reference& b) { return a.offset < b.offset; });
    return references;
}

QString missingDisplayName(const QString& name, const QString& extension)
{
    QString component = name.section(QLatin1Char('/'), -1);
    if (!component.contains(QLatin1Char('.')))
        component += QLatin1Char('.') + extension;
    return component;
}

ProjectTreeNode buildProjectTree(const QUrl& url, ProjectTreeNode::Kind kind, const QString& id, qint64 line,
                                 const TextProvider& textProvider, QSet<QString>& visited, int depth)
{
    ProjectTreeNode node;
    node.id = id;
    node.kind = kind;
    node.url = url;
    node.displayName = ProjectFiles::lastPathComponent(url);
    node.line = line;

    const QString key = ProjectFiles::visitKey(url);
    if (visited.contains(key)) {
        node.recursedElsewhere = true;
        return node;
    }
    // Past the depth limit a file is listed like an unreadable one, without children.
    if (depth >= ProjectFiles::kMaxIncludeDepth)
        return node;
    visited.insert(key);

    const QString text = ProjectFiles::readText(url, textProvider).value_or(QString());
    for (const Reference& ref : scanReferences(text)) {
        const QString at = QLatin1Char('@') + QString::number(ref.line);
        if (ref.kind == Reference::Kind::tex) {
            const QString childID = id + QLatin1Char('>') + ref.raw + at;
            const std::optional<QString> resolved = TeXParse::resolveInclude(ref.raw, url.toLocalFile());
            if (!resolved) {
                node.children.append(ProjectTreeNode{childID, ProjectTreeNode::Kind::missing, std::nullopt,
                                                     missingDisplayName(ref.raw, QStringLiteral("tex")), ref.line, {}, false});
                continue;
            }
            node.children.append(buildProjectTree(QUrl::fromLocalFile(*resolved), ProjectTreeNode::Kind::tex, childID, ref.line,
                                                  textProvider, visited, depth + 1));
            continue;
        }
        for (const QString& piece : ref.raw.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString name = trimSpaces(piece);
            if (name.isEmpty())
                continue;
            const std::optional<QUrl> database = resolveBibFile(name, url);
            ProjectTreeNode child;
            child.id = id + QStringLiteral(">bib:") + name + at;
            child.kind = database ? ProjectTreeNode::Kind::bib : ProjectTreeNode::Kind::missing;
            child.url = database;
            child.displayName = database ? ProjectFiles::lastPathComponent(*database) : missingDisplayName(name, QStringLiteral("bib"));
            child.line = ref.line;
            node.children.append(child);
        }
    }
    return node;
}

} // namespace ProjectTreeParser
