#pragma once

#include "panels/OutlineScan.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <set>
#include <utility>
#include <vector>

// What the outline's readers ask of one text many times over — where a group
// closes, which command a backslash starts — found once, in one pass each.
// With it a scan costs the same for a text full of nested groups, unclosed
// arguments or definitions inside definitions as for an ordinary one: no
// question rescans the rest of the text. The text must outlive the index.
class OutlineTextIndex {
public:
    // A sectioning command as the outline's command pattern "\\(names)\b"
    // finds it: at is the backslash, end the end of the name.
    struct Command {
        qsizetype at = 0;
        qsizetype end = 0;
        QString name;
        std::optional<OutlineKind> kind; // set for a built-in command
    };

    // aliases must outlive the index; aliasAdded tells it of later entries.
    OutlineTextIndex(QStringView text, const OutlineParser::AliasMap& aliases);

    QStringView text() const { return text_; }

    // The same answers as the free functions of the same names over the text
    // cut at limit (the caller passes the text's size for the whole text).
    std::optional<qsizetype> matchingBrace(qsizetype start, qsizetype limit) const;
    qsizetype skipToBraceArgument(qsizetype start, qsizetype limit) const;
    // Arguments longer than maxLength are cut there and end in "…".
    QStringList braceArguments(qsizetype start, int maximum, qsizetype limit, qsizetype maxLength) const;

    // The first "]" at or after from; none when there is none.
    std::optional<qsizetype> nextClosingBracket(qsizetype from) const;

    // The positions of every backslash followed by a letter or "@", in order.
    qsizetype backslashCount() const { return static_cast<qsizetype>(words_.size()); }
    qsizetype backslashAt(qsizetype i) const { return words_[static_cast<size_t>(i)].at; }
    // The name a command pattern made of exactly one name would match at
    // backslash i ("\\name\b"): true when name ends where a word does.
    bool isCommand(qsizetype i, QLatin1String name) const;
    // The sectioning command (built-in or a known alias) at backslash i.
    std::optional<Command> sectionCommandAt(qsizetype i) const;
    // The first sectioning command that starts in [from, limit).
    std::optional<Command> firstSectionCommand(qsizetype from, qsizetype limit);
    // To call after a name was added to the alias map.
    void aliasAdded(const QString& name);

private:
    struct Word {
        qsizetype at = 0; // the backslash
        qsizetype runLength = 0; // letters and "@" after it
    };
    // Ends (exclusive) of the names a word can stand for, shortest first.
    void candidateEnds(const Word& word, std::vector<qsizetype>& ends) const;
    bool isKnown(QStringView name) const;
    void buildQualifying();

    QStringView text_;
    const OutlineParser::AliasMap& aliases_;
    std::vector<std::pair<qsizetype, qsizetype>> braces_;   // opening brace → closing one, -1 when unclosed
    std::vector<std::pair<qsizetype, qsizetype>> brackets_; // "[" → its "]" counted by depth, -1 when unclosed
    std::vector<qsizetype> closingBrackets_;
    std::vector<Word> words_;
    // Built on the first search for the first command in a range: the words
    // that hold a known name, and for each name the words that could hold it.
    bool qualifyingBuilt_ = false;
    std::set<qsizetype> qualifying_;
    QHash<QString, std::vector<qsizetype>> wordsByName_;
};
