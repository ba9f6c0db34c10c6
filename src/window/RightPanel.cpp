#include "window/RightPanel.h"

#include "window/TabbedPanes.h"

#include <QVBoxLayout>

RightPanel::RightPanel(QWidget* pdfView, QWidget* aiView, QWidget* parent)
    : QWidget(parent)
    , tabs_(new TabbedPanes(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(tabs_);
    tabs_->addPane(tr("PDF"), QStringLiteral("doc.richtext"), pdfView);
    tabs_->addPane(tr("AI Assistant"), QStringLiteral("sparkles"), aiView);
    connect(tabs_, &TabbedPanes::tabChosen, this, [this](int index) { emit tabChosen(static_cast<Tab>(index)); });
}

void RightPanel::setCurrentTab(Tab tab)
{
    tabs_->setCurrentIndex(tab);
}

RightPanel::Tab RightPanel::currentTab() const
{
    return static_cast<Tab>(tabs_->currentIndex());
}
