#include "ai/AIModelCatalog.h"

#include "ai/AnthropicClient.h"
#include "ai/ChatText.h"
#include "ai/OpenAIClients.h"
#include "ai/ReplyStream.h"

#include <QTimer>

#include <memory>

namespace {
constexpr AIProvider kProviders[] = {AIProvider::anthropic, AIProvider::openai, AIProvider::gemini};
constexpr qsizetype kMaxLabelGraphemes = 80;
}

AIModelCatalog& AIModelCatalog::shared()
{
    static AIModelCatalog* catalog = new AIModelCatalog;
    return *catalog;
}

QList<AIModelOption> AIModelCatalog::list(AIProvider provider) const
{
    return lists_[size_t(provider)];
}

QList<AIModelOption> AIModelCatalog::options(AIProvider provider, const QString& selected) const
{
    QList<AIModelOption> out = list(provider);
    // Names come from the service: a picker shows no more than one short line.
    for (AIModelOption& o : out)
        o.label = ChatText::shortened(o.label, kMaxLabelGraphemes, 1);
    if (out.isEmpty() || selected.isEmpty())
        return out;
    if (std::any_of(out.begin(), out.end(), [&](const AIModelOption& o) { return o.id == selected; }))
        return out;
    out.append(AIModelOption{selected, ChatText::shortened(selected, kMaxLabelGraphemes, 1), std::nullopt});
    return out;
}

void AIModelCatalog::refreshIfNeeded(std::function<void()> done)
{
    bool needed = false;
    for (AIProvider p : kProviders) {
        const QString key = AIHttp::storedKey(p);
        if (!key.isEmpty() && lists_[size_t(p)].isEmpty())
            needed = true;
    }
    if (needed) {
        refresh(std::move(done));
    } else if (done) {
        done();
    }
}

void AIModelCatalog::refresh(std::function<void()> done)
{
    if (refreshing_++ == 0)
        emit refreshingChanged(true);

    struct Pending {
        std::array<QList<AIModelOption>, 3> results;
        int left = 3;
    };
    auto pending = std::make_shared<Pending>();
    auto arrived = [this, pending, done](AIProvider p, QList<AIModelOption> options) {
        pending->results[size_t(p)] = std::move(options);
        if (--pending->left > 0)
            return;
        for (AIProvider q : kProviders)
            apply(q, pending->results[size_t(q)]);
        if (--refreshing_ == 0)
            emit refreshingChanged(false);
        if (done)
            done();
    };
    AnthropicClient::listModels(this, [arrived](QList<AIModelOption> o) { arrived(AIProvider::anthropic, std::move(o)); });
    OpenAIClient::listModels(this, [arrived](QList<AIModelOption> o) { arrived(AIProvider::openai, std::move(o)); });
    GeminiClient::listModels(this, [arrived](QList<AIModelOption> o) { arrived(AIProvider::gemini, std::move(o)); });
}

void AIModelCatalog::apply(AIProvider provider, const QList<AIModelOption>& fetched)
{
    QList<AIModelOption>& stored = lists_[size_t(provider)];
    if (fetched.isEmpty() || fetched == stored)
        return;
    stored = fetched;
    emit listChanged(provider);
}

void AIModelCatalog::resetForTesting()
{
    for (AIProvider p : kProviders) {
        if (!lists_[size_t(p)].isEmpty()) {
            lists_[size_t(p)].clear();
            emit listChanged(p);
        }
    }
}
