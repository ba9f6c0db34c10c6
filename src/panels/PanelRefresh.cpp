#include "panels/PanelRefresh.h"

#include "platform/Scheduling.h"

PanelRefresh::PanelRefresh(QObject* parent)
    : QObject(parent)
    , outlineParser([](const QString&, const std::optional<QUrl>&) { return QList<OutlineItem>(); })
    , labelParser([](const QString&, const std::optional<QUrl>&) { return QList<LabelItem>(); })
    , bibParser([](const QString&, const std::optional<QUrl>&) { return QList<BibItem>(); })
    , projectTreeParser([](const QString&, const QUrl&) { return std::optional<ProjectTreeNode>(); })
{
}

namespace {

// Parses the document on a background thread and hands the result to apply
// while the generation counter still holds the generation the parse started
// with. Without a document the panel is cleared; the generation moves on all
// the same, so that a parse still running for the previous document is dropped.
template <typename Result, typename Parser>
void refreshPanel(PanelRefresh* owner, int& generation, const Document* doc, const Parser& parser, std::function<void(Result)> apply)
{
    const int started = ++generation;
    if (!doc) {
        apply(Result());
        return;
    }
    const int* current = &generation;
    platform::runInBackground<Result>(
        [parser, text = doc->content, url = doc->url] { return parser(text, url); }, owner,
        [current, started, apply = std::move(apply)](Result result) {
            if (*current == started)
                apply(std::move(result));
        });
}

} // namespace

void PanelRefresh::refreshOutline(const Document* doc)
{
    refreshPanel<QList<OutlineItem>>(this, outlineParseGen_, doc, outlineParser, [this](QList<OutlineItem> items) { setOutlineItems(items); });
}

void PanelRefresh::refreshLabels(const Document* doc)
{
    refreshPanel<QList<LabelItem>>(this, labelParseGen_, doc, labelParser, [this](QList<LabelItem> items) { setLabelItems(items); });
}

void PanelRefresh::refreshBibliography(const Document* doc)
{
    refreshPanel<QList<BibItem>>(this, bibParseGen_, doc, bibParser, [this](QList<BibItem> items) { setBibItems(items); });
}

void PanelRefresh::refreshProjectTree(const Document* doc)
{
    // The include tree starts at a file: an untitled document has none.
    auto parser = [parse = projectTreeParser](const QString& text, const std::optional<QUrl>& url) { return parse(text, *url); };
    refreshPanel<std::optional<ProjectTreeNode>>(this, projectTreeParseGen_, doc && doc->url ? doc : nullptr, parser,
                                                 [this](std::optional<ProjectTreeNode> tree) { setProjectTree(tree); });
}

void PanelRefresh::refreshAll(const Document* doc)
{
    refreshOutline(doc);
    refreshLabels(doc);
    refreshBibliography(doc);
    refreshProjectTree(doc);
}

void PanelRefresh::setOutlineItems(const QList<OutlineItem>& items)
{
    if (items == outlineItems_)
        return;
    outlineItems_ = items;
    emit outlineItemsChanged();
}

void PanelRefresh::setLabelItems(const QList<LabelItem>& items)
{
    if (items == labelItems_)
        return;
    labelItems_ = items;
    emit labelItemsChanged();
}

void PanelRefresh::setBibItems(const QList<BibItem>& items)
{
    if (items == bibItems_)
        return;
    bibItems_ = items;
    emit bibItemsChanged();
}

void PanelRefresh::setProjectTree(const std::optional<ProjectTreeNode>& tree)
{
    if (tree == projectTree_)
        return;
    projectTree_ = tree;
    emit projectTreeChanged();
}

void PanelRefresh::setOutlineExpansion(const QSet<QString>& paths)
{
    if (paths == outlineExpansion_)
        return;
    outlineExpansion_ = paths;
    emit outlineStateChanged();
}

void PanelRefresh::setSeenOutlineIDs(const QSet<QString>& paths)
{
    if (paths == seenOutlineIDs_)
        return;
    seenOutlineIDs_ = paths;
    emit outlineStateChanged();
}

void PanelRefresh::setOutlineExpansionDirty(bool dirty)
{
    if (dirty == outlineExpansionDirty_)
        return;
    outlineExpansionDirty_ = dirty;
    emit outlineStateChanged();
}

namespace {

void findActive(const QList<OutlineItem>& items, const std::optional<QUrl>& file, int line, std::optional<QString>& found)
{
    for (const OutlineItem& item : items) {
        if (item.line > line && item.fileURL == file)
            continue;
        if (item.fileURL == file && item.line <= line)
            found = item.path;
        findActive(item.children, file, line, found);
    }
}

} // namespace

void PanelRefresh::updateActiveOutlinePath(const std::optional<QUrl>& activeFile, int line)
{
    std::optional<QString> found;
    if (activeFile)
        findActive(outlineItems_, activeFile, line, found);
    if (found == activeOutlinePath_)
        return;
    activeOutlinePath_ = found;
    emit outlineStateChanged();
}

void PanelRefresh::bumpOutlineScrollTick()
{
    if (!activeOutlinePath_)
        return;
    ++outlineScrollTick_;
    emit outlineStateChanged();
}
