#include "window/PlaceholderPanes.h"

#include "window/Icons.h"
#include "window/WindowStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

using windowstyle::flatColumn;

namespace {

QListWidget* flatList(QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setFrameShape(QFrame::NoFrame);
    return list;
}

} // namespace

NotePane::NotePane(const QString& note, QWidget* parent)
    : QWidget(parent)
    , label_(new QLabel(note, this))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    windowstyle::followTextTone(label_, windowstyle::secondary);
    flatColumn(this)->addWidget(label_);
}

void NotePane::setNote(const QString& note)
{
    label_->setText(note);
}

QString NotePane::note() const
{
    return label_->text();
}

IssueListPane::IssueListPane(QWidget* parent)
    : QWidget(parent)
    , list_(flatList(this))
{
    flatColumn(this)->addWidget(list_);
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const int row = list_->row(item);
        if (onSelect && row >= 0 && row < issues_.size())
            onSelect(issues_[row]);
    });
}

void IssueListPane::setIssues(const QList<BuildIssue>& issues)
{
    if (issues == issues_)
        return;
    issues_ = issues;
    list_->clear();
    for (const BuildIssue& issue : issues) {
        const bool error = issue.severity == BuildIssue::Severity::error;
        QString place;
        if (issue.file)
            place = issue.line ? QStringLiteral("  (%1:%2)").arg(*issue.file).arg(*issue.line) : QStringLiteral("  (%1)").arg(*issue.file);
        auto* item = new QListWidgetItem(issue.message + place, list_);
        item->setForeground(error ? windowstyle::red() : windowstyle::orange());
    }
}

RawLogPane::RawLogPane(QWidget* parent)
    : QWidget(parent)
    , text_(new QPlainTextEdit(this))
{
    auto* column = flatColumn(this);
    text_->setReadOnly(true);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* reveal = new QToolButton(this);
    reveal->setObjectName(QStringLiteral("revealLogButton"));
    reveal->setText(tr("Reveal"));
    reveal->setAutoRaise(true);
    connect(reveal, &QToolButton::clicked, this, [this] {
        if (onReveal)
            onReveal();
    });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 2, 8, 2);
    bar->addStretch(1);
    bar->addWidget(reveal);
    column->addLayout(bar);
    column->addWidget(text_, 1);
}

void RawLogPane::setText(const QString& text)
{
    if (text_->toPlainText() != text)
        text_->setPlainText(text);
}
