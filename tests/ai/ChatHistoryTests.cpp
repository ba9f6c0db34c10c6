#include "ai/ChatHistoryStore.h"
#include "platform/Settings.h"

#include "TestSupport.h"
#include "settings/SettingsKeys.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using namespace ChatHistoryStore;

class ChatHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::resetSettings();
        QFile::remove(*chatHistoryURL());
    }
    void TearDown() override { QFile::remove(*chatHistoryURL()); }

    static ChatMessage reply(const QString& text)
    {
        ChatMessage m = ChatMessage::replyPlaceholder();
        m.text = text;
        return m;
    }
};

TEST_F(ChatHistoryTest, StoredFormDropsErrorsKeepsTheNewestAndNoData)
{
    const QList<ChatMessage> four{ChatMessage::user("u1"), reply("a1"), ChatMessage::user("u2"), reply("a2")};
    const struct {
        int limit;
        qsizetype kept;
    } limits[] = {{3, 3}, {0, 4}, {-5, 4}, {4, 4}, {10, 4}, {1, 1}};
    for (const auto& c : limits) {
        const auto kept = storedForm(four, c.limit);
        ASSERT_EQ(kept.size(), c.kept) << c.limit;
        EXPECT_EQ(kept.last(), four.last()) << c.limit;
    }
    EXPECT_EQ(storedForm(four, 3).first().role, ChatMessage::Role::assistant);

    AIAttachment image;
    image.mimeType = QStringLiteral("image/png");
    image.base64 = QStringLiteral("iVBORw0KGgo=");
    image.filename = QStringLiteral("a.png");
    const auto stored = storedForm({ChatMessage::user("look", {image}), ChatMessage::error("Network error: x")}, 0);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored[0].attachments[0].base64.isEmpty());
    EXPECT_EQ(stored[0].attachments[0].id, image.id);
    EXPECT_EQ(stored[0].attachments[0].filename, image.filename);
}

TEST_F(ChatHistoryTest, SaveAndLoadKeepTheFilePrivateAndWhole)
{
    const QList<ChatMessage> chat{ChatMessage::user("hello"), reply("hi")};
    saveChatHistory(chat, 0);
    const QString path = *chatHistoryURL();
    // Owner bits and nothing for group or others.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(loadChatHistory(), chat);

    // Only error messages: nothing is written and the old file stays.
    saveChatHistory({ChatMessage::error("x")}, 0);
    EXPECT_EQ(loadChatHistory(), chat);

    // An empty conversation deletes the file.
    saveChatHistory({}, 0);
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ChatHistoryTest, AFileThatDoesNotReadLoadsEmptyAndIsReplacedByTheNextSave)
{
    const QString path = *chatHistoryURL();
    testsupport::writeFile(path, R"([{"id":"0F8C6A3E-1B2D-4C5E-9F70-112233445566","role":"robot","text":"x"}])");
    EXPECT_TRUE(loadChatHistory().isEmpty());
    EXPECT_TRUE(QFile::exists(path));
    saveChatHistory({ChatMessage::user("new")}, 0);
    EXPECT_EQ(loadChatHistory().size(), 1);

    // Old files without the optional members load and gain them when saved.
    testsupport::writeFile(path, R"([{"id":"0F8C6A3E-1B2D-4C5E-9F70-112233445566","role":"user","text":"x"}])");
    saveChatHistory(loadChatHistory(), 0);
    const QByteArray bytes = testsupport::readFile(path);
    EXPECT_TRUE(bytes.contains("\"attachments\"") && bytes.contains("\"isError\""));
}

TEST_F(ChatHistoryTest, TheWriterKeepsOrderSoAClearIsNeverUndone)
{
    platform::Settings::instance().setValue(settingskeys::name(settingskeys::chatHistoryLimit), 2);
    QList<ChatMessage> big;
    for (int i = 0; i < 2000; ++i)
        big.append(ChatMessage::user(QString(500, QLatin1Char('x'))));
    Writer& writer = Writer::shared();
    writer.save(big);
    writer.clear();
    writer.waitForIdle();
    EXPECT_FALSE(QFile::exists(*chatHistoryURL()));

    writer.save(big);
    writer.waitForIdle();
    EXPECT_EQ(loadChatHistory().size(), 2); // the limit read when the save was asked for
}

} // namespace
