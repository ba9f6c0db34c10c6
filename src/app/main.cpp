#include "documents/AppLog.h"
#include "platform/AppInfo.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quirepad"));
    const platform::AppInfo info = platform::AppInfo::current();
    appLog(QStringLiteral("[Boot] quirepad %1 (build %2) — %3")
               .arg(info.version.value_or(QStringLiteral("?")), info.buildNumber.value_or(QStringLiteral("?")),
                    platform::operatingSystemVersionString()));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("quirepad"));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}
