#include "editor/EditorTextView.h"

#include "editor/MouseSelection.h"
#include "platform/Scheduling.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

namespace {

// Shared by all views, so that a revision names one text of one view.
quint64 nextTextRevision()
{
    static std::atomic<quint64> last{0};
    return ++last;
}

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

// A long text goes into the view in pieces of this many characters (each
// up to the next line break), as many per turn of the event loop as fit in
// that turn's share of the main thread.
constexpr qsizetype kFillPieceChars = 32 * 1024;
constexpr qint64 kFillTurnNanoseconds = 10'000'000;

// Lines a jump's line keeps clear of the view's top and bottom edges.
constexpr int kRevealMarginLines = 3;

const QString kCRLF = QStringLiteral("\r\n");
const QString kLF = QStringLiteral("\n");

// Room for typing at the end of the live copy of the text: without it the
// first keystroke after the copy was made moves the whole text.
qsizetype withHeadroom(qsizetype size)
{
    return size + std::max<qsizetype>(size / 16, 4096);
}

// The plain-text layout with a call after it has taken in each change.
//
// It lays lines out the way Qt's plain-text layout does, but keeps no record
// of the widest line. The view always wraps at its width, so that record is
// never used; yet Qt's layout, whenever the line holding it gets narrower
// (and after the text or the width is set, that is the first line), measures
// every line of the document to find the next widest, giving each a layout
// object of its own: seconds per keystroke in a file of millions of lines.
// Lines laid out here never reach that search.
class EditorDocumentLayout final : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;
    std::function<void()> afterChange;
    // The width lines are laid out at: the view's, which the view also
    // gives Qt's layout (0 or none: no limit).
    std::function<qreal()> wrapWidth;

    QRectF blockBoundingRect(const QTextBlock& block) const override
    {
        if (block.isValid() && !laidOutAtWrapWidth(block))
            const_cast<EditorDocumentLayout*>(this)->layOutBlock(block);
        return QPlainTextDocumentLayout::blockBoundingRect(block);
    }

    // Lines wrap at the view's width, so that is the text's width too,
    // whatever width Qt's layout was last given.
    QSizeF documentSize() const override
    {
        const QSizeF size = QPlainTextDocumentLayout::documentSize();
        const qreal width = wrapWidth ? wrapWidth() : 0;
        return width > 0 ? QSizeF(width, size.height()) : size;
    }

protected:
    void documentChanged(int from, int removed, int added) override
    {
        QTextDocument* doc = document();
        const QTextBlock first = doc->findBlock(from);
        const QTextBlock last = doc->findBlock(std::max(0, from + removed + added - 1));
        if (first.isValid() && first == last && doc->blockCount() == blockCount_) {
            // An edit inside one line, as typing mostly is: the line is laid
            // out again and repainted alone while its height stays.
            const qreal oldHeight = blockBoundingRect(first).height();
            layOutBlock(first);
            if (blockBoundingRect(first).height() == oldHeight)
                emit updateBlock(first);
            else
                emit update(QRectF(0., -doc->documentMargin(), kWholeDocument, kWholeDocument));
        } else {
            QPlainTextDocumentLayout::documentChanged(from, removed, added);
        }
        blockCount_ = doc->blockCount();
        if (afterChange)
            afterChange();
    }

private:
    static constexpr qreal kWholeDocument = 1e9;

    // The width a line of this block may take, as Qt's layout works it out.
    qreal availableWidth(const QTextBlock& block, const QTextOption& option) const
    {
        int extraMargin = 0;
        if (option.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
            extraMargin = QFontMetrics(block.charFormat().font()).horizontalAdvance(QChar(0x21B5));
        const qreal width = wrapWidth ? wrapWidth() : 0;
        const qreal available = (width > 0 ? width : qreal(INT_MAX)) - 2 * document()->documentMargin() - extraMargin;
        // A line keeps its width in 24.8 fixed point.
        return std::min(available, qreal(INT_MAX / 256));
    }

    // A block laid out before the view's width last changed is laid out
    // again when it is next measured or shown; the others keep the lines
    // they were given.
    bool laidOutAtWrapWidth(const QTextBlock& block) const
    {
        const QTextLayout* layout = block.layout();
        if (layout->lineCount() == 0)
            return false;
        return std::abs(layout->lineAt(0).width() - availableWidth(block, document()->defaultTextOption())) < 0.5;
    }

    void layOutBlock(const QTextBlock& block)
    {
        QTextDocument* doc = document();
        const qreal margin = doc->documentMargin();
        QTextLayout* layout = block.layout();
        const QTextOption option = doc->defaultTextOption();
        layout->setTextOption(option);
        const qreal available = availableWidth(block, option);
        qreal height = 0;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(available);
            line.setPosition(QPointF(margin, height));
            height += line.height();
            if (line.leading() < 0)
                height += std::ceil(line.leading());
        }
        layout->endLayout();
        const int linesBefore = doc->lineCount();
        QTextBlock(block).setLineCount(block.isVisible() ? layout->lineCount() : 0);
        if (doc->lineCount() != linesBefore)
            emit documentSizeChanged(documentSize());
    }

    // The block count the base layout last saw; an edit that keeps it and
    // stays in one block is laid out here.
    int blockCount_ = -1;
};

} // namespace

EditorTextView::EditorTextView(QWidget* parent)
    : QPlainTextEdit(parent)
    , mouseSelection_(new MouseSelection(*this))
{
    // Qt's plain-text layout repaints only the edited line when an edit stays
    // in one line; any layout-format change made while the edit is reported
    // widens it to whole lines, and the layout then repaints the whole view.
    // Such changes wait until the layout has taken in the edit.
    auto* doc = new QTextDocument(this);
    auto* layout = new EditorDocumentLayout(doc);
    layout->afterChange = [this] { editLaidOut(); };
    layout->wrapWidth = [this] { return lineWrapMode() == NoWrap ? 0. : qreal(viewport()->width()); };
    doc->setDocumentLayout(layout);
    setDocument(doc);
    textRevision_ = nextTextRevision();
    // textChanged follows the widget's document even when it is replaced.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        textRevision_ = nextTextRevision();
        if (!settingText_)
            emit userEdited();
    });
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int position, int removed, int added) { followChange(position, removed, added); });
}

int EditorTextView::countEscapes(QStringView text)
{
    int count = 0;
    for (QChar c : text) {
        for (const Escape& e : kEscapes)
            count += c.unicode() == e.shown;
    }
    return count;
}

namespace {

bool hasLineLongerThan(QStringView text, qsizetype limit)
{
    qsizetype start = 0;
    while (start + limit < text.size()) {
        const qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            return true;
        if (end - start > limit)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

void EditorTextView::wrapAnywhere(bool on)
{
    if (on != wrapsAnywhere())
        setWordWrapMode(on ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void EditorTextView::followChange(int position, int removed, int added)
{
    // The slices of a long text are in shown_ already.
    if (settingText_ || filling_)
        return;
    // An edit that makes a very long line (a paste, an undo) switches to
    // wrapping anywhere before the layout takes the edit in.
    if (added > 0 && !wrapsAnywhere()) {
        const QTextBlock last = document()->findBlock(position + added);
        for (QTextBlock b = document()->findBlock(position); b.isValid(); b = b.next()) {
            if (b.length() > kMaxWordWrappedLineLength) {
                wrapAnywhere(true);
                break;
            }
            if (b == last)
                break;
        }
    }
    const int length = document()->characterCount() - 1;
    const qsizetype size = sizeWithPendingEdits();
    if (position < 0 || position + removed > size || size - removed + added != length) {
        // Not a change this copy can follow: read the whole text again.
        pendingEdits_.clear();
        shownChanges_.invalidate();
        shown_ = document()->toRawText();
        shown_.replace(QChar(kBlockBreak), QLatin1Char('\n'));
        escapes_ = countEscapes(shown_);
        return;
    }
    QString inserted;
    if (added > 0) {
        QTextCursor c(document());
        c.setPosition(position);
        c.setPosition(position + added, QTextCursor::KeepAnchor);
        inserted = c.selectedText();
        inserted.replace(QChar(kBlockBreak), QLatin1Char('\n'));
    }
    // While a worker copies the shared text, the edit waits for the copy
    // rather than copying the whole text here. (Stand-in symbols are rare;
    // counting the removed ones needs the text as it stands.)
    if (copyInFlight() && !shown_.isDetached() && escapes_ == 0) {
        escapes_ += countEscapes(inserted);
        pendingEdits_.append(PendingEdit{position, removed, std::move(inserted)});
        return;
    }
    applyPendingEdits();
    escapes_ += countEscapes(QStringView(shown_).mid(position, removed)) * -1 + countEscapes(inserted);
    shown_.replace(position, removed, inserted);
    shownChanges_.invalidate();
}

qsizetype EditorTextView::sizeWithPendingEdits() const
{
    qsizetype size = shown_.size();
    for (const PendingEdit& edit : pendingEdits_)
        size += edit.inserted.size() - edit.removed;
    return size;
}

void EditorTextView::applyEdits(QString& text, const QList<PendingEdit>& edits)
{
    for (const PendingEdit& edit : edits)
        text.replace(edit.position, edit.removed, edit.inserted);
}

void EditorTextView::applyPendingEdits() const
{
    if (pendingEdits_.isEmpty())
        return;
    applyEdits(shown_, pendingEdits_);
    pendingEdits_.clear();
    shownChanges_.invalidate();
}

const QString& EditorTextView::shownText() const
{
    applyPendingEdits();
    return shown_;
}

void EditorTextView::undo()
{
    runUndoOrRedo(true);
}

void EditorTextView::redo()
{
    runUndoOrRedo(false);
}

void EditorTextView::runUndoOrRedo(bool undo)
{
    undoingOrRedoing_ = true;
    if (undo)
        QPlainTextEdit::undo();
    else
        QPlainTextEdit::redo();
    undoingOrRedoing_ = false;
}

void EditorTextView::mousePressEvent(QMouseEvent* event)
{
    keepSelectionRevealed_ = false;
    if (!mouseSelection_->press(event))
        QPlainTextEdit::mousePressEvent(event);
}

void EditorTextView::mouseMoveEvent(QMouseEvent* event)
{
    if (!mouseSelection_->move(event))
        QPlainTextEdit::mouseMoveEvent(event);
}

void EditorTextView::mouseReleaseEvent(QMouseEvent* event)
{
    mouseSelection_->release(event);
    // Qt's control has no press of the left button to finish; it pastes on
    // a middle click and asks for an input panel.
    QPlainTextEdit::mouseReleaseEvent(event);
}

void EditorTextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!mouseSelection_->doubleClick(event))
        QPlainTextEdit::mouseDoubleClickEvent(event);
}

void EditorTextView::wheelEvent(QWheelEvent* event)
{
    keepSelectionRevealed_ = false;
    QPlainTextEdit::wheelEvent(event);
}

void EditorTextView::resizeEvent(QResizeEvent* event)
{
    // Qt's view drops the layout of every line of the document when its
    // width changes (and gives each line a layout object of its own to do
    // so): half a second for a 36 MB text at each panel shown or hidden.
    // The layout here lays a line out again at the new width when it is next
    // measured or shown, so Qt is told that the width stayed.
    if (event->oldSize().width() != event->size().width() && lineWrapMode() != NoWrap) {
        QResizeEvent sameWidth(event->size(), QSize(event->size().width(), event->oldSize().height()));
        QPlainTextEdit::resizeEvent(&sameWidth);
        viewport()->update();
    } else {
        QPlainTextEdit::resizeEvent(event);
    }
    revealSelectionAgain();
}

void EditorTextView::keyPressEvent(QKeyEvent* event)
{
    keepSelectionRevealed_ = false;
    // The text widget would undo on its own, past the slots above. (Looking
    // up the key bindings costs; plain typing has no Ctrl or Alt.)
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
        const bool isUndo = event->matches(QKeySequence::Undo);
        if ((isUndo || event->matches(QKeySequence::Redo)) && !isReadOnly()) {
            runUndoOrRedo(isUndo);
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void EditorTextView::unshareTextInBackground()
{
    applyPendingEdits();
    // A text still going in is made the view's own once it is all in.
    if (filling_ || shown_.isDetached() || copyInFlight())
        return;
    copyTicket_ = shownChanges_.current();
    takeCopyInBackground(shown_, {}, true);
}

void EditorTextView::takeCopyInBackground(QString text, QList<PendingEdit> edits, bool copy)
{
    struct Taken {
        QString text;
        qsizetype applied = 0;
    };
    const platform::Generation::Ticket ticket = *copyTicket_;
    platform::runInBackground<Taken>(
        [text = std::move(text), edits = std::move(edits), copy]() mutable {
            Taken taken;
            if (copy) {
                taken.text.reserve(withHeadroom(text.size()));
                taken.text.append(text.constData(), text.size());
            } else {
                taken.text = std::move(text);
            }
            // An edit near the start moves the whole text: that happens here.
            applyEdits(taken.text, edits);
            taken.applied = edits.size();
            return taken;
        },
        this, [this, ticket](Taken taken) {
            // The text changed since (it was read with edits waiting, or set
            // anew): this copy is of no use.
            if (!shownChanges_.isCurrent(ticket)) {
                if (copyTicket_ == ticket)
                    copyTicket_.reset();
                platform::releaseInBackground(std::move(taken.text));
                return;
            }
            // The first edits waiting are those the worker made; edits typed
            // meanwhile go into the copy on a worker as well, until none is left.
            pendingEdits_.remove(0, taken.applied);
            if (!pendingEdits_.isEmpty()) {
                takeCopyInBackground(std::move(taken.text), pendingEdits_, false);
                return;
            }
            copyTicket_.reset();
            // The text handed out may hold the last reference to the old one.
            platform::releaseInBackground(std::exchange(shown_, std::move(taken.text)));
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

bool EditorTextView::hasOnlyCRLFBreaks(const QString& text)
{
    const qsizetype pairs = text.count(kCRLF);
    return pairs > 0 && pairs == text.count(QLatin1Char('\r')) && pairs == text.count(QLatin1Char('\n'));
}

QString EditorTextView::escapedForDisplay(const QString& text)
{
    // Most texts need no escape: they are shared, not copied.
    const auto needsEscape = [](QChar c) {
        return std::any_of(std::begin(kEscapes), std::end(kEscapes), [c](const Escape& e) { return c.unicode() == e.real; });
    };
    const qsizetype first = std::find_if(text.cbegin(), text.cend(), needsEscape) - text.cbegin();
    if (first == text.size())
        return text;
    QString shown = text;
    for (auto it = shown.begin() + first; it != shown.end(); ++it) {
        for (const Escape& e : kEscapes) {
            if (it->unicode() == e.real)
                *it = QChar(e.shown);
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

QString EditorTextView::shownForm(const QString& text) const
{
    // Text from outside takes the text's own line breaks: a plain break here,
    // written back as CR LF in a CR LF text. (Put in as it stands, a CR LF
    // would make two line breaks.)
    QString shown = text;
    shown.replace(kCRLF, kLF);
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return escapedForDisplay(shown);
}

QString EditorTextView::string() const
{
    if (filling_)
        return fillingText_;
    if (!exact_)
        return verbatim_;
    applyPendingEdits();
    if (escapes_ == 0 && !crlf_)
        return shown_;
    QString text = escapes_ ? unescapedFromDisplay(shown_) : shown_;
    if (crlf_)
        text.replace(kLF, kCRLF);
    return text;
}

EditorTextView::Prepared EditorTextView::prepared(const QString& text)
{
    Prepared p;
    p.exact = canEscape(text);
    p.crlf = p.exact && hasOnlyCRLFBreaks(text);
    if (p.exact) {
        p.shown = escapedForDisplay(p.crlf ? QString(text).replace(kCRLF, kLF) : text);
    } else {
        p.verbatim = text;
        p.shown = text;
    }
    // Decided before the text is laid out: laid out with word wrapping, a
    // very long unbroken line alone would take seconds.
    p.wrapAnywhere = hasLineLongerThan(p.shown, kMaxWordWrappedLineLength);
    // The document makes a block break of these; the view's copy holds a
    // line feed there, as the document gives its blocks back.
    p.shown.replace(QChar(kBlockBreak), QLatin1Char('\n'));
    // The live copy takes room for typing; a text still shared with the
    // caller's is copied on a worker later, not here.
    if (p.shown.isDetached())
        p.shown.reserve(withHeadroom(p.shown.size()));
    p.escapes = countEscapes(p.shown);
    p.lineCount = static_cast<int>(std::min<qsizetype>(p.shown.count(QLatin1Char('\n')) + 1, INT_MAX));
    return p;
}

void EditorTextView::adopt(Prepared&& text)
{
    pendingEdits_.clear();
    shownChanges_.invalidate();
    exact_ = text.exact;
    crlf_ = text.crlf;
    verbatim_ = std::move(text.verbatim);
    shown_ = std::move(text.shown);
    escapes_ = text.escapes;
    wrapAnywhere(text.wrapAnywhere);
}

void EditorTextView::setString(const QString& text)
{
    // A text still going in is replaced: its slices stop here.
    const bool wasFilling = std::exchange(filling_, false);
    fills_.invalidate();
    fillingText_.clear();
    lastPropagatedText = text;
    if (fillsInSlices(text)) {
        startFill(text);
        return;
    }
    settingText_ = true;
    cameInSlices_ = false;
    adopt(prepared(text));
    setPlainText(shown_);
    if (!shown_.isDetached())
        unshareTextInBackground();
    setReadOnly(!exact_);
    settingText_ = false;
    textWasReplaced();
    // Whoever waits for the long text learns that the view takes edits again.
    if (wasFilling)
        emit fillFinished();
}

void EditorTextView::startFill(const QString& text)
{
    // Nothing of the old text stays on screen while the new one is prepared.
    settingText_ = true;
    cameInSlices_ = true;
    adopt(Prepared{});
    setPlainText(QString());
    settingText_ = false;
    filling_ = true;
    fillingText_ = text;
    fillSelection_ = {};
    filledUpTo_ = 0;
    setReadOnly(true);
    const platform::Generation::Ticket ticket = fills_.next();
    emit fillStarted();
    platform::runInBackground<Prepared>([text] { return prepared(text); }, this, [this, ticket](Prepared p) {
        if (fills_.isCurrent(ticket))
            fillFirstSlice(std::move(p));
    });
}

qsizetype EditorTextView::sliceEnd(qsizetype from) const
{
    const qsizetype at = from + kFillPieceChars;
    if (at >= shown_.size())
        return shown_.size();
    const qsizetype lineBreak = shown_.indexOf(QLatin1Char('\n'), at);
    return lineBreak < 0 ? shown_.size() : lineBreak + 1;
}

void EditorTextView::fillFirstSlice(Prepared&& text)
{
    emit fillSlicesBegin(text.lineCount);
    settingText_ = true;
    adopt(std::move(text));
    filledUpTo_ = sliceEnd(0);
    setPlainText(shown_.first(filledUpTo_));
    settingText_ = false;
    firstSliceShown();
    fillNextSlices();
}

void EditorTextView::fillNextSlices()
{
    if (filledUpTo_ >= shown_.size()) {
        finishFill();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    QTextDocument* doc = document();
    // The slices are the text as set, no edit to undo.
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    settingText_ = true;
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    do {
        const qsizetype to = sliceEnd(filledUpTo_);
        end.insertText(shown_.sliced(filledUpTo_, to - filledUpTo_));
        filledUpTo_ = to;
    } while (filledUpTo_ < shown_.size() && clock.nsecsElapsed() < kFillTurnNanoseconds);
    settingText_ = false;
    doc->setUndoRedoEnabled(undo);
    const platform::Generation::Ticket ticket = fills_.current();
    platform::runOnMainLater(
        [this, ticket] {
            if (fills_.isCurrent(ticket))
                fillNextSlices();
        },
        this);
}

void EditorTextView::finishFill()
{
    filling_ = false;
    fillingText_.clear();
    if (!shown_.isDetached())
        unshareTextInBackground();
    setReadOnly(!exact_);
    setSelectedRange(fillSelection_);
    textWasReplaced();
    emit fillFinished();
}

int EditorTextView::textOffset(int shown) const
{
    if (!crlf_)
        return shown;
    // Every block break before the offset stands for one more unit (the CR).
    return shown + document()->findBlock(shown).blockNumber();
}

int EditorTextView::shownOffset(int text) const
{
    if (!crlf_)
        return text;
    const QTextDocument* doc = document();
    // The last block whose start, counted in the text, is not after the offset.
    int low = 0;
    int high = doc->blockCount() - 1;
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (doc->findBlockByNumber(mid).position() + mid <= text)
            low = mid;
        else
            high = mid - 1;
    }
    const QTextBlock block = doc->findBlockByNumber(low);
    // An offset between a CR and its LF stands at the line's end.
    return std::min(text - low, block.position() + block.length() - 1);
}

EditorTextView::Range EditorTextView::selectedRange() const
{
    if (filling_)
        return fillSelection_;
    const QTextCursor c = textCursor();
    const int start = textOffset(c.selectionStart());
    return Range{start, textOffset(c.selectionEnd()) - start};
}

void EditorTextView::setSelectedRange(Range range)
{
    if (filling_) {
        const int length = static_cast<int>(std::min<qsizetype>(fillingText_.size(), INT_MAX));
        const int start = std::clamp(range.location, 0, length);
        fillSelection_ = {start, std::clamp(range.length, 0, length - start)};
        return;
    }
    const int length = document()->characterCount() - 1;
    const int start = std::clamp(shownOffset(std::max(range.location, 0)), 0, length);
    const int end = std::clamp(shownOffset(std::max(range.location, 0) + std::max(range.length, 0)), start, length);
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
    c.insertText(shownForm(text));
    setTextCursor(c);
}

void EditorTextView::markProgramSelection()
{
    const QTextCursor c = textCursor();
    programSelection_ = {c.anchor(), c.position(), document()->revision()};
}

void EditorTextView::revealProgramSelection()
{
    keepSelectionRevealed_ = true;
    revealSelectionAgain();
}

void EditorTextView::revealSelectionAgain()
{
    if (!keepSelectionRevealed_ || !hasProgramSelection()) {
        keepSelectionRevealed_ = false;
        return;
    }
    // A line at the very edge is easily lost (a panel or the window settling
    // takes a few lines): one that is not clear of both edges is centred.
    const int margin = kRevealMarginLines * fontMetrics().lineSpacing();
    const QRect comfortable = viewport()->rect().adjusted(0, margin, 0, -margin);
    if (!comfortable.contains(cursorRect()))
        centerCursor();
}

bool EditorTextView::hasProgramSelection() const
{
    const QTextCursor c = textCursor();
    return c.hasSelection() && c.anchor() == programSelection_.anchor && c.position() == programSelection_.position
        && document()->revision() == programSelection_.revision;
}

QMimeData* EditorTextView::createMimeDataFromSelection() const
{
    // The exact characters, where the document's own copy would turn
    // paragraph separators into line feeds and no-break spaces into spaces.
    const Range range = selectedRange();
    auto* data = new QMimeData;
    data->setText(string().mid(range.location, range.length));
    return data;
}

void EditorTextView::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source || !source->hasText())
        return;
    insertPastedText(source->text());
}

void EditorTextView::insertPastedText(const QString& text)
{
    QTextCursor c = textCursor();
    c.insertText(shownForm(text));
    setTextCursor(c);
    ensureCursorVisible();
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
