#pragma once

#include "editor/CommandPalette.h"
#include "editor/EditorController.h"
#include "editor/EditorViewCache.h"
#include "editor/FoldEngine.h"
#include "platform/Scheduling.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class EditorContainerView;
class EditorScrollbarView;
class FindBar;
class FoldingTextView;
class MinimapView;
class TypingAids;

// The editor column of the main window. It shows the selected document in
// that document's own FoldingTextView, keeping up to 16 of them so that a tab
// switch keeps each document's colouring, folds, caret and scroll place
// without building anything again. It is the one coordinator of those views:
// after every edit it writes the text back, re-colours the edited
// paragraphs, re-scans the folds off the main thread, redraws the gutter,
// marks the matching bracket and reports the caret line, each as a
// debounced job; and it installs the hooks of the EditorController. It owns
// the one completion palette that the typing aids of every view share, and
// the minimap and scrollbar beside the text, which follow the shown view.
class LaTeXEditor : public QWidget {
    Q_OBJECT
public:
    explicit LaTeXEditor(EditorController* controller, QWidget* parent = nullptr);
    ~LaTeXEditor() override;

    // The binding to the shown document's content: called with the document
    // and the view's whole text once typing has stopped.
    std::function<void(const QUuid& documentID, const QString& text)> writeBack;

    // The two ranges (in the shown document's offsets) to mark around the
    // caret: a bracket and its partner, else the names of a \begin and its
    // \end. Called after caret moves settle, only for an empty selection.
    // Set to the bracket matcher on construction.
    struct MatchedPair {
        int firstLocation, firstLength, secondLocation, secondLength;
    };
    std::function<std::optional<MatchedPair>(QStringView text, int caret)> matchAtCaret;

    // Shows a document in its view (built when not cached, with the text and
    // caret given; a cached view keeps its own). None shows nothing.
    // fileExtension "bib" (any case) colours as BibTeX.
    void showDocument(const std::optional<QUuid>& documentID, const QString& text, int initialCursor,
                      const QString& fileExtension = QString());
    // Selects the whole 1-based line, opening folds that hide it, and
    // scrolls it into view; the keyboard goes to the text.
    void scrollToLine(int line);
    // Does a pending write-back at once.
    void flushWriteBack();

    FoldingTextView* textView() const { return shown_; }
    EditorContainerView* container() const { return container_; }
    FindBar* findBar() const { return findBar_; }
    const EditorViewCache& cache() const { return cache_; }
    // The completion list; its label and citation key providers are the
    // window's to set.
    CommandPalette& palette() { return palette_; }
    MinimapView* minimap() const { return minimap_; }
    EditorScrollbarView* scrollbar() const { return scrollbar_; }
    // The typing aids attached to a view.
    static TypingAids* aidsOf(const FoldingTextView* view);
    std::optional<QUuid> shownDocumentID() const { return lastDocumentID_; }

    // The hooks of the EditorController.
    void prewarmDocuments(const QList<EditorController::PrewarmItem>& items);
    void withScrollAnchored(const std::function<void()>& change);
    void requestFullRefresh();
    void evictDocumentView(const QUuid& id);

    static std::optional<ScrollAnchor> captureScrollAnchor(const FoldingTextView* view);
    static void restoreScrollAnchor(FoldingTextView* view, const ScrollAnchor& anchor);
    // Selects line (1-based; below 1 the first, past the end the last)
    // without its line break, caret at its end, opening folds around it, and
    // scrolls it into view. The selection is marked as the program's.
    static void selectLine(FoldingTextView* view, int line);

    // Whether folding is on ("editor.codeFolding", on when never set).
    static bool isCodeFoldingEnabled();
    static bool isMinimapEnabled();

    static constexpr std::chrono::milliseconds kTextPropagationDelay{500};
    static constexpr std::chrono::milliseconds kHighlightDelay{120};
    static constexpr std::chrono::milliseconds kFoldRescanDelay{100};
    static constexpr std::chrono::milliseconds kGutterRedrawDelay{50};
    static constexpr std::chrono::milliseconds kBracketMatchDelay{40};
    static constexpr std::chrono::milliseconds kCursorLineDelay{100};
    static constexpr std::chrono::milliseconds kExtentResyncDelay{400};

    // For tests: whether a fold scan is running, and how many ran.
    bool foldScanInFlight() const { return foldScanInFlight_; }
    int foldScansStarted() const { return foldScansStarted_; }

signals:
    // The view shown from now on (none while no document is shown).
    void textViewChanged(FoldingTextView* view);

private:
    FoldingTextView* makeTextView(const QUuid& id, const QString& text, bool bib);
    // Sizes a new view for a text of lineCount lines before the text goes in.
    void layOutForText(FoldingTextView* view, int lineCount);
    // A view began or ended taking in a long text (see EditorTextView::isFilling()).
    void handleFillStarted(FoldingTextView* view, const QUuid& id);
    void handleFillFinished(FoldingTextView* view, const QUuid& id);
    void noteFill(const QUuid& id, bool filling);
    // Lays out the next view ahead of time once the one built last has its text.
    void prewarmAfterFill(FoldingTextView* view, const std::function<void()>& next);
    void activate(const QUuid& id, const QString& text, int initialCursor, bool bib);
    void deactivate();
    void dropView(FoldingTextView* view);

    void handleUserEdit(FoldingTextView* view);
    void handleContentsChange(FoldingTextView* view, int position, int removed, int added);
    void handleSelectionChange(FoldingTextView* view);
    void handleTextReplaced(FoldingTextView* view);
    void propagateText(const std::optional<QUuid>& documentID);
    void propagateTextOnceCopied(const std::optional<QUuid>& documentID);
    // Puts job off by delay on work while a worker copies the shown text
    // (see EditorTextView::unshareTextInBackground); true when it did.
    bool waitForTextCopy(platform::DelayedWork& work, std::chrono::milliseconds delay, const std::function<void()>& job);
    void runHighlight();
    void runFoldRescan();
    void finishFoldScan(FoldScan scan, const QUuid& documentID, int revision);
    void applyFoldScan(FoldScan scan);
    void rescanFoldsNow(FoldingTextView* view);
    // A synchronous scan, with the document's folds put back.
    void rescanFoldsKeepingFolded(FoldingTextView* view, const QUuid& id);
    // The document's folds are put back by the next scan that arrives for it.
    void keepFoldedForNextScan(const QUuid& id);
    void redrawGutter();
    void updateBracketMatch();
    void broadcastCursorLine();
    void cancelAllDebouncers();
    void prewarmStep(std::shared_ptr<QList<EditorController::PrewarmItem>> queue, std::shared_ptr<int> done, int total);
    void handleThemeChange();
    void handleSettingChange(const QString& key);
    void finishTransition();
    void waitForStableWidth(int tries, int lastWidth);
    void logCaretScroll(const FoldingTextView* view, const QString& message) const;
    // The shown text with plain line breaks (block breaks as line feeds).
    QString snapshotText(const FoldingTextView* view) const;

    QPointer<EditorController> controller_;
    CommandPalette palette_;
    EditorContainerView* container_;
    FindBar* findBar_;
    EditorScrollbarView* scrollbar_;
    MinimapView* minimap_;
    EditorViewCache cache_;
    QPointer<FoldingTextView> shown_;
    std::optional<QUuid> lastDocumentID_;

    platform::DelayedWork textPropagationDebouncer_;
    platform::DelayedWork highlightDebouncer_;
    platform::DelayedWork foldRescanDebouncer_;
    platform::DelayedWork gutterRedrawDebouncer_;
    platform::DelayedWork bracketMatchDebouncer_;
    platform::DelayedWork cursorLineDebouncer_;
    platform::DelayedWork extentResyncDebouncer_;

    // Views taking in a long text, with their documents.
    QHash<const FoldingTextView*, QUuid> fillingViews_;
    // What the window learns of fills begun while a view is being shown
    // waits for the end of it: the window answers by showing its tabs again.
    bool activating_ = false;
    QList<QPair<QUuid, bool>> heldFillNotes_;
    // Asked of a view still taking in its text; done once it is all in.
    std::optional<int> lineAfterFill_;
    // Folds of a document whose view took in its text anew, put back by the
    // first fold scan of that text.
    std::optional<QPair<QUuid, QSet<QString>>> foldsAfterScan_;
    std::optional<FoldTextRange> pendingEditedRange_;
    bool foldScanInFlight_ = false;
    bool foldScanPending_ = false;
    int foldScansStarted_ = 0;
    int lastBroadcastLine_ = 0;
    int lastRevalidatedWidth_ = -1;
    std::optional<ScrollAnchor> pendingTransitionAnchor_;
    int lastScrollValue_ = -1;
    // Counts scroll requests, so that the deferred restore of a shown
    // view's scroll place knows one came after it was planned.
    int scrollRequests_ = 0;
};
