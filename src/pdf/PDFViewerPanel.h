#pragma once

#include "pdf/PDFScrollStore.h"
#include "pdf/PDFTarget.h"
#include "pdf/PDFWatcher.h"
#include "platform/Generation.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class InverseSearchPDFView;
class QLabel;
class QStackedWidget;
class QToolButton;

// The PDF tab of the right panel: a header with the file's name and the open
// and reload buttons, then the page view (or a placeholder saying why there
// are no pages of that file to show). It owns the watcher of the previewed file, reports every reload
// attempt, keeps each PDF's reading place in the window's scroll store across
// reloads and switches, and applies a jump target once (scroll, highlight,
// then onClearTarget).
class PDFViewerPanel : public QWidget {
    Q_OBJECT
public:
    explicit PDFViewerPanel(PDFScrollStore& store, QWidget* parent = nullptr);

    // The PDF to preview; absent when there is nothing to preview.
    void setURL(const std::optional<QUrl>& url);
    const std::optional<QUrl>& url() const { return url_; }
    // The pending jump; it is applied as soon as its page exists.
    void setTarget(const std::optional<PDFTarget>& target);
    const std::optional<PDFTarget>& target() const { return target_; }

    std::function<void(int page, double x, double y)> onInverseSearch;
    std::function<void()> onReload;
    // Clears the owner's target after it was applied; without it the panel
    // forgets the target itself.
    std::function<void()> onClearTarget;
    // Opens the PDF in the desktop's default application.
    std::function<void(const QUrl&)> openExternally;

    PDFWatcher& watcher() { return watcher_; }
    InverseSearchPDFView* pdfView() const { return view_; }
    QToolButton* openButton() const { return openButton_; }
    QToolButton* reloadButton() const { return reloadButton_; }
    QLabel* fileLabel() const { return fileLabel_; }
    QLabel* placeholder() const { return placeholder_; }
    // Above the pages while they are the last good version of a file that
    // cannot be read now, saying why.
    QLabel* staleNote() const { return staleNote_; }
    // Whether the placeholder shows instead of the pages.
    bool showsPlaceholder() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshHeader();
    // Brings the view in line with the watcher's document and the target.
    void sync();
    void captureBeforeSwitch();
    void capturePosition();
    void restoreScrollPosition(double savedY, bool quiet);
    void applyTarget();
    std::optional<QString> documentKey() const;

    PDFScrollStore& store_;
    PDFWatcher watcher_;
    std::optional<QUrl> url_;
    std::optional<PDFTarget> target_;
    std::optional<QString> currentKey_;
    bool suspendCapture_ = false;
    platform::Generation restores_;
    QLabel* fileLabel_;
    QToolButton* openButton_;
    QToolButton* reloadButton_;
    QStackedWidget* stack_;
    QLabel* placeholder_;
    QLabel* staleNote_;
    InverseSearchPDFView* view_;
};
