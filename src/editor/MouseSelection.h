#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QTextCursor>

class EditorTextView;
class QMouseEvent;

// What the left mouse button does on the editor's text: a click places the
// caret, Shift+click extends the selection, a double click selects a word
// and a triple click a line (later clicks and drags extend by words or
// lines), a drag selects and scrolls past the view's edges, and a press
// inside the selection drags it out to be moved or copied.
//
// Qt's own text control does all this too, but it first looks for a list
// marker under the pointer by reading every line of the document, on every
// press: a fifth of a second and more in a file of millions of lines. A
// plain text has no markers, so the view handles the button itself, with
// the same results.
class MouseSelection : public QObject {
public:
    explicit MouseSelection(EditorTextView& view);

    // Each returns whether it handled the event; otherwise the view hands it
    // to Qt (other buttons, or a press during an input method composition).
    bool press(QMouseEvent* event);
    bool move(QMouseEvent* event);
    bool release(QMouseEvent* event);
    bool doubleClick(QMouseEvent* event);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    int positionAt(QPointF viewportPos) const;
    // Puts the caret or selection; while dragging the view does not scroll to it.
    void put(const QTextCursor& cursor, bool reveal);
    void extendByLines(int position);
    void extendByWords(int position, QPointF viewportPos);
    void copyToSelectionClipboard();
    void startDrag();
    void autoScroll();

    EditorTextView& view_;
    // The gesture went to Qt from its press on (an input method composition).
    bool handedToQt_ = false;
    bool pressed_ = false;
    bool mightStartDrag_ = false;
    QPoint pressPos_;
    // The word of the last double click and the line of the last triple
    // click, which later clicks and drags extend from.
    QTextCursor word_;
    QTextCursor line_;
    QBasicTimer tripleClickTimer_;
    QPointF tripleClickPoint_;
    QBasicTimer autoScrollTimer_;
};
