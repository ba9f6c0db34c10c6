#pragma once

#include "editor/EditorController.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

// The editor's find and replace bar: one per editor column, acting on the
// text view shown at the moment. Searching ignores letter case; a
// replacement is one undo step and reaches the editor like typing.
class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(QWidget* parent = nullptr);

    void setTextView(QPlainTextEdit* view);
    QPlainTextEdit* textView() const { return view_; }

    void perform(FinderAction action);

    void showFind(bool withReplace);
    // Hides the bar and gives the keyboard back to the text view.
    void close();
    bool findNext(bool backwards = false);
    bool replaceCurrent();
    int replaceAll();

    QLineEdit* findField() const { return findField_; }
    QLineEdit* replaceField() const { return replaceField_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool selectionMatches() const;
    void updateStatus(bool found);

    QPointer<QPlainTextEdit> view_;
    QLineEdit* findField_;
    QLineEdit* replaceField_;
    QWidget* replaceRow_;
    QLabel* status_;
};
