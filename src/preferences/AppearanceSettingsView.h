#pragma once

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;
class QVBoxLayout;
class SwatchColorButton;
class ThemePreview;
enum class ThemeColorID;

// The Appearance preferences: the colour theme (a preset or Custom), the
// editor font family and size, a live preview and one swatch per colour
// slot. The theme is changed only through the theme model, which tells the
// editor; the pane keeps no copy of what it edits.
class AppearanceSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit AppearanceSettingsView(QWidget* parent = nullptr);

    // Every available family and the fixed-pitch ones, each sorted by code
    // point and computed once per process.
    static const QStringList& allFontFamilies();
    static const QStringList& monospacedFontFamilies();
    // Filters by case-insensitive containment; the query is not trimmed.
    static QStringList filterFamilies(const QStringList& families, const QString& query);

    QString currentThemeSelection() const;
    void selectThemePreset(const QString& id);
    QStringList filteredFontFamilies() const;

    QComboBox* themePicker() const { return themePicker_; }
    QSlider* sizeSlider() const { return sizeSlider_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    ThemePreview* preview() const { return preview_; }
    SwatchColorButton* swatch(ThemeColorID id) const;
    // Rebuilds the family menu from the current filter (also done when it opens).
    void rebuildFamilyMenu();

protected:
    void changeEvent(QEvent* event) override;

private:
    bool isDark() const;
    void syncThemePicker();
    void syncFont();
    void rebuildPreview();
    void rebuildSwatches();

    QComboBox* themePicker_;
    QToolButton* familyButton_;
    QLineEdit* familyFilter_;
    QCheckBox* monospacedOnly_;
    QSlider* sizeSlider_;
    QLabel* sizeLabel_;
    QVBoxLayout* previewHolder_;
    ThemePreview* preview_ = nullptr;
    QList<QFormLayout*> swatchForms_;
    QList<SwatchColorButton*> swatches_;
};
