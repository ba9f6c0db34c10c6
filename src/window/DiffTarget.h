#pragma once

#include "documents/LineDiff.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// One disk-change comparison to show: the editor's copy of a tab (old) and
// the file's copy (new), both fixed when the comparison was opened. Copies of
// a target share one line diff, computed on first use.
class DiffTarget {
public:
    DiffTarget(QUuid documentID, QString filename, QString oldText, QString newText);

    const QUuid& id() const { return id_; }
    const QUuid& documentID() const { return documentID_; }
    const QString& filename() const { return filename_; }
    const QString& oldText() const { return old_; }
    const QString& newText() const { return new_; }

    // The hunks with three lines of context.
    const LineDiff::Result& diff() const;

    static constexpr int kContextLines = 3;

private:
    QUuid id_;
    QUuid documentID_;
    QString filename_;
    QString old_;
    QString new_;
    std::shared_ptr<std::optional<LineDiff::Result>> diff_;
};
