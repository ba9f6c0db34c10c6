#pragma once

#include <QFrame>

class ChatInputField;
class ChatSession;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;

// The bottom of the chat panel: the last attachment problem, the chips of the
// files attached to the next message, and the row with the attach button, the
// input box and the send/stop button. It keeps no state of its own.
class ChatComposer : public QWidget {
    Q_OBJECT
public:
    explicit ChatComposer(ChatSession& session, QWidget* parent = nullptr);

    ChatInputField* inputField() const { return input_; }
    QToolButton* sendButton() const { return send_; }
    QToolButton* attachButton() const { return attach_; }
    QLabel* errorLabel() const { return error_; }
    QScrollArea* chipStrip() const { return chips_; }

    // Stop while a reply streams, else Send.
    void sendOrStop();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshSendButton();
    void refreshChips();
    void refreshError();
    void refreshInputBox();

    ChatSession& session_;
    QLabel* error_;
    QScrollArea* chips_;
    QWidget* chipRow_;
    QHBoxLayout* chipLayout_;
    QFrame* inputBox_;
    ChatInputField* input_;
    QToolButton* attach_;
    QToolButton* send_;
};
