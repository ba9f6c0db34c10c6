#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A text encoding, named by its IANA charset name ("UTF-8", "windows-1252",
// "macintosh", "ISO-8859-1", or whatever encoding detection reported).
class TextEncoding {
public:
    static TextEncoding utf8() { return TextEncoding(QStringLiteral("UTF-8")); }
    static TextEncoding windows1252() { return TextEncoding(QStringLiteral("windows-1252")); }
    static TextEncoding macOSRoman() { return TextEncoding(QStringLiteral("macintosh")); }
    static TextEncoding isoLatin1() { return TextEncoding(QStringLiteral("ISO-8859-1")); }

    TextEncoding() : name_(QStringLiteral("UTF-8")) {}
    explicit TextEncoding(QString charsetName);

    QString name() const { return name_; }
    bool isUtf8() const;
    // A readable name for log lines, e.g. "Western (Windows Latin 1)".
    QString displayName() const;

    // Strict decoding: nullopt when any byte sequence is not valid in this encoding.
    std::optional<QString> decode(const QByteArray& bytes) const;
    // Lossless encoding: nullopt when some character has no form in this encoding.
    std::optional<QByteArray> encode(const QString& text) const;

    bool operator==(const TextEncoding& other) const;
    bool operator!=(const TextEncoding& other) const { return !(*this == other); }

private:
    QString name_;
};
