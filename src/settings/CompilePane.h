#pragma once

#include <QWidget>

class QLineEdit;
class QScrollArea;

// The Compile preferences: the build command and the custom command, written
// to the settings as they are typed and refreshed when another part changes them.
class CompilePane : public QWidget {
    Q_OBJECT
public:
    explicit CompilePane(QWidget* parent = nullptr);

    QLineEdit* buildCommandField() const { return buildCommand_; }
    QLineEdit* customCommandField() const { return customCommand_; }

    // Scrolls to a command field and focuses it: "custom" names the custom
    // command, anything else the build command.
    void revealField(const QString& which);

private:
    QScrollArea* scroll_;
    QLineEdit* buildCommand_;
    QLineEdit* customCommand_;
};
