#pragma once

#include <QTextEdit>

// The multi-line field in which the user writes a message. It grows with its
// text from one line to six and scrolls beyond; Return submits, Shift+Return
// breaks the line, Ctrl+Return asks for send-or-stop. A text set from outside
// never replaces an input-method composition in progress. It takes the focus
// when "quirepad.focusAIInputRequested" is posted.
class ChatInputField : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 6;
    static constexpr int kVerticalInset = 2;

    explicit ChatInputField(QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    // Replaces the text unless it is equal or a composition is under way;
    // the caret goes to the end.
    void setText(const QString& text);

    // The heights of one line and of six, and the height the text wants.
    int oneLineHeight() const;
    int maximumHeightForLines() const;
    int wantedHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void textEdited(const QString& text);
    void submitted();
    void sendOrStopRequested();
    void heightChanged(int height);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateHeight();
    void takeFocus();

    bool composing_ = false;
    bool settingText_ = false;
    int height_ = 0;
};
