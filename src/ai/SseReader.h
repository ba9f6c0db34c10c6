#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Splits a server-sent-event body, arriving in arbitrary chunks, into lines.
// Lines end at a line feed only (a carriage return before it is dropped), so
// a U+2028 inside a JSON string never splits an event. A line and a UTF-8
// sequence cut by a chunk boundary wait for the next chunk.
class SseReader {
public:
    // The lines completed by this chunk, decoded as UTF-8.
    QStringList feed(const QByteArray& chunk);
    // The last line when the body ended without a line feed.
    std::optional<QString> finish();
    // Bytes of an unfinished line held back.
    qsizetype pendingBytes() const { return pending_.size(); }

private:
    QByteArray pending_;
};

// The payload of an event line: the text after "data:" with tabs and spaces
// trimmed at both ends; nullopt for any other line and for an empty payload.
std::optional<QString> ssePayload(const QString& line);
