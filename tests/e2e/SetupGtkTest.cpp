// The GTK dialog host under a virtual display (Xvfb): the setup's property
// sheet and the logon dialog are rendered from the same templates and
// window model as in the headless host; each test saves a screenshot of the
// window (build folder, screenshots/) and closes it as a user would.
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A private X server on a free display number.
class VirtualDisplay {
public:
    bool start(std::string& why)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            // The server goes with the test, and keeps off its output.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            // No reset when the last client leaves: the readiness check
            // below is a client of its own.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The number comes in two writes, the digits and a newline: the pipe
        // stays open until both are read, or the second fails and ends the
        // server.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (c != '\n' || number.empty()) {
            why = "Xvfb did not start (is it installed? make deps)";
            return false;
        }
        m_display = ":" + number;
        // Ready once it accepts a client: the connection set-up (byte order,
        // protocol 11.0, no authorisation) is answered with success (1).
        std::string socketPath = "/tmp/.X11-unix/X" + m_display.substr(1);
        for (int i = 0; i < 200; ++i) {
            if (acceptsClient(socketPath))
                return true;
            usleep(50000);
        }
        why = "Xvfb on " + m_display + " accepts no client";
        return false;
    }
    static bool acceptsClient(const std::string& socketPath)
    {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        bool up = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        unsigned char reply = 0;
        up = up && write(s, setup, sizeof setup) == static_cast<ssize_t>(sizeof setup) && read(s, &reply, 1) == 1 &&
             reply == 1;
        close(s);
        return up;
    }
    ~VirtualDisplay()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Width and height of a PNG file, 0 when it is none.
bool pngSize(const std::string& path, unsigned& width, unsigned& height)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {0};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head))
        return false;
    if (std::string(reinterpret_cast<char*>(head + 1), 3) != "PNG")
        return false;
    width = (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
    height = (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
    return true;
}

class Gtk : public ::testing::Test {
protected:
    // One display for the program: GTK stays connected to the first it opens.
    static void SetUpTestSuite()
    {
        display = new VirtualDisplay;
        if (!display->start(why))
            return;
        setenv("DISPLAY", display->display().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete display;
        unsetenv("DISPLAY");
    }
    void SetUp() override
    {
        ASSERT_TRUE(why.empty()) << why;
        unsetenv("WDASE_DIALOG_SCRIPT");
        dir = OdbcIniFixture::buildDir() + "/screenshots";
        mkdir(dir.c_str(), 0755);
    }
    void TearDown() override
    {
        unsetenv("WDASE_GTK_SNAPSHOT");
        unsetenv("WDASE_DIALOG_SCRIPT");
        unsetenv("WDASE_DIALOG_LOG");
    }
    void expectShot(const std::string& path, unsigned minHeight = 200)
    {
        unsigned w = 0, h = 0;
        ASSERT_TRUE(pngSize(path, w, h)) << path;
        EXPECT_GE(w, 400u);
        EXPECT_GE(h, minHeight);
    }

    static VirtualDisplay* display;
    static std::string why;
    std::string dir;
};

VirtualDisplay* Gtk::display = nullptr;
std::string Gtk::why;

TEST_F(Gtk, TheGeneralPageRenders)
{
    std::string shot = dir + "/setup-general.png";
    std::remove(shot.c_str());
    setenv("WDASE_GTK_SNAPSHOT", shot.c_str(), 1);
    OdbcIniFixture fixture;
    fixture.addDataSource("shown", {"NetworkAddress = dbhost,5000", "Database = sales", "DESCRIPTION = Sales data",
                                    "LOGONID = clerk"});
    const char attributes[] = "DSN=shown\0";
    // The window is saved, then closed as cancelled.
    EXPECT_FALSE(SQLConfigDataSource(reinterpret_cast<HWND>(1), ODBC_CONFIG_DSN, OdbcIniFixture::kDriverName,
                                     attributes));
    EXPECT_NE(std::string(std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : ""), "");
    expectShot(shot);
}

TEST_F(Gtk, TheLogonDialogRenders)
{
    TestServer* server = startSuiteServer();
    std::string shot = dir + "/logon.png";
    std::remove(shot.c_str());
    setenv("WDASE_GTK_SNAPSHOT", shot.c_str(), 1);
    OdbcIniFixture fixture;
    fixture.addDataSource("prompted", {"NetworkAddress = 127.0.0.1," + std::to_string(server->port()),
                                       "LogonID = sa", "Databases = master,tempdb"});
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::u16string in = u"DSN=prompted;";
    SQLWCHAR out[512];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLDriverConnectW(dbc, reinterpret_cast<SQLHWND>(1), reinterpret_cast<SQLWCHAR*>(in.data()),
                                     SQL_NTS, out, 512, &length, SQL_DRIVER_COMPLETE);
    std::string why;
    for (SQLSMALLINT i = 1; rc != SQL_NO_DATA; ++i) {
        SQLCHAR state[6] = {0}, text[512] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT n = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, i, state, &native, text, sizeof text, &n)))
            break;
        why += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << why;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    delete server;
    expectShot(shot);
}

// The bulk dialogs open from a script on the Bulk page; the script's
// snapshot lines draw each as it stands through the GTK library.
TEST_F(Gtk, TheBulkDialogsRender)
{
    OdbcIniFixture fixture;
    fixture.addDataSource("bulkshown", {"NetworkAddress = dbhost,5000", "LOGONID = clerk"});
    const char* shots[] = {"setup-bulk", "bulk-load", "bulk-verify", "bulk-export"};
    for (const char* name : shots)
        std::remove((dir + "/" + name + ".png").c_str());
    std::string script = dir + "/bulk-script";
    std::string log = dir + "/bulk-log";
    std::remove(log.c_str());
    std::ofstream(script) << "page 7\nsnapshot " << dir << "/setup-bulk.png\n"
                          << "click 709\nset 716 sales\nsnapshot " << dir << "/bulk-load.png\ncancel\n"
                          << "click 710\nsnapshot " << dir << "/bulk-verify.png\ncancel\n"
                          << "click 711\nsnapshot " << dir << "/bulk-export.png\ncancel\ncancel\n";
    setenv("WDASE_DIALOG_SCRIPT", script.c_str(), 1);
    setenv("WDASE_DIALOG_LOG", log.c_str(), 1);
    const char attributes[] = "DSN=bulkshown\0";
    EXPECT_FALSE(SQLConfigDataSource(reinterpret_cast<HWND>(1), ODBC_CONFIG_DSN, OdbcIniFixture::kDriverName,
                                     attributes));
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* name : shots)
        EXPECT_NE(text.find("snapshot " + dir + "/" + name + ".png"), std::string::npos) << text;
    expectShot(dir + "/setup-bulk.png", 150);
    expectShot(dir + "/bulk-load.png");
    expectShot(dir + "/bulk-verify.png", 100);
    expectShot(dir + "/bulk-export.png");
}

} // namespace
