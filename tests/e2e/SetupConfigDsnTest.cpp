// The data-source setup reached as unixODBC reaches it: SQLConfigDataSource
// loads the driver's Setup library and calls ConfigDSN. Requests without a
// window write odbc.ini at once; with one, the property sheet runs in the
// headless dialog host from a script, and the log shows what a user saw.
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <odbcinst.h>
#include <odbcinstext.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// The keys of one section of an ini file, key case kept.
std::map<std::string, std::string> section(const std::string& file, const std::string& name)
{
    std::map<std::string, std::string> keys;
    std::istringstream in(readFile(file));
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inside = line == "[" + name + "]";
            continue;
        }
        std::size_t eq = line.find('=');
        if (!inside || eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        keys[key] = value;
    }
    return keys;
}

std::string list(std::initializer_list<std::string> pairs)
{
    std::string out;
    for (const std::string& p : pairs) {
        out += p;
        out += '\0';
    }
    out += '\0';
    return out;
}

const char* const kKeyedDriver = "Keyed ASE";

class Setup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = startSuiteServer();
        dir = testsupport::scratchDirectory("wdase-setupdsn");
        setenv("WDASE_DIALOG_SCRIPT", (dir + "/script").c_str(), 1);
        setenv("WDASE_DIALOG_LOG", (dir + "/log").c_str(), 1);
        fixture = new OdbcIniFixture;
        fixture->addDriver(kKeyedDriver, OdbcIniFixture::defaultDriverPath(), {"PasswordKey = site key 2026"});
        fixture->addDataSource("kept", {"NetworkAddress = 127.0.0.1," + std::to_string(server->port())});
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete server;
        unsetenv("WDASE_DIALOG_SCRIPT");
        unsetenv("WDASE_DIALOG_LOG");
    }
    std::string odbcIni() const { return fixture->directory() + "/odbc.ini"; }
    std::string address() const { return "127.0.0.1," + std::to_string(server->port()); }
    // Runs a request with a window and a script; the log it wrote.
    std::string runSheet(WORD request, const std::string& attributes, const std::string& script,
                         BOOL* result = nullptr)
    {
        writeFile(dir + "/script", script);
        std::remove((dir + "/log").c_str());
        BOOL ok = SQLConfigDataSource(reinterpret_cast<HWND>(1), request, OdbcIniFixture::kDriverName,
                                      attributes.c_str());
        if (result != nullptr)
            *result = ok;
        return readFile(dir + "/log");
    }

    static TestServer* server;
    static OdbcIniFixture* fixture;
    static std::string dir;
};

TestServer* Setup::server = nullptr;
OdbcIniFixture* Setup::fixture = nullptr;
std::string Setup::dir;

TEST_F(Setup, AddConfigureAndRemoveWithoutAWindow)
{
    std::string add = list({"DSN=plain", "NA=" + address(), "UID=sa", "OptimizePrepare=2 - Full",
                            "TrustStorePassword=hush", "DESCRIPTION=first"});
    ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, add.c_str()));
    auto keys = section(odbcIni(), "plain");
    EXPECT_EQ(keys["Driver"], OdbcIniFixture::kDriverName);
    EXPECT_EQ(keys["NetworkAddress"], address());
    EXPECT_EQ(keys["LOGONID"], "sa");             // the short key fills the long key's row
    EXPECT_EQ(keys["OptimizePrepare"], "2");      // the number of a list item
    EXPECT_EQ(keys["SelectMethod"], "0");
    EXPECT_EQ(keys["ArraySize"], "50");           // defaults are written too
    EXPECT_EQ(keys["GSSClient"], "native");
    // The driver's own default: a data source the setup wrote reads times as
    // one without the keyword does.
    EXPECT_EQ(keys["TruncateTimeTypeFractions"], "1");
    // The password is stored scrambled: U+00FF (UTF-8 in the file), then
    // four hex digits a unit.
    std::string stored = keys["TrustStorePassword"];
    ASSERT_EQ(stored.size(), 2u + 4 * 4) << stored;
    EXPECT_EQ(stored.substr(0, 2), "\xC3\xBF");
    EXPECT_EQ(stored.find("hush"), std::string::npos);

    // Configure: what the list does not name comes from the profile, and the
    // stored password is kept as it was.
    std::string configure = list({"DSN=plain", "DESCRIPTION=second"});
    ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_CONFIG_DSN, OdbcIniFixture::kDriverName, configure.c_str()));
    keys = section(odbcIni(), "plain");
    EXPECT_EQ(keys["DESCRIPTION"], "second");
    EXPECT_EQ(keys["LOGONID"], "sa");
    EXPECT_EQ(keys["TrustStorePassword"], stored);
    EXPECT_EQ(keys["OptimizePrepare"], "2");

    std::string remove = list({"DSN=plain"});
    ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_REMOVE_DSN, OdbcIniFixture::kDriverName, remove.c_str()));
    EXPECT_TRUE(section(odbcIni(), "plain").empty());
    EXPECT_FALSE(section(odbcIni(), "kept").empty());
}

// The driver's PasswordKey setting scrambles what its setup stores; without
// it the stored form is the one written before the setting existed.
TEST_F(Setup, StoredPasswordsFollowTheDriversKey)
{
    std::string add = list({"DSN=unkeyed", "TrustStorePassword=hush"});
    ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, add.c_str()));
    EXPECT_EQ(section(odbcIni(), "unkeyed")["TrustStorePassword"], "\xC3\xBF" "2BD6C438A0F0D4FA");

    add = list({"DSN=keyed", "TrustStorePassword=hush"});
    ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, kKeyedDriver, add.c_str()));
    std::string stored = section(odbcIni(), "keyed")["TrustStorePassword"];
    ASSERT_EQ(stored.size(), 2u + 4 * 4) << stored;
    EXPECT_EQ(stored.substr(0, 2), "\xC3\xBF");
    EXPECT_NE(stored, section(odbcIni(), "unkeyed")["TrustStorePassword"]);

    for (const char* dsn : {"unkeyed", "keyed"}) {
        std::string remove = list({std::string("DSN=") + dsn});
        EXPECT_TRUE(SQLConfigDataSource(nullptr, ODBC_REMOVE_DSN,
                                        dsn == std::string("keyed") ? kKeyedDriver : OdbcIniFixture::kDriverName,
                                        remove.c_str()));
    }
}

TEST_F(Setup, BadRequestsFail)
{
    // An invalid name, and an attribute list that asks the setup to write
    // through an address it names.
    std::string bad = list({"DSN=bad[name", "NA=h,1"});
    EXPECT_FALSE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, bad.c_str()));
    EXPECT_TRUE(section(odbcIni(), "bad[name").empty());
    std::string address = list({"DSN=x", "SAVEFILE=/tmp/x.dsn", "OutStrAddr=0x0000000000001000"});
    EXPECT_FALSE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, address.c_str()));
    EXPECT_TRUE(section(odbcIni(), "x").empty());
}

// Each refusal leaves its reason with the installer, read back through
// SQLInstallerError with the code that fits it.
TEST_F(Setup, RefusedRequestsSayWhyThroughTheInstaller)
{
    struct Case {
        WORD request;
        std::string attributes;
        DWORD code;
        std::string says;
    } const cases[] = {
        {ODBC_ADD_DSN, list({"DSN=bad[name", "NA=h,1"}), ODBC_ERROR_INVALID_NAME, "Invalid data source name bad[name"},
        {ODBC_ADD_DSN, list({"NA=h,1"}), ODBC_ERROR_INVALID_NAME, "needs DSN=name"},
        {ODBC_ADD_DSN, list({"DSN=twice", "UID=a", "UID=b"}), ODBC_ERROR_INVALID_KEYWORD_VALUE, "given twice"},
        {ODBC_ADD_DSN, list({"DSN=pairless", "JUSTAWORD"}), ODBC_ERROR_INVALID_KEYWORD_VALUE, "KEY=VALUE"},
        {ODBC_CONFIG_DSN, list({"DSN=kept", "UID=a", "uid=b"}), ODBC_ERROR_INVALID_KEYWORD_VALUE, "given twice"},
        {ODBC_ADD_DSN, list({"DSN=x", "SAVEFILE=/tmp/x.dsn"}), ODBC_ERROR_REQUEST_FAILED, "SAVEFILE"},
        // A value the driver would refuse is not stored: it is named with its
        // keyword and what the keyword takes.
        {ODBC_ADD_DSN, list({"DSN=badtimeout", "LoginTimeout=abc"}), ODBC_ERROR_INVALID_KEYWORD_VALUE,
         "The value \"abc\" of the keyword LoginTimeout is not valid: it takes a whole number"},
        {ODBC_ADD_DSN, list({"DSN=badmethod", "SelectMethod=7"}), ODBC_ERROR_INVALID_KEYWORD_VALUE,
         "The value \"7\" of the keyword SelectMethod is not valid: it takes 0 - Cursor,1 - Direct"},
        {ODBC_ADD_DSN, list({"DSN=badsize", "AS=-"}), ODBC_ERROR_INVALID_KEYWORD_VALUE, "keyword ArraySize"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(SQLConfigDataSource(nullptr, c.request, OdbcIniFixture::kDriverName, c.attributes.c_str()))
            << c.says;
        std::string seen;
        bool found = false;
        for (WORD i = 1; i <= 8; ++i) {
            DWORD code = 0;
            char text[512] = {0};
            WORD n = 0;
            if (SQLInstallerError(i, &code, text, sizeof text, &n) != SQL_SUCCESS &&
                SQLInstallerError(i, &code, text, sizeof text, &n) != SQL_SUCCESS_WITH_INFO)
                break;
            seen += std::to_string(code) + " " + text + "\n";
            found = found || (code == c.code && std::string(text).find(c.says) != std::string::npos);
        }
        EXPECT_TRUE(found) << c.says << " not among:\n" << seen;
    }
    for (const char* name : {"twice", "pairless", "badtimeout", "badmethod", "badsize"})
        EXPECT_TRUE(section(odbcIni(), name).empty()) << name;
}

// An administrator's Add with no name starts from the defaults, not from
// another data source of the file.
TEST_F(Setup, AnAddWithoutANameStartsFromTheDefaults)
{
    BOOL ok = 0;
    std::string log = runSheet(ODBC_ADD_DSN, list({}), "dump\nset 401 unnamed\nok\n", &ok);
    EXPECT_TRUE(ok) << log;
    EXPECT_NE(log.find("control 401 text=\"\" enabled"), std::string::npos) << log;
    auto keys = section(odbcIni(), "unnamed");
    EXPECT_EQ(keys["ArraySize"], "50") << readFile(odbcIni());
    EXPECT_EQ(keys["NetworkAddress"], "");
    EXPECT_EQ(keys["SelectMethod"], "0");
    EXPECT_EQ(keys["Driver"], OdbcIniFixture::kDriverName);
    std::string remove = list({"DSN=unnamed"});
    EXPECT_TRUE(SQLConfigDataSource(nullptr, ODBC_REMOVE_DSN, OdbcIniFixture::kDriverName, remove.c_str()));
}

TEST_F(Setup, TheSheetRenamesWithOkAndKeepsAllOnCancel)
{
    std::string add = list({"DSN=before", "NA=" + address(), "UID=sa"});
    ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, add.c_str()));

    BOOL ok = 0;
    std::string log = runSheet(ODBC_CONFIG_DSN, list({"DSN=before"}),
                               "set 402 edited but cancelled\ncancel\n", &ok);
    EXPECT_FALSE(ok) << log;
    EXPECT_NE(log.find("sheet ended cancel"), std::string::npos) << log;
    EXPECT_EQ(section(odbcIni(), "before")["DESCRIPTION"], "");

    log = runSheet(ODBC_CONFIG_DSN, list({"DSN=before"}),
                   "set 401 after\nset 402 renamed\npage 2\nset 301 operator\nok\n", &ok);
    EXPECT_TRUE(ok) << log;
    EXPECT_TRUE(section(odbcIni(), "before").empty()) << readFile(odbcIni());
    auto keys = section(odbcIni(), "after");
    EXPECT_EQ(keys["DESCRIPTION"], "renamed");
    EXPECT_EQ(keys["LOGONID"], "operator");
    EXPECT_EQ(keys["NetworkAddress"], address());

    // A bad name keeps the sheet open with a box; the script then cancels.
    log = runSheet(ODBC_CONFIG_DSN, list({"DSN=after"}), "set 401 no;good\nok\n", &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("box Error: Invalid data source name."), std::string::npos) << log;
    EXPECT_NE(log.find("script: ok refused"), std::string::npos) << log;
    EXPECT_FALSE(section(odbcIni(), "after").empty());
}

// A rename onto the name of another data source, or an Add of a name that
// is taken, is refused with a box that says so: the other data source
// keeps its settings, and the sheet stays open for another name.
TEST_F(Setup, ANameTakenByAnotherDataSourceIsRefused)
{
    std::string first = list({"DSN=takenA", "NA=" + address(), "DESCRIPTION=first"});
    std::string second = list({"DSN=takenB", "NA=" + address(), "DESCRIPTION=second"});
    ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, first.c_str()));
    ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, second.c_str()));
    struct Case {
        const char* name;
        WORD request;
        std::string attributes;
        std::string script;
    } const cases[] = {
        {"rename", ODBC_CONFIG_DSN, list({"DSN=takenA"}), "set 401 takenB\nset 402 overwritten\nok\n"},
        {"rename, other case", ODBC_CONFIG_DSN, list({"DSN=takenA"}), "set 401 TAKENB\nset 402 overwritten\nok\n"},
        {"add", ODBC_ADD_DSN, list({}), "set 401 takenB\nset 402 overwritten\nok\n"},
        {"add of a given name", ODBC_ADD_DSN, list({"DSN=takenB"}), "dump\nset 402 overwritten\nok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BOOL ok = 1;
        std::string log = runSheet(c.request, c.attributes, c.script, &ok);
        EXPECT_FALSE(ok) << log;
        EXPECT_NE(log.find("A data source named"), std::string::npos) << log;
        EXPECT_NE(log.find("exists already"), std::string::npos) << log;
        EXPECT_NE(log.find("script: ok refused"), std::string::npos) << log;
        EXPECT_EQ(section(odbcIni(), "takenA")["DESCRIPTION"], "first") << readFile(odbcIni());
        EXPECT_EQ(section(odbcIni(), "takenB")["DESCRIPTION"], "second") << readFile(odbcIni());
    }
    // An Add of a given name that is taken lets the user choose another.
    BOOL ok = 0;
    std::string log =
        runSheet(ODBC_ADD_DSN, list({"DSN=takenB"}), "dump\nset 401 takenC\nset 402 third\nok\n", &ok);
    EXPECT_TRUE(ok) << log;
    EXPECT_NE(log.find("control 401 text=\"takenB\" enabled"), std::string::npos) << log;
    EXPECT_EQ(section(odbcIni(), "takenC")["DESCRIPTION"], "third");
    EXPECT_EQ(section(odbcIni(), "takenB")["DESCRIPTION"], "second");
    // Saving a sheet twice (Apply, then OK) saves the same data source.
    log = runSheet(ODBC_ADD_DSN, list({}), "set 401 takenD\napply\nset 402 fourth\nok\n", &ok);
    EXPECT_TRUE(ok) << log;
    EXPECT_EQ(section(odbcIni(), "takenD")["DESCRIPTION"], "fourth") << log;
    for (const char* name : {"takenA", "takenB", "takenC", "takenD"}) {
        std::string remove = list({std::string("DSN=") + name});
        EXPECT_TRUE(SQLConfigDataSource(nullptr, ODBC_REMOVE_DSN, OdbcIniFixture::kDriverName, remove.c_str()));
    }
}

TEST_F(Setup, PageRulesFollowTheChoices)
{
    std::string add = list({"DSN=rules", "NA=" + address()});
    ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, add.c_str()));
    std::string log = runSheet(ODBC_CONFIG_DSN, list({"DSN=rules"}),
                               "set 363 /etc/sql.ini\ndump\n"
                               "set 363 \nset 335 \ndump\n"
                               "page 2\ndump\nselect 383 4\nselect 388 1\ndump\n"
                               "page 5\ndump\nselect 395 1\ndump\n"
                               "page 6\ndump\ncheck 502 1\ndump\ncancel\n");
    auto block = [&log](int n) {
        // The control lines of the n-th dump (0 first).
        std::size_t at = 0;
        for (int k = 0; k <= n && at != std::string::npos; ++k) {
            at = log.find("dump\n", at);
            if (at != std::string::npos)
                at += 5;
        }
        if (at == std::string::npos)
            return std::string();
        std::size_t end = at;
        while (log.compare(end, 8, "control ") == 0)
            end = log.find('\n', end) + 1;
        return log.substr(at, end - at);
    };
    // An interfaces file disables and empties the address; clearing both
    // enables everything again.
    EXPECT_NE(block(0).find("control 335 text=\"\" disabled"), std::string::npos) << log;
    EXPECT_NE(block(1).find("control 335 text=\"\" enabled"), std::string::npos) << log;
    EXPECT_NE(block(1).find("control 363 text=\"\" enabled"), std::string::npos) << log;
    // Security: Kerberos and TLS fields follow their lists.
    EXPECT_NE(block(2).find("control 384 text=\"\" disabled"), std::string::npos) << log;
    EXPECT_NE(block(2).find("control 389 text=\"\" disabled"), std::string::npos) << log;
    EXPECT_NE(block(3).find("control 384 text=\"\" enabled"), std::string::npos) << log;
    EXPECT_NE(block(3).find("control 301 text=\"\" disabled"), std::string::npos) << log;
    EXPECT_NE(block(3).find("control 389 text=\"\" enabled"), std::string::npos) << log;
    // Failover mode 0 disables granularity and preconnect.
    EXPECT_NE(block(4).find("control 396 text=\"0 - Non-Atomic\" disabled"), std::string::npos) << log;
    EXPECT_NE(block(5).find("control 396 text=\"0 - Non-Atomic\" enabled"), std::string::npos) << log;
    // Pooling off disables its settings.
    EXPECT_NE(block(6).find("control 507 text=\"100\" disabled"), std::string::npos) << log;
    EXPECT_NE(block(7).find("control 507 text=\"100\" enabled"), std::string::npos) << log;
}

TEST_F(Setup, ANewDataSourceStartsWithPartialPrepare)
{
    std::string log = runSheet(ODBC_ADD_DSN, list({"DSN=fresh"}), "page 4\ndump\ncancel\n");
    EXPECT_NE(log.find("control 315 text=\"1 - Partial\""), std::string::npos) << log;
    EXPECT_NE(log.find("control 316 text=\"0 - Cursor\""), std::string::npos) << log;
    EXPECT_TRUE(section(odbcIni(), "fresh").empty());
}

TEST_F(Setup, TestConnectShowsOneBoxPerDiagnostic)
{
    // An interfaces file that is not there fails the connect before any
    // prompt; the alternate server and the retries never reach the test.
    std::string add = list({"DSN=unreachable", "IF=" + dir + "/missing.ini", "IFSN=nosuch", "UID=sa",
                            "LoginTimeout=2", "AlternateServers=(NetworkAddress=" + address() + ")",
                            "ConnectionRetryCount=3"});
    ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, add.c_str()));
    std::string log = runSheet(ODBC_CONFIG_DSN, list({"DSN=unreachable"}), "click 876\ncancel\n");
    EXPECT_NE(log.find("box Test Connect Error: "), std::string::npos) << log;
    EXPECT_EQ(log.find("dialog 1 opened"), std::string::npos) << log;
    EXPECT_EQ(log.find("Connection established"), std::string::npos) << log;
    // The sheet applied (saved) before it connected.
    EXPECT_EQ(section(odbcIni(), "unreachable")["LoginTimeout"], "2");
}

TEST_F(Setup, TestConnectPromptsForThePasswordAndSucceeds)
{
    // A description that would add a user id of its own if it went into the
    // connection string unquoted.
    std::string add = list({"DSN=reachable", "NA=" + address(), "UID=sa", "DESCRIPTION=note;UID=other",
                            "AlternateServers=(NetworkAddress=127.0.0.1,1)", "Databases=master,tempdb"});
    ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, add.c_str()));
    std::string log = runSheet(ODBC_CONFIG_DSN, list({"DSN=reachable"}),
                               "click 876\ndump\nset 302 secret\nok\ncancel\n");
    // The driver's logon dialog asks for the missing password inside the test.
    EXPECT_NE(log.find("dialog 1 opened"), std::string::npos) << log;
    EXPECT_NE(log.find("control 301 text=\"sa\""), std::string::npos) << log;
    EXPECT_NE(log.find("box Test Connect: Connection established!"), std::string::npos) << log;
    EXPECT_EQ(log.find("Test Connect Error"), std::string::npos) << log;
    // The logon dialog's list of databases is the setup's own: the connect
    // is not told of it, so it warns of no unused keyword.
    EXPECT_EQ(log.find("Databases"), std::string::npos) << log;
    EXPECT_EQ(readFile(odbcIni()).find("secret"), std::string::npos);
}

TEST_F(Setup, PropertiesForTheConfigurationTools)
{
    HODBCINSTPROPERTY first = nullptr;
    ASSERT_EQ(ODBCINSTConstructProperties(const_cast<char*>(OdbcIniFixture::kDriverName), &first), ODBCINST_SUCCESS);
    std::map<std::string, HODBCINSTPROPERTY> byName;
    for (HODBCINSTPROPERTY p = first; p != nullptr; p = p->pNext)
        byName[p->szName] = p;
    ASSERT_TRUE(byName.count("OptimizePrepare"));
    EXPECT_STREQ(byName["OptimizePrepare"]->szValue, "1 - Partial");
    EXPECT_EQ(byName["OptimizePrepare"]->nPromptType, ODBCINST_PROMPTTYPE_LISTBOX);
    ASSERT_NE(byName["OptimizePrepare"]->aPromptData, nullptr);
    EXPECT_STREQ(byName["OptimizePrepare"]->aPromptData[2], "2 - Full");
    ASSERT_TRUE(byName.count("NetworkAddress"));
    EXPECT_EQ(byName["NetworkAddress"]->nPromptType, ODBCINST_PROMPTTYPE_TEXTEDIT);
    EXPECT_STREQ(byName["ArraySize"]->szValue, "50");
    EXPECT_EQ(byName.count("TrustStorePassword"), 0u);
    // Each property once, whatever its case: the installer's own Name,
    // Description and Driver are not offered again.
    std::map<std::string, int> times;
    for (HODBCINSTPROPERTY p = first; p != nullptr; p = p->pNext) {
        std::string lower = p->szName;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        ++times[lower];
    }
    for (const auto& [name, n] : times)
        EXPECT_EQ(n, 1) << name;
    EXPECT_EQ(times["description"], 1);
    ODBCINSTDestructProperties(&first);
}

// A request with a parent window whose sheet cannot be shown (no display,
// no dialog script) fails with its reason for SQLInstallerError.
TEST(SetupWithoutDisplay, ASheetThatCannotBeShownSaysWhy)
{
    unsetenv("WDASE_DIALOG_SCRIPT");
    unsetenv("WDASE_DIALOG_LOG");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    OdbcIniFixture fixture;
    std::string add = list({"DSN=nodisplay", "NA=h,1"});
    EXPECT_FALSE(SQLConfigDataSource(reinterpret_cast<HWND>(1), ODBC_ADD_DSN, OdbcIniFixture::kDriverName,
                                     add.c_str()));
    DWORD code = 0;
    char text[512] = {0};
    WORD n = 0;
    SQLRETURN rc = SQLInstallerError(1, &code, text, sizeof text, &n);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc;
    EXPECT_EQ(code, static_cast<DWORD>(ODBC_ERROR_REQUEST_FAILED));
    EXPECT_NE(std::string(text).find("setup dialog cannot be opened"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("no display"), std::string::npos) << text;
    EXPECT_TRUE(section(fixture.directory() + "/odbc.ini", "nodisplay").empty());
}

} // namespace
