#include "ai/SseReader.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* name;
    QList<QByteArray> chunks;
    QStringList lines;
};

TEST(SseReader, SplitsAtLineFeedsWhateverTheChunks)
{
    const QByteArray euro = "\xE2\x82\xAC";
    const QByteArray lineSep = "\xE2\x80\xA8"; // U+2028 inside a JSON string
    const SplitCase cases[] = {
        {"whole lines", {"data: a\n", "data: b\n"}, {"data: a", "data: b"}},
        {"cut mid-line", {"da", "ta: a\nda", "ta: b\n"}, {"data: a", "data: b"}},
        {"cut mid-character", {"data: " + euro.left(1), euro.mid(1, 1), euro.mid(2) + "\n"}, {QStringLiteral("data: \u20AC")}},
        {"CRLF", {"data: a\r\n\r\n"}, {"data: a", ""}},
        {"CR and LF in two chunks", {"data: a\r", "\n"}, {"data: a"}},
        {"U+2028 stays inside", {"data: {\"t\":\"x" + lineSep + "y\"}\n"}, {QStringLiteral("data: {\"t\":\"x\u2028y\"}")}},
        {"empty chunks", {"", "a", "", "\n"}, {"a"}},
        {"many lines in one chunk", {": c\nevent: e\ndata: 1\n\n"}, {": c", "event: e", "data: 1", ""}},
    };
    for (const SplitCase& c : cases) {
        SseReader reader;
        QStringList lines;
        for (const QByteArray& chunk : c.chunks)
            lines += reader.feed(chunk);
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_FALSE(reader.finish().has_value()) << c.name;
    }
}

TEST(SseReader, KeepsAnUnfinishedLastLineForTheEnd)
{
    SseReader reader;
    EXPECT_EQ(reader.feed("data: a\ndata: [DO"), QStringList{"data: a"});
    EXPECT_EQ(reader.feed("NE]"), QStringList{});
    EXPECT_EQ(reader.finish(), QStringLiteral("data: [DONE]"));
}

TEST(SseReader, PayloadIsTheTrimmedTextAfterData)
{
    const struct {
        QString line;
        std::optional<QString> payload;
    } cases[] = {
        {"data: x", "x"},
        {"data:x", "x"},
        {QStringLiteral("data:\t \u00A0[DONE] \u3000"), "[DONE]"},
        {"data:", std::nullopt},
        {"data:    ", std::nullopt},
        {"event: message_stop", std::nullopt},
        {": keep-alive", std::nullopt},
        {"Data: x", std::nullopt},
        {"", std::nullopt},
        {"data: a\u000Bb", QStringLiteral("a\u000Bb")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ssePayload(c.line), c.payload) << c.line.toStdString();
}

} // namespace
