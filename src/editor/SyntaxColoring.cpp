#include "editor/SyntaxColoring.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <vector>

namespace SyntaxColoring {

namespace {

// \s, \w and \d match Unicode characters, as in the rest of the editor.
QRegularExpression compiled(const char* pattern)
{
    QRegularExpression re(QString::fromUtf8(pattern), QRegularExpression::UseUnicodePropertiesOption);
    if (!re.isValid())
        qFatal("invalid colouring pattern %s", pattern);
    re.optimize();
    return re;
}

struct Span {
    qsizetype start, end;
};

// The names of "\\(?:begin|end)\{([^}]*)\}", found without a regular
// expression: each unclosed "\begin{" would make the pattern read on to the
// next closing brace, which for a text full of them is quadratic. The next
// closing brace is found once and kept until the scan passes it.
void environmentNames(QStringView text, const std::function<void(Span)>& paint)
{
    qsizetype nextClose = -2; // not looked for yet
    for (qsizetype k = text.indexOf(u'\\'); k >= 0; k = text.indexOf(u'\\', k)) {
        const QStringView rest = text.mid(k + 1);
        qsizetype nameStart = -1;
        if (rest.startsWith(u"begin{"))
            nameStart = k + 7;
        else if (rest.startsWith(u"end{"))
            nameStart = k + 5;
        if (nameStart < 0) {
            ++k;
            continue;
        }
        if (nextClose == -2 || (nextClose >= 0 && nextClose < nameStart))
            nextClose = text.indexOf(u'}', nameStart);
        if (nextClose < 0) {
            ++k;
            continue;
        }
        if (nextClose > nameStart)
            paint({nameStart, nextClose});
        k = nextClose + 1;
    }
}

struct Pass {
    QRegularExpression pattern;
    int group; // the painted part: 0 for the whole match
    ThemeColorID color;
    // In place of the pattern, when set: reports the painted parts itself.
    std::function<void(QStringView, const std::function<void(Span)>&)> scan = {};
};

const std::vector<Pass>& latexPasses()
{
    static const std::vector<Pass> passes = {
        {compiled(R"([\{\}\[\]])"), 0, ThemeColorID::braces},
        {compiled(R"(\$\$[\s\S]*?\$\$|\$(?:[^$\n]|\n(?![ \t]*\n))+?\$)"), 0, ThemeColorID::math},
        {compiled(R"(\\[a-zA-Z@]+|\\.)"), 0, ThemeColorID::commands},
        {{}, 1, ThemeColorID::environments, environmentNames},
        {compiled(R"((?<!\\)%[^\n]*)"), 0, ThemeColorID::comments},
    };
    return passes;
}

const std::vector<Pass>& bibPasses()
{
    static const std::vector<Pass> passes = {
        {compiled(R"([\{\}])"), 0, ThemeColorID::braces},
        // "([a-zA-Z][\w\-]*)\s*=" matches the same names, but tried at
        // every letter of a long word with no "=" after it, it reads the rest
        // of the word each time. Tried only where a run of name characters
        // starts, and never backing into the run, it reads each once.
        {compiled(R"((?<![\w\-])(?:(?![a-zA-Z])[\w\-])*+([a-zA-Z][\w\-]*+)\s*+=)"), 1, ThemeColorID::commands},
        {compiled(R"(@[a-zA-Z]+)"), 0, ThemeColorID::environments},
        {compiled(R"(@[a-zA-Z]+\s*\{\s*([^,\s}]+))"), 1, ThemeColorID::math},
    };
    return passes;
}

} // namespace

QList<ColorRun> colorRuns(QStringView text, Language language)
{
    const int n = static_cast<int>(text.size());
    QList<ColorRun> runs;
    if (n == 0)
        return runs;
    std::vector<ThemeColorID> map(static_cast<size_t>(n), ThemeColorID::baseText);
    for (const Pass& pass : language == Language::latex ? latexPasses() : bibPasses()) {
        if (pass.scan) {
            pass.scan(text, [&](Span span) { std::fill(map.begin() + span.start, map.begin() + span.end, pass.color); });
            continue;
        }
        QRegularExpressionMatchIterator it = pass.pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const qsizetype start = m.capturedStart(pass.group);
            if (start < 0)
                continue;
            const qsizetype end = std::min<qsizetype>(m.capturedEnd(pass.group), n);
            std::fill(map.begin() + start, map.begin() + end, pass.color);
        }
    }
    int start = 0;
    for (int i = 1; i <= n; ++i) {
        if (i == n || map[i] != map[start]) {
            runs.append({start, i - start, map[start]});
            start = i;
        }
    }
    return runs;
}

} // namespace SyntaxColoring
