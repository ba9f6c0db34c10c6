#include "TestSupport.h"

#include "documents/SaveProbe.h"

#include <gtest/gtest.h>

// What the file work of a save finds must be what reading the file whole and
// comparing would find: a file taken for the tab's text is not written, and
// one taken for the saved text is overwritten without a question. Plain UTF-8
// is compared a piece at a time; everything else is decoded whole.
TEST(SaveProbe, ComparesTheFileAsReadingItWouldWhateverItsEncoding)
{
    const QByteArray filler((1 << 20) - 1, 'a'); // "é" then straddles the first piece's end
    const QString fill = QString::fromLatin1(filler);
    struct Case {
        const char* what;
        QByteArray onDisk;
        QString text;
        std::optional<QString> saved;
        bool equalsText;
        bool equalsSaved;
        std::optional<QString> diskKept;
        bool strippedEqualsText = false;
    };
    const Case cases[] = {
        {"the same text", "abc", QStringLiteral("abc"), QStringLiteral("abc"), true, true, {}},
        {"the saved text", "abc", QStringLiteral("abd"), QStringLiteral("abc"), false, true, {}},
        {"changed outside", "abx", QStringLiteral("abd"), QStringLiteral("abc"), false, false, QStringLiteral("abx")},
        {"no saved text", "abx", QStringLiteral("abd"), std::nullopt, false, false, QStringLiteral("abx")},
        {"the text and more", "abcd", QStringLiteral("abc"), QStringLiteral("abcde"), false, false, QStringLiteral("abcd")},
        {"part of the text", "ab", QStringLiteral("abc"), QStringLiteral("abc"), false, false, QStringLiteral("ab")},
        {"empty file", "", QString(), QStringLiteral("a"), true, false, {}},
        {"a character split between pieces", filler + "\xC3\xA9z", fill + QStringLiteral("éz"), fill + QStringLiteral("éy"), true, false, {}},
        {"a difference after the split", filler + "\xC3\xA9z", fill + QStringLiteral("éy"), fill + QStringLiteral("éz"), false, true, {}},
        {"a byte-order mark", "\xEF\xBB\xBF" "abc", QStringLiteral("abc"), QStringLiteral("abc"), true, true, {}},
        {"Latin-1", "caf\xE9", QStringLiteral("café"), QStringLiteral("cafe"), true, false, {}},
        {"Latin-1 changed outside", "caf\xE9!", QStringLiteral("café"), QStringLiteral("cafe"), false, false, QStringLiteral("café!")},
        {"control characters", "a\x01" "b", QStringLiteral("ab"), QStringLiteral("ab"), false, false, QStringLiteral("a\x01" "b"), true},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.file(QStringLiteral("file.tex"));
        testsupport::writeFile(path, c.onDisk);
        const SaveProbe::Result found = SaveProbe::probe(c.text, c.saved, path, {});
        EXPECT_TRUE(found.exists);
        EXPECT_TRUE(found.diskRead);
        EXPECT_EQ(found.diskEqualsText, c.equalsText);
        EXPECT_EQ(found.diskEqualsSaved, c.equalsSaved);
        EXPECT_EQ(found.disk, c.diskKept);
        EXPECT_EQ(found.strippedDiskEqualsText, c.strippedEqualsText);
    }
}
