#include "TestSupport.h"

#include "documents/Document.h"
#include "documents/TextFileIO.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray bytesOf(std::initializer_list<unsigned char> list)
{
    QByteArray out;
    for (unsigned char c : list)
        out.append(static_cast<char>(c));
    return out;
}

// Western text with curly quotes and an en dash; long enough that the
// detector names it Windows-1252 (for a shorter line it guesses another code page).
const QByteArray kWindows1252Text = QByteArray("\\section{Caf\xe9} \x93Quoted\x94 text \x96 dash\n");
const QString kWindows1252Decoded = QStringLiteral("\\section{Café} “Quoted” text – dash\n");

} // namespace

TEST(TextFileIO, DecodesRealFilesInTheirEncoding)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QString text;
        QString encoding;
    };
    const QList<Case> cases = {
        {"ascii", "\\documentclass{article}\n", QStringLiteral("\\documentclass{article}\n"), QStringLiteral("UTF-8")},
        {"utf8 non-ascii", QStringLiteral("Café ∑ 😀\r\n").toUtf8(), QStringLiteral("Café ∑ 😀\r\n"), QStringLiteral("UTF-8")},
        {"empty", QByteArray(), QString(), QStringLiteral("UTF-8")},
        {"utf16le bom", bytesOf({0xFF, 0xFE, 'a', 0, 0xE9, 0, '\n', 0}), QStringLiteral("aé\n"), QStringLiteral("UTF-16LE")},
        {"utf16be bom", bytesOf({0xFE, 0xFF, 0, 'a', 0x22, 0x11}), QStringLiteral("a∑"), QStringLiteral("UTF-16BE")},
        {"windows-1252", kWindows1252Text, kWindows1252Decoded, QStringLiteral("windows-1252")},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QString::fromLatin1(c.name));
        testsupport::writeFile(path, c.bytes);
        const auto contents = TextFileIO::read(path);
        ASSERT_TRUE(contents.hasValue()) << contents.error().localizedDescription.toStdString();
        EXPECT_EQ(contents->text, c.text);
        EXPECT_EQ(contents->encoding, TextEncoding(c.encoding)) << contents->encoding.name().toStdString();
    }
}

TEST(TextFileIO, TruncatedUtf8TailIsNotTakenForUtf8)
{
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("cut.tex"));
    testsupport::writeFile(path, QByteArray("caf\xc3", 4));
    const auto contents = TextFileIO::read(path);
    ASSERT_TRUE(contents.hasValue());
    EXPECT_FALSE(contents->encoding.isUtf8());
    EXPECT_EQ(contents->text.size(), 4);
    EXPECT_FALSE(contents->text.contains(QChar::ReplacementCharacter));
}

TEST(TextFileIO, FallbacksApplyInOrderWhenDetectionFailsOrSaysUtf8)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QString detected;
        QString text;
        TextEncoding encoding;
    };
    const QList<Case> cases = {
        // Curly quotes would decode as Mac OS Roman and ISO Latin-1 too; Windows-1252 comes first.
        {"nothing detected", kWindows1252Text, QString(), kWindows1252Decoded, TextEncoding::windows1252()},
        {"utf-8 detected", kWindows1252Text, QStringLiteral("UTF-8"), kWindows1252Decoded, TextEncoding::windows1252()},
        // A detected encoding that refuses the bytes (0xAE is undefined in ISO 8859-7) is passed over.
        {"detection refuses bytes", QByteArray("\x93hi\xae"), QStringLiteral("ISO-8859-7"), QStringLiteral("“hi®"),
         TextEncoding::windows1252()},
        // 0x81 has no character in Windows-1252, so the next fallback decodes it.
        {"undefined windows-1252 byte", QByteArray("a\x81\x8e"), QString(), QStringLiteral("aÅé"), TextEncoding::macOSRoman()},
        {"detection kept", QByteArray("\x93hi\x94"), QStringLiteral("WINDOWS-1258"), QStringLiteral("“hi”"),
         TextEncoding(QStringLiteral("windows-1258"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString detected = c.detected;
        const auto contents = TextFileIO::decode(c.bytes, [detected](const QByteArray&) { return detected; });
        ASSERT_TRUE(contents.hasValue());
        EXPECT_EQ(contents->text, c.text);
        EXPECT_EQ(contents->encoding, c.encoding) << contents->encoding.name().toStdString();
    }
}

TEST(TextFileIO, Iso2022TextIsNotTakenForUtf8)
{
    // "こんにちは" in ISO-2022-JP: 7-bit, so valid UTF-8, but read as such its
    // escapes would be stripped as control characters and saving would corrupt it.
    const QByteArray japanese("\x1B$B$3$s$K$A$O\x1B(B\n");
    const auto contents = TextFileIO::decode(japanese, TextFileIO::detectEncoding);
    if (contents.hasValue()) { // a Qt that can convert it must give the bytes back
        EXPECT_EQ(contents->encoding.name(), QStringLiteral("ISO-2022-JP"));
        EXPECT_EQ(contents->encoding.encode(contents->text), std::optional<QByteArray>(japanese));
    } else {
        EXPECT_EQ(contents.error().code, TextFileIO::kInapplicableStringEncoding);
        EXPECT_TRUE(contents.error().localizedDescription.contains(QStringLiteral("ISO-2022-JP")));
    }

    struct Case {
        QByteArray bytes;
        std::optional<QString> encoding;
    };
    const QList<Case> cases = {
        {japanese, QStringLiteral("ISO-2022-JP")},
        {"\x1B$(Dx", QStringLiteral("ISO-2022-JP")},
        {"\x1B(Ix", QStringLiteral("ISO-2022-JP")},
        {"\x1B$)C\x0Ex", QStringLiteral("ISO-2022-KR")},
        {"\x1B$)A\x0Ex", QStringLiteral("ISO-2022-CN")},
        // Terminal colours and a lone escape are plain control characters.
        {"\x1B[31mred\x1B[0m", std::nullopt},
        {"a\x1B", std::nullopt},
        {"\x1B$", std::nullopt},
        {"\x1B(B", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextFileIO::escapeEncoding(c.bytes), c.encoding) << c.bytes.toStdString();
    EXPECT_TRUE(TextFileIO::decode("\x1B[31mred\x1B[0m", nullptr)->encoding.isUtf8());
}

TEST(TextFileIO, DetectionIsNotAskedForUtf8)
{
    int asked = 0;
    const auto contents = TextFileIO::decode(QStringLiteral("Grüße").toUtf8(), [&asked](const QByteArray&) {
        ++asked;
        return QStringLiteral("windows-1252");
    });
    ASSERT_TRUE(contents.hasValue());
    EXPECT_EQ(contents->text, QStringLiteral("Grüße"));
    EXPECT_TRUE(contents->encoding.isUtf8());
    EXPECT_EQ(asked, 0);
}

TEST(TextFileIO, ReadErrorsComeBeforeDecodingAndNeverBlock)
{
    testsupport::TempDir dir;
    const QString fifo = dir.file(QStringLiteral("pipe.tex"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.file(QStringLiteral("folder.tex"));
    ASSERT_TRUE(QDir().mkpath(folder));

    struct Case {
        const char* name;
        QString path;
        int code;
    };
    const QList<Case> cases = {
        {"missing", dir.file(QStringLiteral("missing.tex")), ENOENT},
        {"folder", folder, EISDIR},
        {"fifo", fifo, EINVAL},
        {"device", QStringLiteral("/dev/zero"), EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto contents = TextFileIO::read(c.path);
        ASSERT_FALSE(contents.hasValue());
        EXPECT_EQ(contents.error().code, c.code);
        EXPECT_NE(contents.error().domain, QString::fromLatin1(TextFileIO::kErrorDomain));
        EXPECT_FALSE(contents.error().localizedDescription.isEmpty());
    }
}

TEST(TextFileIO, RefusesFilesOverTheSizeCap)
{
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("huge.tex"));
    testsupport::writeFile(path, QByteArray());
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), TextFileIO::kMaxFileSize + 1), 0); // sparse
    const auto contents = TextFileIO::read(path);
    ASSERT_FALSE(contents.hasValue());
    EXPECT_EQ(contents.error().code, EFBIG);
}

TEST(TextEncoding, Utf16FileSurvivesReadAndWriteBack)
{
    // The byte-order mark is gone from the text but written back with it.
    const QByteArray original = bytesOf({0xFF, 0xFE, 'x', 0, '\n', 0, 0x3B, 0x04});
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("wide.tex"));
    testsupport::writeFile(path, original);
    const auto contents = TextFileIO::read(path);
    ASSERT_TRUE(contents.hasValue());
    EXPECT_EQ(contents->text, QStringLiteral("x\nл"));
    EXPECT_EQ(contents->encoding.encode(contents->text), std::optional<QByteArray>(original));

    // A cut-off last code unit is malformed, not a replacement character; so
    // is a value past U+10FFFF. A real U+FFFD stays.
    EXPECT_EQ(TextEncoding(QStringLiteral("UTF-16LE")).decode(original.left(original.size() - 1)), std::nullopt);
    EXPECT_EQ(TextEncoding(QStringLiteral("UTF-32LE")).decode(bytesOf({0xFF, 0xFE, 0, 0, 'x', 0, 0, 0x7D})), std::nullopt);
    EXPECT_EQ(TextEncoding(QStringLiteral("UTF-16LE")).decode(bytesOf({0xFF, 0xFE, 0xFD, 0xFF})),
              std::optional<QString>(QString(QChar::ReplacementCharacter)));
}

TEST(TextEncoding, Utf8ByteOrderMarkSurvivesReadAndWriteBack)
{
    const QByteArray original = bytesOf({0xEF, 0xBB, 0xBF, 'a', '\n'});
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("bom.tex"));
    testsupport::writeFile(path, original);
    const auto contents = TextFileIO::read(path);
    ASSERT_TRUE(contents.hasValue());
    EXPECT_TRUE(contents->encoding.isUtf8());
    EXPECT_TRUE(contents->encoding.hasByteOrderMark());
    EXPECT_EQ(contents->text, QStringLiteral("a\n")) << "the mark is not a character of the text";
    EXPECT_EQ(contents->encoding.encode(contents->text), std::optional<QByteArray>(original));

    // Only the first mark is the file's; plain UTF-8 keeps one as text.
    EXPECT_EQ(TextFileIO::decode(original.left(3) + original, nullptr)->text, QStringLiteral("\uFEFFa\n"));
    EXPECT_EQ(TextEncoding::utf8().decode(original), std::optional<QString>(QStringLiteral("\uFEFFa\n")));
    EXPECT_FALSE(TextFileIO::decode("a\n", nullptr)->encoding.hasByteOrderMark());
}

TEST(TextEncoding, SingleByteEncodingsAreExact)
{
    EXPECT_EQ(TextEncoding::windows1252().decode(QByteArray("\x81")), std::nullopt);
    EXPECT_EQ(TextEncoding::windows1252().encode(QStringLiteral("€“”")), std::optional<QByteArray>("\x80\x93\x94"));
    EXPECT_EQ(TextEncoding::isoLatin1().encode(QStringLiteral("€")), std::nullopt);
    EXPECT_EQ(TextEncoding::isoLatin1().decode(QByteArray("\x93")), std::optional<QString>(QString(QChar(0x93))));
    EXPECT_EQ(TextEncoding::macOSRoman().encode(QStringLiteral("Åé")), std::optional<QByteArray>("\x81\x8e"));

    // U+FFFF stands for the undefined bytes inside the table; typed as text it
    // has no byte in any of these encodings (it once came out as 0x81, which
    // no longer reads back as Windows-1252).
    for (const TextEncoding& encoding : {TextEncoding::windows1252(), TextEncoding::macOSRoman(), TextEncoding::isoLatin1()})
        EXPECT_EQ(encoding.encode(QStringLiteral("caf\u00e9 \uFFFF")), std::nullopt) << encoding.name().toStdString();
}

TEST(TextEncoding, MultiByteTextCountsOnlyWhenItGivesTheBytesBack)
{
    // Shift_JIS reads the NEC code 0x87 0x97 as "∠", which it writes as the
    // standard 0x81 0xDA: saving such a file would change lines nobody edited.
    const TextEncoding shiftJis(QStringLiteral("Shift_JIS"));
    EXPECT_EQ(shiftJis.decode("\x81\xDA"), std::optional<QString>(QStringLiteral("∠")));
    EXPECT_EQ(shiftJis.decode("\x87\x97"), std::nullopt);

    // Detected as Shift_JIS, such a file opens in a fallback that keeps its bytes.
    const QByteArray bytes("\x93\xFA\x96\x7B \x87\x97\n"); // "日本 ∠"
    const auto contents = TextFileIO::decode(bytes, [](const QByteArray&) { return QStringLiteral("SHIFT_JIS"); });
    ASSERT_TRUE(contents.hasValue());
    EXPECT_EQ(contents->encoding, TextEncoding::windows1252());
    EXPECT_EQ(contents->encoding.encode(contents->text), std::optional<QByteArray>(bytes));
    const auto standard = TextFileIO::decode("\x93\xFA\x96\x7B \x81\xDA\n", [](const QByteArray&) { return QStringLiteral("SHIFT_JIS"); });
    ASSERT_TRUE(standard.hasValue());
    EXPECT_EQ(standard->text, QStringLiteral("日本 ∠\n"));
}

TEST(TextEncoding, EmptyTextIsWrittenInEveryEncoding)
{
    // Writing the empty text in ISO-2022-KR once crashed (its header went
    // into an empty buffer); a file of that header alone crashed on opening.
    const QStringList names{QStringLiteral("ISO-2022-KR"), QStringLiteral("ISO-2022-JP"), QStringLiteral("ISO-2022-CN"),
                            QStringLiteral("Shift_JIS"),   QStringLiteral("UTF-16LE"),    QStringLiteral("UTF-32BE")};
    QList<TextEncoding> encodings = TextFileIO::fallbackEncodings();
    for (const QString& name : names)
        encodings.append(TextEncoding(name));
    for (const TextEncoding& encoding : encodings) {
        SCOPED_TRACE(encoding.name().toStdString());
        const std::optional<QByteArray> bytes = encoding.encode(QString());
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(encoding.decode(*bytes), std::optional<QString>(QString()));
    }

    // The header alone holds no text and does not come back from it: the
    // file is refused as other ISO-2022 files that do not come back are.
    const auto headerOnly = TextFileIO::decode("\x1B$)C", TextFileIO::detectEncoding);
    ASSERT_FALSE(headerOnly.hasValue());
    EXPECT_EQ(headerOnly.error().code, TextFileIO::kInapplicableStringEncoding);
}

TEST(Document, DirtyMeansContentDiffersFromLastSavedText)
{
    Document untitled; // a new document's lastSavedContent is the empty text
    untitled.lastSavedContent = QString();
    EXPECT_FALSE(untitled.isDirty());

    Document neverSaved; // absent lastSavedContent counts as empty
    EXPECT_FALSE(neverSaved.isDirty());
    neverSaved.content = QStringLiteral("x");
    EXPECT_TRUE(neverSaved.isDirty());

    Document opened;
    opened.content = QStringLiteral("Hello");
    opened.lastSavedContent = opened.content;
    EXPECT_FALSE(opened.isDirty());
    opened.content += QLatin1Char('!');
    EXPECT_TRUE(opened.isDirty());
    opened.content.chop(1);
    EXPECT_FALSE(opened.isDirty());
}
