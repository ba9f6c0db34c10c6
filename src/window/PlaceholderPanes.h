#pragma once

#include "build/BuildIssue.h"
#include "panels/PanelItems.h"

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
// (issues, raw log, PDF preview, AI chat, outline, labels,
// bibliography, include tree). Each keeps its place in the window and shows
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

// A list of titles; a click calls onSelect with the row, a double click
// onActivate.
class ItemListPane : public QWidget {
    Q_OBJECT
public:
    explicit ItemListPane(QWidget* parent = nullptr);
    // Replaces the rows; indentation gives the depth of each row.
    void setRows(const QStringList& titles, const QList<int>& depths = {});
    std::function<void(int row)> onSelect;
    std::function<void(int row)> onActivate;
    QListWidget* list() const { return list_; }

private:
    QListWidget* list_;
};

// The include tree's region at the bottom of the sidebar: a header whose
// chevron shows and hides the tree, and the tree's rows in an area as high as
// the stored height allows within the sidebar.
class ProjectTreeRegion : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinimumHeight = 80;
    static constexpr double kSpaceLeftAbove = 160;

    explicit ProjectTreeRegion(QWidget* parent = nullptr);

    void setRoot(const std::optional<ProjectTreeNode>& root);
    void setVisibleTree(bool visible);
    void setTreeHeight(double height);
    void setAvailableHeight(double height);

    // The list area's height: the stored height, kept within the sidebar.
    static int listHeight(double height, double availableHeight);

    std::function<void(bool)> onVisibleChanged;
    std::function<void(const ProjectTreeNode&)> onOpen;
    std::function<void()> onRefresh;

    QWidget* listArea() const;

private:
    void relayout();

    ItemListPane* list_;
    QToolButton* chevron_;
    QToolButton* rescan_;
    QList<ProjectTreeNode> rows_;
    bool visible_ = true;
    double height_ = 220;
    double available_ = 0;
};
