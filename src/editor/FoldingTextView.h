#pragma once

#include "editor/EditorTextView.h"
#include "editor/FoldEngine.h"
#include "editor/SyntaxColoring.h"

#include <QList>
#include <QRectF>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

// The editor's text view: one per open document. On top of the plain text
// view it colours LaTeX or BibTeX, hides folded bodies (whole blocks made
// invisible, so the text, undo and the modified state stay untouched) with a
// chip after each folded header, offers "Send Selection to AI Assistant" in
// its context menu, opens dropped LaTeX files instead of inserting them and
// cleans invisible characters out of pasted text.
class FoldingTextView : public EditorTextView {
    Q_OBJECT
public:
    explicit FoldingTextView(QWidget* parent = nullptr);
    ~FoldingTextView() override;

    FoldController* foldController() const { return foldController_.get(); }

    bool syntaxIsBibtex() const { return syntaxIsBibtex_; }
    void setSyntaxIsBibtex(bool bib) { syntaxIsBibtex_ = bib; }
    // The width the view had when it was last shown or re-validated; -1 before.
    double lastKnownGoodWidth = -1.0;

    // Colouring with the view's own highlighter: the paragraphs an edit
    // touched, or the whole text anew. Only lines on screen are coloured;
    // the others are when they come into view (scrolled to, unfolded, the
    // view grown), so a long text costs neither the time nor the memory of
    // colours no one sees (the minimap colours its own copy of the lines).
    void colorRange(int location, int length);
    void colorAll();
    // Colours the lines on screen (and a screen's worth on either side)
    // that are not coloured in the current scheme yet, with the rest of
    // their paragraphs.
    void colorShown();
    // Font and theme colours applied again (after a change of either).
    void applyFontAndParagraphStyle();
    void applyThemeColors();

    // Shows or hides blocks after a change of the folded state; the first
    // visible line stays where it was.
    void applyFoldChange(std::optional<FoldTextRange> range);

    struct ChipHit {
        QString id;
        QRectF rect;
    };
    const QList<ChipHit>& chipHits() const { return chipHits_; }

    // The files of a drop that the editor opens.
    static QList<QUrl> acceptedFileURLs(const QList<QUrl>& urls);
    // No-break spaces become spaces; soft hyphens and zero-width characters go.
    static QString sanitizedPasteText(const QString& text);

    static inline const QString kSendToAITitle = QStringLiteral("Send Selection to AI Assistant");
    // Lines of paragraph coloured with the lines on screen, either way.
    static constexpr int kColoredContextLines = 50;
    // An edit over more lines recolours what shows, not all of them.
    static constexpr int kColoredEditLines = 1000;
    static constexpr int kColoredStampLimit = 1 << 30;

signals:
    // The visible blocks changed (a fold or unfold).
    void foldLayoutChanged();
    // setString() installed a new text (already being coloured).
    void textReplaced();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void insertPastedText(const QString& text) override;
    void textWasReplaced() override;
    void firstSliceShown() override;
    void editLaidOut() override;

public:
    // The context menu as it would open now (tests look at it).
    QMenu* buildContextMenu();

private:
    void keepLongLineLayouts(int position, int length);
    void drawFoldChips(QPainter& painter);
    void keepCaretOutOfFolds();
    const FoldTextRange* hiddenRangeAt(int position) const;

    std::unique_ptr<FoldController> foldController_;
    SyntaxColoring::Language language() const;
    // The user state of a block coloured in the current scheme; a new
    // scheme (colours, language) takes the next number.
    int coloredStamp_ = 0;
    // Where the text stood when what shows was last coloured: a paint at
    // another place colours first.
    struct ColoredPlace {
        int topBlock = -1;
        int viewportHeight = -1;
        int stamp = -1;
        bool operator==(const ColoredPlace&) const = default;
    };
    ColoredPlace coloredPlace_;
    ColoredPlace currentPlace() const;
    bool syntaxIsBibtex_ = false;
    bool coloredDark_ = false;
    bool showedLongLine_ = false;
    QList<ChipHit> chipHits_;
    struct PendingShift {
        int position, removed, added;
    };
    std::optional<PendingShift> pendingFormatShift_;
};
