// Distributed transactions: the server's DTM procedures ($beginSybDtmXact
// and the other seven), sp_transactions 'xa_recover' and the "enable DTM"
// setting. A branch's work runs on a storage connection of its own that
// moves between sessions as the branch is attached and detached, so a
// prepared branch keeps its work pending until commit or rollback, whoever
// ends it. The branches of one global transaction (equal format id and
// gtrid) share one storage transaction, as tightly coupled branches share
// their locks: two writing branches of one transaction would otherwise
// wait on each other's table locks. The shared transaction
// ends with its last branch: committed when any of its branches committed.
#include "testserver/sql/Commands.h"
#include "testserver/features/Dtm.h"
#include "testserver/storage/Locks.h"
#include "testserver/storage/Undo.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace ts {

namespace {

// Return statuses of the procedures: a branch state (0 and above) or an
// error. An attach answers the state the branch was in: an ended branch can
// be joined and a suspended one resumed, not the other way round (the
// client's join and resume lists accept 3 and 0 respectively).
enum : int {
    DTM_BEGUN = 0,
    DTM_SUSPENDED = 0,   // detached for a later resume
    DTM_ACTIVE = 1,      // attached to a session
    DTM_ENDED = 3,       // detached at its end, not prepared
    DTM_PREPARED = 4,
    // The work was rolled back under the branch (its session's transaction
    // was aborted: a lock wait ran out, a deadlock): every request but the
    // rollback answers this state, and nothing makes the branch durable.
    DTM_ABORTED = 6,
    DTM_FAILED = -1,
    DTM_UNKNOWN_XID = -2,
    DTM_DUPLICATE = -3,
    DTM_BUSY = -4,       // in use elsewhere, or not in a state for the request
    DTM_WRONG_STATE = -128,
    DTM_READ_ONLY = -256,
};
// Detach statuses.
constexpr long kDetachEnd = 2;
constexpr long kDetachSuspend = 3;
constexpr long kDetachSuspendMigrate = 4;

constexpr long kOnePhaseFlag = 0x20;

struct SharedStorage {
    sqlite3* db = nullptr;
    int branches = 0;
    bool committed = false;
    bool aborted = false;  // a session's rollback put back its work
    int lockOwner = 0;  // the branches' locks are held under this owner
};

// Lock owners of distributed transactions: below every session's id.
int nextLockOwner()
{
    static std::atomic<int> next{0};
    return --next;
}

struct Branch {
    std::shared_ptr<SharedStorage> storage;
    int state = DTM_ACTIVE;       // DTM_ACTIVE, DTM_SUSPENDED, DTM_ENDED or DTM_PREPARED
    int spid = 0;                 // the session it is attached to (0 none)
    bool wrote = false;
    long changesAtAttach = 0;
};

// What an attached session set aside: its own storage and transaction.
struct Attachment {
    std::string name;
    sqlite3* ownDb = nullptr;
    int ownTranCount = 0;
};

struct Registry {
    std::mutex m;
    std::map<std::string, Branch> branches;
    std::map<std::string, std::weak_ptr<SharedStorage>> shared;  // by global transaction
    std::map<int, Attachment> attached;                          // by spid
    std::vector<std::string> extraRecoverRows;
};

// sp_testserver 'fault', 'dtm_cut_commit', N: the next commit request of
// any session loses its link, before the commit runs (1) or after it
// (2), before any answer.
std::atomic<int> g_cutCommit{0};

Registry& registry()
{
    static Registry r;
    return r;
}

// "fmt_gtrid_bqual_:name": the global transaction is what precedes the
// second '_'.
std::string globalPart(const std::string& name)
{
    std::size_t a = name.find('_');
    std::size_t b = a == std::string::npos ? a : name.find('_', a + 1);
    return b == std::string::npos ? name : name.substr(0, b);
}

const Param* argument(const std::vector<Param>& args, const char* name, std::size_t position)
{
    for (const Param& p : args)
        if (p.name == name) return &p;
    if (position < args.size() && args[position].name.empty()) return &args[position];
    return nullptr;
}

long argNumber(const std::vector<Param>& args, const char* name, std::size_t position)
{
    const Param* p = argument(args, name, position);
    if (p == nullptr) return 0;
    return p->value.kind == Cell::Int ? static_cast<long>(p->value.i) : std::strtol(p->value.s.c_str(), nullptr, 0);
}

void attach(SessionState& s, Registry& r, const std::string& name, Branch& b)
{
    Attachment a{name, s.db, s.tranCount};
    r.attached[s.spid] = a;
    s.db = b.storage->db;
    s.tranCount = 1;
    s.lockOwner = b.storage->lockOwner;
    bindStorage(s.db, s);
    b.spid = s.spid;
    b.state = DTM_ACTIVE;
    b.changesAtAttach = sqlite3_total_changes(s.db);
}

void detach(SessionState& s, Registry& r, Branch& b, int state = DTM_ENDED)
{
    auto it = r.attached.find(s.spid);
    if (it == r.attached.end()) return;
    if (sqlite3_total_changes(b.storage->db) != b.changesAtAttach) b.wrote = true;
    s.db = it->second.ownDb;
    s.tranCount = it->second.ownTranCount;
    s.lockOwner = 0;
    r.attached.erase(it);
    b.spid = 0;
    b.state = state;
}

// Closes a global transaction's storage once its last branch ended: its
// statements committed in the store as they ran, so a rollback puts back
// what they wrote, before its locks go. Runs outside the registry's lock
// (a rollback may wait up to a minute for the store), on storage that no
// branch reaches any more. The rollback is not cut short by an attention
// or the server's stop: half of it would leave the rows half restored.
void closeShared(SessionState& s, SharedStorage& st)
{
    if (st.db == nullptr) return;
    bindStorage(st.db, s);
    sqlite3_progress_handler(st.db, 0, nullptr, nullptr);
    std::string error;
    if (st.committed) forgetUndo(st.db);
    else if (!rollbackUndo(s, st.db, error)) s.server.log.write(s.spid, "ROLLBACK INCOMPLETE " + error);
    releaseAllLocks(st.lockOwner);
    releaseStatements(st.db);
    sqlite3_close(st.db);
    st.db = nullptr;
}

// Ends a branch. Answers its global transaction's storage when this was
// the last branch, for the caller to close with closeShared once it has
// let go of the registry; a later branch of the same global transaction
// begins on storage of its own.
std::shared_ptr<SharedStorage> endBranch(SessionState& s, Registry& r, const std::string& name, bool commit)
{
    auto it = r.branches.find(name);
    if (it == r.branches.end()) return nullptr;
    Branch& b = it->second;
    if (b.spid != 0) detach(s, r, b);
    std::shared_ptr<SharedStorage> st = b.storage;
    r.branches.erase(it);
    if (commit) st->committed = true;
    if (--st->branches > 0) return nullptr;
    auto shared = r.shared.find(globalPart(name));
    if (shared != r.shared.end() && shared->second.lock() == st) r.shared.erase(shared);
    return st;
}

// A request on a branch whose work was rolled back: the branch keeps that
// outcome until its rollback. An end detaches it; a one-phase commit ends
// it with the rolled-back outcome; a two-phase commit fails (its work is
// gone); the others answer the state and change nothing.
int abortedBranch(ExecContext& cx, Registry& r, const std::string& proc, const std::string& name, Branch& b,
                  long flags, std::shared_ptr<SharedStorage>& ended)
{
    SessionState& s = cx.s;
    if (proc == "$detachSybDtmXact") {
        if (b.spid == s.spid && b.spid != 0) detach(s, r, b);
        else if (b.spid != 0) return DTM_BUSY;
        b.state = DTM_ENDED;
        return DTM_ABORTED;
    }
    if (proc == "$commitSybDtmXact") {
        if ((flags & kOnePhaseFlag) == 0) return DTM_FAILED;
        if (b.spid != 0 && b.spid != s.spid) return DTM_BUSY;
        ended = endBranch(s, r, name, false);
        return DTM_ABORTED;
    }
    if (proc == "$forgetSybDtmXact") return DTM_BUSY;
    return DTM_ABORTED;
}

int begin(ExecContext& cx, Registry& r, const std::string& name)
{
    SessionState& s = cx.s;
    if (r.branches.count(name) != 0) return DTM_DUPLICATE;
    if (r.attached.count(s.spid) != 0 || s.tranCount > 0) return DTM_WRONG_STATE;
    const std::string global = globalPart(name);
    std::shared_ptr<SharedStorage> st = r.shared[global].lock();
    if (!st || st->db == nullptr) {
        st = std::make_shared<SharedStorage>();
        st->lockOwner = nextLockOwner();
        std::string error;
        st->db = openStorage(s, error);
        if (st->db == nullptr) return -1;
        beginUndo(st->db);
        r.shared[global] = st;
    }
    ++st->branches;
    Branch& b = r.branches[name];
    b.storage = st;
    attach(s, r, name, b);
    return DTM_BEGUN;
}

// One DTM procedure under the registry's lock; a branch it ended last
// leaves its storage in `ended`.
int runOperation(ExecContext& cx, const std::string& proc, const std::string& name, long status, long flags,
                 std::shared_ptr<SharedStorage>& ended)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.m);
    SessionState& s = cx.s;
    if (proc == "$beginSybDtmXact") return begin(cx, r, name);
    auto it = r.branches.find(name);
    if (it == r.branches.end()) return DTM_UNKNOWN_XID;
    Branch& b = it->second;
    const bool mine = b.spid == s.spid && b.spid != 0;
    if (b.storage->aborted && proc != "$rollbackSybDtmXact") return abortedBranch(cx, r, proc, name, b, flags, ended);
    if (proc == "$statusSybDtmXact") return b.state;
    if (proc == "$attachSybDtmXact") {
        // Attached elsewhere: busy. Prepared, or a session that holds a
        // branch or a transaction of its own: not in a state to attach.
        if (b.state == DTM_ACTIVE) return DTM_BUSY;
        if (b.state == DTM_PREPARED || r.attached.count(s.spid) != 0 || s.tranCount > 0) return DTM_WRONG_STATE;
        const int was = b.state;
        attach(s, r, name, b);
        return was;
    }
    if (proc == "$detachSybDtmXact") {
        const bool suspend = status == kDetachSuspend || status == kDetachSuspendMigrate;
        if (mine) {
            detach(s, r, b, suspend ? DTM_SUSPENDED : DTM_ENDED);
            return DTM_ACTIVE;
        }
        // A suspended branch may be ended without being resumed first.
        if (b.state == DTM_SUSPENDED && status == kDetachEnd) {
            b.state = DTM_ENDED;
            return DTM_ACTIVE;
        }
        return DTM_BUSY;
    }
    if (proc == "$prepareSybDtmXact") {
        if (b.state != DTM_ENDED) return DTM_BUSY;
        if (!b.wrote) {
            ended = endBranch(s, r, name, false);
            return DTM_READ_ONLY;
        }
        b.state = DTM_PREPARED;
        return 0;
    }
    if (proc == "$commitSybDtmXact") {
        // Two-phase: a prepared branch; one-phase: an ended one that was
        // never prepared.
        const bool onePhase = (flags & kOnePhaseFlag) != 0;
        if (b.state != (onePhase ? DTM_ENDED : DTM_PREPARED)) return DTM_BUSY;
        ended = endBranch(s, r, name, true);
        return 0;
    }
    if (proc == "$rollbackSybDtmXact") {
        if (b.state == DTM_ACTIVE && !mine) return DTM_BUSY;
        ended = endBranch(s, r, name, false);
        return 0;
    }
    // $forgetSybDtmXact: no branch here is ever completed heuristically.
    return DTM_BUSY;
}

WireColumn nameColumn()
{
    DeclaredType t;
    t.name = "varchar";
    t.family = Family::VarChar;
    t.length = 255;
    t.nullable = false;
    WireColumn c = wireColumnFor(t, TypeCaps());
    c.name = c.label = "xactname";
    return c;
}

// sp_transactions @query_type = 'xa_recover': the prepared branches, then
// the rows a test added.
bool recoverList(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome& o)
{
    const Param* type = argument(args, "@query_type", 0);
    std::vector<std::vector<Cell>> rows;
    if (type != nullptr && type->value.s == "xa_recover") {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.m);
        for (const auto& [name, b] : r.branches) {
            if (b.state != DTM_PREPARED) continue;
            Cell c;
            c.kind = Cell::Text;
            c.s = name;
            rows.push_back({c});
        }
        for (const std::string& extra : r.extraRecoverRows) {
            Cell c;
            c.kind = Cell::Text;
            c.s = extra;
            rows.push_back({c});
        }
    }
    int32_t n = cx.resultSet({nameColumn()}, rows);
    cx.done(TOK_DONEINPROC, DONE_MORE | DONE_COUNT, n);
    status = 0;
    return true;
}

// The link of the session goes as a network fault takes it: nothing more
// of the reply reaches the client.
void cutLink(ExecContext& cx)
{
    cx.s.server.log.write(cx.s.spid, "DTM COMMIT LINK CUT");
    if (cx.s.channel != nullptr) cx.s.channel->drop();
}

// A session's whole rollback put back the work of the branch it is
// attached to (the storage the branches of its global transaction share):
// they are aborted, and what the session writes in the branch from now on
// is noted again, so that no commit of the branch keeps it.
void storageRolledBack(SessionState& s, sqlite3* db)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.m);
    auto a = r.attached.find(s.spid);
    if (a == r.attached.end()) return;
    auto b = r.branches.find(a->second.name);
    if (b == r.branches.end() || b->second.storage->db != db) return;
    b->second.storage->aborted = true;
    beginUndo(db);
    s.server.log.write(s.spid, "DTM BRANCH ABORTED " + a->second.name);
}

const bool kObservingRollbacks = (setUndoRollbackObserver(storageRolledBack), true);

// The procedures' names, compared as the server compares names: exactly.
bool isDtmProcedure(const std::string& name)
{
    static const char* const names[] = {"$beginSybDtmXact",  "$attachSybDtmXact",   "$detachSybDtmXact",
                                        "$statusSybDtmXact", "$prepareSybDtmXact",  "$commitSybDtmXact",
                                        "$rollbackSybDtmXact", "$forgetSybDtmXact"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

} // namespace

bool runDtmProcedure(ExecContext& cx, const std::string& name, const std::vector<Param>& args,
                     int& returnStatus, StmtOutcome& outcome)
{
    if (name == "sp_transactions") return recoverList(cx, args, returnStatus, outcome);
    if (!isDtmProcedure(name)) return false;
    const Param* xactName = argument(args, "@name", 0);
    if (xactName == nullptr || xactName->value.kind != Cell::Text || xactName->value.s.empty()) {
        returnStatus = DTM_BUSY;
        return true;
    }
    const bool begin = name == "$beginSybDtmXact";
    const int cut = name == "$commitSybDtmXact" ? g_cutCommit.exchange(0) : 0;
    if (cut == 1) {
        cutLink(cx);
        returnStatus = DTM_FAILED;
        return true;
    }
    std::shared_ptr<SharedStorage> ended;
    returnStatus = runOperation(cx, name, xactName->value.s, argNumber(args, "@status", begin ? 2 : 1),
                                argNumber(args, "@flags", begin ? 3 : 2), ended);
    if (ended) closeShared(cx.s, *ended);
    if (cut == 2) cutLink(cx);
    return true;
}

void dtmSessionEnded(SessionState& s)
{
    // The branch the session is attached to cannot be prepared any more:
    // the server rolls it back (a detached or prepared branch stays).
    std::shared_ptr<SharedStorage> ended;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> hold(r.m);
        auto it = r.attached.find(s.spid);
        if (it == r.attached.end()) return;
        const std::string name = it->second.name;
        if (r.branches.count(name) == 0) return;
        s.server.log.write(s.spid, "DTM BRANCH ROLLED BACK AT THE SESSION'S END " + name);
        ended = endBranch(s, r, name, false);
    }
    if (ended) closeShared(s, *ended);
}

void dtmCutNextCommit(int how)
{
    g_cutCommit.store(how == 1 || how == 2 ? how : 0);
}

void dtmServerStopped(ServerState& server)
{
    Registry& r = registry();
    std::set<std::shared_ptr<SharedStorage>> open;
    {
        std::lock_guard<std::mutex> hold(r.m);
        for (auto& [name, b] : r.branches) open.insert(b.storage);
        r.branches.clear();
        r.shared.clear();
    }
    SessionState s(server);
    for (const std::shared_ptr<SharedStorage>& st : open) closeShared(s, *st);
}

void dtmAddRecoverRow(const std::string& text)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.m);
    if (text.empty()) r.extraRecoverRows.clear();
    else r.extraRecoverRows.push_back(text);
}

bool ensureDtmSchema(sqlite3* db, std::string& error)
{
    // The server setting the DTM connection check reads, in the side
    // catalogue's terms so that "value" is an int.
    const char* sql =
        "CREATE TABLE IF NOT EXISTS sysconfigures (config INTEGER NOT NULL, value INTEGER NOT NULL,"
        " name TEXT NOT NULL);"
        "INSERT OR IGNORE INTO tds_columns VALUES ('sysconfigures', 1, 'config', 'int', 4, NULL, NULL, 0, 0, 0),"
        " ('sysconfigures', 2, 'value', 'int', 4, NULL, NULL, 0, 0, 0),"
        " ('sysconfigures', 3, 'name', 'varchar', 255, NULL, NULL, 0, 0, 0);"
        "INSERT INTO sysconfigures SELECT 262, 1, 'enable DTM'"
        " WHERE NOT EXISTS (SELECT 1 FROM sysconfigures WHERE name = 'enable DTM');";
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        error = msg ? msg : "DTM set-up failed";
        sqlite3_free(msg);
        return false;
    }
    return true;
}

} // namespace ts
