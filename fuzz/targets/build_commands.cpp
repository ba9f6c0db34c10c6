#include "FuzzTarget.h"

#include "build/BuildCommands.h"
#include "documents/FileNames.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace {

// The words a POSIX shell makes of a line that uses single quotes and
// backslashes only (all the quoting our command lines contain); nothing for
// anything else (double quotes, expansions, operators).
std::optional<QStringList> shellWords(const QString& line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'\'') {
            const qsizetype close = line.indexOf(u'\'', i + 1);
            if (close < 0)
                return std::nullopt;
            word += line.mid(i + 1, close - i - 1);
            inWord = true;
            i = close;
        } else if (c == u'\\') {
            if (i + 1 >= line.size())
                return std::nullopt;
            word += line[++i];
            inWord = true;
        } else if (c == u' ' || c == u'\t') {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else if (QStringLiteral("\"$`;&|<>(){}*?[#~\n").contains(c)) {
            return std::nullopt;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

} // namespace

// The build's command line: a file name is quoted so that the shell hands it
// to the command as one word, whatever it holds; a template is any text.
FUZZ_TARGET(build_commands)
{
    const QList<QByteArrayView> texts = fuzz::parts(input, 2);
    const QString first = fuzz::text(texts.first());
    FUZZ_CHECK(shellWords(BuildCommands::shellQuoted(first)) == std::optional<QStringList>(QStringList{first}));
    BuildCommands::containsControlCharacter(first);

    // A file in a fixed folder; a slash would make it a folder of its own.
    // A name on Linux holds at most 255 bytes: a longer one never reaches
    // the build, and one as long as the template would make the line grow
    // with the product of the two.
    QString name = fuzz::text(texts.last().first(std::min<qsizetype>(texts.last().size(), 255)));
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("main.tex");
    const QUrl target = QUrl::fromLocalFile(QStringLiteral("/tmp/fuzz project/") + name);
    const QString fileName = QFileInfo(target.toLocalFile()).fileName();

    BuildCommands::commandLine(first, target);
    BuildCommands::cleanLine(target);

    // Each placeholder becomes exactly one word, also when the name itself
    // looks like a placeholder, and never one that begins with "-".
    // POSIX quoting keeps any name, so a line always comes back.
    const std::optional<QString> built = BuildCommands::commandLine(QStringLiteral("xelatex {file} {filename}"), target);
    FUZZ_CHECK(built.has_value());
    const QString line = *built;
    const QString prefix = QStringLiteral("cd '/tmp/fuzz project' && ");
    FUZZ_CHECK(line.startsWith(prefix));
    const std::optional<QStringList> words = shellWords(line.mid(prefix.size()));
    FUZZ_CHECK(words == std::optional<QStringList>({QStringLiteral("xelatex"), FileNames::asToolArgument(fileName),
                                                    FileNames::asToolArgument(BuildCommands::baseName(fileName))}),
               line);
}
