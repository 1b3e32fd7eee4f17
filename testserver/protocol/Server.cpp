// Server start-up, the listener and its session threads, and clean stop
// on SIGTERM or SIGINT.
#include "testserver/features/Dtm.h"
#include "testserver/protocol/Server.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/sql/Commands.h"
#include "testserver/protocol/Session.h"
#include "testserver/storage/Locks.h"
#include "testserver/storage/SharedIndex.h"
#include "testserver/storage/Undo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <list>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace ts {

namespace {
std::atomic<bool> g_stopping{false};
}

bool serverStopping() { return g_stopping.load(std::memory_order_relaxed); }

bool CommandLog::open(const std::string& path)
{
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    on_ = fd_ >= 0;
    return on_;
}

CommandLog::~CommandLog()
{
    if (fd_ >= 0) ::close(fd_);
}

void CommandLog::write(int spid, const std::string& line)
{
    if (!on_) return;
    // (The thread's own buffer: a line costs no allocation once the
    // session's first lines were written.)
    thread_local std::string text;
    text.clear();
    char id[16];
    text.append(id, static_cast<std::size_t>(std::to_chars(id, id + sizeof id, spid).ptr - id));
    text += ' ';
    text += line;
    text += '\n';
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // pwrite on a file opened for appending appends as write does, but
        // takes no lock of the file's position, which all the sessions'
        // writes through the one descriptor would wait for in turn.
        ssize_t n = ::pwrite(fd_, p, left, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // A long line's room is not kept for the session's life.
    if (text.capacity() > 65536) std::string().swap(text);
}

FaultSettings ServerState::faults()
{
    std::lock_guard<std::mutex> g(m_);
    return faults_;
}

void ServerState::setFaults(const FaultSettings& f)
{
    std::lock_guard<std::mutex> g(m_);
    faults_ = f;
}

bool ServerState::versionAtLeast(int major, int minor) const
{
    return versionBytes[0] > major || (versionBytes[0] == major && versionBytes[1] >= minor);
}

std::string ServerState::versionText() const
{
    // The server's fields, '/' between them: product, version, build
    // (EBF), release kind, hardware, operating system, code line, build
    // number, word size, optimisation, build date.
    std::string line = config.version;
    line.erase(std::remove(line.begin(), line.end(), '.'), line.end());
    return "tds-test-server/" + config.version + "/EBF 0 SMP/P/x86_64/Linux/tds" + line +
           "/0/64-bit/FBO/Sat Jan  3 00:00:00 2026";
}

namespace {

bool parseVersion(const std::string& v, uint8_t out[4])
{
    int parts[4] = {0, 0, 0, 0};
    int n = std::sscanf(v.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    if (n < 2) return false;
    for (int i = 0; i < 4; i++) {
        if (parts[i] < 0 || parts[i] > 255) return false;
        out[i] = static_cast<uint8_t>(parts[i]);
    }
    return out[0] >= 11;
}

// Removes the temporary databases of servers that ended without cleaning
// up (killed): their names carry the process id of their server.
void sweepStaleStorage(const std::string& dir)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const std::string prefix = "tds-test-server-";
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind(prefix, 0) != 0) continue;
        char* end = nullptr;
        long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || !end || *end != '-' || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;  // still running
        stale.push_back(dir + "/" + name);
    }
    ::closedir(d);
    for (const std::string& f : stale) ::unlink(f.c_str());
}

// The temporary storage files go when the server ends, however it ends: a
// small watcher process waits for the server's end of a pipe to close
// (which the kernel does on any exit, SIGKILL included) and removes them.
// An in-memory database would not do: the storage engine's shared memory
// databases have no write-ahead log, so any open transaction would block
// every reader of every table.
void watchStorage(const std::string& file)
{
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(p[0]);
        ::close(p[1]);
        return;
    }
    if (pid == 0) {
        ::close(p[1]);
        ::setsid();  // a signal to the server's process group leaves the watcher to clean up
        int devNull = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3 && devNull >= 0; fd++) ::dup2(devNull, fd);
        char c;
        while (::read(p[0], &c, 1) < 0 && errno == EINTR) {
        }
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((file + suffix).c_str());
        ::_exit(0);
    }
    ::close(p[0]);  // the write end stays open, unused, for the server's life
}

// Storage: a file shared by all sessions; ":memory:" is a temporary file
// that lives as long as the server (removed by its watcher when the server
// is killed, and swept by the next server should the watcher be killed too).
bool prepareStorage(ServerState& st, std::string& tempFile)
{
    if (st.config.dbPath == ":memory:") {
        const char* dir = std::getenv("TMPDIR");
        std::string base = dir && *dir ? dir : "/tmp";
        sweepStaleStorage(base);
        std::string pattern = base + "/tds-test-server-" + std::to_string(::getpid()) + "-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        int fd = mkstemp(buf.data());
        if (fd < 0) {
            std::cerr << "tds-test-server: cannot create a temporary database\n";
            return false;
        }
        ::close(fd);
        tempFile = buf.data();
        st.storagePath = tempFile;
        watchStorage(tempFile);
    } else {
        st.storagePath = st.config.dbPath;
    }
    if (!holdStorageFile(st.storagePath)) {
        std::cerr << "tds-test-server: " << st.storagePath << " is in use by another process\n";
        return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(st.storagePath.c_str(), &db) != SQLITE_OK) {
        std::cerr << "tds-test-server: cannot open " << st.storagePath << ": " << sqlite3_errmsg(db) << "\n";
        sqlite3_close(db);
        return false;
    }
    std::string error;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    bool ok = Catalogue::ensureSchema(db, error) && ensureDtmSchema(db, error);
    // Temporary tables a session of an earlier run left in a kept database.
    if (ok) dropTemporaryTables(db, 0);
    if (!ok) std::cerr << "tds-test-server: " << error << "\n";
    sqlite3_close(db);
    return ok;
}

// Runs the start-up script: batches separated by lines holding "go".
bool runInitScript(ServerState& st)
{
    FILE* f = std::fopen(st.config.initPath.c_str(), "rb");
    if (!f) {
        std::cerr << "tds-test-server: cannot read " << st.config.initPath << "\n";
        return false;
    }
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    SessionState s(st);
    s.user = "sa";
    s.spid = 1;
    std::string error;
    s.db = openStorage(s, error);
    if (!s.db) {
        std::cerr << "tds-test-server: " << error << "\n";
        return false;
    }
    bool ok = true;
    s.onMessage = [&ok](const ServerMessage& m) {
        if (m.severity > 10) {
            std::cerr << "tds-test-server: init: message " << m.number << ": " << m.text << "\n";
            ok = false;
        }
    };
    std::istringstream in(text);
    std::string line, batch;
    auto flush = [&]() {
        if (batch.find_first_not_of(" \t\r\n") != std::string::npos) {
            ReplyWriter out(nullptr);
            TokenWriter tw(out);
            ExecContext cx(s, tw);
            runLanguage(cx, batch, {}, true);
        }
        batch.clear();
    };
    while (std::getline(in, line)) {
        std::string t = line;
        t.erase(0, t.find_first_not_of(" \t\r"));
        t.erase(t.find_last_not_of(" \t\r") + 1);
        if (t == "go" || t == "GO") flush();
        else batch += line + "\n";
    }
    flush();
    // The script's open transaction is kept: its statements committed as
    // they ran.
    if (s.tranCount > 0) forgetUndo(s.db);
    releaseAllLocks(s.lockOwnerId());
    releaseStatements(s.db);
    sqlite3_close(s.db);
    return ok;
}

struct SessionThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
    int fd;
};

} // namespace

int runServer(ServerConfig cfg)
{
    ServerState st;
    st.config = cfg;
    if (!parseVersion(cfg.version, st.versionBytes)) {
        std::cerr << "tds-test-server: bad --version " << cfg.version << "\n";
        return 2;
    }
    st.setFaults(cfg.faults);
    if (!cfg.logPath.empty() && !st.log.open(cfg.logPath)) {
        std::cerr << "tds-test-server: cannot open log " << cfg.logPath << "\n";
        return 2;
    }
    std::string tlsError;
    if (!cfg.tlsCert.empty() && !PacketChannel::setUpTls(cfg.tlsCert, cfg.tlsKey, tlsError)) {
        std::cerr << "tds-test-server: " << tlsError << "\n";
        return 2;
    }
    // Every storage connection is used by its own session's thread alone,
    // so the connections go without a mutex of their own (otherwise each
    // column read of each row takes and releases one).
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    // No count of the storage engine's memory: keeping it takes one
    // process-wide mutex for every allocation of every session, which
    // serialises the sessions.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // The log index of the storage file in memory, shared by the sessions'
    // connections without a system call (SharedIndex.cpp).
    if (!useSharedIndex()) std::cerr << "tds-test-server: the storage engine's own log index is used\n";
    registerExactFitFunction();
    std::string tempFile;
    if (!prepareStorage(st, tempFile)) return 1;
    auto cleanup = [&tempFile]() {
        if (tempFile.empty()) return;
        ::unlink(tempFile.c_str());
        ::unlink((tempFile + "-wal").c_str());
        ::unlink((tempFile + "-shm").c_str());
    };
    if (!cfg.initPath.empty() && !runInitScript(st)) {
        cleanup();
        return 1;
    }

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);  // session threads inherit the mask
    int sfd = signalfd(-1, &mask, SFD_CLOEXEC);

    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(cfg.port));
    if (lfd < 0 || sfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(lfd, 64) != 0) {
        std::cerr << "tds-test-server: cannot listen on port " << cfg.port << ": " << std::strerror(errno) << "\n";
        cleanup();
        return 1;
    }
    socklen_t alen = sizeof addr;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &alen);
    std::printf("listening on 127.0.0.1:%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);

    std::list<SessionThread> sessions;
    std::mutex sessionsLock;
    for (;;) {
        pollfd pf[2] = {{lfd, POLLIN, 0}, {sfd, POLLIN, 0}};
        if (::poll(pf, 2, 1000) < 0 && errno != EINTR) break;
        if (pf[1].revents & POLLIN) {
            g_stopping.store(true);
            wakeLockWaiters();  // sessions waiting for a lock see the stop
            break;
        }
        {
            std::lock_guard<std::mutex> g(sessionsLock);
            for (auto it = sessions.begin(); it != sessions.end();) {
                if (it->finished->load()) {
                    it->thread.join();
                    it = sessions.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (!(pf[0].revents & POLLIN)) continue;
        int cfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (cfd < 0) continue;
        setsockopt(cfd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> g(sessionsLock);
        sessions.push_back({std::thread([&st, cfd, finished] {
                                // A fault in one session ends that session only.
                                try {
                                    Session s(st, cfd);
                                    s.run();
                                } catch (...) {
                                }
                                finished->store(true);
                            }),
                            finished, cfd});
    }
    ::close(lfd);
    // Stop: the sessions see it at once (what they serve ends short and
    // their connections are cut, see Session::serveRequest); a grace time
    // lets a running request meet it before the cut. Then every connection
    // is cut and the session threads waited for.
    for (int waited = 0; waited < cfg.stopGraceMs; waited += 10) {
        bool running = false;
        {
            std::lock_guard<std::mutex> g(sessionsLock);
            for (SessionThread& s : sessions) running = running || !s.finished->load();
        }
        if (!running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> g(sessionsLock);
    for (SessionThread& s : sessions)
        if (!s.finished->load()) ::shutdown(s.fd, SHUT_RDWR);
    for (SessionThread& s : sessions) s.thread.join();
    PacketChannel::stopWatcher();
    dtmServerStopped(st);
    ::close(sfd);
    cleanup();
    return 0;
}

} // namespace ts
