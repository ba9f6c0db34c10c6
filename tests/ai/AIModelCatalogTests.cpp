#include "AIClientFixture.h"

#include "ai/AIModelCatalog.h"
#include "ai/AnthropicClient.h"

#include <QPointer>

namespace {

using O = AIModelOption;

class AIModelCatalogTest : public AIClientFixture {
protected:
    void SetUp() override
    {
        AIClientFixture::SetUp();
        catalog().resetForTesting();
    }
    void TearDown() override
    {
        catalog().resetForTesting();
        AIClientFixture::TearDown();
    }
    static AIModelCatalog& catalog() { return AIModelCatalog::shared(); }

    void answer(const QByteArray& anthropic, const QByteArray& openai, const QByteArray& gemini)
    {
        const auto reply = [](const QByteArray& body) { return LocalHttpServer::json(body.isEmpty() ? 500 : 200, body); };
        server.route("/v1/models?limit=1000", reply(anthropic));
        server.route("/v1/models", reply(openai));
        server.route("/v1beta/openai/models", reply(gemini));
    }
    void wait(void (AIModelCatalog::*refresh)(std::function<void()>))
    {
        bool done = false;
        (catalog().*refresh)([&] { done = true; });
        ASSERT_TRUE(testsupport::waitFor([&] { return done; }));
        EXPECT_FALSE(catalog().refreshing());
    }
};

TEST_F(AIModelCatalogTest, RefreshesKeepWhatAFailedFetchWouldLose)
{
    for (AIProvider p : {AIProvider::anthropic, AIProvider::openai, AIProvider::gemini})
        EXPECT_TRUE(catalog().options(p, "anything").isEmpty());

    answer(R"({"data":[{"id":"claude-x","display_name":"Claude X"}]})", R"({"data":[{"id":"gpt-b"},{"id":"gpt-a"}]})",
           R"({"data":[{"id":"models/gemini-2.5-pro"}]})");
    wait(&AIModelCatalog::refresh);
    const QList<O> ab{{"gpt-b", "gpt-b", {}}, {"gpt-a", "gpt-a", {}}};
    EXPECT_EQ(catalog().list(AIProvider::anthropic), (QList<O>{{"claude-x", "Claude X", {}}}));
    EXPECT_EQ(catalog().options(AIProvider::openai, ""), ab);
    EXPECT_EQ(catalog().options(AIProvider::openai, "gpt-a"), ab);
    EXPECT_EQ(catalog().options(AIProvider::openai, "gpt-c"), (ab + QList<O>{O{"gpt-c", "gpt-c", std::nullopt}}));

    // OpenAI fails: its list stays, the others take their new lists.
    answer(R"({"data":[{"id":"claude-y"}]})", "", R"({"data":[{"id":"gemini-3"}]})");
    wait(&AIModelCatalog::refresh);
    EXPECT_EQ(catalog().list(AIProvider::anthropic), (QList<O>{{"claude-y", "claude-y", {}}}));
    EXPECT_EQ(catalog().list(AIProvider::openai), ab);
    EXPECT_EQ(catalog().list(AIProvider::gemini), (QList<O>{{"gemini-3", "gemini-3", {}}}));

    // All fail; then a cleared key: nothing is emptied.
    answer("", "", "");
    wait(&AIModelCatalog::refresh);
    keys->clear(AIHttp::account(AIProvider::openai));
    wait(&AIModelCatalog::refresh);
    EXPECT_EQ(catalog().list(AIProvider::openai), ab);
}

TEST_F(AIModelCatalogTest, RefreshIfNeededFetchesOnlyWhenAKeyHasNoModels)
{
    keys->clear(AIHttp::account(AIProvider::openai));
    answer(R"({"data":[{"id":"claude-x"}]})", "", "");
    wait(&AIModelCatalog::refreshIfNeeded);
    const qsizetype afterFirst = server.requests().size();
    EXPECT_EQ(afterFirst, 2); // no request without a key

    // Gemini has a key and no models: all providers are asked again.
    answer(R"({"data":[{"id":"claude-x"}]})", "", R"({"data":[{"id":"gemini-3"}]})");
    wait(&AIModelCatalog::refreshIfNeeded);
    EXPECT_EQ(server.requests().size(), afterFirst + 2);

    wait(&AIModelCatalog::refreshIfNeeded);
    EXPECT_EQ(server.requests().size(), afterFirst + 2);
}

// A refresh asked for while one is under way starts no second one beside it:
// asking whether lists are needed joins it, and a refresh asked for (a key
// may have changed) follows it once. A view that stops caring ends it only
// when nobody else waits for it.
TEST_F(AIModelCatalogTest, RefreshesNeverRunSideBySide)
{
    AITimeouts::current().firstResponseMs = 1500;
    LocalHttpServer::Response silent;
    silent.sendHead = false;
    silent.chunks = {};
    silent.ending = LocalHttpServer::Response::Ending::hang;
    for (const char* path : {"/v1/models?limit=1000", "/v1/models", "/v1beta/openai/models"})
        server.route(path, silent);

    int done = 0;
    catalog().refreshIfNeeded([&] { ++done; });
    catalog().refreshIfNeeded([&] { ++done; });
    QObject panel;
    catalog().refreshIfNeededFor(&panel);
    catalog().refresh([&] { ++done; });
    catalog().refresh([&] { ++done; });
    ASSERT_TRUE(testsupport::waitFor([&] { return server.requests().size() == 3; }));
    testsupport::spin(200); // a second refresh's requests would be here by now
    EXPECT_EQ(server.requests().size(), 3);
    catalog().cancelRefreshFor(&panel); // others wait for it: it goes on
    EXPECT_TRUE(catalog().refreshing());

    // The first ends (its requests time out), the one asked for meanwhile
    // follows, once, and then all have their answer.
    ASSERT_TRUE(testsupport::waitFor([&] { return done == 4; }, 20000));
    EXPECT_FALSE(catalog().refreshing());
    EXPECT_EQ(server.requests().size(), 6);
}

// The view that asked alone cancels: its requests end at once, the lists
// stay as they were, and the next refresh goes out anew.
TEST_F(AIModelCatalogTest, AViewThatStopsCaringEndsItsRefresh)
{
    LocalHttpServer::Response silent;
    silent.sendHead = false;
    silent.chunks = {};
    silent.ending = LocalHttpServer::Response::Ending::hang;
    for (const char* path : {"/v1/models?limit=1000", "/v1/models", "/v1beta/openai/models"})
        server.route(path, silent);
    QObject panel;
    catalog().refreshIfNeededFor(&panel);
    ASSERT_TRUE(testsupport::waitFor([&] { return server.requests().size() == 3 && server.openConnections() == 3; }));
    catalog().cancelRefreshFor(&panel);
    EXPECT_TRUE(testsupport::waitFor([&] { return !catalog().refreshing() && server.openConnections() == 0; }));
    for (AIProvider p : {AIProvider::anthropic, AIProvider::openai, AIProvider::gemini})
        EXPECT_TRUE(catalog().list(p).isEmpty());

    answer(R"({"data":[{"id":"claude-x"}]})", "", "");
    wait(&AIModelCatalog::refreshIfNeeded);
    EXPECT_EQ(server.requests().size(), 6);
    EXPECT_EQ(catalog().list(AIProvider::anthropic).size(), 1);
}

// With every connection to the host taken by replies, a chat sent after a
// refresh goes out before the model lists as soon as a connection is free.
TEST_F(AIModelCatalogTest, AChatGoesOutBeforeWaitingModelLists)
{
    answer(R"({"data":[{"id":"claude-x"}]})", R"({"data":[{"id":"gpt-a"}]})", R"({"data":[{"id":"gemini-3"}]})");
    const QList<AITurn> turns{AITurn{ChatMessage::Role::user, QStringLiteral("Hi"), {}}};
    const auto chat = [&] { return AnthropicClient::stream(turns, QStringLiteral("sys"), QStringLiteral("claude-haiku-4-5")); };
    std::vector<QPointer<ReplyStream>> busy;
    for (int i = 0; i < 6; ++i) {
        server.enqueue(LocalHttpServer::events({}, LocalHttpServer::Response::Ending::hang));
        busy.push_back(chat());
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return server.requests().size() == 6; }));

    bool refreshed = false;
    catalog().refresh([&] { refreshed = true; });
    server.enqueue(LocalHttpServer::events({"data: {\"type\":\"message_stop\"}\n\n"}));
    bool chatEnded = false;
    QObject::connect(chat(), &ReplyStream::finished, [&] { chatEnded = true; });
    testsupport::spin(50); // the chat has asked for a connection
    busy.front()->abort();
    ASSERT_TRUE(testsupport::waitFor([&] { return server.requests().size() >= 7; }));
    EXPECT_EQ(server.requests()[6].path, "/v1/messages");
    for (const auto& stream : busy) {
        if (stream)
            stream->abort();
    }
    EXPECT_TRUE(testsupport::waitFor([&] { return chatEnded && refreshed; }));
    EXPECT_EQ(server.requests().size(), 10);
}

} // namespace
