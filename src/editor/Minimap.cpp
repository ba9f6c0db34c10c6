#include "editor/Minimap.h"

#include "editor/FoldingTextView.h"
#include "editor/SyntaxColoring.h"
#include "platform/Scheduling.h"
#include "theme/Theme.h"
#include "theme/WindowStyle.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>

namespace minimap {

namespace {

constexpr double kBarTop = 0.15;    // share of the line height above a bar
constexpr double kBarHeight = 0.7;  // share of the line height a bar fills
constexpr double kMinBarHeight = 0.5;
constexpr double kMinRunWidth = 0.01;

} // namespace

DocumentSnapshot takeSnapshot(const QTextDocument* document, const Colouring& colouring)
{
    DocumentSnapshot snapshot;
    snapshot.text = document->toRawText();
    const int count = document->blockCount();
    snapshot.visible.reserve(count);
    QList<QStringView> lines;
    lines.reserve(count);
    const QStringView text = snapshot.text;
    qsizetype start = 0;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        lines.append(text.mid(start, b.length() - 1));
        start = std::min(start + b.length(), text.size());
        snapshot.visible.append(b.isVisible());
    }
    const QList<QList<QTextLayout::FormatRange>> ranges =
        DocumentColoring::lineRanges(lines, colouring.language, colouring.palette);
    snapshot.formats = QVector<QList<QTextLayout::FormatRange>>(ranges.cbegin(), ranges.cend());
    return snapshot;
}

QVector<BlockSnapshot> blocksOf(const DocumentSnapshot& snapshot)
{
    QVector<BlockSnapshot> blocks;
    blocks.reserve(snapshot.formats.size());
    const QStringView text = snapshot.text;
    qsizetype start = 0;
    for (int i = 0; i < snapshot.formats.size(); ++i) {
        qsizetype end = text.indexOf(QChar::ParagraphSeparator, start);
        if (end < 0)
            end = text.size();
        blocks.append({text.mid(start, end - start), snapshot.formats[i], snapshot.visible[i]});
        start = std::min(end + 1, text.size());
    }
    return blocks;
}

BlockRange takeBlocks(const QTextDocument* document, int firstBlock, int count, const Colouring& colouring)
{
    BlockRange range;
    range.firstBlock = firstBlock;
    range.colouring = colouring;
    QTextBlock first = document->findBlockByNumber(firstBlock);
    if (!first.isValid() || count <= 0)
        return range;
    for (int i = 0; i < BlockRange::kContextLines && first.previous().isValid()
                    && !DocumentColoring::isBlankBlock(first.previous());
         ++i) {
        first = first.previous();
        ++range.before;
    }
    range.texts.reserve(range.before + count + BlockRange::kContextLines);
    range.visible.reserve(count);
    QTextBlock b = first;
    for (int i = 0; i < range.before; ++i, b = b.next())
        range.texts.append(b.text());
    for (; range.count < count && b.isValid(); b = b.next()) {
        range.texts.append(b.text());
        range.visible.append(b.isVisible());
        ++range.count;
    }
    for (int i = 0; i < BlockRange::kContextLines && b.isValid() && !DocumentColoring::isBlankBlock(b); ++i, b = b.next())
        range.texts.append(b.text());
    return range;
}

QVector<BlockSnapshot> BlockRange::blocks() const
{
    const QList<QStringView> lines(texts.cbegin(), texts.cend());
    const QList<QList<QTextLayout::FormatRange>> ranges =
        DocumentColoring::lineRanges(lines, colouring.language, colouring.palette);
    QVector<BlockSnapshot> blocks;
    blocks.reserve(count);
    for (int i = 0; i < count; ++i)
        blocks.append({texts[before + i], ranges[before + i], visible[i]});
    return blocks;
}

int Geometry::columns() const
{
    if (!wraps || charWidth <= 0)
        return INT_MAX;
    return std::max(1, int(std::floor(textWidth / charWidth)));
}

int visualLines(int length, bool visible, int columns)
{
    if (!visible)
        return 0;
    return length <= 0 ? 1 : int((qint64(length) + columns - 1) / columns);
}

int visualLines(const BlockSnapshot& block, int columns)
{
    return visualLines(int(block.text.size()), block.visible, columns);
}

int LineTable::blockAtLine(int line) const
{
    if (firstLine.size() < 2)
        return 0;
    const auto it = std::upper_bound(firstLine.begin(), firstLine.end() - 1, line);
    return std::clamp(int(it - firstLine.begin()) - 1, 0, blockCount() - 1);
}

LineTable lineTable(const QVector<BlockSnapshot>& blocks, int columns)
{
    LineTable table;
    table.firstLine.reserve(blocks.size() + 1);
    int line = 0;
    for (const BlockSnapshot& b : blocks) {
        table.firstLine.append(line);
        line += visualLines(b, columns);
    }
    table.firstLine.append(line);
    return table;
}

LineTable lineTable(const QTextDocument* document, int columns)
{
    LineTable table;
    table.firstLine.resize(document->blockCount() + 1);
    int* out = table.firstLine.data();
    int* const end = out + document->blockCount();
    int line = 0;
    for (QTextBlock b = document->begin(); b.isValid() && out != end; b = b.next()) {
        *out++ = line;
        line += visualLines(b.length() - 1, b.isVisible(), columns);
    }
    while (out != end + 1)
        *out++ = line;
    return table;
}

double runAlpha(const QColor& color, const Colours& colours)
{
    const bool base = color.rgba() == colours.baseText.rgba();
    if (colours.dark)
        return base ? 0.35 : 0.6;
    return base ? 0.22 : 0.4;
}

void appendBlockBars(const BlockSnapshot& block, double y, const Geometry& g, const Colours& colours,
                     QVector<Bar>& bars, int fromLine, int toLine)
{
    const int n = int(block.text.size());
    if (!block.visible || n == 0)
        return;
    const int columns = g.columns();
    fromLine = std::max(fromLine, 0);
    // The characters of the lines drawn, [from, to).
    const qint64 fromChar = qint64(fromLine) * columns;
    if (fromChar >= n || toLine <= fromLine)
        return;
    const int from = int(fromChar);
    const int to = int(std::min<qint64>(n, qint64(toLine) * columns));
    // The colour of every character: base text, then the colour runs in
    // order (a later run wins where runs overlap).
    QVector<QColor> palette{colours.baseText};
    QVector<quint8> colourOf(to - from, 0);
    for (const QTextLayout::FormatRange& run : block.formats) {
        if (!run.format.hasProperty(QTextFormat::ForegroundBrush))
            continue;
        const int start = std::clamp(run.start, from, to) - from;
        const int end = std::clamp(run.start + run.length, from, to) - from;
        if (start == end)
            continue;
        const QColor c = run.format.foreground().color();
        int index = int(palette.indexOf(c));
        if (index < 0) {
            if (palette.size() >= 255)
                continue;
            index = int(palette.size());
            palette.append(c);
        }
        std::fill(colourOf.begin() + start, colourOf.begin() + end, quint8(index));
    }
    QVector<QColor> faded(palette.size());
    for (int i = 0; i < palette.size(); ++i) {
        faded[i] = palette[i];
        faded[i].setAlphaF(float(palette[i].alphaF() * runAlpha(palette[i], colours)));
    }

    const double barHeight = std::max(g.lineHeight * kBarHeight, kMinBarHeight);
    y += fromLine * g.lineHeight;
    // In 64 bits: without wrapping a line is INT_MAX columns wide.
    for (qint64 start = from; start < to; start += columns, y += g.lineHeight) {
        const int lineStart = int(start);
        const int lineEnd = int(std::min<qint64>(to, start + columns));
        int runStart = lineStart;
        while (runStart < lineEnd) {
            const quint8 colour = colourOf[runStart - from];
            int runEnd = runStart + 1;
            while (runEnd < lineEnd && colourOf[runEnd - from] == colour)
                ++runEnd;
            const double w = (runEnd - runStart) * g.charWidth;
            if (w > kMinRunWidth) {
                bars.append({QRectF((runStart - lineStart) * g.charWidth, y + g.lineHeight * kBarTop, w, barHeight),
                             faded[colour]});
            }
            runStart = runEnd;
        }
        if (lineEnd >= n)
            break;
    }
}

Window chooseWindow(double sliceTop, double sliceHeight, double pictureHeight, double cap, double pixelRatio)
{
    // In whole pixel rows, so that the window's pixels are those of the
    // whole picture; a window at the picture's end reaches its last row.
    const double ratio = pixelRatio > 0 ? pixelRatio : 1;
    const int pictureRows = std::max(int(std::ceil(pictureHeight * ratio)), 1);
    const int rows = std::clamp(int(std::max(cap, 2 * sliceHeight) * ratio), 1, pictureRows);
    const double top = sliceTop + sliceHeight / 2 - rows / ratio / 2;
    const int firstRow = std::clamp(int(std::floor(top * ratio)), 0, pictureRows - rows);
    return {firstRow / ratio, rows / ratio};
}

bool windowHolds(const Window& window, double sliceTop, double sliceHeight, double pictureHeight)
{
    constexpr double kEdge = 1.0; // points lost to whole pixel rows
    const double margin = std::max(window.height - sliceHeight, 0.0) / 4;
    const bool reachesTop = window.top <= kEdge;
    const bool reachesBottom = window.bottom() >= pictureHeight - kEdge;
    const bool topHeld = reachesTop || sliceTop >= window.top + margin;
    const bool bottomHeld = reachesBottom || sliceTop + sliceHeight <= window.bottom() - margin;
    return topHeld && bottomHeld;
}

std::pair<int, int> linesOfWindow(const Window& window, const Layout& layout, double lineHeight)
{
    const double linePts = layout.scale * lineHeight;
    const double top = std::floor((window.top - layout.vInset) / linePts) - 1;
    const double bottom = std::ceil((window.bottom() - layout.vInset) / linePts) + 1;
    const auto toInt = [](double v) { return int(std::clamp(v, -1.0, double(INT_MAX / 2))); };
    return {toInt(top), toInt(bottom)};
}

QImage drawWindow(const QVector<BlockSnapshot>& blocks, int firstBlock, const LineTable& lines, const Geometry& g,
                  const Colours& colours, const Layout& layout, double width, const Window& window,
                  double pixelRatio)
{
    const int w = std::max(int(width * pixelRatio), 1);
    const int h = std::max(qRound(window.height * pixelRatio), 1);
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || layout.scale <= 0 || g.lineHeight <= 0)
        return image;
    image.fill(Qt::transparent);
    if (lines.blockCount() == 0)
        return image;

    const auto [topLine, bottomLine] = linesOfWindow(window, layout, g.lineHeight);
    const int from = std::max(lines.blockAtLine(topLine), firstBlock);
    const int to = std::min(lines.blockAtLine(bottomLine), firstBlock + int(blocks.size()) - 1);
    QVector<Bar> bars;
    // Of a block taller than the window only the lines in the window.
    for (int i = from; i <= to; ++i)
        appendBlockBars(blocks[i - firstBlock], lines.firstLine[i] * g.lineHeight, g, colours, bars,
                        topLine - lines.firstLine[i], bottomLine + 1 - lines.firstLine[i]);

    QPainter p(&image);
    if (!p.isActive())
        return QImage();
    p.translate(0, -qRound(window.top * pixelRatio));
    p.scale(pixelRatio, pixelRatio);
    p.translate(layout.hInset, layout.vInset);
    p.scale(layout.scale, layout.scale);
    for (const Bar& bar : bars)
        p.fillRect(bar.rect, bar.color);
    return image;
}

Picture drawPicture(const DocumentSnapshot& snapshot, const Geometry& g, const Colours& colours, QSizeF viewSize,
                    double pixelRatio, double scale, double hInset, double vInset)
{
    Picture picture;
    const QVector<BlockSnapshot> blocks = blocksOf(snapshot);
    picture.lines = lineTable(blocks, g.columns());
    picture.docH = std::max(picture.lines.totalLines() * g.lineHeight, 1.0);
    const Layout layout{scale, hInset, vInset};
    const int rows = std::max(int(layout.pictureHeight(picture.docH, viewSize.height()) * pixelRatio), 1);
    picture.image = drawWindow(blocks, 0, picture.lines, g, colours, layout, viewSize.width(),
                               Window{0, rows / pixelRatio}, pixelRatio);
    return picture;
}

double mapScrollOffset(double docH, double scale, double yText, double visH, double viewH, double vInset)
{
    const double mapH = docH * scale;
    const double room = viewH - 2 * vInset;
    if (mapH <= 0 || mapH <= room)
        return 0;
    double p = docH - visH >= 1 ? yText / (docH - visH) : yText;
    p = std::clamp(p, 0.0, 1.0);
    return p * std::max(mapH - room, 0.0);
}

} // namespace minimap

namespace {

constexpr double kMinDelaySeconds = 0.5;
constexpr double kMaxDelaySeconds = 3.0;
constexpr double kDelayFactor = 2.5;
const QColor kLightViewportGray(142, 142, 147, 51); // the system gray at alpha 0.2

} // namespace

struct MinimapView::Result {
    QImage image;
    minimap::LineTable lines;
    minimap::Window window;
    double docH = 0;
    double scale = 0;
    double lineHeight = 0;
    double ratio = 1;
    double sliceTop = 0; // where the part that shows was when it started
    double workerSeconds = 0;
};

MinimapView::MinimapView(QWidget* parent)
    : QWidget(parent)
    , renderTimer_(new QTimer(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    renderTimer_->setSingleShot(true);
    renderTimer_->setTimerType(Qt::PreciseTimer);
    connect(renderTimer_, &QTimer::timeout, this, &MinimapView::render);
}

MinimapView::~MinimapView() = default;

void MinimapView::setTextView(QPlainTextEdit* view)
{
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    if (view_)
        view_->viewport()->removeEventFilter(this);
    view_ = view;
    lastScrollValue_ = view ? view->verticalScrollBar()->value() : -1;
    cachedImage_ = QImage();
    window_ = {};
    dirtyCharRange_.reset();
    lines_ = {};
    currentLinesValid_ = false;
    currentLines_ = {};
    if (view) {
        connections_ << connect(view->document(), &QTextDocument::contentsChange, this,
                                [this](int position, int, int added) {
                                    noteTextChange(position, added);
                                    addDirtyRange(position, added);
                                    scheduleRender();
                                });
        // Page steps scroll the text with the scroll bar's signals blocked;
        // every scroll also asks for the viewport to be redrawn.
        connections_ << connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this,
                                &MinimapView::textScrolled);
        connections_ << connect(view, &QPlainTextEdit::updateRequest, this, &MinimapView::textScrolled);
        connections_ << connect(view->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                                this, [this] { update(); });
        view->viewport()->installEventFilter(this);
        scheduleRender();
    }
    update();
}

bool MinimapView::eventFilter(QObject* watched, QEvent* event)
{
    // A new text width re-wraps the text: the picture is redrawn.
    if (view_ && watched == view_->viewport() && event->type() == QEvent::Resize)
        scheduleRender();
    return QWidget::eventFilter(watched, event);
}

void MinimapView::addDirtyRange(int location, int length)
{
    if (!dirtyCharRange_) {
        dirtyCharRange_ = TeXParse::TextRange{location, length};
        return;
    }
    const int start = std::min(dirtyCharRange_->location, location);
    const int end = std::max(dirtyCharRange_->location + dirtyCharRange_->length, location + length);
    dirtyCharRange_ = TeXParse::TextRange{start, end - start};
}

void MinimapView::scheduleRender()
{
    const double delay = std::min(std::max(lastRenderSeconds_ * kDelayFactor, kMinDelaySeconds), kMaxDelaySeconds);
    renderTimer_->start(int(delay * 1000));
}

void MinimapView::scheduleFullRender()
{
    dirtyCharRange_.reset();
    currentLinesValid_ = false; // folds may have hidden or shown lines
    scheduleRender();
}

int MinimapView::pendingRenderDelayMs() const
{
    return renderTimer_->isActive() ? renderTimer_->remainingTime() : -1;
}

bool MinimapView::isDark() const
{
    return windowstyle::isDark(palette());
}

minimap::Geometry MinimapView::geometry() const
{
    minimap::Geometry g;
    const QFontMetricsF metrics(view_->font());
    g.lineHeight = metrics.lineSpacing();
    g.charWidth = metrics.horizontalAdvance(u'x');
    g.textWidth = view_->viewport()->width() - 2 * view_->document()->documentMargin();
    g.wraps = view_->lineWrapMode() != QPlainTextEdit::NoWrap;
    return g;
}

minimap::Colours MinimapView::colours() const
{
    const bool dark = isDark();
    return {resolvedThemeColor(ThemeColorID::baseText, dark), dark};
}

minimap::Colouring MinimapView::colouring() const
{
    const auto* view = qobject_cast<const FoldingTextView*>(view_.data());
    const bool bib = view && view->syntaxIsBibtex();
    return {bib ? SyntaxColoring::Language::bibtex : SyntaxColoring::Language::latex, DocumentColoring::palette(isDark())};
}

minimap::Layout MinimapView::layout(double scale) const
{
    return {scale, kHorizontalInset, kVerticalInset};
}

double MinimapView::pictureHeight() const
{
    if (cachedImage_.isNull())
        return 0;
    return layout(renderScale_).pictureHeight(renderDocH_, height());
}

const minimap::LineTable& MinimapView::currentLines(int columns)
{
    if (!currentLinesValid_ || currentColumns_ != columns) {
        currentLines_ = minimap::lineTable(view_->document(), columns);
        currentColumns_ = columns;
        currentLinesValid_ = true;
    }
    return currentLines_;
}

void MinimapView::noteTextChange(int position, int added)
{
    // Beyond this many blocks a change is read again with the whole table.
    constexpr int kMostBlocksPatched = 256;
    // A table this small is made at once when a change finds none.
    constexpr int kMostBlocksTabledAtOnce = 20'000;
    if (!view_)
        return;
    if (!currentLinesValid_) {
        // A long text goes in slice by slice and the picture waits for the
        // end: its table is made from the first slice, while that is cheap,
        // and each slice after extends it, rather than the first picture
        // walking millions of lines at once.
        if (view_->document()->blockCount() <= kMostBlocksTabledAtOnce)
            currentLines(geometry().columns());
        return;
    }
    const QTextDocument* doc = view_->document();
    // Read only: the table is shared with the picture last drawn, and
    // writing into it would copy the whole table first (every keystroke).
    const QVector<int>& starts = currentLines_.firstLine;
    const int oldBlocks = currentLines_.blockCount();
    const int grown = doc->blockCount() - oldBlocks;
    const int length = doc->characterCount() - 1;
    const QTextBlock first = doc->findBlock(std::clamp(position, 0, length));
    const QTextBlock last = doc->findBlock(std::clamp(position + added, 0, length));
    const int from = first.blockNumber();
    const int to = last.blockNumber();
    const int oldTo = to - grown; // the last changed block before the change
    if (first.isValid() && from == oldBlocks - 1 && oldTo == from) {
        // Text added at the end (a long text going in slice by slice): the
        // new blocks' lines follow the table, however many there are.
        QVector<int>& table = currentLines_.firstLine;
        table.resize(from + 1);
        int line = table[from];
        for (QTextBlock b = first; b.isValid(); b = b.next()) {
            line += minimap::visualLines(b.length() - 1, b.isVisible(), currentColumns_);
            table.append(line);
        }
        return;
    }
    if (!first.isValid() || !last.isValid() || oldTo < from || oldTo >= oldBlocks || to - from > kMostBlocksPatched) {
        currentLinesValid_ = false;
        return;
    }
    // Where the blocks after each changed one now start.
    QVector<int> changed;
    changed.reserve(to - from + 1);
    int line = starts[from];
    for (QTextBlock b = first; b.isValid() && b.blockNumber() <= to; b = b.next()) {
        line += minimap::visualLines(b.length() - 1, b.isVisible(), currentColumns_);
        changed.append(line);
    }
    if (grown == 0 && std::equal(changed.begin(), changed.end(), starts.begin() + from + 1))
        return; // typing within a line that still takes as many screen lines
    const int delta = line - starts[oldTo + 1];
    QVector<int> rebuilt;
    rebuilt.reserve(doc->blockCount() + 1);
    rebuilt.append(starts.mid(0, from + 1));
    rebuilt.append(changed);
    for (qsizetype i = oldTo + 2; i < starts.size(); ++i)
        rebuilt.append(starts[i] + delta);
    currentLines_.firstLine = std::move(rebuilt);
}

void MinimapView::render()
{
    renderTimer_->stop();
    if (!view_ || width() <= 1 || height() <= 1)
        return;
    // Nothing is drawn for a window nobody can see.
    if (const QWindow* w = window()->windowHandle(); w && !w->isExposed())
        return;

    const minimap::Geometry g = geometry();
    if (g.textWidth <= 1 || view_->document()->isEmpty()) {
        cachedImage_ = QImage();
        window_ = {};
        renderDocH_ = 0;
        lines_ = {};
        dirtyCharRange_.reset();
        update();
        return;
    }
    const double availW = width() - 2 * kHorizontalInset;
    if (availW <= 1)
        return;
    const double scale = std::min(availW / g.textWidth, kMaxScale);

    // Edits are patched into the stored window while it still serves the
    // part that shows; a window left behind by scrolling is drawn anew.
    if (dirtyCharRange_ && !cachedImage_.isNull() && !fullRenderInFlight_
        && std::abs(g.textWidth - lastRenderedWidth_) < 0.5 && std::abs(scale - renderScale_) < 0.000001
        && g.lineHeight == renderLineHeight_ && windowServesView()) {
        QElapsedTimer t;
        t.start();
        if (patchRender()) {
            lastRenderSeconds_ = t.nsecsElapsed() / 1e9;
            dirtyCharRange_.reset();
            update();
            return;
        }
    }

    const bool widthChanged = std::abs(g.textWidth - lastRenderedWidth_) > 0.5;
    lastRenderedWidth_ = g.textWidth;
    dirtyCharRange_.reset();
    if (widthChanged && requestAnchoredRelayout)
        requestAnchoredRelayout();

    // On the main thread: the line table (block lengths only) and the
    // blocks that reach into the window; the worker draws the window.
    QElapsedTimer t;
    t.start();
    const minimap::LineTable lines = currentLines(g.columns());
    const double docH = std::max(lines.totalLines() * g.lineHeight, 1.0);
    const minimap::Layout layout = this->layout(scale);
    const double ratio = devicePixelRatioF();
    double sliceTop = 0;
    if (const auto scroll = textScroll(lines, g.lineHeight))
        sliceTop = minimap::mapScrollOffset(docH, scale, scroll->first, scroll->second, height(), kVerticalInset);
    const minimap::Window window =
        minimap::chooseWindow(sliceTop, height(), layout.pictureHeight(docH, height()), kWindowCap, ratio);
    const auto [topLine, bottomLine] = minimap::linesOfWindow(window, layout, g.lineHeight);
    const int firstBlock = lines.blockAtLine(topLine);
    const int lastBlock = lines.blockAtLine(bottomLine);
    minimap::BlockRange blocks =
        minimap::takeBlocks(view_->document(), firstBlock, lastBlock - firstBlock + 1, colouring());
    lastRenderSeconds_ = t.nsecsElapsed() / 1e9;

    const minimap::Colours colours = this->colours();
    const double width = this->width();
    const platform::Generation::Ticket generation = renders_.next();
    fullRenderInFlight_ = true;
    pendingWindow_ = window;
    platform::runInBackground<Result>(
        [blocks = std::move(blocks), lines, g, colours, layout, width, window, ratio, docH, sliceTop]() {
            QElapsedTimer timer;
            timer.start();
            Result result;
            result.image = minimap::drawWindow(blocks.blocks(), blocks.firstBlock, lines, g, colours, layout, width,
                                               window, ratio);
            result.lines = lines;
            result.window = window;
            result.docH = docH;
            result.scale = layout.scale;
            result.lineHeight = g.lineHeight;
            result.ratio = ratio;
            result.sliceTop = sliceTop;
            result.workerSeconds = timer.nsecsElapsed() / 1e9;
            return result;
        },
        this, [this, generation](Result result) { applyRenderedImage(generation, std::move(result)); });
}

void MinimapView::applyRenderedImage(platform::Generation::Ticket generation, Result result)
{
    if (!renders_.isCurrent(generation))
        return; // a newer render has started: this picture is already stale
    fullRenderInFlight_ = false;
    cachedImage_ = std::move(result.image);
    window_ = result.window;
    lines_ = std::move(result.lines);
    renderDocH_ = result.docH;
    renderScale_ = result.scale;
    renderLineHeight_ = result.lineHeight;
    renderRatio_ = result.ratio;
    lastWorkerSeconds_ = result.workerSeconds;
    update();
    emit pictureInstalled();
    // The text may have scrolled on while the window was drawn.
    if (std::abs(mapScrollOffset() - result.sliceTop) > 0.5)
        followScroll();
}

bool MinimapView::patchRender()
{
    // Read only: the table may be shared with a render still on its way, and
    // writing access would copy its millions of entries here.
    const minimap::LineTable& lines = lines_;
    QTextDocument* doc = view_->document();
    if (lines.blockCount() != doc->blockCount())
        return false; // lines came or went: everything below moved
    const int length = doc->characterCount() - 1;
    const QTextBlock first = doc->findBlock(std::clamp(dirtyCharRange_->location, 0, length));
    const QTextBlock last = doc->findBlock(std::clamp(dirtyCharRange_->location + dirtyCharRange_->length, 0, length));
    if (!first.isValid() || !last.isValid())
        return false;
    const int firstNumber = first.blockNumber();
    const int lastNumber = last.blockNumber();

    const minimap::Geometry g = geometry();
    const int columns = g.columns();
    for (QTextBlock b = first; b.isValid() && b.blockNumber() <= lastNumber; b = b.next()) {
        const int n = b.blockNumber();
        // A line that now wraps differently moves the lines below it.
        if (minimap::visualLines(b.length() - 1, b.isVisible(), columns) != lines.firstLine[n + 1] - lines.firstLine[n])
            return false;
    }

    // The band of the edited lines, in rows of the stored window; the rows
    // outside it are drawn when a window takes them in.
    const double ratio = renderRatio_;
    const int windowRow = qRound(window_.top * ratio);
    double top = lines.firstLine[firstNumber] * g.lineHeight;
    const double bottom = lines.firstLine[lastNumber + 1] * g.lineHeight;
    // A very long line is uncoloured, before the edit too when it was that
    // long without the characters added: all its lines but the last are
    // full bars of one colour, and only the last one changes.
    int fromLine = 0;
    if (firstNumber == lastNumber && first.layout() && first.layout()->formats().isEmpty()
        && first.length() - 1 - dirtyCharRange_->length > SyntaxColoring::kMaxColoredLineLength) {
        fromLine = lines.firstLine[firstNumber + 1] - lines.firstLine[firstNumber] - 1;
        top += fromLine * g.lineHeight;
    }
    const double bandTop = (renderScale_ * top + kVerticalInset) * ratio - windowRow;
    const double bandBottom = (renderScale_ * bottom + kVerticalInset) * ratio - windowRow;
    const QRect band = QRect(0, int(std::floor(bandTop)), cachedImage_.width(),
                             int(std::ceil(bandBottom)) - int(std::floor(bandTop)))
                           .intersected(cachedImage_.rect());
    if (band.isEmpty())
        return true;

    // Every line that reaches into the band's rows is drawn again, clipped to
    // the band: the rows it shares with the edited lines' edges then come out
    // as a full render draws them.
    const minimap::Layout layout = this->layout(renderScale_);
    const auto [topLine, bottomLine] = minimap::linesOfWindow(window_, layout, g.lineHeight);
    const auto lineAtRow = [&](int row) {
        const double textY = ((row + windowRow) / ratio - kVerticalInset) / renderScale_;
        return int(std::floor(textY / g.lineHeight));
    };
    const int bandTopLine = std::max({lineAtRow(band.top()), topLine, 0});
    const int bandBottomLine = std::min({lineAtRow(band.bottom() + 1), bottomLine, lines.totalLines() - 1});
    const int from = lines.blockAtLine(bandTopLine);
    const int to = lines.blockAtLine(bandBottomLine);
    const minimap::BlockRange range = minimap::takeBlocks(doc, from, std::max(to - from + 1, 0), colouring());
    const QVector<minimap::BlockSnapshot> blocks = range.blocks();
    QVector<minimap::Bar> bars;
    const minimap::Colours colours = this->colours();
    for (int i = 0; i < blocks.size(); ++i)
        appendBlockBars(blocks[i], lines.firstLine[from + i] * g.lineHeight, g, colours, bars,
                        bandTopLine - lines.firstLine[from + i], bandBottomLine + 1 - lines.firstLine[from + i]);

    QPainter p(&cachedImage_);
    if (!p.isActive())
        return false;
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(band, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setClipRect(band);
    p.translate(0, -windowRow);
    p.scale(ratio, ratio);
    p.translate(kHorizontalInset, kVerticalInset);
    p.scale(renderScale_, renderScale_);
    for (const minimap::Bar& bar : bars)
        p.fillRect(bar.rect, bar.color);
    return true;
}

std::optional<std::pair<double, double>> MinimapView::textScroll(const minimap::LineTable& lines,
                                                                 double lineHeight) const
{
    if (!view_ || lines.firstLine.size() < 2 || lineHeight <= 0)
        return std::nullopt;
    const QTextDocument* doc = view_->document();
    const int value = view_->verticalScrollBar()->value();
    const QTextBlock block = doc->findBlockByLineNumber(value);
    double line = 0;
    if (block.isValid()) {
        const int n = std::min(block.blockNumber(), lines.blockCount() - 1);
        const int linesInBlock = lines.firstLine[n + 1] - lines.firstLine[n];
        const int within = std::clamp(value - block.firstLineNumber(), 0, std::max(linesInBlock - 1, 0));
        line = lines.firstLine[n] + within;
    }
    return std::pair{line * lineHeight, double(view_->viewport()->height())};
}

std::optional<std::pair<double, double>> MinimapView::textScroll() const
{
    return textScroll(lines_, renderLineHeight_);
}

double MinimapView::mapScrollOffset() const
{
    const auto scroll = textScroll();
    if (!scroll)
        return 0;
    return minimap::mapScrollOffset(renderDocH_, renderScale_, scroll->first, scroll->second, height(), kVerticalInset);
}

bool MinimapView::windowServesView() const
{
    return minimap::windowHolds(window_, mapScrollOffset(), height(), pictureHeight());
}

void MinimapView::textScrolled()
{
    const int value = view_ ? view_->verticalScrollBar()->value() : -1;
    if (value == lastScrollValue_)
        return;
    lastScrollValue_ = value;
    update();
    followScroll();
}

void MinimapView::followScroll()
{
    // A hidden minimap is rendered anew when it is shown.
    if (!view_ || !isVisible() || cachedImage_.isNull() || windowServesView())
        return;
    if (fullRenderInFlight_ && minimap::windowHolds(pendingWindow_, mapScrollOffset(), height(), pictureHeight()))
        return; // the window on its way will serve
    renderTimer_->start(0); // not the edit debounce: the next turn of the loop
}

std::optional<QRectF> MinimapView::viewportRect() const
{
    const auto scroll = textScroll();
    if (!scroll || renderScale_ <= 0)
        return std::nullopt;
    const auto [yText, visH] = *scroll;
    const double off = mapScrollOffset();
    return QRectF(0, kVerticalInset - off + renderScale_ * yText, width(), std::max(visH * renderScale_, 4.0));
}

void MinimapView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const bool dark = isDark();
    p.fillRect(rect(), resolvedThemeColor(ThemeColorID::editorBg, dark));
    if (cachedImage_.isNull())
        return;
    // The slice of the picture that shows, as far as the stored window
    // holds it; the rest stays background until a new window is in.
    const double off = mapScrollOffset();
    const double ratio = renderRatio_;
    const double from = std::max(off, window_.top);
    const double to = std::min(off + height(), window_.top + cachedImage_.height() / ratio);
    if (to > from) {
        const QRectF source(0, (from - window_.top) * ratio, cachedImage_.width(), (to - from) * ratio);
        p.setOpacity(kImageOpacity);
        p.drawImage(QRectF(0, from - off, width(), to - from), cachedImage_, source);
        p.setOpacity(1.0);
    }
    if (const auto viewport = viewportRect()) {
        QColor colour = dark ? QColor(255, 255, 255) : kLightViewportGray;
        if (dark)
            colour.setAlphaF(0.22f);
        p.fillRect(*viewport, colour);
    }
}

void MinimapView::scrollToY(double target)
{
    const QTextDocument* doc = view_->document();
    const int line = int(target / renderLineHeight_ + 0.5);
    // The block whose screen lines hold the target line.
    const int n = lines_.blockAtLine(line);
    const QTextBlock block = doc->findBlockByNumber(n);
    if (!block.isValid())
        return;
    const int within = std::clamp(line - lines_.firstLine.at(n), 0, std::max(block.lineCount() - 1, 0));
    view_->verticalScrollBar()->setValue(block.firstLineNumber() + within);
}

void MinimapView::mousePressEvent(QMouseEvent* event)
{
    mouseMoveEvent(event);
}

void MinimapView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const auto scroll = textScroll();
    if (!scroll || renderScale_ <= 0 || renderDocH_ <= 0)
        return;
    const double visH = scroll->second;
    const double py = event->position().y();
    const double s = renderScale_;
    const double maxScroll = std::max(renderDocH_ - visH, 1.0);
    const double mapH = renderDocH_ * s;
    const double room = height() - 2 * kVerticalInset;
    const double k = mapH > room ? std::max(mapH - room, 0.0) / maxScroll : 0;
    // The middle of the visible part goes under the pointer, with the map's
    // own scrolling taken into account.
    double target = 0;
    if (std::abs(s - k) >= 0.000001)
        target = std::clamp((py - kVerticalInset - visH * 0.5 * s) / (s - k), 0.0, maxScroll);
    // The text view scrolls by whole lines and ends where its last line
    // shows: the far end of the map is that end exactly.
    if (target >= maxScroll && renderDocH_ > visH)
        view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
    else
        scrollToY(target);
    update();
}

void MinimapView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scheduleRender();
    followScroll();
}

void MinimapView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followScroll(); // the text may have scrolled far while the minimap was hidden
}

void MinimapView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        scheduleFullRender(); // the colours resolve for the new appearance
}
