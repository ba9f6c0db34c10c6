#pragma once

#include "pdf/PDFDocument.h"
#include "pdf/PageCache.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class PageRenderer;
class QMenu;

namespace Poppler {
class Link;
}

// The preview's page view: the pages of a PDF one below the other, fitted to
// the width or zoomed, rendered on a worker thread. Besides reading it offers
// a select tool (text selection and copy, internal links) and a hand tool
// (dragging the pages), zooming around the pointer with Ctrl and the wheel or
// Ctrl+plus/minus, and Ctrl+click reports the page and point under the
// pointer for an inverse search. The main thread never waits for a render: a
// page not rendered yet shows its last image (an older document's, or another
// scale's) until the new one arrives.
class InverseSearchPDFView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class ToolMode { select, hand };

    static constexpr double kMinScaleFactor = 0.25;
    static constexpr double kMaxScaleFactor = 5.0;
    static constexpr int kPageGap = 8;
    static constexpr int kMargin = 8;

    explicit InverseSearchPDFView(QWidget* parent = nullptr);
    ~InverseSearchPDFView() override;

    // Shows another document (or a reload of this one) at the same scroll
    // offset and zoom; pages show their previous image until re-rendered.
    void setDocument(PDFDocumentPtr document);
    const PDFDocumentPtr& document() const { return document_; }

    // Called on Ctrl+click: 1-based page and the point in PDF points from the
    // page's left and top edges.
    std::function<void(int page, double x, double y)> onInverseSearch;

    ToolMode toolMode() const { return toolMode_; }
    void useSelectTool();
    void useHandTool();
    void setToolIcons(const QIcon& select, const QIcon& hand);

    // Pixels per PDF point. Fitting the width (the start) follows the view's
    // width; setting a scale ends it.
    double scaleFactor() const { return scale_; }
    void setScaleFactor(double scale);
    bool autoScales() const { return autoScales_; }
    void setAutoScales(bool on);
    // Zooms around a point of the viewport; delta is the wheel's scrolling
    // delta (10 multiplies the scale by 1.1, at most 1.4 and at least 0.6).
    void zoom(double delta, QPointF viewportPoint);
    bool canScrollHorizontally() const;

    // Scrolls so that the point y (PDF points from the page's top) of the
    // 0-based page stands at the top of the view.
    void goToPagePoint(int page, double y);
    // A rectangle in a page's points (top-left origin) in viewport pixels.
    QRectF mapFromPage(int page, const QRectF& rect) const;
    QPointF mapFromPage(int page, QPointF point) const;
    // A viewport point in the page's points.
    QPointF mapToPage(int page, QPointF viewportPoint) const;
    // The page under a viewport point, else the nearest one when asked; -1 for none.
    int pageAt(QPointF viewportPoint, bool nearest) const;
    // The page shown at the top of the viewport; -1 without a document.
    int currentPage() const;

    // The selected text, in reading order; empty without a selection.
    QString selectedText() const;
    void selectAll();
    void copySelection() const;

    // The context menu: the two tools, then copy and the zoom commands.
    QMenu* createContextMenu(QWidget* parent);

    // Whether the page is drawn from an image of the current document at the current scale.
    bool isPageRendered(int page);
    const PageCache& pageCache() const { return cache_; }

signals:
    // An image of the shown document arrived for a page on screen.
    void pageRendered(int page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Word {
        QRectF box; // points, top-left origin
        QString text;
        bool spaceAfter = false;
    };
    struct TextPos {
        int page = 0;
        int word = 0;
        auto operator<=>(const TextPos&) const = default;
    };

    void relayout();
    double fitWidthScale() const;
    QRectF pageRect(int page) const; // content pixels
    QList<int> visiblePages() const;
    void requestRenders();
    int scaleKey() const;
    void handleRendered(quint64 serial, int page, int scaleKey, const QImage& image);
    void zoomBy(double factor, QPointF viewportPoint);
    void applyScale(double scale, std::optional<QPointF> anchorViewportPoint);
    void applyCursor();

    const std::vector<Word>& words(int page) const;
    std::optional<TextPos> textPosAt(QPointF viewportPoint);
    const Poppler::Link* linkAt(QPointF viewportPoint);
    void followLink(const Poppler::Link& link);

    PDFDocumentPtr document_;
    std::unique_ptr<PageRenderer> renderer_;
    PageCache cache_;
    QList<QRectF> pageRects_;
    QSizeF contentSize_;
    double scale_ = 1.0;
    bool autoScales_ = true;
    ToolMode toolMode_ = ToolMode::select;
    std::optional<QPointF> panLastPoint_;
    std::optional<QPointF> pressPoint_;
    std::optional<TextPos> anchor_;
    std::optional<TextPos> focus_;
    // Filled on first use: the main thread reads a page's text only for selecting.
    mutable QHash<int, std::vector<Word>> words_;
    std::map<int, std::vector<std::unique_ptr<Poppler::Link>>> links_;
    QIcon selectIcon_;
    QIcon handIcon_;
};
