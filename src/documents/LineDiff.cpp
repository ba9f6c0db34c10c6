#include "documents/LineDiff.h"

#include "documents/EditScript.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace LineDiff {

namespace {

// Lines as small integers, equal exactly when the texts are canonically
// equivalent, so that the searches compare numbers.
void intern(const QStringList& oldLines, const QStringList& newLines, std::vector<int>& a, std::vector<int>& b)
{
    QHash<QString, int> ids;
    auto idOf = [&ids](const QString& line) {
        const QString key = line.normalized(QString::NormalizationForm_C);
        const auto it = ids.constFind(key);
        if (it != ids.cend())
            return *it;
        const int id = static_cast<int>(ids.size());
        ids.insert(key, id);
        return id;
    };
    a.reserve(oldLines.size());
    for (const QString& line : oldLines)
        a.push_back(idOf(line));
    b.reserve(newLines.size());
    for (const QString& line : newLines)
        b.push_back(idOf(line));
}

} // namespace

Result hunks(const QString& oldText, const QString& newText, int context)
{
    Q_ASSERT(context >= 0);
    const qint64 reach = std::max(context, 0);

    const QStringList oldLines = oldText.split(QLatin1Char('\n'));
    const QStringList newLines = newText.split(QLatin1Char('\n'));
    std::vector<int> a;
    std::vector<int> b;
    intern(oldLines, newLines, a, b);

    const std::optional<EditScript> found = shortestEditScript(a, b);
    if (!found) {
        Result tooMany;
        tooMany.tooManyChanges = true;
        return tooMany;
    }
    const EditScript& script = *found;

    // Merge: within a run of changes the removed lines come first.
    Result result;
    QList<Line> merged;
    merged.reserve(oldLines.size() + newLines.size());
    const int n = static_cast<int>(a.size());
    const int m = static_cast<int>(b.size());
    int i = 0;
    int j = 0;
    for (;;) {
        const int id = static_cast<int>(merged.size());
        if (i < n && script.removed[i]) {
            merged.append(Line{id, Kind::removed, oldLines[i], i + 1, std::nullopt});
            ++i;
            ++result.removed;
        } else if (i >= n && j >= m) {
            break;
        } else if (j < m && script.inserted[j]) {
            merged.append(Line{id, Kind::added, newLines[j], std::nullopt, j + 1});
            ++j;
            ++result.added;
        } else {
            merged.append(Line{id, Kind::context, oldLines[i], i + 1, j + 1});
            ++i;
            ++j;
        }
    }
    if (result.added == 0 && result.removed == 0)
        return result;

    // Show every line within reach of a change: count how many changes'
    // windows cover each position.
    const qint64 last = merged.size() - 1;
    std::vector<int> cover(merged.size() + 1, 0);
    for (qint64 c = 0; c <= last; ++c) {
        if (merged[c].kind == Kind::context)
            continue;
        ++cover[std::max<qint64>(c - reach, 0)];
        --cover[std::min(c + reach, last) + 1];
    }
    Hunk current;
    int covering = 0;
    for (qint64 p = 0; p <= last; ++p) {
        covering += cover[p];
        if (covering > 0) {
            current.lines.append(std::move(merged[p]));
        } else if (!current.lines.isEmpty()) {
            current.id = static_cast<int>(result.hunks.size());
            result.hunks.append(std::move(current));
            current = Hunk{};
        }
    }
    if (!current.lines.isEmpty()) {
        current.id = static_cast<int>(result.hunks.size());
        result.hunks.append(std::move(current));
    }
    return result;
}

} // namespace LineDiff
