#include "editor/MouseSelection.h"

#include "editor/EditorTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// A drag past the edge starts scrolling after this long; the further out
// the pointer, the faster it scrolls (kAutoScrollPace / distance², at a
// distance of at least kAutoScrollMinDistance).
constexpr int kAutoScrollStartMs = 100;
constexpr int kAutoScrollPace = 4900;
constexpr int kAutoScrollMinDistance = 7;

QTextLine lineOf(const QTextCursor& cursor)
{
    const QTextBlock block = cursor.block();
    if (!block.isValid() || !block.layout())
        return {};
    return block.layout()->lineForTextPosition(cursor.position() - block.position());
}

} // namespace

MouseSelection::MouseSelection(EditorTextView& view)
    : QObject(&view)
    , view_(view)
{
}

int MouseSelection::positionAt(QPointF viewportPos) const
{
    return view_.cursorForPosition(viewportPos.toPoint()).position();
}

void MouseSelection::put(const QTextCursor& cursor, bool reveal)
{
    if (reveal) {
        view_.setTextCursor(cursor);
        return;
    }
    QScrollBar* v = view_.verticalScrollBar();
    QScrollBar* h = view_.horizontalScrollBar();
    const int top = v->value();
    const int left = h->value();
    view_.setTextCursor(cursor);
    v->setValue(top);
    h->setValue(left);
}

bool MouseSelection::press(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    const Qt::TextInteractionFlags flags = view_.textInteractionFlags();
    if (!(flags & (Qt::TextSelectableByMouse | Qt::TextEditable)))
        return false;
    // An input method composition takes clicks of its own; Qt's control
    // knows how.
    const QTextBlock caretBlock = view_.textCursor().block();
    handedToQt_ = caretBlock.layout() && !caretBlock.layout()->preeditAreaText().isEmpty();
    if (handedToQt_)
        return false;

    const QPointF pos = event->position();
    pressPos_ = pos.toPoint();
    mightStartDrag_ = false;
    pressed_ = flags & Qt::TextSelectableByMouse;
    const bool reveal = flags & Qt::TextEditable;

    if (tripleClickTimer_.isActive()
        && (pos - tripleClickPoint_).toPoint().manhattanLength() < QApplication::startDragDistance()) {
        QTextCursor c = view_.textCursor();
        c.movePosition(QTextCursor::StartOfBlock);
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        line_ = c;
        tripleClickTimer_.stop();
        put(c, reveal);
        return true;
    }

    const int at = positionAt(pos);
    QTextCursor c = view_.textCursor();
    if (event->modifiers() == Qt::ShiftModifier && (flags & Qt::TextSelectableByMouse)) {
        if (line_.hasSelection()) {
            extendByLines(at);
        } else if (word_.hasSelection()) {
            extendByWords(at, pos);
        } else {
            c.setPosition(at, QTextCursor::KeepAnchor);
            put(c, false);
        }
        if (reveal)
            view_.ensureCursorVisible();
        return true;
    }
    // A press on the selection may start dragging it away.
    if (c.hasSelection() && at >= c.selectionStart() && at <= c.selectionEnd()) {
        mightStartDrag_ = true;
        return true;
    }
    c.setPosition(at);
    word_ = QTextCursor();
    line_ = QTextCursor();
    put(c, reveal);
    return true;
}

bool MouseSelection::doubleClick(QMouseEvent* event)
{
    if (handedToQt_ || event->button() != Qt::LeftButton)
        return false;
    if (!(view_.textInteractionFlags() & Qt::TextSelectableByMouse))
        return false;
    mightStartDrag_ = false;
    const QPointF pos = event->position();
    QTextCursor c = view_.textCursor();
    c.setPosition(positionAt(pos));
    const QTextLine line = lineOf(c);
    const bool onText = line.isValid() && line.textLength() > 0;
    if (onText)
        c.select(QTextCursor::WordUnderCursor);
    put(c, false);
    word_ = c;
    tripleClickPoint_ = pos;
    tripleClickTimer_.start(QApplication::doubleClickInterval(), this);
    if (onText)
        copyToSelectionClipboard();
    return true;
}

bool MouseSelection::move(QMouseEvent* event)
{
    if (handedToQt_)
        return false;
    // Without the left button a move selects nothing: nothing to do (the
    // view sets the pointer's shape itself).
    if (!(event->buttons() & Qt::LeftButton))
        return true;
    const QPointF pos = event->position();
    // A press on the selection drags it out; the drag's own loop follows the
    // pointer from then on, and the view must not scroll under it.
    if (mightStartDrag_) {
        if ((pos.toPoint() - pressPos_).manhattanLength() > QApplication::startDragDistance())
            startDrag();
        return true;
    }
    if (event->source() == Qt::MouseEventNotSynthesized) {
        if (view_.viewport()->rect().contains(pos.toPoint()))
            autoScrollTimer_.stop();
        else if (!autoScrollTimer_.isActive())
            autoScrollTimer_.start(kAutoScrollStartMs, this);
    }
    if (!pressed_ && !word_.hasSelection() && !line_.hasSelection())
        return true;
    const int at = positionAt(pos);
    if (line_.hasSelection()) {
        extendByLines(at);
    } else if (word_.hasSelection()) {
        extendByWords(at, pos);
    } else if (pressed_) {
        QTextCursor c = view_.textCursor();
        c.setPosition(at, QTextCursor::KeepAnchor);
        put(c, false);
    }
    return true;
}

bool MouseSelection::release(QMouseEvent* event)
{
    if (handedToQt_) {
        handedToQt_ = event->buttons() & Qt::LeftButton;
        return false;
    }
    if (event->button() != Qt::LeftButton)
        return false;
    if (autoScrollTimer_.isActive()) {
        autoScrollTimer_.stop();
        view_.ensureCursorVisible();
    }
    if (mightStartDrag_) {
        // A press on the selection that did not drag: a click there.
        pressed_ = false;
        mightStartDrag_ = false;
        QTextCursor c = view_.textCursor();
        c.setPosition(positionAt(event->position()));
        put(c, false);
    }
    if (pressed_) {
        pressed_ = false;
        copyToSelectionClipboard();
    }
    return true;
}

void MouseSelection::extendByLines(int position)
{
    // Inside the line first selected, that line stays selected.
    if (position >= line_.selectionStart() && position <= line_.selectionEnd()) {
        put(line_, true);
        return;
    }
    QTextCursor c = view_.textCursor();
    if (position < line_.position()) {
        c.setPosition(line_.selectionEnd());
        c.setPosition(position, QTextCursor::KeepAnchor);
        c.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    } else {
        c.setPosition(line_.selectionStart());
        c.setPosition(position, QTextCursor::KeepAnchor);
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    }
    put(c, false);
    copyToSelectionClipboard();
}

void MouseSelection::extendByWords(int position, QPointF viewportPos)
{
    // Inside the word first selected, that word stays selected.
    if (position >= word_.selectionStart() && position <= word_.selectionEnd()) {
        put(word_, true);
        return;
    }
    // The selection grows to the start or the end of the word under the
    // pointer, whichever is nearer; not while the pointer is off that word.
    QTextCursor probe = word_;
    probe.setPosition(position, QTextCursor::KeepAnchor);
    if (!probe.movePosition(QTextCursor::StartOfWord))
        return;
    const int wordStart = probe.position();
    const int blockStart = probe.block().position();
    const qreal blockX = view_.blockBoundingGeometry(probe.block()).left();
    const QTextLine line = lineOf(probe);
    if (!line.isValid())
        return;
    const qreal wordStartX = line.cursorToX(wordStart - blockStart) + blockX;
    if (!probe.movePosition(QTextCursor::EndOfWord))
        return;
    const int wordEnd = probe.position();
    if (lineOf(probe).textStart() != line.textStart() || wordEnd == wordStart)
        return;
    const qreal wordEndX = line.cursorToX(wordEnd - blockStart) + blockX;
    const qreal x = viewportPos.x() - view_.contentOffset().x();
    if (x < wordStartX || x > wordEndX)
        return;

    QTextCursor c = view_.textCursor();
    // The word first selected stays selected on either side.
    c.setPosition(position < word_.position() ? word_.selectionEnd() : word_.selectionStart());
    c.setPosition(x - wordStartX < wordEndX - x ? wordStart : wordEnd, QTextCursor::KeepAnchor);
    put(c, false);
    copyToSelectionClipboard();
}

void MouseSelection::copyToSelectionClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!view_.textCursor().hasSelection() || !clipboard->supportsSelection())
        return;
    clipboard->setMimeData(view_.createMimeDataFromSelection(), QClipboard::Selection);
}

void MouseSelection::startDrag()
{
    // The drag follows the pointer until the button is released, and takes
    // that release: no auto-scroll may run under it or be left armed after it.
    pressed_ = false;
    autoScrollTimer_.stop();
    // The drag comes from the viewport, where drops arrive: a drop back on
    // the view then moves the text rather than copying it.
    QWidget* source = view_.viewport();
    auto* drag = new QDrag(source);
    drag->setMimeData(view_.createMimeDataFromSelection());
    const bool editable = view_.textInteractionFlags() & Qt::TextEditable;
    const Qt::DropAction action = drag->exec(editable ? Qt::CopyAction | Qt::MoveAction : Qt::CopyAction,
                                             editable ? Qt::MoveAction : Qt::CopyAction);
    if (action == Qt::MoveAction && drag->target() != source) {
        QTextCursor c = view_.textCursor();
        c.removeSelectedText();
    }
}

void MouseSelection::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == tripleClickTimer_.timerId())
        tripleClickTimer_.stop();
    else if (event->timerId() == autoScrollTimer_.timerId())
        autoScroll();
    else
        QObject::timerEvent(event);
}

void MouseSelection::autoScroll()
{
    QWidget* viewport = view_.viewport();
    const QRect visible = viewport->rect();
    const QPoint globalPos = QCursor::pos();
    const QPoint pos = viewport->mapFromGlobal(globalPos);
    QMouseEvent moved(QEvent::MouseMove, pos, viewport->mapTo(viewport->topLevelWidget(), pos), globalPos, Qt::LeftButton,
                      Qt::LeftButton, QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(viewport, &moved);
    const int deltaY = std::max(pos.y() - visible.top(), visible.bottom() - pos.y()) - visible.height();
    const int deltaX = std::max(pos.x() - visible.left(), visible.right() - pos.x()) - visible.width();
    int delta = std::max(deltaX, deltaY);
    if (delta < 0)
        return;
    delta = std::max(delta, kAutoScrollMinDistance);
    autoScrollTimer_.start(kAutoScrollPace / (delta * delta), this);
    if (deltaY > 0)
        view_.verticalScrollBar()->triggerAction(pos.y() < visible.center().y() ? QAbstractSlider::SliderSingleStepSub
                                                                                : QAbstractSlider::SliderSingleStepAdd);
    if (deltaX > 0)
        view_.horizontalScrollBar()->triggerAction(pos.x() < visible.center().x() ? QAbstractSlider::SliderSingleStepSub
                                                                                  : QAbstractSlider::SliderSingleStepAdd);
}
