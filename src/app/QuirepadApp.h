#pragma once

#include "app/MainWindow.h"
#include "platform/AppInfo.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>

class ApplicationAppearance;
class RecentDocuments;
class SoftwareUpdater;
class UpdaterLogger;

// The application: its four windows ("main", "preferences", "licenses",
// "about"), the updater, and the handlers of the application-level menu items.
// Made once, after the QApplication and before any window is shown.
class QuirepadApp : public QObject {
    Q_OBJECT
public:
    explicit QuirepadApp(platform::AppInfo info = platform::AppInfo::current(),
                         QString operatingSystemVersion = platform::operatingSystemVersionString(),
                         QObject* parent = nullptr);
    ~QuirepadApp() override;

    // What fills the main window; set before "main" is first opened.
    void setMainContentFactory(MainWindow::ContentFactory factory) { contentFactory_ = std::move(factory); }

    // Opens the window with that id, or brings it forward when it is open.
    // Returns the window; nullptr for an unknown id.
    QWidget* openAppWindow(const QString& id);
    // The open window with that id, or nullptr.
    QWidget* appWindow(const QString& id) const;
    MainWindow* mainWindow() const;

    // Brings a window forward on the next turn of the event loop: the active
    // one, else the main window, else any visible window.
    void bringMainWindowToFront();

    // Files handed to the application from outside (the command line, a later
    // launch): the window comes forward, then one "quirepad.openFilesRequested"
    // per file, with a one-element list of URLs.
    void openFiles(const QList<QUrl>& urls);
    // A later launch without files.
    void handleReopen();

    // Logout or shutdown (a termination signal): the program ends without
    // any question, and the session, unsaved text included, is written on
    // the way out.
    void quitWithoutQuestions();

    void runUpdateCheck();
    void openHomepage();
    void composeFeedbackMail();
    void revealLogFile();

    RecentDocuments& recents() const;
    SoftwareUpdater& updater() const { return *updater_; }
    ApplicationAppearance& appearance() const { return *appearance_; }

    // "[Boot] quirepad 1.4 (build 57) — Debian GNU/Linux 12 (bookworm)", with
    // "?" for a missing version or build.
    static QString bootLine(const platform::AppInfo& info, const QString& operatingSystemVersion);
    // The feedback mail to the support address; nullopt when the address is
    // not a mail address.
    static std::optional<QUrl> feedbackMailURL(const platform::AppInfo& info, const QString& operatingSystemVersion,
                                               const QString& supportAddress);

    static constexpr const char* kHomepageKey = "app.homepageURL";
    static constexpr const char* kDefaultHomepage = "https://quirepad.example.org/";
    static constexpr const char* kSupportEmailKey = "app.supportEmail";
    static constexpr const char* kDefaultSupportEmail = "support@quirepad.example.org";

private:
    // The settings file could not be used at start: logged and told once.
    void reportUnusableSettings(const QString& reason);
    // A failed write of the settings file is logged, and told once until a
    // write succeeds again.
    void reportSettingsWrite(bool written, const QString& error);

    QWidget* createWindow(const QString& id);
    void logBootLine();
    void quit();

    platform::AppInfo info_;
    QString operatingSystemVersion_;
    MainWindow::ContentFactory contentFactory_;
    QHash<QString, QPointer<QWidget>> windows_;
    ApplicationAppearance* appearance_;
    UpdaterLogger* updaterLogger_;
    SoftwareUpdater* updater_;
    bool terminationPosted_ = false;
    bool settingsWriteFailureTold_ = false;
    bool endingOnSignal_ = false;
};
