#include "build/LaTeXLogParser.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <limits>
#include <vector>

namespace LaTeXLogParser {

namespace {

// An error's line number stands this many lines below its "!" line at most.
constexpr int kErrorLineLookAhead = 14;

const QRegularExpression& errorLinePattern()
{
    // Unicode digits match, as they would in TeX's own terms; asLineNumber
    // then takes only ASCII ones.
    static const QRegularExpression pattern(QStringLiteral(R"(^l\.(\d+))"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& warningLinePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(on input line (\d+))"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmedHorizontal(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isHorizontalSpace(s[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(s[end - 1]))
        --end;
    return s.sliced(begin, end - begin);
}

// Decimal ASCII digits that fit a 64-bit signed integer; anything else
// (too long, digits of another script) gives no number.
std::optional<qint64> asLineNumber(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int d = c.unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// User-perceived characters, counted only as far as the wrap width needs:
// a piece shorter than that in UTF-16 units cannot reach it.
bool reachesWrapWidth(QStringView piece)
{
    if (piece.size() < kWrapWidth)
        return false;
    bool simple = true;
    for (QChar c : piece) {
        // Below the combining marks every code unit is one character.
        if (c.unicode() >= 0x0300 || c == u'\r') {
            simple = false;
            break;
        }
    }
    if (simple)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, piece.data(), piece.size());
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count >= kWrapWidth)
            return true;
    }
    return false;
}

QList<QStringView> splitLines(QStringView text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = text.indexOf(u'\n', start);
        if (nl < 0) {
            lines.append(text.sliced(start));
            return lines;
        }
        lines.append(text.sliced(start, nl - start));
        start = nl + 1;
    }
}

// The index into files of the source file in force where each line begins,
// or -1. Every "(" opens one frame and every ")" closes at most one; a frame
// remembers the nearest file at or below it, so looking it up is constant.
std::vector<int> fileIndexByLine(const QList<QStringView>& lines, QList<QStringView>& files)
{
    std::vector<int> result;
    result.reserve(lines.size());
    std::vector<int> stack; // per frame: the file in force inside it
    for (QStringView line : lines) {
        result.push_back(stack.empty() ? -1 : stack.back());
        const qsizetype n = line.size();
        for (qsizetype k = 0; k < n; ++k) {
            const QChar c = line[k];
            if (c == u')') {
                if (!stack.empty())
                    stack.pop_back();
            } else if (c == u'(') {
                qsizetype end = k + 1;
                while (end < n) {
                    const QChar t = line[end];
                    if (t == u'\t' || t == u' ' || t == u'(' || t == u')')
                        break;
                    ++end;
                }
                const QStringView token = line.sliced(k + 1, end - k - 1);
                int inForce = stack.empty() ? -1 : stack.back();
                if (token.endsWith(u".tex", Qt::CaseInsensitive) || token.endsWith(u".ltx", Qt::CaseInsensitive)) {
                    files.append(token);
                    inForce = static_cast<int>(files.size() - 1);
                }
                stack.push_back(inForce);
                k = end - 1; // the stop character is scanned next
            }
        }
    }
    return result;
}

QList<BuildIssue> issuesOfLines(const QList<QStringView>& lines)
{
    QList<QStringView> files;
    const std::vector<int> fileOf = fileIndexByLine(lines, files);
    auto fileAt = [&](qsizetype i) -> std::optional<QString> {
        const int f = fileOf[static_cast<size_t>(i)];
        if (f < 0)
            return std::nullopt;
        return files[f].toString();
    };

    QList<BuildIssue> issues;
    const qsizetype n = lines.size();
    qsizetype i = 0;
    while (i < n) {
        const QStringView line = lines[i];
        if (line.startsWith(u'!')) {
            BuildIssue issue;
            issue.severity = BuildIssue::Severity::error;
            QStringView message = trimmedHorizontal(line.sliced(1));
            if (message.isEmpty() && i + 1 < n)
                message = trimmedHorizontal(lines[i + 1]);
            issue.message = message.toString();
            const qsizetype last = std::min(n - 1, i + kErrorLineLookAhead);
            for (qsizetype j = i + 1; j <= last; ++j) {
                if (!lines[j].startsWith(u"l."))
                    continue;
                const QRegularExpressionMatch match = errorLinePattern().match(lines[j]);
                if (match.hasMatch()) {
                    issue.line = asLineNumber(match.capturedView(1));
                    break;
                }
            }
            issue.file = fileAt(i);
            issues.append(std::move(issue));
            ++i;
            continue;
        }
        const qsizetype marker = line.indexOf(u"Warning:");
        if (marker < 0) {
            ++i;
            continue;
        }
        QString text = line.toString();
        qsizetype j = i + 1;
        while (j < n) {
            const QStringView c = lines[j];
            if (c.isEmpty() || !(c.startsWith(u'(') || c.startsWith(u' ') || c.startsWith(u'\t')))
                break;
            const QStringView trimmed = trimmedHorizontal(c);
            text += u' ';
            text += trimmed;
            ++j;
            if (trimmed.endsWith(u'.'))
                break;
        }
        const QStringView message = trimmedHorizontal(QStringView(text).sliced(marker + 8));
        if (!message.isEmpty()) {
            BuildIssue issue;
            issue.severity = BuildIssue::Severity::warning;
            issue.message = message.toString();
            const QRegularExpressionMatch match = warningLinePattern().match(text);
            if (match.hasMatch())
                issue.line = asLineNumber(match.capturedView(1));
            issue.file = fileAt(i);
            issues.append(std::move(issue));
        }
        i = j;
    }
    return issues;
}

// The length of the UTF-8 sequence that a lead byte starts; 1 for ASCII
// and for bytes that cannot start one.
int sequenceLength(char lead)
{
    const auto b = static_cast<unsigned char>(lead);
    if (b >= 0xF0 && b < 0xF8)
        return 4;
    if (b >= 0xE0)
        return b < 0xF0 ? 3 : 1;
    if (b >= 0xC0)
        return 2;
    return 1;
}

enum class Wrapping { characters, bytes, wholeCharacterBytes };

// XeTeX counts characters; pdfTeX counts bytes and may cut a character in
// two; LuaTeX counts bytes but breaks early rather than cut a character.
Wrapping wrappingOf(const QByteArray& bytes)
{
    if (bytes.startsWith("This is XeTeX"))
        return Wrapping::characters;
    if (bytes.startsWith("This is Lua"))
        return Wrapping::wholeCharacterBytes;
    return Wrapping::bytes;
}

// Joins pieces that an engine wrapped after kWrapWidth bytes, before the
// bytes are decoded, so a character cut at the break is whole again.
QByteArray unwrapBytes(const QByteArray& bytes, Wrapping wrapping)
{
    QByteArray out;
    out.reserve(bytes.size());
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = bytes.indexOf('\n', start);
        const qsizetype end = nl < 0 ? bytes.size() : nl;
        const qsizetype length = end - start;
        out.append(bytes.constData() + start, length);
        if (nl < 0)
            break;
        bool runsOn = length >= kWrapWidth;
        if (!runsOn && wrapping == Wrapping::wholeCharacterBytes && nl + 1 < bytes.size()) {
            const int next = sequenceLength(bytes[nl + 1]);
            runsOn = next > 1 && length + next > kWrapWidth;
        }
        if (!runsOn)
            out.append('\n');
        start = nl + 1;
    }
    return out;
}

} // namespace

QString decodeLog(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

QString unwrapLogLines(QStringView text)
{
    QString out;
    out.reserve(text.size());
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = text.indexOf(u'\n', start);
        const QStringView piece = nl < 0 ? text.sliced(start) : text.sliced(start, nl - start);
        out += piece;
        if (nl < 0)
            break;
        if (!reachesWrapWidth(piece))
            out += u'\n';
        start = nl + 1;
    }
    return out;
}

QList<std::optional<QString>> currentFileByLine(const QStringList& lines)
{
    QList<QStringView> views;
    views.reserve(lines.size());
    for (const QString& line : lines)
        views.append(line);
    QList<QStringView> files;
    QList<std::optional<QString>> result;
    result.reserve(lines.size());
    for (int f : fileIndexByLine(views, files))
        result.append(f < 0 ? std::nullopt : std::optional<QString>(files[f].toString()));
    return result;
}

QList<BuildIssue> parse(QStringView text)
{
    const QString unwrapped = unwrapLogLines(text);
    return issuesOfLines(splitLines(unwrapped));
}

QList<BuildIssue> parseBytes(const QByteArray& bytes)
{
    const Wrapping wrapping = wrappingOf(bytes);
    if (wrapping == Wrapping::characters)
        return parse(decodeLog(bytes));
    const QString unwrapped = decodeLog(unwrapBytes(bytes, wrapping));
    return issuesOfLines(splitLines(unwrapped));
}

} // namespace LaTeXLogParser
