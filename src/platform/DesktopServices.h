#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace platform {

// Hands URLs and files to the desktop: the browser, the mail client and the
// file manager.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    virtual bool openUrl(const QUrl& url) = 0;
    // Shows the file selected in the file manager, else opens its folder.
    virtual void revealFile(const QString& path) = 0;
};

class SystemDesktopServices : public DesktopServices {
public:
    bool openUrl(const QUrl& url) override;
    void revealFile(const QString& path) override;
};

// Records what would have been opened, for tests.
class RecordingDesktopServices : public DesktopServices {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    void revealFile(const QString& path) override { revealed.append(path); }
    QList<QUrl> opened;
    QList<QString> revealed;
};

DesktopServices& desktop();

// The address as a web page the browser may open: a valid http or https URL
// with a host; nullopt for anything else (no file, mail or custom schemes).
std::optional<QUrl> parseWebURL(const QString& address);
void setDesktopServices(std::shared_ptr<DesktopServices> services);

} // namespace platform
