// Storage connections of the sessions, with the server's built-in SQL
// functions registered on each.
#include "testserver/Session.h"

#include "testserver/Commands.h"

#include <chrono>
#include <thread>
#include <cstdio>
#include <ctime>

namespace ts {

namespace {

// The user data is the session pointer that openStorage hands over with each function, so a call
// reads the session as it is now, such as the database in use at that moment.
SessionState* stateOf(sqlite3_context* ctx) { return static_cast<SessionState*>(sqlite3_user_data(ctx)); }

void resultText(sqlite3_context* ctx, const std::string& s)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes before this returns. The callers need that,
    // since they pass temporaries and local buffers such as the one in fnGetDate.
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void fnDbName(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, stateOf(ctx)->database); }

void fnUserName(sqlite3_context* ctx, int, sqlite3_value**)
{
    const std::string& u = stateOf(ctx)->user;
    resultText(ctx, u == "sa" ? "dbo" : u);
}

void fnLoginName(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, stateOf(ctx)->user); }

void fnOne(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, 1); }

void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**)
{
    // Seconds and milliseconds are both taken from this one reading, so they cannot fall on
    // different sides of a second change.
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    resultText(ctx, buf);
}

void fnIsNull(sqlite3_context* ctx, int, sqlite3_value** v)
{
    // The chosen value is passed on with its own type. When both arguments are NULL the result is
    // NULL.
    sqlite3_result_value(ctx, sqlite3_value_type(v[0]) == SQLITE_NULL ? v[1] : v[0]);
}

void fnDataLength(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    // A number is measured by its text form: 12345 gives 5. Text counts UTF-8 bytes, not
    // characters.
    sqlite3_result_int(ctx, sqlite3_value_bytes(v[0]));
}

void fnCharLength(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const unsigned char* p = sqlite3_value_text(v[0]);
    // Counts the bytes that do not continue a UTF-8 sequence. For C3 A9, one accented letter, C3
    // counts and A9 (A9 & C0 = 80) does not, giving 1.
    int n = 0;
    for (; p && *p; p++)
        if ((*p & 0xC0) != 0x80) n++;
    sqlite3_result_int(ctx, n);
}

// convert(type, x [, style]): x as the server would hold it in the type.
void fnConvert(sqlite3_context* ctx, int, sqlite3_value** v)
{
    DeclaredType t;
    std::string why;
    const unsigned char* typeText = sqlite3_value_text(v[0]);
    // A NULL type name arrives as a null pointer and ends in the same error as a name that does
    // not parse.
    if (!typeText || !parseDeclaredType(reinterpret_cast<const char*>(typeText), t, why)) {
        sqlite3_result_error(ctx, "convert: unknown type", -1);
        return;
    }
    Cell in;
    switch (sqlite3_value_type(v[1])) {
    case SQLITE_INTEGER: in.kind = Cell::Int; in.i = sqlite3_value_int64(v[1]); break;
    case SQLITE_FLOAT: in.kind = Cell::Real; in.d = sqlite3_value_double(v[1]); break;
    case SQLITE_TEXT:
        in.kind = Cell::Text;
        in.s.assign(reinterpret_cast<const char*>(sqlite3_value_text(v[1])), static_cast<std::size_t>(sqlite3_value_bytes(v[1])));
        break;
    case SQLITE_BLOB:
        in.kind = Cell::Blob;
        // SQLite answers a null pointer for an empty blob, so the bytes are taken only when there
        // are some.
        if (sqlite3_value_bytes(v[1]) > 0)
            in.s.assign(static_cast<const char*>(sqlite3_value_blob(v[1])), static_cast<std::size_t>(sqlite3_value_bytes(v[1])));
        break;
    // NULL stays NULL whatever the target type is.
    default: sqlite3_result_null(ctx); return;
    }
    if (in.kind == Cell::Text && (t.family == Family::Numeric || t.family == Family::Decimal ||
                                  t.family == Family::Money || t.family == Family::SmallMoney))
        in = exactNumberCell(in.s);
    Cell out = coerceValue(in, t);
    switch (out.kind) {
    case Cell::Int: sqlite3_result_int64(ctx, out.i); break;
    case Cell::Real: sqlite3_result_double(ctx, out.d); break;
    case Cell::Text: resultText(ctx, out.s); break;
    case Cell::Blob: sqlite3_result_blob(ctx, out.s.data(), static_cast<int>(out.s.size()), SQLITE_TRANSIENT); break;
    default: sqlite3_result_null(ctx); break;
    }
}

// A query in progress ends when the client sends an attention or the
// server stops.
int progressCheck(void* p)
{
    // A result other than 0 makes SQLite interrupt the statement. Without a channel only the
    // server's stop counts.
    SessionState* s = static_cast<SessionState*>(p);
    return (s->channel && s->channel->attentionPending()) || serverStopping() ? 1 : 0;
}

// A writer waiting for a lock waits as long as the session's lock wait
// allows, and gives up at once on an attention or the server's stop.
int busyWait(void* p, int count)
{
    SessionState* s = static_cast<SessionState*>(p);
    auto now = std::chrono::steady_clock::now();
    // SQLite passes how often it has already called for this lock, so 0 opens a new wait and
    // resets the clock and the expiry mark.
    if (count == 0) {
        s->lockWaitStart = now;
        s->lockWaitExpired = false;
    }
    if (progressCheck(p)) return 0;
    long waited = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - s->lockWaitStart).count());
    // A negative limit waits without end, and 0 gives up on the first call because 0 >= 0. The
    // mark tells an expired wait from one ended by an attention.
    if (s->lockWaitMs >= 0 && waited >= s->lockWaitMs) {
        s->lockWaitExpired = true;
        return 0;
    }
    if (s->channel) s->channel->waitAttention(5);
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Answering 1 makes SQLite try the lock again, after a pause of about 5 ms.
    return 1;
}

struct FunctionRow {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
};

// SQLite picks a function by name and argument count, so an optional argument takes one row for
// each count.
const FunctionRow kFunctions[] = {
    {"db_name", 0, fnDbName},     {"db_name", 1, fnDbName},       {"user_name", 0, fnUserName},
    {"user_name", 1, fnUserName}, {"suser_name", 0, fnLoginName}, {"suser_name", 1, fnLoginName},
    {"user_id", 0, fnOne},        {"db_id", 0, fnOne},            {"getdate", 0, fnGetDate},
    {"tds_isnull", 2, fnIsNull},      {"datalength", 1, fnDataLength}, {"char_length", 1, fnCharLength},
    {"len", 1, fnCharLength},     {"tds_convert", 2, fnConvert},  {"tds_convert", 3, fnConvert},
};

} // namespace

// The caller owns the connection returned. The handlers and functions keep the address of the
// session, which must therefore stay in place until the connection is closed.
sqlite3* openStorage(SessionState& s, std::string& error)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(s.server.storagePath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually leaves a handle even when opening fails. It carries the message and still
        // has to be closed; closing a null handle does nothing.
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_handler(db, busyWait, &s);
    // The check runs about once per 1000 steps of SQLite's virtual machine, which bounds how long
    // an attention goes unnoticed in a running query.
    sqlite3_progress_handler(db, 1000, progressCheck, &s);
    for (const FunctionRow& f : kFunctions)
        sqlite3_create_function(db, f.name, f.args, SQLITE_UTF8, &s, f.fn, nullptr, nullptr);
    return db;
}

} // namespace ts
