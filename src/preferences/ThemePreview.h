#pragma once

#include <QFont>
#include <QWidget>

// Three lines of LaTeX drawn in the given font, each piece in the theme
// colour the editor would give it, on the theme's editor background. It
// reads the theme each time it paints.
class ThemePreview : public QWidget {
    Q_OBJECT
public:
    explicit ThemePreview(bool dark, const QFont& font, QWidget* parent = nullptr);

    bool dark() const { return dark_; }
    QFont previewFont() const { return font_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool dark_;
    QFont font_;
};
