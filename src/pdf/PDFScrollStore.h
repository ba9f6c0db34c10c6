#pragma once

#include <QHash>
#include <QPointF>
#include <QString>

#include <optional>

// The remembered scroll positions of the PDF preview, one per document key.
class PDFScrollStore {
public:
    std::optional<QPointF> position(const QString& key) const
    {
        auto it = positions_.constFind(key);
        if (it == positions_.constEnd())
            return std::nullopt;
        return *it;
    }
    void setPosition(const QString& key, QPointF position) { positions_.insert(key, position); }
    bool isEmpty() const { return positions_.isEmpty(); }

private:
    QHash<QString, QPointF> positions_;
};
