#pragma once

// A small project on disk for the side-panel parsers, which resolve included
// files by looking for them: main.tex, a.tex, b.tex, chapters/c.tex,
// refs.bib and more.bib exist (empty); their texts come from the input.

#include "FuzzTarget.h"

#include "panels/PanelItems.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QUrl>

namespace fuzz {

class Project {
public:
    // The input cut at NUL bytes: main.tex, then a.tex and refs.bib, then
    // b.tex and more.bib, then chapters/c.tex.
    explicit Project(QByteArrayView input)
    {
        const QList<QByteArrayView> texts = parts(input, 4);
        for (qsizetype i = 0; i < texts.size(); ++i)
            texts_.append(text(texts[i]));
        while (texts_.size() < 4)
            texts_.append(QString());
        for (const QString& t : texts_)
            lineCounts_.append(lineCount(t));
    }

    static const QString& folder()
    {
        static QTemporaryDir dir;
        static const bool made = [] {
            QDir(dir.path()).mkdir(QStringLiteral("chapters"));
            for (const char* name : {"main.tex", "a.tex", "b.tex", "chapters/c.tex", "refs.bib", "more.bib"}) {
                QFile file(dir.filePath(QString::fromLatin1(name)));
                file.open(QIODevice::WriteOnly);
            }
            return true;
        }();
        (void)made;
        static const QString path = QDir(dir.path()).canonicalPath();
        return path;
    }

    QUrl url(const QString& name) const { return QUrl::fromLocalFile(folder() + QLatin1Char('/') + name); }
    QUrl root() const { return url(QStringLiteral("main.tex")); }
    const QString& rootText() const { return texts_[0]; }

    // Every file gets a text, also one outside the project (the empty
    // text), so that nothing on the machine is read.
    TextProvider provider() const
    {
        const QStringList texts = texts_;
        return [texts](const QUrl& url) -> std::optional<QString> {
            const std::optional<qsizetype> at = part(url);
            return at ? texts[*at] : QString();
        };
    }

    static qint64 lineCount(const QString& text) { return text.count(QLatin1Char('\n')) + 1; }

    // Whether line is a line of the file the parser named (the root for
    // none; a file outside the project has the empty text). The line counts
    // are taken once: counting per item would make the check itself
    // quadratic on inputs with many items.
    bool lineInside(qint64 line, const std::optional<QUrl>& url) const
    {
        qint64 count = lineCounts_[0];
        if (url) {
            const std::optional<qsizetype> at = part(*url);
            count = at ? lineCounts_[*at] : 1;
        }
        return line >= 1 && line <= count;
    }

private:
    // The part of the input that holds the file's text, if it is one of the
    // project's files.
    static std::optional<qsizetype> part(const QUrl& url)
    {
        static const QHash<QString, qsizetype> parts{
            {QStringLiteral("main.tex"), 0}, {QStringLiteral("a.tex"), 1}, {QStringLiteral("refs.bib"), 1},
            {QStringLiteral("b.tex"), 2},    {QStringLiteral("more.bib"), 2}, {QStringLiteral("chapters/c.tex"), 3},
        };
        const QString prefix = folder() + QLatin1Char('/');
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (!path.startsWith(prefix))
            return std::nullopt;
        const auto it = parts.constFind(path.mid(prefix.size()));
        return it != parts.cend() ? std::optional<qsizetype>(*it) : std::nullopt;
    }

    QStringList texts_;
    QList<qint64> lineCounts_;
};

} // namespace fuzz
