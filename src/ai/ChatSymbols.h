#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The few symbols of the chat panel, drawn in one colour so they follow the
// panel's palette: "arrow.up.circle.fill", "stop.circle.fill", "paperclip",
// "trash", "chevron.down", "xmark.circle.fill", "sparkles".
QIcon chatSymbol(const QString& name, const QColor& color, int size = 24);
