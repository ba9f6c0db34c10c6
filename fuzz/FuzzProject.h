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
        const QHash<QString, qsizetype> part{
            {QStringLiteral("main.tex"), 0}, {QStringLiteral("a.tex"), 1}, {QStringLiteral("refs.bib"), 1},
            {QStringLiteral("b.tex"), 2},    {QStringLiteral("more.bib"), 2}, {QStringLiteral("chapters/c.tex"), 3},
        };
        const QStringList texts = texts_;
        const QString prefix = folder() + QLatin1Char('/');
        return [part, texts, prefix](const QUrl& url) -> std::optional<QString> {
            const QString path = QDir::cleanPath(url.toLocalFile());
            if (path.startsWith(prefix)) {
                const auto it = part.constFind(path.mid(prefix.size()));
                if (it != part.cend())
                    return texts[*it];
            }
            return QString();
        };
    }

    // Offsets and lines point into the text they came from.
    static bool lineInside(qint64 line, const QString& text) { return line >= 1 && line <= text.count(QLatin1Char('\n')) + 1; }

    // The text of a file of the project; the empty text for any other.
    QString textOf(const std::optional<QUrl>& url) const { return url ? *provider()(*url) : rootText(); }

private:
    QStringList texts_;
};

} // namespace fuzz
