#pragma once

#include "platform/Generation.h"
#include "window/TexCount.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QToolButton;

// The thin bar under the editor with the four panel buttons: sidebar,
// bottom panel, the swap of the PDF/AI panel to the other side, and the
// PDF/AI panel itself. Each button flips its layout setting; the bar follows
// the settings when something else changes them.
//
// While the editor builds the views of restored tabs ahead of time it shows
// their progress, and on the right the word count of the file a build asked
// to count ("quirepad.refreshWordCountRequested"), counted by `texcount` on a
// worker.
class EditorStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit EditorStatusBar(QWidget* parent = nullptr);

    QToolButton* swapButton() const { return swap_; }
    QToolButton* rightPanelButton() const { return right_; }

    QWidget* prewarmIndicator() const { return prewarmIndicator_; }
    QLabel* wordCountLabel() const { return wordCountLabel_; }
    std::optional<qint64> wordCount() const { return wordCount_; }
    bool isCounting() const { return isCounting_; }

    // Counts the file's words in the background; a result for a file other
    // than the one asked for last is dropped.
    void recount(const QUrl& url);

private:
    void refresh();
    void applyCountResult(platform::Generation::Ticket ticket, TexCountResult result);
    void showPrewarm(qint64 done, qint64 total);
    void refreshWordCountLabel();

    QToolButton* sidebar_ = nullptr;
    QToolButton* bottom_ = nullptr;
    QToolButton* swap_ = nullptr;
    QToolButton* right_ = nullptr;

    QWidget* prewarmIndicator_ = nullptr;
    QProgressBar* prewarmBar_ = nullptr;
    QLabel* prewarmText_ = nullptr;
    QLabel* wordCountLabel_ = nullptr;
    std::optional<qint64> wordCount_;
    bool isCounting_ = false;
    bool texCountMissing_ = false;
    platform::Generation countGeneration_;
    std::optional<std::pair<qint64, qint64>> prewarm_;
    QPointer<QPropertyAnimation> prewarmFade_;
};
