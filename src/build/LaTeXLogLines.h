#pragma once

#include "build/LaTeXLogParser.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstring>

// The bytes of a TeX log below the issue rules: decoding them to text, and
// joining again the pieces of the lines that the engine broke at its width.
// Only the log parser uses these.
namespace LaTeXLogParser::LogLines {

inline bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t';
}

inline QByteArrayView withoutLeadingSpace(QByteArrayView s)
{
    qsizetype begin = 0;
    while (begin < s.size() && isAsciiSpace(s[begin]))
        ++begin;
    return s.sliced(begin);
}

inline QByteArrayView withoutTrailingSpace(QByteArrayView s)
{
    qsizetype end = s.size();
    while (end > 0 && isAsciiSpace(s[end - 1]))
        --end;
    return s.first(end);
}

// Whether text begins with a literal; inline, as it runs on every line.
template <size_t N>
inline bool begins(QByteArrayView text, const char (&prefix)[N])
{
    return text.size() >= qsizetype(N - 1) && std::memcmp(text.data(), prefix, N - 1) == 0;
}

inline qsizetype indexOf(QByteArrayView text, char c, qsizetype from = 0)
{
    if (from >= text.size())
        return -1;
    const void* hit = std::memchr(text.data() + from, c, static_cast<size_t>(text.size() - from));
    return hit ? static_cast<const char*>(hit) - text.data() : -1;
}

// ---- Decoding

inline bool isContinuationByte(uchar b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the UTF-8 sequence that a lead byte starts; 0 for a byte
// that cannot start one of two or more bytes.
int sequenceLength(uchar lead);

// The length of the valid UTF-8 sequence of two or more bytes at p, or 0;
// with the character it encodes in *character when asked.
int validSequence(const uchar* p, const uchar* end, char32_t* character = nullptr);

// UTF-8, with each byte that is not part of a valid sequence read as
// Latin 1: an 8-bit log, or 8-bit names and messages inside a UTF-8 log,
// come out readable. A character cut by a line break shows as one
// replacement character on each side of the break.
QString decoded(QByteArrayView bytes);

// The UTF-8 of a text, written into one buffer of about its own size:
// QString::toUtf8 asks for three bytes a character, which for a log of tens
// of megabytes is a fresh mapping whose every page is faulted in again on
// each parse.
QByteArray utf8Of(QStringView text);

// ---- Wrapping

enum class Unit { bytes, codePoints };

// How the engine that wrote a log broke its lines. pdfTeX counts bytes and
// may cut a character in two; XeTeX counts characters (code points, so a
// letter with a combining accent counts twice); LuaTeX counts bytes, breaks
// early rather than cut a character, and writes the lines that come from
// Lua one column wider.
struct Wrapping {
    Unit unit = Unit::bytes;
    int width = kWrapWidth;
    bool luaTeX = false;
};

// The width comes from the log itself: TeX breaks every line at
// max_print_line, which users and build tools raise, so a log with lines
// longer than the default was written with a larger width, and its
// longest lines are the broken ones. The banner and the memory statistics
// at the end are written unbroken and do not count.
Wrapping wrappingOf(QByteArrayView text, Unit fallback);

// What TeX always begins on a line of its own: never the rest of a broken
// line, even after a piece of the full width.
using StartsOwnLine = bool (*)(QByteArrayView line);

// Yields the logical lines of a log: pieces of a broken line joined again.
class LineReader {
public:
    LineReader(QByteArrayView text, Wrapping wrapping, bool unwrap, StartsOwnLine startsOwnLine)
        : text_(text)
        , wrapping_(wrapping)
        , unwrap_(unwrap)
        , startsOwnLine_(startsOwnLine)
    {
    }

    // The next logical line; false after the last. A line made of one
    // piece is a view into the text; a joined line is copied into owned,
    // whose buffer is used again.
    bool next(QByteArrayView& line, QByteArray& owned);

private:
    // A piece that TeX broke at the width rather than ended.
    bool isBroken(QByteArrayView piece, QByteArrayView following) const;

    QByteArrayView text_;
    Wrapping wrapping_;
    bool unwrap_;
    StartsOwnLine startsOwnLine_;
    qsizetype next_ = 0;
};

} // namespace LaTeXLogParser::LogLines
