#pragma once

#include "documents/TeXParse.h"

#include <QStringList>
#include <QStringView>

#include <optional>

// What the completion palette offers and where: the fixed pools of command
// and environment names, the reference and citation commands, and the tests
// that read the context at the caret. Pure functions; offsets are UTF-16.
namespace palette {

using CharRange = TeXParse::TextRange;

enum class Mode { command, environment, reference };

// Command names without the backslash, sorted by character code (so
// upper-case names come first).
const QStringList& commandNames();
const QStringList& environmentNames();
const QStringList& referenceCommands();
const QStringList& citationCommands();

struct EnvContext {
    QString stem;
    CharRange range;
    bool isBegin = false;
};

struct RefContext {
    QString stem;
    CharRange range;
    bool isCitation = false;
};

// \begin{stem or \end{stem right before the caret (no space before the brace).
std::optional<EnvContext> environmentContext(QStringView text, int caret);
// The first key of \ref{…}, \cite{…} and their relatives before the caret.
std::optional<RefContext> referenceContext(QStringView text, int caret);
// \stem before the caret, the backslash not escaped; the range starts at the
// backslash.
std::optional<std::pair<QString, CharRange>> commandContext(QStringView text, int caret);

// The context that applies at the caret, tried in the order environment,
// reference, command.
struct Query {
    Mode mode = Mode::command;
    QString stem;
    CharRange range;
    bool envIsBegin = false;
    bool isCitation = false;
};
std::optional<Query> queryAt(QStringView text, int caret);

// The entries of the pool that begin with the stem (case-sensitive), in pool
// order; the whole pool for an empty stem.
QStringList candidates(const QStringList& pool, QStringView stem);

} // namespace palette
