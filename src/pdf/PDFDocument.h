#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>

#include <memory>

namespace Poppler {
class Document;
}

// A loaded PDF: the file's bytes as they were read, a parsed document for the
// main thread (page sizes, text, links) and a serial number that tells one
// load from the next. Renderers load their own copy from the same bytes, since
// a parsed document must not be shared between threads.
class PDFDocument {
public:
    ~PDFDocument();

    // Parses the bytes; nothing when they are not a readable, unlocked PDF
    // with at least one page.
    static std::shared_ptr<const PDFDocument> fromData(const QByteArray& bytes);
    // Whether the bytes end with "%%EOF" (trailing white space allowed). TeX
    // rewrites its PDF in place, so a file without it is still being written.
    static bool looksComplete(const QByteArray& bytes);

    const QByteArray& bytes() const { return bytes_; }
    quint64 serial() const { return serial_; }
    int pageCount() const { return static_cast<int>(pageSizes_.size()); }
    // The page's size in PDF points (rotation applied).
    QSizeF pageSize(int index) const { return pageSizes_.value(index); }
    const QList<QSizeF>& pageSizes() const { return pageSizes_; }
    // For main-thread use only.
    Poppler::Document& poppler() const { return *document_; }

private:
    PDFDocument() = default;

    QByteArray bytes_;
    std::unique_ptr<Poppler::Document> document_;
    QList<QSizeF> pageSizes_;
    quint64 serial_ = 0;
};

using PDFDocumentPtr = std::shared_ptr<const PDFDocument>;
