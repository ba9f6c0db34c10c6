#include "window/DiffTarget.h"

DiffTarget::DiffTarget(QUuid documentID, QString filename, QString oldText, QString newText)
    : id_(QUuid::createUuid())
    , documentID_(documentID)
    , filename_(std::move(filename))
    , old_(std::move(oldText))
    , new_(std::move(newText))
    , diff_(std::make_shared<std::optional<LineDiff::Result>>())
{
}

const LineDiff::Result& DiffTarget::diff() const
{
    if (!*diff_)
        *diff_ = LineDiff::hunks(old_, new_, kContextLines);
    return **diff_;
}
