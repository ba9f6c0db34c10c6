#pragma once

#include "build/BuildIssue.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QToolButton;

enum class IssueFilter { all, errors, warnings };

namespace IssueRow {
// "L.12: message" for an issue on line 12, the message alone without a line;
// what a dragged row carries and what "Copy Line and Message" copies.
QString lineAndMessage(const BuildIssue& issue);
} // namespace IssueRow

// The rows of the issues list: one issue each, in log order.
class IssueListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int IssueIndexRole = Qt::UserRole + 1;
    // The file column's text: the file's name, or as much of its path as
    // tells it apart from another file of the same name in the list.
    static constexpr int FileNameRole = Qt::UserRole + 2;

    using QAbstractListModel::QAbstractListModel;
    // fileNames: the file column's text for each file the issues name.
    void setIssues(const QList<BuildIssue>& issues, const QHash<QString, QString>& fileNames = {});
    const BuildIssue& issueAt(int row) const { return issues_[row]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

private:
    QList<BuildIssue> issues_;
    QHash<QString, QString> fileNames_;
};

// Draws one issue: severity icon, line column, file name, message.
class IssueRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The Issues tab: a filter over all, errors or warnings with the counts, and
// the list of issues; a click on a row hands the issue to onSelect.
class IssuesPanel : public QWidget {
    Q_OBJECT
public:
    explicit IssuesPanel(QWidget* parent = nullptr);

    void setIssues(const QList<BuildIssue>& issues);
    std::function<void(const BuildIssue&)> onSelect;

    IssueFilter filter() const { return filter_; }
    void setFilter(IssueFilter filter);

    int errorCount() const;
    QList<BuildIssue> filteredIssues() const;

    QAbstractButton* filterButton(IssueFilter filter) const;
    QListView* listView() const { return list_; }
    // The placeholder's text when it is shown, else empty.
    QString placeholderText() const;
    // The context menu of a row of the filtered list; the caller owns it.
    QMenu* makeRowMenu(int row);

private:
    void refresh();

    QList<BuildIssue> issues_;
    IssueFilter filter_ = IssueFilter::all;
    QButtonGroup* filterGroup_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QListView* list_ = nullptr;
    IssueListModel* model_ = nullptr;
    QLabel* placeholder_ = nullptr;
};

// The raw log, read-only, in a monospaced font. A changed text scrolls to
// its end; an unchanged one keeps the reader's place and selection.
// Laying out text is costly, so typing never waits on it: a text that
// arrives while the view is hidden is laid out when it is shown, a log that
// changes many times a second is laid out at most every kMinUpdateInterval,
// and of a very long log only the last kMaxShownChars are laid out.
class LogTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMinUpdateIntervalMs = 250;
    static constexpr qsizetype kMaxShownChars = 1024 * 1024;

    explicit LogTextView(QWidget* parent = nullptr);
    void setLogText(const QString& text);
    // The text as laid out: the log, or the end of a very long one.
    static QString shownPart(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyText();

    QString shown_;
    QString pending_;
    bool hasPending_ = false;
    QTimer* throttle_ = nullptr;
};

// The Log tab: a header with copy and reveal buttons over the log's text.
class RawLogPanel : public QWidget {
    Q_OBJECT
public:
    explicit RawLogPanel(QWidget* parent = nullptr);

    void setText(const QString& text);
    std::function<void()> onReveal;

    QToolButton* copyButton() const { return copy_; }
    QToolButton* revealButton() const { return reveal_; }
    LogTextView* textView() const { return view_; }
    bool showsPlaceholder() const;

private:
    QString text_;
    QToolButton* copy_ = nullptr;
    QToolButton* reveal_ = nullptr;
    QStackedWidget* content_ = nullptr;
    LogTextView* view_ = nullptr;
};
