// The driver's protections asked for in a data source or in the connection's
// keywords, end to end through the unixODBC Driver Manager: isql over TLS to
// the test server through a data source with a trust store, an encrypted
// password answered to the server's challenge, and Kerberos with tickets
// from a loopback KDC: whole sessions against the test server holding the
// service's keytab, its refusals, and a small peer of this program that
// looks at the login as it travels.
#include "tests/support/KerberosKdc.h"
#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TlsCerts.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string tempPath(const std::string& name)
{
    return testsupport::scratchPath("sybsecurity", name);
}

const TlsCerts* certs()
{
    static std::string why;
    static const TlsCerts* c = TlsCerts::get(&why);
    if (c == nullptr)
        ADD_FAILURE() << why;
    return c;
}

TestServer* startServer(const std::vector<std::string>& extra)
{
    return startSuiteServerWithLogin("sa", "secret", extra);
}

TestServer& tlsServer()
{
    static TestServer* s = startServer({"--tls-cert", certs()->serverPem, "--tls-key", certs()->serverKey});
    return *s;
}
TestServer& challengeServer()
{
    static TestServer* s = startServer({"--encrypt-password", "--log", tempPath("challenge.log")});
    return *s;
}

std::string address(int port)
{
    return "127.0.0.1," + std::to_string(port);
}

KerberosKdc& kdc();

bool readAll(int fd, uint8_t* p, std::size_t n)
{
    while (n > 0) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 10000) != 1)
            return false;
        ssize_t k = ::read(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// The payloads of the packets up to the one with the end-of-message bit.
bool readMessage(int fd, std::vector<uint8_t>& out)
{
    for (;;) {
        uint8_t header[8];
        if (!readAll(fd, header, sizeof header))
            return false;
        const std::size_t length = (std::size_t(header[2]) << 8) | header[3];
        if (length < 8)
            return false;
        std::vector<uint8_t> body(length - 8);
        if (!readAll(fd, body.data(), body.size()))
            return false;
        out.insert(out.end(), body.begin(), body.end());
        if ((header[1] & 0x01) != 0)
            return true;
    }
}

// Sends a login message of a security-session login record followed by the
// given bytes, in 512-byte packets, and answers the reply's payload (empty
// when none came).
std::vector<uint8_t> rawSecurityLogin(int port, const std::vector<uint8_t>& tail)
{
    std::vector<uint8_t> message(568, 0);
    message[458] = 5; // TDS 5.0
    message[514] = 16; // security session
    message.insert(message.end(), tail.begin(), tail.end());
    std::vector<uint8_t> reply;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return reply;
    }
    bool sent = true;
    for (std::size_t at = 0; sent && at < message.size(); at += 504) {
        const std::size_t n = std::min<std::size_t>(504, message.size() - at);
        std::vector<uint8_t> packet = {0x02, static_cast<uint8_t>(at + n == message.size() ? 1 : 0),
                                       static_cast<uint8_t>((n + 8) >> 8), static_cast<uint8_t>(n + 8), 0, 0, 0, 0};
        packet.insert(packet.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
                      message.begin() + static_cast<std::ptrdiff_t>(at + n));
        sent = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
    }
    if (sent && !readMessage(fd, reply))
        reply.clear();
    ::close(fd);
    return reply;
}

// The test server with the service's keytab: it accepts Kerberos logins
// and makes the client's principal the login user.
TestServer& kerberosServer()
{
    static TestServer* s = startServer({"--keytab", kdc().serviceKeytab(), "--service", kdc().service(), "--log",
                                        tempPath("kerberos.log")});
    return *s;
}
// A test server without a keytab: it serves no Kerberos login.
TestServer& plainServer()
{
    static TestServer* s = startServer({"--log", tempPath("plain.log")});
    return *s;
}

// A peer that takes one login message, finds the security token after the
// mechanism identifier, has the service accept it, and refuses the login:
// it shows what travels in the login itself.
class KerberosPeer {
public:
    ~KerberosPeer()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    bool start()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 4) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        m_port = ntohs(a.sin_port);
        return true;
    }
    // Serves one connection in a thread.
    void serveOne()
    {
        m_thread = std::thread([this] {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return;
            int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            std::vector<uint8_t> message;
            if (readMessage(fd, message))
                inspect(message);
            // LOGINACK refused and a DONE with its error bit.
            const uint8_t answer[] = {0x04, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x00, 0xAD, 0x0A, 0x00, 0x06,
                                      0x05, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x07, 0x00, 0x00, 0xFD, 0x02, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
            uint8_t packet[sizeof answer];
            std::memcpy(packet, answer, sizeof answer);
            packet[2] = 0;
            packet[3] = static_cast<uint8_t>(sizeof answer);
            (void)!::send(fd, packet, sizeof packet, MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            char drain[256];
            pollfd q{fd, POLLIN, 0};
            while (::poll(&q, 1, 2000) == 1 && ::read(fd, drain, sizeof drain) > 0) {
            }
            ::close(fd);
        });
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int port() const { return m_port; }
    bool sawLogin() const { return m_sawLogin; }
    bool foundToken() const { return m_foundToken; }
    const KerberosAcceptance& acceptance() const { return m_acceptance; }
    const std::string& loginRecord() const { return m_record; }

private:
    void inspect(const std::vector<uint8_t>& message)
    {
        m_sawLogin = message.size() > 512;
        m_record.assign(message.begin(), message.begin() + std::min<std::size_t>(message.size(), 512));
        // The mechanism 1.3.6.1.4.1.897.4.6.6 with its length byte, then the
        // token's four-byte length and the token.
        static const uint8_t mechanism[] = {0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x87, 0x01, 0x04, 0x06, 0x06};
        for (std::size_t i = 0; i + sizeof mechanism + 4 <= message.size(); ++i) {
            if (std::memcmp(message.data() + i, mechanism, sizeof mechanism) != 0)
                continue;
            const uint8_t* l = message.data() + i + sizeof mechanism;
            const std::size_t length = std::size_t(l[0]) | std::size_t(l[1]) << 8 | std::size_t(l[2]) << 16 |
                                       std::size_t(l[3]) << 24;
            if (length == 0 || length > message.size() - (i + sizeof mechanism + 4))
                return;
            m_foundToken = true;
            m_acceptance = kerberosAcceptToken(l + 4, length);
            return;
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    bool m_sawLogin = false;
    bool m_foundToken = false;
    KerberosAcceptance m_acceptance;
    std::string m_record;
};

KerberosKdc& kdc()
{
    static KerberosKdc* k = [] {
        auto* made = new KerberosKdc;
        if (!made->start("dataserver/localhost"))
            ADD_FAILURE() << made->error();
        return made;
    }();
    return *k;
}

// The Driver Manager reads its files once: every data source is written
// before the first call, so the servers start first.
OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = [] {
        kdc();
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        const std::string tls = address(tlsServer().port());
        f->addDataSource("sectls", {"NetworkAddress = " + tls, "EncryptionMethod = 1",
                                    "ValidateServerCertificate = 1", "TrustStore = " + certs()->caPem});
        f->addDataSource("sectlsp12", {"NetworkAddress = " + tls, "EncryptionMethod = 1",
                                       "ValidateServerCertificate = 1", "TrustStore = " + certs()->trustP12,
                                       "TrustStorePassword = " + std::string(TlsCerts::kTrustPassword)});
        // The same server as its own alternate: a statement that meets a
        // link failure reconnects (failover mode 1).
        f->addDataSource("sectlsfailover", {"NetworkAddress = " + tls, "EncryptionMethod = 1",
                                            "ValidateServerCertificate = 1", "TrustStore = " + certs()->caPem,
                                            "AlternateServers = (NetworkAddress=\"" + tls + "\")",
                                            "FailoverMode = 1"});
        f->addDataSource("sectlsother", {"NetworkAddress = " + tls, "EncryptionMethod = 1",
                                         "ValidateServerCertificate = 1", "TrustStore = " + certs()->otherCaPem});
        f->addDataSource("secchallenge", {"NetworkAddress = " + address(challengeServer().port()),
                                          "PasswordEncryption = 1"});
        // A Kerberos data source: no user id, no password.
        f->addDataSource("seckrb", {"NetworkAddress = " + address(kerberosServer().port()),
                                    "AuthenticationMethod = 4", "ServicePrincipalName = " + kdc().service()});
        return f;
    }();
    return *ini;
}

// What a program of the system needs to load the sanitized driver: the
// sanitizers' runtimes first in the process, their leak check off (the
// program's own leaks are not the driver's).
std::string sanitizerPrefix()
{
    std::string preload;
    for (const char* symbol : {"__asan_init", "__ubsan_handle_add_overflow"}) {
        void* address = dlsym(RTLD_DEFAULT, symbol);
        Dl_info where{};
        if (address != nullptr && dladdr(address, &where) != 0 && where.dli_fname != nullptr) {
            const std::string file = where.dli_fname;
            if (file.find("san") != std::string::npos && preload.find(file) == std::string::npos)
                preload += (preload.empty() ? "" : ":") + file;
        }
    }
    if (preload.empty())
        return "";
    return "LD_PRELOAD=" + preload + " ASAN_OPTIONS=detect_leaks=0 ";
}

std::string runIsql(const std::string& dsn, const std::string& input, const std::string& credentials = " sa secret")
{
    const std::string command = "printf '" + input + "' | " + sanitizerPrefix() + "isql -v " + dsn +
                                credentials + " 2>&1";
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return "popen failed";
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr)
        output += buffer;
    pclose(p);
    return output;
}

class SybSecurity : public ::testing::Test {
protected:
    static void TearDownTestSuite()
    {
        delete &configuration();
        delete &tlsServer();
        delete &challengeServer();
        delete &kerberosServer();
        delete &plainServer();
        delete &kdc();
        // The servers' logs go with the folder this program made for them.
        const std::string folder = tempPath("").substr(0, tempPath("").size() - 1);
        if (folder.rfind("/tmp/sybsecurity.", 0) == 0) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    }
    void SetUp() override
    {
        ASSERT_NE(certs(), nullptr);
        ASSERT_TRUE(configuration().ready());
        ASSERT_TRUE(tlsServer().running());
        ASSERT_TRUE(challengeServer().running());
        allocateConnection(env, dbc);
    }
    void TearDown() override { freeConnection(env, dbc); }
    SQLRETURN driverConnect(const std::string& text)
    {
        return SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                                nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    SQLRETURN connect(const char* dsn, const char* user, const char* password)
    {
        auto text = [](const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); };
        return SQLConnect(dbc, text(dsn), SQL_NTS, text(user), SQL_NTS, text(password), SQL_NTS);
    }
    NarrowDiag diagnostic(SQLSMALLINT record = 1) { return narrowDiagnostic(SQL_HANDLE_DBC, dbc, record); }
    std::string firstDiagnostic() { return diagnostic().summary(); }
    // One integer from a query on the connection.
    long queryNumber(const char* sql)
    {
        SQLHANDLE stmt = nullptr;
        long value = -1;
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS)
            return value;
        SQLINTEGER v = 0;
        SQLLEN indicator = 0;
        if (SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS)) &&
            SQLFetch(stmt) == SQL_SUCCESS && SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &v, sizeof v, &indicator)))
            value = v;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return value;
    }
    // The first column of every row of a query, as text ("NULL" for none).
    std::vector<std::string> queryTexts(const char* sql)
    {
        std::vector<std::string> rows;
        SQLHANDLE stmt = nullptr;
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS)
            return rows;
        if (SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS))) {
            while (SQLFetch(stmt) == SQL_SUCCESS) {
                char value[128] = {};
                SQLLEN indicator = 0;
                if (!SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &indicator)))
                    break;
                rows.push_back(indicator == SQL_NULL_DATA ? "NULL" : value);
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rows;
    }
    std::string kerberosConnection(int port, const std::string& service)
    {
        return std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};NA=" + address(port) +
               ";AuthenticationMethod=4;ServicePrincipalName=" + service;
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
};

// The lines of a server log that hold a text.
std::vector<std::string> logLines(const std::string& path, const std::string& text)
{
    std::vector<std::string> found;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

// isql through a data source whose entries ask for TLS with a PEM or a
// PKCS#12 trust store runs a query over the encrypted connection (the
// server speaks nothing but TLS); a trust store of another root fails the
// connect.
TEST_F(SybSecurity, IsqlConnectsOverTlsThroughADataSource)
{
    for (const char* dsn : {"sectls", "sectlsp12"}) {
        SCOPED_TRACE(dsn);
        const std::string output = runIsql(dsn, "select 6 * 7\\n");
        EXPECT_NE(output.find("Connected!"), std::string::npos) << output;
        EXPECT_NE(output.find("42"), std::string::npos) << output;
        for (const char* bad : {"[ISQL]ERROR", "AddressSanitizer", "runtime error"})
            EXPECT_EQ(output.find(bad), std::string::npos) << output;
    }
    const std::string refused = runIsql("sectlsother", "");
    EXPECT_EQ(refused.find("Connected!"), std::string::npos) << refused;
    EXPECT_NE(refused.find("[ISQL]ERROR"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("AddressSanitizer"), std::string::npos) << refused;
}

// The same data source in this process: the session works, and a server
// that speaks plain TDS never gets the login of a connection that asked for
// TLS.
TEST_F(SybSecurity, TlsFromTheDataSourceCarriesTheSession)
{
    ASSERT_TRUE(SQL_SUCCEEDED(connect("sectls", "sa", "secret"))) << firstDiagnostic();
    EXPECT_EQ(queryNumber("select 6 * 7"), 42);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(connect("sectlsother", "sa", "secret"), SQL_ERROR);
    EXPECT_NE(diagnostic().state, "none");
}

// A child after fork() that uses its copy of a TLS connection with failover
// (its statement is refused: the link is the parent's), disconnects and
// frees it sends nothing on the parent's link (no TLS close notice, which would end
// the session for both): the parent's session goes on.
TEST_F(SybSecurity, AChildAfterForkLeavesTheParentsTlsSessionOpen)
{
    ASSERT_TRUE(SQL_SUCCEEDED(connect("sectlsfailover", "sa", "secret"))) << firstDiagnostic();
    EXPECT_EQ(queryNumber("select 1"), 1);
    const pid_t child = fork();
    if (child == 0) {
        // The parent's link is not the child's: its statement fails (08S01).
        const int code = queryNumber("select 2") == -1 ? 0 : 1;
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        std::exit(code);   // the driver's unload runs in the child too
    }
    ASSERT_GT(child, 0);
    int status = -1;
    {
        Watchdog bound("the forked child", 60);
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " (1: the child's statement ran on the parent's link)";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(queryNumber(("select " + std::to_string(20 + i)).c_str()), 20 + i) << firstDiagnostic();
}

// The server's challenge answered with the enciphered password, asked for
// in the data source and in the connection string: the login record holds
// no password, the server logs each enciphered login, and a wrong password
// is refused after the same challenge.
TEST_F(SybSecurity, EncryptedPasswordLoginFromTheKeywords)
{
    ASSERT_TRUE(SQL_SUCCEEDED(connect("secchallenge", "sa", "secret"))) << firstDiagnostic();
    EXPECT_EQ(queryNumber("select 1"), 1);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    const std::string text = std::string("DRIVER={") + OdbcIniFixture::kDriverName +
                             "};NA=" + address(challengeServer().port()) + ";UID=sa;PWD=secret;APP=pecheck;PE=1";
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(text))) << firstDiagnostic();
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(connect("secchallenge", "sa", "wrong"), SQL_ERROR);
    EXPECT_EQ(diagnostic().state, "28000") << firstDiagnostic();

    std::ifstream in(tempPath("challenge.log"));
    std::string line;
    int enciphered = 0, marked = 0, refused = 0;
    while (std::getline(in, line)) {
        enciphered += line.find("LOGIN ENCRYPTED PASSWORD") != std::string::npos ? 1 : 0;
        marked += line.find("LOGIN user=sa") != std::string::npos && line.find("encrypted=0") == std::string::npos
                      ? 1
                      : 0;
        refused += line.find("LOGIN REFUSED") != std::string::npos ? 1 : 0;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
    EXPECT_EQ(enciphered, 3);
    EXPECT_EQ(marked, 3);
    EXPECT_EQ(refused, 1);
}

// Kerberos through the Driver Manager: with the user's ticket the driver
// asks the loopback KDC for the service's ticket and sends it in the login;
// the service accepts it as the user. Without a ticket the connect fails in
// the driver, before the login is sent.
TEST_F(SybSecurity, KerberosLoginCarriesATicketTheServiceAccepts)
{
    ASSERT_TRUE(kdc().running()) << kdc().error();
    ASSERT_TRUE(kdc().kinitUser()) << kdc().error();
    const std::string base = std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};AuthenticationMethod=4;";
    {
        KerberosPeer peer;
        ASSERT_TRUE(peer.start());
        peer.serveOne();
        const std::string text = base + "NA=" + address(peer.port()) + ";ServicePrincipalName=" + kdc().service();
        EXPECT_EQ(driverConnect(text), SQL_ERROR);
        EXPECT_EQ(diagnostic().state, "28000") << firstDiagnostic();
        peer.join();
        ASSERT_TRUE(peer.sawLogin());
        ASSERT_TRUE(peer.foundToken());
        EXPECT_TRUE(peer.acceptance().accepted) << peer.acceptance().error;
        EXPECT_EQ(peer.acceptance().clientName, kdc().userPrincipal());
        // No password travels in the login record.
        EXPECT_EQ(peer.loginRecord().find("secret"), std::string::npos);
    }
    kdc().destroyTickets();
    {
        KerberosPeer peer;
        ASSERT_TRUE(peer.start());
        peer.serveOne();
        const std::string text = base + "NA=" + address(peer.port()) + ";ServicePrincipalName=" + kdc().service();
        EXPECT_EQ(driverConnect(text), SQL_ERROR);
        EXPECT_NE(diagnostic().state, "none");
        peer.join();
        EXPECT_FALSE(peer.foundToken());
    }
}

// A whole Kerberos session through the Driver Manager: isql connects
// through a data source that names only the server and the service, with the
// ticket from the loopback KDC; the test server accepts it with its keytab,
// the principal becomes the login user, and the session runs statements and
// returns rows.
TEST_F(SybSecurity, KerberosSessionThroughIsql)
{
    ASSERT_TRUE(kdc().running()) << kdc().error();
    ASSERT_TRUE(kerberosServer().running());
    ASSERT_TRUE(kdc().kinitUser()) << kdc().error();
    const std::string output =
        runIsql("seckrb",
                "create table krb_rows (id int, name varchar(20))\\n"
                "insert into krb_rows values (1, \\047first\\047)\\n"
                "insert into krb_rows values (2, \\047second\\047)\\n"
                "select id, name, suser_name() from krb_rows order by id\\n",
                "");
    EXPECT_NE(output.find("Connected!"), std::string::npos) << output;
    EXPECT_NE(output.find("2 rows fetched"), std::string::npos) << output;
    for (const char* value : {"first", "second", "tester"})
        EXPECT_NE(output.find(value), std::string::npos) << value << "\n" << output;
    for (const char* bad : {"[ISQL]ERROR", "AddressSanitizer", "runtime error"})
        EXPECT_EQ(output.find(bad), std::string::npos) << output;
    const auto accepted = logLines(tempPath("kerberos.log"), "LOGIN KERBEROS");
    ASSERT_FALSE(accepted.empty());
    EXPECT_NE(accepted.back().find("principal=" + kdc().userPrincipal()), std::string::npos) << accepted.back();
    EXPECT_NE(accepted.back().find("service=" + kdc().servicePrincipal()), std::string::npos) << accepted.back();
    EXPECT_NE(accepted.back().find("user=tester"), std::string::npos) << accepted.back();
}

// The same from the connection's keywords in this process, and the ways a
// Kerberos login fails: a ticket for a service the server has no key of and
// a server without a keytab are refused by the server (28000, "Login
// failed."); without a ticket the driver fails before any login reaches the
// server, with the library's reason.
TEST_F(SybSecurity, KerberosLoginFromTheKeywordsAndItsFailures)
{
    ASSERT_TRUE(kdc().running()) << kdc().error();
    ASSERT_TRUE(kerberosServer().running());
    ASSERT_TRUE(plainServer().running());
    ASSERT_TRUE(kdc().kinitUser()) << kdc().error();
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(kerberosConnection(kerberosServer().port(), kdc().service()))))
        << firstDiagnostic();
    EXPECT_EQ(queryTexts("select suser_name()"), std::vector<std::string>{"tester"});
    EXPECT_EQ(queryNumber("select 6 * 7"), 42);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);

    // A ticket the KDC issues for another service of the realm.
    const std::string other = "otherdb/localhost";
    ASSERT_FALSE(kdc().addService(other).empty()) << kdc().error();
    const char* ticketRefused = "LOGIN REFUSED kerberos: ticket refused";
    const std::size_t refusedBefore = logLines(tempPath("kerberos.log"), ticketRefused).size();
    EXPECT_EQ(driverConnect(kerberosConnection(kerberosServer().port(), other)), SQL_ERROR);
    NarrowDiag refused = diagnostic();
    EXPECT_EQ(refused.state, "28000") << firstDiagnostic();
    EXPECT_EQ(refused.native, 4002) << firstDiagnostic();
    const auto refusals = logLines(tempPath("kerberos.log"), ticketRefused);
    ASSERT_EQ(refusals.size(), refusedBefore + 1);
    EXPECT_NE(refusals.back().find(other), std::string::npos) << refusals[0];

    // A server that has no keytab.
    EXPECT_EQ(driverConnect(kerberosConnection(plainServer().port(), kdc().service())), SQL_ERROR);
    EXPECT_EQ(diagnostic().state, "28000") << firstDiagnostic();
    EXPECT_EQ(logLines(tempPath("plain.log"), "LOGIN REFUSED kerberos: no keytab").size(), 1u);

    // No ticket at all.
    kdc().destroyTickets();
    const std::size_t loginsBefore = logLines(tempPath("kerberos.log"), "LOGIN user=").size();
    EXPECT_EQ(driverConnect(kerberosConnection(kerberosServer().port(), kdc().service())), SQL_ERROR);
    // The library's reason: no credentials, then the mechanism's own words.
    NarrowDiag missing = diagnostic();
    EXPECT_EQ(missing.state, "HY000") << firstDiagnostic();
    EXPECT_EQ(missing.native, 2749) << firstDiagnostic();
    EXPECT_NE(missing.text.find("no credentials"), std::string::npos) << missing.text;
    EXPECT_NE(diagnostic(2).text.find("Kerberos: "), std::string::npos) << diagnostic(2).text;
    EXPECT_EQ(logLines(tempPath("kerberos.log"), "LOGIN user=").size(), loginsBefore);
    for (const std::string& line : logLines(tempPath("kerberos.log"), ""))
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// Security-session logins that are not what the driver sends: each is
// refused with a LOGINACK of status 6 and the server names the reason; the
// server goes on serving (a Kerberos login afterwards succeeds).
TEST_F(SybSecurity, MalformedSecuritySessionLoginsAreRefused)
{
    ASSERT_TRUE(kdc().running()) << kdc().error();
    ASSERT_TRUE(kerberosServer().running());
    using B = std::vector<uint8_t>;
    auto cat = [](std::initializer_list<B> parts) {
        B all;
        for (const B& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const B capability = {0xE2, 0x0D, 0x00, 0x01, 0x0B, 0x09, 0x01, 0x87,
                          0xE9, 0x08, 0x01, 0xBE, 0x49, 0x0C, 0x22, 0x16};
    const B message = {0x65, 0x03, 0x01, 0x0B, 0x00};
    const B column = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // name, status, user type
    const B integer = cat({column, {0x26, 0x04, 0x00}});
    const B format = cat({{0xEC, 0x32, 0x00, 0x05, 0x00}, integer, integer, column, {0x25, 0xFF, 0x00}, column,
                          {0xE1, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, integer});
    const B mechanism = {0x0C, 0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x87, 0x01, 0x04, 0x06, 0x06};
    auto params = [&](const B& mech, const B& length, const B& token) {
        return cat({{0xD7, 0x04, 0x32, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}, mech, length, token,
                    {0x04, 0x01, 0x00, 0x00, 0x00}});
    };
    B otherMechanism = mechanism;
    otherMechanism.back() = 0x07;
    B fourColumns = cat({{0xEC, 0x29, 0x00, 0x04, 0x00}, integer, integer, column, {0x25, 0xFF, 0x00}, column,
                         {0xE1, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}});
    struct Case {
        const char* reason;
        B tail;
    };
    const Case cases[] = {
        {"no capability token", {}},
        {"no security-session message", capability},
        {"not a security-session message", cat({capability, {0x65, 0x03, 0x01, 0x0C, 0x00}})},
        {"not a security-session message", cat({capability, {0x65, 0x09, 0x01}})},
        {"unexpected parameter format", cat({capability, message, fourColumns})},
        {"no parameters", cat({capability, message, format})},
        {"malformed parameters",
         cat({capability, message, format, params(mechanism, {0xFF, 0xFF, 0xFF, 0x7F}, {'a', 'b'})})},
        {"unknown security mechanism",
         cat({capability, message, format, params(otherMechanism, {0x02, 0x00, 0x00, 0x00}, {'a', 'b'})})},
        {"empty security token", cat({capability, message, format, params(mechanism, {0, 0, 0, 0}, {})})},
        {"ticket refused",
         cat({capability, message, format, params(mechanism, {0x05, 0x00, 0x00, 0x00}, {'h', 'e', 'l', 'l', 'o'})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string marker = std::string("LOGIN REFUSED kerberos: ") + c.reason;
        const std::size_t before = logLines(tempPath("kerberos.log"), marker).size();
        const B reply = rawSecurityLogin(kerberosServer().port(), c.tail);
        // LOGINACK: 0xAD, its length, status 6.
        bool refusedAck = false;
        for (std::size_t i = 0; i + 3 < reply.size(); ++i)
            refusedAck = refusedAck || (reply[i] == 0xAD && reply[i + 3] == 0x06);
        EXPECT_TRUE(refusedAck);
        EXPECT_EQ(logLines(tempPath("kerberos.log"), marker).size(), before + 1);
    }
    ASSERT_TRUE(kdc().kinitUser()) << kdc().error();
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(kerberosConnection(kerberosServer().port(), kdc().service()))))
        << firstDiagnostic();
    EXPECT_EQ(queryNumber("select 1"), 1);
}

// A keytab that holds the keys of two services: the server accepts tickets
// only for the service it was started as (with or without the realm).
TEST_F(SybSecurity, KerberosTicketMustBeForTheServerService)
{
    ASSERT_TRUE(kdc().running()) << kdc().error();
    const std::string both = kdc().folder() + "/both.keytab";
    std::filesystem::copy_file(kdc().serviceKeytab(), both, std::filesystem::copy_options::overwrite_existing);
    const std::string other = "reports/localhost";
    ASSERT_EQ(kdc().addService(other, both), both) << kdc().error();
    ASSERT_TRUE(kdc().kinitUser()) << kdc().error();
    for (const std::string& service : {kdc().service(), kdc().servicePrincipal()}) {
        SCOPED_TRACE(service);
        const std::string log = tempPath("both.log");
        std::remove(log.c_str());
        std::unique_ptr<TestServer> server(startServer({"--keytab", both, "--service", service, "--log", log}));
        ASSERT_TRUE(server->running());
        EXPECT_EQ(driverConnect(kerberosConnection(server->port(), other)), SQL_ERROR);
        EXPECT_EQ(diagnostic().state, "28000") << firstDiagnostic();
        const auto refused = logLines(log, "LOGIN REFUSED kerberos: ticket for " + other + "@");
        EXPECT_EQ(refused.size(), 1u);
        ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(kerberosConnection(server->port(), kdc().service()))))
            << firstDiagnostic();
        EXPECT_EQ(queryTexts("select suser_name()"), std::vector<std::string>{"tester"});
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    }
}

} // namespace
