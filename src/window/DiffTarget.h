#pragma once

#include "documents/LineDiff.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

class QObject;

// One disk-change comparison to show: the editor's copy of a tab (old) and
// the file's copy (new), both fixed when the comparison was opened. Copies of
// a target share one line diff, computed once.
class DiffTarget {
public:
    DiffTarget(QUuid documentID, QString filename, QString oldText, QString newText);

    const QUuid& id() const { return id_; }
    const QUuid& documentID() const { return documentID_; }
    const QString& filename() const { return filename_; }
    const QString& oldText() const { return old_; }
    const QString& newText() const { return new_; }

    // The hunks with three lines of context; computed here and now when no
    // worker has delivered them yet.
    const LineDiff::Result& diff() const;
    bool hasDiff() const;

    // Computes the diff on a worker, so that a large file never holds the
    // window, once for all copies of the target. done runs on the main
    // thread once the diff is known (at once when it already is), unless
    // context is gone by then.
    void computeInBackground(QObject* context, std::function<void()> done) const;
    // Stops the worker's computation (the comparison was closed or replaced);
    // a later computeInBackground starts it again.
    void cancelComputation() const;

    static constexpr int kContextLines = 3;

private:
    struct Shared;

    QUuid id_;
    QUuid documentID_;
    QString filename_;
    QString old_;
    QString new_;
    std::shared_ptr<Shared> shared_;
};
