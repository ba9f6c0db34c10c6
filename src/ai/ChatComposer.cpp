#include "ai/ChatComposer.h"

#include "ai/AttachmentIntake.h"
#include "ai/ChatInputField.h"
#include "ai/ChatSession.h"
#include "ai/ChatText.h"
#include "theme/Icons.h"
#include "theme/WindowStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kPlaceholder = QStringLiteral("Ask the assistant\u2026");
const QString kAttachHelp = QStringLiteral("Attach files \u2014 images/PDFs are sent to the model; text files are inserted into the prompt");
const QString kSendHelp = QStringLiteral("Send (Enter or Ctrl+Enter) \u2014 Shift+Enter for newline");
const QString kStopHelp = QStringLiteral("Stop response");

QColor secondary(const QPalette& p)
{
    return p.color(QPalette::PlaceholderText);
}

} // namespace

ChatComposer::ChatComposer(ChatSession& session, QWidget* parent) : QWidget(parent), session_(session)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("attachmentError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setContentsMargins(10, 0, 10, 0);
    error_->setStyleSheet(QStringLiteral("color: #d70015; font-size: small;"));
    column->addWidget(error_);

    chips_ = new QScrollArea(this);
    chips_->setObjectName(QStringLiteral("attachmentChips"));
    chips_->setFrameShape(QFrame::NoFrame);
    chips_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chips_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chips_->setMaximumHeight(30);
    chips_->setWidgetResizable(true);
    chips_->viewport()->setAutoFillBackground(false);
    chipRow_ = new QWidget;
    chipRow_->setAutoFillBackground(false);
    chipLayout_ = new QHBoxLayout(chipRow_);
    chipLayout_->setContentsMargins(10, 0, 10, 0);
    chipLayout_->setSpacing(6);
    chips_->setWidget(chipRow_);
    column->addWidget(chips_);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    attach_ = new QToolButton(this);
    attach_->setObjectName(QStringLiteral("attachButton"));
    attach_->setAutoRaise(true);
    attach_->setIconSize(QSize(20, 20));
    attach_->setToolTip(kAttachHelp);
    attach_->setAccessibleName(QStringLiteral("Attach files"));
    connect(attach_, &QToolButton::clicked, this, [this] { AttachmentIntake::importAttachments(session_); });
    row->addWidget(attach_);

    inputBox_ = new QFrame(this);
    inputBox_->setObjectName(QStringLiteral("inputBox"));
    auto* boxLayout = new QHBoxLayout(inputBox_);
    boxLayout->setContentsMargins(10, 8, 10, 8);
    input_ = new ChatInputField(inputBox_);
    input_->setPlaceholderText(kPlaceholder);
    input_->setText(session_.draft());
    boxLayout->addWidget(input_);
    row->addWidget(inputBox_, 1);

    send_ = new QToolButton(this);
    send_->setObjectName(QStringLiteral("sendButton"));
    send_->setAutoRaise(true);
    send_->setIconSize(QSize(24, 24));
    connect(send_, &QToolButton::clicked, this, &ChatComposer::sendOrStop);
    row->addWidget(send_);
    column->addLayout(row);

    connect(input_, &ChatInputField::textEdited, &session_, &ChatSession::setDraft);
    connect(input_, &ChatInputField::submitted, &session_, [this] { session_.send(); });
    connect(input_, &ChatInputField::sendOrStopRequested, this, [this] {
        if (send_->isEnabled())
            sendOrStop();
    });
    connect(&session_, &ChatSession::draftChanged, this, [this](const QString& draft) {
        input_->setText(draft);
        refreshSendButton();
    });
    connect(&session_, &ChatSession::sendingChanged, this, &ChatComposer::refreshSendButton);
    connect(&session_, &ChatSession::pendingAttachmentsChanged, this, [this] {
        refreshChips();
        refreshSendButton();
    });
    connect(&session_, &ChatSession::attachmentErrorChanged, this, &ChatComposer::refreshError);

    refreshError();
    refreshChips();
    refreshSendButton();
    refreshInputBox();
}

void ChatComposer::sendOrStop()
{
    if (session_.isSending())
        session_.stop();
    else
        session_.send();
}

void ChatComposer::refreshSendButton()
{
    const bool sending = session_.isSending();
    const bool enabled = sending || !ChatText::trimmed(session_.draft()).isEmpty() || !session_.pendingAttachments().isEmpty();
    send_->setEnabled(enabled);
    send_->setIcon(symbolIcon(sending ? QStringLiteral("stop.circle.fill") : QStringLiteral("arrow.up.circle.fill"),
                              sending ? windowstyle::red() : palette().color(QPalette::ButtonText)));
    send_->setToolTip(sending ? kStopHelp : kSendHelp);
    send_->setAccessibleName(sending ? kStopHelp : QStringLiteral("Send"));
}

void ChatComposer::refreshError()
{
    const auto error = session_.attachmentError();
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
}

void ChatComposer::refreshChips()
{
    while (QLayoutItem* item = chipLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const AIAttachment& a : session_.pendingAttachments()) {
        auto* chip = new QFrame(chipRow_);
        chip->setObjectName(QStringLiteral("chip"));
        chip->setStyleSheet(QStringLiteral("#chip { background: rgba(128,128,128,40); border-radius: 11px; }"));
        auto* h = new QHBoxLayout(chip);
        h->setContentsMargins(8, 4, 8, 4);
        h->setSpacing(4);
        const QString symbol = a.kind == AIAttachment::Kind::pdf ? QStringLiteral("doc.richtext") : QStringLiteral("photo");
        auto* icon = new QLabel(chip);
        icon->setPixmap(symbolIcon(symbol, palette().color(QPalette::Text)).pixmap(12, 12));
        icon->setProperty("symbol", symbol);
        auto* name = new QLabel(chip);
        name->setTextFormat(Qt::PlainText);
        name->setText(name->fontMetrics().elidedText(a.filename, Qt::ElideMiddle, 180));
        name->setToolTip(a.filename);
        auto* remove = new QToolButton(chip);
        remove->setAutoRaise(true);
        setSymbolIcon(remove, QStringLiteral("xmark.circle.fill"), secondary);
        remove->setIconSize(QSize(12, 12));
        remove->setAccessibleName(QStringLiteral("Remove ") + a.filename);
        const QUuid id = a.id;
        connect(remove, &QToolButton::clicked, this, [this, id] { session_.removePendingAttachment(id); });
        h->addWidget(icon);
        h->addWidget(name);
        h->addWidget(remove);
        chipLayout_->addWidget(chip);
    }
    chipLayout_->addStretch(1);
    chips_->setVisible(!session_.pendingAttachments().isEmpty());
}

void ChatComposer::refreshInputBox()
{
    const QPalette p = palette();
    const QColor fill = windowstyle::isDark(p) ? QColor::fromRgbF(0.28f, 0.28f, 0.28f) : p.color(QPalette::Window);
    QColor edge = p.color(QPalette::Text);
    edge.setAlphaF(0.15f);
    inputBox_->setStyleSheet(QStringLiteral("#inputBox { background: %1; border: 1px solid rgba(%2,%3,%4,38); border-radius: 12px; }")
                                 .arg(fill.name())
                                 .arg(edge.red())
                                 .arg(edge.green())
                                 .arg(edge.blue()));
    setSymbolIcon(attach_, QStringLiteral("paperclip"), secondary);
}

void ChatComposer::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        refreshInputBox();
        refreshSendButton();
        refreshChips();
    }
}
