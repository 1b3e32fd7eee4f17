// The GTK dialog host under a virtual display (Xvfb): the setup's property
// sheet and the logon dialog are rendered from the same templates and
// window model as in the headless host; each test saves a screenshot of the
// window (build folder, screenshots/) and closes it as a user would, or
// types into the real window (xdotool) and reads back what was saved. One
// set of ini files serves the program: the Driver Manager reads them once.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerLog.h"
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
#include <sstream>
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

std::string readFile(const std::string& path)
{
    return readWholeFile(path);
}

// The value of a key in a section of an ini file ("" when absent).
std::string iniValue(const std::string& file, const std::string& section, const std::string& key)
{
    std::istringstream in(readFile(file));
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inside = line == "[" + section + "]";
            continue;
        }
        std::size_t eq = line.find('=');
        if (!inside || eq == std::string::npos)
            continue;
        std::string k = line.substr(0, eq);
        while (!k.empty() && k.back() == ' ')
            k.pop_back();
        if (k != key)
            continue;
        std::string v = line.substr(eq + 1);
        while (!v.empty() && v.front() == ' ')
            v.erase(0, 1);
        return v;
    }
    return "";
}

// Runs a test's dialogs in a process of its own: it loads the Driver
// Manager and the driver afresh, and the driver chooses its dialog host
// (GTK, or the script host) from that test's environment. The exit status.
template <typename F>
int inOwnProcess(F body, int seconds = 90)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    if (pid < 0)
        return -1;
    // A window nobody closes must not hold the run: past the bound the child
    // is killed and the call answers -2.
    int status = -1;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 50) {
        if (waited >= seconds * 1000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the dialog was still open after " << seconds << " s";
            return -2;
        }
        usleep(50 * 1000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The typist's tool is there (make deps installs it); without it nothing
// would close the window.
bool haveXdotool()
{
    return std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

class Gtk : public ::testing::Test {
protected:
    // One display for the program: GTK stays connected to the first it
    // opens. The data sources of every test are there before the first
    // Driver Manager call.
    static void SetUpTestSuite()
    {
        server = startSuiteServer();
        fixture = new OdbcIniFixture;
        fixture->addDataSource("shown", {"NetworkAddress = dbhost,5000", "Database = sales",
                                         "DESCRIPTION = Sales data", "LOGONID = clerk"});
        fixture->addDataSource("prompted", {"NetworkAddress = 127.0.0.1," + std::to_string(server->port()),
                                            "LogonID = sa", "Databases = master,tempdb"});
        fixture->addDataSource("bulkshown", {"NetworkAddress = dbhost,5000", "LOGONID = clerk"});
        fixture->addDataSource("typed", {"NetworkAddress = dbhost,5000", "DESCRIPTION = Sales data"});
        display = new VirtualDisplay;
        if (!display->start(why))
            return;
        setenv("DISPLAY", display->display().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete display;
        unsetenv("DISPLAY");
        delete fixture;
        delete server;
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
    static TestServer* server;
    static OdbcIniFixture* fixture;
    std::string dir;
};

VirtualDisplay* Gtk::display = nullptr;
std::string Gtk::why;
TestServer* Gtk::server = nullptr;
OdbcIniFixture* Gtk::fixture = nullptr;

TEST_F(Gtk, TheGeneralPageRenders)
{
    std::string shot = dir + "/setup-general.png";
    std::remove(shot.c_str());
    setenv("WDASE_GTK_SNAPSHOT", shot.c_str(), 1);
    const char attributes[] = "DSN=shown\0";
    // The window is saved, then closed as cancelled.
    EXPECT_EQ(inOwnProcess([&] {
                  return SQLConfigDataSource(reinterpret_cast<HWND>(1), ODBC_CONFIG_DSN, OdbcIniFixture::kDriverName,
                                             attributes)
                             ? 1
                             : 0;
              }),
              0);
    EXPECT_NE(std::string(std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : ""), "");
    expectShot(shot);
}

TEST_F(Gtk, TheLogonDialogRenders)
{
    std::string shot = dir + "/logon.png";
    std::remove(shot.c_str());
    setenv("WDASE_GTK_SNAPSHOT", shot.c_str(), 1);
    // The prompt is saved, then cancelled: the connect answers SQL_NO_DATA.
    const int answer = inOwnProcess([] {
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
        for (SQLSMALLINT i = 1; rc != SQL_NO_DATA; ++i) {
            SQLCHAR state[6] = {0}, text[512] = {0};
            SQLINTEGER native = 0;
            SQLSMALLINT n = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, i, state, &native, text, sizeof text, &n)))
                break;
            std::fprintf(stderr, "%s %s\n", state, text);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return rc == SQL_NO_DATA ? 0 : 1;
    });
    EXPECT_EQ(answer, 0);
    expectShot(shot);
}

// The bulk dialogs open from a script on the Bulk page; the script's
// snapshot lines draw each as it stands through the GTK library, and the
// fields the drawn windows show are read back from their widgets.
TEST_F(Gtk, TheBulkDialogsRender)
{
    const char* shots[] = {"setup-bulk", "bulk-load", "bulk-verify", "bulk-export"};
    for (const char* name : shots)
        std::remove((dir + "/" + name + ".png").c_str());
    std::string script = dir + "/bulk-script";
    std::string log = dir + "/bulk-log";
    std::remove(log.c_str());
    // The dialogs remember their names for the process: each field this
    // test reads is set here.
    std::ofstream(script) << "page 7\nset 712 250\nsnapshot " << dir << "/setup-bulk.png\n"
                          << "click 709\nset 716 sales\nset 714 /data/sales.csv\nset 721 7\nsnapshot " << dir
                          << "/bulk-load.png\ncancel\n"
                          << "click 710\nset 717 /data/sales.xml\nsnapshot " << dir << "/bulk-verify.png\ncancel\n"
                          << "click 711\nset 725 /data/out.log\nsnapshot " << dir << "/bulk-export.png\ncancel\ncancel\n";
    setenv("WDASE_DIALOG_SCRIPT", script.c_str(), 1);
    setenv("WDASE_DIALOG_LOG", log.c_str(), 1);
    const char attributes[] = "DSN=bulkshown\0";
    EXPECT_EQ(inOwnProcess([&] {
                  return SQLConfigDataSource(reinterpret_cast<HWND>(1), ODBC_CONFIG_DSN, OdbcIniFixture::kDriverName,
                                             attributes)
                             ? 1
                             : 0;
              }),
              0);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* name : shots)
        EXPECT_NE(text.find("snapshot " + dir + "/" + name + ".png"), std::string::npos) << text;
    expectShot(dir + "/setup-bulk.png", 150);
    expectShot(dir + "/bulk-load.png");
    expectShot(dir + "/bulk-verify.png", 100);
    expectShot(dir + "/bulk-export.png");
    auto shown = [&](const std::string& name) { return readFile(dir + "/" + name + ".png.txt"); };
    EXPECT_NE(shown("setup-bulk").find("712 250\n"), std::string::npos) << shown("setup-bulk");
    const std::string load = shown("bulk-load");
    EXPECT_NE(load.find("716 sales\n"), std::string::npos) << load;
    EXPECT_NE(load.find("714 /data/sales.csv\n"), std::string::npos) << load;
    EXPECT_NE(load.find("721 7\n"), std::string::npos) << load;
    EXPECT_NE(load.find("724 4294967295\n"), std::string::npos) << load;  // a default
    const std::string verify = shown("bulk-verify");
    EXPECT_NE(verify.find("716 sales\n"), std::string::npos) << verify;
    EXPECT_NE(verify.find("717 /data/sales.xml\n"), std::string::npos) << verify;
    EXPECT_NE(shown("bulk-export").find("725 /data/out.log\n"), std::string::npos) << shown("bulk-export");
}

// A secret in a password field never reaches the snapshot's text file:
// the trust store password typed on the Security page and the password an
// application hands to the logon prompt are each written as "***".
TEST_F(Gtk, ASnapshotHoldsNoPasswordText)
{
    const std::string secret = "Sw0rdf1sh";
    const std::string script = dir + "/secret-script";
    const std::string log = dir + "/secret-log";
    std::remove(log.c_str());
    setenv("WDASE_DIALOG_SCRIPT", script.c_str(), 1);
    setenv("WDASE_DIALOG_LOG", log.c_str(), 1);
    struct Case {
        const char* name;
        const char* field;   // the password field's line
        std::string steps;   // before the snapshot
        bool prompt;         // the logon prompt, else the setup's sheet
    };
    for (const Case& c : {Case{"secret-security", "390", "page 2\nset 390 " + secret + "\n", false},
                          Case{"secret-logon", "302", "", true}}) {
        SCOPED_TRACE(c.name);
        const std::string shot = dir + "/" + c.name + ".png";
        std::remove((shot + ".txt").c_str());
        std::ofstream(script) << c.steps << "snapshot " << shot << "\ncancel\n";
        const int status = inOwnProcess([&] {
            if (!c.prompt)
                return SQLConfigDataSource(reinterpret_cast<HWND>(1), ODBC_CONFIG_DSN, OdbcIniFixture::kDriverName,
                                           "DSN=bulkshown\0")
                           ? 1
                           : 0;
            OdbcHandles h;
            if (!h.openEnvironment())
                return 2;
            std::u16string in = odbcWide("DSN=prompted;PWD=" + secret + ";");
            SQLWCHAR out[512];
            SQLSMALLINT length = 0;
            return SQLDriverConnectW(h.dbc, reinterpret_cast<SQLHWND>(1), odbcWideArg(in), SQL_NTS, out, 512, &length,
                                     SQL_DRIVER_PROMPT) == SQL_NO_DATA
                       ? 0
                       : 1;
        });
        EXPECT_EQ(status, 0);
        const std::string shown = readFile(shot + ".txt");
        EXPECT_NE(shown.find(std::string(c.field) + " ***\n"), std::string::npos) << shown << readFile(log);
        EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    }
}

// A user types into the real window: Tab from the name to the description,
// three letters, Enter (the sheet's OK). Every letter lands in the field the
// user is in, and the data source is saved with them.
TEST_F(Gtk, TypingIntoAFieldKeepsTheFocusThere)
{
    ASSERT_TRUE(haveXdotool()) << "xdotool is missing (make deps installs it): nothing would type into or close "
                                  "the window";
    // The typist: waits for the window, types, and closes the connection of
    // a window still open after half a minute (so that a test never hangs).
    const std::string typing =
        "w=$(xdotool search --sync --onlyvisible --name 'Driver Setup' | head -n 1); sleep 0.5; "
        "xdotool windowfocus --sync \"$w\"; sleep 0.3; "
        "xdotool key --delay 150 Tab; xdotool type --delay 150 QRS; sleep 0.3; xdotool key Return; "
        "sleep 30; xdotool search --name 'Driver Setup' windowkill";
    const pid_t typist = fork();
    ASSERT_GE(typist, 0);
    if (typist == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execlp("sh", "sh", "-c", typing.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const char attributes[] = "DSN=typed\0";
    const int saved = inOwnProcess([&] {
        return SQLConfigDataSource(reinterpret_cast<HWND>(1), ODBC_CONFIG_DSN, OdbcIniFixture::kDriverName,
                                   attributes)
                   ? 0
                   : 1;
    });
    kill(-typist, SIGTERM);
    kill(typist, SIGTERM);
    waitpid(typist, nullptr, 0);
    EXPECT_EQ(saved, 0);
    const std::string ini = fixture->directory() + "/odbc.ini";
    EXPECT_EQ(iniValue(ini, "typed", "DESCRIPTION"), "QRS") << readFile(ini);
    EXPECT_EQ(iniValue(ini, "typed", "NetworkAddress"), "dbhost,5000") << readFile(ini);
}

} // namespace
