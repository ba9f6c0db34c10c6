#include "build/RecordedInputs.h"

#include "documents/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace RecordedInputs {

namespace {

const QLatin1String kWorkingFolderTag("PWD ");
const QLatin1String kInputTag("INPUT ");
const QLatin1String kOutputTag("OUTPUT ");
const QLatin1String kRecorderExtension("fls");

bool isUnder(const QString& path, const QString& folder)
{
    return folder == QLatin1String("/") ? path.startsWith(QLatin1Char('/')) : path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

QStringList inputsUnder(QStringView text, const QString& folder)
{
    const QString root = QDir::cleanPath(folder);
    QString workingFolder = root;
    QStringList inputs;
    QSet<QString> outputs;
    QSet<QString> seen;
    for (QStringView line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        QStringView name;
        bool input = false;
        if (line.startsWith(kWorkingFolderTag)) {
            workingFolder = QDir::cleanPath(line.sliced(kWorkingFolderTag.size()).toString());
            continue;
        }
        if (line.startsWith(kInputTag)) {
            name = line.sliced(kInputTag.size());
            input = true;
        } else if (line.startsWith(kOutputTag)) {
            name = line.sliced(kOutputTag.size());
        } else {
            continue;
        }
        if (name.isEmpty())
            continue;
        const QString written = name.toString();
        const QString path = QDir::cleanPath(QDir::isAbsolutePath(written) ? written : workingFolder + QLatin1Char('/') + written);
        if (!input) {
            outputs.insert(path);
            continue;
        }
        if (!isUnder(path, root) || seen.contains(path))
            continue;
        seen.insert(path);
        inputs.append(path);
    }
    inputs.removeIf([&](const QString& path) { return outputs.contains(path); });
    return inputs;
}

QStringList lastRunInputs(const QString& documentPath)
{
    const QFileInfo document(documentPath);
    const QString recorderPath = FileNames::withoutExtension(documentPath) + QLatin1Char('.') + kRecorderExtension;
    const QFileInfo info(recorderPath);
    // A FIFO or a device there is never opened: reading it could block.
    if (!info.isFile() || info.size() > kMaxRecorderFileSize)
        return {};
    QFile file(recorderPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QStringList inputs = inputsUnder(text, document.absolutePath());
    // TeX may have run in the folder under another name (a link to it).
    const QString canonicalFolder = document.canonicalPath();
    if (!canonicalFolder.isEmpty() && canonicalFolder != QDir::cleanPath(document.absolutePath())) {
        for (const QString& path : inputsUnder(text, canonicalFolder)) {
            if (!inputs.contains(path))
                inputs.append(path);
        }
    }
    return inputs;
}

} // namespace RecordedInputs
