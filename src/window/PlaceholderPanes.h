#pragma once

#include <QWidget>

class QLabel;

// A stand-in for a panel that another part of the program provides (the
// terminal, the AI chat): it keeps the panel's place in the window and says
// what will stand there.
class NotePane : public QWidget {
    Q_OBJECT
public:
    explicit NotePane(const QString& note, QWidget* parent = nullptr);
    void setNote(const QString& note);
    QString note() const;

private:
    QLabel* label_;
};
