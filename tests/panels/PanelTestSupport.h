#pragma once

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include <initializer_list>
#include <utility>

// A small project written into a temporary folder: relative path and text.
class ProjectDir {
public:
    ProjectDir(std::initializer_list<std::pair<const char*, const char*>> files)
    {
        for (const auto& [name, text] : files)
            write(QString::fromUtf8(name), text);
    }
    void write(const QString& name, const char* text) const
    {
        const QString path = dir_.file(name);
        QDir().mkpath(QFileInfo(path).path());
        testsupport::writeFile(path, QByteArray(text));
    }
    QString path(const QString& name) const { return dir_.file(name); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }
    QString root() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
};

inline QString qs(const char* text)
{
    return QString::fromUtf8(text);
}
