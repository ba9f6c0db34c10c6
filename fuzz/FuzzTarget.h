#pragma once

// One fuzz target per parser of outside text. A target is a function over
// raw bytes that calls the entry point the application uses and checks what
// must hold of its result. The same functions run under libFuzzer (fuzz/,
// built with QUIREPAD_FUZZ) and in the test suite, which replays each
// target's corpus (tests/fuzz/).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <map>
#include <string>

namespace fuzz {

using Entry = void (*)(QByteArrayView input);

// Every target linked into this program, by name (the name of its corpus
// folder under fuzz/corpus/).
const std::map<std::string, Entry>& targets();

struct Registration {
    Registration(const char* name, Entry entry);
};

// A property that does not hold. Under libFuzzer this aborts, so that the
// input is kept; the replay test turns it into a test failure.
void fail(const char* condition, const char* file, int line, const QString& detail = {});
using FailureHandler = void (*)(const QString& message);
void setFailureHandler(FailureHandler handler);

// Inputs are bytes; most parsers read text. Invalid UTF-8 becomes
// replacement characters, as it would for any text the application decodes.
inline QString text(QByteArrayView input)
{
    return QString::fromUtf8(input);
}

// Cuts the input at NUL bytes into at most max parts (the last keeps the
// rest), so that one input can carry several texts.
QList<QByteArrayView> parts(QByteArrayView input, int max);

// A few positions inside a text of the given length, taken from the input so
// that they are reproducible: the ends, the middle, and some spread between.
QList<int> positions(QByteArrayView input, qsizetype length);

} // namespace fuzz

#define FUZZ_CHECK(condition, ...)                                                                                     \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::fuzz::fail(#condition, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__);                                   \
    } while (false)

// Defines the target named name: FUZZ_TARGET(line_diff) { ... input ... }
#define FUZZ_TARGET(name)                                                                                              \
    static void fuzzTarget_##name(QByteArrayView input);                                                               \
    static const ::fuzz::Registration fuzzRegistration_##name(#name, fuzzTarget_##name);                               \
    static void fuzzTarget_##name(QByteArrayView input)
