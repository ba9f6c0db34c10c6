#include "FuzzTarget.h"

#include "ai/ChatHistoryStore.h"
#include "ai/ChatMessage.h"

// The stored chat history and its messages: what is read is written back
// the same.
FUZZ_TARGET(chat_messages)
{
    const std::optional<QList<ChatMessage>> messages = decodeMessages(input.toByteArray());
    if (!messages)
        return;
    for (const bool indented : {true, false}) {
        const std::optional<QList<ChatMessage>> again = decodeMessages(encodeMessages(*messages, indented));
        FUZZ_CHECK(again == messages);
    }
    ChatHistoryStore::storedForm(*messages, 50);
}
