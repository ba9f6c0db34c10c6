#include "documents/TeXParse.h"

#include "documents/TeXIncludes.h"

#include <QFileInfo>

namespace TeXParse {

namespace {
constexpr QChar kPercent = QLatin1Char('%');
constexpr QChar kBackslash = QLatin1Char('\\');
constexpr QChar kLineFeed = QLatin1Char('\n');
} // namespace

const QRegularExpression& includeRegex()
{
    static const QRegularExpression regex = [] {
        QRegularExpression re(QStringLiteral(R"(\\(?:input|include)\s*\{([^}]+)\})"));
        // Compiling here, once, also means that threads sharing the expression
        // later only ever read it.
        if (!re.isValid())
            qFatal("include expression does not compile: %s", qPrintable(re.errorString()));
        return re;
    }();
    return regex;
}

std::optional<QString> firstRegularFile(const QStringList& folders, const QString& name, const QStringList& suffixes)
{
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString candidate = folder + QLatin1Char('/') + name;
        for (const QString& suffix : suffixes) {
            if (QFileInfo(candidate + suffix).isFile())
                return candidate + suffix;
        }
    }
    return std::nullopt;
}

std::optional<QString> resolveInclude(const QString& name, const QString& includingFilePath, const QString& workingFolder)
{
    const std::optional<TeXIncludes::Resolved> resolved =
        TeXIncludes::resolve(TeXIncludes::Command::input, {}, name, includingFilePath, TeXIncludes::Context{workingFolder, {}, {}});
    return resolved ? std::optional<QString>(resolved->path) : std::nullopt;
}

QList<TextRange> commentRanges(QStringView text)
{
    QList<TextRange> ranges;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        if (text[i] != kPercent) {
            ++i;
            continue;
        }
        qsizetype backslashes = 0;
        for (qsizetype j = i - 1; j >= 0 && text[j] == kBackslash; --j)
            ++backslashes;
        if (backslashes % 2 == 1) {
            ++i;
            continue;
        }
        qsizetype end = text.indexOf(kLineFeed, i);
        if (end < 0)
            end = size;
        ranges.append(TextRange{static_cast<int>(i), static_cast<int>(end - i)});
        i = end;
    }
    return ranges;
}

QList<int> lineStarts(QStringView text)
{
    QList<int> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == kLineFeed)
            starts.append(static_cast<int>(i + 1));
    }
    return starts;
}

} // namespace TeXParse
