// Main-thread cost of a streamed reply outside the widgets: the event-stream
// reader, the JSON of each event and the writes into the conversation.
#include "ai/ChatHistoryStore.h"
#include "ai/ChatSession.h"
#include "ai/ReplyStream.h"
#include "documents/KeychainStore.h"
#include "platform/Scheduling.h"
#include "platform/SecretBackend.h"
#include "platform/Settings.h"

#include "ai/AIAssistantView.h"
#include "ai/MessageBubble.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// 10,000 events of 20 characters each (200 kB of text), one event per chunk,
// each chunk cut in two so that every line spans a chunk boundary.
QList<QByteArray> replyChunks()
{
    QList<QByteArray> chunks;
    for (int i = 0; i < 10'000; ++i) {
        const QByteArray text = QByteArray("word") + QByteArray::number(i % 10) + " \xC3\xA9t\xC3\xA9 m\xC3\xA4th $x$ ";
        const QByteArray event = "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
                                 "\"text_delta\",\"text\":\"" + text.left(20) + "\"}}\n\n";
        chunks.append(event.left(event.size() / 2));
        chunks.append(event.mid(event.size() / 2));
    }
    return chunks;
}

void BM_StreamedReply200kBIn10000Chunks(benchmark::State& state)
{
    const QList<QByteArray> chunks = replyChunks();
    auto keys = std::make_shared<platform::InMemorySecretBackend>();
    keys->store(KeychainStore::kAnthropicAccount, "sk-bench");
    KeychainStore::setBackends(keys, std::make_shared<platform::InMemorySecretBackend>());
    // Nothing here may reach a real service.
    platform::Settings::instance().setValue(AIEndpoints::settingKey(AIProvider::anthropic), QStringLiteral("http://127.0.0.1:9"));
    // Time runs one millisecond per chunk, so the reply is written every 40
    // chunks as it would be over a network.
    qint64 fakeNow = 0;
    platform::Clock::setForTesting([&] { return fakeNow; });
    qsizetype length = 0;
    for (auto _ : state) {
        ChatSession session([] { return std::optional<AIDocumentContext>(); });
        session.setDraft(QStringLiteral("Explain"));
        session.send();
        ReplyStream* stream = session.currentStream();
        for (const QByteArray& chunk : chunks) {
            fakeNow += 1;
            stream->receive(chunk);
        }
        stream->receiveEnd();
        length = session.messages().last().text.size();
        state.PauseTiming();
        session.clear();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["reply_chars"] = double(length);
    platform::Clock::setForTesting({});
    ChatHistoryStore::Writer::shared().waitForIdle();
}
BENCHMARK(BM_StreamedReply200kBIn10000Chunks)->Unit(benchmark::kMillisecond);

} // namespace

// Markdown of a typical reply: prose, a table and a code block.
QString replyMarkdown(int i)
{
    return QStringLiteral("Here is answer %1 with **bold**, `code` and a [link](https://example.org).\n\n"
                          "| Command | Use |\n|---|---|\n| `\\frac` | fractions |\n| `\\sqrt` | roots |\n\n"
                          "```latex\n\\begin{equation}\n  x_%1 = \\frac{a}{b}\n\\end{equation}\n```\n\nThat should do it.")
        .arg(i);
}

void BM_OpenConversationOf200Messages(benchmark::State& state)
{
    QList<ChatMessage> history;
    for (int i = 0; i < 100; ++i) {
        history.append(ChatMessage::user(QStringLiteral("Question %1: how do I typeset this?").arg(i)));
        ChatMessage reply = ChatMessage::replyPlaceholder();
        reply.text = replyMarkdown(i);
        history.append(reply);
    }
    ChatHistoryStore::saveChatHistory(history, 0);
    for (auto _ : state) {
        AIAssistantView view([] { return std::optional<AIDocumentContext>(); });
        view.resize(460, 800);
        view.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view.bubbles().size());
    }
    ChatHistoryStore::saveChatHistory({}, 0);
}
BENCHMARK(BM_OpenConversationOf200Messages)->Unit(benchmark::kMillisecond);

void BM_AppendPieceTo20kBReply(benchmark::State& state)
{
    ChatMessage reply = ChatMessage::replyPlaceholder();
    while (reply.text.size() < 20'000)
        reply.text += replyMarkdown(int(reply.text.size())) + QStringLiteral("\n\n");
    MessageBubble bubble(reply);
    bubble.resize(430, 600);
    bubble.show();
    QCoreApplication::processEvents();
    int n = 0;
    for (auto _ : state) {
        reply.text += QStringLiteral(" piece%1").arg(++n);
        bubble.setMessage(reply);
    }
}
BENCHMARK(BM_AppendPieceTo20kBReply)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
