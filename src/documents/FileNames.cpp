#include "documents/FileNames.h"

#include <QDir>

namespace FileNames {

QString withoutExtension(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
    return dot > slash + 1 ? clean.left(dot) : clean;
}

QString trimSpacesAndTabs(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start).toString();
}

QString asToolArgument(const QString& fileName)
{
    return fileName.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + fileName : fileName;
}

} // namespace FileNames
