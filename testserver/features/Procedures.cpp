// Built-in procedures: the server information and character set the driver
// asks for at connect, and the test control procedure sp_testserver.
#include "testserver/features/Dtm.h"
#include "testserver/sql/Commands.h"
#include "testserver/catalogue/Messages.h"

#include <cstdlib>

namespace ts {

namespace {

using ProcHandler = bool (*)(ExecContext&, const std::vector<Param>&, int&, StmtOutcome&);

WireColumn intColumn(const std::string& name)
{
    DeclaredType t;
    t.name = "int";
    t.family = Family::Int;
    t.length = 4;
    t.nullable = false;
    WireColumn c = wireColumnFor(t, TypeCaps());
    c.name = c.label = name;
    return c;
}

WireColumn varcharColumn(const std::string& name, uint32_t length)
{
    DeclaredType t;
    t.name = "varchar";
    t.family = Family::VarChar;
    t.length = length;
    t.nullable = true;
    WireColumn c = wireColumnFor(t, TypeCaps());
    c.name = c.label = name;
    return c;
}

Cell textCell(const std::string& s)
{
    Cell c;
    c.kind = Cell::Text;
    c.s = s;
    return c;
}

Cell intCell(int64_t v)
{
    Cell c;
    c.kind = Cell::Int;
    c.i = v;
    return c;
}

// Rows of a procedure's result set end with DONEINPROC and their count.
void procResult(ExecContext& cx, const std::vector<WireColumn>& cols, const std::vector<std::vector<Cell>>& rows)
{
    int32_t n = cx.resultSet(cols, rows);
    cx.done(TOK_DONEINPROC, DONE_MORE | DONE_COUNT, n);
}

bool spServerInfo(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    const std::string nameLen = cx.s.caps.longIdent ? "255" : "30";
    struct Attr { int id; const char* name; std::string value; };
    const Attr attrs[] = {
        {1, "DBMS_NAME", "tds-test-server"},
        {10, "OWNER_TERM", "owner"},
        {11, "TABLE_TERM", "table"},
        {12, "MAX_OWNER_NAME_LENGTH", nameLen},
        {13, "TABLE_LENGTH", nameLen},
        {14, "MAX_QUAL_LENGTH", "30"},  // a database name is a sysname
        {15, "COLUMN_LENGTH", nameLen},
        {16, "IDENTIFIER_CASE", "MIXED"},
        {17, "TX_ISOLATION", "2"},
        {19, "MULTI_RESULT_SETS", "Y"},
        {22, "ACCESSIBLE_TABLES", "Y"},
        {101, "QUALIFIER_TERM", "database"},
        {104, "ACCESSIBLE_SPROC", "Y"},
    };
    long only = !args.empty() && args[0].value.kind == Cell::Int ? static_cast<long>(args[0].value.i) : -1;
    std::vector<std::vector<Cell>> rows;
    for (const Attr& a : attrs)
        if (only < 0 || only == a.id) rows.push_back({intCell(a.id), textCell(a.name), textCell(a.value)});
    procResult(cx, {intColumn("attribute_id"), varcharColumn("attribute_name", 60),
                    varcharColumn("attribute_value", 255)}, rows);
    status = 0;
    return true;
}

bool spDefaultCharset(ExecContext& cx, const std::vector<Param>&, int& status, StmtOutcome&)
{
    // The server's own character set, whatever the session speaks.
    procResult(cx, {varcharColumn("Default Charset", 30)},
               {{textCell(cx.s.server.config.charset == "iso_1" ? "iso_1" : "UTF8")}});
    status = 0;
    return true;
}

// Capability names the tests may refuse.
bool knownCapability(const std::string& n)
{
    static const char* const names[] = {"date",  "time",      "bigint", "uint",    "unichar", "unitext",
                                        "wide",  "longident", "cursor", "dynamic", "rpc"};
    for (const char* k : names)
        if (n == k) return true;
    return false;
}

long argNumber(const std::vector<Param>& args, std::size_t i)
{
    if (i >= args.size()) return 0;
    const Cell& v = args[i].value;
    return v.kind == Cell::Int ? static_cast<long>(v.i) : std::strtol(v.s.c_str(), nullptr, 10);
}

// 'reply_delay_ms', N: each request runs, then its reply waits N ms; an
// attention in that time drops the reply (what the request did stands).
// 'ack_delay_ms', N: an attention's acknowledgement goes N ms after the
// attention stopped the request (0: at once).
// 'store_full' [, 0]: the session's store gets no more pages than it has
// (its connection's page limit), so that a write needing room fails as on
// a full disk. 'commit_full' [, 0]: the next storage commit of a batch's
// inserts (one storage transaction) fails as on a full disk.
void limitStore(sqlite3* db, bool full)
{
    long pages = 4294967294L;  // past the engine's largest: its default
    sqlite3_stmt* st = nullptr;
    if (full && sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        pages = static_cast<long>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_exec(db, ("PRAGMA max_page_count = " + std::to_string(pages)).c_str(), nullptr, nullptr, nullptr);
}

// exec sp_testserver 'cursors': the session's declared cursors, a row each
// (its name, 1 when open), for the tests.
// exec sp_testserver 'fault', NAME [, VALUE]: changes the fault plan of the
// calling session; the faults of a login (refuse_login, refused
// capabilities) are the server's, for the logins that follow. A fault a
// session sets never reaches another session.
// 'deadlock_victim', N: after N more statements of the session that write a
// table, the next is chosen as a deadlock's victim (as if its lock closed a
// cycle): message 1205, its transaction rolled back, the batch ended.
bool spTestServer(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome& o)
{
    auto bad = [&](const std::string& why) {
        cx.message(MSG_BAD_ARGUMENT, {why});
        o.status = DONE_ERROR;
        status = 1;
        return true;
    };
    if (args.size() == 1 && args[0].value.s == "cursors") {
        // The session's declared cursors (open or not), oldest first: a
        // test's view of what a client left on the server.
        std::vector<std::vector<Cell>> rows;
        for (const ServerCursor& k : cx.s.cursors) rows.push_back({textCell(k.name), intCell(k.open ? 1 : 0)});
        procResult(cx, {varcharColumn("name", 255), intColumn("open")}, rows);
        status = 0;
        return true;
    }
    if (args.size() < 2 || args[0].value.s != "fault")
        return bad("sp_testserver 'fault', name [, value] | sp_testserver 'cursors'");
    std::string name = args[1].value.s;
    FaultSettings f = cx.s.faults;
    FaultSettings login = cx.s.server.faults();
    long v = argNumber(args, 2);
    if (name == "clear") f = login = FaultSettings();
    else if (name == "delay_ms") f.delayMs = static_cast<int>(v);
    else if (name == "row_delay_ms") f.rowDelayMs = static_cast<int>(v);
    else if (name == "reply_delay_ms") f.replyDelayMs = static_cast<int>(v);
    else if (name == "drop_after_packets") f.dropAfterPackets = args.size() > 2 ? v : -1;
    else if (name == "drop_after_rows") f.dropAfterRows = args.size() > 2 ? v : -1;
    else if (name == "refuse_login") login.refuseLogin = args.size() < 3 || v != 0;
    else if (name == "ignore_attention") f.ignoreAttention = args.size() < 3 || v != 0;
    else if (name == "ack_delay_ms") f.ackDelayMs = static_cast<int>(v);
    else if (name == "end_session") cx.s.endSessionNext = true;
    else if (name == "wide_result") cx.s.wideResultNext = static_cast<uint32_t>(v < 1 ? 1 : v > 65535 ? 65535 : v);
    else if (name == "bulk_store_at_most") f.bulkStoreAtMost = args.size() > 2 ? v : -1;
    else if (name == "deadlock_victim") f.deadlockVictimAfter = args.size() > 2 ? v : 0;
    else if (name == "store_full") f.storeFull = args.size() < 3 || v != 0;
    else if (name == "commit_full") f.commitFull = args.size() < 3 || v != 0;
    else if (name == "recover_row") dtmAddRecoverRow(args.size() > 2 ? args[2].value.s : "");
    else if (name == "dtm_cut_commit") dtmCutNextCommit(static_cast<int>(v));
    else if (name == "refuse_cursor") f.refuseCursorMessage = args.size() > 2 ? static_cast<int>(v) : 30003;
    else if (name == "refuse_dynamic") f.refuseDynamicMessage = args.size() > 2 ? static_cast<int>(v) : 2782;
    else if (name == "warn_dynamic") f.warnDynamicMessage = args.size() > 2 ? static_cast<int>(v) : -1;
    else if (name == "refuse_capability" || name == "grant_capability") {
        std::string cap = args.size() > 2 ? args[2].value.s : "";
        if (!knownCapability(cap)) return bad("unknown capability '" + cap + "'");
        if (name == "refuse_capability") login.refusedCaps.insert(cap);
        else login.refusedCaps.erase(cap);
    } else {
        return bad("unknown fault '" + name + "'");
    }
    cx.s.server.setFaults(login);
    if (f.storeFull != cx.s.faults.storeFull) limitStore(cx.s.db, f.storeFull);
    cx.s.faults = f;
    if (cx.s.channel) {
        cx.s.channel->dropAfterPackets(f.dropAfterPackets);
        cx.s.channel->setIgnoreAttention(f.ignoreAttention);
    }
    status = 0;
    return true;
}

// exec sp_testoutput @in..., @out... output: a result set with the number
// of arguments, a return status of that number, and every output parameter
// sent back (an integer one more than it came, anything else as it came).
bool spTestOutput(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome& o)
{
    procResult(cx, {intColumn("arguments")}, {{intCell(static_cast<int64_t>(args.size()))}});
    for (const Param& p : args) {
        if ((p.status & 1) == 0) continue;
        Param out = p;
        if (out.value.kind == Cell::Int) out.value.i += 1;
        o.outputs.push_back(std::move(out));
    }
    status = static_cast<int>(args.size());
    return true;
}

struct ProcRow {
    const char* name;
    ProcHandler handler;
};

const ProcRow kProcedures[] = {
    {"sp_server_info", spServerInfo},
    {"sp_default_charset", spDefaultCharset},
    {"sp_testserver", spTestServer},
    {"sp_testoutput", spTestOutput},
    {"sp_procxmode", spProcXMode},
};

} // namespace

bool runBuiltinProcedure(ExecContext& cx, const std::string& lowerName, const std::vector<Param>& args,
                         int& returnStatus, StmtOutcome& outcome)
{
    for (const ProcRow& r : kProcedures)
        if (lowerName == r.name) return r.handler(cx, args, returnStatus, outcome);
    return false;
}

} // namespace ts
