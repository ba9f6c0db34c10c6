#pragma once

#include "panels/PanelItems.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// Every \label key of the project: the root's in text order, then for each
// followed \input, \include or \subfile those of that file, depth first.
// Neither sorted nor de-duplicated. Keys holding "#" (macro parameters) are
// left out.
QList<LabelItem> collectLabels(const QString& text, const std::optional<QUrl>& fileURL, const TextProvider& textProvider);

// The items whose name contains the filter (spaces and tabs trimmed),
// ignoring case; all items for an empty filter.
QList<LabelItem> filteredLabels(const QList<LabelItem>& items, const QString& filter);
