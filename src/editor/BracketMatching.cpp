#include "editor/BracketMatching.h"

#include <QStringMatcher>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <limits>

namespace BracketMatcher {

namespace {

constexpr QStringView kBeginWord = u"begin{";
constexpr QStringView kEndWord = u"end{";
constexpr qsizetype kFirstWindow = 4096;

QChar partnerOf(QChar c)
{
    switch (c.unicode()) {
    case '{': return u'}';
    case '}': return u'{';
    case '(': return u')';
    case ')': return u'(';
    case '[': return u']';
    case ']': return u'[';
    default: return QChar();
    }
}

bool isOpener(QChar c) { return c == u'{' || c == u'(' || c == u'['; }
bool isCloser(QChar c) { return c == u'}' || c == u')' || c == u']'; }

// The first "%" of the line range [lineStart, limit) that starts a comment:
// one with an even run of backslashes before it. -1 when there is none.
int commentStartIn(QStringView text, int lineStart, int limit)
{
    // Searched up to limit only: a line without a comment must not send the
    // search on to the end of the text, once for every line walked back over.
    const QStringView head = text.first(limit);
    for (int k = int(head.indexOf(u'%', lineStart)); k >= 0; k = int(head.indexOf(u'%', k + 1))) {
        if (!isEscaped(k, text))
            return k;
    }
    return -1;
}

// One \begin{name} or \end{name} token: the text that the pattern
// \\(begin|end)\{([^}]*)\} matches at a backslash.
struct Token {
    EnvKind kind = EnvKind::begin;
    int start = 0;
    int end = 0; // just after the closing brace
    Range name;
};

// The first "}" at or after a position, for positions asked mostly in
// increasing order: a line of many "\begin{" without one is then read once,
// not once for every backslash on it.
class ClosingBraces {
public:
    explicit ClosingBraces(QStringView text)
        : text_(text)
    {
    }

    qsizetype from(qsizetype position)
    {
        // No "}" lies in [searchedFrom_, found_), or after searchedFrom_ at
        // all when found_ is -1.
        if (position < searchedFrom_ || (found_ >= 0 && found_ < position)) {
            found_ = text_.indexOf(u'}', position);
            searchedFrom_ = position;
        }
        return found_;
    }

private:
    QStringView text_;
    qsizetype searchedFrom_ = std::numeric_limits<qsizetype>::max();
    qsizetype found_ = -1;
};

// The token whose backslash is at pos, with its closing brace before limit.
std::optional<Token> tokenAt(QStringView text, int pos, int limit, ClosingBraces& braces)
{
    if (pos < 0 || pos >= limit || text[pos] != u'\\')
        return std::nullopt;
    const QStringView rest = text.mid(pos + 1, limit - pos - 1);
    Token t;
    t.start = pos;
    int nameStart;
    if (rest.startsWith(kBeginWord)) {
        t.kind = EnvKind::begin;
        nameStart = pos + 1 + int(kBeginWord.size());
    } else if (rest.startsWith(kEndWord)) {
        t.kind = EnvKind::end;
        nameStart = pos + 1 + int(kEndWord.size());
    } else {
        return std::nullopt;
    }
    const int close = int(braces.from(nameStart));
    if (close < 0 || close >= limit)
        return std::nullopt;
    t.name = {nameStart, close - nameStart};
    t.end = close + 1;
    return t;
}

QStringView nameOf(QStringView text, const Token& t) { return text.mid(t.name.location, t.name.length); }

// Whether a token found by looking backwards at pos would not be a match of a
// left-to-right scan because it lies inside the name of an earlier token
// (names run to the first closing brace).
bool isInsideEarlierName(QStringView text, int pos)
{
    if (pos <= 0)
        return false;
    const int lastClose = int(text.lastIndexOf(u'}', pos - 1));
    for (int k = text.lastIndexOf(u'\\', pos - 1); k > lastClose; k = k > 0 ? int(text.lastIndexOf(u'\\', k - 1)) : -1) {
        const QStringView rest = text.mid(k + 1, pos - k - 1);
        if (rest.startsWith(kBeginWord) || rest.startsWith(kEndWord))
            return true;
        if (k == 0)
            break;
    }
    return false;
}

// Whether positions lie inside a comment, for positions asked mostly in
// increasing order: each character of a line is read once, where asking
// isInComment for every token of a long line would read the line again for
// each of them. A position before the last one asked starts over at its line.
class CommentTracker {
public:
    explicit CommentTracker(QStringView text)
        : text_(text)
    {
    }

    bool at(qsizetype position)
    {
        position = std::clamp<qsizetype>(position, 0, text_.size());
        if (position < next_) {
            next_ = position > 0 ? text_.lastIndexOf(u'\n', position - 1) + 1 : 0;
            inComment_ = false;
            backslashes_ = 0;
        }
        for (; next_ < position; ++next_) {
            const QChar c = text_[next_];
            if (c == u'\n') {
                inComment_ = false;
                backslashes_ = 0;
            } else if (!inComment_) {
                inComment_ = c == u'%' && backslashes_ % 2 == 0;
                backslashes_ = c == u'\\' ? backslashes_ + 1 : 0;
            }
        }
        return inComment_;
    }

private:
    QStringView text_;
    qsizetype next_ = 0; // the state below holds for the text before next_
    bool inComment_ = false;
    qsizetype backslashes_ = 0;
};

std::optional<int> scanForward(int p, QStringView text)
{
    const QChar open = text[p];
    const QChar close = partnerOf(open);
    const int n = int(text.size());
    int depth = 1;
    for (int i = p + 1; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            const int lineEnd = text.indexOf(u'\n', i);
            if (lineEnd < 0)
                return std::nullopt;
            i = lineEnd;
        } else if (c == u'\\') {
            ++i;
        } else if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<int> scanBackward(int p, QStringView text)
{
    const QChar close = text[p];
    const QChar open = partnerOf(close);
    int depth = 1;
    int i = p - 1;
    // Line by line, so that the comment state of a line is worked out once.
    while (i >= 0) {
        const int lineStart = int(text.lastIndexOf(u'\n', i)) + 1;
        const int comment = commentStartIn(text, lineStart, i + 1);
        for (; i >= lineStart; --i) {
            if (comment >= 0 && i > comment)
                continue;
            const QChar c = text[i];
            if ((c != open && c != close) || isEscaped(i, text))
                continue;
            if (c == close)
                ++depth;
            else if (--depth == 0)
                return i;
        }
        --i; // the line feed before the line
    }
    return std::nullopt;
}

} // namespace

bool isEscaped(int position, QStringView text)
{
    int run = 0;
    for (int k = position - 1; k >= 0 && text[k] == u'\\'; --k)
        ++run;
    return run % 2 == 1;
}

bool isInComment(int position, QStringView text)
{
    for (int k = std::min<int>(position, int(text.size())) - 1; k >= 0; --k) {
        const QChar c = text[k];
        if (c == u'\n')
            return false;
        if (c == u'%') {
            if (k == 0 || !isEscaped(k, text))
                return true;
        }
    }
    return false;
}

std::optional<std::pair<int, int>> matchBracket(int caret, QStringView text)
{
    const int n = int(text.size());
    for (const int p : {caret - 1, caret}) {
        if (p < 0 || p >= n)
            continue;
        const QChar c = text[p];
        if (!isOpener(c) && !isCloser(c))
            continue;
        if (isEscaped(p, text) || isInComment(p, text))
            continue;
        if (isOpener(c)) {
            if (const auto q = scanForward(p, text))
                return std::pair{p, *q};
        } else if (p > 0) {
            if (const auto q = scanBackward(p, text))
                return std::pair{*q, p};
        }
    }
    return std::nullopt;
}

std::optional<std::pair<Range, Range>> matchEnvironment(int caret, QStringView text)
{
    const int n = int(text.size());
    const int p = std::clamp(caret, 0, n);
    const int lineStart = p > 0 ? int(text.lastIndexOf(u'\n', p - 1)) + 1 : 0;
    int lineEnd = text.indexOf(u'\n', p);
    lineEnd = lineEnd < 0 ? n : lineEnd + 1;

    CommentTracker comments(text);
    ClosingBraces braces(text);

    // The token at the caret.
    std::optional<Token> at;
    for (int k = text.indexOf(u'\\', lineStart); k >= 0 && k < lineEnd; k = text.indexOf(u'\\', k + 1)) {
        const auto t = tokenAt(text, k, lineEnd, braces);
        if (!t)
            continue;
        if (t->start > caret)
            break;
        if (!comments.at(t->start) && caret <= t->end) {
            at = t;
            break;
        }
        k = t->end - 1;
    }
    if (!at)
        return std::nullopt;
    const QStringView name = nameOf(text, *at);

    // Only tokens of the same name count: find them by their "{name}" with a
    // fast string search instead of reading every backslash of the text.
    const QStringMatcher braced(u'{' + name.toString() + u'}');
    const auto tokenAround = [&](qsizetype brace) -> std::optional<Token> {
        int start;
        if (brace >= 6 && text.mid(brace - 6, 6) == u"\\begin")
            start = int(brace) - 6;
        else if (brace >= 4 && text.mid(brace - 4, 4) == u"\\end")
            start = int(brace) - 4;
        else
            return std::nullopt;
        if (comments.at(start) || isInsideEarlierName(text, start))
            return std::nullopt;
        return tokenAt(text, start, n, braces);
    };

    if (at->kind == EnvKind::end) {
        // Walking backwards with a depth finds the same \begin that a stack
        // filled from the start of the text would have on top.
        // The text before the token is searched in windows that grow towards
        // its start, so a near partner is found without reading far.
        const qsizetype needle = name.size() + 2;
        int depth = 1;
        qsizetype processedFrom = at->start;
        for (qsizetype window = kFirstWindow; processedFrom > 0; window *= 2) {
            const qsizetype lo = std::max<qsizetype>(0, processedFrom - window);
            const QStringView head = text.left(std::min<qsizetype>(at->start, processedFrom + needle - 1));
            QVector<Token> found;
            for (qsizetype k = braced.indexIn(head, lo); k >= 0; k = braced.indexIn(head, k + 1)) {
                if (const auto t = tokenAround(k))
                    found.append(*t);
            }
            for (auto it = found.crbegin(); it != found.crend(); ++it) {
                if (it->kind == EnvKind::end)
                    ++depth;
                else if (--depth == 0)
                    return std::pair{at->name, it->name};
            }
            processedFrom = lo;
        }
        return std::nullopt;
    }

    int depth = 1;
    for (qsizetype k = braced.indexIn(text, at->end); k >= 0; k = braced.indexIn(text, k + 1)) {
        const auto t = tokenAround(k);
        if (!t)
            continue;
        if (t->kind == EnvKind::begin)
            ++depth;
        else if (--depth == 0)
            return std::pair{at->name, t->name};
    }
    return std::nullopt;
}

std::optional<std::pair<Range, Range>> matchAt(int caret, QStringView text)
{
    if (const auto b = matchBracket(caret, text))
        return std::pair{Range{b->first, 1}, Range{b->second, 1}};
    return matchEnvironment(caret, text);
}

QList<QTextEdit::ExtraSelection> bracketMatchSelections(QTextDocument* document, QStringView text, int caret,
                                                        const QColor& background)
{
    QList<QTextEdit::ExtraSelection> marks;
    const auto match = matchAt(caret, text);
    if (!match || !document)
        return marks;
    for (const Range& r : {match->first, match->second}) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(document);
        mark.cursor.setPosition(r.location);
        mark.cursor.setPosition(r.location + r.length, QTextCursor::KeepAnchor);
        mark.format.setBackground(background);
        marks.append(mark);
    }
    return marks;
}

} // namespace BracketMatcher
