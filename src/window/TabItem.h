#pragma once

#include "documents/Document.h"

#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QMenu;
class QToolButton;

// MIME type of a dragged tab: the tab's id as text. Only drags of this type
// reorder tabs, so text dragged in from elsewhere never moves one.
inline const QString kTabDragMimeType = QStringLiteral("application/x-quirepad-tab-id");

// One tab of the tab bar: build-target and changed-on-disk badges, the name
// and a close button. It keeps its own pointer state (hover over the close
// button, time of the last selecting click) for as long as its document is
// open; the bar reuses it across rebuilds and reorders.
class TabItem : public QWidget {
    Q_OBJECT
public:
    // A second click sooner than this after a selecting click toggles the tab
    // as the build target instead of selecting it again.
    static constexpr qint64 kPinClickIntervalMs = 300;
    static constexpr qreal kDraggedOpacity = 0.3;

    explicit TabItem(QWidget* parent = nullptr);

    std::function<void()> onSelect;
    std::function<void()> onClose;
    std::function<void()> onTogglePin;
    std::function<void()> onReload;
    std::function<void()> onStartDrag;   // the pointer dragged the tab far enough
    std::function<void()> onDragEntered; // one of our tab drags entered this tab
    std::function<void()> onDropped;     // one of our tab drags was dropped on this tab

    // shownName: the name the tab reads (see ShownNames). buildsSelected: the
    // document is the build target without a pin, because it includes the
    // selected one; it shows the build-target badge too.
    void setDocument(const Document& document, const QString& shownName, bool isSelected, bool buildsSelected = false);
    const Document& document() const { return document_; }
    bool isSelected() const { return isSelected_; }
    // Whether the build-target badge shows.
    bool showsBuildTargetBadge() const;

    // Draws the tab faded while it is being dragged.
    void setDragged(bool dragged);
    qreal opacity() const;

    QToolButton* closeButton() const { return closeButton_; }

    // The tab's context menu; the caller owns it.
    QMenu* makeContextMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void handleClick();
    void updateCloseSymbol();
    void updateBadges();

    Document document_;
    bool isSelected_ = false;
    bool hoveringClose_ = false;
    std::optional<qint64> lastTapTime_;
    std::optional<QPoint> pressPos_;

    QLabel* pinBadge_;
    QLabel* diskBadge_;
    QLabel* nameLabel_;
    QToolButton* closeButton_;
    QGraphicsOpacityEffect* opacityEffect_;
};
