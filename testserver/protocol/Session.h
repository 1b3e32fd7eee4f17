// One client session: its login, the request loop that dispatches each
// request token, the answers to attentions, and the state that commands
// read and change (database, options, transaction, granted capabilities).
#pragma once

#include "testserver/sql/DataTypes.h"
#include "testserver/protocol/PacketIO.h"
#include "testserver/protocol/Server.h"
#include "testserver/protocol/TokenWriter.h"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace ts {

// Options a session sets with "set" or OPTIONCMD.
struct SessionOptions {
    bool chained = false;
    bool ansiNull = false;
    bool quotedIdentifiers = false;
    bool noCount = false;
    bool formatOnly = false;
    // set noexec / parseonly on: statements are read but not run, until
    // the option is set off again.
    bool noExec = false;
    bool parseOnly = false;
    uint32_t textSize = 32768;
    int isolation = 1;
    long rowCountLimit = 0;
    ValueOptions values;  // dateformat, datefirst, arithabort, arithignore, string_rtruncation
    bool operator==(const SessionOptions&) const = default;
};

// A parameter value received with a command (name may be empty).
struct Param {
    std::string name;
    uint8_t type = 0;
    Cell value;
    uint32_t status = 0;     // 1: an output parameter
    uint32_t maxLength = 0;  // the format's length information
    int precision = 0;
    int scale = 0;
    DeclaredType declared;   // the type of the variable it came from
    bool hasDeclared = false;
    std::string source;      // "exec p @v output": the caller's variable
};

// A server cursor of the session (cursor tokens or "declare cursor").
struct ServerCursor {
    uint32_t id = 0;
    std::string name;
    std::string sql;  // its SELECT, in the server's dialect
    uint8_t options = 0;  // 0x01 read only, 0x02 updatable, 0x08 on a dynamic statement
    std::vector<std::string> updateColumns;
    bool open = false;
    std::vector<WireColumn> cols;
    // Its rows one after another, width cells each: one allocation for all
    // of them, so that an open and a close cost no allocation per row.
    std::vector<Cell> cells;
    std::size_t width = 0;
    std::size_t rowCount() const { return width == 0 ? 0 : cells.size() / width; }
    // Row r (from 0).
    const Cell* rowAt(std::size_t r) const { return cells.data() + r * width; }
    long blockStart = 0, blockEnd = 0;  // rows (from 1) of the last fetch; 0 before the first
    int fetchRows = 1;
    long fetched = 0;  // rows sent since the open (the drop-after-rows fault counts them)
};

// A prepared dynamic statement.
struct DynamicStatement {
    std::string id;
    std::string sql;
};

class QueryPlans;

struct SessionState {
    explicit SessionState(ServerState& srv) : server(srv) {}
    ServerState& server;
    int spid = 0;
    sqlite3* db = nullptr;
    std::string user;
    int uid = 1;                   // the database user the login is
    std::string dbUser = "dbo";
    std::string application;
    std::string host;
    std::string database = "master";
    bool latin1 = false;
    TypeCaps caps;
    SessionOptions opt;
    std::set<std::string> identityInsert;  // tables of "set identity_insert t on"
    int tranCount = 0;
    bool tranAborted = false;
    FaultSettings faults;
    int lastError = 0;
    int previousError = 0;
    long lastRowCount = 0;
    // @@sqlstatus: what the last fetch of a cursor found (0 a row, 1 an
    // error, 2 past the last row).
    int sqlStatus = 0;
    // @@identity: the identity value of the last row an insert gave a table
    // with an identity column, 0 after an insert into a table without one;
    // identityNoted says whether the insert running gave one.
    int64_t lastIdentity = 0;
    bool identityNoted = false;
    std::string procedure;  // built-in procedure running, named in its messages
    std::vector<ServerCursor> cursors;
    uint32_t nextCursorId = 1;
    int nestLevel = 0;  // @@nestlevel: procedures running one inside another
    int procId = 0;     // @@procid: the object id of the procedure running
    // Triggers running one inside another, and whether "rollback trigger"
    // ran in one of them: every running trigger stops, and the outermost
    // firing statement's work is put back with theirs.
    int triggerDepth = 0;
    bool triggerRolledBack = false;
    // "rollback transaction" ran in a trigger: the transaction (with no
    // transaction open, the firing statement's own) goes, and the batch
    // ends once the trigger has.
    bool triggerEndsBatch = false;
    std::vector<std::string> runningTriggers;  // innermost last: a trigger does not fire itself
    std::vector<DynamicStatement> dynamics;
    // A dynamic prepare is describing its text: the server compiles it and
    // runs none of it, so print and raiserror say nothing and waitfor does
    // not wait (only the first SELECT's format is taken).
    bool describing = false;
    long lockWaitMs = 30000;  // how long a statement waits for a lock (-1: for ever)
    // Who holds the session's locks: the session (0), or the distributed
    // transaction it is attached to.
    int lockOwner = 0;
    int lockOwnerId() const { return lockOwner != 0 ? lockOwner : spid; }
    std::chrono::steady_clock::time_point lockWaitStart;
    bool lockWaitExpired = false;
    // sp_testserver 'fault', 'end_session': the next request is answered
    // with the server's ending of the session (5702) and the link closed.
    bool endSessionNext = false;
    // sp_testserver 'fault', 'wide_result', N: the next request is answered
    // with one row of N int columns, however many the protocol's count
    // allows (SQLite could not make such a result).
    uint32_t wideResultNext = 0;
    // The table of an "insert bulk" whose BULK message comes next.
    std::string bulkTable;
    PacketChannel* channel = nullptr;  // null for the start-up script
    // Receives every message when there is no client (start-up script).
    std::function<void(const ServerMessage&)> onMessage;
    // The translations of its repeated queries (QueryPlans.h), made at
    // the first.
    std::shared_ptr<QueryPlans> plans;
};

// Opens a storage connection with the server's SQL functions registered.
sqlite3* openStorage(SessionState& s, std::string& error);
// Points a storage connection's lock wait, attention check and server
// functions at a session (a connection that moves between sessions).
void bindStorage(sqlite3* db, SessionState& s);

class Session {
public:
    Session(ServerState& server, int fd);
    ~Session();
    void run();

private:
    bool login(const Message& m);
    bool clientLeft();
    void refuseLogin(ReplyWriter& out, const std::string& why);
    void serveRequest(const Message& m);
    void answerAttention();
    void applyFaultsAfterLogin();

    ServerState& server_;
    PacketChannel channel_;
    SessionState state_;
    bool loggedOut_ = false;
};

} // namespace ts
