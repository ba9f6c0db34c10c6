#include "editor/Minimap.h"

#include "editor/SyntaxColoring.h"
#include "platform/Scheduling.h"
#include "theme/Theme.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QThread>
#include <QWindow>
#include <QtConcurrent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

namespace minimap {

namespace {

constexpr double kBarTop = 0.15;    // share of the line height above a bar
constexpr double kBarHeight = 0.7;  // share of the line height a bar fills
constexpr double kMinBarHeight = 0.5;
constexpr double kMinRunWidth = 0.01;

} // namespace

DocumentSnapshot takeSnapshot(const QTextDocument* document)
{
    DocumentSnapshot snapshot;
    snapshot.text = document->toRawText();
    const int count = document->blockCount();
    snapshot.formats.reserve(count);
    snapshot.visible.reserve(count);
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        const QTextLayout* layout = b.layout();
        snapshot.formats.append(layout ? layout->formats() : QList<QTextLayout::FormatRange>());
        snapshot.visible.append(b.isVisible());
    }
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

int Geometry::columns() const
{
    if (!wraps || charWidth <= 0)
        return INT_MAX;
    return std::max(1, int(std::floor(textWidth / charWidth)));
}

int visualLines(const BlockSnapshot& block, int columns)
{
    if (!block.visible)
        return 0;
    const int n = int(block.text.size());
    return n == 0 ? 1 : (n + columns - 1) / columns;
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
    }
}

Picture drawPicture(const DocumentSnapshot& snapshot, const Geometry& g, const Colours& colours, QSizeF viewSize,
                    double pixelRatio, double scale, double hInset, double vInset)
{
    Picture picture;
    const QVector<BlockSnapshot> blocks = blocksOf(snapshot);
    picture.lines = lineTable(blocks, g.columns());
    picture.docH = std::max(picture.lines.totalLines() * g.lineHeight, 1.0);
    const double heightPts = std::max(viewSize.height(), picture.docH * scale + 2 * vInset);
    const int w = std::max(int(viewSize.width() * pixelRatio), 1);
    const int h = std::max(int(heightPts * pixelRatio), 1);
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return picture;
    uchar* pixels = image.bits();
    const qsizetype stride = image.bytesPerLine();

    // Bands of whole pixel rows, each with its own painter over its own rows,
    // so they are drawn at the same time without sharing anything.
    const int bandCount = std::clamp(h / 256, 1, std::max(QThread::idealThreadCount(), 1));
    const int rowsPerBand = (h + bandCount - 1) / bandCount;
    QVector<int> bands(bandCount);
    std::iota(bands.begin(), bands.end(), 0);
    const QVector<int>& firstLine = picture.lines.firstLine;
    QtConcurrent::blockingMap(bands, [&](int band) {
        const int r0 = band * rowsPerBand;
        const int r1 = std::min(h, r0 + rowsPerBand);
        if (r0 >= r1)
            return;
        QImage rows(pixels + r0 * stride, w, r1 - r0, stride, QImage::Format_ARGB32_Premultiplied);
        rows.fill(Qt::transparent);
        // The lines that reach into these rows, one more on either side.
        const double top = (r0 / pixelRatio - vInset) / scale / g.lineHeight;
        const double bottom = (r1 / pixelRatio - vInset) / scale / g.lineHeight;
        const int firstBlock = std::max(
            int(std::upper_bound(firstLine.begin(), firstLine.end() - 1, int(std::floor(top)) - 1) - firstLine.begin()) - 1, 0);
        const int endBlock = int(std::upper_bound(firstLine.begin(), firstLine.end() - 1, int(std::ceil(bottom)) + 1)
                                 - firstLine.begin());
        QVector<Bar> bars;
        // Of a block taller than the band only the lines in the band.
        for (int i = firstBlock; i < std::min(endBlock, int(blocks.size())); ++i)
            appendBlockBars(blocks[i], firstLine[i] * g.lineHeight, g, colours, bars,
                            int(std::floor(top)) - 1 - firstLine[i], int(std::ceil(bottom)) + 2 - firstLine[i]);
        QPainter p(&rows);
        p.translate(0, -r0);
        p.scale(pixelRatio, pixelRatio);
        p.translate(hInset, vInset);
        p.scale(scale, scale);
        for (const Bar& bar : bars)
            p.fillRect(bar.rect, bar.color);
    });
    picture.image = std::move(image);
    return picture;
}

} // namespace minimap

namespace {

constexpr double kMinDelaySeconds = 0.5;
constexpr double kMaxDelaySeconds = 3.0;
constexpr double kDelayFactor = 2.5;
const QColor kLightViewportGray(142, 142, 147, 51); // the system gray at alpha 0.2

// The block's text is kept in texts, which the snapshot points into.
minimap::BlockSnapshot snapshotOf(const QTextBlock& block, QList<QString>& texts)
{
    const QTextLayout* layout = block.layout();
    texts.append(block.text());
    return {texts.last(), layout ? layout->formats() : QList<QTextLayout::FormatRange>(), block.isVisible()};
}

} // namespace

struct MinimapView::Result {
    QImage image;
    minimap::LineTable lines;
    double docH = 0;
    double scale = 0;
    double lineHeight = 0;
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
    cachedImage_ = QImage();
    dirtyCharRange_.reset();
    lines_ = {};
    if (view) {
        connections_ << connect(view->document(), &QTextDocument::contentsChange, this,
                                [this](int position, int, int added) {
                                    addDirtyRange(position, added);
                                    scheduleRender();
                                });
        connections_ << connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this,
                                [this] { update(); });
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
    scheduleRender();
}

int MinimapView::pendingRenderDelayMs() const
{
    return renderTimer_->isActive() ? renderTimer_->remainingTime() : -1;
}

bool MinimapView::isDark() const
{
    return palette().color(QPalette::Window).lightnessF() < 0.5;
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

void MinimapView::render()
{
    renderTimer_->stop();
    if (!view_ || width() <= 1 || height() <= 1)
        return;
    // Nothing is drawn for a window nobody can see.
    if (const QWindow* w = window()->windowHandle(); w && !w->isExposed())
        return;

    minimap::Geometry g = geometry();
    if (g.textWidth <= 1 || view_->document()->isEmpty()) {
        cachedImage_ = QImage();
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

    if (dirtyCharRange_ && !cachedImage_.isNull() && !fullRenderInFlight_
        && std::abs(g.textWidth - lastRenderedWidth_) < 0.5 && std::abs(scale - renderScale_) < 0.000001
        && g.lineHeight == renderLineHeight_) {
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

    QElapsedTimer t;
    t.start();
    minimap::DocumentSnapshot snapshot = minimap::takeSnapshot(view_->document());
    lastRenderSeconds_ = t.nsecsElapsed() / 1e9;

    const minimap::Colours colours = this->colours();
    const QSizeF size(width(), height());
    const double ratio = devicePixelRatioF();
    const quint64 generation = ++renderGeneration_;
    fullRenderInFlight_ = true;
    platform::runInBackground<Result>(
        [snapshot = std::move(snapshot), g, colours, size, ratio, scale]() {
            QElapsedTimer timer;
            timer.start();
            minimap::Picture picture =
                minimap::drawPicture(snapshot, g, colours, size, ratio, scale, kHorizontalInset, kVerticalInset);
            Result result;
            result.image = std::move(picture.image);
            result.lines = std::move(picture.lines);
            result.docH = picture.docH;
            result.scale = scale;
            result.lineHeight = g.lineHeight;
            result.workerSeconds = timer.nsecsElapsed() / 1e9;
            return result;
        },
        this, [this, generation](Result result) { applyRenderedImage(generation, std::move(result)); });
}

void MinimapView::applyRenderedImage(quint64 generation, Result result)
{
    if (generation != renderGeneration_)
        return; // a newer render has started: this picture is already stale
    fullRenderInFlight_ = false;
    cachedImage_ = std::move(result.image);
    lines_ = std::move(result.lines);
    renderDocH_ = result.docH;
    renderScale_ = result.scale;
    renderLineHeight_ = result.lineHeight;
    lastWorkerSeconds_ = result.workerSeconds;
    update();
    emit pictureInstalled();
}

bool MinimapView::patchRender()
{
    QTextDocument* doc = view_->document();
    const int blockCount = doc->blockCount();
    if (lines_.firstLine.size() != blockCount + 1)
        return false; // lines came or went: everything below moved
    const int length = doc->characterCount() - 1;
    const QTextBlock first = doc->findBlock(std::clamp(dirtyCharRange_->location, 0, length));
    QTextBlock last = doc->findBlock(std::clamp(dirtyCharRange_->location + dirtyCharRange_->length, 0, length));
    if (!first.isValid() || !last.isValid())
        return false;

    const minimap::Geometry g = geometry();
    const int columns = g.columns();
    QVector<minimap::BlockSnapshot> blocks;
    QList<QString> texts;
    texts.reserve(last.blockNumber() - first.blockNumber() + 1);
    for (QTextBlock b = first; b.isValid() && b.blockNumber() <= last.blockNumber(); b = b.next()) {
        blocks.append(snapshotOf(b, texts));
        const int n = b.blockNumber();
        // A line that now wraps differently moves the lines below it.
        if (minimap::visualLines(blocks.last(), columns) != lines_.firstLine[n + 1] - lines_.firstLine[n])
            return false;
    }

    const double ratio = double(cachedImage_.width()) / std::max(width(), 1);
    const int firstNumber = first.blockNumber();
    double top = lines_.firstLine[firstNumber] * g.lineHeight;
    const double bottom = lines_.firstLine[last.blockNumber() + 1] * g.lineHeight;
    // A very long line is uncoloured, before the edit too when it was that
    // long without the characters added: all its lines but the last are
    // full bars of one colour, and only the last one changes.
    int fromLine = 0;
    if (blocks.size() == 1 && blocks[0].formats.isEmpty()
        && blocks[0].text.size() - dirtyCharRange_->length > SyntaxColoring::kMaxColoredLineLength) {
        fromLine = lines_.firstLine[firstNumber + 1] - lines_.firstLine[firstNumber] - 1;
        top += fromLine * g.lineHeight;
    }
    const double bandTop = (renderScale_ * top + kVerticalInset) * ratio;
    const double bandBottom = (renderScale_ * bottom + kVerticalInset) * ratio;
    const QRect band(0, int(std::floor(bandTop)), cachedImage_.width(),
                     int(std::ceil(bandBottom)) - int(std::floor(bandTop)));

    QVector<minimap::Bar> bars;
    const minimap::Colours colours = this->colours();
    for (int i = 0; i < blocks.size(); ++i)
        appendBlockBars(blocks[i], lines_.firstLine[firstNumber + i] * g.lineHeight, g, colours, bars, fromLine);

    QPainter p(&cachedImage_);
    if (!p.isActive())
        return false;
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(band, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setClipRect(band);
    p.scale(ratio, ratio);
    p.translate(kHorizontalInset, kVerticalInset);
    p.scale(renderScale_, renderScale_);
    for (const minimap::Bar& bar : bars)
        p.fillRect(bar.rect, bar.color);
    return true;
}

std::optional<std::pair<double, double>> MinimapView::textScroll() const
{
    if (!view_ || lines_.firstLine.size() < 2 || renderLineHeight_ <= 0)
        return std::nullopt;
    const QTextDocument* doc = view_->document();
    const int value = view_->verticalScrollBar()->value();
    const QTextBlock block = doc->findBlockByLineNumber(value);
    double line = 0;
    if (block.isValid()) {
        const int n = std::min(block.blockNumber(), int(lines_.firstLine.size()) - 2);
        const int linesInBlock = lines_.firstLine[n + 1] - lines_.firstLine[n];
        const int within = std::clamp(value - block.firstLineNumber(), 0, std::max(linesInBlock - 1, 0));
        line = lines_.firstLine[n] + within;
    }
    return std::pair{line * renderLineHeight_, double(view_->viewport()->height())};
}

double MinimapView::mapScrollOffset() const
{
    const auto scroll = textScroll();
    if (!scroll || renderDocH_ * renderScale_ <= 0)
        return 0;
    const auto [yText, visH] = *scroll;
    const double mapH = renderDocH_ * renderScale_;
    const double room = height() - 2 * kVerticalInset;
    if (mapH <= room)
        return 0;
    double p = renderDocH_ - visH >= 1 ? yText / (renderDocH_ - visH) : yText;
    p = std::clamp(p, 0.0, 1.0);
    return p * std::max(mapH - room, 0.0);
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
    const double off = mapScrollOffset();
    const double ratio = double(cachedImage_.width()) / std::max(width(), 1);
    // Only the slice of the picture that shows.
    const QRectF source(0, off * ratio, cachedImage_.width(), std::min(height() * ratio, cachedImage_.height() - off * ratio));
    p.setOpacity(kImageOpacity);
    p.drawImage(QRectF(0, 0, width(), source.height() / ratio), cachedImage_, source);
    p.setOpacity(1.0);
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
    const auto& first = lines_.firstLine;
    // The block whose screen lines hold the target line.
    const auto it = std::upper_bound(first.begin(), first.end() - 1, line);
    const int n = std::max(int(it - first.begin()) - 1, 0);
    const QTextBlock block = doc->findBlockByNumber(n);
    if (!block.isValid())
        return;
    const int within = std::clamp(line - first[n], 0, std::max(block.lineCount() - 1, 0));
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
}

void MinimapView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        scheduleFullRender(); // the colours resolve for the new appearance
}
