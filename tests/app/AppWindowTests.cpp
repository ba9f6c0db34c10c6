// The whole application window as a person meets it: the real content view
// under the real menu bar, in the scheme the settings ask for.
#include "AppTestSupport.h"
#include "TestSupport.h"

#include "app/ApplicationAppearance.h"
#include "app/MainWindow.h"
#include "app/QuirepadApp.h"
#include "documents/RecentDocuments.h"
#include "editor/FoldingTextView.h"
#include "editor/LaTeXEditor.h"
#include "platform/Alerts.h"
#include "platform/DesktopServices.h"
#include "platform/Scheduling.h"
#include "platform/Settings.h"
#include "theme/WindowStyle.h"
#include "window/ContentView.h"
#include "window/DocumentLifecycle.h"
#include "window/MainWindowModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

bool isDark(const QPalette& p)
{
    return windowstyle::isDark(p);
}

class AppWindowTest : public AppTestBase {
protected:
    void SetUp() override
    {
        AppTestBase::SetUp();
        now = 1'000'000;
        platform::Clock::setForTesting([this] { return now; });
    }
    void TearDown() override
    {
        AppTestBase::TearDown();
        platform::Clock::setForTesting({});
    }

    // The application with the content view main() gives it.
    MainWindow& start()
    {
        app = std::make_unique<QuirepadApp>();
        app->setMainContentFactory([this](QWidget* parent) { return content = new ContentView(&RecentDocuments::shared(), parent); });
        app->openAppWindow(QStringLiteral("main"));
        MainWindow* main = app->mainWindow();
        main->resize(1200, 800);
        main->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(main));
        return *main;
    }

    QMenu* menu(const QString& title) const
    {
        for (QAction* a : app->mainWindow()->menuBar()->actions()) {
            if (a->menu() && a->text().remove(QLatin1Char('&')) == title)
                return a->menu();
        }
        return nullptr;
    }

    ContentView* content = nullptr;
    qint64 now = 0;
};

} // namespace

TEST_F(AppWindowTest, TabKeysSwitchTabsWhileTheKeyboardIsInTheText)
{
    start();
    MainWindowModel& model = content->model();
    for (int i = 0; i < 3; ++i)
        DocumentLifecycle::newUntitledDocument(model);
    model.setSelectedID(model.documentAt(0).id);
    auto textHasFocus = [&] {
        return content->editor()->textView() && QApplication::focusWidget() == content->editor()->textView();
    };
    content->editor()->textView()->setFocus();
    ASSERT_TRUE(waitFor(textHasFocus));

    struct Case {
        const char* name;
        QKeyCombination keys;
        int step;
    };
    const QList<Case> cases = {
        {"Ctrl+PgDn", Qt::CTRL | Qt::Key_PageDown, +1},
        {"Ctrl+Tab", Qt::CTRL | Qt::Key_Tab, +1},
        {"Ctrl+Shift+]", Qt::CTRL | Qt::SHIFT | Qt::Key_BracketRight, +1},
        {"Ctrl+PgUp", Qt::CTRL | Qt::Key_PageUp, -1},
        // What X11 delivers for Ctrl+Shift+Tab.
        {"Ctrl+Shift+Tab", Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, -1},
        {"Ctrl+Shift+[", Qt::CTRL | Qt::SHIFT | Qt::Key_BracketLeft, -1},
        {"Ctrl+PgUp from the first tab", Qt::CTRL | Qt::Key_PageUp, -1},
    };
    for (const Case& c : cases) {
        now += 1000;
        const int before = *model.selectedDocumentIndex();
        const QString textBefore = content->editor()->textView()->toPlainText();
        QTest::keyClick(QApplication::focusWidget(), c.keys.key(), c.keys.keyboardModifiers());
        const int expected = (before + c.step + 3) % 3;
        EXPECT_TRUE(waitFor([&] { return model.selectedDocumentIndex() == expected; }))
            << c.name << ": tab " << *model.selectedDocumentIndex() << " instead of " << expected;
        EXPECT_TRUE(waitFor(textHasFocus)) << c.name << ": the keyboard stays in the text";
        EXPECT_EQ(content->editor()->textView()->toPlainText(), textBefore) << c.name << " typed nothing";
    }
}

TEST_F(AppWindowTest, TheChosenSchemeReachesEveryWindowMenuAndAlert)
{
    start();
    using Preference = platform::DesktopColorScheme::Preference;
    const bool platformDark = isDark(QApplication::palette());
    struct Case {
        const char* name;
        int appearance;
        Preference desktop;
        bool dark;
    };
    const QList<Case> cases = {
        {"dark chosen", 2, Preference::none, true},
        {"light chosen on a dark desktop", 1, Preference::dark, false},
        {"following a dark desktop", 0, Preference::dark, true},
        {"following a light desktop", 0, Preference::light, false},
        {"dark again", 2, Preference::light, true},
        {"following a desktop without preference", 0, Preference::none, platformDark},
    };
    for (const Case& c : cases) {
        app->appearance().desktop().setPreference(c.desktop);
        platform::Settings::instance().setValue(QStringLiteral("app.appearance"), c.appearance);
        QCoreApplication::processEvents();
        EXPECT_EQ(app->appearance().isDark(), c.dark) << c.name;
        EXPECT_EQ(isDark(app->mainWindow()->menuBar()->palette()), c.dark) << c.name << ": menu bar";
        EXPECT_EQ(isDark(menu(QStringLiteral("File"))->palette()), c.dark) << c.name << ": menu";
        EXPECT_EQ(isDark(content->palette()), c.dark) << c.name << ": content";
        for (const char* id : {"preferences", "about", "licenses"}) {
            QPointer<QWidget> window = app->openAppWindow(QString::fromLatin1(id));
            ASSERT_TRUE(window) << id;
            EXPECT_EQ(isDark(window->palette()), c.dark) << c.name << ": " << id;
            window->close();
        }
        QMessageBox alert(QMessageBox::Warning, QStringLiteral("Save?"), QStringLiteral("Unsaved"), QMessageBox::Ok);
        EXPECT_EQ(isDark(alert.palette()), c.dark) << c.name << ": alert";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

namespace {

// The colour behind a widget: the nearest one that fills its background.
QColor backgroundBehind(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->autoFillBackground() || w->isWindow())
            return w->palette().color(w->backgroundRole());
    }
    return QApplication::palette().color(QPalette::Window);
}

double readability(const QWidget* widget, QPalette::ColorRole textRole)
{
    const QColor behind = backgroundBehind(widget);
    return windowstyle::contrastRatio(windowstyle::composite(widget->palette().color(textRole), behind), behind);
}

} // namespace

TEST_F(AppWindowTest, SectionHeadersAndCaptionsReadInBothSchemes)
{
    start();
    for (int appearance : {1, 2, 1}) {
        platform::Settings::instance().setValue(QStringLiteral("app.appearance"), appearance);
        QCoreApplication::processEvents();
        int checked = 0;
        for (QLabel* label : content->findChildren<QLabel*>()) {
            const QString text = label->text();
            if (text == QLatin1String("Outline") || text == QLatin1String("Labels") || text == QLatin1String("Editor")
                || label->objectName() == QLatin1String("emptyStateHint") || label->objectName() == QLatin1String("emptyStateTitle")) {
                EXPECT_GE(readability(label, label->foregroundRole()), windowstyle::kMinimumTextContrast)
                    << appearance << " " << text.toStdString() << " "
                    << label->palette().color(label->foregroundRole()).name(QColor::HexArgb).toStdString() << " on "
                    << backgroundBehind(label).name().toStdString();
                ++checked;
            }
        }
        EXPECT_GE(checked, 4) << appearance;
        auto* project = content->findChild<QToolButton*>(QStringLiteral("projectTreeToggle"));
        ASSERT_TRUE(project);
        EXPECT_GE(readability(project, QPalette::ButtonText), windowstyle::kMinimumTextContrast) << appearance << " Project";

        QPointer<QWidget> about = app->openAppWindow(QStringLiteral("about"));
        for (QLabel* label : about->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                EXPECT_GE(readability(label, label->foregroundRole()), windowstyle::kMinimumTextContrast)
                    << appearance << " About: " << label->text().toStdString();
            }
        }
        about->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Pictures of the dark window with a menu open and of the Preferences
// window; under a display server they go to QUIREPAD_SCREENSHOT_DIR.
TEST_F(AppWindowTest, TheDarkWindowWithItsMenuOpenAndPreferencesArePictured)
{
    platform::Settings::instance().setValue(QStringLiteral("app.appearance"), 2);
    MainWindow& main = start();
    const QString folder = qEnvironmentVariable("QUIREPAD_SCREENSHOT_DIR");
    DocumentLifecycle::newUntitledDocument(content->model());
    QTest::keyClicks(content->editor()->textView(), QStringLiteral("\\section{Dark} Text in the dark window."));

    QMenu* file = menu(QStringLiteral("File"));
    ASSERT_TRUE(file);
    main.menuBar()->setActiveAction(file->menuAction());
    ASSERT_TRUE(waitFor([&] { return file->isVisible(); }));
    QTest::qWait(100);
    const QRect area = main.frameGeometry().united(file->geometry());
    const QImage shot = main.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    ASSERT_FALSE(shot.isNull());
    // The open menu is drawn dark, not only the window under it.
    const QPoint inMenu = file->geometry().center() - area.topLeft();
    if (shot.rect().contains(inMenu) && QGuiApplication::platformName() == QLatin1String("xcb")) {
        EXPECT_LT(QColor(shot.pixel(file->geometry().right() - 4 - area.x(), inMenu.y())).lightnessF(), 0.4);
    }
    if (!folder.isEmpty()) {
        EXPECT_TRUE(shot.save(QDir(folder).filePath(QStringLiteral("main-window-dark-menu.png")), "PNG"));
    }
    file->hide();

    QPointer<QWidget> preferences = app->openAppWindow(QStringLiteral("preferences"));
    ASSERT_TRUE(preferences);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preferences));
    QTest::qWait(100);
    const QImage prefs = preferences->grab().toImage();
    EXPECT_LT(QColor(prefs.pixel(4, prefs.height() / 2)).lightnessF(), 0.4);
    if (!folder.isEmpty()) {
        EXPECT_TRUE(prefs.save(QDir(folder).filePath(QStringLiteral("preferences-dark.png")), "PNG"));
    }
    preferences->close();
}
