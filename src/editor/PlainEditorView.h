#pragma once

#include "editor/EditorTextView.h"
#include "platform/Scheduling.h"

#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class EditorController;

// A plain-text stand-in for the LaTeX editor: one text view that shows the
// selected document and writes its text back into that document 0.5 s after
// typing stops. The text view keeps the text exact (see EditorTextView).
class PlainEditorView : public QWidget {
    Q_OBJECT
public:
    explicit PlainEditorView(EditorController* controller, QWidget* parent = nullptr);
    ~PlainEditorView() override;

    // The binding to the shown document's content: called with the document
    // and the text view's string once typing has stopped.
    std::function<void(const QUuid& documentID, const QString& text)> writeBack;

    // Shows a document (none empties the view). A write-back still pending for
    // the document shown before is done first.
    void showDocument(const std::optional<QUuid>& documentID, const QString& text, int initialCursor);
    // Scrolls to a 1-based line and moves the caret there.
    void scrollToLine(int line);
    void setEditable(bool editable);

    EditorTextView* textView() const { return textView_; }
    // Runs a pending write-back at once.
    void flushWriteBack();

    static constexpr std::chrono::milliseconds kWriteBackDelay{500};

private:
    void writeBackNow();
    void postCursorLineIfChanged();

    EditorController* controller_;
    EditorTextView* textView_;
    platform::DelayedWork writeBackDebounce_;
    int lastPostedLine_ = 0;
};
