#include "editor/SyntaxColoring.h"

#include <QRegularExpression>

#include <algorithm>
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

struct Pass {
    QRegularExpression pattern;
    int group; // the painted part: 0 for the whole match
    ThemeColorID color;
};

const std::vector<Pass>& latexPasses()
{
    static const std::vector<Pass> passes = {
        {compiled(R"([\{\}\[\]])"), 0, ThemeColorID::braces},
        {compiled(R"(\$\$[\s\S]*?\$\$|\$(?:[^$\n]|\n(?![ \t]*\n))+?\$)"), 0, ThemeColorID::math},
        {compiled(R"(\\[a-zA-Z@]+|\\.)"), 0, ThemeColorID::commands},
        {compiled(R"(\\(?:begin|end)\{([^}]*)\})"), 1, ThemeColorID::environments},
        {compiled(R"((?<!\\)%[^\n]*)"), 0, ThemeColorID::comments},
    };
    return passes;
}

const std::vector<Pass>& bibPasses()
{
    static const std::vector<Pass> passes = {
        {compiled(R"([\{\}])"), 0, ThemeColorID::braces},
        {compiled(R"(([a-zA-Z][\w\-]*)\s*=)"), 1, ThemeColorID::commands},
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
