#include "panels/OutlineTextIndex.h"

#include <algorithm>

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

bool isNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'@';
}

// A word character of the patterns' "\b": ASCII letters, digits and "_".
bool isWordCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

std::optional<qsizetype> closeOf(const std::vector<std::pair<qsizetype, qsizetype>>& groups, qsizetype open)
{
    const auto it = std::lower_bound(groups.begin(), groups.end(), open,
                                     [](const std::pair<qsizetype, qsizetype>& g, qsizetype pos) { return g.first < pos; });
    if (it == groups.end() || it->first != open)
        return std::nullopt;
    return it->second;
}

QString cut(QStringView text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text.toString();
    qsizetype length = maxLength;
    if (length > 0 && text[length - 1].isHighSurrogate())
        --length;
    return text.first(length).toString() + QChar(0x2026);
}

} // namespace

OutlineTextIndex::OutlineTextIndex(QStringView text, const OutlineParser::AliasMap& aliases)
    : text_(text)
    , aliases_(aliases)
{
    // Brackets have no escapes; braces follow the brace reader's rule (a
    // backslash escapes the next character). Each is matched with a stack,
    // so nesting depth costs memory on the heap, never recursion.
    std::vector<size_t> openBraces;
    std::vector<size_t> openBrackets;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'[') {
            openBrackets.push_back(brackets_.size());
            brackets_.emplace_back(i, -1);
        } else if (c == u']') {
            closingBrackets_.push_back(i);
            if (!openBrackets.empty()) {
                brackets_[openBrackets.back()].second = i;
                openBrackets.pop_back();
            }
        }
    }
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\\') {
            ++i; // the escaped character, whatever it is
        } else if (c == u'{') {
            openBraces.push_back(braces_.size());
            braces_.emplace_back(i, -1);
        } else if (c == u'}' && !openBraces.empty()) {
            braces_[openBraces.back()].second = i;
            openBraces.pop_back();
        }
    }
    // The command patterns try every backslash, even one escaped by another
    // ("\\section" holds one), so each one starts a word.
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] != QLatin1Char('\\'))
            continue;
        qsizetype run = 0;
        while (i + 1 + run < size && isNameCharacter(text[i + 1 + run]))
            ++run;
        if (run > 0)
            words_.push_back(Word{i, run});
    }
}

std::optional<qsizetype> OutlineTextIndex::matchingBrace(qsizetype start, qsizetype limit) const
{
    if (start < 1 || start > text_.size() || text_[start - 1] != QLatin1Char('{'))
        return ::matchingBrace(text_.first(std::min(limit, text_.size())), start);
    const std::optional<qsizetype> close = closeOf(braces_, start - 1);
    if (!close) // an escaped brace: read it as the free function does
        return ::matchingBrace(text_.first(std::min(limit, text_.size())), start);
    if (*close < 0 || *close >= limit)
        return std::nullopt;
    return *close;
}

qsizetype OutlineTextIndex::skipToBraceArgument(qsizetype start, qsizetype limit) const
{
    limit = std::min(limit, text_.size());
    auto skipBlanks = [&](qsizetype pos) {
        while (pos < limit && isBlank(text_[pos]))
            ++pos;
        return pos;
    };
    qsizetype pos = skipBlanks(std::max<qsizetype>(start, 0));
    if (pos < limit && text_[pos] == QLatin1Char('*'))
        ++pos;
    pos = skipBlanks(pos);
    // Every optional group: memoir's \chapter[toc][head]{Title} has two.
    while (pos < limit && text_[pos] == QLatin1Char('[')) {
        const std::optional<qsizetype> close = closeOf(brackets_, pos);
        pos = close && *close >= 0 && *close < limit ? *close + 1 : limit;
        pos = skipBlanks(pos);
    }
    return std::min(pos, limit);
}

QStringList OutlineTextIndex::braceArguments(qsizetype start, int maximum, qsizetype limit, qsizetype maxLength) const
{
    limit = std::min(limit, text_.size());
    QStringList arguments;
    qsizetype pos = start;
    while (arguments.size() < maximum) {
        while (pos < limit && isBlank(text_[pos]))
            ++pos;
        if (pos >= limit || text_[pos] != QLatin1Char('{'))
            break;
        const std::optional<qsizetype> close = matchingBrace(pos + 1, limit);
        if (!close)
            break;
        arguments.append(cut(text_.sliced(pos + 1, *close - pos - 1), maxLength));
        pos = *close + 1;
    }
    return arguments;
}

std::optional<qsizetype> OutlineTextIndex::nextClosingBracket(qsizetype from) const
{
    const auto it = std::lower_bound(closingBrackets_.begin(), closingBrackets_.end(), from);
    if (it == closingBrackets_.end())
        return std::nullopt;
    return *it;
}

void OutlineTextIndex::candidateEnds(const Word& word, std::vector<qsizetype>& ends) const
{
    // "\\(names)\b" can stop inside a run where "\b" holds: between a
    // letter and "@", and at the run's end unless a digit or "_" follows a letter.
    ends.clear();
    const qsizetype first = word.at + 1;
    const qsizetype last = first + word.runLength; // exclusive
    for (qsizetype e = first + 1; e <= last; ++e) {
        const bool before = isWordCharacter(text_[e - 1]);
        const bool after = e < text_.size() && isWordCharacter(text_[e]);
        if (before != after)
            ends.push_back(e);
    }
}

bool OutlineTextIndex::isCommand(qsizetype i, QLatin1String name) const
{
    const Word& word = words_[static_cast<size_t>(i)];
    if (word.runLength < name.size() || text_.sliced(word.at + 1, name.size()) != name)
        return false;
    const qsizetype end = word.at + 1 + name.size();
    const bool after = end < text_.size() && isWordCharacter(text_[end]);
    return isWordCharacter(text_[end - 1]) != after;
}

bool OutlineTextIndex::isKnown(QStringView name) const
{
    const QString key = QString::fromRawData(name.data(), name.size());
    return outlineKindFromRaw(key).has_value() || aliases_.contains(key);
}

std::optional<OutlineTextIndex::Command> OutlineTextIndex::sectionCommandAt(qsizetype i) const
{
    const Word& word = words_[static_cast<size_t>(i)];
    std::vector<qsizetype> ends;
    candidateEnds(word, ends);
    // The pattern lists the built-in names first and the aliases sorted, so
    // a built-in wins, then the shortest alias (a prefix sorts first). Only
    // the first candidate can be built in: built-in names hold no "@".
    for (size_t k = 0; k < ends.size(); ++k) {
        const QStringView view = text_.sliced(word.at + 1, ends[k] - word.at - 1);
        const QString name = QString::fromRawData(view.data(), view.size());
        if (k == 0) {
            if (const std::optional<OutlineKind> kind = outlineKindFromRaw(name))
                return Command{word.at, ends[k], view.toString(), kind};
        }
        if (aliases_.contains(name))
            return Command{word.at, ends[k], view.toString(), std::nullopt};
    }
    return std::nullopt;
}

void OutlineTextIndex::buildQualifying()
{
    qualifyingBuilt_ = true;
    std::vector<qsizetype> ends;
    for (size_t i = 0; i < words_.size(); ++i) {
        candidateEnds(words_[i], ends);
        bool known = false;
        for (const qsizetype end : ends) {
            const QStringView name = text_.sliced(words_[i].at + 1, end - words_[i].at - 1);
            wordsByName_[QString::fromRawData(name.data(), name.size())].push_back(static_cast<qsizetype>(i));
            known = known || isKnown(name);
        }
        if (known)
            qualifying_.insert(static_cast<qsizetype>(i));
    }
}

void OutlineTextIndex::aliasAdded(const QString& name)
{
    if (!qualifyingBuilt_)
        return; // built from the alias map when first needed
    const auto it = wordsByName_.constFind(name);
    if (it == wordsByName_.cend())
        return;
    for (const qsizetype i : *it)
        qualifying_.insert(i);
}

std::optional<OutlineTextIndex::Command> OutlineTextIndex::firstSectionCommand(qsizetype from, qsizetype limit)
{
    if (!qualifyingBuilt_)
        buildQualifying();
    const auto word = std::lower_bound(words_.begin(), words_.end(), from, [](const Word& w, qsizetype pos) { return w.at < pos; });
    auto it = qualifying_.lower_bound(static_cast<qsizetype>(word - words_.begin()));
    for (; it != qualifying_.end() && words_[static_cast<size_t>(*it)].at < limit; ++it) {
        std::optional<Command> command = sectionCommandAt(*it);
        // A name can only end inside the range when the whole word is in it.
        if (command && command->end <= limit)
            return command;
        if (command)
            break;
    }
    return std::nullopt;
}
