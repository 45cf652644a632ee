// One proxied exchange end to end without a client socket: answer, history record, events and learning
// (from a local host where learning needs one).
#include "control/event_hub.h"
#include "exchange/exchange_handler.h"
#include "mocks/schema_learner.h"
#include "replay/replay_store.h"
#include "standin-engine/engine_process.h"
#include "standin-engine/test_upstream.h"
#include "store/state_store.h"
#include "store/traffic_history.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace standin;

namespace {

class Exchanges : public ::testing::Test {
protected:
    Exchanges()
        : m_root(m_dir.path().toStdString())
        , m_state(m_root / "state.json")
        , m_history(m_root / "history.json")
        , m_schema(m_root / "schema.json")
        , m_feed(m_hub.subscribe())
        , m_handler(m_state, m_history, m_schema, m_hub)
    {
    }

    // The events published so far, each read back from its text, which is exactly the record's JSON.
    const std::vector<EngineEvent> &events()
    {
        for (const auto &payload : m_feed->take(std::chrono::milliseconds(0))) {
            const auto event = decodeRecord<EngineEvent>(*payload);
            EXPECT_TRUE(event.has_value()) << *payload;
            if (!event)
                continue;
            EXPECT_EQ(*payload, encodeRecord(*event));
            m_events.push_back(*event);
        }
        return m_events;
    }

    ProxiedResponse send(const std::string &method, const std::string &target, bool waitsFinish = true)
    {
        ProxiedRequest request;
        request.method = method;
        request.target = target;
        return m_handler.handle(request, [this, waitsFinish](int ms) {
            m_waited.push_back(ms);
            return waitsFinish;
        });
    }

    void serve(const std::string &path, const std::string &body, int latency = 0)
    {
        WireRoute route;
        route.id = "r-1";
        route.method = "GET";
        route.host = "api.test";
        route.path = path;
        route.body = body;
        route.latencyMs = latency;
        m_state.setRoutes({route});
    }

    QTemporaryDir m_dir;
    std::filesystem::path m_root;
    StateStore m_state;
    TrafficHistory m_history;
    SchemaLearner m_schema;
    EventHub m_hub;
    std::shared_ptr<EventSubscription> m_feed;
    std::vector<EngineEvent> m_events;
    std::vector<int> m_waited;
    ExchangeHandler m_handler;
};

} // namespace

TEST_F(Exchanges, EachExchangeIsRecordedAndAnnouncedOnce)
{
    serve("/items/:id", R"({"ok":true})");
    EXPECT_EQ(send("GET", "http://api.test/items/3?full=1").status, 200);
    EXPECT_EQ(send("GET", "http://api.test/nothing").status, 502);
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0].type, "request");
    EXPECT_TRUE(events()[0].request->injected);
    EXPECT_FALSE(events()[1].request->injected);
    const auto records = m_history.page(10, "", "");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].id, events()[0].request->id);
    EXPECT_EQ(records[1].query.value_or(""), "full=1");

    // Credentials written into the URL stay out of the history.
    EXPECT_EQ(send("GET", "http://user:secret@api.test/items/4").status, 200);
    EXPECT_EQ(send("GET", "http://user:secret@/items/4").status, 400);
    for (const auto &record : m_history.page(2, "", "")) {
        EXPECT_EQ(encodeRecord(record).find("secret"), std::string::npos) << encodeRecord(record);
        EXPECT_EQ(record.host.find('@'), std::string::npos) << record.host;
    }
    EXPECT_EQ(m_history.page(2, "", "")[1].host, "api.test");
    // An "@" past the host is not userinfo.
    EXPECT_EQ(send("GET", "http://api.test/items/5?to=a@b.test").status, 200);
    EXPECT_EQ(send("GET", "http://u@api.test?to=a@b.test").status, 502);
    const auto atSigns = m_history.page(2, "", "");
    EXPECT_EQ(atSigns[1].path, "/items/5");
    EXPECT_EQ(atSigns[1].query.value_or(""), "to=a@b.test");
    EXPECT_EQ(atSigns[0].host, "api.test");
    EXPECT_EQ(atSigns[0].query.value_or(""), "to=a@b.test");

    // A large upload: the record holds the start of its body, the replay store all of it; the record's
    // fields leave the proxy's credentials out and read the same at once, later and from the file.
    ReplayStore replays(m_root / "replay", m_history);
    m_handler.setReplayStore(&replays);
    m_state.setRoutes({standintest::mockRoute("r-up", "POST", "/upload", 201, "")});
    ProxiedRequest upload;
    upload.method = "POST";
    upload.target = "http://api.test/upload";
    upload.headers = {{"Proxy-Authorization", "Basic c2VjcmV0"}, {"X-Name", "caf\xE9"}, {"Content-Length", "100000"}};
    upload.body = std::string(100000, 'u');
    TrafficRecord stored;
    EXPECT_EQ(m_handler.handle(upload, [](int) { return true; }, &stored).status, 201);
    EXPECT_EQ(stored.reqHeaders, (std::map<std::string, std::string> {{"Content-Length", "100000"}, {"X-Name", "caf\xEF\xBF\xBD"}}));
    EXPECT_TRUE(stored.reqBody == std::string(TrafficHistory::kMaxStoredBody, 'u') + "\n… (truncated)");
    EXPECT_TRUE(m_history.find(stored.id) == stored);
    const auto kept = replays.find(stored.id, stored.time);
    ASSERT_TRUE(kept.request) << kept.refusal;
    EXPECT_TRUE(kept.request->body == upload.body);
    ASSERT_TRUE(m_history.saveIfDirty());
    TrafficHistory reopened(m_root / "history.json");
    EXPECT_TRUE(reopened.find(stored.id) == stored);
}

TEST_F(Exchanges, RefusedTunnelsOwnPortsAndStoppingProxy)
{
    m_handler.setOwnPorts({5555});
    EXPECT_EQ(send("GET", "http://localhost:5555/control/shutdown").status, 403);
    EXPECT_EQ(send("GET", "http://127.0.0.1:5555/").status, 403);
    EXPECT_EQ(send("CONNECT", "api.test:443").status, 501);
    EXPECT_EQ(send("GET", "no-slash").status, 400);
    serve("/slow", "late", 500);
    EXPECT_EQ(send("GET", "http://api.test/slow", /*waitsFinish=*/false).status, 503);
    EXPECT_EQ(events().size(), 5u); // refused exchanges are in the history too
}

TEST_F(Exchanges, ARequestCarryingThisEnginesViaMarkIsRefusedAsALoop)
{
    const std::string own = m_handler.viaToken();
    EXPECT_EQ(own.rfind("kestrion-", 0), 0u);
    ProxiedRequest request;
    request.method = "GET";
    request.target = "http://api.test/anything";
    request.headers = {{"via", "1.0 cache.example (squid), 1.1 " + own}};
    const ExchangePlan looped = m_handler.plan(request);
    EXPECT_FALSE(looped.forward);
    EXPECT_EQ(looped.response.status, 508);
    EXPECT_NE(looped.response.body.find("loop"), std::string::npos);

    // Another engine's mark, or ours only as a comment, is no loop.
    for (const std::string &via : std::vector<std::string> {"1.1 kestrion-0000000000000000", "1.1 cache (" + own + ")",
                                                            "1.1 " + own + "x"}) {
        request.headers = {{"Via", via}};
        EXPECT_TRUE(m_handler.plan(request).forward) << via;
    }
}

TEST_F(Exchanges, LearnsFromWholeHostBodiesLargerThanTheStoredCopyAndNeverFromMocks)
{
    // The user's own mocks teach nothing: editing one is no drift.
    serve("/mocked", R"({"items":[1,2]})");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(send("GET", "http://api.test/mocked").status, 200);
    serve("/mocked", R"({"items":"none"})");
    EXPECT_EQ(send("GET", "http://api.test/mocked").status, 200);
    EXPECT_TRUE(m_schema.snapshot(m_state.activeProjectId()).baselines.empty());

    nlohmann::json big = {{"items", nlohmann::json::array()}};
    for (int i = 0; i < 2000; ++i)
        big["items"].push_back({{"id", i}, {"name", "item number " + std::to_string(i)}});
    std::string body = big.dump();
    ASSERT_GT(body.size(), TrafficHistory::kMaxStoredBody);
    std::mutex bodyMutex;
    standintest::TestUpstream host([&](const standintest::TestUpstream::Request &, standintest::TestUpstream::Reply &reply) {
        std::lock_guard lock(bodyMutex);
        reply.body = body;
        reply.headers = {{"Content-Type", "application/json"}};
    });
    const std::string hostName = "127.0.0.1:" + std::to_string(host.port());
    for (int i = 0; i < 3; ++i) {
        const ProxiedResponse answer = send("GET", "http://" + hostName + "/big");
        ASSERT_EQ(answer.status, 200);
    }
    const SchemaSnapshot snapshot = m_schema.snapshot(m_state.activeProjectId());
    ASSERT_EQ(snapshot.baselines.size(), 1u);
    EXPECT_TRUE(snapshot.baselines[0].locked);
    EXPECT_EQ(snapshot.baselines[0].key, "GET " + hostName + "/big");

    {
        std::lock_guard lock(bodyMutex);
        body = R"({"items":"none"})";
    }
    send("GET", "http://" + hostName + "/big");
    ASSERT_EQ(events().back().type, "schema_drift");
    EXPECT_EQ(events().back().drift->breaking, 1);
    EXPECT_EQ(events()[events().size() - 2].request->id, events().back().drift->trafficId);
}

TEST_F(Exchanges, TimeoutStepDropsTheConnectionWhileARouteTimeoutHoldsThenAnswers504)
{
    WireRoute route;
    route.id = "r-seq";
    route.method = "GET";
    route.host = "api.test";
    route.path = "/flaky";
    WireStep fine;
    fine.status = 200;
    fine.body = "fine";
    WireStep gone = fine;
    gone.override = "timeout";
    route.sequence = std::vector<WireStep> {fine, gone};
    m_state.setRoutes({route});
    EXPECT_EQ(send("GET", "http://api.test/flaky").status, 200);
    const ProxiedResponse dropped = send("GET", "http://api.test/flaky");
    EXPECT_TRUE(dropped.drop);
    EXPECT_TRUE(m_waited.empty()); // dropped at once, no hold

    route.sequence.reset();
    route.override = "timeout";
    m_state.setRoutes({route});
    const ProxiedResponse held = send("GET", "http://api.test/flaky");
    EXPECT_FALSE(held.drop);
    EXPECT_EQ(held.status, 504);
    EXPECT_EQ(m_waited, std::vector<int> {kTimeoutHoldMs});
}

TEST_F(Exchanges, AnInterimStatusFromARouteAStepOrChaosBecomesAFinal500)
{
    WireRoute hints;
    hints.id = "r-hints";
    hints.method = "GET";
    hints.host = "api.test";
    hints.path = "/hints";
    hints.status = 103;
    WireRoute stepped = hints;
    stepped.id = "r-steps";
    stepped.path = "/steps";
    stepped.status = 200;
    WireStep processing;
    processing.status = 102;
    WireStep fine;
    fine.body = "fine";
    stepped.sequence = std::vector<WireStep> {processing, fine};
    WireRoute plain = hints;
    plain.id = "r-plain";
    plain.path = "/plain";
    plain.status = 200;
    m_state.setRoutes({hints, stepped, plain});
    for (const std::string path : {"/hints", "/steps"}) {
        const ProxiedResponse answer = send("GET", "http://api.test" + path);
        EXPECT_EQ(answer.status, 500) << path;
        EXPECT_NE(answer.body.find("can't be a final answer"), std::string::npos) << answer.body;
    }
    EXPECT_EQ(send("GET", "http://api.test/steps").status, 200);

    ChaosFault interim;
    interim.kind = "status";
    interim.probability = 1;
    interim.status = 100;
    ASSERT_FALSE(m_state.replaceFromProfile({plain}, ChaosState {{{"early", "Early", {interim}}}, "early"}));
    EXPECT_EQ(send("GET", "http://api.test/plain").status, 500);
    EXPECT_EQ(send("GET", "http://elsewhere.test/").status, 500); // chaos on what no route mocks, too
    std::vector<std::int64_t> recorded;
    for (const auto &record : m_history.page(10, "", ""))
        recorded.push_back(record.status);
    EXPECT_EQ(recorded, (std::vector<std::int64_t> {500, 500, 200, 500, 500}));
}

TEST_F(Exchanges, EachAnswerCarriesTheContentTypeOfTheBodyItSends)
{
    WireRoute route;
    route.id = "r-types";
    route.method = "GET";
    route.host = "api.test";
    route.path = "/typed";
    WireStep json;
    json.status = 200;
    json.body = R"({"step":1})";
    WireStep text = json;
    text.body = "step two";
    WireStep empty = json;
    empty.body = "";
    route.sequence = std::vector<WireStep> {json, text, empty};
    route.seqMode = "loop";
    WireRoute named = route;
    named.id = "r-named";
    named.path = "/named";
    named.sequence.reset();
    named.body = R"({"name":"{{missing}}"})";
    m_state.setRoutes({route, named});
    // Twice round, so the second answers come from what the route table kept.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(send("GET", "http://api.test/typed").contentType, "application/json");
        EXPECT_EQ(send("GET", "http://api.test/typed").contentType, "text/plain; charset=utf-8");
        EXPECT_EQ(send("GET", "http://api.test/typed").contentType, "");
        EXPECT_EQ(send("GET", "http://api.test/named").contentType, "application/json");
    }
    named.body = "{{missing}} and more";
    m_state.setRoutes({route, named});
    EXPECT_EQ(send("GET", "http://api.test/named").contentType, "text/plain; charset=utf-8");
}

TEST_F(Exchanges, ALargeTemplatedBodyIsFilledOnceForEveryReaderUntilTheEnvironmentChanges)
{
    const std::string pad(64 * 1024, 'x');
    WireRoute route;
    route.id = "r-big";
    route.method = "GET";
    route.host = "api.test";
    route.path = "/big";
    WireStep step;
    step.status = 200;
    step.body = R"({"who":"{{name}}","pad":")" + pad + "\"}";
    WireStep other = step;
    other.body = "{{name}} " + pad;
    route.sequence = std::vector<WireStep> {step, other};
    route.seqMode = "loop";
    m_state.setRoutes({route});
    const auto name = [&](const std::string &value) {
        m_state.setEnvironments({{{"env-1", "Dev", std::vector<WireVar> {{"name", value}}}}, "env-1"});
    };
    name("ada");
    ProxiedRequest request;
    request.method = "GET";
    request.target = "http://api.test/big";
    // Readers of the same step hold one filled-in copy between them.
    std::vector<ExchangePlan> readers;
    for (int i = 0; i < 4; ++i)
        readers.push_back(m_handler.plan(request));
    for (const auto &reader : readers)
        ASSERT_TRUE(reader.response.sharedBody);
    EXPECT_EQ(readers[0].response.sharedBody, readers[2].response.sharedBody);
    EXPECT_EQ(readers[1].response.sharedBody, readers[3].response.sharedBody);
    EXPECT_NE(readers[0].response.sharedBody, readers[1].response.sharedBody);
    EXPECT_EQ(readers[0].response.bodyText(), R"({"who":"ada","pad":")" + pad + "\"}");
    EXPECT_EQ(readers[0].response.contentType, "application/json");
    EXPECT_EQ(readers[1].response.bodyText(), "ada " + pad);
    EXPECT_EQ(readers[1].response.contentType, "text/plain; charset=utf-8");

    name("grace");
    const ExchangePlan changed = m_handler.plan(request);
    ASSERT_TRUE(changed.response.sharedBody);
    EXPECT_EQ(changed.response.bodyText(), R"({"who":"grace","pad":")" + pad + "\"}");
    EXPECT_EQ(readers[0].response.bodyText(), R"({"who":"ada","pad":")" + pad + "\"}"); // sent as it was
}

TEST_F(Exchanges, AFloodIsLearnedFromASampleWhileEveryRouteStillLearns)
{
    // A window longer than the test, so the bound is exact however slow the machine.
    SchemaLearner sampled(m_root / "sampled.json", std::chrono::hours(1));
    ExchangeHandler handler(m_state, m_history, sampled, m_hub);
    // A host whose answers are learned from: one body per path start, changed by the test.
    std::mutex bodiesMutex;
    std::map<std::string, std::string> bodies {{"/flood/", R"({"id":1})"}, {"/quiet", R"({"name":"x"})"}};
    standintest::TestUpstream host([&](const standintest::TestUpstream::Request &request,
                                       standintest::TestUpstream::Reply &reply) {
        std::lock_guard lock(bodiesMutex);
        for (const auto &[start, body] : bodies) {
            if (request.target.rfind(start, 0) == 0)
                reply.body = body;
        }
    });
    const std::string hostName = "127.0.0.1:" + std::to_string(host.port());
    const auto route = [](const std::string &id, const std::string &path) {
        WireRoute r;
        r.id = id;
        r.method = "GET";
        r.host = "127.0.0.1";
        r.path = path;
        r.passThrough = true;
        return r;
    };
    const auto get = [&](const std::string &path) {
        ProxiedRequest request;
        request.method = "GET";
        request.target = "http://" + hostName + path;
        return handler.handle(request, [](int) { return true; }).status;
    };
    m_state.setRoutes({route("r-flood", "/flood/:id"), route("r-quiet", "/quiet")});
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(get("/flood/" + std::to_string(i)), 200);
    EXPECT_EQ(sampled.sampled(), static_cast<std::uint64_t>(SchemaLearner::kSamplesPerRoute));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(get("/quiet"), 200);
    EXPECT_EQ(sampled.sampled(), static_cast<std::uint64_t>(SchemaLearner::kSamplesPerRoute + 3));
    const SchemaSnapshot learned = sampled.snapshot(m_state.activeProjectId());
    ASSERT_EQ(learned.baselines.size(), 2u);
    for (const auto &baseline : learned.baselines)
        EXPECT_TRUE(baseline.locked) << baseline.key;

    // The quiet route is still watched; the flooded one has had its sample for this window.
    {
        std::lock_guard lock(bodiesMutex);
        bodies = {{"/flood/", R"({"id":"one"})"}, {"/quiet", R"({"name":2})"}};
    }
    get("/flood/1");
    get("/quiet");
    std::vector<std::string> drifted;
    for (const auto &event : events()) {
        if (event.type == "schema_drift")
            drifted.push_back(event.drift->key);
    }
    EXPECT_EQ(drifted, std::vector<std::string> {"GET " + hostName + "/quiet"});
    EXPECT_EQ(sampled.skipped(), 0u); // nothing was turned away by a full queue
    EXPECT_EQ(m_history.page(TrafficHistory::kMaxLimit, "", "").size(), 505u); // every answer is in the history

    // Without a reader nothing is sent, however recently this thread published.
    EXPECT_TRUE(m_hub.listening());
    m_hub.unsubscribe(m_feed);
    EXPECT_FALSE(m_hub.listening());
    m_hub.publish(std::string("{}"));
    EXPECT_TRUE(m_feed->take(std::chrono::milliseconds(0)).empty());
}
