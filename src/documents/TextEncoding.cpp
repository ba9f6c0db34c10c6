#include "documents/TextEncoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <array>

namespace {

// The single-byte encodings are decoded from our own tables so that they are
// exact: an undefined Windows-1252 byte fails instead of becoming a C1 control.
constexpr char16_t kUndefined = 0xFFFF;

constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, kUndefined, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, kUndefined, 0x017D, kUndefined,
    kUndefined, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, kUndefined, 0x017E, 0x0178,
};

constexpr std::array<char16_t, 128> kMacRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

enum class SingleByte { None, Windows1252, MacRoman, Latin1 };

const QByteArray kUtf8ByteOrderMark("\xEF\xBB\xBF");

QString canonical(const QString& name)
{
    const QString n = name.trimmed().toLower().remove(QLatin1Char('_'));
    if (n == QLatin1String("utf-8") || n == QLatin1String("utf8"))
        return QStringLiteral("UTF-8");
    if (n == QLatin1String("windows-1252") || n == QLatin1String("cp1252") || n == QLatin1String("windows1252"))
        return QStringLiteral("windows-1252");
    if (n == QLatin1String("macintosh") || n == QLatin1String("mac") || n == QLatin1String("macroman")
        || n == QLatin1String("x-mac-roman"))
        return QStringLiteral("macintosh");
    if (n == QLatin1String("iso-8859-1") || n == QLatin1String("latin1") || n == QLatin1String("iso8859-1"))
        return QStringLiteral("ISO-8859-1");
    return name.trimmed();
}

// Code units of the UTF-16 and UTF-32 forms, in bytes; 1 for every other encoding.
int wideUnitSize(const QString& canonicalName)
{
    if (canonicalName.startsWith(QLatin1String("UTF-16"), Qt::CaseInsensitive))
        return 2;
    if (canonicalName.startsWith(QLatin1String("UTF-32"), Qt::CaseInsensitive))
        return 4;
    return 1;
}

SingleByte singleByteKind(const QString& canonicalName)
{
    if (canonicalName == QLatin1String("windows-1252"))
        return SingleByte::Windows1252;
    if (canonicalName == QLatin1String("macintosh"))
        return SingleByte::MacRoman;
    if (canonicalName == QLatin1String("ISO-8859-1"))
        return SingleByte::Latin1;
    return SingleByte::None;
}

char16_t decodeByte(SingleByte kind, unsigned char b)
{
    if (b < 0x80)
        return b;
    switch (kind) {
    case SingleByte::Windows1252:
        return b < 0xA0 ? kWindows1252High[b - 0x80] : char16_t(b);
    case SingleByte::MacRoman:
        return kMacRomanHigh[b - 0x80];
    case SingleByte::Latin1:
    case SingleByte::None:
        break;
    }
    return b;
}

// The byte of a character in a single-byte encoding, or -1 when it has none.
// Built once per table, so that encoding costs the same for every character.
int encodeChar(SingleByte kind, char16_t c)
{
    if (c < 0x80)
        return c;
    if (kind == SingleByte::Latin1 || kind == SingleByte::None)
        return c <= 0xFF ? c : -1;
    using Table = std::array<qint16, 0x10000>;
    auto build = [](SingleByte k) {
        Table table;
        table.fill(-1);
        // From the highest byte down, so that a character with two bytes
        // gets the lower one.
        for (int b = 0xFF; b >= 0x80; --b) {
            const char16_t decoded = decodeByte(k, static_cast<unsigned char>(b));
            // U+FFFF marks an undefined byte; as typed text it has no byte.
            if (decoded != kUndefined)
                table[decoded] = static_cast<qint16>(b);
        }
        return table;
    };
    static const Table windows1252 = build(SingleByte::Windows1252);
    static const Table macRoman = build(SingleByte::MacRoman);
    return (kind == SingleByte::Windows1252 ? windows1252 : macRoman)[c];
}

} // namespace

TextEncoding::TextEncoding(QString charsetName)
    : name_(canonical(charsetName))
{
}

TextEncoding TextEncoding::utf8WithByteOrderMark()
{
    TextEncoding encoding = utf8();
    encoding.byteOrderMark_ = true;
    return encoding;
}

bool TextEncoding::isUtf8() const
{
    return name_ == QLatin1String("UTF-8");
}

bool TextEncoding::operator==(const TextEncoding& other) const
{
    return name_.compare(other.name_, Qt::CaseInsensitive) == 0 && byteOrderMark_ == other.byteOrderMark_;
}

QString TextEncoding::displayName() const
{
    if (isUtf8())
        return QStringLiteral("Unicode (UTF-8)");
    switch (singleByteKind(name_)) {
    case SingleByte::Windows1252:
        return QStringLiteral("Western (Windows Latin 1)");
    case SingleByte::MacRoman:
        return QStringLiteral("Western (Mac OS Roman)");
    case SingleByte::Latin1:
        return QStringLiteral("Western (ISO Latin 1)");
    case SingleByte::None:
        break;
    }
    return name_;
}

std::optional<QString> TextEncoding::decode(const QByteArray& bytes) const
{
    const SingleByte kind = singleByteKind(name_);
    if (kind != SingleByte::None) {
        QString text(bytes.size(), Qt::Uninitialized);
        QChar* out = text.data();
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char16_t c = decodeByte(kind, static_cast<unsigned char>(bytes[i]));
            if (c == kUndefined)
                return std::nullopt;
            out[i] = QChar(c);
        }
        return text;
    }
    // A cut-off last code unit is a malformed file, but the converter would
    // quietly turn it into a replacement character.
    if (bytes.size() % wideUnitSize(name_) != 0)
        return std::nullopt;
    // UTF-8 with a mark drops the mark's bytes itself; any further U+FEFF, and
    // one at the start of plain UTF-8, stays a character. The wide encodings
    // drop their mark here and encode() writes it again.
    QStringDecoder::Flags flags = QStringDecoder::Flag::Stateless;
    if (isUtf8())
        flags |= QStringDecoder::Flag::ConvertInitialBom;
    const qsizetype skipped = byteOrderMark_ && bytes.startsWith(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
    QStringDecoder decoder(name_.toLatin1().constData(), flags);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(QByteArrayView(bytes).sliced(skipped));
    if (decoder.hasError())
        return std::nullopt;
    // The UTF-16 and UTF-32 converters turn some invalid code units (a value
    // past U+10FFFF) into other characters without reporting it, and saving
    // would then write those instead of the file's bytes: the text counts
    // only when it gives the same bytes back (after the mark, if any).
    if (wideUnitSize(name_) > 1) {
        QStringEncoder encoder(name_.toLatin1().constData(), QStringEncoder::Flag::Stateless);
        const QByteArray back = encoder.encode(text);
        const qsizetype unit = wideUnitSize(name_);
        if (back != bytes && (bytes.size() < unit || back != QByteArrayView(bytes).sliced(unit)))
            return std::nullopt;
    }
    // The converters Qt has none of its own for can read two byte sequences
    // as one character (Shift_JIS reads 0x87 0x97 and 0x81 0xDA both as "∠")
    // and write back only one of them: saving would change lines the user
    // never touched. Here too the text counts only when it gives the same
    // bytes back. (No text is written as no bytes: see encode().)
    if (!QStringConverter::encodingForName(name_.toLatin1().constData())) {
        QStringEncoder encoder(name_.toLatin1().constData(), QStringEncoder::Flag::Stateless);
        if (text.isEmpty() ? !bytes.isEmpty() : encoder.encode(text) != bytes)
            return std::nullopt;
    }
    return text;
}

std::optional<QByteArray> TextEncoding::encode(const QString& text) const
{
    const SingleByte kind = singleByteKind(name_);
    if (kind != SingleByte::None) {
        QByteArray bytes(text.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const int found = encodeChar(kind, text[i].unicode());
            if (found < 0)
                return std::nullopt;
            bytes[i] = static_cast<char>(found);
        }
        return bytes;
    }
    // Qt hands the encodings it has no converter of its own to ICU with an
    // output buffer sized by the text's length, but ISO-2022-KR writes its
    // four-byte header even when there is no text: into the empty buffer,
    // which crashes. An empty text is written as no bytes in those encodings
    // (an empty file reads back as the empty text in any of them).
    if (text.isEmpty() && !QStringConverter::encodingForName(name_.toLatin1().constData()))
        return QByteArray();
    // The decoder drops the byte-order mark of a UTF-16 or UTF-32 file; writing
    // it back keeps the file readable as what it was (without it, ASCII text in
    // UTF-16 would read back as UTF-8 full of NUL characters).
    QStringEncoder::Flags flags = QStringEncoder::Flag::Stateless;
    if (wideUnitSize(name_) > 1)
        flags |= QStringEncoder::Flag::WriteBom;
    QStringEncoder encoder(name_.toLatin1().constData(), flags);
    if (!encoder.isValid())
        return std::nullopt;
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    if (byteOrderMark_)
        bytes.prepend(kUtf8ByteOrderMark);
    // Some converters substitute characters they cannot map without reporting
    // it: only a faithful round trip counts as lossless.
    if (decode(bytes) != std::optional<QString>(text))
        return std::nullopt;
    return bytes;
}
