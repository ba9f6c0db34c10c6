#pragma once

#include "window/DocumentSession.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Reads a stored session written in the plain form this program writes:
// each text goes straight from the bytes into its string, in one pass that
// measures it and one that fills it, with no tree of values between. A
// session of hundreds of megabytes so costs one copy of its text instead of
// several, and a fraction of the time.
//
// Gives nothing for whatever lies outside that form: keys it does not know,
// a key twice, null, escapes other than JSON's own, control characters left
// unescaped, numbers that are not plain integers, a byte order mark (before
// the session or inside a string), anything cut short or malformed.
// DocumentSession::decode then hands the bytes to readSessionWithJsonReader,
// which decides; so what is accepted, and what comes back, is the same
// either way.
std::optional<SessionData> readPlainSession(QByteArrayView bytes);

// Reads any stored session through Qt's JSON reader. A byte order mark
// inside a string is a character of the text there, kept as the direct
// reader would keep its escape. Fails on bytes that are not JSON, on a key given twice in the session or in one of its tabs (the
// file does not say which value it means), on a missing required key and on
// a value of the wrong type; unknown keys are ignored.
platform::Expected<SessionData> readSessionWithJsonReader(const QByteArray& bytes);
