#include "editor/EditorTextView.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Characters that QTextDocument would turn into a block break, and the
// visible stand-ins they are shown as. Each is one UTF-16 unit, like its
// stand-in, so that offsets in the shown text are offsets in the real text.
struct Escape {
    char16_t real;
    char16_t shown;
};
constexpr Escape kEscapes[] = {
    {u'\r', u'\u240D'},     // SYMBOL FOR CARRIAGE RETURN
    {u'\u2029', u'\u204B'}, // REVERSED PILCROW SIGN
};
// QTextDocument's own frame markers; a text holding them cannot be shown exactly.
constexpr char16_t kFrameStart = 0xFDD0;
constexpr char16_t kFrameEnd = 0xFDD1;
constexpr char16_t kBlockBreak = 0x2029;

} // namespace

EditorTextView::EditorTextView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // textChanged follows the widget's document even when it is replaced.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!settingText_)
            emit userEdited();
    });
}

bool EditorTextView::canEscape(const QString& text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == kFrameStart || u == kFrameEnd)
            return false;
        for (const Escape& e : kEscapes) {
            if (u == e.shown)
                return false;
        }
    }
    return true;
}

QString EditorTextView::escapedForDisplay(const QString& text)
{
    QString shown = text;
    for (QChar& c : shown) {
        for (const Escape& e : kEscapes) {
            if (c.unicode() == e.real)
                c = QChar(e.shown);
        }
    }
    return shown;
}

QString EditorTextView::unescapedFromDisplay(const QString& shown)
{
    QString text = shown;
    for (QChar& c : text) {
        if (c.unicode() == kBlockBreak) {
            c = QLatin1Char('\n');
            continue;
        }
        for (const Escape& e : kEscapes) {
            if (c.unicode() == e.shown)
                c = QChar(e.real);
        }
    }
    return text;
}

QString EditorTextView::string() const
{
    if (!exact_)
        return verbatim_;
    // toRawText keeps no-break spaces and line separators that toPlainText replaces.
    return unescapedFromDisplay(document()->toRawText());
}

void EditorTextView::setString(const QString& text)
{
    settingText_ = true;
    exact_ = canEscape(text);
    if (exact_) {
        verbatim_.clear();
        setPlainText(escapedForDisplay(text));
    } else {
        verbatim_ = text;
        setPlainText(text);
    }
    setReadOnly(!exact_);
    settingText_ = false;
}

EditorTextView::Range EditorTextView::selectedRange() const
{
    const QTextCursor c = textCursor();
    return Range{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
}

void EditorTextView::setSelectedRange(Range range)
{
    const int length = document()->characterCount() - 1;
    const int start = std::clamp(range.location, 0, length);
    const int end = std::clamp(range.location + std::max(range.length, 0), start, length);
    QTextCursor c(document());
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    setTextCursor(c);
}

void EditorTextView::replaceSelection(const QString& text)
{
    if (isReadOnly())
        return;
    QTextCursor c = textCursor();
    c.insertText(escapedForDisplay(text));
    setTextCursor(c);
}

QWidget* EditorTextView::hostWindow() const
{
    return parentWidget() ? window() : nullptr;
}

bool EditorTextView::isFirstResponder() const
{
    QWidget* w = hostWindow();
    return w && w->focusWidget() == this;
}

void EditorTextView::makeFirstResponder()
{
    setFocus(Qt::OtherFocusReason);
}

int EditorTextView::verticalScrollOffset() const
{
    return verticalScrollBar()->value();
}

void EditorTextView::setVerticalScrollOffset(int offset)
{
    verticalScrollBar()->setValue(offset);
}

bool EditorTextView::isCaretVisible() const
{
    return viewport()->rect().contains(cursorRect());
}
