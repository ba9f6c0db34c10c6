#include "ai/MessageBubble.h"

#include "platform/DesktopServices.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace {

bool paletteIsDark(const QPalette& p)
{
    return p.color(QPalette::Window).lightness() < 128;
}

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

ChatTextBrowser::ChatTextBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    document()->setDocumentMargin(0);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (const auto block = MarkdownRenderer::copyLinkBlock(url))
            emit copyRequested(*block);
        else if (MarkdownRenderer::isOpenableLink(url))
            platform::desktop().openUrl(url);
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, &ChatTextBrowser::fitHeight);
}

QVariant ChatTextBrowser::loadResource(int type, const QUrl& name)
{
    // Only images carried inside the text itself; no file, no network, no
    // relative address.
    if (type == QTextDocument::ImageResource && name.scheme() == QLatin1String("data")) {
        const QString s = name.toString(QUrl::FullyEncoded);
        const qsizetype comma = s.indexOf(QLatin1Char(','));
        if (comma > 0 && s.left(comma).startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive) && s.left(comma).endsWith(QLatin1String(";base64"))) {
            const QImage image = QImage::fromData(QByteArray::fromBase64(QByteArray::fromPercentEncoding(s.mid(comma + 1).toLatin1())));
            if (!image.isNull())
                return image;
        }
    }
    return {};
}

void ChatTextBrowser::setRichText(const QString& html)
{
    setHtml(html);
    fitHeight();
}

int ChatTextBrowser::idealWidth() const
{
    return int(std::ceil(document()->idealWidth()));
}

void ChatTextBrowser::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

void ChatTextBrowser::fitHeight()
{
    document()->setTextWidth(viewport()->width());
    const int h = int(std::ceil(document()->size().height()));
    if (h != height())
        setFixedHeight(std::max(h, fontMetrics().height()));
}

MessageBubble::MessageBubble(const ChatMessage& message, QWidget* parent) : QFrame(parent), message_(message)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(12, 10, 12, 10);
    layout_->setSpacing(6);
    text_ = new ChatTextBrowser(this);
    layout_->addWidget(text_);
    connect(text_, &ChatTextBrowser::copyRequested, this, &MessageBubble::copyBlock);
    rebuildHeader();
    render();
}

bool MessageBubble::isDark() const
{
    return paletteIsDark(palette());
}

void MessageBubble::setMessage(const ChatMessage& message)
{
    const bool headerChanged = message.isError != message_.isError || message.attachments != message_.attachments;
    const bool textChanged = message.text != message_.text;
    message_ = message;
    if (headerChanged)
        rebuildHeader();
    if (textChanged || headerChanged)
        render();
}

void MessageBubble::rebuildHeader()
{
    delete failure_;
    failure_ = nullptr;
    qDeleteAll(attachmentLabels_);
    attachmentLabels_.clear();
    int at = 0;
    if (message_.isError) {
        failure_ = new QLabel(QStringLiteral("\u26A0 Request failed"), this);
        failure_->setObjectName(QStringLiteral("failureLabel"));
        failure_->setStyleSheet(QStringLiteral("color: #d70015; font-weight: 600; font-size: small;"));
        layout_->insertWidget(at++, failure_);
    }
    for (const AIAttachment& a : message_.attachments) {
        const QString symbol = a.kind == AIAttachment::Kind::pdf ? QStringLiteral("\U0001F4C4 ") : QStringLiteral("\U0001F5BC ");
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(symbol + a.filename);
        label->setProperty("symbol", a.kind == AIAttachment::Kind::pdf ? "doc.richtext" : "photo");
        label->setStyleSheet(QStringLiteral("font-size: small;"));
        label->setForegroundRole(QPalette::PlaceholderText);
        layout_->insertWidget(at++, label);
        attachmentLabels_.append(label);
    }
}

void MessageBubble::render()
{
    MarkdownRenderer::Style style;
    const bool dark = isDark();
    style.secondaryText = palette().color(QPalette::PlaceholderText);
    style.link = palette().color(QPalette::Link);
    style.codeHeaderBackground = withAlpha(palette().color(QPalette::Text), 0.08);
    style.border = withAlpha(style.secondaryText, 0.2);
    style.codeBackground = QColor(128, 128, 128, dark ? 40 : 31);
    const auto rendered = MarkdownRenderer::render(message_.text, style, copied_);
    codeBlocks_ = rendered.codeBlocks;
    text_->setRichText(rendered.html);
}

void MessageBubble::copyBlock(int block)
{
    if (block < 0 || block >= codeBlocks_.size())
        return;
    QGuiApplication::clipboard()->setText(codeBlocks_[block]);
    copied_.insert(block);
    render();
    // Every press schedules its own reset; the first one turns the label back.
    QTimer::singleShot(kCopiedMs, this, [this, block] {
        if (copied_.remove(block))
            render();
    });
}

void MessageBubble::paintEvent(QPaintEvent*)
{
    const bool dark = isDark();
    QColor background;
    QColor border;
    if (message_.isError) {
        background = withAlpha(QColor(255, 59, 48), dark ? 0.22 : 0.1);
        border = withAlpha(QColor(255, 59, 48), 0.4);
    } else if (message_.role == ChatMessage::Role::user) {
        background = withAlpha(palette().color(QPalette::Highlight), dark ? 0.55 : 0.1);
        border = Qt::transparent;
    } else {
        background = dark ? QColor::fromRgbF(0.24f, 0.24f, 0.24f) : palette().color(QPalette::Base);
        border = withAlpha(palette().color(QPalette::Text), 0.12);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);
    p.fillPath(path, background);
    if (border.alpha() > 0) {
        p.setPen(QPen(border, 0.5));
        p.drawPath(path);
    }
}

void MessageBubble::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        render();
        update();
    }
}
