#include "editor/EditorController.h"

#include <QTextCursor>

#include <algorithm>

EditorController::EditorController(QObject* parent)
    : QObject(parent)
{
}

namespace {

int clampedCaret(int caret, const QString& text)
{
    return std::clamp(caret, 0, static_cast<int>(text.size()));
}

} // namespace

void EditorController::setText(const std::optional<QString>& text, int caret)
{
    EditorTextView* view = textView.data();
    if (!view)
        return;
    if (!text) {
        if (!view->string().isEmpty())
            view->setString(QString());
        view->setSelectedRange({0, 0});
        return;
    }
    if (*text == view->string())
        return;
    view->setString(*text);
    view->setSelectedRange({clampedCaret(caret, *text), 0});
}

void EditorController::reloadText(const QString& text, int caret)
{
    EditorTextView* view = textView.data();
    if (!view)
        return;
    const int offset = view->verticalScrollOffset();
    if (view->string() != text)
        view->setString(text);
    view->setSelectedRange({clampedCaret(caret, text), 0});
    if (requestFullRefresh)
        requestFullRefresh();
    view->setVerticalScrollOffset(offset);
    if (!view->isCaretVisible())
        view->ensureCursorVisible();
}

void EditorController::insertAtCaret(const QString& text)
{
    EditorTextView* view = textView.data();
    if (!view)
        return;
    view->replaceSelection(text);
    view->makeFirstResponder();
}

void EditorController::toggleComment()
{
    EditorTextView* view = textView.data();
    if (!view || view->isReadOnly())
        return;
    const EditorTextView::Range range = view->selectedRange();
    const CommentToggle toggle = commentToggle(view->string(), range.location, range.length);
    if (toggle.edits.isEmpty())
        return;
    QTextCursor cursor(view->document());
    cursor.beginEditBlock();
    // Last edit first, so that the positions of the earlier ones still hold.
    for (auto it = toggle.edits.crbegin(); it != toggle.edits.crend(); ++it) {
        cursor.setPosition(it->position);
        if (it->insert) {
            cursor.insertText(QStringLiteral("%"));
        } else {
            cursor.setPosition(it->position + 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
    }
    cursor.endEditBlock();
    view->setSelectedRange({toggle.newSelectionStart, toggle.newSelectionLength});
}

void EditorController::callPrewarmDocuments(const QList<PrewarmItem>& items)
{
    if (prewarmDocuments)
        prewarmDocuments(items);
}

void EditorController::callPerformFinderAction(FinderAction action)
{
    if (performFinderAction)
        performFinderAction(action);
}

void EditorController::callEvictAttributedCache(const QUuid& id)
{
    if (evictAttributedCache)
        evictAttributedCache(id);
}

void EditorController::callEvictDocumentView(const QUuid& id)
{
    if (evictDocumentView)
        evictDocumentView(id);
}

CommentToggle commentToggle(const QString& text, int selectionStart, int selectionLength)
{
    const int length = static_cast<int>(text.size());
    const int start = std::clamp(selectionStart, 0, length);
    const int end = std::clamp(selectionStart + std::max(selectionLength, 0), start, length);

    // The lines the selection touches; a selection that ends at the start of
    // a line does not touch that line.
    int firstLineStart = start;
    while (firstLineStart > 0 && text.at(firstLineStart - 1) != QLatin1Char('\n'))
        --firstLineStart;
    int lastPosition = end;
    if (end > start && text.at(end - 1) == QLatin1Char('\n'))
        lastPosition = end - 1;

    struct Line {
        int contentStart; // after the indentation
        bool blank;
        bool commented;
    };
    QList<Line> lines;
    int lineStart = firstLineStart;
    while (true) {
        int p = lineStart;
        while (p < length && (text.at(p) == QLatin1Char(' ') || text.at(p) == QLatin1Char('\t')))
            ++p;
        const bool blank = p >= length || text.at(p) == QLatin1Char('\n') || text.at(p) == QLatin1Char('\r');
        lines.append(Line{p, blank, !blank && text.at(p) == QLatin1Char('%')});
        int lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0 || lineEnd >= lastPosition)
            break;
        lineStart = lineEnd + 1;
    }

    const bool uncomment = std::all_of(lines.cbegin(), lines.cend(), [](const Line& l) { return l.blank || l.commented; });
    CommentToggle result;
    for (const Line& l : lines) {
        if (uncomment) {
            if (l.commented)
                result.edits.append({l.contentStart, false});
        } else {
            result.edits.append({l.contentStart, true});
        }
    }

    // Shift the selection by the edits before each of its ends. A "%" put at
    // the start of a non-empty selection becomes part of it; an empty one
    // (the caret) moves past it.
    auto shifted = [&](int position, bool countInsertAtPosition) {
        int delta = 0;
        for (const CommentToggle::Edit& e : result.edits) {
            if (e.insert && (e.position < position || (e.position == position && countInsertAtPosition)))
                ++delta;
            else if (!e.insert && e.position < position)
                --delta;
        }
        return position + delta;
    };
    const bool empty = end == start;
    const int newStart = shifted(start, empty);
    const int newEnd = empty ? newStart : shifted(end, true);
    result.newSelectionStart = newStart;
    result.newSelectionLength = newEnd - newStart;
    return result;
}
