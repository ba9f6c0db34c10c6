#include "editor/FoldingTextView.h"

#include "editor/DocumentColoring.h"
#include "editor/EditorFont.h"
#include "platform/HeapMemory.h"
#include "platform/NotificationHub.h"
#include "platform/NotificationNames.h"

#include <QAction>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr qreal kChipGap = 6;
constexpr qreal kChipPadding = 12;
constexpr qreal kChipRadius = 4;
const QString kChipText = QStringLiteral("\u22EF");

const QStringList& droppableExtensions()
{
    static const QStringList list = {QStringLiteral("tex"), QStringLiteral("ltx"), QStringLiteral("latex"),
                                     QStringLiteral("sty"), QStringLiteral("cls"), QStringLiteral("bib"),
                                     QStringLiteral("bst"), QStringLiteral("txt"), QStringLiteral("md"),
                                     QStringLiteral("def"), QStringLiteral("clo")};
    return list;
}

QList<QUrl> fileURLs(const QMimeData* data)
{
    QList<QUrl> urls;
    if (!data || !data->hasUrls())
        return urls;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        urls.append(url);
    }
    return urls;
}

// Laying out a line of millions of characters takes some tens of megabytes
// of glyph memory, which Qt frees and takes again on every edit of the line.
// Blocks that large normally come from fresh zeroed pages of the system,
// which cost more than the layout itself; once such a line is shown, large
// blocks come from the heap and freed ones stay there for the next edit.
void keepLargeAllocationsInHeap()
{
#ifdef __GLIBC__
    static const bool once = [] {
        constexpr int kLarge = 256 * 1024 * 1024;
        mallopt(M_MMAP_THRESHOLD, kLarge);
        mallopt(M_TRIM_THRESHOLD, kLarge);
        return true;
    }();
    Q_UNUSED(once);
#endif
}

// Hands the heap's free memory back to the system once the current events
// are done (a closed view's document is freed after its destructor).
void releaseFreeHeapMemoryLater()
{
    QTimer::singleShot(0, QCoreApplication::instance(), &platform::releaseFreeHeapMemory);
}

} // namespace

FoldingTextView::FoldingTextView(QWidget* parent)
    : EditorTextView(parent)
    , foldController_(std::make_unique<FoldController>())
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setAcceptDrops(true);
    setUndoRedoEnabled(true);
    foldController_->onChange = [this](std::optional<FoldTextRange> range) { applyFoldChange(range); };
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int removed, int added) {
        // The colours move with the text once the layout has the edit (see editLaidOut).
        pendingFormatShift_ = PendingShift{position, removed, added};
        keepLongLineLayouts(position, added);
        // Folds (their chips and click areas) move with the text at once; the
        // next scan only confirms them. A whole new text waits for its scan.
        if (!isSettingText())
            foldController_->followEdit(position, removed, added);
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { keepCaretOutOfFolds(); });
    // Lines scrolled into view are coloured before they are painted.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!isSettingText())
            colorShown();
    });
    viewport()->setMouseTracking(true);
    applyFontAndParagraphStyle();
    applyThemeColors();
}

FoldingTextView::~FoldingTextView()
{
    // The glyph memory of a very long line stays in the heap for its edits;
    // with the view gone it is not needed any more.
    if (showedLongLine_)
        releaseFreeHeapMemoryLater();
}

// --- Colouring ----------------------------------------------------------------

SyntaxColoring::Language FoldingTextView::language() const
{
    return syntaxIsBibtex_ ? SyntaxColoring::Language::bibtex : SyntaxColoring::Language::latex;
}

void FoldingTextView::colorRange(int location, int length)
{
    // An edit over many lines (Replace All, a large paste or undo) recolours
    // what shows; its other lines are coloured when they come into view.
    const QTextBlock first = document()->findBlock(location);
    const QTextBlock last = document()->findBlock(location + std::max(length, 0));
    if (first.isValid() && last.isValid() && last.blockNumber() - first.blockNumber() > kColoredEditLines) {
        colorAll();
        return;
    }
    DocumentColoring::highlight(document(), language(), location, length, coloredDark_, coloredStamp_);
}

void FoldingTextView::colorAll()
{
    coloredDark_ = isDarkAppearance(this);
    // Every line coloured before is stale now; the ones on screen are
    // coloured again at once, the others when they come into view.
    coloredStamp_ = (coloredStamp_ + 1) % kColoredStampLimit;
    colorShown();
}

FoldingTextView::ColoredPlace FoldingTextView::currentPlace() const
{
    return ColoredPlace{firstVisibleBlock().blockNumber(), viewport()->height(), coloredStamp_};
}

void FoldingTextView::colorShown()
{
    QTextDocument* doc = document();
    const QTextBlock top = firstVisibleBlock();
    if (!top.isValid() || doc->isEmpty())
        return;
    coloredPlace_ = currentPlace();
    // The lines on screen, and as many again above and below them: a line
    // coloured after it was laid out for the screen is laid out again, so
    // the next page is coloured while it is still out of sight.
    const QPointF offset = contentOffset();
    const qreal bottom = viewport()->height();
    QTextBlock last = top;
    int shown = 1;
    for (QTextBlock b = top.next(); b.isValid(); b = b.next()) {
        if (!b.isVisible())
            continue;
        if (blockBoundingGeometry(b).translated(offset).top() > bottom)
            break;
        last = b;
        ++shown;
    }
    QTextBlock from = top;
    for (int i = 0; i < shown && from.previous().isValid(); ++i)
        from = from.previous();
    QTextBlock to = last;
    for (int i = 0; i < shown && to.next().isValid(); ++i)
        to = to.next();

    // Those not coloured in this scheme yet.
    QTextBlock first;
    QTextBlock lastStale;
    for (QTextBlock b = from;; b = b.next()) {
        if (b.isVisible() && b.userState() != coloredStamp_) {
            if (!first.isValid())
                first = b;
            lastStale = b;
        }
        if (b == to)
            break;
    }
    if (!first.isValid())
        return;
    // With the rest of their paragraphs (up to a blank line, within limits),
    // so that a formula across lines is seen whole.
    for (int i = 0; i < kColoredContextLines && first.previous().isValid() && !DocumentColoring::isBlankBlock(first.previous());
         ++i)
        first = first.previous();
    for (int i = 0; i < kColoredContextLines && lastStale.next().isValid() && !DocumentColoring::isBlankBlock(lastStale.next());
         ++i)
        lastStale = lastStale.next();
    DocumentColoring::colorBlocks(doc, language(), first, lastStale, coloredDark_, coloredStamp_);
}

void FoldingTextView::resizeEvent(QResizeEvent* event)
{
    EditorTextView::resizeEvent(event);
    colorShown();
}

void FoldingTextView::showEvent(QShowEvent* event)
{
    EditorTextView::showEvent(event);
    colorShown();
}

void FoldingTextView::applyFontAndParagraphStyle()
{
    const QFont font = editorFont();
    if (font != this->font() || font != document()->defaultFont()) {
        setFont(font);
        document()->setDefaultFont(font);
    }
    // Eight points of inset around the text, like the margin of a page.
    document()->setDocumentMargin(8);
    viewport()->update();
}

void FoldingTextView::applyThemeColors()
{
    const bool dark = isDarkAppearance(parentWidget() ? parentWidget() : static_cast<QWidget*>(this));
    QPalette p = palette();
    const QColor text = themeColor(ThemeColorID::baseText, dark);
    QColor selection = text;
    selection.setAlphaF(0.2);
    p.setColor(QPalette::Base, themeColor(ThemeColorID::editorBg, dark));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Highlight, selection);
    p.setColor(QPalette::HighlightedText, text);
    coloredDark_ = dark;
    setPalette(p);
    if (!document()->isEmpty())
        colorAll();
    viewport()->update();
}

void FoldingTextView::changeEvent(QEvent* event)
{
    EditorTextView::changeEvent(event);
    // A switch between light and dark re-colours the text in the new scheme.
    if (event->type() == QEvent::PaletteChange && isDarkAppearance(parentWidget()) != coloredDark_)
        applyThemeColors();
}

// --- Folding ------------------------------------------------------------------

const FoldTextRange* FoldingTextView::hiddenRangeAt(int position) const
{
    for (const FoldTextRange& h : foldController_->hiddenRanges()) {
        if (h.location > position)
            break;
        if (h.contains(position))
            return &h;
    }
    return nullptr;
}

void FoldingTextView::applyFoldChange(std::optional<FoldTextRange> range)
{
    QTextDocument* doc = document();
    const int n = doc->characterCount() - 1;
    int from = 0;
    int to = n;
    if (range) {
        from = std::clamp(range->location, 0, n);
        to = std::clamp(range->end(), from, n);
    }
    // The first visible line stays in place: QPlainTextEdit scrolls by lines,
    // and hidden blocks hold none.
    const QTextBlock top = firstVisibleBlock();
    const int topNumber = top.isValid() ? top.blockNumber() : 0;

    const QList<FoldTextRange>& hidden = foldController_->hiddenRanges();
    qsizetype h = 0;
    int changedFrom = -1;
    int changedTo = -1;
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        const int p = b.position();
        while (h < hidden.size() && hidden[h].end() <= p)
            ++h;
        bool hide = false;
        for (qsizetype i = h; i < hidden.size() && hidden[i].location <= p; ++i) {
            if (hidden[i].contains(p)) {
                hide = true;
                break;
            }
        }
        if (b.isVisible() == hide) {
            b.setVisible(!hide);
            if (changedFrom < 0)
                changedFrom = p;
            changedTo = p + b.length();
        }
        if (p == to)
            break;
    }
    if (changedFrom >= 0) {
        doc->markContentsDirty(changedFrom, std::min(changedTo, n) - changedFrom);
        QTextBlock keep = doc->findBlockByNumber(topNumber);
        while (keep.isValid() && !keep.isVisible())
            keep = keep.previous();
        if (keep.isValid())
            verticalScrollBar()->setValue(keep.firstLineNumber());
    }
    colorShown();
    viewport()->update();
    emit foldLayoutChanged();
}

void FoldingTextView::keepCaretOutOfFolds()
{
    // The caret never rests in hidden text: moving into a folded body opens it.
    const int position = textCursor().position();
    if (!textCursor().block().isVisible() || hiddenRangeAt(position))
        foldController_->unfoldContaining(position);
}

void FoldingTextView::paintEvent(QPaintEvent* event)
{
    // Lines also come into view without a scroll signal: a jump to a line, a
    // search or a restored place moves the text with the scroll bar's
    // signals blocked. What is about to be drawn is coloured first; lines
    // coloured already cost a look at their stamp.
    if (!isSettingText() && currentPlace() != coloredPlace_)
        colorShown();
    EditorTextView::paintEvent(event);
    if (foldController_->folded().isEmpty()) {
        chipHits_.clear();
        return;
    }
    QPainter painter(viewport());
    drawFoldChips(painter);
}

void FoldingTextView::drawFoldChips(QPainter& painter)
{
    chipHits_.clear();
    const QSet<QString>& folded = foldController_->folded();
    if (folded.isEmpty())
        return;
    QFont chipFont = font();
    chipFont.setWeight(QFont::Medium);
    chipFont.setPointSizeF(std::max(font().pointSizeF() - 2, 9.0));
    const QFontMetricsF metrics(chipFont);
    const qreal w = metrics.horizontalAdvance(kChipText);
    const qreal lineH = editorLineHeight(font()).lineHeight;
    const QColor accent = themeColor(ThemeColorID::foldAccent, coloredDark_);
    QColor fill = accent;
    fill.setAlphaF(0.25);
    QColor border = accent;
    border.setAlphaF(0.6);
    const QPointF offset = contentOffset();
    const QRectF visible = viewport()->rect();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(chipFont);

    for (const FoldRange& r : foldController_->ranges()) {
        if (!folded.contains(r.id))
            continue;
        // A fold inside a folded body has no line to sit on.
        if (hiddenRangeAt(r.headerCharRange.location))
            continue;
        const QTextBlock block = document()->findBlock(r.headerCharRange.location);
        if (!block.isValid() || !block.isVisible())
            continue;
        const QRectF frame = blockBoundingGeometry(block).translated(offset);
        const QTextLayout* layout = block.layout();
        qreal lineWidth = frame.width();
        qreal lineX = frame.left();
        if (layout && layout->lineCount() > 0) {
            lineWidth = layout->lineAt(0).naturalTextWidth();
            lineX = frame.left() + layout->position().x() + layout->lineAt(0).x();
        }
        const QRectF chip(lineX + lineWidth + kChipGap, frame.top() + 2, w + kChipPadding, lineH - 4);
        chipHits_.append({r.id, chip.adjusted(-2, -1, 2, 1)});
        if (!chip.adjusted(-2, -2, 2, 2).intersects(visible))
            continue;
        QPainterPath path;
        path.addRoundedRect(chip, kChipRadius, kChipRadius);
        painter.fillPath(path, fill);
        painter.setPen(QPen(border, 0.5));
        painter.drawPath(path);
        painter.setPen(accent);
        painter.drawText(chip, Qt::AlignCenter, kChipText);
    }
}

void FoldingTextView::mousePressEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    for (const ChipHit& hit : std::as_const(chipHits_)) {
        if (hit.rect.contains(p)) {
            // The click folds or unfolds; it neither moves the caret nor selects.
            foldController_->toggle(hit.id);
            event->accept();
            return;
        }
    }
    EditorTextView::mousePressEvent(event);
}

void FoldingTextView::mouseMoveEvent(QMouseEvent* event)
{
    // The view decides the pointer's shape; Qt's own choice (a hand over a
    // list marker) reads every line of the document at each move.
    bool overChip = false;
    for (const ChipHit& hit : std::as_const(chipHits_))
        overChip = overChip || hit.rect.contains(event->position());
    const Qt::CursorShape shape = overChip ? Qt::PointingHandCursor : Qt::IBeamCursor;
    if (viewport()->cursor().shape() != shape)
        viewport()->setCursor(shape);
    EditorTextView::mouseMoveEvent(event);
}

// --- Context menu, drops, paste ----------------------------------------------

QMenu* FoldingTextView::buildContextMenu()
{
    QMenu* menu = createStandardContextMenu();
    // The menu's undo and redo go through the view's own, like the keys.
    for (auto [name, slot] : {std::pair{"edit-undo", &EditorTextView::undo}, std::pair{"edit-redo", &EditorTextView::redo}}) {
        if (QAction* action = menu->findChild<QAction*>(QLatin1String(name))) {
            action->disconnect(SIGNAL(triggered(bool)));
            connect(action, &QAction::triggered, this, slot);
        }
    }
    if (textCursor().hasSelection()) {
        menu->addSeparator();
        QAction* send = menu->addAction(kSendToAITitle);
        send->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
        connect(send, &QAction::triggered, this,
                [] { platform::postNotification(AppNotification::sendSelectionToAIRequested); });
    }
    return menu;
}

void FoldingTextView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = buildContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QList<QUrl> FoldingTextView::acceptedFileURLs(const QList<QUrl>& urls)
{
    QList<QUrl> accepted;
    for (const QUrl& url : urls) {
        if (droppableExtensions().contains(QFileInfo(url.toLocalFile()).suffix().toLower()))
            accepted.append(url);
    }
    return accepted;
}

void FoldingTextView::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = fileURLs(event->mimeData());
    if (urls.isEmpty()) {
        EditorTextView::dragEnterEvent(event);
        return;
    }
    if (acceptedFileURLs(urls).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void FoldingTextView::dragMoveEvent(QDragMoveEvent* event)
{
    const QList<QUrl> urls = fileURLs(event->mimeData());
    if (urls.isEmpty()) {
        EditorTextView::dragMoveEvent(event);
        return;
    }
    if (acceptedFileURLs(urls).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void FoldingTextView::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = fileURLs(event->mimeData());
    if (urls.isEmpty()) {
        EditorTextView::dropEvent(event);
        return;
    }
    const QList<QUrl> accepted = acceptedFileURLs(urls);
    if (!accepted.isEmpty())
        platform::postNotification(AppNotification::openFilesRequested, QVariant::fromValue(accepted));
    event->acceptProposedAction();
}

QString FoldingTextView::sanitizedPasteText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case 0x00A0:
            out += QLatin1Char(' ');
            break;
        case 0x00AD:
        case 0x200B:
        case 0x200C:
        case 0x200D:
        case 0x2060:
        case 0xFEFF:
            break;
        default:
            out += c;
        }
    }
    return out;
}

void FoldingTextView::keepLongLineLayouts(int position, int length)
{
    // A line's layout normally drops its shaped glyphs once laid out, and
    // every caret move, caret paint or cursor rectangle then shapes the whole
    // line again. For a very long line that is seconds per keystroke, so its
    // glyphs are kept (some tens of bytes per character).
    QTextDocument* doc = document();
    const QTextBlock last = doc->findBlock(position + std::max(length, 0));
    for (QTextBlock b = doc->findBlock(position); b.isValid(); b = b.next()) {
        if (b.length() > SyntaxColoring::kMaxColoredLineLength && b.layout() && !b.layout()->cacheEnabled()) {
            keepLargeAllocationsInHeap();
            showedLongLine_ = true;
            b.layout()->setCacheEnabled(true);
        }
        if (b == last)
            break;
    }
}

void FoldingTextView::editLaidOut()
{
    if (const std::optional<PendingShift> shift = std::exchange(pendingFormatShift_, std::nullopt))
        DocumentColoring::shiftFormats(document(), shift->position, shift->removed, shift->added);
}

void FoldingTextView::textWasReplaced()
{
    // Each slice of a text that came in slices was looked at as it came.
    if (!textCameInSlices())
        keepLongLineLayouts(0, document()->characterCount());
    colorAll();
    emit textReplaced();
}

void FoldingTextView::firstSliceShown()
{
    colorAll();
}

void FoldingTextView::insertPastedText(const QString& text)
{
    EditorTextView::insertPastedText(sanitizedPasteText(text));
}
