#pragma once

#include "platform/Generation.h"

#include <QPlainTextEdit>
#include <QString>

#include <optional>

class MouseSelection;

// The editor's text widget as the rest of the window sees it: the exact text
// it holds, its selection in UTF-16 offsets of that text, its window and its
// focus.
//
// QTextDocument does not keep every character it is given: a carriage return
// or a paragraph separator becomes a block break and toPlainText() turns
// no-break spaces into spaces. This view keeps the text exact:
// - a text whose line breaks are all CR LF is shown with plain line breaks
//   and given back with CR LF, new lines included; offsets that cross the
//   view's edge (selection, caret) are mapped between the two forms, so the
//   caret can never stand between a CR and its LF;
// - in any other text, carriage returns and paragraph separators are shown as
//   visible stand-in symbols of the same length;
// - the document is read back raw, which keeps no-break spaces and line
//   separators.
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
    // While the view fills, the text given.
    QString string() const;
    // Replaces the whole text (not undoable); emits no userEdited(). A text
    // of kFillInSlicesFrom characters or more goes in over many turns of the
    // event loop (see isFilling()).
    void setString(const QString& text);

    // Qt builds the document of a plain text at some 20 MB a second on the
    // calling thread, and a document built elsewhere costs as much again to
    // take over. A text this long is therefore prepared on a worker, then
    // put into the view a slice per turn of the event loop, the start of it
    // first; meanwhile the view is read-only and takes no edits.
    static constexpr qsizetype kFillInSlicesFrom = 4 << 20;
    static bool fillsInSlices(const QString& text) { return text.size() >= kFillInSlicesFrom; }
    // Whether a text given to setString() is still going in: its document
    // holds only its start, shownText() is empty or the whole shown text,
    // and a selection set meanwhile is put once the text is all in.
    bool isFilling() const { return filling_; }

    // The text this view last handed to its document or took from it
    // (setString() keeps the text it was given). A document text that
    // differs from it was changed elsewhere, e.g. reloaded while the view
    // was hidden.
    QString lastPropagatedText;

    // In offsets of string().
    Range selectedRange() const;
    // Clamped to the text.
    void setSelectedRange(Range range);

    // Replaces the selection with text as the user typing it would.
    void replaceSelection(const QString& text);

    // A selection the program made to show a place (a jump selects the line
    // it lands on). It stays the program's until the selection or the text
    // changes; text from a panel then goes in at the caret instead of
    // replacing it.
    void markProgramSelection();
    bool hasProgramSelection() const;
    // Brings the program's selection (a jump's line) well inside the view,
    // and keeps it there while the view still takes its size: a view made
    // or shown for the jump gets its final height only later, and a line
    // scrolled just far enough would then be left below the visible area.
    // The user's first click, key or wheel turn ends that.
    void revealProgramSelection();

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

    // Lines longer than this make the view wrap anywhere, not only between
    // words: Qt's word wrapping measures the rest of a run without break
    // opportunities (base64, minified output) for every display line it
    // makes, so laying out such a line takes time that grows with the square
    // of its length (17 s for 400,000 characters). The text is untouched.
    static constexpr int kMaxWordWrappedLineLength = 20000;
    // Whether the view wraps anywhere: from when it holds a line over the
    // limit until a new text without one is set.
    bool wrapsAnywhere() const { return wordWrapMode() == QTextOption::WrapAnywhere; }

    // False when the text could not be shown losslessly (see above).
    bool showsTextExactly() const { return exact_; }
    // Whether the text is kept with CR LF line breaks.
    bool usesCRLF() const { return crlf_; }
    // True while setString() replaces the text (that is no edit).
    bool isSettingText() const { return settingText_; }
    // True while an undo or redo changes the text: an edit, but no typing.
    bool isUndoingOrRedoing() const { return undoingOrRedoing_; }

    // The shown text with plain line feeds between blocks, kept up to date
    // edit by edit, so that reading it costs nothing (offsets are those of
    // the document).
    const QString& shownText() const;

    // Once the text handed out by string() or shownText() is kept elsewhere
    // (the written-back document, a background scan), the next edit would
    // first copy the whole text on the main thread. This makes that copy on
    // a worker instead; edits that come before it is ready wait in a short
    // list and go into the copy when it arrives (or into the text when it is
    // read first).
    void unshareTextInBackground();
    // Edits not yet in the kept text (tests look at it).
    int pendingEditCount() const { return int(pendingEdits_.size()); }
    // A copy of the text for the view's own use is being made on a worker.
    bool textCopyInFlight() const { return copyInFlight(); }
    // Changes with every change of the document's text (an edit, a text
    // set); no two views and no two texts of a view share a value.
    quint64 textRevision() const { return textRevision_; }

    // Offsets between string() and the shown document.
    int shownOffset(int textOffset) const;
    int textOffset(int shownOffset) const;
    // Text from outside (typed, pasted, inserted) in the form the document shows.
    QString shownForm(const QString& text) const;

    // The form of text shown in the widget, and back (without the CR LF mapping).
    static QString escapedForDisplay(const QString& text);
    static QString unescapedFromDisplay(const QString& shown);
    static bool canEscape(const QString& text);
    // Whether every line break is a CR LF pair (and there is at least one).
    static bool hasOnlyCRLFBreaks(const QString& text);

public slots:
    // Undo and redo from the keys, the Edit menu and the context menu; the
    // caret goes to the change and the view scrolls only to show it.
    void undo();
    void redo();

signals:
    // The user changed the text (not emitted for setString()).
    void userEdited();
    // A long text began to go into the view (emitted from setString()).
    void fillStarted();
    // Its first slice is about to go in; lineCount is the text's number of lines.
    void fillSlicesBegin(int lineCount);
    // The text is all in, or a short text given meanwhile took its place:
    // the view takes edits again (textWasReplaced() has run).
    void fillFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;
    // Inserts pasted or dropped text; the folding view cleans it first.
    virtual void insertPastedText(const QString& text);
    // Called after setString() installed a new text (for a long text, once
    // it is all in).
    virtual void textWasReplaced() {}
    // Called once the first slice of a long text shows.
    virtual void firstSliceShown() {}
    // Whether the text last set went in slice by slice (every change of it
    // was reported on its own).
    bool textCameInSlices() const { return cameInSlices_; }
    // Called once the document's layout has taken in a change (an edit, or
    // lines marked for new layout). Layout formats changed here repaint only
    // the lines they belong to.
    virtual void editLaidOut() {}

private:
    // Handles the left button (Qt's text control reads every line of the
    // document on a press); it reaches the view's drag data and geometry.
    friend class MouseSelection;
    MouseSelection* mouseSelection_ = nullptr;

    // The text in the form the document shows it, with everything the view
    // keeps about it; made in one pass over the text, on a worker for a long one.
    struct Prepared {
        QString shown;    // line feeds between lines, stand-ins in place
        QString verbatim; // the text given, when it cannot be shown exactly
        bool exact = true;
        bool crlf = false;
        bool wrapAnywhere = false;
        int escapes = 0;
        int lineCount = 1;
    };
    static Prepared prepared(const QString& text);
    // Takes the prepared text as the view's own (not yet into the document).
    void adopt(Prepared&& text);
    void startFill(const QString& text);
    void fillFirstSlice(Prepared&& text);
    void fillNextSlices();
    void finishFill();
    // Where the slice starting at from ends: after a line break, so that no
    // slice adds to a line already laid out.
    qsizetype sliceEnd(qsizetype from) const;

    void runUndoOrRedo(bool undo);
    void followChange(int position, int removed, int added);
    void wrapAnywhere(bool on);
    static int countEscapes(QStringView text);

    // Applies the waiting edits to the kept text.
    void applyPendingEdits() const;

    mutable QString shown_;
    int escapes_ = 0; // stand-in symbols in shown_
    // Edits made while shown_ was shared and its copy was being made.
    struct PendingEdit {
        int position;
        int removed;
        QString inserted;
    };
    mutable QList<PendingEdit> pendingEdits_;
    static void applyEdits(QString& text, const QList<PendingEdit>& edits);
    // The worker's side of unshareTextInBackground(): copies text (or takes
    // it, when it is the view's own copy already) with the edits applied.
    void takeCopyInBackground(QString text, QList<PendingEdit> edits, bool copy);
    // Every change made to shown_ itself makes a copy under way stale: the
    // copy is taken only when nothing but the waiting edits came after it.
    mutable platform::Generation shownChanges_;
    std::optional<platform::Generation::Ticket> copyTicket_; // a worker copies shown_
    bool copyInFlight() const { return copyTicket_ && shownChanges_.isCurrent(*copyTicket_); }
    // The text's length once the waiting edits are in.
    qsizetype sizeWithPendingEdits() const;
    quint64 textRevision_ = 0;
    bool exact_ = true;
    bool crlf_ = false;
    bool settingText_ = false;
    bool filling_ = false;
    bool cameInSlices_ = false;
    qsizetype filledUpTo_ = 0; // characters of shown_ in the document
    QString fillingText_;      // the text given, until it is all in
    Range fillSelection_;      // the selection to put once it is
    platform::Generation fills_;
    bool undoingOrRedoing_ = false;
    QString verbatim_; // the text given when it could not be shown exactly
    struct ProgramSelection {
        int anchor = -1;
        int position = -1;
        int revision = -1;
    };
    ProgramSelection programSelection_;
    bool keepSelectionRevealed_ = false;
    void revealSelectionAgain();
};
