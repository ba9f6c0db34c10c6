#include "documents/FileNames.h"

#include <QDir>
#include <QHash>

#include <algorithm>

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

QStringList distinctNames(const QStringList& paths)
{
    QStringList clean;
    clean.reserve(paths.size());
    QHash<QString, QStringList> sameName; // file name -> the distinct paths that have it
    for (const QString& path : paths) {
        clean.append(path.isEmpty() ? QString() : QDir::cleanPath(path));
        if (clean.last().isEmpty())
            continue;
        QStringList& group = sameName[clean.last().section(QLatin1Char('/'), -1)];
        if (!group.contains(clean.last()))
            group.append(clean.last());
    }
    QStringList names;
    names.reserve(paths.size());
    for (const QString& own : clean) {
        const QStringList parts = own.split(QLatin1Char('/'));
        const QStringList group = sameName.value(parts.last());
        // The tail grows a folder at a time until no other path ends in it; a
        // path that runs out of folders first is named whole.
        auto tail = [&parts](qsizetype n) { return parts.mid(parts.size() - n).join(QLatin1Char('/')); };
        auto othersEndIn = [&](const QString& end) {
            return std::any_of(group.cbegin(), group.cend(), [&](const QString& other) {
                return other != own && (other == end || other.endsWith(QLatin1Char('/') + end));
            });
        };
        qsizetype length = 1;
        while (length < parts.size() && othersEndIn(tail(length)))
            ++length;
        names.append(tail(length));
    }
    return names;
}

} // namespace FileNames
