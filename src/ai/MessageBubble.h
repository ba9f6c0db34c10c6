#pragma once

#include "ai/ChatMessage.h"
#include "ai/MarkdownRenderer.h"

#include <QFrame>
#include <QSet>
#include <QTextBrowser>

class QLabel;
class QVBoxLayout;

// Rich text of a chat message: links open only when they are web or mail
// addresses, through the desktop; nothing is ever loaded from an address
// (only images embedded as data can show). Its height follows its text.
class ChatTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit ChatTextBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
    void setRichText(const QString& html);
    int idealWidth() const;

signals:
    void copyRequested(int block);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
};

// One message of the conversation: a rounded bubble, tinted by role and
// failure, with the attachments' names above the Markdown of the text.
class MessageBubble : public QFrame {
    Q_OBJECT
public:
    static constexpr int kCopiedMs = 1200;

    explicit MessageBubble(const ChatMessage& message, QWidget* parent = nullptr);

    const ChatMessage& message() const { return message_; }
    void setMessage(const ChatMessage& message);
    // The code of each block, as the copy link puts it on the clipboard.
    const QStringList& codeBlocks() const { return codeBlocks_; }
    ChatTextBrowser* textView() const { return text_; }
    void copyBlock(int block);

    bool isDark() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuildHeader();
    void render();

    ChatMessage message_;
    QLabel* failure_ = nullptr;
    QList<QLabel*> attachmentLabels_;
    QVBoxLayout* layout_;
    ChatTextBrowser* text_;
    QStringList codeBlocks_;
    QSet<int> copied_;
};
