#include "build/LaTeXLogParser.h"

#include "build/LaTeXLogLines.h"

#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// The log is read as bytes, as a stream of logical lines with a short
// window ahead, so the work is linear in its size and no copy of the whole
// log is made: a line that was not wrapped is a view into the log, and only
// the lines joined from several pieces, the messages and the file names are
// copied and decoded.

namespace LaTeXLogParser {

namespace {

using namespace LogLines;

// An error's "l." line comes after its message and its context: two lines
// for each level of context TeX shows, which is the innermost one and up to
// \errorcontextlines more (TeX's own setting is 5, LaTeX's -1; a build may
// ask for 100), with a "..." line for the levels left out; a message of
// several lines (LaTeX's with its pointer to the documentation) comes
// before. Looking further for it costs nothing when errors are close
// together, as the search ends at the next error.
constexpr int kMaxErrorContextLevels = 100;
constexpr int kMaxErrorMessageLines = 46;
constexpr int kErrorLineLookAhead = 2 * (kMaxErrorContextLevels + 1) + 1 + kMaxErrorMessageLines;
// An error's help text, and the content of a bad-box report, end at an
// empty line; a log cut short or written interactively may lack one, so
// they end after this many lines at most.
constexpr int kMaxHelpLines = 16;
constexpr int kMaxBoxContentLines = 8;
// A name followed by spaces or parentheses may go on past them; at most
// this many longer names are tried on disk for one "(".
constexpr int kMaxNameCandidates = 16;
// A name without spaces may hold parentheses before its extension; looking
// for its end passes at most this many.
constexpr int kMaxNameParentheses = 16;
constexpr int kMaxExtensionLength = 8;
constexpr char kWarningMarker[] = "Warning:";
constexpr int kWarningMarkerLength = 8;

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

// s without horizontal space at either end; copied only when it has some.
void trimHorizontal(QString& s)
{
    const QStringView trimmed = trimmedHorizontal(s);
    if (trimmed.size() != s.size())
        s = trimmed.toString();
}

char32_t codeUnit(char c)
{
    return static_cast<uchar>(c);
}

char32_t codeUnit(QChar c)
{
    return c.unicode();
}

// Decimal ASCII digits that fit a 64-bit signed integer; anything else
// (too long, digits of another script) gives no number.
template <typename Digits>
std::optional<qint64> asLineNumber(Digits digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const auto unit : digits) {
        const char32_t c = codeUnit(unit);
        if (c < U'0' || c > U'9')
            return std::nullopt;
        const int d = static_cast<int>(c - U'0');
        if (value > (std::numeric_limits<qint64>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What trimmedHorizontal(decoded(bytes)) gives, with the usual spaces taken
// off before decoding rather than by a copy after.
QString decodedTrimmed(QByteArrayView bytes)
{
    QString text = decoded(withoutTrailingSpace(withoutLeadingSpace(bytes)));
    trimHorizontal(text);
    return text;
}

// ---- Line numbers

// Digits of any script at the start of text: whether there are any, and
// in number what they give, a value only when they are ASCII and fit.
bool readDigits(QByteArrayView text, std::optional<qint64>& number)
{
    const auto* begin = reinterpret_cast<const uchar*>(text.data());
    const uchar* end = begin + text.size();
    const uchar* p = begin;
    bool ascii = true;
    while (p < end) {
        if (isDigit(static_cast<char>(*p))) {
            ++p;
            continue;
        }
        char32_t c = 0;
        const int n = *p >= 0x80 ? validSequence(p, end, &c) : 0;
        if (n == 0 || !QChar::isDigit(c))
            break;
        ascii = false;
        p += n;
    }
    if (p == begin)
        return false;
    number = ascii ? asLineNumber(QByteArrayView(begin, p)) : std::nullopt;
    return true;
}

// An "l.<digits>" line, which gives an error's line.
bool isErrorLineWithNumber(QByteArrayView line, std::optional<qint64>& number)
{
    return begins(line, "l.") && readDigits(line.sliced(2), number);
}

constexpr char kInputLinePhrase[] = "on input line ";
constexpr qsizetype kInputLinePhraseLength = sizeof kInputLinePhrase - 1;

// The first "on input line " of a line that digits follow: whether there is
// one, and its number as readDigits gives it. The bytes of a line give the
// same as its decoded text, as every byte below 0x80 is that character.
bool findInputLine(QByteArrayView line, std::optional<qint64>& number)
{
    const qsizetype last = line.size() - kInputLinePhraseLength;
    for (qsizetype at = indexOf(line, 'o'); at >= 0 && at <= last; at = indexOf(line, 'o', at + 1)) {
        if (std::memcmp(line.data() + at, kInputLinePhrase, kInputLinePhraseLength) == 0 &&
            readDigits(line.sliced(at + kInputLinePhraseLength), number))
            return true;
    }
    return false;
}

// The width of the digit (of any script) at k, in UTF-16 units; 0 when
// there is none.
qsizetype digitWidthAt(QStringView text, qsizetype k)
{
    const QChar c = text[k];
    if (c.isHighSurrogate() && k + 1 < text.size() && text[k + 1].isLowSurrogate())
        return QChar::isDigit(QChar::surrogateToUcs4(c, text[k + 1])) ? 2 : 0;
    return c.isDigit() ? 1 : 0;
}

// The number of the first "on input line " that digits follow, in a text
// joined from several lines; none when those digits are not ASCII or do not
// fit.
std::optional<qint64> inputLineOf(QStringView text)
{
    // By its first letter: a general search sets up tables on every call,
    // which costs more than a warning's text is long.
    constexpr QStringView phrase = u"on input line ";
    static_assert(phrase.size() == kInputLinePhraseLength);
    const qsizetype last = text.size() - phrase.size();
    for (qsizetype at = 0; at <= last; ++at) {
        if (text[at] != u'o' || text.sliced(at, phrase.size()) != phrase)
            continue;
        const qsizetype from = at + phrase.size();
        qsizetype to = from;
        while (to < text.size()) {
            const qsizetype width = digitWidthAt(text, to);
            if (width == 0)
                break;
            to += width;
        }
        if (to > from)
            return asLineNumber(text.sliced(from, to - from));
    }
    return std::nullopt;
}

// ---- File names

bool isNameStop(char c)
{
    return c == ' ' || c == '\t' || c == '(' || c == ')';
}

// A last path component with an extension of a few letters and digits
// that begins with a letter: "article.cls", "plot(2).tex", but not
// "12.34pt", "e.g." or "v1.2".
bool hasExtension(QByteArrayView name)
{
    // From the end: letters and digits, then the dot.
    qsizetype dot = name.size() - 1;
    while (dot >= 0 && (isLetter(name[dot]) || isDigit(name[dot])))
        --dot;
    const qsizetype length = name.size() - dot - 1;
    return dot >= 0 && name[dot] == '.' && length >= 1 && length <= kMaxExtensionLength && isLetter(name[dot + 1]);
}

bool startsWithPath(QByteArrayView name)
{
    if (name.startsWith('/') || begins(name, "./") || begins(name, "../") || begins(name, "~/"))
        return true;
    // A drive letter.
    return name.size() >= 3 && isLetter(name[0]) && name[1] == ':' && (name[2] == '/' || name[2] == '\\');
}

bool looksLikeFileName(QByteArrayView name)
{
    return !name.isEmpty() && (hasExtension(name) || startsWithPath(name));
}

// What TeX prints after a name when it goes on with the same line: another
// file, a page, an image, a font map. A "(" that does not begin a path may
// be part of the name, as in "plot (2).tex".
bool startsAfterName(QByteArrayView rest)
{
    switch (rest.isEmpty() ? '\0' : rest[0]) {
    case '[':
    case '<':
    case '{':
        return true;
    case '(':
        return rest.sliced(1).startsWith('"') || startsWithPath(rest.sliced(1));
    default:
        return false;
    }
}

// Where the next "(" or ")" of text stands at or after from; text.size()
// when there is none. Eight bytes at a time, as most of a log is words.
qsizetype nextParenthesis(QByteArrayView text, qsizetype from)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    // Setting the lowest bit turns "(" into ")" and no other byte into it:
    // after the XOR those two, and only they, are zero bytes, which the
    // usual test for a zero byte finds.
    constexpr std::uint64_t parentheses = ones * ')';
    const char* p = text.data();
    const qsizetype n = text.size();
    for (; from + 8 <= n; from += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + from, sizeof word);
        const std::uint64_t x = (word | ones) ^ parentheses;
        if (((x - ones) & ~x & highs) != 0)
            break;
    }
    while (from < n && (p[from] | 1) != ')')
        ++from;
    return from;
}

// The stack of groups opened by "(": each frame keeps the index of the file
// in force inside it (its own, or the nearest one below), so the file of a
// line is found in constant time. Only "(" followed by a file name opens a
// file; any other "(" opens a group without one, which its ")" closes. Only
// the files still open are kept: a long log opens thousands.
class FileStack {
public:
    explicit FileStack(const FileExists& exists)
        : exists_(exists)
    {
    }

    // The file in force, valid until its group closes.
    int current() const { return frames_.empty() ? -1 : frames_.back().file; }

    std::optional<QString> file(int index) const
    {
        if (index < 0)
            return std::nullopt;
        return files_[static_cast<size_t>(index)];
    }

    void scan(QByteArrayView line)
    {
        const qsizetype n = line.size();
        for (qsizetype k = nextParenthesis(line, 0); k < n; k = nextParenthesis(line, k)) {
            if (line[k] == ')') {
                closeGroup();
                ++k;
            } else {
                k = openGroup(line, k); // the stop after the name is scanned next
            }
        }
    }

private:
    // The "(" at k opens a group; returns where scanning goes on.
    qsizetype openGroup(QByteArrayView line, qsizetype k)
    {
        const qsizetype start = k + 1;
        const qsizetype n = line.size();
        // Some engines quote a name with spaces: ("./my file.tex"
        if (start < n && line[start] == '"') {
            const qsizetype close = indexOf(line, '"', start + 1);
            if (close > start + 1) {
                pushFile(line.sliced(start + 1, close - start - 1));
                return close + 1;
            }
        }
        qsizetype end = start;
        while (end < n && !isNameStop(line[end]))
            ++end;
        const QByteArrayView token = line.sliced(start, end - start);
        const bool tokenHasExtension = hasExtension(token);
        // LuaTeX prints a Lua error right after the name of the file that
        // is being read, with no space: "(./part.tex[\directlua]:1: ...".
        if (!tokenHasExtension) {
            const qsizetype bracket = indexOf(token, '[');
            if (bracket > 0 && hasExtension(token.first(bracket))) {
                pushFile(token.first(bracket));
                return start + bracket;
            }
        }
        if (end < n) {
            if (const qsizetype longer = longerName(line, start, end)) {
                pushFile(line.sliced(start, longer - start));
                return longer;
            }
        }
        const bool cutAtSpace = end < n && (line[end] == ' ' || line[end] == '\t') && !tokenHasExtension;
        if (cutAtSpace) {
            // A path with spaces that the disk did not confirm: a log from
            // another machine, or a file since moved. It ends at its
            // extension.
            if (const qsizetype spaced = nameWithSpaces(line, start, end)) {
                pushFile(line.sliced(start, spaced - start));
                return spaced;
            }
        } else if (looksLikeFileName(token)) {
            pushFile(token);
            return end;
        }
        frames_.push_back(Frame{current(), false});
        return end;
    }

    // Where a path that begins at start and was cut at the space at end
    // ends: the first space, tab, parenthesis or end of the line after a
    // name with an extension, "./my thesis/part one.tex"; 0 when there is
    // none before the next parenthesis, so that every part of a line is
    // read for this at most twice.
    static qsizetype nameWithSpaces(QByteArrayView line, qsizetype start, qsizetype end)
    {
        if (!startsWithPath(line.sliced(start, end - start)))
            return 0;
        const qsizetype n = line.size();
        for (qsizetype p = end + 1; p <= n; ++p) {
            const char c = p < n ? line[p] : ' ';
            if (!isNameStop(c))
                continue;
            if (line[p - 1] != ' ' && line[p - 1] != '\t' && hasExtension(line.sliced(start, p - start)))
                return p;
            if (c == '(' || c == ')')
                return 0;
        }
        return 0;
    }

    void closeGroup()
    {
        if (frames_.empty())
            return;
        if (frames_.back().opensFile)
            files_.pop_back();
        frames_.pop_back();
    }

    // Where a name that begins at start ends when it goes on past the stop
    // at end (a space, a tab or a parenthesis); 0 when it does not.
    qsizetype longerName(QByteArrayView line, qsizetype start, qsizetype end) const
    {
        const qsizetype n = line.size();
        if (exists_) {
            // The longest candidate that names an existing file wins.
            qsizetype ends[kMaxNameCandidates];
            int count = 0;
            qsizetype p = end;
            for (; p < n && count < kMaxNameCandidates; ++p) {
                const char c = line[p];
                if (c == ' ' || c == '\t') {
                    if (startsAfterName(line.sliced(p + 1)))
                        break;
                    ends[count++] = p;
                } else if (c == '(' || c == ')') {
                    ends[count++] = p;
                }
            }
            if (p == n && count < kMaxNameCandidates)
                ends[count++] = n;
            for (int i = count - 1; i >= 0 && ends[i] > end; --i) {
                const QByteArrayView candidate = line.sliced(start, ends[i] - start);
                if (candidate.endsWith(' ') || candidate.endsWith('\t') || !hasExtension(candidate))
                    continue;
                if (exists_(decoded(candidate)))
                    return ends[i];
            }
        }
        // Without the disk: parentheses inside a name without spaces that
        // only then gets its extension, "plot(2).tex". A name holds a few
        // of them: looking further would read a long run of parentheses
        // without spaces again from each of its "(".
        if (line[end] != '(' || hasExtension(line.sliced(start, end - start)))
            return 0;
        qsizetype e = end;
        int depth = 0;
        int parentheses = 0;
        for (; e < n && line[e] != ' ' && line[e] != '\t'; ++e) {
            if (line[e] != '(' && line[e] != ')')
                continue;
            if (line[e] == ')' && depth == 0)
                break;
            if (++parentheses > kMaxNameParentheses)
                return 0;
            depth += line[e] == '(' ? 1 : -1;
        }
        return depth == 0 && hasExtension(line.sliced(start, e - start)) ? e : 0;
    }

    void pushFile(QByteArrayView name)
    {
        files_.push_back(decoded(name));
        frames_.push_back(Frame{static_cast<int>(files_.size() - 1), true});
    }

    struct Frame {
        int file;        // index in files_, -1 for none
        bool opensFile;  // the group is that file's
    };

    const FileExists& exists_;
    std::vector<Frame> frames_;
    std::vector<QString> files_; // of the groups that open one, innermost last
};

// ---- Lines

// "./chapters/intro.tex:12: Undefined control sequence.": how TeX begins an
// error with -file-line-error.
struct FileLineError {
    qsizetype nameEnd = 0;   // the colon after the name
    qsizetype digitsEnd = 0; // the colon after the line number
};

// ":12: " or ":12:" at the end of the line, as TeX and Lua write a line
// number after a name: where its second colon stands when there is one at
// colon, else -1.
qsizetype lineNumberAfter(QByteArrayView line, qsizetype colon)
{
    const qsizetype n = line.size();
    qsizetype d = colon + 1;
    while (d < n && isDigit(line[d]))
        ++d;
    if (d == colon + 1 || d == n || line[d] != ':' || (d + 1 < n && line[d + 1] != ' '))
        return -1;
    return d;
}

// firstColon is where the line's first colon stands, -1 for none.
std::optional<FileLineError> fileLineError(QByteArrayView line, qsizetype firstColon)
{
    if (line.isEmpty() || line[0] == ' ' || line[0] == '\t')
        return std::nullopt;
    for (qsizetype colon = firstColon; colon > 0; colon = indexOf(line, ':', colon + 1)) {
        const qsizetype d = lineNumberAfter(line, colon);
        if (d < 0)
            continue;
        if (!looksLikeFileName(line.first(colon)))
            return std::nullopt;
        return FileLineError{colon, d};
    }
    return std::nullopt;
}

std::optional<FileLineError> fileLineError(QByteArrayView line)
{
    return fileLineError(line, indexOf(line, ':'));
}

// LuaTeX names a chunk of Lua code in brackets, "[\directlua]" or
// "[string \"...\"]", in at most this many bytes.
constexpr qsizetype kMaxLuaChunkNameLength = 80;

// Where a Lua error, "[\directlua]:1: unexpected symbol near ')'.", begins
// in a line; -1 for none. LuaTeX prints it where the log stands, often
// right after a file name, not on a line of its own. firstColon is where
// the line's first colon stands, -1 for none.
qsizetype luaErrorAt(QByteArrayView line, qsizetype firstColon)
{
    for (qsizetype colon = firstColon; colon > 0; colon = indexOf(line, ':', colon + 1)) {
        if (line[colon - 1] != ']' || lineNumberAfter(line, colon) < 0)
            continue;
        const qsizetype from = std::max<qsizetype>(0, colon - 1 - kMaxLuaChunkNameLength);
        for (qsizetype open = colon - 2; open >= from; --open) {
            if (line[open] == ']')
                break;
            if (line[open] != '[')
                continue;
            const QByteArrayView name = line.sliced(open + 1, colon - 2 - open);
            if ((name.size() > 1 && name[0] == '\\') || begins(name, "string \""))
                return open;
            break;
        }
    }
    return -1;
}

qsizetype luaErrorAt(QByteArrayView line)
{
    return luaErrorAt(line, indexOf(line, ':'));
}

bool isErrorLineReference(QByteArrayView line)
{
    return line.size() >= 3 && line[0] == 'l' && line[1] == '.' && isDigit(line[2]);
}

bool isBadBoxReport(QByteArrayView line)
{
    if (line.isEmpty())
        return false;
    switch (line[0]) {
    case 'O':
        return begins(line, "Overfull \\");
    case 'U':
        return begins(line, "Underfull \\");
    case 'T':
        return begins(line, "Tight \\");
    case 'L':
        return begins(line, "Loose \\");
    default:
        return false;
    }
}

// A line that TeX begins on a new line of its own: never the rest of a
// broken line, even after a piece of the full width.
bool startsMessage(QByteArrayView line)
{
    if (line.isEmpty())
        return false;
    switch (line[0]) {
    case '!':
        return true;
    case 'l':
        return isErrorLineReference(line);
    case 'L':
        return begins(line, "LaTeX ") || begins(line, "Loose \\");
    case 'P':
        return begins(line, "Package ");
    case 'C':
        return begins(line, "Class ");
    case 'R':
        return begins(line, "Runaway ");
    default:
        break;
    }
    if (isBadBoxReport(line))
        return true;
    // The rest of a broken "file:line:" line can look like one too; the
    // line itself begins with a name as TeX prints it, a path.
    const std::optional<FileLineError> at = fileLineError(line);
    return at && startsWithPath(line.first(at->nameEnd));
}

// firstColon is where the line's first colon stands: the marker ends in one.
qsizetype indexOfWarningMarker(QByteArrayView line, qsizetype firstColon)
{
    if (firstColon < 0)
        return -1;
    // The capital W is rare in a log: find it, then compare the rest.
    const qsizetype last = line.size() - kWarningMarkerLength;
    const qsizetype from = std::max<qsizetype>(0, firstColon - (kWarningMarkerLength - 1));
    for (qsizetype at = indexOf(line, 'W', from); at >= 0 && at <= last; at = indexOf(line, 'W', at + 1)) {
        if (std::memcmp(line.data() + at, kWarningMarker, kWarningMarkerLength) == 0)
            return at;
    }
    return -1;
}

// "(Font)              using ...": the name in parentheses with which TeX
// begins each further line of a warning.
bool startsWithNameInParentheses(QByteArrayView line)
{
    if (!line.startsWith('('))
        return false;
    qsizetype k = 1;
    while (k < line.size() && !isNameStop(line[k]))
        ++k;
    return k > 1 && k < line.size() && line[k] == ')' &&
           (k + 1 == line.size() || line[k + 1] == ' ' || line[k + 1] == '\t');
}

bool continuesWarning(QByteArrayView line)
{
    return !line.isEmpty() && (line[0] == ' ' || line[0] == '\t' || startsWithNameInParentheses(line));
}

// ---- Issues

// The issue rules over a window of logical lines that runs ahead of the
// line being looked at by at most the error look-ahead. Lines that are the
// text of a message (an error's context and help, a warning's further
// lines, the content of a bad box, a runaway argument) never open or close
// a file, whatever parentheses they hold.
class IssueScanner {
public:
    IssueScanner(LineReader reader, const FileExists& exists)
        : reader_(std::move(reader))
        , files_(exists)
    {
    }

    // fileByLine, when given, receives the file in force at each line.
    QList<BuildIssue> run(QList<std::optional<QString>>* fileByLine = nullptr)
    {
        fileByLine_ = fileByLine;
        QList<BuildIssue> issues;
        while (fill(0)) {
            const QByteArrayView line = lineAhead(0);
            const int file = files_.current();
            record(file);
            bool text = isMessageText(line);
            // Both an error with its file and a warning need a colon, which
            // most lines lack.
            const qsizetype colon = indexOf(line, ':');
            if (line.startsWith('!')) {
                issues.append(error(file, line.sliced(1), std::nullopt));
                text = true;
            } else if (const std::optional<FileLineError> at = fileLineError(line, colon)) {
                issues.append(error(file, line.sliced(at->digitsEnd + 1), at));
                text = true;
            } else if (const qsizetype lua = luaErrorAt(line, colon); lua >= 0) {
                // The error is the file's that is open where its text
                // begins; that text opens and closes nothing.
                if (!text)
                    files_.scan(line.first(lua));
                issues.append(error(files_.current(), line.sliced(lua), std::nullopt));
                text = true;
            } else if (const qsizetype marker = indexOfWarningMarker(line, colon); marker >= 0) {
                // The warning is the file's that was open where it began.
                std::optional<QString> name = files_.file(file);
                if (!text)
                    files_.scan(line.first(marker));
                warning(std::move(name), marker, issues);
                continue;
            } else if (isBadBoxReport(line)) {
                text = true;
                textToEmptyLine(index_ + 1, kMaxBoxContentLines);
            } else if (begins(line, "Runaway ")) {
                text = true;
                textUntil_ = std::max(textUntil_, index_ + 2);
            }
            if (!text)
                files_.scan(line);
            pop();
        }
        return issues;
    }

private:
    struct Entry {
        QByteArrayView line;
        QByteArray owned;
    };

    // The window never holds more than the look-ahead: a ring of entries
    // whose buffers for joined lines are used again.
    static constexpr size_t kWindowSize = 256;
    static_assert(kWindowSize > size_t(kErrorLineLookAhead));

    // Makes sure the window holds line k ahead; false at the end of the log.
    bool fill(size_t k)
    {
        while (windowCount_ <= k) {
            Entry& entry = window_[(windowFront_ + windowCount_) % kWindowSize];
            if (!reader_.next(entry.line, entry.owned))
                return false;
            ++windowCount_;
        }
        return true;
    }

    QByteArrayView lineAhead(size_t k) const { return window_[(windowFront_ + k) % kWindowSize].line; }

    void pop()
    {
        windowFront_ = (windowFront_ + 1) % kWindowSize;
        --windowCount_;
        ++index_;
    }

    void record(int file)
    {
        if (fileByLine_)
            fileByLine_->append(files_.file(file));
    }

    bool isMessageText(QByteArrayView line)
    {
        if (index_ < textUntil_)
            return true;
        if (!toEmptyLine_)
            return false;
        if (index_ >= toEmptyLineLimit_) {
            toEmptyLine_ = false;
            return false;
        }
        // Run by hand, TeX asks "?" instead of giving the help.
        if (line.isEmpty() || line.startsWith('?'))
            toEmptyLine_ = false;
        return true;
    }

    void textToEmptyLine(qsizetype from, int atMost)
    {
        textUntil_ = std::max(textUntil_, from);
        toEmptyLine_ = true;
        toEmptyLineLimit_ = textUntil_ + atMost;
    }

    static bool startsError(QByteArrayView line)
    {
        return line.startsWith('!') || fileLineError(line).has_value() || luaErrorAt(line) >= 0;
    }

    BuildIssue error(int file, QByteArrayView rest, std::optional<FileLineError> at)
    {
        BuildIssue issue;
        issue.severity = BuildIssue::Severity::error;
        issue.message = decodedTrimmed(rest);
        if (issue.message.isEmpty() && fill(1))
            issue.message = decodedTrimmed(lineAhead(1));
        // The "l." line that gives the error's line, unless another error
        // comes first.
        size_t lineReference = 0;
        for (size_t j = 1; j <= size_t(kErrorLineLookAhead) && fill(j); ++j) {
            const QByteArrayView candidate = lineAhead(j);
            if (startsError(candidate))
                break;
            if (isErrorLineWithNumber(candidate, issue.line)) {
                lineReference = j;
                break;
            }
        }
        if (at) {
            const QByteArrayView line = lineAhead(0);
            issue.file = decoded(line.first(at->nameEnd));
            issue.line = asLineNumber(line.sliced(at->nameEnd + 1, at->digitsEnd - at->nameEnd - 1));
        } else {
            issue.file = files_.file(file);
        }
        // The context down to the "l." line and the one below it, then the
        // help text up to an empty line. Without an "l." line the context
        // is that of a line that is not in a file ("<*>", "<read *>"), if
        // any.
        if (lineReference > 0)
            textToEmptyLine(index_ + qsizetype(lineReference) + 2, kMaxHelpLines);
        else if (fill(1) && lineAhead(1).startsWith('<'))
            textToEmptyLine(index_ + 1, kMaxHelpLines);
        return issue;
    }

    void warning(std::optional<QString> file, qsizetype marker, QList<BuildIssue>& issues)
    {
        const QByteArrayView first = lineAhead(0);
        // The first "on input line" of the warning gives its line; one in
        // its first line comes before any other.
        std::optional<qint64> line;
        const bool lineInFirst = findInputLine(first, line);
        // Every further line of the warning, joined by a space, so that
        // "on input line" is read wherever it stands.
        const bool continued = fill(1) && continuesWarning(lineAhead(1));
        QByteArrayView rest = withoutLeadingSpace(first.sliced(marker + kWarningMarkerLength));
        if (!continued)
            rest = withoutTrailingSpace(rest);
        QString message = decoded(rest);
        pop();
        while (fill(0)) {
            const QByteArrayView c = lineAhead(0);
            if (!continuesWarning(c))
                break;
            record(files_.current());
            message += u' ';
            message += trimmedHorizontal(decoded(c));
            pop();
        }
        trimHorizontal(message);
        if (message.isEmpty())
            return;
        BuildIssue issue;
        issue.severity = BuildIssue::Severity::warning;
        if (continued && !lineInFirst)
            line = inputLineOf(message);
        issue.message = std::move(message);
        issue.line = line;
        issue.file = std::move(file);
        issues.append(std::move(issue));
    }

    LineReader reader_;
    FileStack files_;
    std::array<Entry, kWindowSize> window_;
    size_t windowFront_ = 0;
    size_t windowCount_ = 0;
    QList<std::optional<QString>>* fileByLine_ = nullptr;
    qsizetype index_ = 0; // of the line at the front of the window
    // Lines before textUntil_ are message text; so are the lines after it
    // up to an empty line, while toEmptyLine_ and before toEmptyLineLimit_.
    qsizetype textUntil_ = 0;
    bool toEmptyLine_ = false;
    qsizetype toEmptyLineLimit_ = 0;
};

QList<BuildIssue> parseLog(QByteArrayView bytes, Unit fallback, const FileExists& exists)
{
    return IssueScanner(LineReader(bytes, wrappingOf(bytes, fallback), true, startsMessage), exists).run();
}

} // namespace

QString decodeLog(const QByteArray& bytes)
{
    return decoded(bytes);
}

QString unwrapLogLines(QStringView text)
{
    const QByteArray bytes = utf8Of(text);
    LineReader reader(bytes, wrappingOf(bytes, Unit::codePoints), true, startsMessage);
    QByteArray out;
    out.reserve(bytes.size());
    QByteArrayView line;
    QByteArray owned;
    bool first = true;
    while (reader.next(line, owned)) {
        if (!first)
            out += '\n';
        out += line;
        first = false;
    }
    return decoded(out);
}

QList<std::optional<QString>> currentFileByLine(const QStringList& lines)
{
    QList<std::optional<QString>> result;
    if (lines.isEmpty())
        return result;
    const QByteArray bytes = lines.join(u'\n').toUtf8();
    const FileExists noDisk;
    result.reserve(lines.size());
    IssueScanner(LineReader(bytes, Wrapping{}, false, startsMessage), noDisk).run(&result);
    return result;
}

QList<BuildIssue> parse(QStringView text, const FileExists& exists)
{
    return parseLog(utf8Of(text), Unit::codePoints, exists);
}

QList<BuildIssue> parseBytes(const QByteArray& bytes, const FileExists& exists)
{
    return parseLog(bytes, Unit::bytes, exists);
}

} // namespace LaTeXLogParser
