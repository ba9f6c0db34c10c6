#include "platform/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace platform {

bool SystemDesktopServices::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

void SystemDesktopServices::revealFile(const QString& path)
{
    const QUrl fileUrl = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUrl.toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

namespace {
std::shared_ptr<DesktopServices>& current()
{
    static std::shared_ptr<DesktopServices> s = std::make_shared<SystemDesktopServices>();
    return s;
}
} // namespace

DesktopServices& desktop()
{
    return *current();
}

std::optional<QUrl> parseWebURL(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

void setDesktopServices(std::shared_ptr<DesktopServices> services)
{
    current() = services ? std::move(services) : std::make_shared<SystemDesktopServices>();
}

} // namespace platform
