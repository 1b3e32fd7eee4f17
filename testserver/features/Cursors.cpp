// Server cursors, over the cursor tokens and in their language forms
// ("declare c cursor for", "open", "fetch", "close", "deallocate", "where
// current of"), and dynamic statements (prepare, execute, deallocate,
// execute immediately). A cursor's rows are read when it is opened, so
// every fetch form can move over them.
#include "testserver/catalogue/Catalogue.h"
#include "testserver/sql/Commands.h"
#include "testserver/sql/QueryPlans.h"
#include "testserver/catalogue/Messages.h"
#include "testserver/protocol/Request.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ts {

namespace {

// CURINFO commands and cursor status bits.
enum : uint8_t { CUR_SETROWS = 1, CUR_INQUIRE = 2, CUR_INFORM = 3, CUR_LISTALL = 4 };
// CS_OPEN and CS_CLOSED exclude each other, as do CS_RDONLY and CS_UPDATABLE. CS_ROWCNT goes with
// the answers whose last CURINFO argument is the cursor's fetch size; the declare and close
// answers leave it out and pass 0.
enum : uint16_t {
    CS_DECLARED = 0x01, CS_OPEN = 0x02, CS_CLOSED = 0x04, CS_RDONLY = 0x08, CS_UPDATABLE = 0x10, CS_ROWCNT = 0x20,
    CS_DEALLOC = 0x40,
};
// CURDECLARE option: the statement named is a prepared dynamic statement.
constexpr uint8_t DECLARE_ON_DYNAMIC = 0x08;
// Fetch types.
enum : uint8_t { F_NEXT0 = 0, F_NEXT = 1, F_PREV = 2, F_FIRST = 3, F_LAST = 4, F_ABSOLUTE = 5, F_RELATIVE = 6 };
// Dynamic operations and the answer's type.
enum : uint8_t { DYN_PREPARE = 1, DYN_EXECUTE = 2, DYN_DEALLOC = 4, DYN_IMMEDIATE = 8, DYN_ACK = 0x20 };

// The status is worked out anew from the open flag and the options at each call, so nothing has to
// be kept in step. An open cursor with option bit 0x01 gives 0x01 | 0x02 | 0x08 = 0x0B.
uint16_t statusOf(const ServerCursor& c)
{
    uint16_t s = CS_DECLARED | (c.open ? CS_OPEN : CS_CLOSED);
    s |= (c.options & 0x01) ? CS_RDONLY : CS_UPDATABLE;
    return s;
}

// A nonzero id decides alone and the name is then ignored; with id 0 the name is compared without
// regard to case. The pointer leads into the session's cursor list, so it must not be used after a
// cursor is added or erased.
ServerCursor* findCursor(SessionState& s, uint32_t id, const std::string& name)
{
    for (ServerCursor& c : s.cursors)
        if ((id != 0 && c.id == id) || (id == 0 && strcasecmp(c.name.c_str(), name.c_str()) == 0)) return &c;
    return nullptr;
}

// Unlike cursor names, the ids of dynamic statements are compared exactly, case included. The
// pointer is good only until the list of statements changes.
DynamicStatement* findDynamic(SessionState& s, const std::string& id)
{
    for (DynamicStatement& d : s.dynamics)
        if (d.id == id) return &d;
    return nullptr;
}

// Ends one command's answer. When the command is not the last of its request, DONE_MORE tells the
// client to go on reading.
void finish(ExecContext& cx, uint16_t status, int32_t count, bool last)
{
    cx.done(TOK_DONE, status | (last ? 0 : DONE_MORE), count);
}

// Keeps a result as one flat run of cells. Each stored row takes exactly cols.size() cells, so row
// r (from 0) begins at cells[r * cols.size()]; the padding in row() is what keeps this true.
class CollectRows : public RowSink {
public:
    // The first format wins. If the text yields a second result, its rows are still appended, but
    // cut or padded to the first one's width.
    void format(const std::vector<WireColumn>& c) override
    {
        if (!formatSeen) cols = c;
        formatSeen = true;
    }
    bool row(const std::vector<Cell>& values) override
    {
        // Rows of the first format's width; a shorter row is padded with
        // NULLs, cells past the width are not sent.
        const std::size_t width = cols.size();
        for (std::size_t i = 0; i < width; i++) cells.push_back(i < values.size() ? values[i] : Cell{});
        return true;
    }
    bool formatSeen = false;
    std::vector<WireColumn> cols;
    std::vector<Cell> cells;
};

// Runs server-dialect text with its rows kept instead of sent. The text of
// a dynamic statement (planned) keeps its translation as the statement's
// executions do, under the same key: an open runs it again without cutting
// it into tokens, checking and rewriting it.
bool collect(ExecContext& cx, const std::string& sql, const std::vector<Param>& params, CollectRows& sink,
             bool planned = false, bool firstStatementOnly = false)
{
    // The text runs in a frame of its own, so it sees only the parameters given here. A named one
    // becomes a variable, "id" and "@id" both giving "@id"; an unnamed one is left out of the
    // frame and is reachable only as a marker.
    Frame frame;
    for (const Param& p : params) {
        if (p.name.empty()) continue;
        Variable& v = frame.add(p.name[0] == '@' ? p.name : "@" + p.name, declaredTypeOfParam(p));
        v.value = p.value;
    }
    // The inner context shares the session, so settings and errors are common to both, while rows
    // go to the sink instead of the client.
    ExecContext inner(cx.s, cx.tw);
    inner.frame = &frame;
    inner.markers = &params;
    inner.defaultSink = &sink;
    inner.quiet = true;
    inner.firstStatementOnly = firstStatementOnly;
    // The last error is set to 0 so that an error of this run can be told from an older one. The
    // old number is put back below only when the run succeeds; after a failure the new number
    // stays for the caller to test.
    int before = cx.s.lastError;
    cx.s.lastError = 0;
    // A dynamic statement's text (planned) runs from the translation its
    // executions keep, under their key; a query without parameters runs
    // from its kept translation, or leaves one (QueryPlans.h), as the same
    // text sent as language does.
    const std::string key = planned ? dynamicPlanKey(sql, params) : std::string();
    // Only dynamic text is looked up here. A query without parameters goes through
    // runKeptTranslation instead, and a null plan leads to the full run at the end of the chain.
    QueryPlan* plan = planned && cx.s.plans ? cx.s.plans->find(key, cx.s) : nullptr;
    LiftedLiterals lifted;
    bool liftable = false;
    if (plan != nullptr) {
        // This path does not go through runStatements, so the session and the context are set up
        // by hand from the plan before the storage call.
        cx.s.tranAborted = false;
        cx.s.previousError = before;
        inner.setStatement(&plan->statement);
        inner.hintsFirst = plan->hintsFirst;
        inner.outerJoined = plan->outer.empty() ? nullptr : &plan->outer;
        inner.known = &plan->described;
        inner.runStorage(plan->sql, {}, true, nullptr, plan->hints.empty() ? nullptr : &plan->hints);
        // The context is detached from the plan's statement as soon as the run is over.
        inner.setStatement(nullptr);
    } else if (!planned && params.empty() && runKeptTranslation(inner, sql, false, lifted, liftable)) {
    } else {
        // The full run, which may leave a translation behind for next time. The key and the
        // literals are locals handed over by address, so they are good only during this call.
        inner.planWanted = planned || params.empty();
        inner.planKey = planned ? &key : nullptr;
        inner.planShape = !planned && liftable ? &lifted : nullptr;
        runStatements(inner, sql, false);
    }
    // Success needs a result format as well as no error. A text that runs but returns no result,
    // such as an update, gives false with the last error still 0, and openCursor relies on that
    // difference.
    bool ok = cx.s.lastError == 0 && sink.formatSeen;
    if (cx.s.lastError == 0) cx.s.lastError = before;
    return ok;
}

// Moves the cursor by a fetch and answers the rows [first, last] (from 1).
void moveCursor(ServerCursor& c, uint8_t type, int32_t n, long& first, long& last)
{
    // Rows count from 1. blockStart and blockEnd hold the last block fetched, 0 and 0 before the
    // first row, total + 1 and total after the last. With 10 rows and a fetch size of 3, repeated
    // next fetches give 1-3, 4-6, 7-9 and 10-10, then nothing.
    long total = static_cast<long>(c.rowCount());
    long k = c.fetchRows > 0 ? c.fetchRows : 1;
    long start;
    switch (type) {
    // Goes back one fetch size from the start of the current block. From the rest position after
    // the last of 10 rows, with a fetch size of 3, this is 11 - 3 = 8, so rows 8-10 are answered.
    case F_PREV: start = (c.blockStart > 0 ? c.blockStart : total + 1) - k; break;
    case F_FIRST: start = 1; break;
    // The last full block, or the whole result when it is smaller than one: 10 rows by 3 start at
    // 8, 2 rows by 3 start at 1.
    case F_LAST: start = std::max(1L, total - k + 1); break;
    // A negative number counts from the end: with 10 rows, -1 is row 10 and -10 is row 1. Zero
    // gives start 0, which rests the cursor before the first row.
    case F_ABSOLUTE: start = n >= 0 ? n : total + n + 1; break;
    // Counts from the start of the current block, not from its end, so relative 0 fetches the same
    // block again. Before the first row a negative number counts from the end, so -1 is the last
    // row there.
    case F_RELATIVE: start = (c.blockStart > 0 ? c.blockStart : (n < 0 ? total + 1 : 0)) + n; break;
    default: start = c.blockEnd + 1; break;  // next
    }
    // A previous fetch that reaches past the top is moved to row 1 as long as there were rows
    // above the block. From block start 3 with a fetch size of 5, start is -2 and becomes 1, so
    // rows 1-5 are answered. From block start 1 it stays below 1 and nothing is fetched.
    if (type == F_PREV && start < 1 && c.blockStart > 1) start = 1;
    if (start < 1 || start > total) {
        // Before the first or after the last row: nothing, and the cursor
        // rests there.
        c.blockStart = start < 1 ? 0 : total + 1;
        // A next fetch begins at blockEnd + 1, so this value decides what follows: 0 makes the
        // next fetch begin at row 1, total makes it end after the last row again.
        c.blockEnd = c.blockStart == 0 ? 0 : total;
        // The range 1 to 0 is the empty answer. The callers' loops run no round over it and their
        // counts come out as 0.
        first = 1;
        last = 0;
        return;
    }
    first = start;
    // The block is cut at the last row: start 10 of 10 with a fetch size of 3 answers one row.
    last = std::min(total, start + k - 1);
    c.blockStart = first;
    c.blockEnd = last;
}

// Runs the cursor's text and keeps its whole result in the cursor. On false the cursor is left as
// it was and a message has already been raised, so callers only set the error status.
bool openCursor(ExecContext& cx, ServerCursor& c, const std::vector<Param>& params)
{
    CollectRows sink;
    if (!collect(cx, c.sql, params, sink, (c.options & DECLARE_ON_DYNAMIC) != 0)) {
        // No error number here means that the text ran but had no result format. A message is
        // raised for that case, since the run itself gave none.
        if (cx.s.lastError == 0) cx.message(MSG_SYNTAX, {"cursor"});
        return false;
    }
    // The cells stay flat, width cells to a row, so the limit below cuts by cells: a limit of 5 on
    // 3 columns keeps 15.
    c.cols = sink.cols;
    c.width = sink.cols.size();
    c.cells = std::move(sink.cells);
    // "set rowcount n" limits a cursor's result too.
    if (cx.s.opt.rowCountLimit > 0 && c.rowCount() > static_cast<std::size_t>(cx.s.opt.rowCountLimit))
        c.cells.resize(static_cast<std::size_t>(cx.s.opt.rowCountLimit) * c.width);
    c.open = true;
    // The position starts before the first row, so the first next fetch begins at row 1. A cursor
    // opened again starts over in the same way, its count for the drop fault included.
    c.blockStart = c.blockEnd = 0;
    c.fetched = 0;
    return true;
}

// The rows of a fetch, with the row delay and drop faults counted over
// every fetch since the open, as a result's rows are.
void sendRows(ExecContext& cx, ServerCursor& c, long first, long last, bool withFormat)
{
    // first and last count from 1 and both are sent; rowAt counts from 0, hence r - 1. With first
    // 1 and last 0 only the format goes out, if it was asked for.
    SessionState& s = cx.s;
    if (withFormat) cx.tw.rowFormat(c.cols, s.caps.wide);
    EncodeOptions eo = cx.encodeOptions();
    for (long r = first; r <= last && !cx.stopped(); r++) {
        // The delay waits on the channel rather than sleeping, so an attention arriving meanwhile
        // ends the rows at once.
        if (s.faults.rowDelayMs > 0 && s.channel && s.channel->waitAttention(s.faults.rowDelayMs)) break;
        cx.tw.row(c.cols, c.rowAt(static_cast<std::size_t>(r - 1)), c.width, eo);
        // Rows paced by the fault go out one by one.
        if (s.faults.rowDelayMs > 0) cx.tw.reply().flush();
        // The count lives in the cursor and goes on from fetch to fetch. With a drop after 5 rows
        // and fetches of 3, the connection drops after the second row of the second fetch. A
        // negative setting turns the fault off.
        c.fetched++;
        if (s.faults.dropAfterRows >= 0 && c.fetched >= s.faults.dropAfterRows && s.channel) {
            // The rows written so far are flushed first, so that they leave before the connection
            // goes.
            cx.tw.reply().flush();
            s.channel->drop();
            break;
        }
    }
}

// The language forms report errors through this: it raises the message and hands back an outcome
// marked as an error. Unlike finish it writes no DONE itself.
StmtOutcome failure(ExecContext& cx, int32_t number, std::initializer_list<std::string> args)
{
    cx.message(number, args);
    StmtOutcome o;
    o.status = DONE_ERROR;
    return o;
}

// The SELECT of a cursor declaration: "declare c [insensitive|scroll]
// cursor for select ... [for read only | for update [of a, b]]".
bool declareText(const SqlStatement& st, std::string& name, std::string& sql, uint8_t& options)
{
    const std::vector<SqlToken>& tk = st.tokens;
    // The shortest form, "declare c cursor for x", has five tokens.
    if (tk.size() < 5) return false;
    name = identifierText(tk[1]);
    std::size_t k = 2;
    while (k < tk.size() && !tk[k].is("CURSOR")) k++;
    // FOR must follow CURSOR directly, with at least one token of the query after it. Words
    // between the name and CURSOR are passed over without being checked.
    if (k + 2 >= tk.size() || !tk[k + 1].is("FOR")) return false;
    std::size_t b = k + 2, e = tk.size();
    // A cursor counts as updatable unless it ends with "for read only"; bit 0x01 is what the
    // status, the delete and the update test.
    options = 0x02;
    if (e - b > 2 && tk[e - 2].is("READ") && tk[e - 1].is("ONLY") && tk[e - 3].is("FOR")) {
        options = 0x01;
        e -= 3;
    } else {
        for (std::size_t j = b; j < e; j++)
            if (tk[j].is("FOR") && j + 1 < e && tk[j + 1].is("UPDATE")) {
                // The query ends before "for update", and a column list after it is dropped along
                // with it.
                e = j;
                break;
            }
    }
    // Token positions count from the start of the batch, while the statement's text starts at its
    // own first token. If that token is at 100 and the query begins at 121, the query is cut from
    // offset 21. Cutting the text keeps the query's own spacing.
    std::size_t base = tk[0].begin;
    sql = st.text.substr(tk[b].begin - base, tk[e - 1].end - tk[b].begin);
    return true;
}

} // namespace

// Finds the table row under the cursor by its values: a SELECT compares the named columns with the
// cells kept at the open and returns the rowid. False means no open cursor, no current row, a
// query that cannot be prepared, or no match; rowid is then left unchanged.
bool currentOfCursor(ExecContext& cx, const std::string& cursor, const std::string& table, int64_t& rowid)
{
    ServerCursor* c = findCursor(cx.s, 0, cursor);
    // The current row is the first of the last block fetched. The two rest positions, 0 and total
    // + 1, are not rows and are refused here, before rowAt is called.
    if (!c || !c->open || c->blockStart < 1 || c->blockStart > static_cast<long>(c->rowCount())) return false;
    const Cell* row = c->rowAt(static_cast<std::size_t>(c->blockStart - 1));
    // "WHERE 1" is a condition that holds, so each column can be added with the same " AND " in
    // front.
    std::string sql = "SELECT rowid FROM " + storageName(table) + " WHERE 1";
    std::vector<const Cell*> values;
    for (std::size_t i = 0; i < c->cols.size() && i < c->width; i++) {
        const WireColumn& w = c->cols[i];
        // Columns without a name cannot be compared, and those known to belong to another table do
        // not exist in this one. A column with no table noted is taken as belonging to it.
        if (w.name.empty() || (!w.table.empty() && strcasecmp(w.table.c_str(), table.c_str()) != 0)) continue;
        // IS is used because in SQLite "= NULL" matches no row, while "IS ?" with a bound NULL
        // finds the NULL columns.
        sql += " AND " + storageName(w.name) + " IS ?";
        values.push_back(&row[i]);
    }
    sql += " LIMIT 1";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(cx.s.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
    for (std::size_t i = 0; i < values.size(); i++) {
        const Cell& v = *values[i];
        // SQLite numbers its parameters from 1, in the order in which the conditions were added
        // above.
        int idx = static_cast<int>(i + 1);
        switch (v.kind) {
        case Cell::Int: sqlite3_bind_int64(st, idx, v.i); break;
        case Cell::Real: sqlite3_bind_double(st, idx, v.d); break;
        case Cell::Text: sqlite3_bind_text(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
        case Cell::Blob: sqlite3_bind_blob(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
        default: sqlite3_bind_null(st, idx); break;
        }
    }
    bool found = sqlite3_step(st) == SQLITE_ROW;
    // The rowid has to be read before the statement is finalized, which ends the life of its
    // current row.
    if (found) rowid = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return found;
}

// Carries out one cursor command. Declare and list-all come first because they need no existing
// cursor; the others look theirs up once and then switch on the kind. Each path ends in one call
// of finish, so the client gets one closing DONE for the command.
void runCursorCommand(ExecContext& cx, const Command& c, bool last)
{
    SessionState& s = cx.s;
    if (c.kind == Command::CurDeclare) {
        if (s.faults.refuseCursorMessage) {
            cx.message(s.faults.refuseCursorMessage, {c.cursorName});
            return finish(cx, DONE_ERROR, 0, last);
        }
        if (findCursor(s, 0, c.cursorName)) {
            cx.message(MSG_CURSOR_EXISTS, {c.cursorName});
            return finish(cx, DONE_ERROR, 0, last);
        }
        // With this option the text is the id of a prepared statement, not SQL, so there is
        // nothing to split.
        if (!(c.option & DECLARE_ON_DYNAMIC)) {
            // A cursor is declared on one SELECT: a second statement in its
            // text is a syntax error at that statement's first word.
            std::vector<SqlToken> tokens;
            std::size_t errorAt = 0;
            // A text that cannot be cut into tokens is not refused at this point; the declaration
            // goes on.
            if (tokenizeSql(c.text, tokens, errorAt)) {
                std::vector<SqlStatement> parts = splitBatch(c.text, tokens);
                if (parts.size() > 1 && !parts[1].tokens.empty()) {
                    cx.message(MSG_SYNTAX, {parts[1].tokens[0].text});
                    return finish(cx, DONE_ERROR, 0, last);
                }
            }
        }
        ServerCursor cur;
        cur.name = c.cursorName;
        cur.options = c.option;
        cur.updateColumns = c.updateColumns;
        cur.sql = c.text;
        if (c.option & DECLARE_ON_DYNAMIC) {
            // A cursor on a prepared statement names it.
            DynamicStatement* d = findDynamic(s, c.text);
            if (!d) {
                cx.message(MSG_NO_DYNAMIC, {c.text});
                return finish(cx, DONE_ERROR, 0, last);
            }
            // The SQL is copied into the cursor, so deallocating the prepared statement later does
            // not take the text away from it. The option bit stays set and makes openCursor run it
            // as dynamic text.
            cur.sql = d->sql;
        }
        // The counter must not hand out 0, since findCursor reads an id of 0 as "look by name".
        cur.id = s.nextCursorId++;
        s.cursors.push_back(cur);
        cx.tw.curInfo(cur.id, CUR_INFORM, CS_DECLARED | ((cur.options & 0x01) ? CS_RDONLY : CS_UPDATABLE), 0);
        return finish(cx, 0, 0, last);
    }
    if (c.kind == Command::CurInfo && c.infoCommand == CUR_LISTALL) {
        // One CURINFO for each cursor of the session, closed ones included.
        for (const ServerCursor& k : s.cursors) cx.tw.curInfo(k.id, CUR_INFORM, statusOf(k) | CS_ROWCNT, k.fetchRows);
        return finish(cx, 0, 0, last);
    }
    ServerCursor* cur = findCursor(s, c.cursorId, c.cursorName);
    if (!cur) {
        cx.message(MSG_NO_CURSOR, {c.cursorId ? std::to_string(c.cursorId) : c.cursorName});
        return finish(cx, DONE_ERROR, 0, last);
    }
    switch (c.kind) {
    case Command::CurInfo:
        // Only a positive count changes the fetch size. Other requests that get here, an inquiry
        // or a count of 0 among them, just answer the present state.
        if (c.infoCommand == CUR_SETROWS && c.rowCount > 0) cur->fetchRows = c.rowCount;
        cx.tw.curInfo(cur->id, CUR_INFORM, statusOf(*cur) | CS_ROWCNT, cur->fetchRows);
        return finish(cx, 0, 0, last);
    case Command::CurOpen:
        if (cur->open) {
            cx.message(MSG_CURSOR_EXISTS, {cur->name});
            return finish(cx, DONE_ERROR, 0, last);
        }
        if (!openCursor(cx, *cur, c.params)) return finish(cx, DONE_ERROR, 0, last);
        // Sent after the open so that the status already carries CS_OPEN. The format follows,
        // letting the client know the columns before its first fetch.
        cx.tw.curInfo(cur->id, CUR_INFORM, statusOf(*cur) | CS_ROWCNT, cur->fetchRows);
        cx.tw.rowFormat(cur->cols, s.caps.wide);
        return finish(cx, 0, 0, last);
    case Command::CurFetch: {
        if (!cur->open) {
            cx.message(MSG_CURSOR_NOT_OPEN, {cur->name});
            return finish(cx, DONE_ERROR, 0, last);
        }
        // Larger values are refused here because moveCursor would take them for next. The value 0
        // passes and does mean next.
        if (c.fetchType > F_RELATIVE) {
            cx.message(MSG_PROTOCOL, {"fetch type " + std::to_string(c.fetchType)});
            return finish(cx, DONE_ERROR, 0, last);
        }
        long first, lastRow;
        moveCursor(*cur, c.fetchType, c.rowNumber, first, lastRow);
        // Every fetch answer carries the cursor's format before its rows.
        sendRows(cx, *cur, first, lastRow, true);
        // Rows 4 to 6 count as 3, the empty range 1 to 0 as 0.
        int32_t n = static_cast<int32_t>(lastRow >= first ? lastRow - first + 1 : 0);
        s.lastRowCount = n;
        return finish(cx, DONE_COUNT, n, last);
    }
    case Command::CurClose: {
        // The status is put together by hand because the cursor may be gone by the time it is
        // sent. A cursor that is not open is accepted too, so one that was declared and never
        // opened can be deallocated this way.
        uint16_t status = CS_CLOSED;
        cur->open = false;
        // Swapping with an empty vector gives the memory of the rows back at once; clear() would
        // keep the capacity.
        std::vector<Cell>().swap(cur->cells);
        // The id is taken before the erase, after which cur no longer points to this cursor.
        uint32_t id = cur->id;
        if (c.option & 1) {
            status |= CS_DEALLOC;
            s.cursors.erase(s.cursors.begin() + (cur - s.cursors.data()));
        } else {
            status |= CS_DECLARED;
        }
        cx.tw.curInfo(id, CUR_INFORM, status, 0);
        return finish(cx, 0, 0, last);
    }
    case Command::CurDelete: case Command::CurUpdate: {
        // Without a table in the command, the table of the cursor's first column is used.
        std::string table = c.table.empty() && !cur->cols.empty() ? cur->cols[0].table : c.table;
        int64_t rowid = 0;
        // A read-only cursor is answered in the same way as one without a current row. The rowid
        // found here turns the positioned change into an ordinary statement on one row.
        if ((cur->options & 0x01) || !currentOfCursor(cx, cur->name, table, rowid)) {
            cx.message(MSG_CURSOR_NOT_OPEN, {cur->name});
            return finish(cx, DONE_ERROR, 0, last);
        }
        std::string sql;
        if (c.kind == Command::CurDelete) {
            sql = "delete from " + table + " where rowid = " + std::to_string(rowid);
        } else {
            // The update's text: "update t set ..." or its "set ..." part.
            std::string text = c.text;
            // Leading blanks are skipped and the first three letters compared in lower case. For
            // table t and rowid 7, "SET a = 1" becomes "update t SET a = 1 where rowid = 7". The
            // condition is simply appended, so the text must not bring a where clause of its own.
            std::size_t w = text.find_first_not_of(" \t\r\n");
            std::string head = text.substr(w == std::string::npos ? 0 : w, 3);
            for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (head == "set") text = "update " + table + " " + text;
            sql = text + " where rowid = " + std::to_string(rowid);
        }
        Frame frame;
        for (const Param& p : c.params) {
            if (p.name.empty()) continue;
            Variable& v = frame.add(p.name[0] == '@' ? p.name : "@" + p.name, declaredTypeOfParam(p));
            v.value = p.value;
        }
        ExecContext inner(s, cx.tw);
        inner.frame = &frame;
        inner.markers = &c.params;
        inner.quiet = true;
        // As in collect, the error is cleared to see whether this statement fails, and the older
        // one is put back on success. The row count is cleared too, so that the count answered
        // belongs to this statement alone.
        int before = s.lastError;
        s.lastError = 0;
        s.lastRowCount = 0;
        runStatements(inner, sql, false);
        bool ok = s.lastError == 0;
        if (ok) s.lastError = before;
        return finish(cx, ok ? DONE_COUNT : DONE_ERROR, ok ? static_cast<int32_t>(s.lastRowCount) : 0, last);
    }
    default: break;
    }
    // Reached only by a command kind that has no case above; it is answered with an error status.
    finish(cx, DONE_ERROR, 0, last);
}

namespace {

// The SQL of a prepare: "create proc name as <sql>" or the SQL itself.
std::string preparedSql(const std::string& text)
{
    std::vector<SqlToken> tk;
    std::size_t err = 0;
    // The shortest wrapped form, "create proc p as", has four tokens. Anything else, text that
    // cannot be cut into tokens included, is returned unchanged.
    if (!tokenizeSql(text, tk, err) || tk.size() < 4 || !tk[0].is("CREATE") ||
        !(tk[1].is("PROC") || tk[1].is("PROCEDURE")))
        return text;
    // The first AS after the second word ends the header: "create proc p as select 1" leaves "
    // select 1". What stands between the name and AS is dropped with it.
    for (std::size_t k = 2; k < tk.size(); k++)
        if (tk[k].is("AS")) return text.substr(tk[k].end);
    return text;
}

// Formats of the "?" markers of a prepared statement: the column a marker
// is compared with or inserted into, else varchar(255).
std::vector<WireColumn> markerFormats(ExecContext& cx, const std::string& sql)
{
    // Gives one format for each marker, in the order of the text; the caller also uses their
    // number. The first pass finds the table, the next an insert's column list, and the last
    // visits the markers and looks for the column behind each. Text that cannot be cut into tokens
    // gives an empty list.
    std::vector<WireColumn> out;
    std::vector<SqlToken> tk;
    std::size_t err = 0;
    if (!tokenizeSql(sql, tk, err)) return out;
    std::string table;
    std::size_t tableEnd = 0;  // the token after the table's name
    std::vector<std::string> insertCols;
    // Without a VALUES this stays past the last token, so that the tests for "after VALUES" are
    // false for each marker.
    std::size_t valuesAt = tk.size();
    for (std::size_t k = 0; k + 1 < tk.size(); k++) {
        if ((tk[k].is("FROM") || tk[k].is("INTO") || tk[k].is("UPDATE") || (k == 0 && tk[k].is("INSERT")) ||
             (k == 0 && tk[k].is("DELETE"))) &&
            tk[k + 1].kind != SqlToken::Op && table.empty() && !tk[k + 1].is("INTO") && !tk[k + 1].is("FROM")) {
            // db.owner.t, owner.t, db..t: the table is the last part; a
            // #table is the session's own.
            std::size_t j = k + 1;
            while (j + 2 < tk.size() && tk[j + 1].text == ".") j += tk[j + 2].text == "." ? 3 : 2;
            // For "db..t" the walk starts at db and takes one step of 3 over both dots; for
            // "owner.t" it takes one of 2. Only the first table found is used, since the condition
            // above requires that none is known yet.
            table = storageTableName(identifierText(tk[j]), cx.s.spid);
            tableEnd = j + 1;
        }
        if (tk[k].is("VALUES")) valuesAt = k;
    }
    std::vector<CatalogColumn> cols;
    if (!table.empty()) Catalogue::lookup(cx.s.db, table, cols);
    // Insert column list "t (a, b) values".
    for (std::size_t k = 0; k + 1 < valuesAt && k < tk.size(); k++)
        if (tk[k].text == "(" && k == tableEnd) {
            // Read only when the bracket comes directly after the table's name. Without such a
            // list the table's own columns are taken, in the catalogue's order.
            for (std::size_t j = k + 1; j < valuesAt && tk[j].text != ")"; j++)
                if (tk[j].text != ",") insertCols.push_back(identifierText(tk[j]));
            break;
        }
    if (insertCols.empty())
        for (const CatalogColumn& c : cols) insertCols.push_back(c.name);
    // Looks a column up without regard to case; on false the type passed in is left as it was.
    auto typeOfColumn = [&](const std::string& name, DeclaredType& t) {
        for (const CatalogColumn& c : cols)
            if (strcasecmp(c.name.c_str(), name.c_str()) == 0) {
                t = c.type;
                return true;
            }
        return false;
    };
    std::size_t valueIndex = 0;
    int depth = 0;
    for (std::size_t k = 0; k < tk.size(); k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")") depth--;
        // Only commas directly inside the VALUES brackets move on to the next column. In "values
        // (f(?, 1), ?)" the comma within f is at depth 2, so the second marker belongs to the
        // second column.
        if (k > valuesAt && depth == 1 && tk[k].text == ",") valueIndex++;
        if (tk[k].kind != SqlToken::Op || tk[k].text != "?") continue;
        DeclaredType t;
        bool known = false;
        // The column a marker stands for: "a in (?, ?)" and
        // "a between ? and ?" are a's, as "a = ?" is.
        std::size_t keyword = 0;  // IN or BETWEEN, when the marker follows one
        if (k >= 1 && (tk[k - 1].text == "(" || tk[k - 1].text == ",")) {
            // Walks back over commas and earlier markers to the opening bracket. For the second
            // marker of "a in (?, ?)" it passes the comma and the first marker, then finds "("
            // with IN before it.
            std::size_t j = k - 1;
            while (j > 0 && (tk[j].text == "," || tk[j].text == "?")) j--;
            if (j >= 1 && tk[j].text == "(" && tk[j - 1].is("IN")) keyword = j - 1;
        } else if (k >= 1 && tk[k - 1].is("BETWEEN")) {
            keyword = k - 1;
        } else if (k >= 3 && tk[k - 1].is("AND") && tk[k - 3].is("BETWEEN")) {
            // The upper bound of "between ? and ?": AND is one token back and BETWEEN three, so
            // this fits a lower bound of a single token.
            keyword = k - 3;
        }
        // For "a not in (?)" this steps back onto NOT, so that the token before keyword is the
        // column again.
        if (keyword >= 2 && tk[keyword - 1].is("NOT")) keyword--;
        // The cases go from the surest to the loosest: the position in VALUES, the column before
        // IN or BETWEEN, the word left of an operator as in "a = ?", then the word to its right as
        // in "? = a".
        if (k > valuesAt && valueIndex < insertCols.size()) known = typeOfColumn(insertCols[valueIndex], t);
        else if (keyword >= 1 && (tk[keyword - 1].kind == SqlToken::Word || tk[keyword - 1].kind == SqlToken::Bracketed))
            known = typeOfColumn(identifierText(tk[keyword - 1]), t);
        else if (k >= 2 && tk[k - 1].kind == SqlToken::Op && tk[k - 2].kind == SqlToken::Word)
            known = typeOfColumn(identifierText(tk[k - 2]), t);
        else if (k + 2 < tk.size() && tk[k + 1].kind == SqlToken::Op && tk[k + 2].kind == SqlToken::Word)
            known = typeOfColumn(identifierText(tk[k + 2]), t);
        std::string why;
        if (!known) parseDeclaredType("varchar(255)", t, why);
        // A marker that stands for a column allows NULL as the column does;
        // one that stands for none does. The value travels in the nullable
        // form of its type either way.
        const bool nullable = !known || t.nullable;
        t.nullable = true;
        // Identity and key belong to the stored column, not to a value sent for it.
        t.identity = t.key = false;
        WireColumn w = wireColumnFor(t, cx.s.caps);
        // Overwrites the status that wireColumnFor derived from the type made nullable above, so
        // that the client sees the column's real nullability.
        w.status = nullable ? uint32_t{COL_NULLABLE} : 0u;
        out.push_back(std::move(w));
    }
    return out;
}

// The result format of a prepared statement, from the storage engine's
// description of it (no rows are read). The server compiles a prepared
// text and runs none of it: the batch is checked whole and only its first
// statement, the SELECT whose format the prepare answers, is described; a
// print, a raiserror, a waitfor, a set or a transaction after it waits for
// the execution.
bool describeResult(ExecContext& cx, const std::string& sql, std::size_t markers, std::vector<WireColumn>& cols)
{
    // False means that the text does not start with SELECT, or that describing it failed or gave
    // no format. The caller tells these apart by the session's last error.
    std::vector<SqlToken> tk;
    std::size_t err = 0;
    if (!tokenizeSql(sql, tk, err) || tk.empty() || !tk[0].is("SELECT")) return false;
    // One unnamed parameter stands in for each marker, so the text can be described before real
    // values are known. Being unnamed, they add no variables to the frame in collect.
    std::vector<Param> nulls(markers);
    CollectRows sink;
    // Both switches belong to the session and must be on only around this run. The format-only
    // setting goes back to what the client had chosen, not simply to off.
    bool fmtOnly = cx.s.opt.formatOnly;
    cx.s.opt.formatOnly = true;
    cx.s.describing = true;
    bool ok = collect(cx, sql, nulls, sink, false, true);
    cx.s.describing = false;
    cx.s.opt.formatOnly = fmtOnly;
    if (ok) cols = sink.cols;
    return ok;
}

} // namespace

void runDynamicCommand(ExecContext& cx, const Command& c, bool last)
{
    SessionState& s = cx.s;
    switch (c.dynamicOp) {
    case DYN_PREPARE: {
        if (s.faults.refuseDynamicMessage) {
            cx.message(s.faults.refuseDynamicMessage, {c.dynamicId});
            return finish(cx, DONE_ERROR, 0, last);
        }
        // An empty id is refused with the same message as one already in use.
        if (c.dynamicId.empty() || findDynamic(s, c.dynamicId)) {
            cx.message(MSG_DYNAMIC_EXISTS, {c.dynamicId});
            return finish(cx, DONE_ERROR, 0, last);
        }
        // The statement is stored only after its description succeeds, so a prepare that fails
        // leaves nothing behind and its id stays free.
        std::string sql = preparedSql(c.text);
        std::vector<WireColumn> params = markerFormats(cx, sql);
        std::vector<WireColumn> result;
        int before = s.lastError;
        s.lastError = 0;
        bool isSelect = describeResult(cx, sql, params.size(), result);
        // The error number is tested rather than isSelect, which is also false for a sound
        // statement that is not a SELECT.
        if (s.lastError != 0) return finish(cx, DONE_ERROR, 0, last);  // the statement does not compile
        s.lastError = before;
        if (s.faults.warnDynamicMessage >= 0) {
            // A warning of the compilation (severity 10): the statement is
            // prepared all the same.
            ServerMessage m;
            m.number = s.faults.warnDynamicMessage;
            m.severity = 10;
            m.text = "Prepared with a warning";
            m.server = s.server.config.serverName;
            cx.message(m);
        }
        s.dynamics.push_back({c.dynamicId, sql});
        // The acknowledgement comes first, then the format of the parameters if there are markers,
        // then that of the result if it is a SELECT.
        cx.tw.dynamic(DYN_ACK, 0, c.dynamicId, c.wide);
        if (!params.empty()) cx.tw.paramFormat(params, s.caps.wide);
        if (isSelect) cx.tw.rowFormat(result, s.caps.wide);
        return finish(cx, 0, 0, last);
    }
    case DYN_EXECUTE: case DYN_IMMEDIATE: {
        // Execute immediately brings its SQL along; execute takes it from the statement prepared
        // under the id. In both cases the run uses a copy of the text.
        std::string sql = c.text;
        if (c.dynamicOp == DYN_EXECUTE) {
            DynamicStatement* d = findDynamic(s, c.dynamicId);
            if (!d) {
                cx.message(MSG_NO_DYNAMIC, {c.dynamicId});
                return finish(cx, DONE_ERROR, 0, last);
            }
            sql = d->sql;
        }
        Frame frame;
        for (const Param& p : c.params) {
            if (p.name.empty()) continue;
            Variable& v = frame.add(p.name[0] == '@' ? p.name : "@" + p.name, declaredTypeOfParam(p));
            v.value = p.value;
        }
        // A prepared statement runs as a procedure of its own: the
        // temporary tables its execution makes are dropped when it ends.
        if (c.dynamicOp == DYN_EXECUTE) {
            // This object has to exist before the run, and dropNew has to come after it, so that
            // only tables made by this execution are dropped. Closing the answer is left to
            // runDynamicText, which receives last; no finish follows here.
            TemporaryTablesOfRun temporaries(s.db, s.spid, sql);
            runDynamicText(cx, sql, c.params, frame, last);
            temporaries.dropNew();
            return;
        }
        runDynamicText(cx, sql, c.params, frame, last);
        return;
    }
    case DYN_DEALLOC: {
        DynamicStatement* d = findDynamic(s, c.dynamicId);
        if (!d) {
            cx.message(MSG_NO_DYNAMIC, {c.dynamicId});
            return finish(cx, DONE_ERROR, 0, last);
        }
        // The position is worked out from the pointer, which is not used again after the erase;
        // the answer takes the id from the command.
        s.dynamics.erase(s.dynamics.begin() + (d - s.dynamics.data()));
        cx.tw.dynamic(DYN_ACK, 0, c.dynamicId, c.wide);
        return finish(cx, 0, 0, last);
    }
    default:
        cx.message(MSG_PROTOCOL, {"dynamic operation " + std::to_string(c.dynamicOp)});
        return finish(cx, DONE_ERROR, 0, last);
    }
}

// ---------------------------------------------------------------------------
// Language forms

StmtOutcome declareLanguageCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    std::string name, sql;
    uint8_t options = 0;
    // The message names the statement's last token.
    if (!declareText(st, name, sql, options)) return failure(cx, MSG_SYNTAX, {st.tokens.back().text});
    if (cx.s.faults.refuseCursorMessage) return failure(cx, cx.s.faults.refuseCursorMessage, {name});
    if (findCursor(cx.s, 0, name)) return failure(cx, MSG_CURSOR_EXISTS, {name});
    ServerCursor cur;
    cur.id = cx.s.nextCursorId++;
    cur.name = name;
    cur.sql = sql;
    // The options are 0x01 or 0x02 here, never the dynamic bit, so an open runs this text as plain
    // SQL. The query is not checked at the declaration.
    cur.options = options;
    cx.s.cursors.push_back(cur);
    return {};
}

StmtOutcome doOpenCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    if (st.tokens.size() != 2) return failure(cx, MSG_SYNTAX, {st.tokens.back().text});
    ServerCursor* cur = findCursor(cx.s, 0, identifierText(st.tokens[1]));
    if (!cur) return failure(cx, MSG_NO_CURSOR, {identifierText(st.tokens[1])});
    if (cur->open) return failure(cx, MSG_CURSOR_EXISTS, {cur->name});
    // The variables in scope are handed over with their declared types, so the query can use them.
    // Their values are those at the open, not at the declaration.
    std::vector<Param> vars;
    if (cx.frame)
        for (const Variable& v : cx.frame->vars) {
            Param p;
            p.name = v.name;
            p.value = v.value;
            p.declared = v.type;
            p.hasDeclared = true;
            vars.push_back(std::move(p));
        }
    // The message has already been raised by openCursor, so only the status is set.
    if (!openCursor(cx, *cur, vars)) {
        StmtOutcome o;
        o.status = DONE_ERROR;
        return o;
    }
    return {};
}

StmtOutcome doFetchCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    // fetch [next|prior|first|last|absolute n|relative n] [from] c
    const std::vector<SqlToken>& tk = st.tokens;
    // k moves over the optional words and should end on the cursor's name. "fetch c" matches none
    // of them and leaves k at 1.
    std::size_t k = 1;
    uint8_t type = F_NEXT;
    int32_t n = 0;
    if (k < tk.size()) {
        if (tk[k].is("NEXT")) { type = F_NEXT; k++; }
        else if (tk[k].is("PRIOR") || tk[k].is("PREVIOUS")) { type = F_PREV; k++; }
        else if (tk[k].is("FIRST")) { type = F_FIRST; k++; }
        else if (tk[k].is("LAST")) { type = F_LAST; k++; }
        else if ((tk[k].is("ABSOLUTE") || tk[k].is("RELATIVE")) && k + 1 < tk.size()) {
            type = tk[k].is("ABSOLUTE") ? F_ABSOLUTE : F_RELATIVE;
            k++;
            // The minus sign is a token of its own: "relative -2" arrives as "-" and "2" and gives
            // n = -2.
            bool neg = tk[k].text == "-";
            if (neg) k++;
            if (k >= tk.size() || tk[k].kind != SqlToken::Number) return failure(cx, MSG_SYNTAX, {tk.back().text});
            n = static_cast<int32_t>(std::strtol(tk[k].text.c_str(), nullptr, 10)) * (neg ? -1 : 1);
            k++;
        }
    }
    if (k < tk.size() && tk[k].is("FROM")) k++;
    // "into @a, @b": the row goes into the variables, not to the client.
    std::vector<Variable*> into;
    if (k + 2 < tk.size() && tk[k + 1].is("INTO")) {
        // Variables stand at every second token with a comma between them. All of them are looked
        // up before the cursor moves, so an unknown name leaves its position alone.
        for (std::size_t v = k + 2; v < tk.size(); v += 2) {
            if (tk[v].kind != SqlToken::Variable || (v + 1 < tk.size() && tk[v + 1].text != ","))
                return failure(cx, MSG_SYNTAX, {tk[v].text});
            Variable* var = cx.frame != nullptr ? cx.frame->find(tk[v].text) : nullptr;
            if (var == nullptr) return failure(cx, MSG_NO_VARIABLE, {tk[v].text});
            into.push_back(var);
        }
    } else if (k + 1 != tk.size()) {
        return failure(cx, MSG_SYNTAX, {tk.back().text});
    }
    ServerCursor* cur = findCursor(cx.s, 0, identifierText(tk[k]));
    if (!cur) return failure(cx, MSG_NO_CURSOR, {identifierText(tk[k])});
    if (!cur->open) return failure(cx, MSG_CURSOR_NOT_OPEN, {cur->name});
    long first, last;
    // The cursor moves before the number and types of the variables are compared with its columns,
    // so a fetch refused below has still moved it.
    moveCursor(*cur, type, n, first, last);
    // @@sqlstatus: 0 a row fetched, 1 the fetch failed, 2 no more rows.
    cx.s.sqlStatus = last >= first ? 0 : 2;
    if (!into.empty()) {
        if (into.size() != cur->width) {
            cx.s.sqlStatus = 1;
            return failure(cx, MSG_FETCH_INTO_COUNT, {});
        }
        StmtOutcome o;
        // With no row left the variables keep their values, and the status of 2 set above tells
        // the batch to stop.
        if (last < first) return o;
        // Only the first row of the block goes into the variables, whatever the fetch size is.
        const Cell* row = cur->rowAt(static_cast<std::size_t>(first - 1));
        // The types are checked for all columns before the first value is assigned, so a refused
        // conversion leaves none of the variables changed. Text to number is refused, and number
        // to text as well.
        for (std::size_t i = 0; i < into.size(); i++) {
            const DeclaredType from = declaredTypeOfWire(cur->cols[i]);
            const DeclaredType& to = into[i]->type;
            if ((isCharFamily(from.family) && isNumberFamily(to.family)) ||
                (isNumberFamily(from.family) && isCharFamily(to.family))) {
                cx.s.sqlStatus = 1;
                return failure(cx, MSG_IMPLICIT_CONVERSION, {upperOf(from.name), upperOf(to.name)});
            }
        }
        for (std::size_t i = 0; i < into.size(); i++) into[i]->value = coerceValue(row[i], into[i]->type);
        cx.s.lastRowCount = 1;
        return o;
    }
    sendRows(cx, *cur, first, last, true);
    StmtOutcome o;
    o.hasCount = true;
    o.count = static_cast<int32_t>(last >= first ? last - first + 1 : 0);
    cx.s.lastRowCount = o.count;
    return o;
}

StmtOutcome setCursorRows(ExecContext& cx, const SqlStatement& st)
{
    const std::vector<SqlToken>& tk = st.tokens;
    // The form is "set cursor rows n for c", six tokens with the number at index 3 and the name at
    // index 5.
    if (tk.size() != 6 || !tk[2].is("ROWS") || tk[3].kind != SqlToken::Number || !tk[4].is("FOR"))
        return failure(cx, MSG_SYNTAX, {tk.back().text});
    ServerCursor* cur = findCursor(cx.s, 0, identifierText(tk[5]));
    if (!cur) return failure(cx, MSG_NO_CURSOR, {identifierText(tk[5])});
    const long n = std::strtol(tk[3].text.c_str(), nullptr, 10);
    // The range is checked before the value is narrowed to int. The new size counts from the next
    // fetch on, as moveCursor reads it each time.
    if (n < 1 || n > INT32_MAX) return failure(cx, MSG_SYNTAX, {tk[3].text});
    cur->fetchRows = static_cast<int>(n);
    return {};
}

StmtOutcome doCloseCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    if (st.tokens.size() != 2) return failure(cx, MSG_SYNTAX, {st.tokens.back().text});
    ServerCursor* cur = findCursor(cx.s, 0, identifierText(st.tokens[1]));
    if (!cur) return failure(cx, MSG_NO_CURSOR, {identifierText(st.tokens[1])});
    // Closing needs an open cursor here, unlike the close over the cursor tokens.
    if (!cur->open) return failure(cx, MSG_CURSOR_NOT_OPEN, {cur->name});
    cur->open = false;
    // The rows' memory is released but the cursor stays declared with its SQL, so it can be opened
    // again and will then read its rows anew.
    std::vector<Cell>().swap(cur->cells);
    return {};
}

StmtOutcome doDeallocateCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    const std::vector<SqlToken>& tk = st.tokens;
    // Takes both "deallocate cursor c" and "deallocate c". The size test lets "deallocate cursor"
    // alone mean a cursor of that name.
    std::size_t k = tk.size() > 2 && tk[1].is("CURSOR") ? 2 : 1;
    if (k + 1 != tk.size()) return failure(cx, MSG_SYNTAX, {tk.back().text});
    ServerCursor* cur = findCursor(cx.s, 0, identifierText(tk[k]));
    if (!cur) return failure(cx, MSG_NO_CURSOR, {identifierText(tk[k])});
    // An open cursor may be deallocated without a close; its kept rows go with it.
    cx.s.cursors.erase(cx.s.cursors.begin() + (cur - cx.s.cursors.data()));
    return {};
}

} // namespace ts
