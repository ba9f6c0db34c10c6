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

namespace {

template <typename Blank>
QString trimmed(QStringView text, Blank blank)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start).toString();
}

} // namespace

QString trimSpacesAndTabs(QStringView text)
{
    return trimmed(text, [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

QString trimHorizontalSpace(QStringView text)
{
    return trimmed(text, [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; });
}

QString asToolArgument(const QString& fileName)
{
    return fileName.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + fileName : fileName;
}

} // namespace FileNames
