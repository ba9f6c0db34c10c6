#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace testsupport {

// A temporary folder that is removed with the object.
class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// Runs the event loop until pred() is true or the timeout passes; returns pred().
bool waitFor(const std::function<bool()>& pred, int timeoutMs = 3000);
// Runs the event loop for the given time.
void spin(int ms);

// Runs pdflatex with SyncTeX on folder/name.tex (written from source first);
// true when the PDF was written. Tests that need a real PDF use it.
bool compileLaTeX(const QString& folder, const QString& name, const QByteArray& source);
// A document of the given number of pages, a few lines of text on each; the
// line "Marker on page N." stands alone on its own source line.
QByteArray pagesDocument(int pages);

// Forgets every stored setting (each test starts from the defaults).
void resetSettings();

} // namespace testsupport
