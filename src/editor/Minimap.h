#pragma once

#include "documents/TeXParse.h"
#include "editor/DocumentColoring.h"
#include "platform/Generation.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <QVector>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>

class QPlainTextEdit;
class QTextBlock;
class QTextDocument;

// The picture of a whole document: each line as thin bars in the colours the
// syntax colouring gave it. Lines have one fixed height and every character
// the same width (the editor font is monospaced), so the geometry is
// computed from the text alone, off the main thread. Only a window of the
// picture's rows (around the part that shows) is ever stored and drawn:
// the whole picture of a long file would take hundreds of megabytes.
namespace minimap {

struct Bar {
    QRectF rect; // text points
    QColor color;
};

// What the picture needs of one line of the document, copied on the main
// thread (the text and colour runs are shared, not deep-copied).
struct BlockSnapshot {
    QStringView text; // into text held by the caller
    QList<QTextLayout::FormatRange> formats;
    bool visible = true; // folded lines take no room
};

// How the picture colours the lines: the text view colours only the lines
// on screen, so the picture colours its own copy of the lines with the
// same highlighter and scheme.
struct Colouring {
    SyntaxColoring::Language language = SyntaxColoring::Language::latex;
    DocumentColoring::Palette palette; // made on the main thread
};

// The whole document as one copy: the raw text (blocks separated by
// U+2029) and each block's colour runs (the whole text coloured as one
// piece) and visibility. For measuring and comparing; renders snapshot only
// the blocks of their window.
struct DocumentSnapshot {
    QString text;
    QVector<QList<QTextLayout::FormatRange>> formats;
    QVector<bool> visible;
};
DocumentSnapshot takeSnapshot(const QTextDocument* document, const Colouring& colouring);
// The blocks of a snapshot; they point into its text.
QVector<BlockSnapshot> blocksOf(const DocumentSnapshot& snapshot);

// A run of consecutive blocks, copied on the main thread for the worker,
// with up to kContextLines lines of their paragraphs on either side (to a
// blank line), which are coloured with them but not drawn.
struct BlockRange {
    static constexpr int kContextLines = 50;
    int firstBlock = 0; // number of the first block drawn
    int before = 0;     // lines of context ahead of it in texts
    int count = 0;      // blocks drawn
    QList<QString> texts;
    QVector<bool> visible; // of the blocks drawn
    Colouring colouring;
    // The blocks drawn, coloured; they point into texts.
    QVector<BlockSnapshot> blocks() const;
};
BlockRange takeBlocks(const QTextDocument* document, int firstBlock, int count, const Colouring& colouring);

struct Geometry {
    double lineHeight = 1;
    double charWidth = 1;
    double textWidth = 1;
    bool wraps = true; // long lines continue on the next screen line
    int columns() const;
};

struct Colours {
    QColor baseText;
    bool dark = false;
};

// Screen lines a block of the given length takes when wrapped at the given
// columns.
int visualLines(int length, bool visible, int columns);
int visualLines(const BlockSnapshot& block, int columns);

// Start line of each block and the total, from the blocks' line counts.
struct LineTable {
    QVector<int> firstLine; // one per block, plus the total at the end
    int totalLines() const { return firstLine.isEmpty() ? 0 : firstLine.last(); }
    int blockCount() const { return std::max(int(firstLine.size()) - 1, 0); }
    // The block that holds the screen line (the last block for lines past
    // the end, 0 for lines before the start).
    int blockAtLine(int line) const;
};
LineTable lineTable(const QVector<BlockSnapshot>& blocks, int columns);
// The same from the document itself: only the blocks' lengths and
// visibility are read, no text is copied.
LineTable lineTable(const QTextDocument* document, int columns);

// Bars of one block whose first screen line starts at y (text points). Runs
// are placed by their share of the line's characters.
// Only the block's visual lines [fromLine, toLine) are drawn; y is the top
// of its first line all the same.
void appendBlockBars(const BlockSnapshot& block, double y, const Geometry& g, const Colours& colours,
                     QVector<Bar>& bars, int fromLine = 0, int toLine = INT_MAX);

// Base-text runs (and runs without a colour) are drawn fainter than others.
double runAlpha(const QColor& color, const Colours& colours);

// How the whole picture is laid out: in minimap points, top-left origin,
// the bars scaled by scale after the insets. The picture is as tall as the
// view at least.
struct Layout {
    double scale = 0;
    double hInset = 0;
    double vInset = 0;
    double pictureHeight(double docH, double viewH) const { return std::max(viewH, docH * scale + 2 * vInset); }
};

// A band of the picture's rows: [top, top + height) in minimap points.
struct Window {
    double top = 0;
    double height = 0;
    double bottom() const { return top + height; }
    bool operator==(const Window&) const = default;
};

// The window to store for a view showing the picture's rows from
// sliceTop, sliceHeight tall: centred on them, at most cap tall (but never
// shorter than twice the slice), kept inside the picture and starting on a
// whole pixel row.
Window chooseWindow(double sliceTop, double sliceHeight, double pictureHeight, double cap, double pixelRatio);
// Whether the window still serves that slice: the slice lies inside it with
// a margin on every side where the window does not reach the picture's end.
bool windowHolds(const Window& window, double sliceTop, double sliceHeight, double pictureHeight);

// The screen lines whose bars reach into the window, one more on either
// side.
std::pair<int, int> linesOfWindow(const Window& window, const Layout& layout, double lineHeight);

// The rows of the picture in the window, drawn at the pixel ratio. blocks
// are consecutive blocks starting with block number firstBlock of lines;
// only the ones that reach into the window are drawn. A null image when it
// cannot be made.
QImage drawWindow(const QVector<BlockSnapshot>& blocks, int firstBlock, const LineTable& lines, const Geometry& g,
                  const Colours& colours, const Layout& layout, double width, const Window& window,
                  double pixelRatio);

// The whole picture of a snapshot (for comparing and measuring): the view
// size in points, drawn at the pixel ratio. Also gives the line table and
// the text height it used. A null image when it cannot be made.
struct Picture {
    QImage image;
    LineTable lines;
    double docH = 0;
};
Picture drawPicture(const DocumentSnapshot& snapshot, const Geometry& g, const Colours& colours, QSizeF viewSize,
                    double pixelRatio, double scale, double hInset, double vInset);

// How far the picture is scrolled up: 0 while the whole map fits, else in
// proportion to how far the text is scrolled (yText of docH - visH).
double mapScrollOffset(double docH, double scale, double yText, double visH, double viewH, double vInset);

} // namespace minimap

// The column at the right of the editor with a scaled picture of the whole
// document and a translucent rectangle over the part that is visible.
// Clicking or dragging scrolls the text. Full renders draw a window of the
// picture around the part that shows on a worker and carry a generation, so
// an older, slower result never replaces a newer one; small edits repaint
// only their lines, on the main thread. Scrolling near the window's edge
// draws a new window at once; the old one shows until it is in.
class MinimapView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 96;
    static constexpr double kMaxScale = 0.28;
    static constexpr double kHorizontalInset = 3;
    static constexpr double kVerticalInset = 4;
    static constexpr double kImageOpacity = 0.85;
    // Most rows of the picture kept at once, in points (unless the minimap
    // is taller than half of it): about five screens of map around the
    // part that shows, 1.5 MB at a pixel ratio of 1, 6 MB at 2.
    static constexpr double kWindowCap = 4096;

    explicit MinimapView(QWidget* parent = nullptr);
    ~MinimapView() override;

    // The text shown; the minimap follows its edits, scrolling and size.
    void setTextView(QPlainTextEdit* view);
    QPlainTextEdit* textView() const { return view_; }

    // The only way renders are asked for: after a delay that grows with the
    // cost of the last render (0.5 s to 3 s).
    void scheduleRender();
    // The same, for a change that recolours or moves everything (theme,
    // font, folds): the next render redraws the whole picture.
    void scheduleFullRender();
    // Renders at once (what the scheduled render runs).
    void render();
    // Adds an edited character range to what the next render repaints.
    void addDirtyRange(int location, int length);

    // Called before the bars are collected when the text width changed.
    std::function<void()> requestAnchoredRelayout;

    // State, for the editor and tests.
    bool hasPicture() const { return !cachedImage_.isNull(); }
    // The stored rows of the picture, and where they sit in it.
    const QImage& picture() const { return cachedImage_; }
    minimap::Window pictureWindow() const { return window_; }
    // The line table the stored picture was drawn from.
    const minimap::LineTable& pictureLines() const { return lines_; }
    // Height of the whole picture, in points.
    double pictureHeight() const;
    platform::Generation::Ticket renderGeneration() const { return renders_.current(); }
    bool isFullRenderInFlight() const { return fullRenderInFlight_; }
    double renderScale() const { return renderScale_; }
    double renderDocH() const { return renderDocH_; }
    double lastRenderSeconds() const { return lastRenderSeconds_; }
    // Time the worker took to draw the installed picture.
    double lastWorkerSeconds() const { return lastWorkerSeconds_; }
    int pendingRenderDelayMs() const;
    // How far the picture is scrolled up, in minimap points.
    double mapScrollOffset() const;
    // The visible part of the text, in minimap coordinates.
    std::optional<QRectF> viewportRect() const;

    QSize sizeHint() const override { return {kWidth, 100}; }

signals:
    // A full picture was installed (for tests and benchmarks).
    void pictureInstalled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Result;
    minimap::Geometry geometry() const;
    minimap::Colours colours() const;
    minimap::Layout layout(double scale) const;
    minimap::Colouring colouring() const;
    bool patchRender();
    void applyRenderedImage(platform::Generation::Ticket generation, Result result);
    // The document's line table for the columns, kept until the text
    // changes.
    const minimap::LineTable& currentLines(int columns);
    // Brings that table up to date after an edit of the text (after the
    // edit: position and length of what was inserted).
    void noteTextChange(int position, int added);
    // Scroll position and visible height of the text, in text points, for
    // a line table and line height.
    std::optional<std::pair<double, double>> textScroll(const minimap::LineTable& lines, double lineHeight) const;
    std::optional<std::pair<double, double>> textScroll() const;
    // Whether the installed window still serves the part that shows.
    bool windowServesView() const;
    // Asks for a new window at once when scrolling left the current one.
    void followScroll();
    // Redraws after the text scrolled, and follows it.
    void textScrolled();
    void scrollToY(double y);
    bool isDark() const;

    QPointer<QPlainTextEdit> view_;
    QList<QMetaObject::Connection> connections_;
    QImage cachedImage_;
    double renderScale_ = 0;
    double renderDocH_ = 0;
    double lastRenderedWidth_ = 0;
    double lastRenderSeconds_ = 0;
    double lastWorkerSeconds_ = 0;
    std::optional<TeXParse::TextRange> dirtyCharRange_;
    platform::Generation renders_;
    bool fullRenderInFlight_ = false;
    class QTimer* renderTimer_ = nullptr;
    // What the installed picture was drawn from.
    minimap::LineTable lines_;
    double renderLineHeight_ = 0;
    double renderRatio_ = 1;
    minimap::Window window_;
    // The window the newest full render draws.
    minimap::Window pendingWindow_;
    // The line table of the text as it is now, and for which columns.
    minimap::LineTable currentLines_;
    int currentColumns_ = 0;
    bool currentLinesValid_ = false;
    int lastScrollValue_ = -1;
};
