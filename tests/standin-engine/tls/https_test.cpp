// HTTPS through the proxy: interception with leaves signed by the root CA, verified pass-through
// to TLS hosts, and tunnels relayed untouched when there is no CA.
#include "core/log_throttle.h"
#include "hosts/upstream.h"
#include "standin-engine/engine_process.h"
#include "standin-engine/silent_peer.h"
#include "standin-engine/test_upstream.h"
#include "tls/leaf_certificates.h"
#include "tls/root_ca.h"

#include "support/test_support.h"

#include "engine/records/engine_records.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <future>

using standintest::EngineProcess;
using standintest::EventReader;
using standintest::TestUpstream;
using standintest::TunnelClient;
using standintest::bodyOf;
using standintest::statusOf;

namespace {

constexpr auto kPatience = std::chrono::seconds(10);

WireRoute route(const std::string &id, const std::string &host, const std::string &path, const std::string &body,
                bool passThrough = false)
{
    return standintest::wireRoute(id, "GET", host, path, body, passThrough);
}

class Https : public standintest::EngineTest {
protected:
    void SetUp() override {} // each test starts its engine when it has set it up

    void start(bool trustThrowawayCa = false)
    {
        m_pki = standintest::makeThrowawayPki("localhost");
        ASSERT_FALSE(m_pki.server.certPem.empty());
        auto environment = m_environment;
        if (trustThrowawayCa)
            environment.emplace_back(standin::kTestUpstreamCaVariable,
                                     writeTemporaryFile("upstream-ca.pem", m_pki.caPem));
        startEngine(environment, "data");
    }

    CAInfo generateCa()
    {
        const auto reply = m_engine->client()->Post("/ca/generate");
        EXPECT_TRUE(reply && reply->status == 200);
        return decodeRecord<CAInfo>(reply ? reply->body : "").value_or(CAInfo {});
    }

    // One GET through a tunnel to `authority`, trusting only `caPem`; the raw answer, or "" with `error`.
    std::string getThroughTunnel(const std::string &authority, const std::string &host, const std::string &path,
                                 const std::string &caPem, std::string &error)
    {
        TunnelClient tunnel;
        const std::string established = tunnel.open(m_proxyPort, authority);
        if (statusOf(established) != 200) {
            error = established;
            return {};
        }
        if (!tunnel.handshake(host, caPem, error))
            return {};
        tunnel.send("GET " + path + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n");
        return tunnel.readResponse(kPatience);
    }

    std::vector<std::pair<QString, QString>> m_environment; // for the engine start() starts
    standintest::ThrowawayPki m_pki;
};

} // namespace

TEST_F(Https, CurlTrustingTheRootCaGetsTheMockAndEveryoneSeesIt)
{
    start();
    const CAInfo ca = generateCa();
    ASSERT_TRUE(ca.generated);
    setRoutes({route("r-me", "api.example.test", "/v1/me", R"({"id":"usr_1"})")});
    EventReader events(*m_engine);
    ASSERT_TRUE(events.waitForPayload("\"hello\""));

    QProcess curl;
    curl.start("curl", {"-q", "-sS", "--max-time", "20", "--cacert", QString::fromStdString(ca.path), "-x",
                        "http://127.0.0.1:" + QString::number(m_proxyPort), "https://api.example.test/v1/me?full=1"});
    ASSERT_TRUE(curl.waitForFinished(30000));
    EXPECT_EQ(curl.exitCode(), 0) << curl.readAllStandardError().toStdString();
    EXPECT_EQ(curl.readAllStandardOutput().toStdString(), R"({"id":"usr_1"})");

    ASSERT_TRUE(events.waitForPayload("/v1/me"));
    const auto records = history();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].scheme.value_or(""), "https");
    EXPECT_EQ(records[0].host, "api.example.test");
    EXPECT_EQ(records[0].query.value_or(""), "full=1");
    EXPECT_EQ(records[0].url(), "https://api.example.test/v1/me?full=1");
    EXPECT_TRUE(records[0].injected);
}

TEST_F(Https, CurlGivingUpDuringTheLatencyIsRecordedAsGone)
{
    start();
    const CAInfo ca = generateCa();
    ASSERT_TRUE(ca.generated);
    WireRoute slow = route("r-slow", "api.example.test", "/v1/slow", R"({"late":true})");
    slow.latencyMs = 20000;
    setRoutes({slow});

    QProcess curl;
    curl.start("curl", {"-q", "-sS", "--max-time", "1", "--cacert", QString::fromStdString(ca.path), "-x",
                        "http://127.0.0.1:" + QString::number(m_proxyPort), "https://api.example.test/v1/slow"});
    ASSERT_TRUE(curl.waitForFinished(30000));
    EXPECT_NE(curl.exitCode(), 0); // it gave up
    ASSERT_TRUE(testsupport::waitFor([&] { return history().size() == 1; }, 10000));
    EXPECT_EQ(history()[0].status, 499);
}

namespace {

// The DER form of the public key the server's certificate holds.
std::string peerPublicKey(const TunnelClient &client)
{
    X509 *cert = SSL_get1_peer_certificate(client.native());
    if (!cert)
        return {};
    unsigned char *der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    std::string key = length > 0 ? std::string(reinterpret_cast<char *>(der), static_cast<size_t>(length)) : std::string();
    OPENSSL_free(der);
    X509_free(cert);
    return key;
}

} // namespace

TEST_F(Https, LeafNamesTheHostLeavesShareOneKeyAndARegeneratedCaGivesNewOnes)
{
    start();
    const CAInfo first = generateCa();
    setRoutes({route("r-me", "api.example.test", "/v1/me", "first")});

    TunnelClient before;
    ASSERT_EQ(statusOf(before.open(m_proxyPort, "api.example.test:443")), 200);
    std::string error;
    ASSERT_TRUE(before.handshake("api.example.test", first.certPEM, error)) << error;
    EXPECT_EQ(before.peerAltNames(), std::vector<std::string> {"DNS:api.example.test"});
    before.send("GET /v1/me HTTP/1.1\r\nHost: api.example.test\r\n\r\n");
    EXPECT_EQ(bodyOf(before.readResponse(kPatience)), "first");

    TunnelClient byAddress;
    ASSERT_EQ(statusOf(byAddress.open(m_proxyPort, "10.1.2.3:8443")), 200);
    ASSERT_TRUE(byAddress.handshake("10.1.2.3", first.certPEM, error)) << error;
    EXPECT_EQ(byAddress.peerAltNames(), std::vector<std::string> {"IP:10.1.2.3"});
    // Only the signature is made for each name: every leaf of a CA has the same key.
    EXPECT_FALSE(peerPublicKey(before).empty());
    EXPECT_EQ(peerPublicKey(byAddress), peerPublicKey(before));
    EXPECT_NE(byAddress.peerFingerprint(), before.peerFingerprint());

    const CAInfo second = generateCa();
    ASSERT_NE(second.fingerprint, first.fingerprint);
    TunnelClient after;
    ASSERT_EQ(statusOf(after.open(m_proxyPort, "api.example.test:443")), 200);
    ASSERT_TRUE(after.handshake("api.example.test", second.certPEM, error)) << error;
    EXPECT_NE(after.peerFingerprint(), before.peerFingerprint());
    EXPECT_NE(peerPublicKey(after), peerPublicKey(before));

    // A client that still trusts only the old CA sees an ordinary TLS failure; the engine logs one line.
    TunnelClient stale;
    ASSERT_EQ(statusOf(stale.open(m_proxyPort, "api.example.test:443")), 200);
    EXPECT_FALSE(stale.handshake("api.example.test", first.certPEM, error));
    EXPECT_TRUE(testsupport::waitFor([&] { return m_engine->output().contains("TLS with the client for api.example.test failed"); }));
    EXPECT_TRUE(m_engine->client()->Get("/health"));
    EXPECT_EQ(history().size(), 1u); // the failed handshake is no request
}

// A client that offers the session of its last connection back resumes it with the ticket it was
// given, in TLS 1.3 and 1.2 alike, instead of a full handshake.
TEST_F(Https, AClientOfferingItsLastSessionResumesIt)
{
    start();
    const CAInfo ca = generateCa();
    setRoutes({route("r-me", "api.example.test", "/v1/me", "me")});
    for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
        SSL_SESSION *session = nullptr;
        for (int i = 0; i < 3; ++i) {
            TunnelClient tunnel;
            ASSERT_EQ(statusOf(tunnel.open(m_proxyPort, "api.example.test:443")), 200);
            std::string error;
            ASSERT_TRUE(tunnel.handshake("api.example.test", ca.certPEM, error, session, version)) << error;
            EXPECT_EQ(SSL_session_reused(tunnel.native()) == 1, i > 0) << "version " << version << ", connection " << i;
            tunnel.send("GET /v1/me HTTP/1.1\r\nHost: api.example.test\r\n\r\n");
            EXPECT_EQ(bodyOf(tunnel.readResponse(kPatience)), "me");
            if (session)
                SSL_SESSION_free(session);
            session = SSL_get1_session(tunnel.native());
            SSL_shutdown(tunnel.native()); // a session is offered again only from a connection closed properly
        }
        SSL_SESSION_free(session);
    }
    EXPECT_EQ(history().size(), 6u);
}

TEST_F(Https, PassThroughVerifiesTheRealHost)
{
    start(/*trustThrowawayCa=*/true);
    TestUpstream trusted([](const TestUpstream::Request &request, TestUpstream::Reply &reply) {
        reply.body = "secure hello for " + request.target;
        reply.headers = {{"Content-Type", "text/plain"}};
    }, m_pki.server);
    // Signed by a CA nobody trusts.
    const auto stranger = standintest::makeThrowawayPki("localhost");
    TestUpstream untrusted([](const TestUpstream::Request &, TestUpstream::Reply &reply) { reply.body = "leaked"; },
                           stranger.server);
    const std::string good = "localhost:" + std::to_string(trusted.port());
    const std::string bad = "localhost:" + std::to_string(untrusted.port());
    setRoutes({route("r-good", good, "/secure", "unused", true), route("r-bad", bad, "/secure", "unused", true)});
    const CAInfo ca = generateCa();

    std::string error;
    const std::string answer = getThroughTunnel(good, "localhost", "/secure?x=1", ca.certPEM, error);
    EXPECT_EQ(statusOf(answer), 200) << error << answer;
    EXPECT_EQ(bodyOf(answer), "secure hello for /secure?x=1");

    const std::string refused = getThroughTunnel(bad, "localhost", "/secure", ca.certPEM, error);
    EXPECT_EQ(statusOf(refused), 502) << error << refused;
    const auto reason = decodeRecord<ErrorReply>(bodyOf(refused));
    ASSERT_TRUE(reason) << refused;
    EXPECT_NE(reason->error.find("certificate"), std::string::npos) << reason->error;
    EXPECT_EQ(untrusted.requests(), 0);

    const auto records = history();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].status, 200);
    EXPECT_FALSE(records[1].injected);
    EXPECT_EQ(records[0].status, 502);

    // A path no route names is intercepted and forwarded to the same verified host.
    const std::string unmatched = getThroughTunnel(good, "localhost", "/no-route", ca.certPEM, error);
    EXPECT_EQ(statusOf(unmatched), 200) << error << unmatched;
    EXPECT_EQ(bodyOf(unmatched), "secure hello for /no-route");
    const auto after = history();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].url(), "https://" + good + "/no-route");
    EXPECT_FALSE(after[0].injected);
}

// A 2xx to CONNECT means the tunnel to the host is open: with a CA as without, a host that can't be
// reached is answered 502 with the reason; a host a route mocks, which may not exist, opens at once.
TEST_F(Https, WithACaATunnelOpensOnlyToAHostThatAnswersOrThatARouteMocks)
{
    standintest::SilentPeer nameServer(SOCK_DGRAM);
    m_environment = {{standin::test_switches::kNameServers, QString("127.0.0.1:%1").arg(nameServer.port())},
                     {standin::test_switches::kLookupDeadlineMs, "300"}};
    start(/*trustThrowawayCa=*/true);
    const CAInfo ca = generateCa();
    TestUpstream host([](const TestUpstream::Request &, TestUpstream::Reply &reply) { reply.body = "real"; },
                      m_pki.server);
    int closedPort = 0;
    {
        standintest::SilentPeer listener(SOCK_STREAM);
        closedPort = listener.port();
    }
    setRoutes({route("r-mock", "api.mock.test", "/v1", "mocked")});

    struct Case {
        std::string authority;
        int status;
        std::string reason; // in the 502's error
    };
    const std::vector<Case> cases {
        {"nowhere.test:443", 502, "could not be resolved"},
        {"127.0.0.1:" + std::to_string(closedPort), 502, "could not be reached"},
        {"api.mock.test:443", 200, ""},
        {"localhost:" + std::to_string(host.port()), 200, ""},
    };
    for (const Case &c : cases) {
        standintest::RawSocket client;
        ASSERT_TRUE(client.connect(m_proxyPort));
        client.send("CONNECT " + c.authority + " HTTP/1.1\r\nHost: " + c.authority + "\r\n\r\n");
        std::string answer;
        if (c.status == 200)
            answer = client.readUntil("\r\n\r\n", kPatience);
        else
            EXPECT_TRUE(client.readToEnd(answer, kPatience)) << c.authority;
        EXPECT_EQ(statusOf(answer), c.status) << c.authority << "\n" << answer;
        if (!c.reason.empty()) {
            const auto refusal = decodeRecord<ErrorReply>(bodyOf(answer));
            ASSERT_TRUE(refusal) << answer;
            EXPECT_NE(refusal->error.find(c.reason), std::string::npos) << refusal->error;
        }
    }

    std::string error;
    EXPECT_EQ(bodyOf(getThroughTunnel("api.mock.test:443", "api.mock.test", "/v1", ca.certPEM, error)), "mocked")
        << error;
    // The connection made before the tunnel opened carries its request.
    ASSERT_TRUE(testsupport::waitFor([&] { return host.connections() == 1; }, 10000)); // the CONNECT above
    const std::string authority = "localhost:" + std::to_string(host.port());
    EXPECT_EQ(bodyOf(getThroughTunnel(authority, "localhost", "/", ca.certPEM, error)), "real") << error;
    EXPECT_EQ(host.connections(), 2);
}

TEST_F(Https, WithoutACaTunnelsAreRelayedUntouched)
{
    start();
    TestUpstream upstream([](const TestUpstream::Request &, TestUpstream::Reply &reply) { reply.body = "end to end"; },
                          m_pki.server);
    std::string error;
    // The upstream's own certificate arrives: nothing in between.
    const std::string answer = getThroughTunnel("localhost:" + std::to_string(upstream.port()), "localhost", "/",
                                                m_pki.caPem, error);
    EXPECT_EQ(statusOf(answer), 200) << error;
    EXPECT_EQ(bodyOf(answer), "end to end");
    // Having no CA is the ordinary case: no tunnel, the first or a later one, logs a line about it.
    const std::string again = getThroughTunnel("localhost:" + std::to_string(upstream.port()), "localhost", "/",
                                               m_pki.caPem, error);
    EXPECT_EQ(bodyOf(again), "end to end") << error;
    EXPECT_FALSE(testsupport::waitFor([&] { return m_engine->output().contains("relayed without interception"); }, 1000));
    EXPECT_TRUE(history().empty());
}

TEST(LeafCertificates, OnlyNamesAndAddressesAreCertified)
{
    for (const std::string &host : std::vector<std::string> {"api.example.test", "localhost", "10.0.0.1", "::1", "a-b_c.test"})
        EXPECT_TRUE(standin::isCertifiableHost(host)) << host;
    for (const std::string &host : std::vector<std::string> {"", "a..b", "bad host", "evil/../x", "x\r\ny", std::string(300, 'a'), "trailing."})
        EXPECT_FALSE(standin::isCertifiableHost(host)) << host;

    std::string error;
    const auto ca = standin::makeSelfSignedCA("Test CA", error);
    ASSERT_TRUE(ca);
    EXPECT_FALSE(standin::issueLeaf(ca->first, ca->second, "no such/host", std::chrono::hours(1), error));
    const auto other = standin::makeSelfSignedCA("Other CA", error);
    // A certificate with somebody else's key signs nothing.
    EXPECT_FALSE(standin::issueLeaf(ca->first, other->second, "api.test", std::chrono::hours(1), error));
    EXPECT_TRUE(standin::issueLeaf(ca->first, ca->second, "api.test", std::chrono::hours(1), error)) << error;
}

TEST(LeafCertificates, FailedHandshakesAreLoggedOncePerHostAndQuietPeriod)
{
    standin::LogThrottle throttle;
    EXPECT_TRUE(throttle.shouldLog("api.test"));
    EXPECT_FALSE(throttle.shouldLog("api.test"));
    EXPECT_TRUE(throttle.shouldLog("other.test"));
    EXPECT_FALSE(throttle.shouldLog("other.test"));
    // Keys are told apart by their first few hundred bytes, and a name made up for each try is let
    // through only so often.
    const std::string longName(30000, 'n');
    EXPECT_TRUE(throttle.shouldLog(longName + "1"));
    EXPECT_FALSE(throttle.shouldLog(longName + "2"));
    int logged = 3; // the lines above
    for (int i = 0; i < 1000; ++i)
        logged += throttle.shouldLog("made-up-" + std::to_string(i) + ".test") ? 1 : 0;
    EXPECT_EQ(logged, int(standin::LogThrottle::kMaxLinesPerQuiet));
}

TEST_F(Https, PlainHttpInsideATunnelIsReadAsPlainRequests)
{
    start();
    generateCa();
    setRoutes({route("r-plain", "api.example.test", "/v1/plain", "plain inside")});
    standintest::RawSocket tunnel;
    ASSERT_TRUE(tunnel.connect(m_proxyPort));
    tunnel.send("CONNECT api.example.test:80 HTTP/1.1\r\nHost: api.example.test:80\r\n\r\n");
    ASSERT_EQ(statusOf(tunnel.readUntil("\r\n\r\n", kPatience)), 200);
    tunnel.send("GET /v1/plain HTTP/1.1\r\nHost: api.example.test\r\n\r\n");
    const std::string answer = tunnel.readUntil("plain inside", kPatience);
    EXPECT_EQ(statusOf(answer), 200) << answer;
    const auto records = history();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].url(), "http://api.example.test/v1/plain");
}

TEST_F(Https, ARegenerationCutShortByAFullDiskLeavesTheOldCaWorking)
{
    start();
    const CAInfo kept = generateCa();
    ASSERT_TRUE(kept.generated);
    setRoutes({route("r-me", "api.example.test", "/v1/me", "kept")});
    const auto interceptsWith = [this](const std::string &caPem) {
        std::string error;
        const std::string answer = getThroughTunnel("api.example.test:443", "api.example.test", "/v1/me", caPem, error);
        EXPECT_EQ(bodyOf(answer), "kept") << error;
    };
    const auto restart = [this](qint64 fileSizeLimit) {
        m_engine.reset();
        m_engine = std::make_unique<EngineProcess>(m_dir.path() + "/data", QStringList {"--autostart"});
        m_engine->setFileSizeLimit(fileSizeLimit);
        ASSERT_TRUE(m_engine->start());
        m_proxyPort = m_engine->proxyPort();
    };

    restart(400); // room for a new key, not for its certificate
    const auto refused = m_engine->client()->Post("/ca/generate");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 507) << refused->body;
    EXPECT_NE(refused->body.find("the current CA stays in use"), std::string::npos) << refused->body;
    const auto after = decodeRecord<CAInfo>(m_engine->client()->Get("/ca")->body);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->fingerprint, kept.fingerprint);
    interceptsWith(kept.certPEM);

    restart(0);
    EXPECT_EQ(decodeRecord<CAInfo>(m_engine->client()->Get("/ca")->body).value_or(CAInfo {}).fingerprint,
              kept.fingerprint);
    interceptsWith(kept.certPEM);
    for (const auto &entry : std::filesystem::directory_iterator(m_dir.path().toStdString() + "/data/ca"))
        EXPECT_EQ(entry.path().filename().string().find(".next"), std::string::npos) << entry.path();
}

// A CA key damaged on disk is said at start and the CA is not shown as usable (the app then offers a new
// one), instead of every tunnel going blind without a word; a new CA intercepts again.
TEST_F(Https, ADamagedCaKeyIsReportedAndNotShownAsUsable)
{
    start();
    ASSERT_TRUE(generateCa().generated);
    setRoutes({route("r-me", "api.example.test", "/v1/me", "mocked")});
    m_engine.reset();
    {
        std::ofstream key(m_dir.path().toStdString() + "/data/ca/kestrion-root-ca.key", std::ios::trunc);
        key << "-----BEGIN PRIVATE KEY-----\nZGFtYWdlZA==\n-----END PRIVATE KEY-----\n";
    }
    m_engine = std::make_unique<EngineProcess>(m_dir.path() + "/data", QStringList {"--autostart"});
    ASSERT_TRUE(m_engine->start());
    m_proxyPort = m_engine->proxyPort();
    EXPECT_TRUE(testsupport::waitFor([&] { return m_engine->output().contains("the root CA can't be used: its key"); }))
        << m_engine->output().toStdString();
    const auto shown = decodeRecord<CAInfo>(m_engine->client()->Get("/ca")->body);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->generated);
    EXPECT_TRUE(shown->fingerprint.empty());

    const CAInfo fresh = generateCa();
    ASSERT_TRUE(fresh.generated);
    std::string error;
    const std::string answer = getThroughTunnel("api.example.test:443", "api.example.test", "/v1/me", fresh.certPEM, error);
    EXPECT_EQ(bodyOf(answer), "mocked") << error;
}

// CONNECTs naming made-up 30 KB hosts, as fast as a client can: a few short lines in the log, not a
// line of twice the name for each. (Nobody reads the engine's output while they run: a flood would
// fill the pipe and stall the engine on its log.)
TEST_F(Https, AFloodOfConnectsWithLongNamesWritesAFewShortLines)
{
    // Each name is looked up on a name server that isn't there, and given up at once.
    m_environment = {{"KESTRION_TEST_NAME_SERVERS", "127.0.0.1:9"}, {"KESTRION_TEST_LOOKUP_DEADLINE_MS", "100"}};
    start();
    ASSERT_TRUE(generateCa().generated);
    constexpr int kWorkers = 8;
    constexpr int kEach = 25;
    std::vector<std::future<int>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.push_back(std::async(std::launch::async, [this, w] {
            int answered = 0;
            for (int i = 0; i < kEach; ++i) {
                TunnelClient tunnel;
                const std::string name = std::to_string(w) + "-" + std::to_string(i) + std::string(30000, 'n');
                answered += statusOf(tunnel.open(m_proxyPort, name + ":443")) / 100 == 5 ? 1 : 0;
            }
            return answered;
        }));
    }
    for (auto &worker : workers)
        EXPECT_EQ(worker.get(), kEach);
    ASSERT_EQ(m_engine->client()->Get("/health")->status, 200);
    ASSERT_TRUE(testsupport::waitFor([&] { return m_engine->output().contains("relayed without interception"); }));
    const QByteArray output = m_engine->output();
    const qsizetype lines = output.count("relayed without interception");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, qsizetype(standin::LogThrottle::kMaxLinesPerQuiet));
    for (const QByteArray &line : output.split('\n'))
        EXPECT_LT(line.size(), 1024) << line.left(200).toStdString();
}
