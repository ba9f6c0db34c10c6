#include "build/LaTeXLogParser.h"

#include <QByteArrayView>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cstring>
#include <string.h> // memmem
#include <deque>
#include <limits>
#include <vector>

// The log is read as a stream of logical lines with a short window ahead,
// so the work is linear in its size and no copy of the whole log is made:
// a line that was not wrapped is a view into the text, and only the lines
// joined from several pieces, the messages and the file names are copied.
// The same steps run over UTF-16 text and over UTF-8 bytes.

namespace LaTeXLogParser {

namespace {

// An error's line number stands this many lines below its "!" line at most.
constexpr int kErrorLineLookAhead = 14;
constexpr char16_t kWarningMarker[] = u"Warning:";
constexpr int kWarningMarkerLength = 8;

const QRegularExpression& errorLinePattern()
{
    // Digits of any script match, as \d does in Unicode terms; asLineNumber
    // then takes only ASCII ones.
    static const QRegularExpression pattern(QStringLiteral(R"(^l\.(\d+))"),
                                            QRegularExpression::UseUnicodePropertiesOption);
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
Wrapping wrappingOf(QByteArrayView bytes)
{
    if (bytes.startsWith("This is XeTeX"))
        return Wrapping::characters;
    if (bytes.startsWith("This is Lua"))
        return Wrapping::wholeCharacterBytes;
    return Wrapping::bytes;
}

// What the steps need of a text: UTF-16 or UTF-8.
template <typename View>
struct TextTraits;

template <>
struct TextTraits<QStringView> {
    using Owned = QString;
    static char16_t at(QStringView v, qsizetype i) { return v[i].unicode(); }
    static QString decoded(QStringView v) { return v.toString(); }
    static qsizetype newline(QStringView text, qsizetype from) { return text.indexOf(u'\n', from); }
};

template <>
struct TextTraits<QByteArrayView> {
    using Owned = QByteArray;
    static char16_t at(QByteArrayView v, qsizetype i) { return static_cast<unsigned char>(v[i]); }
    static QString decoded(QByteArrayView v) { return QString::fromUtf8(v); }
    static qsizetype newline(QByteArrayView text, qsizetype from)
    {
        const void* hit = std::memchr(text.data() + from, '\n', static_cast<size_t>(text.size() - from));
        return hit ? static_cast<const char*>(hit) - text.data() : -1;
    }
};

// Yields the logical lines of a log: pieces of a wrapped line joined again.
template <typename View>
class LineReader {
public:
    using Owned = typename TextTraits<View>::Owned;

    LineReader(View text, Wrapping wrapping)
        : text_(text)
        , wrapping_(wrapping)
    {
    }

    // The next logical line; false after the last. A line made of one
    // piece is a view into the text; a joined line lives in owned.
    bool next(View& line, Owned& owned)
    {
        if (done_)
            return false;
        owned = Owned();
        // Find where the logical line ends first, so a joined line is
        // copied once into a buffer of its final size.
        qsizetype end = 0;
        qsizetype resume = 0;
        int pieces = 0;
        for (qsizetype from = start_;; ++pieces) {
            const qsizetype nl = TextTraits<View>::newline(text_, from);
            end = nl < 0 ? text_.size() : nl;
            if (nl < 0) {
                resume = -1;
                break;
            }
            if (!continues(text_.sliced(from, end - from), nl)) {
                resume = nl + 1;
                break;
            }
            from = nl + 1;
        }
        if (pieces == 0) {
            line = text_.sliced(start_, end - start_);
        } else {
            owned.reserve(end - start_ - pieces);
            qsizetype from = start_;
            while (from <= end) {
                const qsizetype nl = TextTraits<View>::newline(text_, from);
                const qsizetype pieceEnd = nl < 0 || nl > end ? end : nl;
                owned.append(text_.sliced(from, pieceEnd - from));
                from = pieceEnd + 1;
            }
            line = View(owned);
        }
        if (resume < 0)
            done_ = true;
        else
            start_ = resume;
        return true;
    }

private:
    bool continues(View piece, qsizetype newlineAt) const
    {
        if constexpr (std::is_same_v<View, QStringView>) {
            Q_UNUSED(newlineAt);
            return reachesWrapWidth(piece);
        } else {
            if (piece.size() >= kWrapWidth)
                return true;
            if (wrapping_ != Wrapping::wholeCharacterBytes || newlineAt + 1 >= text_.size())
                return false;
            const int next = sequenceLength(text_[newlineAt + 1]);
            return next > 1 && piece.size() + next > kWrapWidth;
        }
    }

    View text_;
    Wrapping wrapping_;
    qsizetype start_ = 0;
    bool done_ = false;
};

// The stack of groups opened by "(": each frame keeps the index of the
// source file in force inside it (its own, or the nearest one below), so
// the file of a line is found in constant time.
class FileStack {
public:
    int current() const { return frames_.empty() ? -1 : frames_.back(); }
    const QString& file(int index) const { return files_[static_cast<size_t>(index)]; }

    template <typename View>
    void scan(View line)
    {
        using T = TextTraits<View>;
        const qsizetype n = line.size();
        for (qsizetype k = 0; k < n; ++k) {
            const char16_t c = T::at(line, k);
            // One test sorts out everything but the two parentheses.
            if ((c | 1) != u')')
                continue;
            if (c == u')') {
                if (!frames_.empty())
                    frames_.pop_back();
            } else if (c == u'(') {
                qsizetype end = k + 1;
                while (end < n) {
                    const char16_t t = T::at(line, end);
                    if (t == u'\t' || t == u' ' || t == u'(' || t == u')')
                        break;
                    ++end;
                }
                const View token = line.sliced(k + 1, end - k - 1);
                int inForce = current();
                if (isSourceFile<View>(token)) {
                    files_.push_back(T::decoded(token));
                    inForce = static_cast<int>(files_.size() - 1);
                }
                frames_.push_back(inForce);
                k = end - 1; // the stop character is scanned next
            }
        }
    }

private:
    template <typename View>
    static bool isSourceFile(View token)
    {
        const qsizetype n = token.size();
        if (n < 4 || TextTraits<View>::at(token, n - 4) != u'.')
            return false;
        auto lower = [&](qsizetype i) {
            const char16_t c = TextTraits<View>::at(token, i);
            return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
        };
        const char16_t a = lower(n - 3), b = lower(n - 2), c = lower(n - 1);
        return (a == u't' && b == u'e' && c == u'x') || (a == u'l' && b == u't' && c == u'x');
    }

    std::vector<int> frames_;
    std::vector<QString> files_;
};

qsizetype indexOfWarningMarker(QStringView line)
{
    return line.indexOf(QStringView(kWarningMarker, kWarningMarkerLength));
}

qsizetype indexOfWarningMarker(QByteArrayView line)
{
    const void* hit = memmem(line.data(), static_cast<size_t>(line.size()), "Warning:", kWarningMarkerLength);
    return hit ? static_cast<const char*>(hit) - line.data() : -1;
}

template <typename View>
bool startsWith(View line, char16_t c)
{
    return !line.isEmpty() && TextTraits<View>::at(line, 0) == c;
}

// The issue rules over a window of logical lines that runs ahead of the
// line being looked at by at most the error look-ahead.
template <typename View>
class IssueScanner {
public:
    using Owned = typename TextTraits<View>::Owned;

    explicit IssueScanner(LineReader<View> reader)
        : reader_(std::move(reader))
    {
    }

    QList<BuildIssue> run()
    {
        QList<BuildIssue> issues;
        while (fill(0)) {
            const View line = window_.front().line;
            if (startsWith(line, u'!')) {
                issues.append(error());
                pop();
                continue;
            }
            const qsizetype marker = indexOfWarningMarker(line);
            if (marker < 0) {
                pop();
                continue;
            }
            warning(marker, issues);
        }
        return issues;
    }

private:
    struct Entry {
        View line;
        Owned owned;
        int file = -1; // in force where the line begins
    };

    // Makes sure the window holds line k ahead; false at the end of the log.
    bool fill(size_t k)
    {
        while (window_.size() <= k) {
            Entry& entry = window_.emplace_back();
            if (!reader_.next(entry.line, entry.owned)) {
                window_.pop_back();
                return false;
            }
            if (!entry.owned.isNull())
                entry.line = View(entry.owned);
            entry.file = files_.current();
            files_.scan(entry.line);
        }
        return true;
    }

    void pop() { window_.pop_front(); }

    std::optional<QString> fileOf(const Entry& entry) const
    {
        if (entry.file < 0)
            return std::nullopt;
        return files_.file(entry.file);
    }

    BuildIssue error()
    {
        BuildIssue issue;
        issue.severity = BuildIssue::Severity::error;
        const Entry& first = window_.front();
        QString message = trimmedHorizontal(TextTraits<View>::decoded(first.line.sliced(1))).toString();
        if (message.isEmpty() && fill(1))
            message = trimmedHorizontal(TextTraits<View>::decoded(window_[1].line)).toString();
        issue.message = message;
        for (size_t j = 1; j <= size_t(kErrorLineLookAhead) && fill(j); ++j) {
            const View candidate = window_[j].line;
            if (candidate.size() < 3 || TextTraits<View>::at(candidate, 0) != u'l' || TextTraits<View>::at(candidate, 1) != u'.')
                continue;
            const QRegularExpressionMatch match = errorLinePattern().match(TextTraits<View>::decoded(candidate));
            if (match.hasMatch()) {
                issue.line = asLineNumber(match.capturedView(1));
                break;
            }
        }
        issue.file = fileOf(window_.front());
        return issue;
    }

    void warning(qsizetype marker, QList<BuildIssue>& issues)
    {
        const std::optional<QString> file = fileOf(window_.front());
        const View first = window_.front().line;
        QString text = TextTraits<View>::decoded(first.sliced(0, marker));
        const qsizetype messageStart = text.size() + kWarningMarkerLength;
        text += TextTraits<View>::decoded(first.sliced(marker));
        pop();
        while (fill(0)) {
            const View c = window_.front().line;
            if (c.isEmpty() || !(startsWith(c, u'(') || startsWith(c, u' ') || startsWith(c, u'\t')))
                break;
            const QString decoded = TextTraits<View>::decoded(c);
            const QStringView trimmed = trimmedHorizontal(decoded);
            text += u' ';
            text += trimmed;
            pop();
            if (trimmed.endsWith(u'.'))
                break;
        }
        const QStringView message = trimmedHorizontal(QStringView(text).sliced(messageStart));
        if (message.isEmpty())
            return;
        BuildIssue issue;
        issue.severity = BuildIssue::Severity::warning;
        issue.message = message.toString();
        const QRegularExpressionMatch match = warningLinePattern().match(text);
        if (match.hasMatch())
            issue.line = asLineNumber(match.capturedView(1));
        issue.file = file;
        issues.append(std::move(issue));
    }

    LineReader<View> reader_;
    FileStack files_;
    std::deque<Entry> window_;
};

} // namespace

QString decodeLog(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

QString unwrapLogLines(QStringView text)
{
    LineReader<QStringView> reader(text, Wrapping::characters);
    QString out;
    QStringView line;
    QString owned;
    bool first = true;
    while (reader.next(line, owned)) {
        if (!first)
            out += u'\n';
        out += line;
        first = false;
    }
    return out;
}

QList<std::optional<QString>> currentFileByLine(const QStringList& lines)
{
    FileStack files;
    QList<std::optional<QString>> result;
    result.reserve(lines.size());
    for (const QString& line : lines) {
        const int current = files.current();
        result.append(current < 0 ? std::nullopt : std::optional<QString>(files.file(current)));
        files.scan(QStringView(line));
    }
    return result;
}

QList<BuildIssue> parse(QStringView text)
{
    return IssueScanner<QStringView>(LineReader<QStringView>(text, Wrapping::characters)).run();
}

QList<BuildIssue> parseBytes(const QByteArray& bytes)
{
    const Wrapping wrapping = wrappingOf(bytes);
    if (wrapping == Wrapping::characters)
        return parse(decodeLog(bytes));
    return IssueScanner<QByteArrayView>(LineReader<QByteArrayView>(bytes, wrapping)).run();
}

} // namespace LaTeXLogParser
