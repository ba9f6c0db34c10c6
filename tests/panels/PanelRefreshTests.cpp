#include "TestSupport.h"

#include "panels/PanelRefresh.h"

#include <QSemaphore>

#include <gtest/gtest.h>

TEST(PanelRefresh, AResultThatComesBackAfterANewerParseIsDropped)
{
    PanelRefresh panels;
    QSemaphore release;
    panels.outlineParser = [&](const QString& text, const std::optional<QUrl>&) {
        if (text == QStringLiteral("old"))
            release.tryAcquire(1, 2000); // the first parse finishes last
        return QList<OutlineItem>{OutlineItem{text, text, 1, 1, {}, {}}};
    };
    Document first;
    first.content = QStringLiteral("old");
    Document second;
    second.content = QStringLiteral("new");

    panels.refreshOutline(&first);
    panels.refreshOutline(&second);
    ASSERT_TRUE(testsupport::waitFor([&] { return !panels.outlineItems().isEmpty(); }));
    release.release();
    testsupport::spin(100);
    EXPECT_EQ(panels.outlineItems().first().title, QStringLiteral("new"));
    EXPECT_EQ(panels.outlineParseGen(), 2);

    panels.refreshOutline(nullptr);
    EXPECT_TRUE(panels.outlineItems().isEmpty());
}

TEST(PanelRefresh, TheActiveEntryIsTheDeepestOneStartingAtOrBeforeTheLine)
{
    PanelRefresh panels;
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/p/main.tex"));
    const QUrl other = QUrl::fromLocalFile(QStringLiteral("/p/other.tex"));
    panels.outlineParser = [&](const QString&, const std::optional<QUrl>&) {
        OutlineItem section{QStringLiteral("0"), QStringLiteral("S"), 1, 5, file, {}};
        section.children = {OutlineItem{QStringLiteral("0/0"), QStringLiteral("s1"), 2, 10, file, {}},
                            OutlineItem{QStringLiteral("0/1"), QStringLiteral("elsewhere"), 2, 12, other, {}}};
        return QList<OutlineItem>{section, OutlineItem{QStringLiteral("1"), QStringLiteral("T"), 1, 30, file, {}}};
    };
    Document doc;
    panels.refreshOutline(&doc);
    ASSERT_TRUE(testsupport::waitFor([&] { return !panels.outlineItems().isEmpty(); }));

    const struct {
        int line;
        std::optional<QString> path;
    } cases[] = {{1, std::nullopt}, {5, QStringLiteral("0")}, {11, QStringLiteral("0/0")}, {29, QStringLiteral("0/0")}, {40, QStringLiteral("1")}};
    for (const auto& c : cases) {
        panels.updateActiveOutlinePath(file, c.line);
        EXPECT_EQ(panels.activeOutlinePath(), c.path) << c.line;
    }
    panels.bumpOutlineScrollTick();
    EXPECT_EQ(panels.outlineScrollTick(), 1);
    panels.updateActiveOutlinePath(std::nullopt, 11);
    panels.bumpOutlineScrollTick();
    EXPECT_EQ(panels.outlineScrollTick(), 1) << "no active entry: no scroll";
}
