#include "AIClientFixture.h"

#include "ai/AIModelCatalog.h"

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

} // namespace
