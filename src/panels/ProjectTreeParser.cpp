#include "panels/ProjectTreeParser.h"

#include "documents/TeXParse.h"
#include "panels/BibEntries.h"
#include "panels/ProjectFiles.h"


#include <algorithm>

namespace ProjectTreeParser {

namespace {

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
    const QList<TeXParse::TextRange> comments = TeXParse::unreadRanges(text);
    const QList<int> lineStarts = TeXParse::lineStarts(text);
    QList<Reference> references;
    static const QList<QLatin1String> bibliographyCommands{QLatin1String("bibliography"), QLatin1String("addbibresource"),
                                                           QLatin1String("addglobalbib")};
    const std::pair<QList<ProjectFiles::CommandUse>, Reference::Kind> runs[] = {
        {ProjectFiles::findCommandUses(text, ProjectFiles::includeCommandNames()), Reference::Kind::tex},
        {ProjectFiles::findCommandUses(text, bibliographyCommands, true), Reference::Kind::bib},
    };
    for (const auto& [uses, kind] : runs) {
        for (const ProjectFiles::CommandUse& use : uses) {
            if (ProjectFiles::overlapsAny(comments, use.start, use.end - use.start))
                continue;
            const QString raw = trimSpaces(use.argument);
            if (raw.isEmpty())
                continue;
            references.append(Reference{kind, raw, use.start, ProjectFiles::lineAt(lineStarts, use.start)});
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

namespace {

ProjectTreeNode buildNode(const QUrl& url, ProjectTreeNode::Kind kind, const QString& id, qint64 line, const TextProvider& textProvider,
                          QSet<QString>& visited, int depth, const QString& workingFolder)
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

    node.tooLarge = ProjectFiles::isTooLarge(url, textProvider, ProjectFiles::kMaxIncludedFileSize);
    const QString text = node.tooLarge ? QString() : ProjectFiles::readText(url, textProvider).value_or(QString());
    for (const Reference& ref : scanReferences(text)) {
        const QString at = QLatin1Char('@') + QString::number(ref.line);
        if (ref.kind == Reference::Kind::tex) {
            const QString childID = id + QLatin1Char('>') + ref.raw + at;
            const std::optional<QString> resolved = TeXParse::resolveInclude(ref.raw, url.toLocalFile(), workingFolder);
            if (!resolved) {
                node.children.append(ProjectTreeNode{childID, ProjectTreeNode::Kind::missing, std::nullopt,
                                                     missingDisplayName(ref.raw, QStringLiteral("tex")), ref.line, {}, false});
                continue;
            }
            node.children.append(buildNode(QUrl::fromLocalFile(*resolved), ProjectTreeNode::Kind::tex, childID, ref.line, textProvider,
                                           visited, depth + 1, workingFolder));
            continue;
        }
        for (const QString& piece : ref.raw.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString name = trimSpaces(piece);
            if (name.isEmpty())
                continue;
            const std::optional<QUrl> database = resolveBibFile(name, url, workingFolder);
            ProjectTreeNode child;
            child.id = id + QStringLiteral(">bib:") + name + at;
            child.kind = database ? ProjectTreeNode::Kind::bib : ProjectTreeNode::Kind::missing;
            child.url = database;
            child.displayName = database ? ProjectFiles::lastPathComponent(*database) : missingDisplayName(name, QStringLiteral("bib"));
            child.line = ref.line;
            // Databases are never read here, only weighed.
            child.tooLarge = database && ProjectFiles::isTooLarge(*database, textProvider, ProjectFiles::kMaxDatabaseFileSize);
            node.children.append(child);
        }
    }
    return node;
}

} // namespace

ProjectTreeNode buildProjectTree(const QUrl& url, ProjectTreeNode::Kind kind, const QString& id, qint64 line,
                                 const TextProvider& textProvider, QSet<QString>& visited, int depth)
{
    return buildNode(url, kind, id, line, textProvider, visited, depth, ProjectFiles::workingFolder(url));
}

} // namespace ProjectTreeParser
