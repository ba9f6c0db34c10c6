#pragma once

#include "documents/TeXParse.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <QVector>
#include <QWidget>

#include <climits>
#include <functional>
#include <optional>

class QPlainTextEdit;
class QTextBlock;
class QTextDocument;

// The picture of a whole document: each line as thin bars in the colours the
// syntax colouring gave it. Lines have one fixed height and every character
// the same width (the editor font is monospaced), so the geometry is
// computed from the text alone, off the main thread.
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

// The whole document as the main thread hands it to the worker: the raw
// text (blocks separated by U+2029) and each block's colour runs and
// visibility. Cheap to take: the text is one copy and the runs are shared.
struct DocumentSnapshot {
    QString text;
    QVector<QList<QTextLayout::FormatRange>> formats;
    QVector<bool> visible;
};
DocumentSnapshot takeSnapshot(const QTextDocument* document);
// The blocks of a snapshot (on the worker); they point into its text.
QVector<BlockSnapshot> blocksOf(const DocumentSnapshot& snapshot);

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

// Screen lines a block takes when wrapped at the given columns.
int visualLines(const BlockSnapshot& block, int columns);

// Start line of each block and the total, from the blocks' line counts.
struct LineTable {
    QVector<int> firstLine; // one per block, plus the total at the end
    int totalLines() const { return firstLine.isEmpty() ? 0 : firstLine.last(); }
};
LineTable lineTable(const QVector<BlockSnapshot>& blocks, int columns);

// Bars of one block whose first screen line starts at y (text points). Runs
// are placed by their share of the line's characters.
// Only the block's visual lines [fromLine, toLine) are drawn; y is the top
// of its first line all the same.
void appendBlockBars(const BlockSnapshot& block, double y, const Geometry& g, const Colours& colours,
                     QVector<Bar>& bars, int fromLine = 0, int toLine = INT_MAX);

// Base-text runs (and runs without a colour) are drawn fainter than others.
double runAlpha(const QColor& color, const Colours& colours);

// The whole picture of a snapshot, in horizontal bands drawn in parallel:
// the view size in points, drawn at the pixel ratio, the bars scaled by scale
// after the insets. Also gives the line table and the text height it used.
// A null image when it cannot be made.
struct Picture {
    QImage image;
    LineTable lines;
    double docH = 0;
};
Picture drawPicture(const DocumentSnapshot& snapshot, const Geometry& g, const Colours& colours, QSizeF viewSize,
                    double pixelRatio, double scale, double hInset, double vInset);

} // namespace minimap

// The column at the right of the editor with a scaled picture of the whole
// document and a translucent rectangle over the part that is visible.
// Clicking or dragging scrolls the text. Full pictures are drawn on a worker
// and carry a generation, so an older, slower result never replaces a newer
// one; small edits repaint only their lines, on the main thread.
class MinimapView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 96;
    static constexpr double kMaxScale = 0.28;
    static constexpr double kHorizontalInset = 3;
    static constexpr double kVerticalInset = 4;
    static constexpr double kImageOpacity = 0.85;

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
    const QImage& picture() const { return cachedImage_; }
    quint64 renderGeneration() const { return renderGeneration_; }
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
    void changeEvent(QEvent* event) override;

private:
    struct Result;
    minimap::Geometry geometry() const;
    minimap::Colours colours() const;
    bool patchRender();
    void applyRenderedImage(quint64 generation, Result result);
    // Scroll position and visible height of the text, in text points.
    std::optional<std::pair<double, double>> textScroll() const;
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
    quint64 renderGeneration_ = 0;
    bool fullRenderInFlight_ = false;
    class QTimer* renderTimer_ = nullptr;
    // What the installed picture was drawn from.
    minimap::LineTable lines_;
    double renderLineHeight_ = 0;
};
