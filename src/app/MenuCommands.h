#pragma once

#include <QString>

#include <functional>

class QMenu;
class QMenuBar;
class RecentDocuments;

// Posts a command's notification with no object and no user info; every menu
// item that posts goes through it.
void postAppNotification(const QString& name);

// What the application-level menu items do; the other items post notifications.
struct AppMenuHandlers {
    std::function<void(const QString& windowId)> openAppWindow;
    std::function<void()> runUpdateCheck;
    std::function<void()> openHomepage;
    std::function<void()> composeFeedbackMail;
    std::function<void()> revealLogFile;
    std::function<void()> quit;
};

// Fills the menu bar: File, Edit, View, Window, Build and Help. "Open Recent"
// follows the given list for as long as the menu bar exists.
void installMenuCommands(QMenuBar* bar, const AppMenuHandlers& handlers, RecentDocuments& recents);

// Rebuilds "Open Recent" from the list: one item per document, a separator and
// "Clear Menu"; or the disabled "No Recent Documents" when the list is empty.
void rebuildOpenRecentMenu(QMenu* menu, RecentDocuments& recents);
