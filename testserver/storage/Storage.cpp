// Storage connections of the sessions, with the server's built-in SQL
// functions registered on each.
#include "testserver/protocol/Session.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/sql/Commands.h"
#include "testserver/storage/Undo.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <strings.h>

namespace ts {

namespace {

SessionState* stateOf(sqlite3_context* ctx) { return static_cast<SessionState*>(sqlite3_user_data(ctx)); }

void resultText(sqlite3_context* ctx, const std::string& s)
{
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void fnDbName(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, stateOf(ctx)->database); }


void fnLoginName(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, stateOf(ctx)->user); }
// suser_id(): the login's id (sa is 1).
void fnLoginId(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, stateOf(ctx)->uid); }
// host_name(): the client's host, as its login record named it.
void fnHostName(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, stateOf(ctx)->host); }
// The client program's name, as its login record named it.
void fnProgramName(sqlite3_context* ctx, int, sqlite3_value**) { resultText(ctx, stateOf(ctx)->application); }

void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**)
{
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
    sqlite3_result_value(ctx, sqlite3_value_type(v[0]) == SQLITE_NULL ? v[1] : v[0]);
}

void fnDataLength(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    if (sqlite3_value_type(v[0]) == SQLITE_TEXT && valueOptions().singleByteChars) {
        // Held as UTF-8, measured in the session's single-byte characters.
        const unsigned char* p = sqlite3_value_text(v[0]);
        int n = 0;
        for (; p && *p; p++)
            if ((*p & 0xC0) != 0x80) n++;
        return sqlite3_result_int(ctx, n);
    }
    sqlite3_result_int(ctx, sqlite3_value_bytes(v[0]));
}

// tds_fixedlen(n, x): datalength of a value of a fixed-length type.
void fnFixedLength(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    sqlite3_result_value(ctx, v[0]);
}

void fnCharLength(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const unsigned char* p = sqlite3_value_text(v[0]);
    int n = 0;
    for (; p && *p; p++)
        if ((*p & 0xC0) != 0x80) n++;
    sqlite3_result_int(ctx, n);
}

// l + r of texts: a NULL side is empty; two NULLs give NULL.
void fnCat(sqlite3_context* ctx, int, sqlite3_value** v)
{
    bool n0 = sqlite3_value_type(v[0]) == SQLITE_NULL, n1 = sqlite3_value_type(v[1]) == SQLITE_NULL;
    if (n0 && n1) return sqlite3_result_null(ctx);
    const bool bytes = (n0 || sqlite3_value_type(v[0]) == SQLITE_BLOB) && (n1 || sqlite3_value_type(v[1]) == SQLITE_BLOB);
    if (bytes) {
        // Binary data joined with binary data stays bytes.
        std::string b;
        for (int k = 0; k < 2; k++)
            if (sqlite3_value_bytes(v[k]) > 0)
                b.append(static_cast<const char*>(sqlite3_value_blob(v[k])), static_cast<std::size_t>(sqlite3_value_bytes(v[k])));
        return sqlite3_result_blob(ctx, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    std::string s;
    if (!n0) s.append(reinterpret_cast<const char*>(sqlite3_value_text(v[0])), static_cast<std::size_t>(sqlite3_value_bytes(v[0])));
    if (!n1) s.append(reinterpret_cast<const char*>(sqlite3_value_text(v[1])), static_cast<std::size_t>(sqlite3_value_bytes(v[1])));
    resultText(ctx, s);
}

// tds_raise(number, args...): fails the statement with the server's
// message of that number.
void fnRaise(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    std::string e = kMessageErrorPrefix;
    for (int i = 0; i < argc; i++) {
        const unsigned char* t = sqlite3_value_text(v[i]);
        if (i != 0)
            e += '|';
        if (t != nullptr)
            e += reinterpret_cast<const char*>(t);
    }
    sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
}

// convert(type, x [, style]): x as the server would hold it in the type.
void fnConvert(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    DeclaredType t;
    std::string why;
    const unsigned char* typeText = sqlite3_value_text(v[0]);
    if (!typeText || !parseConversionType(reinterpret_cast<const char*>(typeText), t, why)) {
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
        if (sqlite3_value_bytes(v[1]) > 0)
            in.s.assign(static_cast<const char*>(sqlite3_value_blob(v[1])), static_cast<std::size_t>(sqlite3_value_bytes(v[1])));
        break;
    default: sqlite3_result_null(ctx); return;
    }
    // A datetime converted to text in a style. The default style (a fourth
    // argument names the converted value's type) gives a date its date
    // part alone ("Dec 19 2026") and a time its time part (" 7:28AM").
    std::string styled;
    if (argc >= 3 && sqlite3_value_type(v[2]) != SQLITE_NULL && in.kind == Cell::Text &&
        (t.family == Family::Char || t.family == Family::VarChar) &&
        styledDateText(in.s, sqlite3_value_int(v[2]), styled)) {
        const unsigned char* source = argc == 4 ? sqlite3_value_text(v[3]) : nullptr;
        DeclaredType from;
        if (source && sqlite3_value_int(v[2]) == 0 && styled.size() > 12 &&
            parseConversionType(reinterpret_cast<const char*>(source), from, why)) {
            if (from.family == Family::Date) styled.resize(11);
            else if (from.family == Family::Time) styled.erase(0, 12);
        }
        in.s = styled;
    }
    if (in.kind == Cell::Text && (t.family == Family::DateTime || t.family == Family::SmallDateTime ||
                                  t.family == Family::Date || t.family == Family::Time)) {
        // A text that is no date, or a date outside the type's range, fails
        // the conversion as the server's does.
        std::string held;
        // A style reads the date's numbers in its order: 103 and 104
        // (3, 4, 5, 105) day first, 101 (1, 10, 110) month first, 102 and
        // 111 (2, 11, 12, 112) year first.
        const ValueOptions before = valueOptions();
        if (argc >= 3 && sqlite3_value_type(v[2]) == SQLITE_INTEGER) {
            ValueOptions styled = before;
            switch (sqlite3_value_int(v[2]) % 100) {
            case 1: case 10: styled.dateOrder = DateOrder::MDY; break;
            case 3: case 4: case 5: styled.dateOrder = DateOrder::DMY; break;
            case 2: case 11: case 12: styled.dateOrder = DateOrder::YMD; break;
            default: break;
            }
            setValueOptions(styled);
        }
        DateFit fit = fitDateTime(t, in.s, held);
        setValueOptions(before);
        if (fit != DateFit::Fits) {
            const std::string type = upperOf(t.name);
            std::string e = std::string(kMessageErrorPrefix) + (fit == DateFit::Syntax ? "249" : "247") +
                            "|explicit|VARCHAR|" + in.s + "|" + type;
            sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
            return;
        }
        return resultText(ctx, held);
    }
    // Text held in an iso_1 server is its iso_1 bytes: those are what a
    // binary conversion shows.
    const auto* session = static_cast<const SessionState*>(sqlite3_user_data(ctx));
    if (in.kind == Cell::Text && (t.family == Family::Binary || t.family == Family::VarBinary) && session &&
        session->server.config.charset == "iso_1")
        in.s = utf8ToLatin1(in.s);
    if (in.kind == Cell::Text && (t.family == Family::Numeric || t.family == Family::Decimal ||
                                  t.family == Family::Money || t.family == Family::SmallMoney))
        in = exactNumberCell(in.s);
    if ((t.family == Family::Int || t.family == Family::UInt) && in.kind == Cell::Blob) {
        // Bytes converted to an integer are its value, most significant
        // first: the last bytes that fit the type, zeros before fewer.
        const std::size_t n = std::min<std::size_t>(in.s.size(), t.length);
        uint64_t x = 0;
        for (std::size_t k = in.s.size() - n; k < in.s.size(); k++) x = (x << 8) | static_cast<unsigned char>(in.s[k]);
        int64_t value = static_cast<int64_t>(x);
        if (t.family == Family::Int && t.length == 4) value = static_cast<int32_t>(static_cast<uint32_t>(x));
        if (t.family == Family::Int && t.length == 2) value = static_cast<int16_t>(static_cast<uint16_t>(x));
        return sqlite3_result_int64(ctx, value);
    }
    if ((t.family == Family::Int || t.family == Family::UInt) && (in.kind == Cell::Int || in.kind == Cell::Real) &&
        t.length < 8) {
        // A number beyond an integer type's range: the explicit
        // conversion's overflow (247).
        const bool wide = t.family == Family::UInt;
        const double lo = wide ? 0 : t.length == 1 ? 0 : t.length == 2 ? -32768.0 : -2147483648.0;
        const double hi = t.length == 1 ? 255.0 : t.length == 2 ? (wide ? 65535.0 : 32767.0)
                                                                 : (wide ? 4294967295.0 : 2147483647.0);
        const double x = in.kind == Cell::Int ? static_cast<double>(in.i) : in.d;
        if (x < lo || x >= hi + 1) {
            const std::string from = in.kind == Cell::Real                                        ? "FLOAT"
                                     : in.i >= -2147483648LL && in.i <= 2147483647LL             ? "INT"
                                                                                                 : "BIGINT";
            const std::string value = in.kind == Cell::Int ? std::to_string(in.i)
                                                           : reinterpret_cast<const char*>(sqlite3_value_text(v[1]));
            std::string e = std::string(kMessageErrorPrefix) + "247|explicit|" + from + "|" + value + "|" + upperOf(t.name);
            sqlite3_result_error(ctx, e.c_str(), static_cast<int>(e.size()));
            return;
        }
    }
    Cell out = coerceValue(in, t);
    switch (out.kind) {
    case Cell::Int: sqlite3_result_int64(ctx, out.i); break;
    case Cell::Real: sqlite3_result_double(ctx, out.d); break;
    case Cell::Text: resultText(ctx, out.s); break;
    case Cell::Blob: sqlite3_result_blob(ctx, out.s.data(), static_cast<int>(out.s.size()), SQLITE_TRANSIENT); break;
    default: sqlite3_result_null(ctx); break;
    }
}

// A query in progress ends when the client sends an attention or goes, or
// the server stops.
int progressCheck(void* p)
{
    SessionState* s = static_cast<SessionState*>(p);
    return (s->channel && s->channel->stopAsked()) || serverStopping() ? 1 : 0;
}

// A writer waiting for a lock waits as long as the session's lock wait
// allows, and gives up at once on an attention or the server's stop.
int busyWait(void* p, int count)
{
    SessionState* s = static_cast<SessionState*>(p);
    auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        s->lockWaitStart = now;
        s->lockWaitExpired = false;
    }
    if (progressCheck(p)) return 0;
    long waited = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - s->lockWaitStart).count());
    if (s->lockWaitMs >= 0 && waited >= s->lockWaitMs) {
        s->lockWaitExpired = true;
        return 0;
    }
    if (s->channel) s->channel->waitAttention(5);
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

struct FunctionRow {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
};

const FunctionRow kFunctions[] = {
    {"db_name", 0, fnDbName},     {"db_name", 1, fnDbName},
    {"suser_name", 0, fnLoginName}, {"suser_name", 1, fnLoginName}, {"host_name", 0, fnHostName},
    {"suser_id", 0, fnLoginId},
    {"tds_program_name", 0, fnProgramName},
    {"getdate", 0, fnGetDate},
    {"tds_isnull", 2, fnIsNull},      {"datalength", 1, fnDataLength}, {"char_length", 1, fnCharLength},
    {"tds_fixedlen", 2, fnFixedLength},
    {"len", 1, fnCharLength},     {"tds_convert", 2, fnConvert},  {"tds_convert", 3, fnConvert},
    {"tds_convert", 4, fnConvert},
    {"tds_store", 3, storeValueFunction}, {"tds_store", 4, storeValueFunction}, {"tds_cat", 2, fnCat},   {"tds_raise", -1, fnRaise},
};

// A new connection never has kept statements; an address reused after a
// close that skipped releaseStatements must not find the old ones.
void forgetStatements(sqlite3* db);
// Marks the connection's commits as going through the write-ahead log.
void noteWalCommits(sqlite3* db);

} // namespace

void bindBusyWait(sqlite3* db, SessionState& s) { sqlite3_busy_handler(db, busyWait, &s); }

namespace {
int collectTables(void*, int action, const char* a, const char*, const char*, const char*);
int committed(void*, sqlite3* db, const char* name, int frames);
void rolledBack(void*);
}

void bindStorage(sqlite3* db, SessionState& s)
{
    sqlite3_set_authorizer(db, collectTables, nullptr);
    sqlite3_wal_hook(db, committed, nullptr);
    sqlite3_rollback_hook(db, rolledBack, nullptr);
    sqlite3_busy_handler(db, busyWait, &s);
    sqlite3_progress_handler(db, 1000, progressCheck, &s);
    for (const FunctionRow& f : kFunctions)
        sqlite3_create_function(db, f.name, f.args, SQLITE_UTF8, &s, f.fn, nullptr, nullptr);
    registerSystemTableFunctions(db, &s);
    // LIKE compares case-sensitively, as '=' does, under the server's
    // default binary sort order; the server's own LIKE (registered after
    // this) replaces the engine's.
    sqlite3_exec(db, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
    registerBuiltinFunctions(db);
    registerStringFunctions(db);
    registerViewWriteFunction(db);
    sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
}

sqlite3* openStorage(SessionState& s, std::string& error)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(s.server.storagePath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    forgetStatements(db);
    forgetUndo(db);
    bindStorage(db, s);
    // The server's storage is scratch: a commit is written to the log
    // without waiting for the disk (the log itself stays consistent).
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt* mode = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK && sqlite3_step(mode) == SQLITE_ROW) {
        const unsigned char* m = sqlite3_column_text(mode, 0);
        if (m != nullptr && strcasecmp(reinterpret_cast<const char*>(m), "wal") == 0) noteWalCommits(db);
    }
    sqlite3_finalize(mode);
    return db;
}

// ---------------------------------------------------------------------------
// Prepared statements kept for reuse

namespace {

// The INSERT, UPDATE and DELETE statements a storage connection prepared,
// by text. A batch of parameter sets runs the same few hundred texts again
// on every request; preparing each costs more than running it. Queries
// (SELECT) are kept too, apart: a client runs the same query again and
// again, and preparing one costs more than its run.
struct StatementCache {
    struct Entry {
        sqlite3_stmt* st = nullptr;
        bool inUse = false;
        // A query's result shape comes from the schema it was prepared
        // under: the schema version then (see prepareStatement).
        int64_t schema = 0;
    };
    std::unordered_map<std::string, Entry> byText;
    std::unordered_map<std::string, Entry> selects;
    // The schema version the connection's own copy of the schema was last
    // brought up to (prepareStatement), and the schema epoch read just
    // before that version was: while the epoch stays, so does the version.
    int64_t schemaSeen = -1;
    uint64_t schemaSeenAt = 0;
    // The connection's commits go through the write-ahead log, whose hook
    // moves the epoch on a schema change: only then does the epoch stand
    // for the version.
    bool walCommits = false;
    // Queries of fixed text (keptQuery), few: outside the count of byText.
    std::unordered_map<std::string, Entry> queries;
    // Every kept statement with its entry (entries of the maps above stay
    // where they are until erased): its use ends without a look-up of its
    // text.
    std::unordered_map<sqlite3_stmt*, Entry*> kept;
    // The connection is used by one thread at a time: its lock is free but
    // for the odd close or transaction handover.
    std::mutex m;
};

// Enough for the largest batch the driver sends (2048 statements of one
// parameter each); beyond it, an arbitrary unused entry makes room.
constexpr std::size_t kCachedStatements = 2048;
// Queries kept for each storage connection.
constexpr std::size_t kCachedQueries = 256;

// The caches by connection. Every query looks its connection's up several
// times, so the map's lock is shared for look-ups (one lock of the whole
// map serialised the sessions); a connection's own cache has a lock of its
// own.
std::shared_mutex cachesLock;
std::unordered_map<sqlite3*, std::unique_ptr<StatementCache>>& caches()
{
    static auto* all = new std::unordered_map<sqlite3*, std::unique_ptr<StatementCache>>;
    return *all;
}

// Moves whenever a cache of the map goes or is replaced (a connection's
// open or close): a cache found before stays valid while it stays.
std::atomic<uint64_t> cachesMoved{0};

// The last cache this thread found, with the value of cachesMoved read
// before it was found: a session's thread asks for its own connection's
// cache several times a query, and finds it here without the map's lock
// (whose count of readers every session's look-up wrote).
struct FoundCache {
    sqlite3* db = nullptr;
    StatementCache* cache = nullptr;
    uint64_t moved = 0;
};
thread_local FoundCache t_found;

// A connection's cache; made when asked (create), else null when it has
// none.
StatementCache* cacheOf(sqlite3* db, bool create)
{
    const uint64_t moved = cachesMoved.load(std::memory_order_acquire);
    if (t_found.cache != nullptr && t_found.db == db && t_found.moved == moved) return t_found.cache;
    {
        std::shared_lock<std::shared_mutex> g(cachesLock);
        auto it = caches().find(db);
        if (it != caches().end()) {
            t_found = {db, it->second.get(), moved};
            return it->second.get();
        }
    }
    if (!create) return nullptr;
    std::unique_lock<std::shared_mutex> g(cachesLock);
    auto& slot = caches()[db];
    if (!slot) slot = std::make_unique<StatementCache>();
    t_found = {db, slot.get(), moved};
    return slot.get();
}

bool cacheable(const std::string& sql)
{
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) i++;
    auto word = [&](const char* w) {
        std::size_t n = std::strlen(w);
        return sql.size() - i > n && strncasecmp(sql.c_str() + i, w, n) == 0 &&
               std::isspace(static_cast<unsigned char>(sql[i + n]));
    };
    return word("INSERT") || word("UPDATE") || word("DELETE") || word("SELECT");
}

bool isQueryText(const std::string& sql)
{
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) i++;
    return sql.size() - i > 6 && strncasecmp(sql.c_str() + i, "SELECT", 6) == 0;
}

// An unused entry of a full map makes room (its statement finalized).
void makeRoom(StatementCache& c, std::unordered_map<std::string, StatementCache::Entry>& map, std::size_t limit);

void forgetStatements(sqlite3* db)
{
    // The entry, empty, also marks the connection as one whose close
    // releases its statements: only such a connection keeps queries.
    std::unique_ptr<StatementCache> old;
    std::unique_lock<std::shared_mutex> g(cachesLock);
    auto& slot = caches()[db];
    old = std::move(slot);
    slot = std::make_unique<StatementCache>();
    cachesMoved.fetch_add(1, std::memory_order_acq_rel);
}

void noteWalCommits(sqlite3* db)
{
    if (StatementCache* c = cacheOf(db, false)) {
        std::lock_guard<std::mutex> g(c->m);
        c->walCommits = true;
    }
}

// The tables each prepared statement reads and writes, as the storage
// engine's authorizer named them while it prepared the statement.
std::shared_mutex tablesLock;
std::unordered_map<sqlite3_stmt*, StatementTables>& tableSets()
{
    static auto* all = new std::unordered_map<sqlite3_stmt*, StatementTables>;
    return *all;
}

// Moves whenever an entry of tableSets goes or is made anew (under the
// map's lock): a statement's entry found before stays the statement's
// while it stays.
std::atomic<uint64_t> tablesMoved{0};

// Tables whose locks clients see: not the storage engine's own, the side
// catalogue's or a session's temporary tables.
bool lockedTable(const char* name)
{
    return name && *name && *name != '#' && std::strncmp(name, "sqlite_", 7) != 0 && std::strncmp(name, "tds_", 4) != 0;
}

void addOnce(std::vector<std::string>& list, const char* name)
{
    for (const std::string& n : list)
        if (strcasecmp(n.c_str(), name) == 0) return;
    list.emplace_back(name);
}

// The tables of the statement being prepared on this thread (each storage
// connection is used by its session's thread alone); null between prepares,
// when the storage engine prepares a kept statement again after a schema
// change.
thread_local StatementTables* t_collecting = nullptr;

// Set when this thread prepared a statement that changes the storage's
// schema; the next end of a transaction of its connection moves the schema
// epoch (see committed). Each storage connection is used by its session's
// thread.
thread_local bool t_schemaWritten = false;

bool changesSchema(int action, const char* a, const char* b)
{
    switch (action) {
    case SQLITE_CREATE_INDEX: case SQLITE_CREATE_TABLE: case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE: case SQLITE_CREATE_TEMP_TRIGGER: case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER: case SQLITE_CREATE_VIEW: case SQLITE_DROP_INDEX: case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX: case SQLITE_DROP_TEMP_TABLE: case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW: case SQLITE_DROP_TRIGGER: case SQLITE_DROP_VIEW: case SQLITE_ALTER_TABLE:
    case SQLITE_ANALYZE: case SQLITE_CREATE_VTABLE: case SQLITE_DROP_VTABLE: case SQLITE_ATTACH:
    case SQLITE_DETACH:
        return true;
    case SQLITE_PRAGMA:
        // Only a pragma that sets a value can change the schema.
        return b != nullptr && a != nullptr &&
               (strcasecmp(a, "schema_version") == 0 || strcasecmp(a, "writable_schema") == 0);
    default:
        return false;
    }
}

// After a commit is in the storage's log, visible to every connection
// (the storage engine calls this once the commit is written and its write
// lock released): a transaction that changed the schema moves the epoch,
// so that every session reads the schema version again. (This hook takes
// the place of the engine's own, which checkpoints the log at 1,000
// pages: so does this one.)
int committed(void*, sqlite3* db, const char* name, int frames)
{
    if (t_schemaWritten) {
        t_schemaWritten = false;
        schemaChanged();
    }
    if (frames >= 1000) sqlite3_wal_checkpoint(db, name);
    return SQLITE_OK;
}

// A rolled-back schema change takes the connection's version back: the
// epoch moves too.
void rolledBack(void*)
{
    if (t_schemaWritten) {
        t_schemaWritten = false;
        schemaChanged();
    }
}

// The authorizer stays set on every storage connection: setting or
// clearing it marks every prepared statement of the connection for a new
// prepare, so a kept statement would be compiled again at each use.
int collectTables(void*, int action, const char* a, const char* b, const char*, const char* view)
{
    if (changesSchema(action, a, b)) t_schemaWritten = true;
    if (t_collecting == nullptr) return SQLITE_OK;
    StatementTables& t = *t_collecting;
    if ((action == SQLITE_READ) && lockedTable(a)) {
        addOnce(t.read, a);
        const std::string through = view != nullptr ? view : "";
        bool seen = false;
        for (const auto& r : t.reads) seen = seen || (strcasecmp(r.first.c_str(), a) == 0 && r.second == through);
        if (!seen) t.reads.emplace_back(a, through);
    }
    if ((action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE) && lockedTable(a))
        addOnce(t.written, a);
    return SQLITE_OK;
}

void forgetTables(sqlite3_stmt* st)
{
    std::unique_lock<std::shared_mutex> g(tablesLock);
    if (tableSets().erase(st) != 0) tablesMoved.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace

void keepStatementsOf(sqlite3* db) { forgetStatements(db); }

const StatementTables* tablesOf(sqlite3_stmt* st)
{
    // A query asks for its statement's tables several times: the thread's
    // last answers serve while no entry moved, without the map's lock
    // (whose count of readers every session's look-up wrote).
    struct Found {
        sqlite3_stmt* st = nullptr;
        const StatementTables* tables = nullptr;
        uint64_t moved = 0;
    };
    thread_local Found found[4];
    thread_local unsigned next = 0;
    const uint64_t moved = tablesMoved.load(std::memory_order_acquire);
    for (const Found& f : found)
        if (f.st == st && f.moved == moved && st != nullptr) return f.tables;
    const StatementTables* tables = nullptr;
    {
        std::shared_lock<std::shared_mutex> g(tablesLock);
        auto it = tableSets().find(st);
        if (it != tableSets().end()) tables = &it->second;
    }
    found[next++ % 4] = {st, tables, moved};
    return tables;
}

// The storage's schema version (its header's schema cookie, as every
// connection reads it); -1 when it cannot be read.
int64_t schemaVersion(sqlite3* db)
{
    sqlite3_stmt* st = keptQuery(db, "PRAGMA schema_version");
    if (st == nullptr) return -1;
    int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    finishQuery(db, st);
    return v;
}

int prepareStatement(SessionState& s, const std::string& sql, sqlite3_stmt** st)
{
    *st = nullptr;
    bool wanted = cacheable(sql);
    // A kept query serves only under the schema it was prepared for: the
    // row format is described from the statement before its first step,
    // and a statement the storage engine prepares again in that step (its
    // schema changed) could answer other columns. The version is read
    // before a new prepare, so that a change between the two makes the
    // next use prepare again rather than keep an older statement.
    const bool query = isQueryText(sql);
    // Every change of the schema moves the schema epoch once it is
    // committed (see committed): while the epoch stays at the one read
    // before the connection last read the version, the version stands, and
    // the query needs no storage transaction of its own to read it.
    StatementCache* known = query ? cacheOf(s.db, false) : nullptr;
    const uint64_t epoch = schemaEpoch();
    int64_t schema = -1;
    if (known != nullptr) {
        std::lock_guard<std::mutex> g(known->m);
        if (known->walCommits && known->schemaSeen >= 0 && known->schemaSeenAt == epoch) schema = known->schemaSeen;
    }
    if (query && schema < 0) {
        schema = schemaVersion(s.db);
        // The storage engine prepares against its connection's copy of the
        // schema and finds another session's change only when the statement
        // runs, where it prepares the statement again: the row format, read
        // before, would describe the old columns. A query that names a
        // table brings the copy up to date first.
        if (schema >= 0) {
            bool stale = true;
            if (known != nullptr) {
                std::lock_guard<std::mutex> g(known->m);
                stale = known->schemaSeen != schema;
            }
            if (stale) {
                if (sqlite3_stmt* probe = keptQuery(s.db, "SELECT 1 FROM sqlite_master LIMIT 1")) {
                    sqlite3_step(probe);
                    finishQuery(s.db, probe);
                }
            }
            if (known != nullptr) {
                std::lock_guard<std::mutex> g(known->m);
                known->schemaSeen = schema;
                known->schemaSeenAt = epoch;
            }
        }
    }
    if (!query) schema = 0;
    if (query && schema < 0) wanted = false;
    if (wanted) {
        StatementCache& c = *cacheOf(s.db, true);
        std::lock_guard<std::mutex> g(c.m);
        auto& map = query ? c.selects : c.byText;
        auto it = map.find(sql);
        if (it != map.end() && !it->second.inUse && it->second.schema != schema) {
            c.kept.erase(it->second.st);
            forgetTables(it->second.st);
            sqlite3_finalize(it->second.st);
            map.erase(it);
            it = map.end();
        }
        if (it != map.end() && !it->second.inUse) {
            it->second.inUse = true;
            *st = it->second.st;
            return SQLITE_OK;
        }
        if (it != map.end()) wanted = false;  // running already (a nested call): a copy of its own
    }
    const char* tail = nullptr;
    StatementTables tables;
    t_collecting = &tables;
    int rc = sqlite3_prepare_v2(s.db, sql.c_str(), -1, st, &tail);
    t_collecting = nullptr;
    if (rc == SQLITE_OK && *st != nullptr) {
        // (An address a finalized statement had may come again.)
        if (tables.read.empty() && tables.written.empty()) forgetTables(*st);
        else {
            std::unique_lock<std::shared_mutex> g(tablesLock);
            tableSets()[*st] = std::move(tables);
            tablesMoved.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    // Only a single statement is kept: a write without result columns (its
    // shape cannot change under a schema change the engine re-prepares
    // for), a query with them (kept under its schema version).
    if (rc != SQLITE_OK || *st == nullptr || (sqlite3_column_count(*st) != 0) != query ||
        (tail != nullptr && *tail != 0))
        wanted = false;
    if (!wanted) return rc;
    StatementCache& c = *cacheOf(s.db, true);
    std::lock_guard<std::mutex> g(c.m);
    auto& map = query ? c.selects : c.byText;
    const std::size_t limit = query ? kCachedQueries : kCachedStatements;
    makeRoom(c, map, limit);
    if (map.size() < limit) {
        StatementCache::Entry& e = map[sql];
        e = StatementCache::Entry{*st, true, schema};
        c.kept[*st] = &e;
    }
    return rc;
}

namespace {

void makeRoom(StatementCache& c, std::unordered_map<std::string, StatementCache::Entry>& map, std::size_t limit)
{
    if (map.size() < limit) return;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->second.inUse) continue;
        c.kept.erase(it->second.st);
        forgetTables(it->second.st);
        sqlite3_finalize(it->second.st);
        map.erase(it);
        return;
    }
}

} // namespace

sqlite3_stmt* keptQuery(sqlite3* db, const char* sql)
{
    bool keep = false;
    StatementCache* c = cacheOf(db, false);
    if (c != nullptr) {
        std::lock_guard<std::mutex> g(c->m);
        auto it = c->queries.find(sql);
        if (it == c->queries.end()) keep = true;
        else if (!it->second.inUse) {
            it->second.inUse = true;
            return it->second.st;
        }
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    if (keep && st != nullptr) {
        std::lock_guard<std::mutex> g(c->m);
        auto [at, made] = c->queries.emplace(sql, StatementCache::Entry{st, true});
        if (made) c->kept[st] = &at->second;
    }
    return st;
}

void finishQuery(sqlite3* db, sqlite3_stmt* st)
{
    if (st == nullptr) return;
    if (StatementCache* c = cacheOf(db, false)) {
        std::lock_guard<std::mutex> g(c->m);
        if (auto it = c->kept.find(st); it != c->kept.end()) {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            it->second->inUse = false;
            return;
        }
    }
    forgetTables(st);
    sqlite3_finalize(st);
}

void finishStatement(SessionState& s, sqlite3_stmt* st) { finishQuery(s.db, st); }

void releaseStatements(sqlite3* db)
{
    std::unique_ptr<StatementCache> c;
    {
        std::unique_lock<std::shared_mutex> g(cachesLock);
        auto all = caches().find(db);
        if (all == caches().end()) return;
        c = std::move(all->second);
        caches().erase(all);
        cachesMoved.fetch_add(1, std::memory_order_acq_rel);
    }
    if (!c) return;
    for (const auto& [st, entry] : c->kept) {
        forgetTables(st);
        sqlite3_finalize(st);
    }
}

// ---------------------------------------------------------------------------
// A batch of INSERT statements in one storage transaction

namespace {

// Single-row INSERTs with VALUES and nothing that runs a query, a
// procedure or a transaction statement.
bool onlyPlainInserts(const std::vector<SqlStatement>& stmts)
{
    for (const SqlStatement& st : stmts) {
        if (st.tokens.empty() || !st.tokens[0].is("INSERT")) return false;
        bool values = false;
        for (const SqlToken& t : st.tokens) {
            if (t.kind != SqlToken::Word) continue;
            if (t.is("SELECT") || t.is("EXEC") || t.is("EXECUTE")) return false;
            values = values || t.is("VALUES");
        }
        if (!values) return false;
    }
    return true;
}

} // namespace

BatchTransaction::BatchTransaction(SessionState& s, const std::vector<SqlStatement>& stmts, bool inBatch) : s_(s)
{
    // (In a transaction too: its statements commit in the store as they
    // run, the undo log noting their rows.)
    if (!inBatch || stmts.size() < 2 || s.opt.chained || s.db == nullptr || sqlite3_get_autocommit(s.db) == 0 ||
        !onlyPlainInserts(stmts))
        return;
    // Only when the write lock is free now: a batch that would wait runs
    // statement by statement, waiting and failing as before.
    sqlite3_busy_handler(s.db, nullptr, nullptr);
    open_ = sqlite3_exec(s.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_busy_handler(s.db, busyWait, &s);
    // An interrupted statement would roll the whole transaction back, the
    // statements before it too: an attention is seen between statements.
    if (open_) sqlite3_progress_handler(s.db, 0, nullptr, nullptr);
}

BatchTransaction::~BatchTransaction()
{
    std::string ignored;
    commit(ignored);
}

bool BatchTransaction::commit(std::string& error)
{
    if (!open_) return true;
    open_ = false;
    sqlite3_progress_handler(s_.db, 1000, progressCheck, &s_);
    if (sqlite3_get_autocommit(s_.db) != 0) return true;  // the engine ended it already
    if (s_.faults.commitFull) {
        // The fault's full disk: the log of the commit cannot be written.
        s_.faults.commitFull = false;
        sqlite3_exec(s_.db, "ROLLBACK", nullptr, nullptr, nullptr);
        error = sqlite3_errstr(SQLITE_FULL);
        return false;
    }
    if (sqlite3_exec(s_.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    error = sqlite3_errmsg(s_.db);
    sqlite3_exec(s_.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

} // namespace ts
