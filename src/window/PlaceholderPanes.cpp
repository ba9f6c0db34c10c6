#include "window/PlaceholderPanes.h"

#include "theme/Icons.h"
#include "theme/WindowStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

using windowstyle::flatColumn;

namespace {

QListWidget* flatList(QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setFrameShape(QFrame::NoFrame);
    return list;
}

void collectRows(const ProjectTreeNode& node, int depth, QList<ProjectTreeNode>& rows, QList<int>& depths)
{
    rows.append(node);
    depths.append(depth);
    for (const ProjectTreeNode& child : node.children)
        collectRows(child, depth + 1, rows, depths);
}

} // namespace

NotePane::NotePane(const QString& note, QWidget* parent)
    : QWidget(parent)
    , label_(new QLabel(note, this))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    windowstyle::followTextTone(label_, windowstyle::secondary);
    flatColumn(this)->addWidget(label_);
}

void NotePane::setNote(const QString& note)
{
    label_->setText(note);
}

QString NotePane::note() const
{
    return label_->text();
}

ItemListPane::ItemListPane(QWidget* parent)
    : QWidget(parent)
    , list_(flatList(this))
{
    flatColumn(this)->addWidget(list_);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (onSelect)
            onSelect(list_->row(item));
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (onActivate)
            onActivate(list_->row(item));
    });
}

void ItemListPane::setRows(const QStringList& titles, const QList<int>& depths)
{
    list_->clear();
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const int depth = i < depths.size() ? depths[i] : 0;
        list_->addItem(QString(depth * 2, QLatin1Char(' ')) + titles[i]);
    }
}

ProjectTreeRegion::ProjectTreeRegion(QWidget* parent)
    : QWidget(parent)
    , list_(new ItemListPane(this))
{
    auto* column = flatColumn(this);
    column->addWidget(windowstyle::divider(this));

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    chevron_ = new QToolButton(header);
    chevron_->setObjectName(QStringLiteral("projectTreeToggle"));
    chevron_->setAutoRaise(true);
    chevron_->setText(tr("Project"));
    chevron_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QFont caption = windowstyle::captionFont(font());
    caption.setWeight(QFont::DemiBold);
    chevron_->setFont(caption);
    connect(chevron_, &QToolButton::clicked, this, [this] {
        if (onVisibleChanged)
            onVisibleChanged(!visible_);
    });
    row->addWidget(chevron_);
    row->addStretch(1);
    rescan_ = new QToolButton(header);
    rescan_->setAutoRaise(true);
    setSymbolIcon(rescan_, QStringLiteral("arrow.clockwise"), windowstyle::secondary);
    rescan_->setToolTip(tr("Rescan the project tree"));
    connect(rescan_, &QToolButton::clicked, this, [this] {
        if (onRefresh)
            onRefresh();
    });
    row->addWidget(rescan_);
    column->addWidget(header);
    column->addWidget(list_);

    list_->onActivate = [this](int r) {
        if (onOpen && r >= 0 && r < rows_.size())
            onOpen(rows_[r]);
    };
    relayout();
}

void ProjectTreeRegion::setRoot(const std::optional<ProjectTreeNode>& root)
{
    rows_.clear();
    QList<int> depths;
    if (root)
        collectRows(*root, 0, rows_, depths);
    QStringList titles;
    for (const ProjectTreeNode& node : rows_)
        titles.append(node.name);
    list_->setRows(titles, depths);
}

void ProjectTreeRegion::setVisibleTree(bool visible)
{
    visible_ = visible;
    relayout();
}

void ProjectTreeRegion::setTreeHeight(double height)
{
    height_ = height;
    relayout();
}

void ProjectTreeRegion::setAvailableHeight(double height)
{
    if (height == available_)
        return;
    available_ = height;
    relayout();
}

int ProjectTreeRegion::listHeight(double height, double availableHeight)
{
    return static_cast<int>(std::min(std::max(availableHeight - kSpaceLeftAbove, kMinimumHeight), height));
}

QWidget* ProjectTreeRegion::listArea() const
{
    return list_;
}

void ProjectTreeRegion::relayout()
{
    setSymbolIcon(chevron_, visible_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                  windowstyle::secondary);
    rescan_->setVisible(visible_);
    list_->setVisible(visible_);
    list_->setFixedHeight(listHeight(height_, available_));
}
