#include "TestSupport.h"

#include "platform/Settings.h"
#include "preferences/AppearanceSettingsView.h"
#include "preferences/SwatchColorButton.h"
#include "preferences/ThemePreview.h"
#include "settings/SettingsKeys.h"
#include "theme/Theme.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using platform::Settings;

namespace {

QPalette paletteWithWindow(const QColor& window)
{
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, window.lightnessF() < 0.5 ? Qt::white : Qt::black);
    return p;
}

} // namespace

TEST(Appearance, ThePickerShowsCustomThePresetOrTheWindowsAppearance)
{
    testsupport::resetSettings();
    AppearanceSettingsView pane;
    pane.setPalette(paletteWithWindow(Qt::white));
    EXPECT_EQ(pane.currentThemeSelection(), QStringLiteral("light"));
    pane.setPalette(paletteWithWindow(QColor(30, 30, 30)));
    EXPECT_EQ(pane.currentThemeSelection(), QStringLiteral("dark"));
    EXPECT_EQ(pane.themePicker()->currentText(), QStringLiteral("Dark"));
    EXPECT_FALSE(Settings::instance().contains(QStringLiteral("theme.preset")));

    Settings::instance().setValue(QStringLiteral("theme.preset"), QStringLiteral("nosuch"));
    EXPECT_EQ(pane.currentThemeSelection(), QStringLiteral("nosuch"));
    Settings::instance().setValue(QStringLiteral("theme.color.math"), QStringLiteral("#112233FF"));
    EXPECT_EQ(pane.currentThemeSelection(), QStringLiteral("custom"));
}

TEST(Appearance, ChoosingAPresetClearsOverridesAndSetsTheWindowAppearance)
{
    testsupport::resetSettings();
    AppearanceSettingsView pane;
    Settings::instance().setValue(QStringLiteral("theme.color.commands"), QStringLiteral("#FF0000FF"));
    pane.selectThemePreset(QStringLiteral("custom"));
    EXPECT_FALSE(Settings::instance().contains(QStringLiteral("theme.preset")));

    pane.selectThemePreset(QStringLiteral("dark"));
    EXPECT_EQ(Settings::instance().stringValue(QStringLiteral("theme.preset")), QStringLiteral("dark"));
    EXPECT_FALSE(Settings::instance().contains(QStringLiteral("theme.color.commands")));
    EXPECT_EQ(settingskeys::read(settingskeys::appearance), 2);
    pane.selectThemePreset(QStringLiteral("solarizedLight"));
    EXPECT_EQ(settingskeys::read(settingskeys::appearance), 1);
    pane.selectThemePreset(QStringLiteral("nosuch"));
    EXPECT_EQ(Settings::instance().stringValue(QStringLiteral("theme.preset")), QStringLiteral("solarizedLight"));
}

TEST(Appearance, FamilyFilterIgnoresCaseAndSizeShowsWholePoints)
{
    const QStringList families = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                  QStringLiteral("Noto Serif")};
    EXPECT_EQ(AppearanceSettingsView::filterFamilies(families, QStringLiteral("MONO")),
              AppearanceSettingsView::filterFamilies(families, QStringLiteral("mono")));
    EXPECT_EQ(AppearanceSettingsView::filterFamilies(families, QStringLiteral("mono")).size(), 2);
    EXPECT_EQ(AppearanceSettingsView::filterFamilies(families, QString()), families);
    EXPECT_TRUE(AppearanceSettingsView::filterFamilies(families, QStringLiteral(" ")).size() == 3);
    EXPECT_TRUE(AppearanceSettingsView::filterFamilies(families, QStringLiteral("  ")).isEmpty());
    for (const QString& f : AppearanceSettingsView::monospacedFontFamilies())
        EXPECT_TRUE(AppearanceSettingsView::allFontFamilies().contains(f));

    testsupport::resetSettings();
    AppearanceSettingsView pane;
    settingskeys::write(settingskeys::fontSize, 12.7);
    EXPECT_EQ(pane.sizeLabel()->text(), QStringLiteral("12 pt"));
    pane.sizeSlider()->setValue(pane.sizeSlider()->minimum());
    EXPECT_EQ(pane.sizeLabel()->text(), QStringLiteral("9 pt"));
    pane.sizeSlider()->setValue(pane.sizeSlider()->maximum());
    EXPECT_EQ(pane.sizeLabel()->text(), QStringLiteral("24 pt"));
    EXPECT_EQ(settingskeys::read(settingskeys::fontSize), 24.0);
}

TEST(Swatch, HexTextFollowsTheSlotsOpacityRule)
{
    SwatchColorButton opaque(Qt::red, false, {});
    SwatchColorButton withAlpha(Qt::red, true, {});
    struct Case {
        const char* text;
        const char* opaqueShows;
        const char* alphaShows;
    };
    const Case cases[] = {
        {"#ff8800ff", "FF8800", "FF8800FF"},
        {"ff880080", "FF880080", "FF880080"},
        {"#e06c75", "E06C75", "E06C75"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(opaque.normalizedHex(QString::fromLatin1(c.text)), QString::fromLatin1(c.opaqueShows)) << c.text;
        EXPECT_EQ(withAlpha.normalizedHex(QString::fromLatin1(c.text)), QString::fromLatin1(c.alphaShows)) << c.text;
    }
    withAlpha.openEditor();
    EXPECT_EQ(withAlpha.hex(), QStringLiteral("FF0000FF"));
}

TEST(Swatch, OnlyReturnWithAReadableHexPicks)
{
    QList<QColor> picks;
    SwatchColorButton swatch(QColor(1, 2, 3), false, [&picks](const QColor& c) { picks.append(c); });
    swatch.openEditor();
    EXPECT_EQ(swatch.hex(), QStringLiteral("010203"));
    for (const char* bad : {"12345", "1234567", "12345G"}) {
        swatch.hexField()->setText(QString::fromLatin1(bad));
        EXPECT_EQ(swatch.previewColor(), QColor(1, 2, 3)) << bad;
        swatch.commitHex();
    }
    EXPECT_TRUE(picks.isEmpty());

    QTest::keyClicks(swatch.hexField(), QString()); // typing alone never picks
    swatch.hexField()->setText(QStringLiteral("#ff8800"));
    EXPECT_TRUE(picks.isEmpty());
    swatch.commitHex();
    ASSERT_EQ(picks.size(), 1);
    EXPECT_EQ(picks.last(), QColor(255, 136, 0));
    EXPECT_EQ(swatch.hex(), QStringLiteral("FF8800"));

    swatch.hexField()->setText(QStringLiteral("ff880080"));
    swatch.commitHex();
    EXPECT_EQ(picks.last().alpha(), 128);
    EXPECT_EQ(swatch.hex(), QStringLiteral("FF880080"));

    swatch.paletteCell(8)->click();
    EXPECT_EQ(picks.last(), QColor(0xE0, 0x6C, 0x75));
    EXPECT_EQ(swatch.hex(), QStringLiteral("E06C75"));
    EXPECT_TRUE(swatch.isShowing());
}

TEST(Appearance, APickedColourShowsOnTheSwatchAndInItsNextEditor)
{
    struct Case {
        const char* name;
        std::function<void(SwatchColorButton&)> pick;
        QColor expected;
        const char* hexAfterReopening;
    };
    const QList<Case> cases = {
        {"palette cell", [](SwatchColorButton& s) { s.paletteCell(9)->click(); }, QColor(0xFF, 0x55, 0x55), "FF5555"},
        {"hex field",
         [](SwatchColorButton& s) {
             s.hexField()->setText(QStringLiteral("#12ab34"));
             s.commitHex();
         },
         QColor(0x12, 0xAB, 0x34), "12AB34"},
    };
    for (const Case& c : cases) {
        testsupport::resetSettings();
        applyThemePreset(QStringLiteral("light"));
        AppearanceSettingsView pane;
        pane.resize(600, 900);
        SwatchColorButton* swatch = pane.swatch(ThemeColorID::math);
        swatch->openEditor();
        c.pick(*swatch);
        ASSERT_EQ(pane.swatch(ThemeColorID::math), swatch) << c.name << ": the swatch is kept, its editor stays open";
        EXPECT_TRUE(swatch->isShowing()) << c.name;
        EXPECT_EQ(swatch->color().rgb(), c.expected.rgb()) << c.name;
        const QImage face = swatch->grab().toImage();
        EXPECT_EQ(face.pixelColor(face.width() / 2, face.height() / 2).rgb(), c.expected.rgb()) << c.name;

        swatch->hexField()->setText(QStringLiteral("zz")); // unreadable: the preview square shows the swatch's colour
        EXPECT_EQ(swatch->previewColor().rgb(), c.expected.rgb()) << c.name;
        swatch->hexField()->window()->close();
        swatch->openEditor();
        EXPECT_EQ(swatch->hex(), QString::fromLatin1(c.hexAfterReopening)) << c.name;
    }
}

TEST(Appearance, APickChangesTheSlotAndThePreviewDrawsIt)
{
    testsupport::resetSettings();
    applyThemePreset(QStringLiteral("light"));
    AppearanceSettingsView pane;
    pane.resize(600, 900);
    pane.swatch(ThemeColorID::commands)->openEditor();
    pane.swatch(ThemeColorID::commands)->paletteCell(1)->click(); // #333333
    EXPECT_EQ(Settings::instance().stringValue(QStringLiteral("theme.color.commands")), QStringLiteral("#333333FF"));
    EXPECT_EQ(pane.themePicker()->currentText(), QStringLiteral("Custom"));
    EXPECT_EQ(Settings::instance().stringValue(QStringLiteral("theme.preset")), QStringLiteral("light"));

    ThemePreview preview(false, pane.preview()->previewFont());
    preview.resize(preview.sizeHint());
    const QImage image = preview.grab().toImage();
    const QColor background = resolvedThemeColor(ThemeColorID::editorBg, false);
    EXPECT_EQ(image.pixelColor(image.width() - 3, image.height() / 2).rgb(), background.rgb());
    bool drewCommandColour = false;
    for (int y = 0; y < image.height() / 3 && !drewCommandColour; ++y)
        for (int x = 0; x < image.width() / 3; ++x)
            drewCommandColour |= image.pixelColor(x, y).rgb() == QColor(0x33, 0x33, 0x33).rgb();
    EXPECT_TRUE(drewCommandColour);
}
