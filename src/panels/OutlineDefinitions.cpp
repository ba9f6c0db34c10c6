#include "panels/OutlineDefinitions.h"

#include "panels/OutlineScan.h"
#include "panels/OutlineTextIndex.h"

#include <QHash>

namespace OutlineParser {

namespace {

// A \def's parameter text (#1#2, or delimiters such as "#1\par") is short;
// a longer run without a "{" is no definition, and the cap keeps each \def
// from reading far ahead.
constexpr qsizetype kMaxParameterText = 256;

enum class NameForm {
    macro,               // \name or {\name}
    macroWithParameters, // \name, then TeX parameter text up to the body
    group,               // {name}
};

struct DefiningCommand {
    NameForm form = NameForm::macro;
    bool optionalGroups = false; // [count][default] may follow the name
    int specGroups = 0;          // brace groups before the bodies (argument specs)
    int bodies = 1;
    bool mayAlias = false;
};

const QHash<QString, DefiningCommand>& definingCommands()
{
    static const QHash<QString, DefiningCommand> commands = [] {
        QHash<QString, DefiningCommand> table;
        const DefiningCommand newcommand{NameForm::macro, true, 0, 1, true};
        const DefiningCommand robust{NameForm::macro, true, 0, 1, false};
        const DefiningCommand def{NameForm::macroWithParameters, false, 0, 1, false};
        const DefiningCommand environment{NameForm::group, true, 0, 2, false};
        const DefiningCommand documentCommand{NameForm::macro, false, 1, 1, false};
        const DefiningCommand documentEnvironment{NameForm::group, false, 1, 2, false};
        for (const char* name : {"newcommand", "renewcommand", "providecommand"})
            table.insert(QLatin1String(name), newcommand);
        for (const char* name : {"DeclareRobustCommand", "newrobustcmd", "renewrobustcmd", "providerobustcmd"})
            table.insert(QLatin1String(name), robust);
        for (const char* name : {"def", "gdef", "edef", "xdef"})
            table.insert(QLatin1String(name), def);
        for (const char* name : {"newenvironment", "renewenvironment", "provideenvironment"})
            table.insert(QLatin1String(name), environment);
        for (const char* verb : {"New", "Renew", "Provide", "Declare"}) {
            for (const char* kind : {"", "Expandable"})
                table.insert(QLatin1String(verb) + QLatin1String(kind) + QLatin1String("DocumentCommand"), documentCommand);
            table.insert(QLatin1String(verb) + QLatin1String("DocumentEnvironment"), documentEnvironment);
        }
        // biblatex: a heading's body, and an environment's begin, end and item code.
        table.insert(QStringLiteral("defbibheading"), DefiningCommand{NameForm::group, true, 0, 1, false});
        table.insert(QStringLiteral("defbibenvironment"), DefiningCommand{NameForm::group, false, 0, 3, false});
        return table;
    }();
    return commands;
}

bool isNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'@';
}

qsizetype nameEnd(QStringView text, qsizetype pos)
{
    while (pos < text.size() && isNameCharacter(text[pos]))
        ++pos;
    return pos;
}

// Past the brace group that opens at pos (white space before it allowed);
// -1 when there is none or it does not close.
qsizetype skipGroup(const OutlineTextIndex& index, qsizetype pos)
{
    const QStringView text = index.text();
    pos = skipPatternSpaces(text, pos);
    if (pos >= text.size() || text[pos] != QLatin1Char('{'))
        return -1;
    const std::optional<qsizetype> close = index.matchingBrace(pos + 1, text.size());
    return close ? *close + 1 : -1;
}

// The defined name from pos; returns where the name ends, or -1.
qsizetype readName(const OutlineTextIndex& index, NameForm form, qsizetype pos, QString& name)
{
    const QStringView text = index.text();
    const qsizetype size = text.size();
    if (form == NameForm::group)
        return skipGroup(index, pos);
    pos = skipPatternSpaces(text, pos);
    const bool braced = form == NameForm::macro && pos < size && text[pos] == QLatin1Char('{');
    if (braced)
        ++pos;
    if (pos >= size || text[pos] != QLatin1Char('\\'))
        return -1;
    const qsizetype nameStart = pos + 1;
    pos = nameEnd(text, nameStart);
    if (pos == nameStart)
        return -1;
    name = text.sliced(nameStart, pos - nameStart).toString();
    if (form == NameForm::macro && pos < size && text[pos] == QLatin1Char('}'))
        ++pos;
    if (form != NameForm::macroWithParameters)
        return pos;
    // The parameter text runs up to the body's "{"; an escaped brace is a
    // delimiter, not the body.
    for (const qsizetype limit = std::min(size, pos + kMaxParameterText); pos < limit; ++pos) {
        const QChar c = text[pos];
        if (c == QLatin1Char('\\'))
            ++pos;
        else if (c == QLatin1Char('{'))
            return pos;
        else if (c == QLatin1Char('}'))
            return -1;
    }
    return -1;
}

// Past every bracketed group (with the white space around them) from pos;
// -1 when one does not close.
qsizetype skipOptionalGroups(const OutlineTextIndex& index, qsizetype pos)
{
    const QStringView text = index.text();
    for (;;) {
        const qsizetype q = skipPatternSpaces(text, pos);
        if (q >= text.size() || text[q] != QLatin1Char('['))
            return pos;
        const std::optional<qsizetype> close = index.nextClosingBracket(q + 1);
        if (!close)
            return -1;
        pos = *close + 1;
    }
}

// The definition whose command's name ends at pos, or none.
std::optional<Definition> readDefinition(const OutlineTextIndex& index, qsizetype at, qsizetype pos, const DefiningCommand& command)
{
    const QStringView text = index.text();
    if (pos < text.size() && text[pos] == QLatin1Char('*'))
        ++pos;
    Definition definition;
    definition.start = at;
    definition.mayAlias = command.mayAlias;
    pos = readName(index, command.form, pos, definition.name);
    if (pos >= 0 && command.optionalGroups)
        pos = skipOptionalGroups(index, pos);
    for (int i = 0; i < command.specGroups && pos >= 0; ++i)
        pos = skipGroup(index, pos);
    if (pos < 0)
        return std::nullopt;
    pos = skipPatternSpaces(text, pos);
    if (pos >= text.size() || text[pos] != QLatin1Char('{'))
        return std::nullopt;
    definition.bodyStart = pos + 1;
    const std::optional<qsizetype> close = index.matchingBrace(definition.bodyStart, text.size());
    if (!close)
        return std::nullopt;
    definition.bodyEnd = *close;
    definition.end = *close + 1;
    // The later bodies (an environment's end code) as far as they are there.
    for (int i = 1; i < command.bodies; ++i) {
        const qsizetype next = skipGroup(index, definition.end);
        if (next < 0)
            break;
        definition.end = next;
    }
    return definition;
}

} // namespace

QList<Definition> findDefinitions(const OutlineTextIndex& index)
{
    const QStringView text = index.text();
    QList<Definition> found;
    qsizetype resume = 0; // a definition's head holds no other one
    for (qsizetype i = 0; i < index.backslashCount(); ++i) {
        const qsizetype at = index.backslashAt(i);
        if (at < resume)
            continue;
        const qsizetype end = nameEnd(text, at + 1);
        const QStringView word = text.sliced(at + 1, end - at - 1);
        const auto command = definingCommands().constFind(QString::fromRawData(word.data(), word.size()));
        if (command == definingCommands().cend())
            continue;
        if (std::optional<Definition> definition = readDefinition(index, at, end, *command)) {
            resume = definition->bodyStart;
            found.append(*definition);
        }
    }
    return found;
}

} // namespace OutlineParser
