#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

// The side panels' search field: a magnifying glass, a borderless field
// that filters on every keystroke, and a clear button while it holds text;
// a divider follows it.
class FilterField : public QWidget {
    Q_OBJECT
public:
    FilterField(const QString& placeholder, QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);
    QToolButton* clearButton() const { return clear_; }

signals:
    void textChanged(const QString& text);

private:
    QLineEdit* edit_;
    QToolButton* clear_;
};

// A panel of the sidebar: the header with its title, a divider, the filter
// field (only while there are items), and either the list or a centred note.
class SidePanel : public QWidget {
    Q_OBJECT
public:
    SidePanel(const QString& title, const QString& placeholder, QWidget* parent = nullptr);

    FilterField* filterField() const { return filter_; }
    QString filter() const;
    // The note shown in place of the list, or empty to show the list.
    QString note() const;

protected:
    // The filter lasts as long as the panel is shown: leaving the tab starts
    // the next visit with the full list.
    void hideEvent(QHideEvent* event) override;
    // Shows the filter field when hasItems, and the note when it is not empty.
    void setContentState(bool hasItems, const QString& note);
    // The state of a filtered list: emptyNote without items, a "No match"
    // note when the filter leaves none of them, else the list.
    void setListState(bool hasItems, bool hasMatches, const QString& emptyNote);
    void setContent(QWidget* content);

private:
    FilterField* filter_;
    class QStackedWidget* stack_;
    class QLabel* note_;
};
