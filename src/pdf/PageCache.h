#pragma once

#include <QImage>
#include <QList>

#include <cstddef>

// Rendered pages, keyed by document serial, page and scale, least recently
// used first out once the images exceed the byte budget. Pages marked as on
// screen are never dropped, so the bound is the budget plus what is visible.
class PageCache {
public:
    static constexpr std::size_t kDefaultBudgetBytes = 64u * 1024u * 1024u;

    explicit PageCache(std::size_t budgetBytes = kDefaultBudgetBytes)
        : budget_(budgetBytes)
    {
    }

    struct Key {
        quint64 serial = 0;
        int page = 0;
        int scaleKey = 0; // rendered pixels per point, times 1000
        bool operator==(const Key&) const = default;
    };

    // Stores an image; an image of the same page from an older document is
    // dropped, since this one replaces it on screen.
    void insert(const Key& key, const QImage& image);
    // The exact image, marked as just used; null when absent.
    QImage find(const Key& key);
    // The best stand-in for a page while its exact image is being rendered:
    // the same document at the nearest scale, else any older document's image
    // of that page. Null when there is none.
    QImage standIn(quint64 serial, int page, int scaleKey) const;
    // The pages drawn now and their scale: eviction keeps those images.
    void setVisiblePages(const QList<int>& pages, int scaleKey)
    {
        visible_ = pages;
        visibleScaleKey_ = scaleKey;
    }
    void clear();

    std::size_t bytes() const { return bytes_; }
    std::size_t peakBytes() const { return peak_; }
    int count() const { return static_cast<int>(entries_.size()); }
    std::size_t budget() const { return budget_; }

private:
    struct Entry {
        Key key;
        QImage image;
        quint64 lastUse = 0;
    };
    void evict();
    static std::size_t sizeOf(const QImage& image) { return static_cast<std::size_t>(image.sizeInBytes()); }

    std::size_t budget_;
    std::size_t bytes_ = 0;
    std::size_t peak_ = 0;
    quint64 clock_ = 0;
    QList<Entry> entries_;
    QList<int> visible_;
    int visibleScaleKey_ = 0;
};
