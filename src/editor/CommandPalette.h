#pragma once

#include "editor/PaletteSources.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QFrame;
class QTableView;
class QPlainTextEdit;

namespace palette {
class RowsModel;
}

// The editor's completion list: a small overlay inside the text view's window,
// just below the caret, listing the commands, environment names, or label and
// citation keys that begin with what was typed. It never takes the keyboard
// focus; the text view keeps it and hands the navigation keys over (see
// TypingAids).
class CommandPalette : public QObject {
    Q_OBJECT
public:
    using Mode = palette::Mode;
    using CharRange = palette::CharRange;

    static constexpr int kWidth = 240;
    static constexpr int kRowHeight = 20;
    static constexpr int kMaxVisibleRows = 12;
    static constexpr int kGap = 4; // between the line and the list

    explicit CommandPalette(QObject* parent = nullptr);
    ~CommandPalette() override;

    // Sources of reference mode: the project's \label keys and bibliography
    // keys, asked anew at every update. Absent means none.
    std::function<QStringList()> labelsProvider;
    std::function<QStringList()> bibKeysProvider;
    // Replaces the range with the text in the text view.
    std::function<void(const QString& text, CharRange range)> onInsert;
    // An environment name was accepted after \begin{.
    std::function<void(const QString& name)> onAcceptBeginEnvironment;
    // The object that installed the two callbacks above (the typing aids of
    // the view the palette now serves).
    QPointer<QObject> callbackOwner;

    // Reads the context at the view's caret and shows or hides the list.
    void update(QPlainTextEdit* view);
    void hide();
    void moveUp();
    void moveDown();
    // Inserts the highlighted row; false when nothing was inserted.
    bool accept();

    bool isShowing() const;
    Mode mode() const { return mode_; }
    bool envIsBegin() const { return envIsBegin_; }
    const QStringList& filtered() const { return filtered_; }
    int selectedRow() const;
    // The overlay; none before the first presentation.
    QFrame* panel() const { return panel_; }
    // Grows at every hide(): an update scheduled before a hide is stale.
    quint64 hideCount() const { return hideCount_; }

private:
    void present(const QString& stem, CharRange range, QPlainTextEdit* view);
    void ensurePanel(QWidget* host);
    void position(QPlainTextEdit* view, CharRange range);
    void reloadSelecting(const std::optional<QString>& previous);
    void selectRow(int row);
    int currentRow() const;

    Mode mode_ = Mode::command;
    bool envIsBegin_ = false;
    QStringList referenceLabels_;
    QStringList filtered_;
    std::optional<CharRange> prefixRange_;
    QPointer<QFrame> panel_;
    // The rows are drawn from filtered_ on demand: a pool of a million keys
    // costs only the rows on screen.
    QTableView* list_ = nullptr;
    palette::RowsModel* rows_ = nullptr;
    quint64 hideCount_ = 0;
};
