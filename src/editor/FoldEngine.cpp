#include "editor/FoldEngine.h"

#include "documents/TeXParse.h"
#include "platform/Scheduling.h"

#include <QCryptographicHash>
#include <QHash>

#include <algorithm>

namespace {

const QHash<QString, int>& sectionLevels()
{
    static const QHash<QString, int> levels = {
        {QStringLiteral("part"), 0},       {QStringLiteral("chapter"), 1},       {QStringLiteral("section"), 2},
        {QStringLiteral("subsection"), 3}, {QStringLiteral("subsubsection"), 4},
    };
    return levels;
}

const QSet<QString>& foldableEnvironments()
{
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const char* n :
             {"document", "abstract", "titlepage", "thebibliography", "equation", "align", "gather", "multline", "eqnarray",
              "split", "aligned", "alignat", "gathered", "matrix", "pmatrix", "bmatrix", "Bmatrix", "vmatrix", "Vmatrix",
              "smallmatrix", "cases", "itemize", "enumerate", "description", "center", "flushleft", "flushright", "quote",
              "quotation", "verse", "verbatim", "lstlisting", "minted", "figure", "table", "subfigure", "subtable", "tabular",
              "tabularx", "array", "longtable", "frame", "block", "alertblock", "exampleblock", "columns", "column", "theorem",
              "lemma", "proposition", "corollary", "definition", "example", "remark", "proof", "claim"})
            set.insert(QString::fromLatin1(n));
        return set;
    }();
    return names;
}

struct Open {
    int level = 0;
    QString name;
    int headerLine = 0;
    FoldTextRange header;
    int bodyStart = 0;
};

struct Scan {
    QList<int> lineStarts;
    QList<Open> sections;
    QList<Open> environments;
    QList<FoldRange> output;

    void closeSections(int level, int end)
    {
        while (!sections.isEmpty() && sections.last().level >= level) {
            const Open s = sections.takeLast();
            if (s.bodyStart < end)
                output.append({QStringLiteral("sec|%1|%2").arg(s.headerLine).arg(s.name), s.name, s.headerLine, s.header,
                               {s.bodyStart, end - s.bodyStart}});
        }
    }
};

// One match of the fold pattern, the text that
// \\(begin|end)\{([^}]+)\}|\\(subsubsection|subsection|chapter|section|part)\*?\b
// matches at a backslash, found without a regular expression: an unclosed
// "\begin{" would make the pattern read the rest of the text once for every
// such brace. The next closing brace is found once and reused until the scan
// passes it, so the whole scan reads the text a bounded number of times.
struct FoldMatch {
    enum Kind { none, begin, end, heading } kind = none;
    QStringView word; // the environment name or the sectioning command
    int matchEnd = 0;
};

class FoldMatcher {
public:
    explicit FoldMatcher(QStringView text)
        : text_(text)
    {
    }

    FoldMatch at(int backslash)
    {
        const QStringView rest = text_.mid(backslash + 1);
        for (auto [word, kind] : {std::pair{QStringView(u"begin{"), FoldMatch::begin}, std::pair{QStringView(u"end{"), FoldMatch::end}}) {
            if (!rest.startsWith(word))
                continue;
            const int nameStart = backslash + 1 + int(word.size());
            const int close = closingBraceFrom(nameStart);
            if (close > nameStart)
                return {kind, text_.mid(nameStart, close - nameStart), close + 1};
            break; // no name: the headings may still match here
        }
        for (QStringView command : {QStringView(u"subsubsection"), QStringView(u"subsection"), QStringView(u"chapter"),
                                    QStringView(u"section"), QStringView(u"part")}) {
            if (!rest.startsWith(command))
                continue;
            // A word boundary after the command keeps \partial or
            // \sectionmark out (a star is no word character).
            const int end = backslash + 1 + int(command.size());
            if (end == text_.size() || !isWordChar(text_[end]))
                return {FoldMatch::heading, command, end};
        }
        return {};
    }

private:
    static bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

    // The first "}" at or after position, or -1.
    int closingBraceFrom(int position)
    {
        if (nextClose_ != kUnknown && (nextClose_ < 0 || nextClose_ >= position))
            return nextClose_;
        nextClose_ = int(text_.indexOf(u'}', position));
        return nextClose_;
    }

    static constexpr int kUnknown = -2;
    QStringView text_;
    int nextClose_ = kUnknown;
};

// The smallest range holding both.
FoldTextRange united(const FoldTextRange& a, const FoldTextRange& b)
{
    const int start = std::min(a.location, b.location);
    return FoldTextRange{start, std::max(a.end(), b.end()) - start};
}

} // namespace

QList<FoldRange> computeFoldRanges(QStringView text)
{
    Scan scan;
    scan.lineStarts = TeXParse::lineStarts(text);
    const int n = static_cast<int>(text.size());
    FoldMatcher matcher(text);
    for (int k = int(text.indexOf(u'\\')); k >= 0; k = int(text.indexOf(u'\\', k))) {
        const FoldMatch m = matcher.at(k);
        if (m.kind == FoldMatch::none) {
            ++k;
            continue;
        }
        const int start = k;
        k = m.matchEnd;
        // The 1-based line: how many line starts are not after the match.
        const auto after = std::upper_bound(scan.lineStarts.cbegin(), scan.lineStarts.cend(), start);
        const int headerLine = static_cast<int>(after - scan.lineStarts.cbegin());
        const int lineStart = scan.lineStarts[headerLine - 1];
        const int lineEnd = headerLine < scan.lineStarts.size() ? scan.lineStarts[headerLine] : n;
        const FoldTextRange header{lineStart, lineEnd - lineStart};

        if (m.kind == FoldMatch::heading) {
            const QString command = m.word.toString();
            const int level = sectionLevels().value(command);
            scan.closeSections(level, lineStart);
            scan.sections.append({level, command, headerLine, header, lineEnd});
            continue;
        }
        QStringView base = m.word;
        if (base.endsWith(u'*'))
            base.chop(1);
        if (!foldableEnvironments().contains(base.toString()))
            continue;
        const QString name = m.word.toString();
        if (m.kind == FoldMatch::begin) {
            scan.environments.append({0, name, headerLine, header, lineEnd});
            continue;
        }
        while (!scan.environments.isEmpty() && scan.environments.last().name != name)
            scan.environments.removeLast();
        if (scan.environments.isEmpty())
            continue;
        const Open e = scan.environments.takeLast();
        if (e.bodyStart >= lineStart)
            continue;
        scan.output.append({QStringLiteral("env|%1|%2").arg(e.headerLine).arg(name), name, e.headerLine, e.header,
                            {e.bodyStart, lineStart - e.bodyStart}});
    }
    scan.closeSections(-1, n);
    return scan.output;
}

namespace {

QHash<int, qsizetype> headerLinesOf(const QList<FoldRange>& ranges)
{
    QHash<int, qsizetype> lines;
    lines.reserve(ranges.size());
    for (qsizetype i = 0; i < ranges.size(); ++i)
        if (!lines.contains(ranges[i].headerLine))
            lines.insert(ranges[i].headerLine, i);
    return lines;
}

// The ranges' ids in order, digested: typing inside a line moves the
// ranges' offsets but seldom their ids (which hold the header line).
QByteArray headerDigestOf(const QList<FoldRange>& ranges)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const FoldRange& r : ranges) {
        digest.addData(QByteArrayView(reinterpret_cast<const char*>(r.id.constData()), r.id.size() * qsizetype(sizeof(QChar))));
        digest.addData(QByteArrayView("\0\0", 2));
    }
    return digest.result();
}

} // namespace

FoldScan scanFolds(QStringView text)
{
    FoldScan scan;
    scan.ranges = computeFoldRanges(text);
    scan.headerLines = headerLinesOf(scan.ranges);
    scan.headerDigest = headerDigestOf(scan.ranges);
    return scan;
}

void FoldController::setRanges(const QList<FoldRange>& ranges)
{
    adopt(ranges, std::nullopt, headerDigestOf(ranges));
}

void FoldController::setScan(FoldScan scan)
{
    adopt(scan.ranges, std::move(scan.headerLines), std::move(scan.headerDigest));
}

void FoldController::adopt(const QList<FoldRange>& ranges, std::optional<QHash<int, qsizetype>> headerLines,
                           QByteArray headerDigest)
{
    // Nothing folded (the usual case while typing): no ids to look up.
    QSet<QString> kept;
    if (!folded_.isEmpty()) {
        QSet<QString> ids;
        for (const FoldRange& r : ranges)
            ids.insert(r.id);
        kept = folded_ & ids;
    }
    const bool unchanged = kept == folded_;
    // With the same headers the gutter has nothing to redraw.
    headersChanged_ = headerDigest != headerDigest_;
    headerDigest_ = std::move(headerDigest);
    folded_ = kept;
    // The old list holds thousands of strings made on a worker: they are
    // released there too, not on the main thread between two keystrokes.
    platform::releaseInBackground(std::exchange(ranges_, ranges));
    if (headersChanged_) {
        QHash<int, qsizetype> lines = headerLines ? std::move(*headerLines) : headerLinesOf(ranges_);
        platform::releaseInBackground(std::exchange(headerLines_, std::move(lines)));
    } else if (headerLines) {
        // Unused, and as large as the one kept.
        platform::releaseInBackground(std::move(*headerLines));
    }
    recomputeHiddenRanges();
    if (!unchanged)
        notify(std::nullopt);
}

void FoldController::restoreFolded(const QSet<QString>& ids)
{
    folded_.clear();
    for (const FoldRange& r : ranges_) {
        if (ids.contains(r.id))
            folded_.insert(r.id);
    }
    recomputeHiddenRanges();
    notify(std::nullopt);
}

void FoldController::toggle(const QString& id)
{
    // Environments of one name that open on one line share their id (it names
    // the line and the name) and fold together: the change spans every body,
    // the outer one's lines included.
    std::optional<FoldTextRange> body;
    for (const FoldRange& r : ranges_) {
        if (r.id == id)
            body = body ? united(*body, r.bodyCharRange) : r.bodyCharRange;
    }
    if (folded_.contains(id))
        folded_.remove(id);
    else
        folded_.insert(id);
    recomputeHiddenRanges();
    notify(body);
}

void FoldController::unfoldContaining(int location)
{
    std::optional<FoldTextRange> changed;
    for (const FoldRange& r : ranges_) {
        if (!folded_.contains(r.id) || !r.bodyCharRange.contains(location))
            continue;
        folded_.remove(r.id);
        changed = changed ? united(*changed, r.bodyCharRange) : r.bodyCharRange;
    }
    if (!changed)
        return;
    recomputeHiddenRanges();
    notify(changed);
}

void FoldController::followEdit(int position, int removed, int added)
{
    if (removed == added && added == 0)
        return;
    const int delta = added - removed;
    // Offsets after the edit move by its change in length; those inside the
    // replaced part stay in the new text (so a change of equal length, such
    // as a layout mark, moves nothing).
    const auto map = [&](int p) {
        if (p <= position)
            return p;
        if (p >= position + removed)
            return p + delta;
        return position + std::min(p - position, added);
    };
    const auto mapRange = [&](FoldTextRange& r) {
        const int start = map(r.location);
        r.length = std::max(map(r.end()) - start, 0);
        r.location = start;
    };
    for (FoldRange& r : ranges_) {
        mapRange(r.headerCharRange);
        mapRange(r.bodyCharRange);
    }
    for (FoldTextRange& h : hidden_)
        mapRange(h);
}

const FoldRange* FoldController::rangeHeadedAt(int line) const
{
    const auto it = headerLines_.constFind(line);
    return it == headerLines_.cend() ? nullptr : &ranges_[*it];
}

bool FoldController::isHidden(int position) const
{
    for (const FoldTextRange& h : hidden_) {
        if (h.location > position)
            break;
        if (h.contains(position))
            return true;
    }
    return false;
}

void FoldController::recomputeHiddenRanges()
{
    hidden_.clear();
    if (folded_.isEmpty())
        return; // the usual case while typing: no id to look up
    for (const FoldRange& r : ranges_) {
        if (folded_.contains(r.id))
            hidden_.append(r.bodyCharRange);
    }
    std::stable_sort(hidden_.begin(), hidden_.end(),
                     [](const FoldTextRange& a, const FoldTextRange& b) { return a.location < b.location; });
}

void FoldController::notify(std::optional<FoldTextRange> range)
{
    if (onChange)
        onChange(range);
}
