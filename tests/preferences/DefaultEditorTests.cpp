#include "TestSupport.h"

#include "preferences/CompileSettingsView.h"
#include "preferences/DefaultEditorRegistration.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

// Runs the real xdg-mime against this test's private XDG folders.
TEST(DefaultEditor, RegistrationMakesUsTheDefaultForTeXFiles)
{
    QStringList types = defaulteditor::contentTypes();
    EXPECT_TRUE(types.contains(QStringLiteral("text/x-tex")));
    EXPECT_TRUE(types.contains(QStringLiteral("text/x-bibtex")));
    EXPECT_TRUE(types.contains(QStringLiteral("text/x-bibtex-style")));
    EXPECT_EQ(types.removeDuplicates(), 0);

    CompileSettingsView pane;
    QSignalSpy state(&pane, &CompileSettingsView::defaultEditorStateChanged);
    pane.refreshDefaultEditorState();
    ASSERT_TRUE(state.wait(15000));
    EXPECT_FALSE(state.last().at(0).toBool());
    EXPECT_EQ(pane.defaultEditorButton()->text(), QStringLiteral("Set as Default"));

    pane.defaultEditorButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return pane.isDefaultEditor(); }, 30000));
    EXPECT_EQ(pane.defaultEditorStatus()->text(), QStringLiteral("quirepad is the default editor for LaTeX & BibTeX files."));
    EXPECT_EQ(pane.defaultEditorButton()->text(), QStringLiteral("Set Again"));

    // Running from the build folder installed a user desktop entry that starts this very program.
    const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                                 QString::fromLatin1(defaulteditor::kDesktopEntry));
    ASSERT_FALSE(entry.isEmpty());
    EXPECT_TRUE(testsupport::readFile(entry).contains(QCoreApplication::applicationFilePath().toUtf8()));
}
