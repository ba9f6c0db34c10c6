#include "documents/FileNames.h"

#include <QDir>
#include <QHash>
#include <QSet>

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

namespace {

// The code points beyond ASCII of the parts of a name, written as U+XXXX:
// the one sign of which of two names that render alike is which.
QString codePointsBeyondAscii(const QStringList& parts)
{
    QStringList points;
    for (const QString& part : parts) {
        for (const char32_t point : part.toUcs4()) {
            if (point > 0x7F)
                points.append(QStringLiteral("U+%1").arg(static_cast<uint>(point), 4, 16, QLatin1Char('0')).toUpper());
        }
    }
    return points.join(QLatin1Char(' '));
}

} // namespace

QStringList distinctNames(const QStringList& paths)
{
    // Names are compared as they render: é written as one character and as e
    // with a combining accent are one name to the reader (Unicode's NFC).
    QStringList clean;
    QStringList rendered;
    clean.reserve(paths.size());
    rendered.reserve(paths.size());
    QHash<QString, QStringList> sameName; // rendered file name -> the distinct paths that have it
    for (const QString& path : paths) {
        clean.append(path.isEmpty() ? QString() : QDir::cleanPath(path));
        rendered.append(clean.last().normalized(QString::NormalizationForm_C));
        if (clean.last().isEmpty())
            continue;
        QStringList& group = sameName[rendered.last().section(QLatin1Char('/'), -1)];
        if (!group.contains(clean.last()))
            group.append(clean.last());
    }
    QStringList names;
    names.reserve(paths.size());
    for (qsizetype i = 0; i < clean.size(); ++i) {
        const QString& own = clean[i];
        const QStringList parts = own.split(QLatin1Char('/'));
        const QStringList renderedParts = rendered[i].split(QLatin1Char('/'));
        QStringList others; // paths that read otherwise, in some folder
        QStringList twins;  // paths that render exactly alike, code points apart
        for (const QString& other : sameName.value(renderedParts.last())) {
            if (other == own)
                continue;
            const QString otherRendered = other.normalized(QString::NormalizationForm_C);
            if (otherRendered == rendered[i])
                twins.append(other);
            else
                others.append(otherRendered);
        }
        // The tail grows a folder at a time until no other path ends in it; a
        // path that runs out of folders first is named whole.
        auto renderedTail = [&renderedParts](qsizetype n) { return renderedParts.mid(renderedParts.size() - n).join(QLatin1Char('/')); };
        auto othersEndIn = [&](const QString& end) {
            return std::any_of(others.cbegin(), others.cend(),
                               [&](const QString& other) { return other == end || other.endsWith(QLatin1Char('/') + end); });
        };
        qsizetype length = 1;
        while (length < parts.size() && othersEndIn(renderedTail(length)))
            ++length;
        // A twin has as many parts (NFC keeps every slash); the tail reaches
        // back to the last part that differs from it.
        QSet<qsizetype> differing;
        for (const QString& twin : twins) {
            const QStringList twinParts = twin.split(QLatin1Char('/'));
            for (qsizetype back = 1; back <= parts.size() && back <= twinParts.size(); ++back) {
                if (parts[parts.size() - back] != twinParts[twinParts.size() - back]) {
                    differing.insert(parts.size() - back);
                    length = std::max(length, back);
                }
            }
        }
        QString name = parts.mid(parts.size() - length).join(QLatin1Char('/'));
        if (!differing.isEmpty()) {
            QStringList shownApart;
            for (qsizetype at = parts.size() - length; at < parts.size(); ++at) {
                if (differing.contains(at))
                    shownApart.append(parts[at]);
            }
            name += QStringLiteral(" (%1)").arg(codePointsBeyondAscii(shownApart));
        }
        names.append(name);
    }
    return names;
}

} // namespace FileNames
