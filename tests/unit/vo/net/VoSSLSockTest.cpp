// The TLS socket against an in-process TLS echo server with throwaway
// certificates: handshake and verification, host names, trust and key
// stores in their file forms, time-outs, chunked transfers, and the socket
// holder's TLS settings.
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/TlsCerts.h"
#include "tests/support/TimeBounds.h"
#include "vo/net/BaseSocket.h"
#include "vo/VoError.h"
#include "vo/VoResourceModule.h"
#include "vo/net/VoSSLSS.h"
#include "vo/net/VoSSLSock.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <vector>

namespace {

// Runs the TLS client socket against an echo server in the same process, with certificates chosen
// to suit each situation. A typical case opens an error list scope, starts a server, configures
// the socket, connects, and then checks the return code and the message numbers gathered in the
// scope. Small helpers turn that list into numbers or texts and send data round the echo. The
// closing cases go through the socket holder, checking which class it creates and that a
// connection made through it works.
const TlsCerts& certs()
{
    std::string error;
    const TlsCerts* c = TlsCerts::get(&error);
    if (c == nullptr) {
        ADD_FAILURE() << "certificates: " << error;
        // The function returns a reference, so there is nothing to give back without certificates;
        // a recorded failure alone would let it run on into a null pointer.
        std::abort();
    }
    return *c;
}

// Keeps the order and any duplicates, so a test that compares the whole vector also proves that
// nothing else was posted.
std::vector<int> numbers(VoErrorList& list)
{
    std::vector<int> out;
    for (uint32_t i = 0; i < list.count(); ++i)
        out.push_back(list.element(i)->messageNumber());
    return out;
}

// The texts of the list's errors, from the resource library beside the
// driver, one a line.
std::string said(VoErrorList& list)
{
    std::string s;
    for (uint32_t i = 0; i < list.count(); ++i) {
        const char* t = list.element(i)->getText();
        s += std::string(t != nullptr ? t : "") + "\n";
    }
    return s;
}

class ResourceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        voSetResourceDriverPath(OdbcIniFixture::defaultDriverPath().c_str());
        ASSERT_EQ(voTaskAcquire(), VO_OK);
    }
    void TearDown() override { voTaskTerm(); }
};
// The initializer runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and deletes it.
const ::testing::Environment* const kResources = ::testing::AddGlobalTestEnvironment(new ResourceEnvironment);

// For cases where other messages may stand beside the wanted one; an exact list is compared
// through numbers().
bool has(VoErrorList& list, int number)
{
    for (int n : numbers(list))
        if (n == number)
            return true;
    return false;
}

std::string text(VoErrorList& list)
{
    std::string s;
    for (int n : numbers(list))
        s += std::to_string(n) + " ";
    return s;
}

// Sends the data and reads until as many bytes came back.
bool echo(VoSock& s, const std::string& data)
{
    // All data is sent before the first read. The server answers meanwhile, so amounts beyond what
    // the socket buffers hold would leave both ends blocked in their sends; keep the data small
    // here.
    if (s.send(data.data(), data.size(), 0, 0) != VO_SOCK_OK)
        return false;
    std::string back;
    std::vector<char> buffer(70000);
    while (back.size() < data.size()) {
        std::size_t got = 0;
        if (s.receive(buffer.data(), buffer.size(), &got, 0) != VO_SOCK_OK)
            return false;
        back.append(buffer.data(), got);
    }
    return back == data;
}

struct Server {
    // A non-empty clientCa makes the server ask for a client certificate; silent gives a server
    // that takes the connection but does not answer, for the time-out cases.
    explicit Server(const std::string& cert, const std::string& key, std::string clientCa = {},
                    bool wrapped = false, bool silent = false)
    {
        TlsEchoOptions o;
        o.cert = cert;
        o.key = key;
        o.clientCa = std::move(clientCa);
        o.wrapped = wrapped;
        o.silent = silent;
        std::string error;
        started = echo.start(o, &error);
        EXPECT_TRUE(started) << error;
    }
    TlsEchoServer echo;
    bool started = false;
};

void trustRoot(VoSSLSock& s)
{
    // A failure here returns to the test and does not stop it; a connect that follows would then
    // fail for want of a trust store.
    ASSERT_EQ(s.setTrustStore(certs().caPem.c_str(), nullptr), VO_OK);
}

TEST(VoSSLSockTest, VerificationResultsMapToMessages)
{
    // Most rows map to 7532 plus the result, as 10 to 7542 and 20 to 7552. Results 29 and 31 are
    // accepted yet still yield a message, so the return value and the message have to be read
    // separately. 50 leaves the pattern with 7565, and 1, 33 and 99 share 7528.
    struct Case { long result; int accepted; int message; };
    const Case cases[] = {
        {0, 1, 0},      {2, 0, 7534},  {10, 0, 7542},  {18, 0, 7550}, {20, 0, 7552},
        {28, 0, 7560},  {29, 1, 7561}, {31, 1, 7563}, {32, 0, 7564},  {50, 0, 7565}, {1, 0, 7528},
        {33, 0, 7528},  {99, 0, 7528},
    };
    for (const Case& c : cases) {
        uint16_t message = 0;
        EXPECT_EQ(voTlsVerifyMessage(c.result, &message), c.accepted) << c.result;
        EXPECT_EQ(message, c.message) << c.result;
    }
}

TEST(VoSSLSockTest, PasswordCallbackCopiesWithinTheBuffer)
{
    char buffer[6];
    char password[] = "secret-longer";
    // Six bytes leave room for five characters and the terminating zero; the result is the length
    // without that zero.
    EXPECT_EQ(voTlsPasswordCallback(buffer, sizeof buffer, 0, password), 5);
    EXPECT_STREQ(buffer, "secre");
    EXPECT_EQ(voTlsPasswordCallback(buffer, sizeof buffer, 0, nullptr), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(VoSSLSockTest, HandshakeWithVerificationAndRoundTrips)
{
    VoErrorListScope scope;
    Server server(certs().serverPem, certs().serverKey);
    VoSSLSock s;
    trustRoot(s);
    // Set before connect and read back afterwards through options(). The mask test passes when
    // every SSL_OP_ALL bit is on, whatever other bits are set.
    s.addTlsOptions(VO_TLS_OPTIONS_WORKAROUNDS);
    ASSERT_EQ(s.connect(server.echo.hostSpec().c_str()), VO_SOCK_OK) << text(scope.list());
    EXPECT_EQ(s.options() & SSL_OP_ALL, static_cast<uint64_t>(SSL_OP_ALL));
    EXPECT_TRUE(s.sessionActive());
    ASSERT_NE(s.sessionProtocol(), nullptr);
    EXPECT_EQ(std::string(s.sessionProtocol()).rfind("TLSv1.", 0), 0u);
    EXPECT_TRUE(echo(s, "hello over TLS"));
    // Two full pieces and a rest, and exactly two pieces: nothing is lost and
    // a read that fills a piece never waits for bytes that will not come.
    EXPECT_TRUE(echo(s, std::string(2 * VO_TLS_CHUNK + 100, 'x')));
    EXPECT_TRUE(echo(s, std::string(2 * VO_TLS_CHUNK, 'y')));
    // A reply of exactly one piece with nothing behind it: the read returns
    // it instead of waiting for more (the time-out turns a hang into a
    // failure).
    s.setReadTimeout(5, 0);
    EXPECT_TRUE(echo(s, std::string(VO_TLS_CHUNK, 'z')));
    s.setReadTimeout(0, 0);
    EXPECT_EQ(s.close(), VO_SOCK_OK);
    EXPECT_FALSE(s.sessionActive());
    // close() ends the session but keeps the context, and the second connect goes through without
    // any setting being made again.
    EXPECT_TRUE(s.hasContext());
    // The same object connects again with its context.
    ASSERT_EQ(s.connect(server.echo.hostSpec().c_str()), VO_SOCK_OK) << text(scope.list());
    EXPECT_TRUE(echo(s, "again"));
    EXPECT_EQ(s.close(), VO_SOCK_OK);
    EXPECT_EQ(scope.list().count(), 0u) << text(scope.list());
}

TEST(VoSSLSockTest, HostNameIsCheckedAgainstAltNamesAndCommonName)
{
    const TlsCerts& c = certs();
    struct Case { const char* what; std::string cert, key; const char* setting; const char* host; bool ok; };
    // Name matching covers the whole name and ignores case. An alternative name that merely starts
    // with the expected one is refused, and so is "localhos" against the common name. When the
    // certificate has DNS alternative names, the common name no longer counts, even if it would
    // match. The host column is what the client connects to; the setting, where it gives a name,
    // replaces it as the expected one.
    const Case cases[] = {
        {"no setting: the connected host", c.serverPem, c.serverKey, nullptr, "localhost", true},
        {"no setting: an address", c.serverPem, c.serverKey, nullptr, "127.0.0.1", true},
        {"server-name mark", c.serverPem, c.serverKey, "#SERVERNAME#", "localhost", true},
        {"wrong name", c.serverPem, c.serverKey, "db.example", "localhost", false},
        {"alt name longer than expected", c.longNamePem, c.longNameKey, "localhost", "localhost", false},
        {"alt name in another case", c.longNamePem, c.longNameKey, "LOCALHOST.Example", "localhost", true},
        {"common name in another case", c.cnOnlyPem, c.cnOnlyKey, "localhost", "localhost", true},
        {"common name prefix", c.cnOnlyPem, c.cnOnlyKey, "localhos", "localhost", false},
        {"common name ignored beside DNS alt names", c.sanOtherPem, c.sanOtherKey, nullptr, "localhost", false},
        {"the alt name of that certificate", c.sanOtherPem, c.sanOtherKey, "db.example", "localhost", true},
    };
    for (const Case& k : cases) {
        VoErrorListScope scope;
        Server server(k.cert, k.key);
        VoSSLSock s;
        trustRoot(s);
        if (k.setting != nullptr) {
            ASSERT_EQ(s.setHostNameInCertificate(k.setting), VO_OK);
        }
        int rc = s.connect(server.echo.hostSpec(k.host).c_str());
        EXPECT_EQ(rc == VO_SOCK_OK, k.ok) << k.what << ": " << text(scope.list());
        if (k.ok) {
            EXPECT_TRUE(echo(s, "x")) << k.what;
        } else {
            // Exactly one message: the chain verifies, and only the name is at fault.
            EXPECT_EQ(numbers(scope.list()), std::vector<int>{VO_MSG_TLS_HOST_NAME_NAMED}) << k.what;
            // The text names the certificate's names and the one expected.
            const std::string shown = said(scope.list());
            EXPECT_NE(shown.find("HostNameInCertificate"), std::string::npos) << k.what << ": " << shown;
            EXPECT_NE(shown.find(k.setting != nullptr ? k.setting : k.host), std::string::npos) << k.what << ": " << shown;
            // A leftover %s would mean that a placeholder in the message was not filled.
            EXPECT_EQ(shown.find("%s"), std::string::npos) << shown;
            EXPECT_FALSE(s.connected()) << k.what;
        }
        s.close();
    }
}

// An issuer whose key usage lacks certificate signing cannot vouch for the
// server, even under a trusted root.
TEST(VoSSLSockTest, IssuerWithoutSigningRightsIsRefused)
{
    const TlsCerts& c = certs();
    VoErrorListScope scope;
    Server server(c.noSignChainPem, c.noSignChainKey);
    VoSSLSock s;
    trustRoot(s);
    EXPECT_NE(s.connect(server.echo.hostSpec("localhost").c_str()), VO_SOCK_OK) << text(scope.list());
    EXPECT_FALSE(s.connected());
    s.close();
}

TEST(VoSSLSockTest, UntrustedCertificateIsRefused)
{
    VoErrorListScope scope;
    Server server(certs().otherServerPem, certs().otherServerKey);
    VoSSLSock s;
    trustRoot(s);
    EXPECT_EQ(s.connect(server.echo.hostSpec().c_str()), VO_SOCK_FAIL);
    EXPECT_TRUE(has(scope.list(), 7552)) << text(scope.list()); // issuer not in the trust store
    EXPECT_TRUE(has(scope.list(), VO_MSG_TLS_HANDSHAKE)) << text(scope.list());
    EXPECT_FALSE(s.connected());
    // The client breaks off before its side of the handshake is complete, so the server does not
    // count one.
    EXPECT_EQ(server.echo.handshakes(), 0);
}

// A certificate of the trusted root whose validity has ended.
TEST(VoSSLSockTest, ExpiredCertificateIsRefused)
{
    VoErrorListScope scope;
    Server server(certs().expiredPem, certs().expiredKey);
    VoSSLSock s;
    trustRoot(s);
    EXPECT_EQ(s.connect(server.echo.hostSpec().c_str()), VO_SOCK_FAIL);
    // Result 10 of the mapping table, 7532 + 10. The issuer is the trusted root here, so the dates
    // are what fails.
    EXPECT_TRUE(has(scope.list(), 7542)) << text(scope.list()); // certificate has expired
    EXPECT_FALSE(s.connected());
    EXPECT_EQ(server.echo.handshakes(), 0);
}

TEST(VoSSLSockTest, ValidationOffAcceptsAnyCertificateAndName)
{
    VoErrorListScope scope;
    Server server(certs().otherServerPem, certs().otherServerKey);
    VoSSLSock s;
    // Switches off the chain check and the name check together: no trust store is set, the issuer
    // is a foreign one and db.example is not the server's name, yet connect succeeds.
    s.setValidate(0);
    ASSERT_EQ(s.setHostNameInCertificate("db.example"), VO_OK);
    ASSERT_EQ(s.connect(server.echo.hostSpec().c_str()), VO_SOCK_OK) << text(scope.list());
    EXPECT_TRUE(echo(s, "unverified"));
    s.close();
}

TEST(VoSSLSockTest, ValidationWithoutTrustStoreFailsBeforeAnyByteIsSent)
{
    VoErrorListScope scope;
    // A silent server counts the bytes it gets, which shows whether the client sent anything
    // before it gave up.
    Server server(certs().serverPem, certs().serverKey, {}, false, true);
    {
        // The inner block ends the socket before the server is stopped, and the count is read only
        // after that, when nothing more can arrive.
        VoSSLSock s;
        s.setReportErrors(0); // posted even so
        EXPECT_EQ(s.connect(server.echo.hostSpec().c_str()), VO_SOCK_FAIL);
        EXPECT_EQ(numbers(scope.list()), std::vector<int>{VO_MSG_TLS_TRUST_STORE});
        EXPECT_FALSE(s.connected());
    }
    server.echo.stop();
    EXPECT_EQ(server.echo.silentBytes(), 0);
}

TEST(VoSSLSockTest, TrustStoreForms)
{
    const TlsCerts& c = certs();
    struct Case { const char* what; std::string file; const char* password; bool ok; };
    // A bad store is not refused by setTrustStore, which returns VO_OK for every row; the failure
    // comes out in connect. The last row is a readable file with the wrong root, so it fails in
    // verification and not in loading, and the message check below leaves it out.
    const Case cases[] = {
        {"PEM", c.caPem, nullptr, true},
        {"DER", c.caDer, nullptr, true},
        {"PKCS#12", c.trustP12, TlsCerts::kTrustPassword, true},
        {"PKCS#12, wrong password", c.trustP12, "wrong", false},
        {"missing file", c.dir + "/none.pem", nullptr, false},
        {"a root that did not sign it", c.otherCaPem, nullptr, false},
    };
    Server server(c.serverPem, c.serverKey);
    for (const Case& k : cases) {
        VoErrorListScope scope;
        VoSSLSock s;
        ASSERT_EQ(s.setTrustStore(k.file.c_str(), k.password), VO_OK);
        EXPECT_EQ(s.connect(server.echo.hostSpec().c_str()) == VO_SOCK_OK, k.ok)
            << k.what << ": " << text(scope.list());
        if (k.ok) {
            EXPECT_TRUE(echo(s, "trusted")) << k.what;
        } else if (k.file != c.otherCaPem) {
            EXPECT_EQ(numbers(scope.list()), std::vector<int>{VO_MSG_TLS_TRUST_STORE_FILE}) << k.what;
            EXPECT_NE(said(scope.list()).find(k.file), std::string::npos) << k.what << ": " << said(scope.list());
        }
        s.close();
    }
}

TEST(VoSSLSockTest, KeyStoreForms)
{
    const TlsCerts& c = certs();
    struct Case { const char* what; std::string file; const char* storePassword; const char* keyPassword; bool ok; };
    // The store password opens the PKCS#12 file and the key password an encrypted PEM key. Each
    // failing row ends in the same single message after connect, since the settings call itself
    // accepts them all.
    const Case cases[] = {
        {"PEM certificate and key", c.clientCombined, nullptr, nullptr, true},
        {"PEM with an encrypted key", c.clientEncrypted, nullptr, TlsCerts::kKeyPassword, true},
        {"PKCS#12", c.clientP12, TlsCerts::kClientP12Password, nullptr, true},
        {"encrypted key, wrong password", c.clientEncrypted, nullptr, "wrong", false},
        {"PKCS#12, wrong password", c.clientP12, "wrong", nullptr, false},
        {"DER certificate without its key", c.clientDer, nullptr, nullptr, false},
    };
    Server server(c.serverPem, c.serverKey, c.caPem);
    for (const Case& k : cases) {
        VoErrorListScope scope;
        VoSSLSock s;
        trustRoot(s);
        ASSERT_EQ(s.setKeyStore(k.file.c_str(), k.storePassword, k.keyPassword), VO_OK);
        int rc = s.connect(server.echo.hostSpec().c_str());
        EXPECT_EQ(rc == VO_SOCK_OK, k.ok) << k.what << ": " << text(scope.list());
        if (k.ok)
            EXPECT_TRUE(echo(s, "client certificate")) << k.what;
        else
            EXPECT_EQ(numbers(scope.list()), std::vector<int>{VO_MSG_TLS_KEY_STORE}) << k.what;
        s.close();
    }
    // Without a client certificate the server refuses the session.
    VoErrorListScope scope;
    VoSSLSock s;
    trustRoot(s);
    // With TLS 1.3 the client can finish its handshake before the server has rejected the absent
    // certificate, so the refusal may show up in connect or only in the first exchange. Either
    // counts, and so does either message below.
    bool refused = s.connect(server.echo.hostSpec().c_str()) != VO_SOCK_OK || !echo(s, "no certificate");
    EXPECT_TRUE(refused);
    EXPECT_TRUE(has(scope.list(), VO_MSG_TLS_HANDSHAKE) || has(scope.list(), VO_MSG_TLS_IO)) << text(scope.list());
}

TEST(VoSSLSockTest, HandshakeReadTimesOut)
{
    VoErrorListScope scope;
    Server server(certs().serverPem, certs().serverKey, {}, false, true);
    VoSSLSock s;
    trustRoot(s);
    // Seconds and microseconds, so 0.2 seconds. The silent server does not answer and the wait
    // runs out. This limit ends in VO_SOCK_FAIL with a message, unlike the connect time-out in the
    // next test.
    s.setHandshakeTimeout(0, 200000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.connect(server.echo.hostSpec().c_str()), VO_SOCK_FAIL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(numbers(scope.list()), std::vector<int>{VO_MSG_TLS_HANDSHAKE_TIMEOUT});
    EXPECT_FALSE(s.connected());
}

// The connect time-out bounds the TCP connect and the handshake together,
// however long the handshake's own time-out: its end is a time-out for the
// caller to report, nothing posted.
TEST(VoSSLSockTest, TheConnectTimeOutBoundsTheHandshake)
{
    VoErrorListScope scope;
    Server server(certs().serverPem, certs().serverKey, {}, false, true);
    VoSSLSock s;
    trustRoot(s);
    // Milliseconds for the whole connect. The lower bound of 290 below leaves a little room for
    // clock rounding, and the upper one shows that no longer limit took over.
    s.setConnectTimeout(300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.connect(server.echo.hostSpec().c_str()), VO_SOCK_TIMEOUT);
    auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(290));
    EXPECT_LT(spent, std::chrono::seconds(5));
    EXPECT_EQ(numbers(scope.list()), std::vector<int>{}) << text(scope.list());
    EXPECT_FALSE(s.connected());
}

TEST(VoSSLSockTest, ReceiveTimeOuts)
{
    VoErrorListScope scope;
    Server server(certs().serverPem, certs().serverKey);
    VoSSLSock s;
    trustRoot(s);
    ASSERT_EQ(s.connect(server.echo.hostSpec().c_str()), VO_SOCK_OK) << text(scope.list());
    char buffer[64];
    std::size_t got = 99;
    // The alternate time-out is a poll of 1 microsecond.
    EXPECT_EQ(s.receive(buffer, sizeof buffer, &got, 1), VO_SOCK_WAIT_TIMEOUT);
    // timedOut() marks the alternate time-out only; the ordinary one below returns VO_SOCK_TIMEOUT
    // and leaves it 0.
    EXPECT_EQ(s.timedOut(), 1);
    EXPECT_EQ(got, 0u);
    s.setReadTimeout(0, 100000);
    EXPECT_EQ(s.receive(buffer, sizeof buffer, &got, 0), VO_SOCK_TIMEOUT);
    EXPECT_EQ(s.timedOut(), 0);
    // The session still works afterwards.
    EXPECT_TRUE(echo(s, "after the time-outs"));
    EXPECT_EQ(scope.list().count(), 0u) << text(scope.list());
    s.close();
}

// A read that finds its bytes already in the TLS session takes them without
// waiting for the descriptor, where nothing more is coming.
TEST(VoSSLSockTest, ARecordReadInSmallPiecesNeverWaitsForTheDescriptor)
{
    VoErrorListScope scope;
    Server server(certs().serverPem, certs().serverKey);
    VoSSLSock s;
    trustRoot(s);
    ASSERT_EQ(s.connect(server.echo.hostSpec().c_str()), VO_SOCK_OK) << text(scope.list());
    const std::string data = "0123456789abcdef";
    ASSERT_EQ(s.send(data.data(), data.size(), 0, 0), VO_SOCK_OK);
    // A 30 second limit makes a needless wait visible: the first read brings in the whole 16-byte
    // record, and the later ones must be served from the session. With full pieces that is six
    // reads, five of 3 bytes and one of 1.
    s.setReadTimeout(30, 0);
    std::string back;
    const auto start = std::chrono::steady_clock::now();
    while (back.size() < data.size()) {
        char piece[3];
        std::size_t got = 0;
        ASSERT_EQ(s.receive(piece, sizeof piece, &got, 0), VO_SOCK_OK) << back;
        back.append(piece, got);
    }
    EXPECT_EQ(back, data);
    EXPECT_LT(timebounds::secondsSince(start), timebounds::kPromptSeconds);
    s.setReadTimeout(0, 0);
    EXPECT_TRUE(echo(s, "after the pieces"));
    EXPECT_EQ(scope.list().count(), 0u) << text(scope.list());
    s.close();
}

TEST(VoSSLSockTest, SendGoesOnWhileAnotherThreadWaitsForData)
{
    VoErrorListScope scope;
    Server server(certs().serverPem, certs().serverKey);
    VoSSLSock s;
    trustRoot(s);
    ASSERT_EQ(s.connect(server.echo.hostSpec().c_str()), VO_SOCK_OK) << text(scope.list());
    auto reader = std::async(std::launch::async, [&s] {
        VoErrorListScope own;
        char buffer[16];
        std::size_t got = 0;
        int rc = s.receive(buffer, sizeof buffer, &got, 0); // waits without a time-out
        return rc == VO_SOCK_OK ? std::string(buffer, got) : std::string("failed");
    });
    // Give the reader time to start waiting; the send must not wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The reader can only be released by the echo of this send. If send had to wait for the
    // receive to end, neither would finish, and the 10 second wait below would report it.
    ASSERT_EQ(s.send("ping", 4, 1, 0), VO_SOCK_OK);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reader.get(), "ping");
    s.close();
}

// A TLS send to a peer that stops reading (the echo server, whose answers
// are never read, blocks in its own sends) ends at the send's deadline,
// not at the read time-out in force.
TEST(VoSSLSockTest, ASendEndsAtItsDeadlineWhenThePeerStopsReading)
{
    VoErrorListScope scope;
    Server server(certs().serverPem, certs().serverKey);
    VoSSLSock s;
    trustRoot(s);
    ASSERT_EQ(s.connect(server.echo.hostSpec().c_str()), VO_SOCK_OK) << text(scope.list());
    s.setReadTimeout(60, 0);
    // 64 MiB is far more than the socket buffers take, so the send has to stall once the server
    // blocks.
    std::vector<char> data(64 * 1024 * 1024, 'x');
    const auto started = std::chrono::steady_clock::now();
    // The deadline is a point on the clockMs() clock, not a duration. The 60 second read time-out
    // is there to be told apart: a send governed by it would overrun the upper limit.
    EXPECT_EQ(s.send(data.data(), data.size(), 0, VoTCPIP::clockMs() + 300), VO_SOCK_TIMEOUT);
    const double seconds = timebounds::secondsSince(started);
    EXPECT_GE(seconds, 0.25);
    EXPECT_LT(seconds, timebounds::upperLimit(0.3));
    s.close();
}

TEST(VoSSLSockTest, PeerClosingFailsTheRead)
{
    VoErrorListScope scope;
    // On the heap so that the server can be ended in the middle of the session, while the socket
    // lives on.
    auto server = std::make_unique<Server>(certs().serverPem, certs().serverKey);
    VoSSLSock s;
    trustRoot(s);
    ASSERT_EQ(s.connect(server->echo.hostSpec().c_str()), VO_SOCK_OK) << text(scope.list());
    server.reset();
    char buffer[16];
    std::size_t got = 0;
    EXPECT_EQ(s.receive(buffer, sizeof buffer, &got, 0), VO_SOCK_FAIL);
    EXPECT_TRUE(has(scope.list(), VO_MSG_TLS_IO)) << text(scope.list());
    // A send on the dead session fails too and raises no signal (the default
    // action of the signal would end this program).
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    bool failed = false;
    // A send to a closed peer may still succeed while the system takes the bytes, so it is
    // repeated until one fails, at most 50 times.
    for (int i = 0; i < 50 && !failed; ++i)
        failed = s.send("x", 1, 0, 0) != VO_SOCK_OK;
    // The signal's disposition is process-wide, so the earlier one is restored for the tests that
    // follow.
    std::signal(SIGPIPE, previous);
    EXPECT_TRUE(failed);
    s.close();
}

TEST(VoSSLSockTest, SetUpFailures)
{
    {
        VoErrorListScope scope;
        VoSSLSock s;
        s.setSslLibName("libno-such-tls-library.so");
        s.setReportErrors(0);
        EXPECT_EQ(s.connect("localhost,1"), VO_SOCK_FAIL);
        EXPECT_TRUE(has(scope.list(), VO_MSG_LIBRARY_NOT_LOADED)) << text(scope.list());
        ASSERT_GE(scope.list().count(), 1u);
        // The message about the library that did not load may be followed by others, but the TLS
        // one must close the list, and it carries the SQLSTATE.
        VoError* last = scope.list().element(scope.list().count() - 1);
        EXPECT_EQ(last->messageNumber(), VO_MSG_TLS_LIBRARY);
        EXPECT_EQ(std::u16string(last->sqlStateText()), u"08001");
        EXPECT_FALSE(s.hasContext());
    }
    {
        VoErrorListScope scope;
        VoSSLSock s;
        s.setProtocolCode(VO_TLS_PROTOCOL_SSL2); // the library has none
        EXPECT_EQ(s.connect("localhost,1"), VO_SOCK_FAIL);
        EXPECT_EQ(numbers(scope.list()), std::vector<int>{VO_MSG_TLS_NO_METHOD});
    }
    {
        VoSSLSock s;
        std::string longName(300, 'a');
        s.setCryptoLibName(longName.c_str());
        ASSERT_NE(s.cryptoLibName(), nullptr);
        // Names are cut to 260 characters; an empty name, below, clears the setting and reads back
        // as null.
        EXPECT_EQ(std::string(s.cryptoLibName()), std::string(260, 'a'));
        s.setSslLibName("");
        EXPECT_EQ(s.sslLibName(), nullptr);
    }
}

// ---------------------------------------------------------------------------
// The socket holder's TLS branch

class TlsOwner : public BaseSocketOwner {
public:
    const BaseSocketSettings& socketSettings() const override { return settings; }
    BaseSocketSettings settings;
};

TEST(VoSSLSockTest, HolderHandsTheSettingsToTheTlsSocket)
{
    VoErrorListScope scope;
    TlsOwner owner;
    owner.settings.encryptionMethod = 1;
    owner.settings.trustStore = "trust.pem";
    owner.settings.trustStorePassword = "tp";
    owner.settings.keyStore = "keys.p12";
    owner.settings.keyStorePassword = "kp";
    owner.settings.keyPassword = "k";
    owner.settings.hostNameInCertificate = "#SERVERNAME#";
    owner.settings.validateServerCertificate = 0;
    owner.settings.sslLibName = "libssl.so.3";
    owner.settings.sendBufferSize = 1;
    owner.settings.keepAlive = 1;
    BaseSocket holder(&owner);
    ASSERT_EQ(holder.createSocket(), VO_OK) << text(scope.list());
    auto* tls = dynamic_cast<VoSSLSock*>(holder.socket());
    ASSERT_NE(tls, nullptr);
    // kind() is the same for both TLS classes, so the casts are what tells them apart.
    EXPECT_EQ(dynamic_cast<VoSSLSS*>(holder.socket()), nullptr);
    EXPECT_EQ(tls->kind(), VO_SOCK_KIND_TLS);
    EXPECT_EQ(tls->protocolCode(), VO_TLS_PROTOCOL_ANY);
    EXPECT_STREQ(tls->trustStore(), "trust.pem");
    EXPECT_STREQ(tls->keyStore(), "keys.p12");
    EXPECT_STREQ(tls->hostNameInCertificate(), "#SERVERNAME#");
    EXPECT_EQ(tls->validate(), 0);
    EXPECT_STREQ(tls->sslLibName(), "libssl.so.3");
    EXPECT_EQ(tls->cryptoLibName(), nullptr);
    // The requested size of 1 is raised to 4096.
    EXPECT_EQ(tls->wantedSendBufferSize(), 4096);
    EXPECT_EQ(tls->keepAlive(), 1);
    // A second attempt reuses the TLS socket.
    ASSERT_EQ(holder.createSocket(), VO_OK);
    EXPECT_EQ(holder.socket(), tls);

    struct Case { uint16_t method; int32_t code; };
    // Several methods share a code: 1, 6 and 7 all give 3, the value of VO_TLS_PROTOCOL_ANY
    // checked above for method 1. Validation is left unset in these owners and comes out as 1, so
    // it is on by default.
    const Case cases[] = {{1, 3}, {3, 1}, {4, 0}, {5, 2}, {6, 3}, {7, 3}, {9, 4}};
    for (const Case& c : cases) {
        TlsOwner o;
        o.settings.encryptionMethod = c.method;
        BaseSocket h(&o);
        ASSERT_EQ(h.createSocket(), VO_OK);
        EXPECT_EQ(static_cast<VoSSLSock*>(h.socket())->protocolCode(), c.code) << c.method;
        EXPECT_EQ(static_cast<VoSSLSock*>(h.socket())->validate(), 1) << c.method;
    }
    // The lock-table slot 16 asks for the PRELOGIN-wrapping socket, made anew
    // for every attempt.
    TlsOwner wrapped;
    wrapped.settings.encryptionMethod = 1;
    wrapped.settings.lockTableSlot = 16;
    BaseSocket w(&wrapped);
    ASSERT_EQ(w.createSocket(), VO_OK);
    // Valid only until the next createSocket, which replaces the object. The two pointers are not
    // compared, because a new object may be given the address of the old one.
    VoSock* first = w.socket();
    EXPECT_NE(dynamic_cast<VoSSLSS*>(first), nullptr);
    EXPECT_EQ(first->kind(), VO_SOCK_KIND_TLS);
    ASSERT_EQ(w.createSocket(), VO_OK);
    EXPECT_NE(dynamic_cast<VoSSLSS*>(w.socket()), nullptr);
    EXPECT_EQ(scope.list().count(), 0u);
}

TEST(VoSSLSockTest, HolderConnectsOverTls)
{
    VoErrorListScope scope;
    Server server(certs().serverPem, certs().serverKey);
    TlsOwner owner;
    owner.settings.encryptionMethod = 1;
    owner.settings.trustStore = certs().caPem.c_str();
    owner.settings.hostNameInCertificate = "#SERVERNAME#";
    BaseSocket holder(&owner);
    ASSERT_EQ(holder.createSocket(), VO_OK);
    // Added between creation and connect, since the handshake takes place inside connect and later
    // options would miss it.
    holder.socket()->addTlsOptions(0xFFF);
    ASSERT_EQ(holder.socket()->connect(server.echo.hostSpec().c_str()), VO_SOCK_OK) << text(scope.list());
    EXPECT_TRUE(echo(*holder.socket(), "through the holder"));
    EXPECT_EQ(holder.socket()->close(), VO_SOCK_OK);
}

} // namespace
