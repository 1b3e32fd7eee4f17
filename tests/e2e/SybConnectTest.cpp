// Connecting the real driver module through the unixODBC Driver Manager to
// the project's test server: login and the post-login set-up as the server
// logs it, isql with a data source, the server's limits by version and page
// size, the refused password, the login time-out against a server that never
// answers, a bounded disconnect, the interfaces file, transactions and
// attributes, SQLGetInfo answers, and protections that are never dropped.
#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TimeBounds.h"
#include "tests/support/TlsCerts.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The writer and the readers of a scratch file must pass the same name here: server() hands
// "server.log" to its --log option, and sessionLog and loginsWith open that file again by the same
// name.
std::string tempPath(const std::string& name)
{
    return testsupport::scratchPath("sybconnect", name);
}

// The arguments come first so that a caller content with the default login can leave it out; they
// are passed on in the other order. The returned server belongs to the caller: the suite's shared
// ones are deleted in TearDownTestSuite, one started inside a test is deleted by that test.
TestServer* startServer(const std::vector<std::string>& args, const std::string& user = "sa",
                        const std::string& password = "secret")
{
    return startSuiteServerWithLogin(user, password, args);
}

// The static pointer is set on the first call, which starts the server; later calls return the
// same one. Being a pointer, it is not destroyed at program exit, so TearDownTestSuite deletes the
// object. This is the server started here with --log, so tests that study the log have to connect
// to it.
TestServer& server()
{
    static TestServer* s = startServer({"--log", tempPath("server.log")});
    return *s;
}
// Started by configuration(), which writes its port into the interfaces file as the backup entry,
// and used again by the test of the version limits.
TestServer& server120()
{
    static TestServer* s = startServer({"--version", "12.0"});
    return *s;
}
// Nothing in configuration() names this server, so it starts when it is first asked for. Its
// version and its 4096-byte page are what the limits test measures against server120().
TestServer& server125()
{
    static TestServer* s = startServer({"--version", "12.5", "--page-size", "4096", "--charset", "utf8"});
    return *s;
}

std::string address(TestServer& s)
{
    return "127.0.0.1," + std::to_string(s.port());
}

// The servers start first: the data sources and the interfaces file name
// their ports.
OdbcIniFixture& configuration()
{
    // The lambda runs once, on the first call. Its calls to server() and server120() start both
    // servers before their ports are written out.
    static OdbcIniFixture* ini = [] {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a connect can read it. The section is [TESTSRV] while the data source
        // below asks for "testsrv", so the interfaces file test passes only if the lookup ignores
        // case. Lines end in CRLF, which the reader has to cope with as well.
        std::ofstream(tempPath("sql.ini")) << "; test servers\r\n[TESTSRV]\r\nhafailover=backup\r\nquery=tcp,127.0.0.1,"
                                           << server().port() << "\r\n[backup]\r\nQUERY=TCP,127.0.0.1,"
                                           << server120().port() << "\r\n";
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        f->addDataSource("sybtest", {"NetworkAddress = " + address(server())});
        // The -1 is what the packet size test later expects to find replaced in odbc.ini. That
        // test changes the file, so it has a section to itself.
        f->addDataSource("sybpacket", {"NetworkAddress = " + address(server()), "PacketSize = -1"});
        // The edit test rewrites this section on disk between connects; a section of its own keeps
        // the added key away from the other data sources.
        f->addDataSource("sybedit", {"NetworkAddress = " + address(server())});
        f->addDataSource("sybifile", {"ServerName = testsrv", "InterfacesFile = " + tempPath("sql.ini")});
        return f;
    }();
    return *ini;
}

// Each char becomes one UTF-16 unit without any decoding, which is right for ASCII only. The two
// UTF-8 bytes of U+00FC would turn into two wrong units, so the test with non-ASCII credentials
// appends u"" literals to the result instead of passing them through here.
std::u16string wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The ODBC calls take a non-const pointer, and the non-const reference keeps a temporary string
// from being passed. The pointer holds while the string lives and is not resized; its terminating
// zero is what SQL_NTS relies on.
SQLWCHAR* sqlw(std::u16string& text)
{
    return reinterpret_cast<SQLWCHAR*>(text.data());
}

// Reads up to the first zero unit, so the callers zero their buffers beforehand and get an empty
// string when a call wrote nothing. Units are cut to one byte, which keeps ASCII text intact and
// nothing beyond it.
std::string narrow(const SQLWCHAR* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// A connection's diagnostic record, and the first one as text.
NarrowDiag diagnostic(SQLHANDLE dbc, SQLSMALLINT record = 1)
{
    // Records count from 1. Past the last one the state reads "none", so the tests prove that
    // there was exactly one record by asking for record 2.
    return narrowDiagnostic(SQL_HANDLE_DBC, dbc, record);
}
std::string firstDiagnostic(SQLHANDLE dbc)
{
    return diagnostic(dbc).summary();
}

// The server log's lines of one session (the lines after its LOGIN).
std::vector<std::string> sessionLog(const std::string& loginMark)
{
    std::ifstream in(tempPath("server.log"));
    std::vector<std::string> lines;
    std::string line, spid;
    // A log line is a session id, a blank and the event: "7 LOGIN user=sa" splits into "7" and
    // "LOGIN user=sa". In a line without a blank, npos + 1 wraps to 0, so both parts are the whole
    // line.
    while (std::getline(in, line)) {
        std::size_t blank = line.find(' ');
        std::string id = line.substr(0, blank), rest = line.substr(blank + 1);
        // The first LOGIN that holds the mark fixes the id, and later sessions with the same mark
        // are passed over. A test therefore needs an application name of its own, because the log
        // is shared by the whole suite.
        if (spid.empty() && rest.rfind("LOGIN ", 0) == 0 && rest.find(loginMark) != std::string::npos)
            spid = id;
        // The LOGIN line that has just set the id passes this check too, so entry 0 of the result
        // is the login itself and the set-up commands start at entry 1. With no matching login the
        // result is empty.
        if (!spid.empty() && id == spid)
            lines.push_back(rest);
    }
    return lines;
}

// Each test gets a fresh environment and connection handle, while the servers, the data sources
// and the server log are shared by the suite. A test that kills or stops a server must therefore
// start one of its own.
class SybConnect : public ::testing::Test {
protected:
    // Runs once after the last test of the suite. The accessors keep returning the deleted objects
    // afterwards, so nothing may call them from here on.
    static void TearDownTestSuite()
    {
        delete &configuration();
        delete &server();
        delete &server120();
        delete &server125();
    }
    void SetUp() override
    {
        // The first call of configuration() starts the servers and writes the data sources. If one
        // of these assertions fails, the test body is skipped but TearDown still runs, and
        // freeConnection then gets the handles as null.
        ASSERT_TRUE(configuration().ready());
        ASSERT_TRUE(server().running());
        allocateConnection(env, dbc);
    }
    void TearDown() override { freeConnection(env, dbc); }
    // The connection string naming a server, with extra pairs.
    static std::string connectString(const std::string& pairs, TestServer& s = server())
    {
        return std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};NA=" + address(s) + ";" + pairs;
    }
    SQLRETURN driverConnect(const std::string& text, std::string* output = nullptr)
    {
        std::u16string in = wide(text);
        SQLWCHAR out[1024] = {};
        SQLSMALLINT outLength = 0;
        // The output size is counted in characters here, unlike SQLGetInfoW below, which takes
        // bytes. SQL_DRIVER_NOPROMPT makes a connect that lacks a value fail rather than open a
        // dialog.
        SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, sqlw(in), SQL_NTS, out, 1024, &outLength, SQL_DRIVER_NOPROMPT);
        if (output != nullptr)
            *output = narrow(out);
        return rc;
    }
    // Checks with EXPECT because the fatal assertions of GoogleTest work only in functions
    // returning void. After a failure the zeroed buffer still gives a readable, empty answer.
    std::string infoText(SQLUSMALLINT type)
    {
        SQLWCHAR text[2048] = {};
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetInfoW(dbc, type, text, sizeof text, &length);
        EXPECT_EQ(rc, SQL_SUCCESS) << type << " " << firstDiagnostic(dbc);
        return narrow(text);
    }
    SQLUINTEGER info32(SQLUSMALLINT type)
    {
        // The start value stands out in a failure message when the driver reports success without
        // writing the item. The caller has to know the item's width: this method is for 32-bit
        // answers, info16 for 16-bit ones, and a mix-up would leave part of the variable unwritten
        // or write past it.
        SQLUINTEGER v = 0xDEAD;
        EXPECT_EQ(SQLGetInfoW(dbc, type, &v, sizeof v, nullptr), SQL_SUCCESS) << type << " " << firstDiagnostic(dbc);
        return v;
    }
    SQLUSMALLINT info16(SQLUSMALLINT type)
    {
        SQLUSMALLINT v = 0xDEAD;
        EXPECT_EQ(SQLGetInfoW(dbc, type, &v, sizeof v, nullptr), SQL_SUCCESS) << type << " " << firstDiagnostic(dbc);
        return v;
    }
    SQLRETURN setAttr(SQLINTEGER attribute, SQLULEN value)
    {
        // An integer attribute travels in the pointer argument itself, not behind it, and its
        // length argument is ignored. The string-valued catalog attribute cannot go through here.
        return SQLSetConnectAttrW(dbc, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
};

TEST_F(SybConnect, DriverConnectRunsTheSetUpSequenceAndDisconnects)
{
    std::string out;
    SQLRETURN rc = driverConnect(connectString("UID=sa;PWD=secret;DB=tempdb;APP=setupcheck;WSID=station7"), &out);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic(dbc);
    EXPECT_NE(out.find("DB=tempdb"), std::string::npos) << out;
    EXPECT_EQ(infoText(SQL_DRIVER_VER), "01.00.0000 (B0001, U0001)");
    EXPECT_EQ(infoText(SQL_DATABASE_NAME), "tempdb");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << firstDiagnostic(dbc);

    std::vector<std::string> log = sessionLog("app=setupcheck");
    // One LOGIN line and the six expected below make seven. The check also guards log[0] and
    // log.begin() + 1 against an empty log.
    ASSERT_GE(log.size(), 7u);
    EXPECT_NE(log[0].find("user=sa"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("host=station7"), std::string::npos) << log[0];
    const std::vector<std::string> expected = {
        "LANGUAGE use [tempdb]",
        "OPTION cmd=1 opt=2 arg=ffffff7f",
        "OPTION cmd=1 opt=34 arg=01",
        "LANGUAGE select @@maxpagesize exec sp_default_charset",
        "RPC sp_server_info",
        "LOGOUT",
    };
    // The whole remainder is compared, so a command that is added, lost or moved in the login
    // set-up fails the test, and so does anything sent between the set-up and LOGOUT by the two
    // information calls above.
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()), expected);
}

// The prefix that lets a program of the system load the sanitized driver:
// the sanitizer's runtime preloaded, its leak check off (the program's own
// leaks are not the driver's).
std::string sanitizerPrefix()
{
    // The symbol is found only when this test program runs with the sanitizer itself; dladdr then
    // tells which file the runtime was loaded from. Otherwise the prefix is empty and the command
    // runs unchanged.
    void* symbol = dlsym(RTLD_DEFAULT, "__asan_init");
    Dl_info where{};
    if (symbol == nullptr || dladdr(symbol, &where) == 0 || where.dli_fname == nullptr)
        return "";
    // The trailing blank lets the text stand directly before a program name in a shell command, so
    // the settings reach that program alone and not the rest of the pipe.
    return std::string("LD_PRELOAD=") + where.dli_fname + " ASAN_OPTIONS=detect_leaks=0 ";
}

// Loads the module directly, without the Driver Manager, a server or the fixture. The version text
// has to equal the one SQL_DRIVER_VER gives in the set-up test. The strings are read before
// dlclose, after which their memory may be gone.
TEST(SybModule, VersionAndCompanyExports)
{
    void* module = dlopen(OdbcIniFixture::defaultDriverPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto version = reinterpret_cast<const char* (*)()>(dlsym(module, "getFileVersionString"));
    auto versionW = reinterpret_cast<const char16_t* (*)()>(dlsym(module, "getFileVersionStringW"));
    auto company = reinterpret_cast<const char* (*)()>(dlsym(module, "getCompanyNameString"));
    ASSERT_TRUE(version != nullptr && versionW != nullptr && company != nullptr);
    EXPECT_STREQ(version(), "01.00.0000 (B0001, U0001)");
    // EXPECT_STREQ has no form for char16_t strings, so the wide text is compared as a u16string.
    EXPECT_EQ(std::u16string(versionW()), u"01.00.0000 (B0001, U0001)");
    EXPECT_STREQ(company(), "Wendrel");
    dlclose(module);
}

// A value longer than a SQLSMALLINT can count neither hides nor drops the
// keywords after it: the address and the application name that follow it
// reach the server.
TEST_F(SybConnect, KeywordsAfterAVeryLongValueAreRead)
{
    // Cut to a signed 16-bit count, the three lengths take different wrong forms: 40000 becomes
    // -25536, 65536 becomes 0 and 65540 becomes 4. A parser that stored the length that way would
    // see a negative, an empty or a far too short value.
    for (std::size_t length : {40000u, 65536u, 65540u}) {
        SCOPED_TRACE(length);
        // The length is part of the application name, so each round looks for its own session in
        // the shared log and cannot be satisfied by the round before.
        std::string app = "longvalue" + std::to_string(length);
        std::string in = std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};XLONGVALUE=" +
                         std::string(length, 'v') + ";NA=" + address(server()) + ";UID=sa;PWD=secret;APP=" + app;
        ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(in))) << firstDiagnostic(dbc);
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << firstDiagnostic(dbc);
        EXPECT_FALSE(sessionLog("app=" + app).empty());
    }
}

TEST_F(SybConnect, IsqlConnectsWithTheDataSource)
{
    // The prefix stands after the pipe, so it applies to isql and not to echo. The piped "quit"
    // ends the session without a terminal, and 2>&1 brings error messages into the output shown
    // when the check fails.
    const std::string command = "echo quit | " + sanitizerPrefix() + "isql -v sybtest sa secret 2>&1";
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buffer[512];
    // Reads to the end of the output before pclose waits for the program, so isql cannot block on
    // a full pipe.
    while (std::fgets(buffer, sizeof buffer, p) != nullptr)
        output += buffer;
    pclose(p);
    EXPECT_NE(output.find("Connected!"), std::string::npos) << output;
}

TEST_F(SybConnect, ConnectReadsTheAddressFromTheDataSourceAndConvertsTheUser)
{
    // The data source holds only the address, so the user and the password have to come from the
    // call.
    std::u16string dsn = u"sybtest", user = u"sa", password = u"secret";
    SQLRETURN rc = SQLConnectW(dbc, sqlw(dsn), SQL_NTS, sqlw(user), SQL_NTS, sqlw(password), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic(dbc);
    // The login was "sa", but the item reports the user name inside the database, which is "dbo"
    // for this login.
    EXPECT_EQ(infoText(SQL_USER_NAME), "dbo");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << firstDiagnostic(dbc);
    // Without a user id: one clear diagnostic of the driver.
    std::u16string none = u"";
    EXPECT_EQ(SQLConnectW(dbc, sqlw(dsn), SQL_NTS, sqlw(none), SQL_NTS, sqlw(none), SQL_NTS), SQL_ERROR);
    EXPECT_NE(diagnostic(dbc).text.find("user id"), std::string::npos) << firstDiagnostic(dbc);
    EXPECT_EQ(diagnostic(dbc, 2).state, "none");
}

TEST_F(SybConnect, APacketSizeChosenByDefaultIsWrittenBackToTheDataSource)
{
    std::u16string dsn = u"sybpacket", user = u"sa", password = u"secret";
    SQLRETURN rc = SQLConnectW(dbc, sqlw(dsn), SQL_NTS, sqlw(user), SQL_NTS, sqlw(password), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic(dbc);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // Reads the file that the driver has written to during the connect. The checks go by text: the
    // key's line must no longer hold "-1" and must hold "10", as "PacketSize = 1024" would.
    std::ifstream in(configuration().directory() + "/odbc.ini");
    std::stringstream text;
    text << in.rdbuf();
    const std::string ini = text.str();
    std::size_t section = ini.find("[sybpacket]");
    ASSERT_NE(section, std::string::npos) << ini;
    // The search starts at the section header, so that a key of the same name in an earlier
    // section is not taken for this one.
    std::size_t key = ini.find("PacketSize", section);
    ASSERT_NE(key, std::string::npos) << ini;
    std::size_t end = ini.find('\n', key);
    EXPECT_EQ(ini.substr(key, end - key).find("-1"), std::string::npos) << ini;
    EXPECT_NE(ini.substr(key, end - key).find("10"), std::string::npos) << ini;
}

// The LOGIN lines of the server's log that hold a mark.
int loginsWith(const std::string& mark)
{
    std::ifstream in(tempPath("server.log"));
    int n = 0;
    // Counts every matching login of the whole log, where sessionLog follows just the first. The
    // blanks around LOGIN tie the match to the event word after the session id.
    for (std::string line; std::getline(in, line);)
        if (line.find(" LOGIN ") != std::string::npos && line.find(mark) != std::string::npos)
            ++n;
    return n;
}

// The connect holds what it read of the data source's section for later
// connects only while the profile files are unchanged: a key added to the
// section between two connects of one process is used by the second, and
// gone from the third once it is taken out again.
TEST_F(SybConnect, AnEditOfTheDataSourceBetweenConnectsIsSeenByTheNext)
{
    const std::string path = configuration().directory() + "/odbc.ini";
    // Replaces the first occurrence and fails without touching the file when the text is not
    // there. An assertion inside the lambda leaves the lambda only, not the test.
    auto rewrite = [&path](const std::string& from, const std::string& to) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::string ini = text.str();
        const std::size_t at = ini.find(from);
        ASSERT_NE(at, std::string::npos) << ini;
        ini.replace(at, from.size(), to);
        // The reader is closed before the same file is truncated. The temporary writer on the next
        // line is closed at the end of its statement, so the following connect reads the complete
        // new text.
        in.close();
        std::ofstream(path, std::ios::trunc) << ini;
    };
    std::u16string dsn = u"sybedit", user = u"sa", password = u"secret";
    auto connectOnce = [&]() {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLConnectW(dbc, sqlw(dsn), SQL_NTS, sqlw(user), SQL_NTS, sqlw(password), SQL_NTS)))
            << firstDiagnostic(dbc);
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << firstDiagnostic(dbc);
    };
    // This connect gives the driver the unedited section to hold, and without it the edit below
    // would prove nothing. The count of 0 is the baseline for the later counts.
    connectOnce();
    EXPECT_EQ(loginsWith("app=editedsource"), 0);
    // The key goes directly under the header, so it lands in this section whatever else the
    // section holds.
    rewrite("[sybedit]\n", "[sybedit]\nApplicationName = editedsource\n");
    connectOnce();
    EXPECT_EQ(loginsWith("app=editedsource"), 1);
    // The file is unchanged since the last connect, so this one shows that the added key lasts:
    // the count goes from 1 to 2. After the key is removed, one more connect must leave it at 2.
    connectOnce();
    EXPECT_EQ(loginsWith("app=editedsource"), 2);
    rewrite("ApplicationName = editedsource\n", "");
    connectOnce();
    EXPECT_EQ(loginsWith("app=editedsource"), 2);
}

TEST_F(SybConnect, BrowseConnectAsksForTheDriversKeywords)
{
    std::u16string first = wide(std::string("DRIVER={") + OdbcIniFixture::kDriverName + "}");
    SQLWCHAR out[1024] = {};
    SQLSMALLINT length = 0;
    // The first call names only the driver, so the answer is SQL_NEED_DATA with a list of what is
    // still wanted. The same handle carries the dialogue on to the second call.
    ASSERT_EQ(SQLBrowseConnectW(dbc, sqlw(first), SQL_NTS, out, 1024, &length), SQL_NEED_DATA)
        << firstDiagnostic(dbc);
    const std::string asked = narrow(out);
    EXPECT_NE(asked.find("NetworkAddress:Network Address=?"), std::string::npos) << asked;
    EXPECT_NE(asked.find("UID:Login ID=?"), std::string::npos) << asked;
    EXPECT_NE(asked.find("PWD:Password=?"), std::string::npos) << asked;
    // In a browse answer the leading star marks an optional keyword. The second call can therefore
    // leave the database out and still connect.
    EXPECT_NE(asked.find("*Database:Database=?"), std::string::npos) << asked;
    std::u16string second = wide("NetworkAddress=" + address(server()) + ";UID=sa;PWD=secret");
    SQLRETURN rc = SQLBrowseConnectW(dbc, sqlw(second), SQL_NTS, out, 1024, &length);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic(dbc);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(SybConnect, WrongPasswordIsOneAuthorizationError)
{
    EXPECT_EQ(driverConnect(connectString("UID=sa;PWD=wrong")), SQL_ERROR);
    NarrowDiag d = diagnostic(dbc);
    EXPECT_EQ(d.state, "28000") << d.text;
    // The native code comes with the server's own refusal, which shows that the login reached the
    // server and was not turned down by the driver beforehand.
    EXPECT_EQ(d.native, 4002);
    EXPECT_NE(d.text.find("[Wendrel]"), std::string::npos) << d.text;
    EXPECT_EQ(diagnostic(dbc, 2).state, "none") << diagnostic(dbc, 2).text;
    // A failed connect leaves the handle unconnected, so there is nothing to disconnect and the
    // call itself has to fail.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
}

TEST_F(SybConnect, ConnectWithoutAnAddressFailsWithoutPrompting)
{
    std::u16string in = wide(std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};UID=sa;PWD=secret");
    EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, sqlw(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    EXPECT_NE(diagnostic(dbc).text.find("server address"), std::string::npos) << firstDiagnostic(dbc);
    // A prompted connect has no display here: the dialog cannot be shown.
    EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, sqlw(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_COMPLETE),
              SQL_ERROR);
    EXPECT_NE(firstDiagnostic(dbc), "none");
}

// A listener that accepts connections (through its backlog) and never
// answers. With fillers it opens that many connections to itself first: a
// backlog of 0 then full, the system drops further connection requests, so
// a TCP connect to it hangs.
class SilentServer {
public:
    // The port in the address is left 0, so the system picks a free one and getsockname reads it
    // back. A failing step returns early with m_port still 0, which is why the tests check port()
    // before they use it.
    explicit SilentServer(int backlog = 8, int fillers = 0, bool listening = true)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            (listening && listen(m_fd, backlog) != 0) || getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        // The address now holds the real port, so the fillers can connect to it. They are
        // non-blocking, since a connect to a full queue would otherwise hang the constructor. On
        // Linux a backlog of 0 still admits one connection, so several fillers are needed to be
        // sure that the queue is full.
        for (int k = 0; k < fillers; ++k) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            m_fillers.push_back(fd);
        }
        // The non-blocking connects return before they are done; the pause of 0.1 seconds lets
        // them settle, so the queue is full before the port is given out.
        if (fillers > 0)
            usleep(100000);
        m_port = ntohs(a.sin_port);
    }
    // The fillers stay open until here, because they keep the queue occupied for as long as a test
    // uses the port.
    ~SilentServer()
    {
        for (int fd : m_fillers)
            close(fd);
        if (m_fd >= 0)
            close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// A port bound without a listen: connections to it are refused, and it
// stays held while the object lives, so no other process of the machine can
// take it meanwhile (a port bound and closed again could be).
class RefusingPort : public SilentServer {
public:
    // With listening false the && in the constructor skips the listen call, while bind and
    // getsockname still run and yield a port number.
    RefusingPort() : SilentServer(0, 0, false) {}
};

TEST_F(SybConnect, LoginTimeoutEndsAConnectToAServerThatNeverAnswers)
{
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    const std::string base =
        std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};NA=127.0.0.1," + std::to_string(silent.port()) +
        ";UID=sa;PWD=secret";
    auto start = std::chrono::steady_clock::now();
    // The time-out comes from the connection string here. The lower bound of 1.5 seconds proves
    // that the driver really waited and did not fail early for another reason.
    EXPECT_EQ(driverConnect(base + ";LoginTimeout=2"), SQL_ERROR);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(diagnostic(dbc).state, "HYT00") << firstDiagnostic(dbc);
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, timebounds::upperLimit(2.0));

    // The failed connect left the handle unconnected, so the attribute can be set for the next
    // one. The string now has no LoginTimeout keyword, which leaves the attribute as the source of
    // the time-out.
    ASSERT_EQ(setAttr(SQL_ATTR_LOGIN_TIMEOUT, 1), SQL_SUCCESS);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(driverConnect(base), SQL_ERROR);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(diagnostic(dbc).state, "HYT00") << firstDiagnostic(dbc);
    EXPECT_LT(seconds, timebounds::upperLimit(1.0));
}

// One login time-out bounds the connect wherever it stalls (the TCP
// connect, the TLS handshake, the login's answer): each run ends with
// HYT00 as the first record, within the limit of the time-out. A refused port
// is no time-out: 08001 at once.
TEST_F(SybConnect, TheLoginTimeOutEndsEveryStalledConnectWithHYT00)
{
    SilentServer silent;
    SilentServer full(0, 4); // its accept queue full
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const int refused = refusing.port();
    ASSERT_NE(silent.port(), 0);
    ASSERT_NE(full.port(), 0);
    // Must agree with the LoginTimeout=2 written into the connection string below, since the time
    // bounds are derived from it: the stalled cases may not end before 1.5 seconds. The refused
    // case has to end within 1.0, well before the time-out could have run out.
    constexpr double limit = 2.0; // LoginTimeout
    const struct {
        const char* what;
        int port;
        const char* pairs;
        const char* state;
        double atLeast, below;
    } cases[] = {
        {"login unanswered", silent.port(), "", "HYT00", limit - 0.5, timebounds::upperLimit(limit)},
        {"TLS handshake unanswered", silent.port(), ";EncryptionMethod=1;ValidateServerCertificate=0", "HYT00",
         limit - 0.5, timebounds::upperLimit(limit)},
        {"TCP connect unanswered", full.port(), "", "HYT00", limit - 0.5, timebounds::upperLimit(limit)},
        {"connection refused", refused, "", "08001", 0, 1.0},
    };
    for (const auto& c : cases) {
        // Both runs use the same handle, so the second also shows that a stalled connect leaves
        // nothing behind that changes the state or the timing of the next.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(run));
            const std::string text = std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};NA=127.0.0.1," +
                                     std::to_string(c.port) + ";UID=sa;PWD=secret;LoginTimeout=2" + c.pairs;
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(driverConnect(text), SQL_ERROR);
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(diagnostic(dbc).state, c.state) << firstDiagnostic(dbc);
            EXPECT_GE(seconds, c.atLeast);
            EXPECT_LT(seconds, c.below);
        }
    }
}

TEST_F(SybConnect, DisconnectFromAServerThatStoppedAnsweringIsBounded)
{
    // A server of the test's own, because stopping the shared one would hang the tests after it.
    TestServer* own = startServer({});
    ASSERT_TRUE(own->running());
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret", *own)))) << firstDiagnostic(dbc);
    // SIGSTOP freezes the process but leaves its sockets open: the system still accepts the
    // driver's data, so the driver sees neither an answer nor a broken connection. Only a time
    // limit of its own can end the wait.
    kill(own->pid(), SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    SQLRETURN rc = SQLDisconnect(dbc);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The process is resumed before the checks, so that a failed check cannot leave it frozen when
    // it is deleted.
    kill(own->pid(), SIGCONT);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic(dbc);
    EXPECT_LT(seconds, 10.0);
    delete own;
}

TEST_F(SybConnect, ConnectionDeadAfterTheServerWentAway)
{
    TestServer* own = startServer({});
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret", *own)))) << firstDiagnostic(dbc);
    // The start value 7 is neither SQL_CD_TRUE nor SQL_CD_FALSE, so an attribute that was never
    // written would be noticed.
    SQLUINTEGER dead = 7;
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE));
    kill(own->pid(), SIGKILL);
    // Waits for the killed process to be gone, and the short sleep after it gives the closed
    // connection time to show on the driver's socket. Asked sooner, the attribute could still read
    // as alive.
    own->stop(5000);
    usleep(200 * 1000);
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
    // The result is not checked, because the connection is already dead and the call is just
    // cleaning up.
    SQLDisconnect(dbc);
    delete own;
}

TEST_F(SybConnect, TheServersLimitsByVersionAndPageSize)
{
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret", server120())))) << firstDiagnostic(dbc);
    EXPECT_EQ(info32(SQL_MAX_ROW_SIZE), 1962u);
    EXPECT_EQ(info16(SQL_MAX_COLUMNS_IN_TABLE), 250);
    EXPECT_EQ(info16(SQL_MAX_COLUMNS_IN_INDEX), 31);
    // ODBC writes versions as two-digit groups, so 12.0 reads "12.00" and 12.5 reads "12.05"
    // below. Five characters cover the major and the minor part.
    EXPECT_EQ(infoText(SQL_DBMS_VER).substr(0, 5), "12.00");
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);

    // The same handle connects to the other server, so limits kept from the first connect would
    // fail here: 1962 has to become 4010, and 250 columns have to become 1024.
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret", server125())))) << firstDiagnostic(dbc);
    EXPECT_EQ(info32(SQL_MAX_ROW_SIZE), 4010u);
    EXPECT_EQ(info16(SQL_MAX_COLUMNS_IN_TABLE), 1024);
    EXPECT_EQ(infoText(SQL_DBMS_VER).substr(0, 5), "12.05");
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(SybConnect, InformationItemsFromTheServerAndTheSettings)
{
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret")))) << firstDiagnostic(dbc);
    EXPECT_EQ(infoText(SQL_DBMS_NAME), "tds-test-server");
    EXPECT_EQ(infoText(SQL_DATABASE_NAME), "master");
    EXPECT_EQ(infoText(SQL_SERVER_NAME), "127.0.0.1");
    EXPECT_EQ(infoText(SQL_CATALOG_TERM), "database");
    EXPECT_EQ(infoText(SQL_SCHEMA_TERM), "owner");
    EXPECT_EQ(infoText(SQL_TABLE_TERM), "table");
    EXPECT_EQ(infoText(SQL_PROCEDURE_TERM), "stored procedure");
    EXPECT_EQ(infoText(SQL_CATALOG_NAME_SEPARATOR), ".");
    EXPECT_EQ(infoText(SQL_PROCEDURES), "Y");
    // In ODBC a single blank means that quoted identifiers are not supported. The second connect
    // sets EQI=1 and gets the double quote instead.
    EXPECT_EQ(infoText(SQL_IDENTIFIER_QUOTE_CHAR), " ");
    EXPECT_EQ(infoText(SQL_MULT_RESULT_SETS), "Y");
    EXPECT_EQ(infoText(SQL_KEYWORDS).substr(0, 20), "arith_overflow,break");
    // The server answers "MIXED": names keep their case and compare by it.
    EXPECT_EQ(info16(SQL_IDENTIFIER_CASE), SQL_IC_SENSITIVE);
    EXPECT_EQ(info16(SQL_MAX_TABLE_NAME_LEN), 255);
    EXPECT_EQ(info16(SQL_MAX_IDENTIFIER_LEN), 255);
    EXPECT_EQ(info32(SQL_ASYNC_MODE), static_cast<SQLUINTEGER>(SQL_AM_CONNECTION));
    // In ODBC 0 stands for no fixed limit. With SelectMethod=1 below it becomes 1, and the
    // asynchronous mode moves from the connection to the statement.
    EXPECT_EQ(info16(SQL_MAX_CONCURRENT_ACTIVITIES), 0);
    // Read committed, the server's default (its level 1).
    EXPECT_EQ(info32(SQL_DEFAULT_TXN_ISOLATION), static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));
    EXPECT_EQ(info32(SQL_CONVERT_CHAR), 0x63F7Du);
    // The ODBC levels are single bits, so 1 + 2 + 4 + 8 = 15 says that all four of them are
    // offered.
    EXPECT_EQ(info32(SQL_TXN_ISOLATION_OPTION), 15u);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);

    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret;SelectMethod=1;EQI=1"))))
        << firstDiagnostic(dbc);
    EXPECT_EQ(info16(SQL_MAX_CONCURRENT_ACTIVITIES), 1);
    EXPECT_EQ(info32(SQL_ASYNC_MODE), static_cast<SQLUINTEGER>(SQL_AM_STATEMENT));
    EXPECT_EQ(infoText(SQL_IDENTIFIER_QUOTE_CHAR), "\"");
    // The server's answers of this connect, each asked twice: the same as
    // the first connect's.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(infoText(SQL_DBMS_NAME), "tds-test-server") << round;
        EXPECT_EQ(infoText(SQL_PROCEDURES), "Y") << round;
        EXPECT_EQ(info16(SQL_IDENTIFIER_CASE), SQL_IC_SENSITIVE) << round;
        EXPECT_EQ(info16(SQL_MAX_TABLE_NAME_LEN), 255) << round;
        EXPECT_EQ(info32(SQL_DEFAULT_TXN_ISOLATION), static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED)) << round;
    }
}

TEST_F(SybConnect, TheInterfacesFileNamesTheServerAndItsFailover)
{
    std::u16string dsn = u"sybifile", user = u"sa", password = u"secret";
    SQLRETURN rc = SQLConnectW(dbc, sqlw(dsn), SQL_NTS, sqlw(user), SQL_NTS, sqlw(password), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic(dbc);
    // The data source gives a server name and no address, so the item reports that name as it was
    // asked for, not the address found in the file.
    EXPECT_EQ(infoText(SQL_SERVER_NAME), "testsrv");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // connectString already puts NA into the string, so the added SRVR names the server a second
    // time, and the driver refuses the pair with a message of its own.
    EXPECT_EQ(driverConnect(connectString("UID=sa;PWD=secret;SRVR=testsrv;IF=" + tempPath("sql.ini"))), SQL_ERROR);
    EXPECT_NE(diagnostic(dbc).text.find("not both"), std::string::npos) << firstDiagnostic(dbc);
}

TEST_F(SybConnect, TransactionCommandsAndAttributes)
{
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret;APP=txncheck;TransactionMode=1"))))
        << firstDiagnostic(dbc);
    // The four calls set a level, turn autocommit off, set another level and turn autocommit on
    // again. The log is checked for exactly this order further down, so a call moved here has to
    // be moved there as well.
    EXPECT_EQ(setAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_SUCCESS) << firstDiagnostic(dbc);
    EXPECT_EQ(setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS) << firstDiagnostic(dbc);
    EXPECT_EQ(setAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_REPEATABLE_READ), SQL_SUCCESS) << firstDiagnostic(dbc);
    EXPECT_EQ(setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS) << firstDiagnostic(dbc);
    SQLUINTEGER level = 0;
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, &level, sizeof level, nullptr), SQL_SUCCESS);
    EXPECT_EQ(level, static_cast<SQLUINTEGER>(SQL_TXN_REPEATABLE_READ));

    std::u16string catalog = u"tempdb";
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, sqlw(catalog), SQL_NTS), SQL_SUCCESS)
        << firstDiagnostic(dbc);
    SQLWCHAR name[64] = {};
    SQLINTEGER length = 0;
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_EQ(narrow(name), "tempdb");
    // The driver sends the name in brackets, as in "use [tempdb]". A "]" inside the name would
    // close the bracket early and let the rest run as a command, so such a name must be refused.
    std::u16string bad = u"x]; drop table y";
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, sqlw(bad), SQL_NTS), SQL_ERROR);
    std::u16string missing = u"no such db";
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, sqlw(missing), SQL_NTS), SQL_ERROR);
    // A native code other than 0 shows that the failure carries the server's own error number.
    EXPECT_NE(diagnostic(dbc).native, 0) << firstDiagnostic(dbc);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);

    std::vector<std::string> log = sessionLog("app=txncheck");
    // Gives the position of the first line that matches exactly, or -1. Because the checks below
    // compare positions, a missing line fails them too: -1 is not greater than 0, and position 0
    // is the LOGIN line.
    auto at = [&](const std::string& line) {
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i] == line)
                return static_cast<int>(i);
        return -1;
    };
    // Each level goes when it is set, under autocommit as under manual
    // commit; turning autocommit off turns chained mode on, turning it on
    // leaves chained mode and keeps the level.
    int serializable = at("OPTION cmd=1 opt=8 arg=03");
    int chainedOn = at("LANGUAGE set chained on");
    int repeatable = at("OPTION cmd=1 opt=8 arg=02");
    int commit = at("LANGUAGE commit");
    int chainedOff = at("LANGUAGE set chained off");
    EXPECT_GT(serializable, 0);
    EXPECT_GT(chainedOn, serializable);
    EXPECT_GT(repeatable, chainedOn);
    EXPECT_GT(commit, repeatable);
    EXPECT_GT(chainedOff, commit);
    // Level 1 was never asked for, so this option may not appear. It would mean that switching
    // autocommit had put the default level back.
    EXPECT_EQ(at("OPTION cmd=1 opt=8 arg=01"), -1);
    EXPECT_NE(at("LANGUAGE use [tempdb]"), -1);
}

TEST_F(SybConnect, AnIsolationLevelAskedWhileAnotherStatementHoldsRowsIsRefusedAndNotKept)
{
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret;SelectMethod=1;TransactionMode=1;APP=heldcheck"))))
        << firstDiagnostic(dbc);
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // SQLExecDirect takes a non-const pointer to its text, hence the casts here and in the other
    // tests.
    auto run = [&](const std::string& text) {
        return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
    };
    // Enough rows that the reply is still on the wire after the first fetch.
    std::string fill = "create table #held (n int, pad char(200))";
    // Each row holds a 4-byte number and 200 padded characters, so 600 rows come to at least
    // 122,400 bytes. All the inserts go to the server as one text.
    for (int i = 0; i < 600; ++i)
        fill += " insert into #held values (" + std::to_string(i) + ", 'x')";
    ASSERT_TRUE(SQL_SUCCEEDED(run(fill)));
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_EQ(setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS) << firstDiagnostic(dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(run("select n, pad from #held")));
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    // The select began the transaction: the level cannot change in it, the
    // call fails and says why, the level read back stays the one in force,
    // no option goes over the unread rows, and they all come.
    EXPECT_EQ(setAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_ERROR);
    EXPECT_EQ(diagnostic(dbc).state, "HY011") << firstDiagnostic(dbc);
    SQLUINTEGER level = 0;
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, &level, sizeof level, nullptr), SQL_SUCCESS);
    EXPECT_EQ(level, static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));
    // Starts at 1 for the row fetched before the refused call, so the loop has to deliver the
    // other 599. A smaller count would mean that the refusal cut off the reply.
    int fetched = 1;
    while (SQLFetch(stmt) == SQL_SUCCESS)
        ++fetched;
    EXPECT_EQ(fetched, 600);
    SQLCloseCursor(stmt);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << firstDiagnostic(dbc);
    // Runs a new transaction after the refused change. A driver that had kept the level for later
    // would send it about now, and the log check at the end would find it.
    ASSERT_TRUE(SQL_SUCCEEDED(run("select 1")));
    SQLCloseCursor(stmt);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << firstDiagnostic(dbc);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    for (const std::string& line : sessionLog("app=heldcheck"))
        EXPECT_NE(line, "OPTION cmd=1 opt=8 arg=03");
}

TEST_F(SybConnect, ManualCommitBracketsTheStatementsOfATransaction)
{
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret;SelectMethod=1;APP=manualcheck")))) << firstDiagnostic(dbc);
    ASSERT_EQ(setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS) << firstDiagnostic(dbc);
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select 1")), SQL_NTS)));
    SQLCloseCursor(stmt);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << firstDiagnostic(dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select 2")), SQL_NTS)));
    SQLCloseCursor(stmt);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS) << firstDiagnostic(dbc);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    std::vector<std::string> log = sessionLog("app=manualcheck");
    std::vector<std::string> seen;
    // The filter also lets the set-up query through, as it contains "select ", so that line stands
    // first in the expected list. "chained" is included to prove that this mode uses BEGIN
    // TRANSACTION and no chained commands.
    for (const std::string& line : log)
        if (line.find("TRANSACTION") != std::string::npos || line.find("select ") != std::string::npos ||
            line.find("chained") != std::string::npos)
            seen.push_back(line);
    // BEGIN TRANSACTION goes out with the first statement of a transaction, not when autocommit is
    // turned off and not directly after a commit. Nothing follows the rollback, because no further
    // statement is run.
    const std::vector<std::string> expected = {"LANGUAGE select @@maxpagesize exec sp_default_charset", "LANGUAGE BEGIN TRANSACTION",
                                               "LANGUAGE select 1", "LANGUAGE COMMIT TRANSACTION",
                                               "LANGUAGE BEGIN TRANSACTION", "LANGUAGE select 2",
                                               "LANGUAGE ROLLBACK TRANSACTION"};
    EXPECT_EQ(seen, expected);
}

// A transaction that the application's own text ended leaves nothing for
// SQLEndTran to end: it succeeds, and what the text rolled back stays
// rolled back; a transaction still open is ended as ever.
TEST_F(SybConnect, ATransactionTheTextEndedLeavesNothingToEnd)
{
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret;SelectMethod=1")))) << firstDiagnostic(dbc);
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    auto run = [&](const std::string& text) {
        SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
        // ODBC 3 reports SQL_NO_DATA for a delete that touches no rows, which happens with the
        // clean-up before the first case, so it counts as success.
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << text << ": " << rc;
        SQLINTEGER n = -1;
        SQLLEN length = 0;
        // A text without a result set has nothing to fetch and leaves n at -1; the count query
        // returns its number this way. SQLFreeStmt then closes a cursor if there is one, whereas
        // SQLCloseCursor reports an error when none is open.
        if (SQL_SUCCEEDED(SQLFetch(stmt)))
            SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, &length);
        SQLFreeStmt(stmt, SQL_CLOSE);
        return n;
    };
    run("create table #ended (n int)");
    ASSERT_EQ(setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS) << firstDiagnostic(dbc);
    struct Case {
        const char* text;
        SQLSMALLINT completion;
        int rowsAfter;
    };
    // The driver's own BEGIN counts as nesting level 1. In the first text "begin tran" makes it 2
    // and the rollback undoes everything: 0 rows, nothing to commit. In the second one commit
    // brings 2 down to 1, so the transaction is still open and SQLEndTran rolls the row back. In
    // the third two commits reach 0, so the row stays although a rollback is asked for. The last
    // two are plain transactions ended by SQLEndTran.
    for (const Case& c : {Case{"insert into #ended values (1) begin tran insert into #ended values (2) rollback tran",
                               SQL_COMMIT, 0},
                          Case{"insert into #ended values (1) begin tran commit tran", SQL_ROLLBACK, 0},
                          Case{"begin tran insert into #ended values (1) commit tran commit tran", SQL_ROLLBACK, 1},
                          Case{"insert into #ended values (1)", SQL_COMMIT, 1},
                          Case{"insert into #ended values (1)", SQL_ROLLBACK, 0}}) {
        // Empties the table and commits, so that each case starts with no rows and with no
        // transaction open.
        run("delete from #ended");
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << firstDiagnostic(dbc);
        run(c.text);
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, c.completion), SQL_SUCCESS) << c.text << ": " << firstDiagnostic(dbc);
        EXPECT_EQ(run("select count(*) from #ended"), c.rowsAfter) << c.text;
        // The count query has begun a transaction of its own under manual commit; it is ended here
        // so that it does not reach into the next case.
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << firstDiagnostic(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(SybConnect, TheFailoverAddressTakesOverWhenTheServerGoesAway)
{
    TestServer* primary = startServer({});
    TestServer* backup = startServer({});
    ASSERT_TRUE(primary->running() && backup->running());
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret;SelectMethod=1;FNA=" + address(*backup),
                                                          *primary))))
        << firstDiagnostic(dbc);
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    auto run = [&](const char* text) {
        SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
        // Closing fails harmlessly when the statement produced no cursor. The result of the
        // execution was saved before and is what the lambda returns.
        SQLCloseCursor(stmt);
        return rc;
    };
    ASSERT_TRUE(SQL_SUCCEEDED(run("select 1")));
    kill(primary->pid(), SIGKILL);
    primary->stop(5000);
    // The request under way is lost; the framework is told of the new link.
    EXPECT_EQ(run("select 2"), SQL_ERROR);
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512] = {};
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &length);
    EXPECT_STRNE(reinterpret_cast<char*>(state), "") << text;
    // Works on the same statement handle without a new connect by the application: the link to the
    // backup was made while "select 2" was failing or is made now. The attribute read below must
    // then report the connection as alive.
    EXPECT_TRUE(SQL_SUCCEEDED(run("select 3"))) << text;
    SQLUINTEGER dead = 7;
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    delete primary;
    delete backup;
}

TEST_F(SybConnect, TheInitializationStringRunsPieceByPiece)
{
    // The braces keep the semicolons inside one keyword value. The value splits into two commands;
    // the empty pieces between the double semicolon and after the last one send nothing, as the
    // log positions below show.
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(
        connectString("UID=sa;PWD=secret;APP=initcheck;InitializationString={set nocount on;;set textsize 100;}"))))
        << firstDiagnostic(dbc);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    std::vector<std::string> log = sessionLog("app=initcheck");
    ASSERT_GE(log.size(), 6u);
    // The positions fix the order: the commands run after the login options at entries 1 and 2 and
    // before the page size query at entry 5.
    EXPECT_EQ(log[2], "OPTION cmd=1 opt=34 arg=01");
    EXPECT_EQ(log[3], "LANGUAGE set nocount on");
    EXPECT_EQ(log[4], "LANGUAGE set textsize 100");
    EXPECT_EQ(log[5], "LANGUAGE select @@maxpagesize exec sp_default_charset");
    // A failing piece fails the connect with the server's message.
    EXPECT_EQ(driverConnect(connectString("UID=sa;PWD=secret;IS=select * from nosuchtable")), SQL_ERROR);
    EXPECT_NE(diagnostic(dbc).native, 0) << firstDiagnostic(dbc);
}

TEST_F(SybConnect, AnAlternateServerIsTriedWhenThePrimaryIsDown)
{
    int port = 0;
    {
        // The inner block ends the listener's life, so its port number remains but nobody listens
        // on it. A connect there is refused at once, and the alternate server has to take over.
        SilentServer closed; // bound and closed again: nothing listens there
        port = closed.port();
    }
    const std::string text = std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};NA=127.0.0.1," +
                             std::to_string(port) + ";UID=sa;PWD=secret;AlternateServers=(NetworkAddress=\"" +
                             address(server()) + "\")";
    SQLRETURN rc = driverConnect(text);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic(dbc);
    if (SQL_SUCCEEDED(rc)) {
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    }
}

// Each server of the connect loop has a login time-out of its own: a
// primary that never answers the login costs one time-out, and the
// alternate server is reached after it.
TEST_F(SybConnect, AnAlternateServerIsTriedWhenThePrimaryTimesOut)
{
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    const std::string text = std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};NA=127.0.0.1," +
                             std::to_string(silent.port()) + ";UID=sa;PWD=secret;LoginTimeout=2;" +
                             "AlternateServers=(NetworkAddress=\"" + address(server()) + "\")";
    auto start = std::chrono::steady_clock::now();
    SQLRETURN rc = driverConnect(text);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The connect succeeds with a notice instead of plain SQL_SUCCESS, so the application can
    // learn that it reached another server than the one it named. The text must hold that server's
    // address.
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << firstDiagnostic(dbc);
    EXPECT_EQ(diagnostic(dbc).state, "01000") << firstDiagnostic(dbc);
    EXPECT_NE(diagnostic(dbc).text.find(address(server())), std::string::npos) << firstDiagnostic(dbc);
    EXPECT_GE(seconds, 1.5);
    // The bound is made for the primary's single time-out of 2 seconds, so the alternate server
    // has to answer quickly once that has passed.
    EXPECT_LT(seconds, timebounds::upperLimit(2.0));
    if (SQL_SUCCEEDED(rc)) {
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    }
}

// A primary that never answers the login uses up its login time-out; the
// high-availability failover server then gets a time-out of its own and
// takes the connection (01000 names it).
TEST_F(SybConnect, TheFailoverServerIsTriedWhenThePrimaryTimesOut)
{
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const int refused = refusing.port();
    // The refused primary comes first and is disconnected in the loop. The connection made after
    // the silent one stays open for the query below, so the order matters.
    for (const int primary : {refused, silent.port()}) {
        SCOPED_TRACE(primary == refused ? "primary refused" : "primary silent");
        const std::string text = std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};NA=127.0.0.1," +
                                 std::to_string(primary) + ";UID=sa;PWD=secret;LoginTimeout=2;FNA=" +
                                 address(server());
        auto start = std::chrono::steady_clock::now();
        SQLRETURN rc = driverConnect(text);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << firstDiagnostic(dbc);
        EXPECT_LT(seconds, timebounds::upperLimit(2.0));
        if (primary != refused) {
            EXPECT_GE(seconds, 1.5); // the primary had its whole login time-out
        }
        // One record: the notice of the server reached, nothing of the primary.
        EXPECT_EQ(diagnostic(dbc).state, "01000") << firstDiagnostic(dbc);
        EXPECT_NE(diagnostic(dbc).text.find("127.0.0.1"), std::string::npos) << firstDiagnostic(dbc);
        EXPECT_EQ(diagnostic(dbc, 2).state, "none") << diagnostic(dbc, 2).text;
        if (primary == refused) {
            EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        }
    }
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // Runs a statement over the connection that the failover server took, which shows that it is
    // usable and not just reported as open.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select 7")), SQL_NTS)));
    SQLINTEGER v = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(v, 7);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

// The attempts share one handle, and each has to fail with a diagnostic of its own. A failure must
// therefore leave the handle ready for the next connect.
TEST_F(SybConnect, RequestedProtectionsAreNeverDropped)
{
    // TLS against a server that speaks plain TDS: the connect fails.
    EXPECT_EQ(driverConnect(connectString("UID=sa;PWD=secret;EncryptionMethod=1;ValidateServerCertificate=1")),
              SQL_ERROR);
    EXPECT_NE(firstDiagnostic(dbc), "none");
    // An encrypted password against a server that offers no challenge: the
    // password never goes in clear, and the server refuses the login.
    EXPECT_EQ(driverConnect(connectString("UID=sa;PWD=secret;PasswordEncryption=1")), SQL_ERROR);
    // The same state as for a wrong password: the attempt got as far as the login, and the server
    // turned it down.
    EXPECT_EQ(diagnostic(dbc).state, "28000") << firstDiagnostic(dbc);
    // Kerberos without a service principal name, and an unknown method.
    EXPECT_EQ(driverConnect(connectString("UID=sa;PWD=secret;AuthenticationMethod=4")), SQL_ERROR);
    EXPECT_NE(firstDiagnostic(dbc), "none");
    EXPECT_EQ(driverConnect(connectString("UID=sa;PWD=secret;AuthenticationMethod=3")), SQL_ERROR);
    EXPECT_NE(diagnostic(dbc).text.find("authentication method"), std::string::npos) << firstDiagnostic(dbc);
}

TEST_F(SybConnect, NonAsciiUserAndPasswordKeepTheirCharacters)
{
    // The server gets the names as UTF-8 bytes and the driver gets them as UTF-16, where U+00FC is
    // one unit instead of the bytes C3 BC. The login succeeds only if the driver converts them to
    // what the server compares with.
    TestServer* own = startServer({}, "j\xC3\xBCrgen", "p\xC3\xA4ss");
    ASSERT_TRUE(own->running());
    std::u16string in = wide(std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};NA=" + address(*own)) +
                        u";UID=j\u00FCrgen;PWD=p\u00E4ss";
    SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, sqlw(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic(dbc);
    SQLDisconnect(dbc);
    delete own;
}

TEST_F(SybConnect, ASecondStatementRunsWhileTheFirstHoldsPendingRows)
{
    ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret;SelectMethod=1;ArraySize=1;APP=extracheck"))))
        << firstDiagnostic(dbc);
    SQLHANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &first), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &second), SQL_SUCCESS);
    auto exec = [](SQLHANDLE stmt, const char* text) {
        return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
    };
    auto value = [](SQLHANDLE stmt) {
        SQLINTEGER v = -1;
        SQLLEN indicator = 0;
        SQLGetData(stmt, 1, SQL_C_SLONG, &v, sizeof v, &indicator);
        return v;
    };
    // Fetching one of three rows leaves two outstanding on the first statement while the second
    // one runs.
    ASSERT_TRUE(SQL_SUCCEEDED(exec(first, "select 1 union all select 2 union all select 3")));
    ASSERT_EQ(SQLFetch(first), SQL_SUCCESS);
    EXPECT_EQ(value(first), 1);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(second, "select 42")));
    ASSERT_EQ(SQLFetch(second), SQL_SUCCESS);
    EXPECT_EQ(value(second), 42);
    EXPECT_EQ(SQLCloseCursor(second), SQL_SUCCESS);
    // The first statement goes on with its own next row, 2, so the other statement neither closed
    // its cursor nor took its rows.
    ASSERT_EQ(SQLFetch(first), SQL_SUCCESS);
    EXPECT_EQ(value(first), 2);
    // Disconnect while both statements still stand: they let go of the
    // sessions first.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << firstDiagnostic(dbc);
    // The second statement logged in a session of its own.
    std::ifstream in(tempPath("server.log"));
    std::string line;
    int logins = 0;
    while (std::getline(in, line))
        logins += line.find("LOGIN user=sa app=extracheck") != std::string::npos ? 1 : 0;
    // One login belongs to the connect and one to the second statement. More would mean that a
    // session was opened without need, fewer that both statements shared one.
    EXPECT_EQ(logins, 2);
}

// The isolation level an application sets is the one every later
// statement runs at, as the server's @@isolation reports it: under
// autocommit (each statement a transaction of its own) as under manual
// commit, on both SelectMethods; on a statement's own session beside
// another statement's unread rows; and when set while those rows are
// unread, from the next statement on, without cutting them.
TEST_F(SybConnect, TheIsolationLevelSetHoldsForEveryLaterStatement)
{
    // Pairs the ODBC constant with the number the server reports: the constants are the bits 1, 2,
    // 4 and 8, the server counts 0 to 3. Neighbouring entries differ, so a level that was not
    // applied shows up at the next query. The list ends with level 0, which the check after the
    // loops depends on.
    const struct {
        SQLULEN odbc;
        int server;
    } levels[] = {{SQL_TXN_READ_UNCOMMITTED, 0}, {SQL_TXN_SERIALIZABLE, 3}, {SQL_TXN_REPEATABLE_READ, 2},
                  {SQL_TXN_READ_COMMITTED, 1}, {SQL_TXN_READ_UNCOMMITTED, 0}};
    auto exec = [](SQLHANDLE stmt, const char* text) {
        return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
    };
    auto number = [&](SQLHANDLE stmt, const char* text) {
        // The start value -1 is no isolation level, so a query that gave no number cannot pass for
        // one.
        SQLINTEGER v = -1;
        SQLLEN indicator = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(exec(stmt, text))) << text;
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << text;
        SQLGetData(stmt, 1, SQL_C_SLONG, &v, sizeof v, &indicator);
        SQLCloseCursor(stmt);
        return static_cast<int>(v);
    };
    for (int method : {0, 1}) {
        ASSERT_TRUE(SQL_SUCCEEDED(driverConnect(connectString("UID=sa;PWD=secret;ArraySize=1;SelectMethod=" +
                                                              std::to_string(method)))))
            << firstDiagnostic(dbc);
        SQLHANDLE a = nullptr, b = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &a), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &b), SQL_SUCCESS);
        // Autocommit is switched off and on again, so the levels are also checked after manual
        // commit has been used. The last value leaves autocommit on, which the part with the
        // unread rows needs.
        for (SQLULEN mode : {SQL_AUTOCOMMIT_ON, SQL_AUTOCOMMIT_OFF, SQL_AUTOCOMMIT_ON}) {
            ASSERT_EQ(setAttr(SQL_ATTR_AUTOCOMMIT, mode), SQL_SUCCESS) << firstDiagnostic(dbc);
            for (const auto& level : levels) {
                SCOPED_TRACE("SelectMethod " + std::to_string(method) + ", autocommit " + std::to_string(mode) +
                             ", level " + std::to_string(level.odbc));
                ASSERT_EQ(setAttr(SQL_ATTR_TXN_ISOLATION, level.odbc), SQL_SUCCESS) << firstDiagnostic(dbc);
                SQLUINTEGER readBack = 0;
                ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, &readBack, sizeof readBack, nullptr),
                          SQL_SUCCESS);
                EXPECT_EQ(readBack, level.odbc);
                EXPECT_EQ(number(a, "select @@isolation"), level.server);
                EXPECT_EQ(number(b, "select @@isolation"), level.server);
                // Under manual commit the two queries have opened a transaction, and the level
                // cannot be changed inside one. Without this commit the next setAttr would be
                // refused.
                if (mode == SQL_AUTOCOMMIT_OFF) {
                    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << firstDiagnostic(dbc);
                }
            }
        }
        // Under autocommit, b's rows stay unread on the connection's
        // session: a runs on a session of its own at the level in force, and
        // a level set now holds for a there at once and for b's next
        // statement, while b still reads every row of its own.
        ASSERT_TRUE(SQL_SUCCEEDED(exec(b, "select 1 union all select 2 union all select 3")));
        ASSERT_EQ(SQLFetch(b), SQL_SUCCESS);
        // 0 is the level that the last entry of the table left in force.
        EXPECT_EQ(number(a, "select @@isolation"), 0);
        EXPECT_EQ(setAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_SUCCESS) << firstDiagnostic(dbc);
        EXPECT_EQ(number(a, "select @@isolation"), 3);
        // Counts the row already fetched before the level changed, so three in all shows that no
        // row of b was lost.
        int fetched = 1;
        while (SQLFetch(b) == SQL_SUCCESS)
            ++fetched;
        EXPECT_EQ(fetched, 3);
        SQLCloseCursor(b);
        EXPECT_EQ(number(b, "select @@isolation"), 3);
        // A prepared statement described before the change runs at the new
        // level.
        ASSERT_EQ(SQLPrepare(b, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select @@isolation")), SQL_NTS),
                  SQL_SUCCESS);
        SQLSMALLINT columns = 0;
        // Asking for the column count has the statement described before the level changes. The
        // level goes from 3 to 2 afterwards, so a statement still tied to its earlier state would
        // report 3 at the check below.
        ASSERT_EQ(SQLNumResultCols(b, &columns), SQL_SUCCESS);
        EXPECT_EQ(setAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_REPEATABLE_READ), SQL_SUCCESS) << firstDiagnostic(dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(b)));
        SQLINTEGER level = -1;
        SQLLEN indicator = 0;
        ASSERT_EQ(SQLFetch(b), SQL_SUCCESS);
        SQLGetData(b, 1, SQL_C_SLONG, &level, sizeof level, &indicator);
        EXPECT_EQ(level, 2) << "SelectMethod " << method;
        SQLCloseCursor(b);
        SQLFreeHandle(SQL_HANDLE_STMT, a);
        SQLFreeHandle(SQL_HANDLE_STMT, b);
        ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    }
}

TEST_F(SybConnect, TlsTakesEffectFromTheKeywordsAndTheInterfacesFile)
{
    std::string why;
    const TlsCerts* certs = TlsCerts::get(&why);
    ASSERT_NE(certs, nullptr) << why;
    TestServer* own = startServer({"--tls-cert", certs->serverPem, "--tls-key", certs->serverKey});
    ASSERT_TRUE(own->running());
    const std::string trusted = "UID=sa;PWD=secret;TrustStore=" + certs->caPem + ";HostNameInCertificate=localhost";
    EXPECT_TRUE(SQL_SUCCEEDED(driverConnect(connectString(trusted + ";EncryptionMethod=1", *own))))
        << firstDiagnostic(dbc);
    SQLDisconnect(dbc);
    // A certificate from a root nobody trusts is refused, not ignored.
    EXPECT_EQ(driverConnect(connectString("UID=sa;PWD=secret;EncryptionMethod=1;ValidateServerCertificate=1;"
                                          "TrustStore=" + certs->otherCaPem, *own)),
              SQL_ERROR);
    EXPECT_EQ(diagnostic(dbc).state, "08001") << firstDiagnostic(dbc);
    // A name the certificate does not carry, and a trust store that cannot be
    // read, say what to fix: the names on both sides, the store's path.
    EXPECT_EQ(driverConnect(connectString("UID=sa;PWD=secret;EncryptionMethod=1;TrustStore=" + certs->caPem +
                                          ";HostNameInCertificate=db.example", *own)),
              SQL_ERROR);
    // The record is copied at once, because the next connect on the same handle replaces the
    // diagnostics.
    NarrowDiag mismatch = diagnostic(dbc);
    EXPECT_EQ(mismatch.state, "08001") << mismatch.text;
    for (const char* word : {"localhost", "db.example", "HostNameInCertificate"})
        EXPECT_NE(mismatch.text.find(word), std::string::npos) << word << ": " << mismatch.text;
    const std::string missing = tempPath("no-such-ca.pem");
    EXPECT_EQ(driverConnect(connectString("UID=sa;PWD=secret;EncryptionMethod=1;TrustStore=" + missing, *own)),
              SQL_ERROR);
    NarrowDiag unread = diagnostic(dbc);
    EXPECT_EQ(unread.state, "08001") << unread.text;
    EXPECT_NE(unread.text.find(missing), std::string::npos) << unread.text;
    // An interfaces-file address marked ssl goes over TLS.
    const std::string file = tempPath("ssl.ini");
    // The ",ssl" at the end of the address is what asks for TLS: the string below carries no
    // EncryptionMethod. It is built by hand because connectString would add NA, which may not
    // stand beside SRVR.
    std::ofstream(file) << "[tlssrv]\nquery=tcp,127.0.0.1," << own->port() << ",ssl\n";
    std::string text = std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};SRVR=tlssrv;IF=" + file + ";" + trusted;
    EXPECT_TRUE(SQL_SUCCEEDED(driverConnect(text))) << firstDiagnostic(dbc);
    SQLDisconnect(dbc);
    delete own;
}

TEST_F(SybConnect, EncryptedPasswordTakesEffect)
{
    // The counterpart of the refused attempt in RequestedProtectionsAreNeverDropped: the keyword
    // is the same, but this server is started with --encrypt-password, so the login has to
    // succeed.
    TestServer* own = startServer({"--encrypt-password"});
    ASSERT_TRUE(own->running());
    SQLRETURN rc = driverConnect(connectString("UID=sa;PWD=secret;PasswordEncryption=1", *own));
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic(dbc);
    SQLDisconnect(dbc);
    delete own;
}

} // namespace
