// Main-thread cost of a streamed reply outside the widgets: the event-stream
// reader, the JSON of each event and the writes into the conversation.
#include "ai/ChatHistoryStore.h"
#include "ai/ChatSession.h"
#include "ai/ReplyStream.h"
#include "documents/KeychainStore.h"
#include "platform/Scheduling.h"
#include "platform/SecretBackend.h"
#include "platform/Settings.h"

#include <QCoreApplication>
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

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
