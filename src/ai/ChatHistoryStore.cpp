#include "ai/ChatHistoryStore.h"

#include "platform/Settings.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

namespace ChatHistoryStore {

namespace {
constexpr QFileDevice::Permissions kPrivateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

std::optional<QString> chatHistoryURL()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return std::nullopt;
    const QString folder = base + QLatin1Char('/') + QLatin1String(kFolderName);
    if (!QFileInfo::exists(folder)) {
        // A failure shows in the read or write that follows.
        if (QDir().mkpath(folder))
            QFile::setPermissions(folder, kPrivateFolder);
    }
    return folder + QLatin1Char('/') + QLatin1String(kFileName);
}

int chatHistoryLimit()
{
    return settingskeys::read(settingskeys::chatHistoryLimit);
}

QList<ChatMessage> storedForm(const QList<ChatMessage>& conversation, int limit)
{
    QList<ChatMessage> kept;
    for (const ChatMessage& m : conversation) {
        if (!m.isError)
            kept.append(m);
    }
    if (limit >= 1 && limit < kept.size())
        kept = kept.mid(kept.size() - limit);
    for (ChatMessage& m : kept) {
        for (AIAttachment& a : m.attachments)
            a.base64.clear();
    }
    return kept;
}

void saveChatHistory(const QList<ChatMessage>& conversation, int limit)
{
    const auto path = chatHistoryURL();
    if (!path)
        return;
    if (conversation.isEmpty()) {
        QFile::remove(*path);
        return;
    }
    const QList<ChatMessage> kept = storedForm(conversation, limit);
    if (kept.isEmpty())
        return;
    const QByteArray bytes = encodeMessages(kept);
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(kPrivateFile);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

QList<ChatMessage> loadChatHistory()
{
    const auto path = chatHistoryURL();
    if (!path)
        return {};
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decodeMessages(file.readAll()).value_or(QList<ChatMessage>{});
}

struct Writer::Queue {
    QThreadPool pool;
};

Writer& Writer::shared()
{
    static Writer writer;
    return writer;
}

Writer::Writer() : q_(std::make_unique<Queue>())
{
    // One thread: jobs run strictly one after another, in submission order.
    q_->pool.setMaxThreadCount(1);
}

Writer::~Writer()
{
    q_->pool.waitForDone();
}

void Writer::save(const QList<ChatMessage>& conversation)
{
    const int limit = chatHistoryLimit();
    q_->pool.start([conversation, limit] { saveChatHistory(conversation, limit); });
}

void Writer::clear()
{
    q_->pool.start([] { saveChatHistory({}, 0); });
}

void Writer::waitForIdle()
{
    q_->pool.waitForDone();
}

} // namespace ChatHistoryStore
