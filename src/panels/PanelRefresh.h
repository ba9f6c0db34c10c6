#pragma once

#include "documents/Document.h"
#include "panels/PanelItems.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The parsed side-panel data of the window and their background re-parsing.
// Every parse carries the generation it was started with; a result that comes
// back after a newer parse has started is dropped.
class PanelRefresh : public QObject {
    Q_OBJECT
public:
    explicit PanelRefresh(QObject* parent = nullptr);

    // The parsers, run on a background thread with the document's text and
    // file. They yield nothing until the panels' own parsers are installed.
    std::function<QList<OutlineItem>(const QString& text, const std::optional<QUrl>& file)> outlineParser;
    std::function<QList<LabelItem>(const QString& text, const std::optional<QUrl>& file)> labelParser;
    std::function<QList<BibItem>(const QString& text, const std::optional<QUrl>& file)> bibParser;
    std::function<std::optional<ProjectTreeNode>(const QString& text, const QUrl& file)> projectTreeParser;

    // Each takes the panel document (none clears the panel) and returns at once.
    void refreshOutline(const Document* panelDocument);
    void refreshLabels(const Document* panelDocument);
    void refreshBibliography(const Document* panelDocument);
    void refreshProjectTree(const Document* panelDocument);
    void refreshAll(const Document* panelDocument);

    const QList<OutlineItem>& outlineItems() const { return outlineItems_; }
    const QList<LabelItem>& labelItems() const { return labelItems_; }
    const QList<BibItem>& bibItems() const { return bibItems_; }
    const std::optional<ProjectTreeNode>& projectTree() const { return projectTree_; }

    int outlineParseGen() const { return outlineParseGen_; }
    int labelParseGen() const { return labelParseGen_; }
    int bibParseGen() const { return bibParseGen_; }
    int projectTreeParseGen() const { return projectTreeParseGen_; }

    // Outline state, kept with the stored session and maintained by the outline panel.
    const QSet<QString>& outlineExpansion() const { return outlineExpansion_; }
    const QSet<QString>& seenOutlineIDs() const { return seenOutlineIDs_; }
    bool outlineExpansionDirty() const { return outlineExpansionDirty_; }
    void setOutlineExpansion(const QSet<QString>& paths);
    void setSeenOutlineIDs(const QSet<QString>& paths);
    void setOutlineExpansionDirty(bool dirty);

    const std::optional<QString>& activeOutlinePath() const { return activeOutlinePath_; }
    int outlineScrollTick() const { return outlineScrollTick_; }
    // The path of the deepest outline entry of activeFile that starts at or
    // before line; none when there is no such entry.
    void updateActiveOutlinePath(const std::optional<QUrl>& activeFile, int line);
    // Asks the outline panel to scroll to the active entry, when there is one.
    void bumpOutlineScrollTick();

signals:
    void outlineItemsChanged();
    void labelItemsChanged();
    void bibItemsChanged();
    void projectTreeChanged();
    void outlineStateChanged();

private:
    void setOutlineItems(const QList<OutlineItem>& items);
    void setLabelItems(const QList<LabelItem>& items);
    void setBibItems(const QList<BibItem>& items);
    void setProjectTree(const std::optional<ProjectTreeNode>& tree);

    QList<OutlineItem> outlineItems_;
    QList<LabelItem> labelItems_;
    QList<BibItem> bibItems_;
    std::optional<ProjectTreeNode> projectTree_;
    int outlineParseGen_ = 0;
    int labelParseGen_ = 0;
    int bibParseGen_ = 0;
    int projectTreeParseGen_ = 0;
    QSet<QString> outlineExpansion_;
    QSet<QString> seenOutlineIDs_;
    bool outlineExpansionDirty_ = false;
    std::optional<QString> activeOutlinePath_;
    int outlineScrollTick_ = 0;
};
