#include "panels/OutlineParser.h"

#include "documents/TeXParse.h"
#include "panels/ProjectFiles.h"

#include <QRegularExpression>

#include <algorithm>

namespace OutlineParser {

namespace {

const QRegularExpression& compiledOnce(const QRegularExpression& re)
{
    if (!re.isValid())
        qFatal("outline pattern does not compile: %s", qPrintable(re.errorString()));
    return re;
}

const QRegularExpression& newcommandPattern()
{
    static const QRegularExpression re = compiledOnce(QRegularExpression(
        QStringLiteral(R"(\\(?:re|provide)?newcommand\*?\s*\{?\\([a-zA-Z@]+)\}?(?:\s*\[[^\]]*\])*\s*\{)")));
    return re;
}

const QRegularExpression& appendixPattern()
{
    static const QRegularExpression re = compiledOnce(QRegularExpression(QStringLiteral(R"(\\appendix\b)")));
    return re;
}

const QRegularExpression& placeholderPattern()
{
    static const QRegularExpression re = compiledOnce(QRegularExpression(QStringLiteral(R"(#(\d+))")));
    return re;
}

// classifyAliasBody: the alias a macro body defines, when it uses a sectioning command.
std::optional<Alias> classifyAliasBody(QStringView body, const AliasMap& aliases)
{
    const auto found = sectionCommand(body, aliases);
    if (!found)
        return std::nullopt;
    return Alias{found->first, found->second};
}

// Reads every definition of text into aliases, comments included.
void collectAliases(const QString& text, AliasMap& aliases)
{
    QRegularExpressionMatchIterator it = newcommandPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const std::optional<qsizetype> close = matchingBrace(text, m.capturedEnd(0));
        if (!close)
            continue;
        const QStringView body = QStringView(text).mid(m.capturedEnd(0), *close - m.capturedEnd(0));
        if (std::optional<Alias> alias = classifyAliasBody(body, aliases))
            aliases.insert(m.captured(1), *alias);
    }
}

struct Hit {
    enum class Type { section, input, appendix };
    Type type = Type::section;
    qsizetype location = 0;
    OutlineKind kind = OutlineKind::section;
    QString title;
    bool starred = false;
    QString path;
};

// The template filled with the arguments: #10 is replaced before #1.
QString fillTemplate(QString templ, const QStringList& arguments)
{
    for (qsizetype k = arguments.size(); k >= 1; --k)
        templ.replace(QLatin1Char('#') + QString::number(k), arguments[k - 1]);
    return templ;
}

int largestPlaceholder(const QString& templ)
{
    int largest = 0;
    QRegularExpressionMatchIterator it = placeholderPattern().globalMatch(templ);
    while (it.hasNext())
        largest = std::max(largest, it.next().captured(1).toInt());
    return largest;
}

} // namespace

void parseOutline(const QString& text, const std::optional<QUrl>& fileURL, ScanState& state, QList<OutlineItem>& items)
{
    const QList<TeXParse::TextRange> comments = TeXParse::commentRanges(text);
    const QList<int> lineStarts = TeXParse::lineStarts(text);
    // Definitions found so far: their bodies hold no entries of their own.
    QList<TeXParse::TextRange> definitions;
    auto skipped = [&](qsizetype start, qsizetype length) {
        return ProjectFiles::overlapsAny(comments, start, length) || ProjectFiles::overlapsAny(definitions, start, length);
    };

    QRegularExpressionMatchIterator defs = newcommandPattern().globalMatch(text);
    while (defs.hasNext()) {
        const QRegularExpressionMatch m = defs.next();
        if (skipped(m.capturedStart(0), m.capturedLength(0)))
            continue;
        const qsizetype bodyStart = m.capturedEnd(0);
        const std::optional<qsizetype> close = matchingBrace(text, bodyStart);
        if (!close)
            continue;
        definitions.append(TeXParse::TextRange{static_cast<int>(m.capturedStart(0)), static_cast<int>(*close + 1 - m.capturedStart(0))});
        if (std::optional<Alias> alias = classifyAliasBody(QStringView(text).mid(bodyStart, *close - bodyStart), state.aliases))
            state.aliases.insert(m.captured(1), *alias);
    }

    QList<Hit> hits;
    const QRegularExpression sectionPattern(QStringLiteral("\\\\(") + sectionCommandNames(state.aliases).join(QLatin1Char('|'))
                                            + QStringLiteral(")\\b"));
    compiledOnce(sectionPattern);
    QRegularExpressionMatchIterator sections = sectionPattern.globalMatch(text);
    while (sections.hasNext()) {
        const QRegularExpressionMatch m = sections.next();
        if (skipped(m.capturedStart(0), m.capturedLength(0)))
            continue;
        const QString name = m.captured(1);
        std::optional<OutlineKind> kind = outlineKindFromRaw(name);
        std::optional<QString> templ;
        if (!kind) {
            const auto alias = state.aliases.constFind(name);
            if (alias == state.aliases.cend())
                continue;
            kind = alias->kind;
            templ = alias->templ;
        }
        const qsizetype end = m.capturedEnd(0);
        qsizetype starPos = end;
        while (starPos < text.size() && QStringLiteral(" \t\n\r").contains(text[starPos]))
            ++starPos;
        const bool starred = starPos < text.size() && text[starPos] == QLatin1Char('*');
        const qsizetype argument = skipToBraceArgument(text, end);
        QString title;
        if (templ) {
            const QStringList arguments = braceArguments(text, argument, largestPlaceholder(*templ));
            if (arguments.isEmpty())
                continue;
            title = fillTemplate(*templ, arguments);
        } else {
            const QStringList arguments = braceArguments(text, argument, 1);
            if (arguments.isEmpty())
                continue;
            title = arguments.first();
        }
        hits.append(Hit{Hit::Type::section, m.capturedStart(0), *kind, title, starred, {}});
    }

    QRegularExpressionMatchIterator includes = TeXParse::includeRegex().globalMatch(text);
    while (includes.hasNext()) {
        const QRegularExpressionMatch m = includes.next();
        if (skipped(m.capturedStart(0), m.capturedLength(0)))
            continue;
        Hit hit;
        hit.type = Hit::Type::input;
        hit.location = m.capturedStart(0);
        hit.path = FileNames::trimSpacesAndTabs(m.capturedView(1));
        hits.append(hit);
    }

    QRegularExpressionMatchIterator appendices = appendixPattern().globalMatch(text);
    while (appendices.hasNext()) {
        const QRegularExpressionMatch m = appendices.next();
        if (skipped(m.capturedStart(0), m.capturedLength(0)))
            continue;
        Hit hit;
        hit.type = Hit::Type::appendix;
        hit.location = m.capturedStart(0);
        hits.append(hit);
    }

    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.location < b.location; });

    for (const Hit& hit : hits) {
        switch (hit.type) {
        case Hit::Type::section: {
            OutlineItem item;
            item.kind = hit.kind;
            item.title = hit.title;
            item.line = ProjectFiles::lineAt(lineStarts, hit.location);
            item.fileURL = fileURL;
            item.starred = hit.starred;
            item.isAppendix = state.appendixSeen;
            items.append(item);
            break;
        }
        case Hit::Type::input: {
            if (!fileURL || state.depth >= ProjectFiles::kMaxIncludeDepth)
                break;
            const std::optional<QString> resolved = TeXParse::resolveInclude(hit.path, fileURL->toLocalFile());
            if (!resolved)
                break;
            const QString key = ProjectFiles::visitKey(*resolved);
            if (state.visited.contains(key))
                break;
            state.visited.insert(key);
            const QUrl url = QUrl::fromLocalFile(*resolved);
            const std::optional<QString> included = ProjectFiles::readText(url, state.textProvider);
            if (!included)
                break;
            ++state.depth;
            parseOutline(*included, url, state, items);
            --state.depth;
            break;
        }
        case Hit::Type::appendix:
            state.appendixSeen = true;
            break;
        }
    }
}

namespace {

// Takes flat[i] and its deeper followers; returns the position after them.
qsizetype nestFrom(const QList<OutlineItem>& flat, qsizetype i, OutlineItem& node)
{
    node = flat[i];
    node.children.clear();
    qsizetype next = i + 1;
    while (next < flat.size() && outlineLevel(flat[next].kind) > outlineLevel(node.kind)) {
        OutlineItem child;
        next = nestFrom(flat, next, child);
        node.children.append(child);
    }
    return next;
}

void numberItems(QList<OutlineItem>& items, NumberCounter& counter, OutlineKind topKind, bool numberSubsubsections)
{
    const int appendixLevel = outlineLevel(topKind); // chapter 1, section 2
    for (OutlineItem& item : items) {
        if (item.starred) {
            item.number.clear();
        } else {
            if (item.isAppendix && !counter.appendixStarted && item.kind == topKind) {
                counter.chapter = counter.section = counter.subsection = counter.subsubsection = 0;
                counter.appendixStarted = true;
            }
            switch (item.kind) {
            case OutlineKind::chapter:
                ++counter.chapter;
                counter.section = counter.subsection = counter.subsubsection = 0;
                break;
            case OutlineKind::section:
                ++counter.section;
                counter.subsection = counter.subsubsection = 0;
                break;
            case OutlineKind::subsection:
                ++counter.subsection;
                counter.subsubsection = 0;
                break;
            case OutlineKind::subsubsection:
                if (numberSubsubsections)
                    ++counter.subsubsection;
                break;
            case OutlineKind::part:
            case OutlineKind::paragraph:
                break;
            }
            item.number = outlineNumber(item.kind, counter, item.isAppendix, appendixLevel, numberSubsubsections);
        }
        numberItems(item.children, counter, topKind, numberSubsubsections);
    }
}

} // namespace

QList<OutlineItem> nestOutline(const QList<OutlineItem>& flat)
{
    QList<OutlineItem> tree;
    qsizetype i = 0;
    while (i < flat.size()) {
        OutlineItem node;
        i = nestFrom(flat, i, node);
        tree.append(node);
    }
    return tree;
}

void assignOutlinePaths(QList<OutlineItem>& items, const QString& parentPath)
{
    QHash<QString, int> counts;
    for (OutlineItem& item : items) {
        const QString key = QString::number(outlineLevel(item.kind)) + QLatin1Char(':') + item.title;
        const int n = ++counts[key];
        item.path = parentPath + QLatin1Char('/') + key;
        if (n >= 2)
            item.path += QLatin1Char('#') + QString::number(n);
        assignOutlinePaths(item.children, item.path);
    }
}

void assignOutlineNumbers(QList<OutlineItem>& items, NumberCounter& counter, OutlineKind topKind, bool numberSubsubsections)
{
    numberItems(items, counter, topKind, numberSubsubsections);
}

QList<OutlineItem> buildOutline(const QString& rootText, const std::optional<QUrl>& rootURL, const QStringList& otherTexts,
                                const TextProvider& textProvider)
{
    ScanState state;
    for (const QString& other : otherTexts) {
        AliasMap own;
        collectAliases(other, own);
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            state.aliases.insert(it.key(), it.value());
    }
    state.textProvider = textProvider;
    if (rootURL)
        state.visited.insert(ProjectFiles::visitKey(*rootURL));

    QList<OutlineItem> flat;
    parseOutline(rootText, rootURL, state, flat);
    QList<OutlineItem> tree = nestOutline(flat);
    assignOutlinePaths(tree, QString());

    const bool hasChapter = std::any_of(flat.cbegin(), flat.cend(),
                                        [](const OutlineItem& item) { return item.kind == OutlineKind::chapter && !item.starred; });
    NumberCounter counter;
    assignOutlineNumbers(tree, counter, hasChapter ? OutlineKind::chapter : OutlineKind::section, !hasChapter);
    return tree;
}

} // namespace OutlineParser
