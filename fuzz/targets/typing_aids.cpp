#include "FuzzTarget.h"

#include "editor/TypingAids.h"

// The pure parts of the typing aids: the environment that Return would
// close, and whether one is closed after a caret.
FUZZ_TARGET(typing_aids)
{
    const QString text = fuzz::text(input);
    const std::optional<QString> open = typingaids::openEnvironmentAtEnd(text);
    if (open) {
        FUZZ_CHECK(!open->isEmpty());
        FUZZ_CHECK(text.contains(*open));
    }
    const QString name = open.value_or(QStringLiteral("itemize"));
    for (const int position : fuzz::positions(input, text.size()))
        typingaids::isEnvironmentClosedAfter(text, position, name);
}
