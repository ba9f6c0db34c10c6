#pragma once

#include "documents/Document.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QDrag;
class QHBoxLayout;
class QMenu;
class QScrollArea;
class QToolButton;
class TabItem;

// The tab order after the dragged tab enters the tab target: the dragged
// document is taken out and put at the target's former index, so a tab
// dragged rightwards lands just after the target and one dragged leftwards
// takes the target's place. nullopt when nothing moves (no drag, the tab's
// own place, or an id that is not in the list).
std::optional<QList<Document>> tabOrderAfterDragEnter(const QList<Document>& documents,
                                                      const std::optional<QUuid>& draggingID,
                                                      const QUuid& target);

// The row above the editor: a horizontally scrolling strip of tabs, one per
// open document, and a cluster of controls (open-tabs menu, new-and-open
// menu, save menu, build and forward-search buttons).
//
// The bar holds no document logic. It reads the owner's state through the
// accessors below and changes it by itself only by selecting a tab and by
// reordering the documents while a tab is dragged; every other action goes
// through a callback. The owner calls refresh() whenever its documents or
// selection change.
class TabBar : public QWidget {
    Q_OBJECT
public:
    explicit TabBar(QWidget* parent = nullptr);
    ~TabBar() override;

    std::function<QList<Document>()> documents;
    std::function<void(const QList<Document>&)> setDocuments; // reordering only
    std::function<std::optional<QUuid>()> selectedID;
    std::function<void(std::optional<QUuid>)> setSelectedID;
    // The tab that is the build target without a pin because it includes the
    // selected one; it shows the build-target badge.
    std::function<std::optional<QUuid>()> includingTargetID;

    std::function<void()> onNew;
    std::function<void()> onOpen;
    std::function<void()> onSave;
    std::function<void()> onSaveAs;
    std::function<void()> onSaveAll;
    std::function<void()> onRun;
    std::function<void()> onForwardSearch;
    std::function<void(QUuid)> onClose;
    std::function<void(QUuid)> onTogglePin;
    std::function<void(QUuid)> onReload;
    std::function<void(QUrl)> onOpenRecent;
    std::function<void()> onClearRecents;

    // Enables the save menu and the forward-search button (and its shortcut).
    void setCanSave(bool canSave);
    bool canSave() const { return canSave_; }
    // Enables the build button.
    void setCanRun(bool canRun);
    bool canRun() const { return canRun_; }
    // The file the build button builds, named in its help; none: plain help.
    void setBuildTargetName(const QString& name);
    QString buildHelp() const;
    // The recent documents, in the order the new-and-open menu lists them.
    void setRecents(const QList<QUrl>& recents);
    const QList<QUrl>& recents() const { return recents_; }

    // Rebuilds the tabs and menus from the accessors; tabs keep their state
    // by document id.
    void refresh();

    TabItem* tabItem(const QUuid& id) const { return items_.value(id); }
    // The tab being dragged, if any.
    std::optional<QUuid> draggingID() const { return draggingID_; }
    // Runs a started tab drag until it ends; the platform's drag loop unless
    // replaced (tests drive the drag with it).
    void setDragRunner(std::function<Qt::DropAction(QDrag*)> runner) { dragRunner_ = std::move(runner); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TabItem* makeTabItem(const QUuid& id);
    void select(const QUuid& id);
    void startDrag(const QUuid& id);
    void dragEntered(const QUuid& target);
    void dropped();
    void setDraggingID(std::optional<QUuid> id);
    void keepInView(QWidget* item);
    void keepSelectionInView();
    void centreOn(const QUuid& id);
    void rebuildOpenTabsMenu(const QList<Document>& docs, const QStringList& names, const std::optional<QUuid>& selected);
    void rebuildNewOpenMenu();
    QToolButton* addControl(const QString& objectName, const QString& symbol, const QString& help);
    void attachMenu(QToolButton* button, QMenu* menu);

    bool canSave_ = false;
    bool canRun_ = false;
    QList<QUrl> recents_;
    std::optional<QUuid> draggingID_;
    std::optional<QUuid> shownSelection_;
    bool shownOnce_ = false;
    std::function<Qt::DropAction(QDrag*)> dragRunner_;

    QScrollArea* strip_;
    QWidget* stripContent_;
    QHBoxLayout* stripLayout_;
    QHash<QUuid, TabItem*> items_;
    QHBoxLayout* controls_;
    QToolButton* openTabsButton_;
    QToolButton* newOpenButton_;
    QToolButton* saveButton_;
    QToolButton* buildButton_;
    QToolButton* forwardSearchButton_;
    QMenu* openTabsMenu_;
    QMenu* newOpenMenu_;
    QMenu* saveMenu_;
};
