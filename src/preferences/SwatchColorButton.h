#pragma once

#include <QColor>
#include <QToolButton>

#include <functional>

class QFrame;
class QLineEdit;
class QToolButton;

// One colour slot's swatch: a small rounded colour face that opens a
// popover with 40 ready colours, a screen eyedropper and a hex field. Every
// colour the user picks goes to onPick at once; the swatch stores nothing.
class SwatchColorButton : public QToolButton {
    Q_OBJECT
public:
    SwatchColorButton(const QColor& color, bool supportsOpacity, std::function<void(const QColor&)> onPick,
                      QWidget* parent = nullptr);

    static const QStringList& swatchPalette();

    // The hex text as the field shows it: no "#", upper case, and "FF"
    // alpha dropped on slots that do not edit opacity.
    QString normalizedHex(const QString& text) const;

    QColor color() const { return color_; }
    // The colour the face shows, and the one the editor opens with next; an
    // open editor keeps its field as it is.
    void setColor(const QColor& color);
    bool isShowing() const;
    QString hex() const;
    QLineEdit* hexField() const { return hexField_; }
    QToolButton* paletteCell(int index) const;
    // The colour the preview square shows.
    QColor previewColor() const;

    // Opens the editor, as pressing the swatch does.
    void openEditor();
    void commitHex();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildPopover();
    void pick(const QColor& color);

    QColor color_;
    bool supportsOpacity_;
    std::function<void(const QColor&)> onPick_;
    QFrame* popover_ = nullptr;
    QLineEdit* hexField_ = nullptr;
    QWidget* preview_ = nullptr;
    QToolButton* eyedropper_ = nullptr;
    QList<QToolButton*> cells_;
};
