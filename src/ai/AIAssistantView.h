#pragma once

#include "ai/AIProvider.h"
#include "ai/ChatSession.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class ChatComposer;
class MessageBubble;
class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The AI assistant's chat panel: the provider and model pickers, the switch
// that attaches the active document, the conversation, and the composer.
// The main window makes it once and keeps it while the PDF tab is shown, so
// conversation, draft, scroll place and a running reply survive a tab switch.
class AIAssistantView : public QWidget {
    Q_OBJECT
public:
    using Message = ChatMessage;
    using DocumentContext = AIDocumentContext;

    // Messages are shown at the end of the list while the user is within
    // this distance of it.
    static constexpr int kBottomSlack = 24;
    // Bubbles are built for the newest messages; older ones are built a
    // batch at a time when the list is scrolled to its top.
    static constexpr int kBubbleBatch = 30;

    explicit AIAssistantView(ChatSession::DocumentContextFn documentContext, QWidget* parent = nullptr);

    ChatSession& session() { return *session_; }
    ChatComposer* composer() const { return composer_; }
    QScrollArea* messageList() const { return list_; }
    // The bubbles built so far, for the messages from firstBuiltMessage() on.
    QList<MessageBubble*> bubbles() const { return bubbles_; }
    int firstBuiltMessage() const { return firstBuilt_; }
    void buildEarlierBubbles();
    QToolButton* jumpButton() const { return jump_; }
    QToolButton* clearButton() const { return clear_; }
    QWidget* emptyState() const { return empty_; }
    QLabel* missingKeyHint() const { return hint_; }
    // The editor background the panel is drawn on.
    QColor background() const { return background_; }

    void clearConversation();
    void scrollToLatest();
    void applyPrefillDraft(const QVariant& object);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader(QVBoxLayout* column);
    void buildList(QVBoxLayout* column);
    void rebuildBubbles();
    void appendBubble(int index);
    void layOutListNow(MessageBubble* bubble);
    MessageBubble* makeBubbleRow(int index, int rowPosition);
    void refreshModelPicker();
    void refreshEmptyState();
    void refreshJumpButton();
    void setJumpProgress(double progress);
    void placeOverlays();
    void applyBackground();

    ChatSession* session_;
    QComboBox* providerPicker_ = nullptr;
    QComboBox* modelPicker_ = nullptr;
    QCheckBox* attachDocument_ = nullptr;
    QToolButton* clear_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* listContent_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QList<MessageBubble*> bubbles_;
    QPointer<MessageBubble> streamingBubble_; // the reply streaming in
    QToolButton* jump_ = nullptr;
    bool jumpShown_ = false;
    double jumpProgress_ = 0.0;
    QPointer<QVariantAnimation> jumpAnimation_;
    QWidget* empty_ = nullptr;
    QLabel* hint_ = nullptr;
    ChatComposer* composer_ = nullptr;
    bool atBottom_ = true;
    int firstBuilt_ = 0;
    int keepDistanceFromEnd_ = -1;
    QColor background_;
};
