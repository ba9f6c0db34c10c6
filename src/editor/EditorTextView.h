#pragma once

#include <QPlainTextEdit>
#include <QString>

// The editor's text widget as the rest of the window sees it: the exact text
// it holds, its selection in UTF-16 units, its window and its focus.
//
// QTextDocument does not keep every character it is given: a carriage return
// or a paragraph separator becomes a block break and toPlainText() turns
// no-break spaces into spaces. This view keeps the text exact by reading the
// document back raw and by showing the characters that a block break would
// swallow as stand-in symbols of the same length, so offsets stay the same.
// A text that already holds one of those stand-ins cannot be told apart from
// the escaped form; it is shown read-only and given back unchanged.
class EditorTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    struct Range {
        int location = 0;
        int length = 0;
        bool operator==(const Range&) const = default;
    };

    explicit EditorTextView(QWidget* parent = nullptr);

    // The whole text, exactly as given to setString() plus the user's edits.
    QString string() const;
    // Replaces the whole text; emits no userEdited().
    void setString(const QString& text);

    Range selectedRange() const;
    // Clamped to the text.
    void setSelectedRange(Range range);

    // Replaces the selection with text as the user typing it would.
    void replaceSelection(const QString& text);

    // The window the view is placed in; none while it has no parent.
    QWidget* hostWindow() const;
    // Whether the view is its window's focus widget (the keyboard goes to it
    // when the window is active).
    bool isFirstResponder() const;
    void makeFirstResponder();

    int verticalScrollOffset() const;
    void setVerticalScrollOffset(int offset);
    // Whether the caret lies inside the visible part of the view.
    bool isCaretVisible() const;

    // False when the text could not be shown losslessly (see above).
    bool showsTextExactly() const { return exact_; }

    // The form of text shown in the widget, and back.
    static QString escapedForDisplay(const QString& text);
    static QString unescapedFromDisplay(const QString& shown);
    static bool canEscape(const QString& text);

signals:
    // The user changed the text (not emitted for setString()).
    void userEdited();

private:
    bool exact_ = true;
    bool settingText_ = false;
    QString verbatim_; // the text given when it could not be shown exactly
};
