#pragma once

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

// The column a preference pane stacks its groups in: padded 20 px, inside a
// vertical scroll area that fills the pane. Returns the column's layout and,
// when asked, the scroll area.
inline QVBoxLayout* paneColumn(QWidget* pane, QScrollArea** scrollArea = nullptr)
{
    constexpr int kPanePadding = 20;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPanePadding, kPanePadding, kPanePadding, kPanePadding);
    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    if (scrollArea)
        *scrollArea = scroll;
    return column;
}
