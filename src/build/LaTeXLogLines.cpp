#include "build/LaTeXLogLines.h"

#include <QStringEncoder>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace LaTeXLogParser::LogLines {

namespace {

// A character that a line break cut in two at p: its first bytes, the break
// ("\n" or "\r\n"), then the rest. Returns the length of all three (0 when
// p does not start one) and the lengths of the head and of the break.
qsizetype cutCharacter(const uchar* p, const uchar* end, int& head, int& lineBreak)
{
    const int n = sequenceLength(*p);
    if (n == 0)
        return 0;
    int k = 1;
    while (k < n && p + k < end && isContinuationByte(p[k]))
        ++k;
    const uchar* q = p + k;
    int br = 0;
    if (q < end && *q == '\n')
        br = 1;
    else if (end - q >= 2 && q[0] == '\r' && q[1] == '\n')
        br = 2;
    if (k == n || br == 0 || end - (q + br) < n - k)
        return 0;
    uchar joined[4];
    std::memcpy(joined, p, static_cast<size_t>(k));
    std::memcpy(joined + k, q + br, static_cast<size_t>(n - k));
    if (validSequence(joined, joined + n) != n)
        return 0;
    head = k;
    lineBreak = br;
    return k + br + (n - k);
}

bool hasLoneSurrogate(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype k = 0; k < n; ++k) {
        const char16_t u = text.utf16()[k];
        if (!QChar::isSurrogate(u))
            continue;
        if (!QChar::isHighSurrogate(u) || k + 1 == n || !QChar::isLowSurrogate(text.utf16()[k + 1]))
            return true;
        ++k;
    }
    return false;
}

qsizetype unitsOf(QByteArrayView piece, Unit unit)
{
    if (unit == Unit::bytes)
        return piece.size();
    qsizetype count = 0;
    for (char c : piece)
        count += !isContinuationByte(static_cast<uchar>(c));
    return count;
}

// The piece of text from `from` up to the next line feed, without a CR
// before it; next is where the next piece starts, -1 after the last.
QByteArrayView pieceAt(QByteArrayView text, qsizetype from, qsizetype& next)
{
    const void* hit = std::memchr(text.data() + from, '\n', static_cast<size_t>(text.size() - from));
    qsizetype end = text.size();
    next = -1;
    if (hit) {
        end = static_cast<const char*>(hit) - text.data();
        next = end + 1;
    }
    if (end > from && text[end - 1] == '\r')
        --end;
    return text.sliced(from, end - from);
}

} // namespace

// ---- Decoding


// The length of the UTF-8 sequence that a lead byte starts; 0 for a byte
// that cannot start one of two or more bytes.
int sequenceLength(uchar lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The length of the valid UTF-8 sequence of two or more bytes at p, or 0;
// with the character it encodes in *character when asked.
int validSequence(const uchar* p, const uchar* end, char32_t* character)
{
    const int n = sequenceLength(*p);
    if (n == 0 || end - p < n)
        return 0;
    char32_t c = *p & (0x7F >> n);
    for (int i = 1; i < n; ++i) {
        if (!isContinuationByte(p[i]))
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)))
        return 0;
    if (n == 4 && (c < 0x10000 || c > 0x10FFFF))
        return 0;
    if (character)
        *character = c;
    return n;
}

// UTF-8, with each byte that is not part of a valid sequence read as
// Latin 1: an 8-bit log, or 8-bit names and messages inside a UTF-8 log,
// come out readable. A character cut by a line break shows as one
// replacement character on each side of the break.
QString decoded(QByteArrayView bytes)
{
    if (bytes.isValidUtf8())
        return QString::fromUtf8(bytes);
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* end = p + bytes.size();
    const uchar* run = p;
    auto flush = [&](const uchar* to) {
        if (to > run)
            out += QString::fromUtf8(reinterpret_cast<const char*>(run), to - run);
    };
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (const int n = validSequence(p, end)) {
            p += n;
            continue;
        }
        flush(p);
        int head = 0;
        int lineBreak = 0;
        if (const qsizetype cut = cutCharacter(p, end, head, lineBreak)) {
            out += QChar::ReplacementCharacter;
            out += QLatin1StringView(reinterpret_cast<const char*>(p + head), lineBreak);
            out += QChar::ReplacementCharacter;
            p += cut;
        } else {
            out += QChar(char16_t(*p));
            ++p;
        }
        run = p;
    }
    flush(end);
    return out;
}

// The UTF-8 of a text, written into one buffer of about its own size:
// QString::toUtf8 asks for three bytes a character, which for a log of tens
// of megabytes is a fresh mapping whose every page is faulted in again on
// each parse.
QByteArray utf8Of(QStringView text)
{
    // A byte a unit, one more from U+0080 and another from U+0800: never
    // less than the encoding takes (a surrogate pair takes four of its six).
    // Eight ASCII units are passed over at a time.
    const char16_t* units = text.utf16();
    const qsizetype n = text.size();
    qsizetype bound = n;
    bool surrogates = false;
    const auto count = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            bound += qsizetype(units[i] >= 0x80) + qsizetype(units[i] >= 0x800);
            surrogates |= QChar::isSurrogate(units[i]);
        }
    };
    qsizetype k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t low;
        std::uint64_t high;
        std::memcpy(&low, units + k, sizeof low);
        std::memcpy(&high, units + k + 4, sizeof high);
        if (((low | high) & 0xFF80FF80FF80FF80) != 0)
            count(k, k + 8);
    }
    count(k, n);
    // Text that is not valid UTF-16 is rare (decoded bytes never give it),
    // and the encoder below would turn its lone surrogates into other bytes
    // than QString::toUtf8 does.
    if (surrogates && hasLoneSurrogate(text))
        return text.toUtf8();

    // In pieces that never part a surrogate pair; straight into the buffer
    // while the worst case of a piece fits, through a small one after.
    QByteArray out(bound, Qt::Uninitialized);
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    constexpr qsizetype kPiece = 16 * 1024;
    std::unique_ptr<char[]> scratch;
    char* to = out.data();
    for (qsizetype at = 0; at < n;) {
        qsizetype m = std::min(kPiece, n - at);
        if (at + m < n && QChar::isHighSurrogate(units[at + m - 1]))
            --m;
        const QStringView piece = text.sliced(at, m);
        if (out.data() + bound - to >= encoder.requiredSpace(m)) {
            to = encoder.appendToBuffer(to, piece);
        } else {
            if (!scratch)
                scratch = std::make_unique<char[]>(static_cast<size_t>(encoder.requiredSpace(kPiece)));
            const qsizetype length = encoder.appendToBuffer(scratch.get(), piece) - scratch.get();
            Q_ASSERT(to + length <= out.data() + bound);
            std::memcpy(to, scratch.get(), static_cast<size_t>(length));
            to += length;
        }
        at += m;
    }
    out.truncate(to - out.data());
    return out;
}

// ---- Wrapping

// The width comes from the log itself: TeX breaks every line at
// max_print_line, which users and build tools raise, so a log with lines
// longer than the default was written with a larger width, and its
// longest lines are the broken ones. The banner and the memory statistics
// at the end are written unbroken and do not count.
Wrapping wrappingOf(QByteArrayView text, Unit fallback)
{
    Wrapping wrapping;
    const bool banner = begins(text, "This is ");
    if (begins(text, "This is XeTeX"))
        wrapping.unit = Unit::codePoints;
    else if (begins(text, "This is Lua"))
        wrapping.luaTeX = true;
    else if (!banner)
        wrapping.unit = fallback;

    qsizetype longest = 0;
    bool inStatistics = false;
    qsizetype from = 0;
    if (banner)
        pieceAt(text, 0, from);
    while (from >= 0 && from < text.size()) {
        qsizetype next = -1;
        const QByteArrayView piece = pieceAt(text, from, next);
        if (begins(piece, "Here is how much of")) {
            inStatistics = true;
        } else if (inStatistics && piece.startsWith(' ')) {
            // unbroken
        } else {
            inStatistics = false;
            if (piece.size() > longest)
                longest = std::max(longest, unitsOf(piece, wrapping.unit));
        }
        from = next;
    }
    const qsizetype widest = wrapping.luaTeX ? longest - 1 : longest;
    if (longest > kWrapWidth + 1 && widest <= std::numeric_limits<int>::max())
        wrapping.width = static_cast<int>(widest);
    return wrapping;
}

bool LineReader::next(QByteArrayView& line, QByteArray& owned)
{
    if (next_ < 0)
        return false;
    const qsizetype start = next_;
    qsizetype after = -1;
    const QByteArrayView first = pieceAt(text_, start, after);
    QByteArrayView piece = first;
    int pieces = 1;
    // Units never outnumber bytes, and LuaTeX stops at most three bytes
    // short: most lines are too short to be a piece.
    while (unwrap_ && after >= 0 && piece.size() >= wrapping_.width - 3) {
        qsizetype afterNext = -1;
        const QByteArrayView following = pieceAt(text_, after, afterNext);
        if (!isBroken(piece, following))
            break;
        if (following.isEmpty()) {
            // The line ended exactly at the width, and TeX's own line
            // end follows the break as an empty line.
            after = afterNext;
            break;
        }
        if (startsOwnLine_(following))
            break;
        ++pieces;
        piece = following;
        after = afterNext;
    }
    next_ = after;
    if (pieces == 1) {
        line = first;
        return true;
    }
    // Copied once into a buffer of the size of the whole line: grown
    // piece by piece, a line of megabytes is copied again at every
    // doubling and ends in a buffer up to twice its size.
    owned.resize(0);
    owned.reserve(piece.data() + piece.size() - first.data());
    for (qsizetype from = start, to = -1; pieces > 0; --pieces, from = to)
        owned.append(pieceAt(text_, from, to));
    line = owned;
    return true;
}

bool LineReader::isBroken(QByteArrayView piece, QByteArrayView following) const
{
    const int width = wrapping_.width;
    const qsizetype units = unitsOf(piece, wrapping_.unit);
    if (units == width)
        return true;
    if (!wrapping_.luaTeX)
        return false;
    if (units == width + 1)
        return true;
    return units < width && !following.isEmpty() &&
           units + sequenceLength(static_cast<uchar>(following[0])) > width;
}

} // namespace LaTeXLogParser::LogLines
