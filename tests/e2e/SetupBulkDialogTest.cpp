// The setup's bulk dialogs as a user meets them: SQLConfigDataSource opens
// the property sheet in the headless dialog host, the script goes to the
// Bulk page and runs the load, verify and export dialogs against the test
// server with scripted file dialogs; the log holds the message boxes, the
// server's rows and the written files are read back. The dialogs remember
// their fields for the process: each test runs in a process of its own, so
// that it stands alone when the program runs whole.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ServerLog.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <odbcinst.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string readFile(const std::string& path)
{
    return readWholeFile(path);
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The "box ..." lines of a log, in order.
std::vector<std::string> boxes(const std::string& log)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("box ", 0) == 0)
            out.push_back(line.substr(4));
    return out;
}

bool has(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

std::string config(const std::string& columns)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<table codepage=\"UTF-8\">\r\n  <row>\r\n" + columns +
           "  </row>\r\n</table>\r\n";
}

// The logon dialog's answer.
const std::string kLogon = "set 302 secret\nok\n";

const std::string kColumns = "    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
                             "    <column datatype=\"VARCHAR\" length=\"20\" sourcecodepage=\"UTF-8\">name</column>\r\n";

class SetupBulk : public ::testing::Test {
protected:
    // The test's body in a child process that loads the Driver Manager and
    // the driver afresh (the parent never does); its failures fail the test.
    // A child that hangs (a dialog waiting for a line its script lacks, a
    // connect that never ends) ends the program past the watchdog's bound,
    // and goes with it.
    template <typename F>
    void isolated(F body)
    {
        std::fflush(nullptr);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(2);
            body();
            std::fflush(nullptr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        // Started after the fork: a thread still starting when the process
        // forks can leave the child a lock held for good.
        Watchdog watchdog("a bulk dialog test's process", 240);
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test's process ended with " << status;
    }
    static void SetUpTestSuite()
    {
        // The machine's ANSI code page for the export's default choice.
        setenv("LC_ALL", "en_US.ISO-8859-15", 1);
        server = startSuiteServer();
        dir = testsupport::scratchDirectory("wdase-setupbulk");
        setenv("WDASE_DIALOG_SCRIPT", (dir + "/script").c_str(), 1);
        setenv("WDASE_DIALOG_LOG", (dir + "/log").c_str(), 1);
        fixture = new OdbcIniFixture;
        fixture->addDataSource("nowhere", {"NetworkAddress = 127.0.0.1,1", "LOGONID = sa", "LoginTimeout = 2"});
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete server;
        unsetenv("WDASE_DIALOG_SCRIPT");
        unsetenv("WDASE_DIALOG_LOG");
        unsetenv("LC_ALL");
    }
    std::string address() const { return "127.0.0.1," + std::to_string(server->port()); }
    // A data source of the test server. The setup stores no login
    // password, so each connect of a dialog asks for it (kLogon answers).
    void addDataSource(const std::string& name)
    {
        std::string list = "DSN=" + name + std::string(1, '\0') + "NA=" + address() + std::string(1, '\0') +
                           "UID=sa" + std::string(2, '\0');
        ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, list.c_str()));
    }
    // Configures the data source with the sheet under a script; the log.
    std::string runSheet(const std::string& name, const std::string& script)
    {
        writeFile(dir + "/script", script);
        std::remove((dir + "/log").c_str());
        std::string list = "DSN=" + name + std::string(2, '\0');
        SQLConfigDataSource(reinterpret_cast<HWND>(1), ODBC_CONFIG_DSN, OdbcIniFixture::kDriverName, list.c_str());
        return readFile(dir + "/log");
    }
    // A connection of its own through the Driver Manager.
    void connect(OdbcHandles& h)
    {
        ASSERT_TRUE(h.driverConnect("DRIVER={" + std::string(OdbcIniFixture::kDriverName) + "};NA=" + address() +
                                    ";UID=sa;PWD=x"))
            << h.error();
        h.stmt = h.newStatement();
    }
    void exec(OdbcHandles& h, const std::string& sql)
    {
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, sql))) << sql << ": " << h.stmtState();
    }
    std::vector<std::string> rows(OdbcHandles& h, const std::string& sql)
    {
        std::vector<std::string> out;
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        if (!SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, sql))) {
            ADD_FAILURE() << sql << ": " << h.stmtState();
            return out;
        }
        while (SQL_SUCCEEDED(SQLFetch(h.stmt))) {
            char a[64] = {0}, b[64] = {0};
            SQLLEN n = 0;
            SQLGetData(h.stmt, 1, SQL_C_CHAR, a, sizeof a, &n);
            SQLGetData(h.stmt, 2, SQL_C_CHAR, b, sizeof b, &n);
            out.push_back(std::string(a) + "|" + (n == SQL_NULL_DATA ? "NULL" : b));
        }
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        return out;
    }

    static TestServer* server;
    static OdbcIniFixture* fixture;
    static std::string dir;
};

TestServer* SetupBulk::server = nullptr;
OdbcIniFixture* SetupBulk::fixture = nullptr;
std::string SetupBulk::dir;

TEST_F(SetupBulk, LoadVerifyAndExportRunAgainstTheServer)
{
    isolated([&] {
        addDataSource("bulkdsn");
        OdbcHandles h;
        connect(h);
        exec(h, "create table people (id int not null, name varchar(20) null)");
        // A data file named in capitals: the configuration and log names are
        // derived from it without its ".CSV".
        writeFile(dir + "/people.CSV", "1,\"ann\"\r\n2,\"bob\"\r\n3,\"cy\"\r\n");
        writeFile(dir + "/people.xml", config(kColumns));
        writeFile(dir + "/extra.xml", config(kColumns + "    <column datatype=\"BIT\">flag</column>\r\n"));
        exec(h, "create table bins (data binary(4) null)");
        writeFile(dir + "/bins.xml", config("    <column datatype=\"INTEGER\">data</column>\r\n"));
        std::string log = runSheet("bulkdsn",
                                   "page 7\n"
                                   "set 712 500\n"
                                   "click 709\n"
                                   "set 716 people\n"
                                   "file " + dir + "/people.CSV\n"
                                   "click 715\n"
                                   "dump\n"
                                   "click 709\n" + kLogon +
                                   "cancel\n"
                                   // Verify: a matching file, one with an extra column, one the table refuses.
                                   "click 710\n"
                                   "dump\n"
                                   "click 710\n" + kLogon +
                                   "file " + dir + "/extra.xml\n"
                                   "click 718\n"
                                   "click 710\n" + kLogon +
                                   "set 716 bins\n"
                                   "set 717 " + dir + "/bins.xml\n"
                                   "click 710\n" + kLogon +
                                   "cancel\n"
                                   "click 711\n"
                                   "set 716 people\n"
                                   "file " + dir + "/out.csv\n"
                                   "click 715\n"
                                   "set 725 " + dir + "/out.log\n"
                                   "select 719 106\n"
                                   "click 711\n" + kLogon +
                                   "cancel\n"
                                   "cancel\n");
        EXPECT_TRUE(has(log, "dialog 15 opened")) << log;
        EXPECT_TRUE(has(log, "file Choose the data file to load: " + dir + "/people.CSV")) << log;
        EXPECT_TRUE(has(log, "control 717 text=\"" + dir + "/people.xml\"")) << log;
        EXPECT_TRUE(has(log, "control 725 text=\"" + dir + "/people.log\"")) << log;
        // The verify dialog opens with the load's table and configuration.
        EXPECT_TRUE(has(log, "control 716 text=\"people\"")) << log;
        EXPECT_TRUE(has(log, "file Choose the configuration file: " + dir + "/extra.xml")) << log;
        EXPECT_TRUE(has(log, "file Choose the data file to write: " + dir + "/out.csv")) << log;

        std::vector<std::string> b = boxes(log);
        ASSERT_EQ(b.size(), 8u) << log;
        EXPECT_EQ(b[0], "Bulk: The table was loaded.");
        EXPECT_EQ(b[1], "Bulk: The table matches the configuration file.");
        // An extra file column: the success box, the driver's warning and the
        // verification's report.
        EXPECT_EQ(b[2], "Bulk: The table matches the configuration file.");
        EXPECT_TRUE(has(b[3], "with the findings reported")) << b[3];
        EXPECT_TRUE(has(b[4], "Bulk: File column 3, flag BIT, has no column in the table")) << b[4];
        // A column the table cannot take: no success box.
        EXPECT_TRUE(has(b[5], "cannot be loaded into the table")) << b[5];
        EXPECT_TRUE(has(b[6], "Bulk: ")) << b[6];
        EXPECT_TRUE(has(b[6], "cannot be converted")) << b[6];
        EXPECT_EQ(b[7], "Bulk: The table was exported.");

        EXPECT_EQ(rows(h, "select id, name from people order by id"),
                  (std::vector<std::string>{"1|ann", "2|bob", "3|cy"}));
        // The action saved the data source first: the page's batch size is
        // stored though the sheet itself was cancelled.
        std::string ini = readFile(fixture->directory() + "/odbc.ini");
        std::size_t section = ini.find("[bulkdsn]");
        ASSERT_NE(section, std::string::npos) << ini;
        std::size_t batch = ini.find("BulkLoadBatchSize", section);
        ASSERT_NE(batch, std::string::npos) << ini;
        std::string line = ini.substr(batch, ini.find('\n', batch) - batch);
        line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
        EXPECT_EQ(line, "BulkLoadBatchSize=500") << ini;
        std::string loadLog = readFile(dir + "/people.log");
        EXPECT_TRUE(has(loadLog, "Number of rows loaded:\t3\r\n")) << loadLog;
        // The export in UTF-8 (the item chosen), with its configuration and log.
        std::string data = readFile(dir + "/out.csv");
        EXPECT_EQ(data.rfind("\xEF\xBB\xBF", 0), 0u) << data;
        EXPECT_TRUE(has(data, "\r\n1,\"ann\"\r\n2,\"bob\"\r\n3,\"cy\"\r\n")) << data;
        std::string exported = readFile(dir + "/out.xml");
        EXPECT_TRUE(has(exported, "<column datatype=\"INTEGER\" nullable=\"false\">id</column>")) << exported;
        EXPECT_TRUE(has(readFile(dir + "/out.log"), "Number of rows exported:\t3\r\n"));
    });
}

TEST_F(SetupBulk, NumbersAreCheckedBeforeAnyConnectAndFieldsAreRemembered)
{
    isolated([&] {
        addDataSource("checked");
        struct Case {
            uint16_t control;
            std::string bad, good, message;
        } const cases[] = {
            {713, "x", "2048", "The read buffer size must be an unsigned number."},
            {721, "1.5", "-1", "The error tolerance must be a number."},
            {722, "", "-1", "The warning tolerance must be a number."},
            {723, "-1", "1", "The load start must be an unsigned number."},
            {724, "-1", "4294967295", "The load count must be an unsigned number."},
        };
        // The batch size is the Bulk page's own field.
        std::string script = "page 7\nset 712 -1\nclick 709\nclick 709\ncancel\nset 712 100\nclick 709\n";
        std::vector<std::string> expected = {"Bulk: The batch size must be an unsigned number."};
        for (const Case& c : cases) {
            std::string id = std::to_string(c.control);
            script += "set " + id + " " + c.bad + "\nclick 709\nset " + id + " " + c.good + "\n";
            expected.push_back("Bulk: " + c.message);
        }
        // A data file typed without ".csv" keeps its whole name as the base.
        script += "set 716 plain\nset 714 " + dir + "/plain.dat\nleave 714\nset 721 7\ndump\ncancel\ncancel\n";
        std::string log = runSheet("checked", script);
        EXPECT_EQ(boxes(log), expected) << log;
        EXPECT_FALSE(has(log, "dialog 1 opened")) << log;
        EXPECT_TRUE(has(log, "control 717 text=\"" + dir + "/plain.dat.xml\"")) << log;
        EXPECT_TRUE(has(log, "control 725 text=\"" + dir + "/plain.dat.log\"")) << log;

        // Reopened in the same process: the names of the last dialog, the
        // numbers of the last Bulk page init.
        log = runSheet("checked", "page 7\nclick 709\ndump\ncancel\ncancel\n");
        EXPECT_TRUE(has(log, "control 716 text=\"plain\"")) << log;
        EXPECT_TRUE(has(log, "control 714 text=\"" + dir + "/plain.dat\"")) << log;
        EXPECT_TRUE(has(log, "control 717 text=\"" + dir + "/plain.dat.xml\"")) << log;
        EXPECT_TRUE(has(log, "control 721 text=\"-1\"")) << log;
        EXPECT_TRUE(has(log, "control 724 text=\"4294967295\"")) << log;
    });
}

TEST_F(SetupBulk, AFailedConnectShowsTestConnectsDiagnosticsOnly)
{
    isolated([&] {
        // An interfaces file that is not there fails the connect before any
        // prompt.
        std::string list = "DSN=unreachable" + std::string(1, '\0') + "IF=" + dir + "/missing.ini" +
                           std::string(1, '\0') + "IFSN=nosuch" + std::string(2, '\0');
        ASSERT_TRUE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, list.c_str()));
        std::string log = runSheet("unreachable", "page 7\nclick 709\nset 716 t\nset 714 " + dir +
                                                      "/t.csv\nclick 709\ncancel\nclick 711\nclick 711\ncancel\ncancel\n");
        std::vector<std::string> b = boxes(log);
        ASSERT_EQ(b.size(), 2u) << log;
        EXPECT_EQ(b[0].rfind("Test Connect Error: ", 0), 0u) << log;
        EXPECT_EQ(b[1].rfind("Test Connect Error: ", 0), 0u) << log;
    });
}

TEST_F(SetupBulk, TheExportOffersTheMachinesCodePage)
{
    isolated([&] {
        addDataSource("pages");
        // An empty code-page field selects the ANSI code page's item
        // (ISO-8859-15 here); a field that is no number is refused at the
        // action and when the dialog opens again.
        std::string log = runSheet("pages", "page 7\nclick 711\ndump\nset 719 x - bad\nclick 711\ncancel\n"
                                            "click 711\ndump\ncancel\ncancel\n");
        EXPECT_TRUE(has(log, "control 719 text=\"111 - iso-8859-15\" enabled items=81")) << log;
        EXPECT_EQ(boxes(log), (std::vector<std::string>{"Error: Invalid code page", "Error: Invalid code page"})) << log;
        EXPECT_TRUE(has(log, "control 719 text=\"\" enabled items=0")) << log;
    });
}

} // namespace
