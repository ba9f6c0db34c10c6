#pragma once

#include "ai/AIProvider.h"
#include "ai/ChatMessage.h"

#include <QList>
#include <QString>

#include <optional>

// One conversation turn as the provider clients take it.
struct AITurn {
    ChatMessage::Role role = ChatMessage::Role::user;
    QString text;
    QList<AIAttachment> attachments;

    // Same role, text and attachments (those without data included).
    static AITurn from(const ChatMessage& m) { return AITurn{m.role, m.text, m.attachments}; }
    bool operator==(const AITurn&) const = default;
};

// One selectable model of a provider.
struct AIModelOption {
    QString id;
    QString label;
    std::optional<int> maxOutputTokens;
    bool operator==(const AIModelOption&) const = default;
};

// A failure of a provider request, with the text the user sees.
struct APIError {
    enum class Kind {
        http,       // a status other than 200, a refused key, an error event
        malformed,  // the answer was not HTTP
        network,    // connection, time-out, reading
        missingKey, // no key stored
        unusableKey, // the stored key holds characters no header may carry
        unusableTypedKey // a key being checked holds such characters
    };
    AIProvider provider = AIProvider::anthropic;
    Kind kind = Kind::network;
    int status = 0;
    QString text;

    QString localizedDescription() const;
    bool operator==(const APIError&) const = default;
};

// Texts sent as ordinary pieces so they land at the end of the reply.
namespace AINotice {
inline const QString truncated = QStringLiteral("\n\n_\u26A0\uFE0F Response truncated \u2014 max tokens reached. Continue the conversation to get more._");
} // namespace AINotice

// The content of a turn whose attachments all lack data and whose text is
// empty.
inline const QString kAttachmentUnavailable = QStringLiteral("[attachment no longer available]");
