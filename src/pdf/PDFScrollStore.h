#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The remembered reading places of the PDF preview: per PDF path, the
// vertical scroll offset of the preview. One store serves every PDF that a
// window shows, for the window's lifetime; it is never written to disk.
class PDFScrollStore {
public:
    std::optional<double> position(const QString& key) const
    {
        auto it = positions_.constFind(key);
        if (it == positions_.constEnd())
            return std::nullopt;
        return *it;
    }
    void setPosition(const QString& key, double y) { positions_.insert(key, y); }
    bool isEmpty() const { return positions_.isEmpty(); }

private:
    QHash<QString, double> positions_;
};
