#include "AIClientFixture.h"

#include "ai/AIModelCatalog.h"
#include "ai/AnthropicClient.h"
#include "ai/OpenAIClients.h"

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
// Each reply has a connection of its own, and the model lists and the key
// checks share six per host among themselves: thirty replies streaming, ten
// to each service, keep neither a refresh nor a key check waiting.
TEST_F(AIModelCatalogTest, ListsAndKeyChecksNeverWaitBehindStreamingReplies)
{
    LocalHttpServer openai;
    LocalHttpServer gemini;
    platform::Settings::instance().setValue(AIEndpoints::settingKey(AIProvider::openai), openai.baseURL());
    platform::Settings::instance().setValue(AIEndpoints::settingKey(AIProvider::gemini), gemini.baseURL());
    const auto models = [](const QByteArray& id) { return LocalHttpServer::json(200, R"({"data":[{"id":")" + id + R"("}]})"); };
    server.route("/v1/models?limit=1000", models("claude-x"));
    openai.route("/v1/models", models("gpt-a"));
    gemini.route("/v1beta/openai/models", models("gemini-3"));
    // The head at once, then nothing more for as long as the test runs.
    const auto silent = LocalHttpServer::events({}, LocalHttpServer::Response::Ending::hang);
    server.route("/v1/messages", silent);
    openai.route("/v1/chat/completions", silent);
    gemini.route("/v1beta/openai/chat/completions", silent);
    // A list or a check left waiting fails the test rather than hanging it.
    AITimeouts::current().firstResponseMs = 5000;

    const QList<AITurn> turns{AITurn{ChatMessage::Role::user, QStringLiteral("Hi"), {}}};
    std::vector<QPointer<ReplyStream>> chats;
    for (int i = 0; i < 10; ++i) {
        chats.push_back(AnthropicClient::stream(turns, QStringLiteral("sys"), QStringLiteral("claude-haiku-4-5")));
        chats.push_back(OpenAIClient::stream(turns, QStringLiteral("sys"), QStringLiteral("gpt-a")));
        chats.push_back(GeminiClient::stream(turns, QStringLiteral("sys"), QStringLiteral("gemini-3")));
    }
    const auto sent = [](const LocalHttpServer& s, const QByteArray& path) {
        return std::count_if(s.requests().begin(), s.requests().end(), [&](const auto& r) { return r.path == path; });
    };
    ASSERT_TRUE(testsupport::waitFor([&] {
        return sent(server, "/v1/messages") == 10 && sent(openai, "/v1/chat/completions") == 10
            && sent(gemini, "/v1beta/openai/chat/completions") == 10;
    }, 10000));

    bool refreshed = false;
    std::optional<std::optional<APIError>> checked;
    catalog().refresh([&] { refreshed = true; });
    OpenAIClient::validateKey(QStringLiteral("sk-typed"), &server, [&](std::optional<APIError> e) { checked = e; });
    EXPECT_TRUE(testsupport::waitFor([&] { return refreshed && checked.has_value(); }, 8000));
    EXPECT_EQ(catalog().list(AIProvider::anthropic).size(), 1);
    EXPECT_EQ(catalog().list(AIProvider::openai).size(), 1);
    EXPECT_EQ(catalog().list(AIProvider::gemini).size(), 1);
    EXPECT_TRUE(checked && !checked->has_value());
    for (const auto& chat : chats) {
        EXPECT_TRUE(chat) << "a reply ended on its own";
        if (chat)
            chat->abort();
    }
}

} // namespace
