#pragma once

#include "build/BuildIssue.h"

#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QToolButton;

// Simple stand-ins for the panels that other parts of the program provide
// (terminal, issues, raw log, PDF preview, AI chat). Each keeps its place in the window and shows
// the data the window hands it, so the layout and its wiring can be used
// before the real panels exist.

// A pane that only says what will stand there.
class NotePane : public QWidget {
    Q_OBJECT
public:
    explicit NotePane(const QString& note, QWidget* parent = nullptr);
    void setNote(const QString& note);
    QString note() const;

private:
    QLabel* label_;
};

// One line per build issue; choosing one calls onSelect.
class IssueListPane : public QWidget {
    Q_OBJECT
public:
    explicit IssueListPane(QWidget* parent = nullptr);
    void setIssues(const QList<BuildIssue>& issues);
    std::function<void(const BuildIssue&)> onSelect;

private:
    QListWidget* list_;
    QList<BuildIssue> issues_;
};

// The log's text, read-only, with a button that reveals the log file.
class RawLogPane : public QWidget {
    Q_OBJECT
public:
    explicit RawLogPane(QWidget* parent = nullptr);
    void setText(const QString& text);
    std::function<void()> onReveal;

private:
    QPlainTextEdit* text_;
};
