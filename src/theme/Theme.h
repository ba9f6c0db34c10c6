#pragma once

#include <QColor>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The eleven colour slots of the editor surface. The raw value of a slot is
// its case name ("editorBg").
enum class ThemeColorID { editorBg, gutterBg, gutterText, baseText, commands, environments, math, braces, comments, foldAccent, bracketMatchBg };

enum class ThemeColorGroup { surfaces, text, syntax, accents };

const QList<ThemeColorID>& allThemeColorIDs();
QString rawValue(ThemeColorID id);
std::optional<ThemeColorID> themeColorIDFromRaw(const QString& raw);
QString displayName(ThemeColorID id);
QString helpText(ThemeColorID id);
ThemeColorGroup group(ThemeColorID id);
const QList<ThemeColorGroup>& allThemeColorGroups();
QString rawValue(ThemeColorGroup group); // "Surfaces", "Text", "Syntax", "Accents"
QList<ThemeColorID> members(ThemeColorGroup group);
QColor defaultLightColor(ThemeColorID id);
QColor defaultDarkColor(ThemeColorID id);

struct ThemePreset {
    QString id;
    QString name;
    bool isDark = false;
    QMap<ThemeColorID, QColor> colors;

    static const QList<ThemePreset>& builtIn();
    static std::optional<ThemePreset> preset(const std::optional<QString>& id);
};

// The slot's stored override, else the chosen preset's colour, else the
// default light or dark palette.
QColor resolvedThemeColor(ThemeColorID id, bool isDark);
void applyThemePreset(const QString& presetID);
void setThemeColorOverride(const std::optional<QColor>& color, ThemeColorID id);
std::optional<QString> themeColorHex(const QColor& color);
std::optional<QColor> parseHexColor(const QString& text);
