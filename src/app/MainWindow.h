#pragma once

#include <QMainWindow>

#include <functional>

// The "main" window: the menu bar and the editor's content view.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    using ContentFactory = std::function<QWidget*(QWidget* parent)>;

    // The content comes from the factory; without one, an empty placeholder.
    explicit MainWindow(const ContentFactory& makeContent, QWidget* parent = nullptr);

    // Asked before the window closes; returning false keeps it open (the
    // content view asks about unsaved edits here).
    void setCanClose(std::function<bool()> canClose) { canClose_ = std::move(canClose); }

    // Stores the window's size and place; closing does it too.
    void saveWindowGeometry();

    static constexpr const char* kGeometryKey = "window.main.geometry";
    static constexpr int kDefaultWidth = 1200;
    static constexpr int kDefaultHeight = 800;

signals:
    // The window agreed to close.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<bool()> canClose_;
};
