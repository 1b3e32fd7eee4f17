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
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buffer[32] = {0};
        ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
        close(fds[0]);
        if (n <= 0) {
            why = "Xvfb did not start (is it installed? make deps)";
            return false;
        }
        m_display = ":" + std::string(buffer, static_cast<std::size_t>(n));
        while (!m_display.empty() && (m_display.back() == '\n' || m_display.back() == ' '))
            m_display.pop_back();
        // Ready once its socket takes a connection.
        std::string socketPath = "/tmp/.X11-unix/X" + m_display.substr(1);
        for (int i = 0; i < 200; ++i) {
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
            bool up = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            close(s);
            if (up)
                return true;
            usleep(50000);
        }
        why = "Xvfb on " + m_display + " takes no connection";
        return false;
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
    void TearDown() override { unsetenv("WDASE_GTK_SNAPSHOT"); }
    void expectShot(const std::string& path)
    {
        unsigned w = 0, h = 0;
        ASSERT_TRUE(pngSize(path, w, h)) << path;
        EXPECT_GE(w, 400u);
        EXPECT_GE(h, 200u);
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
    EXPECT_EQ(SQLDriverConnectW(dbc, reinterpret_cast<SQLHWND>(1), reinterpret_cast<SQLWCHAR*>(in.data()), SQL_NTS,
                                out, 512, &length, SQL_DRIVER_COMPLETE),
              SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    delete server;
    expectShot(shot);
}

} // namespace
