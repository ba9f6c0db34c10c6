#pragma once

#include "ai/AIClientTypes.h"
#include "ai/AIDocumentContext.h"
#include "ai/ChatMessage.h"
#include "platform/Scheduling.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

#include "ai/ReplyStream.h"

// The chat's working core, without widgets: the conversation, the draft and
// the pending attachments, Send and Stop, and the streaming of a reply into
// the conversation. The panel observes it and forwards the user's actions.
class ChatSession : public QObject {
    Q_OBJECT
public:
    using DocumentContextFn = std::function<std::optional<AIDocumentContext>()>;

    // Writes into a streaming reply are at most this often.
    static constexpr int kFlushIntervalMs = 40;
    static constexpr int kHistorySaveDelayMs = 500;
    static constexpr qsizetype kMaxDocumentGraphemes = 60'000;

    // The conversation starts from the stored history.
    explicit ChatSession(DocumentContextFn documentContext, QObject* parent = nullptr);
    ~ChatSession() override;

    const QList<ChatMessage>& messages() const { return messages_; }
    int indexOf(const QUuid& id) const;

    QString draft() const { return draft_; }
    void setDraft(const QString& text);
    // Adds text to the draft after an empty line, or directly when the draft
    // is empty or ends with a line feed.
    void appendToDraft(const QString& block);

    const QList<AIAttachment>& pendingAttachments() const { return pending_; }
    void addPendingAttachment(const AIAttachment& attachment);
    void removePendingAttachment(const QUuid& id);
    std::optional<QString> attachmentError() const { return attachmentError_; }
    void setAttachmentError(const std::optional<QString>& error);

    bool isSending() const { return stream_ != nullptr; }
    // The running reply's stream, while there is one.
    ReplyStream* currentStream() const { return stream_; }

    // Sends the draft and the pending attachments; false when there was
    // nothing to send or a reply is still streaming.
    bool send();
    // Stops the running reply: the request is cancelled and the text received
    // so far stays in the reply.
    void stop();
    // Empties the conversation and deletes the stored history. A reply that
    // is still streaming runs on but writes nowhere.
    void clear();

    AIProvider provider() const;
    QString model(AIProvider provider) const;
    bool hasAPIKey() const;
    QString systemPrompt() const;

    static QString errorMessageText(const QString& description);
    static ReplyStream* makeProviderStream(AIProvider provider, const QString& system, const QList<AITurn>& turns,
                                           const QString& model, QObject* parent);

signals:
    void messagesReset();
    void messageAppended(int index);
    // The text or error state of the message at index changed.
    void messageChanged(int index);
    void sendingChanged(bool sending);
    void draftChanged(const QString& draft);
    void pendingAttachmentsChanged();
    void attachmentErrorChanged();

private:
    void append(const ChatMessage& message);
    void onPiece(const QString& piece);
    void flush();
    void onStreamFinished();
    void onStreamFailed(const APIError& error);
    void endStream();
    void conversationChanged();

    DocumentContextFn documentContext_;
    QList<ChatMessage> messages_;
    QString draft_;
    QList<AIAttachment> pending_;
    std::optional<QString> attachmentError_;

    QPointer<ReplyStream> stream_;
    QUuid replyId_;
    QString buffer_;
    qint64 lastWriteMs_ = 0;
    QTimer flushTimer_;
    platform::DelayedWork saveDebounce_;
};
