#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A text encoding, named by its IANA charset name ("UTF-8", "windows-1252",
// "macintosh", "ISO-8859-1", or whatever encoding detection reported). UTF-8
// comes in two forms: plain, and with a byte-order mark before the text, which
// the reader takes out of the text and the writer puts back.
class TextEncoding {
public:
    static TextEncoding utf8() { return TextEncoding(QStringLiteral("UTF-8")); }
    static TextEncoding utf8WithByteOrderMark();
    static TextEncoding windows1252() { return TextEncoding(QStringLiteral("windows-1252")); }
    static TextEncoding macOSRoman() { return TextEncoding(QStringLiteral("macintosh")); }
    static TextEncoding isoLatin1() { return TextEncoding(QStringLiteral("ISO-8859-1")); }

    TextEncoding() : name_(QStringLiteral("UTF-8")) {}
    explicit TextEncoding(QString charsetName);

    QString name() const { return name_; }
    bool isUtf8() const;
    // UTF-8 whose files begin with the byte-order mark EF BB BF.
    bool hasByteOrderMark() const { return byteOrderMark_; }
    // A readable name for log lines, e.g. "Western (Windows Latin 1)".
    QString displayName() const;

    // Strict decoding: nullopt when any byte sequence is not valid in this
    // encoding. A byte-order mark of this encoding before the text is dropped;
    // plain UTF-8 keeps one as a character.
    std::optional<QString> decode(const QByteArray& bytes) const;
    // Lossless encoding: nullopt when some character has no form in this
    // encoding. UTF-8 with a byte-order mark, UTF-16 and UTF-32 write their mark first.
    std::optional<QByteArray> encode(const QString& text) const;

    bool operator==(const TextEncoding& other) const;
    bool operator!=(const TextEncoding& other) const { return !(*this == other); }

private:
    QString name_;
    bool byteOrderMark_ = false;
};
