// Server-wide state: the configuration from the command line, the fault
// plan shared by all sessions, the command log, and the listener that
// starts one session thread per connection.
#pragma once

#include "testserver/protocol/Kerberos.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace ts {

// Faults the tests can inject; flags set the defaults, sp_testserver
// changes them while the server runs.
struct FaultSettings {
    int delayMs = 0;             // before each reply
    int rowDelayMs = 0;          // before each row
    int replyDelayMs = 0;        // after a request ran, before its reply ends (an attention then drops the reply)
    long dropAfterPackets = -1;  // reply packets after login, then the connection is cut
    long dropAfterRows = -1;     // rows of a result, then the connection is cut
    bool refuseLogin = false;
    bool ignoreAttention = false;
    int ackDelayMs = 0;          // before an attention's acknowledgement goes (a slow acknowledgement)
    std::set<std::string> refusedCaps;  // capability names not granted
    int refuseCursorMessage = 0;        // a cursor declaration is refused with this message number
    int refuseDynamicMessage = 0;       // a dynamic prepare is refused with this message number
    int warnDynamicMessage = -1;        // a dynamic prepare that succeeds says this informational message first (0: a print)
    long bulkStoreAtMost = -1;          // rows of a BULK message stored at most (the rest dropped, the count true)
    long deadlockVictimAfter = -1;      // statements writing a table that run before the next is a deadlock's victim
    bool storeFull = false;             // the session's store cannot grow
    bool commitFull = false;            // the next commit of a batch's inserts cannot write its log
};

struct ServerConfig {
    int port = 0;
    std::string dbPath = ":memory:";
    std::string version = "15.7";
    std::string charset = "utf8";
    int pageSize = 4096;
    std::string logPath;
    // The log shows the values of a command's first kLoggedParams
    // parameters; all of them with --log-params.
    bool logAllParams = false;
    // With --log-sessions the log shows the sessions' logins, ends and
    // attentions but no line per command (a write of the one file per
    // command, which every session's command waits for in turn).
    bool logCommands = true;
    std::string initPath;
    std::string user;      // empty: any user
    std::string password;  // checked when user or password is set
    std::string serverName = "TESTSERVER";
    int loginDelayMs = 0;           // before the login's answer
    int stopGraceMs = 0;            // at a stop, the sessions' time to end what they serve before the cut
    int maxPacketSize = 0;          // a larger request is answered with this size (0: none)
    int refusePacketSizeAbove = 0;  // a larger request is refused with message 4024 (0: none)
    long lockWaitMs = 30000;        // a statement's wait for a lock before message 12205 (-1: for ever)
    bool encryptPassword = false;   // answer a login that asks for it with the password challenge
    std::string tlsCert;  // PEM certificate chain; with tlsKey, every connection starts with TLS
    std::string tlsKey;
    KerberosSettings kerberos;  // with a keytab, Kerberos logins are accepted
    FaultSettings faults;
};

// One line per command received. Each line goes to the file in one
// appending write of its own, whole and at the file's end whatever the
// other sessions write, and is in the file once the command runs: no lock
// of all sessions (a shared lock around a buffered stream and its flush
// serialised them).
class CommandLog {
public:
    CommandLog() = default;
    ~CommandLog();
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;
    bool open(const std::string& path);
    void write(int spid, const std::string& line);
    bool on() const { return on_; }

private:
    int fd_ = -1;
    bool on_ = false;
};

class ServerState {
public:
    ServerConfig config;
    CommandLog log;
    std::string storagePath;  // the storage file every session opens
    uint8_t versionBytes[4] = {15, 7, 0, 0};

    FaultSettings faults();
    void setFaults(const FaultSettings& f);
    int nextSpid() { return ++spid_; }
    bool versionAtLeast(int major, int minor) const;
    std::string versionText() const;

private:
    std::mutex m_;
    FaultSettings faults_;
    std::atomic<int> spid_{10};
};

// Set once SIGTERM or SIGINT arrived: running queries and lock waits end.
bool serverStopping();

// Runs the server: storage set-up, init file, listening, sessions; returns
// the process exit code.
int runServer(ServerConfig cfg);

} // namespace ts
