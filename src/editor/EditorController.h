#pragma once

#include "documents/LiveEditorText.h"
#include "editor/EditorTextView.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// The find-bar actions the menu commands ask for.
enum class FinderAction { showFindInterface = 1, nextMatch = 2, previousMatch = 3, setSearchString = 7, showReplaceInterface = 12 };

// The channel through which the main window acts on the editor. One per
// window; it starts with no text view, no current document and no hooks, and
// the editor view fills them in when it is made. Calling a hook that is not
// installed does nothing. It answers what the attached text view holds as
// LiveEditorText.
class EditorController : public QObject, public LiveEditorText {
    Q_OBJECT
public:
    struct PrewarmItem {
        QUuid id;
        QString text;
        int cursor = 0;
    };

    explicit EditorController(QObject* parent = nullptr);

    // The editor's text view; null before the editor view exists and after it is gone.
    QPointer<EditorTextView> textView;
    // The document whose text the text view holds at the moment.
    std::optional<QUuid> currentDocumentID;

    // Builds the text views of these documents ahead of use, one per turn of
    // the main loop, posting "quirepad.prewarmProgress" after each.
    std::function<void(const QList<PrewarmItem>&)> prewarmDocuments;
    std::function<void(FinderAction)> performFinderAction;
    // Drops the cached text view of a document.
    std::function<void(const QUuid&)> evictDocumentView;
    // Runs the change while the scroll position stays anchored to the text shown.
    std::function<void(const std::function<void()>&)> withScrollAnchored;
    // Colours and lays out the shown text again from scratch.
    std::function<void()> requestFullRefresh;

    // With a text: replaces the view's string when it differs and puts an
    // empty selection at the caret clamped to the text; an equal text changes
    // nothing, not even the caret. Without a text: empties the view, caret 0.
    void setText(const std::optional<QString>& text, int caret);
    // Replaces the string keeping the vertical scroll offset, puts the caret,
    // refreshes, and scrolls the caret into view when it is outside.
    void reloadText(const QString& text, int caret);
    // Replaces the selection with text, caret after it, and focuses the view.
    // A selection the program made for a jump is not replaced: the text goes
    // in at its caret.
    void insertAtCaret(const QString& text);
    // Toggles a line comment on the lines the selection touches (see
    // commentToggle); one undo step, run through the edit pipeline like typing.
    void toggleComment();

    // The hooks, called only when installed.
    void callPrewarmDocuments(const QList<PrewarmItem>& items);
    void callPerformFinderAction(FinderAction action);
    void callEvictDocumentView(const QUuid& id);

    // Said by the editor when a document's view begins or ends taking in a
    // long text slice by slice (see EditorTextView::isFilling()).
    void noteTextFill(const QUuid& id, bool filling) { emit textFillChanged(id, filling); }

    std::optional<QString> text() const override;
    int caret() const override;
    void commitComposition() override;
    bool textBeingCopied() const override;
    std::optional<quint64> textRevision() const override;

signals:
    void textFillChanged(const QUuid& id, bool filling);
};

// One comment toggle over the whole lines a selection touches (a selection
// that ends at a line's start leaves that line out): every line gets "% "
// after its indentation (a blank one a bare "%"), or, when every non-blank
// line already starts with "%", loses "% " or "%".
struct CommentToggle {
    bool changed = false;
    int blockStart = 0;
    int blockLength = 0;
    QString newBlock;
    int newSelectionStart = 0;
    int newSelectionLength = 0;
};

CommentToggle commentToggle(QStringView text, int selectionStart, int selectionLength);
