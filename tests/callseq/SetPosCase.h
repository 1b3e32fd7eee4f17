// The sequences the positioned-operations finder plays: its steps and the
// options of a case, their printing, and their generation from a seed.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace setposfuzz {

// ---------------------------------------------------------------------------
// The sequence.

constexpr int kWidth = 8;      // v is varchar(8)
constexpr int kRows = 4;       // the widest rowset
constexpr int kBuffer = 16;    // bytes of v's buffer
constexpr int kLongBuffer = 64;  // bytes of l's buffer

// What one row of the bound buffers gives: k and n ignored, a value or
// NULL; v ignored, a text, NULL, or a length no value has.
struct RowValues {
    enum Kind { Ignore, Value, Null, BadLength };
    int kKind = Ignore;
    int k = 0;
    int vKind = Ignore;
    std::string v;
    bool vCounted = false;   // the length given, not SQL_NTS
    bool atExecution = false;  // v given by SQLPutData
    int nKind = Ignore;
    int n = 0;
    int lKind = Ignore;      // the long column, when the table has one
    std::string l;
    bool skip = false;       // SQL_ROW_IGNORE in the row operation array
};

enum class Op {
    Fetch, SetPos, BulkAdd, GetData, RowsetSize, Close, Reopen, OtherUpdate, OtherDelete, OtherInsert,
    PositionedUpdate, PositionedDelete
};

struct Step {
    Op op = Op::Fetch;
    SQLSMALLINT orientation = SQL_FETCH_NEXT;
    SQLLEN offset = 0;
    int row = 0;                 // SetPos's row; BOOKMARK's row; GetData's column
    SQLUSMALLINT operation = 0;  // SetPos's (or SQLBulkOperations') operation
    SQLUSMALLINT lock = SQL_LOCK_NO_CHANGE;
    bool rowOperations = false;  // a row operation array is set
    RowValues values[kRows];
    int size = 1;                // RowsetSize's size
    int key = 0;                 // Other*'s key
    std::string text;            // Other*'s value; Positioned*'s new value
    bool longColumn = false;     // PositionedUpdate sets the long column
    bool prepared = false;       // PositionedUpdate runs the update prepared once for the case
};

struct Options {
    int selectMethod = 1;
    SQLULEN cursorType = SQL_CURSOR_STATIC;
    SQLULEN concurrency = SQL_CONCUR_VALUES;
    bool rtruncation = false;
    bool bookmarks = false;
    int rowsetSize = 2;
    int binding = 0;   // 0 column-wise, 1 row-wise, 2 row-wise with a bind offset
    bool asynchronous = false;
    std::vector<std::pair<int, std::string>> rows;   // the table's rows at the start (k, v); n = k * 10
    // Drawn later still (a third generator):
    bool quotedNames = false;     // the table and its columns named with blanks, quotes and comment marks
    bool longColumn = false;      // a text column l, bound, in the rowset
    bool longImage = false;       // l an image column, bound as binary
    bool forUpdate = false;       // the query ends in FOR UPDATE
    int cursorName = 0;           // 0 none used; 1 the name the driver made; 2 one set
    int bookmarkBuffer = 8;       // the bound bookmark's buffer, in bytes
    SQLULEN simulate = 99;        // SQL_ATTR_SIMULATE_CURSOR asked (99: not set)
};

struct Case {
    uint64_t seed = 0;
    Options options;
    std::vector<Step> steps;
};

inline const char* orientationName(SQLSMALLINT o)
{
    switch (o) {
    case SQL_FETCH_NEXT: return "NEXT";
    case SQL_FETCH_PRIOR: return "PRIOR";
    case SQL_FETCH_FIRST: return "FIRST";
    case SQL_FETCH_LAST: return "LAST";
    case SQL_FETCH_ABSOLUTE: return "ABSOLUTE";
    case SQL_FETCH_RELATIVE: return "RELATIVE";
    case SQL_FETCH_BOOKMARK: return "BOOKMARK";
    default: return "?";
    }
}

inline const char* operationName(SQLUSMALLINT o)
{
    switch (o) {
    case SQL_POSITION: return "SQL_POSITION";
    case SQL_REFRESH: return "SQL_REFRESH";
    case SQL_UPDATE: return "SQL_UPDATE";
    case SQL_DELETE: return "SQL_DELETE";
    default: return "no such operation";
    }
}

inline std::string valuesText(const RowValues& r)
{
    if (r.skip)
        return "ignored row";
    auto kind = [](int k, const std::string& value) {
        switch (k) {
        case RowValues::Ignore: return std::string("ignore");
        case RowValues::Null: return std::string("NULL");
        case RowValues::BadLength: return std::string("length -7");
        default: return value;
        }
    };
    return "k=" + kind(r.kKind, std::to_string(r.k)) + " v=" +
           kind(r.vKind, "'" + r.v + "'" + (r.atExecution ? "(at execution)" : r.vCounted ? "(counted)" : "")) + " n=" +
           kind(r.nKind, std::to_string(r.n)) + (r.lKind != RowValues::Ignore ? " l=" + kind(r.lKind, "'" + r.l + "'") : "");
}

inline std::string stepText(const Step& s, int rowsetSize)
{
    switch (s.op) {
    case Op::Fetch:
        if (s.orientation == SQL_FETCH_BOOKMARK)
            return "SQLFetchScroll(BOOKMARK of row " + std::to_string(s.row) + ", " + std::to_string(s.offset) + ")";
        return std::string("SQLFetchScroll(") + orientationName(s.orientation) + ", " + std::to_string(s.offset) + ")";
    case Op::SetPos: {
        std::string t = "SQLSetPos(" + std::to_string(s.row) + ", " + operationName(s.operation) +
                        (s.lock != SQL_LOCK_NO_CHANGE ? ", lock " + std::to_string(s.lock) : std::string()) + ")";
        if (s.rowOperations) {
            t += " row operations:";
            for (int i = 0; i < rowsetSize && i < kRows; ++i)
                t += s.values[i].skip ? " ignore" : " proceed";
        }
        if (s.operation == SQL_UPDATE)
            for (int i = 0; i < kRows; ++i)
                if (s.row == i + 1 || (s.row == 0 && i == 0))
                    t += " [" + valuesText(s.values[i]) + "]";
        return t;
    }
    case Op::BulkAdd: {
        if (s.operation != SQL_ADD)
            return "SQLBulkOperations(" + std::to_string(s.operation) + ")";
        std::string t = "SQLBulkOperations(SQL_ADD)";
        for (int i = 0; i < rowsetSize && i < kRows; ++i)
            t += " [" + valuesText(s.values[i]) + "]";
        return t;
    }
    case Op::GetData: return "SQLGetData(column " + std::to_string(s.row) + ")";
    case Op::RowsetSize: return "SQLSetStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE, " + std::to_string(s.size) + ")";
    case Op::Close: return "SQLCloseCursor";
    case Op::Reopen: return "SQLCloseCursor, then the query again";
    case Op::OtherUpdate: return "other connection: update t set v = '" + s.text + "' where k = " + std::to_string(s.key);
    case Op::OtherDelete: return "other connection: delete from t where k = " + std::to_string(s.key);
    case Op::OtherInsert:
        return "other connection: insert into t values (" + std::to_string(s.key) + ", '" + s.text + "', null)";
    case Op::PositionedUpdate:
        if (s.prepared)
            return "third statement: update t set v = 'pp' where current of the cursor, prepared once, executed";
        return std::string("second statement: update t set ") + (s.longColumn ? "l" : "v") + " = '" + s.text +
               "' where current of the cursor";
    case Op::PositionedDelete: return "second statement: delete from t where current of the cursor";
    }
    return "?";
}

inline void printCase(const Case& c, const char* title)
{
    const Options& o = c.options;
    static const char* const kBindings[] = {"column-wise", "row-wise", "row-wise behind a bind offset"};
    std::printf("setpos_fuzz: seed %llu, %s: SelectMethod=%d, cursor type %lu asked, concurrency %lu, "
                "string_rtruncation %s, bookmarks %s, rowset size %d, bound %s%s\n",
                static_cast<unsigned long long>(c.seed), title, o.selectMethod, static_cast<unsigned long>(o.cursorType),
                static_cast<unsigned long>(o.concurrency), o.rtruncation ? "on" : "off", o.bookmarks ? "on" : "off",
                o.rowsetSize, kBindings[o.binding], o.asynchronous ? ", asynchronous" : "");
    std::string rows;
    for (const auto& r : o.rows)
        rows += " (" + std::to_string(r.first) + ", '" + r.second + "', " + std::to_string(r.first * 10) + ")";
    std::printf("  create table t (k int not null primary key, v varchar(%d) not null, n int null%s), rows%s;\n", kWidth,
                o.longColumn ? o.longImage ? ", l image null" : ", l text null" : "", rows.c_str());
    if (o.quotedNames)
        std::printf("  (the table and its columns named with blanks, quotes and comment marks)\n");
    std::printf("  select k, v, n%s from t order by k%s (bound%s)%s%s%s\n", o.longColumn ? ", l" : "",
                o.forUpdate ? " for update" : "",
                o.bookmarks ? (", and the bookmark in " + std::to_string(o.bookmarkBuffer) + " bytes").c_str() : "",
                o.cursorName == 1 ? ", the cursor's own name" : o.cursorName == 2 ? ", a cursor name set" : "",
                o.simulate != 99 ? (", SQL_ATTR_SIMULATE_CURSOR " + std::to_string(o.simulate)).c_str() : "", "");
    int size = o.rowsetSize;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        if (c.steps[i].op == Op::RowsetSize)
            size = c.steps[i].size;
        std::printf("  %2zu. %s\n", i + 1, stepText(c.steps[i], size).c_str());
    }
}

// ---------------------------------------------------------------------------
// Generation: the draws of a seed, with a rough notion of the table so that
// most steps act on rows that exist.

inline std::string drawText(std::mt19937& r)
{
    static const char* const kTexts[] = {"a", "bb", "ccc", "dddd", "abcdefgh", "w", "xyz", "q1"};
    switch (r() % 12) {
    case 0: return "abcdefghij";       // too long for varchar(8)
    case 1: return "tooolongvalue";
    case 2: return "";                 // stored as one blank
    default: return kTexts[r() % (sizeof kTexts / sizeof kTexts[0])];
    }
}

inline RowValues drawValues(std::mt19937& r, bool insert, int keyHint)
{
    RowValues v;
    int pick = static_cast<int>(r() % 10);
    // Keys: mostly ignored on update (a new key now and then, or one that
    // exists); always given on insert but now and then.
    if (insert) {
        v.kKind = pick == 0 ? RowValues::Ignore : RowValues::Value;
        v.k = pick < 3 ? 1 + static_cast<int>(r() % 10) : 20 + static_cast<int>(r() % 40);
    } else {
        v.kKind = pick < 6 ? RowValues::Ignore : RowValues::Value;
        v.k = pick < 8 ? 1 + static_cast<int>(r() % 10) : 20 + static_cast<int>(r() % 40);
        if (pick == 8)
            v.k = keyHint;
    }
    pick = static_cast<int>(r() % 20);
    v.vKind = pick < 14 ? RowValues::Value : pick < 17 ? (insert ? RowValues::Value : RowValues::Ignore)
                                                       : pick < 19 ? RowValues::Null : RowValues::BadLength;
    v.v = drawText(r);
    v.vCounted = r() % 3 == 0;
    pick = static_cast<int>(r() % 6);
    v.nKind = pick < 3 ? RowValues::Value : pick < 5 ? RowValues::Ignore : RowValues::Null;
    v.n = static_cast<int>(r() % 100);
    return v;
}

inline Case generate(uint64_t seed, int steps, bool bookmarksOffered)
{
    std::mt19937 r(static_cast<uint32_t>(seed * 2246822519u + 3));
    // The draws added after the first seeds were kept come from a second
    // generator, so that those seeds play the sequences they played.
    std::mt19937 later(static_cast<uint32_t>(seed * 3266489917u + 11));
    // And those added after the long runs of the first two generators
    // (names, a long column, positioned statements, bookmark buffers) from a
    // third: the steps of the first two stay, with these between them.
    std::mt19937 wider(static_cast<uint32_t>(seed * 2654435761u + 17));
    std::mt19937 fourth(static_cast<uint32_t>(seed * 2246822507u + 29));
    Case c;
    c.seed = seed;
    Options& o = c.options;
    o.selectMethod = static_cast<int>(r() % 2);
    static const SQLULEN kTypes[] = {SQL_CURSOR_STATIC, SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC};
    o.cursorType = kTypes[r() % 4];
    static const SQLULEN kConcurrency[] = {SQL_CONCUR_VALUES, SQL_CONCUR_VALUES, SQL_CONCUR_VALUES, SQL_CONCUR_VALUES,
                                           SQL_CONCUR_LOCK,   SQL_CONCUR_ROWVER, SQL_CONCUR_READ_ONLY};
    o.concurrency = kConcurrency[r() % 7];
    o.rtruncation = r() % 2 == 0;
    o.bookmarks = bookmarksOffered && r() % 2 == 0;
    o.rowsetSize = 1 + static_cast<int>(r() % kRows);
    o.binding = static_cast<int>(later() % 3);
    o.asynchronous = later() % 4 == 0;
    o.quotedNames = wider() % 3 == 0;
    o.longColumn = wider() % 3 == 0;
    o.longImage = o.longColumn && fourth() % 2 == 0;
    o.cursorName = static_cast<int>(wider() % 3);
    o.forUpdate = o.cursorName != 0 && wider() % 6 != 0;
    static const int kBookmarkBuffers[] = {8, 8, 16, 4};
    o.bookmarkBuffer = kBookmarkBuffers[wider() % 4];
    static const SQLULEN kSimulate[] = {99, 99, SQL_SC_NON_UNIQUE, SQL_SC_TRY_UNIQUE, SQL_SC_UNIQUE};
    o.simulate = kSimulate[wider() % 5];
    // A value of the long column: NULL now and then, or a text (one with a
    // quote, one longer than the other columns' buffers).
    auto drawLong = [&](RowValues& v, bool insert) {
        if (!o.longColumn)
            return;
        static const char* const kLongs[] = {"long", "it's long", "a\"b", "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"};
        const int pick = static_cast<int>(wider() % 6);
        v.lKind = pick < 3 ? RowValues::Value : pick < 5 ? (insert ? RowValues::Value : RowValues::Ignore) : RowValues::Null;
        v.l = kLongs[wider() % 4];
    };
    // Some values of v come by SQLPutData (one longer than the column is
    // refused there, whatever the server would do with it: not drawn).
    auto atExecution = [&](RowValues& v) {
        if (later() % 6 == 0 && v.vKind == RowValues::Value && v.v.size() <= static_cast<std::size_t>(kWidth))
            v.atExecution = true;
    };
    const int initial = 3 + static_cast<int>(r() % 6);
    for (int k = 1; k <= initial; ++k)
        o.rows.push_back({k, "r" + std::to_string(k)});
    int tableRows = initial;
    int size = o.rowsetSize;
    bool undefined = false;   // after a bulk add, before an absolute fetch
    for (int i = 0; i < steps; ++i) {
        Step s;
        const int pick = static_cast<int>(r() % 100);
        if (pick < 30) {
            static const SQLSMALLINT kOrientations[] = {SQL_FETCH_NEXT,     SQL_FETCH_NEXT,  SQL_FETCH_PRIOR,
                                                        SQL_FETCH_FIRST,    SQL_FETCH_LAST,  SQL_FETCH_ABSOLUTE,
                                                        SQL_FETCH_ABSOLUTE, SQL_FETCH_RELATIVE, SQL_FETCH_BOOKMARK};
            s.op = Op::Fetch;
            s.orientation = kOrientations[r() % 9];
            if (s.orientation == SQL_FETCH_BOOKMARK && !o.bookmarks)
                s.orientation = SQL_FETCH_ABSOLUTE;
            if (undefined && (s.orientation == SQL_FETCH_NEXT || s.orientation == SQL_FETCH_PRIOR ||
                              s.orientation == SQL_FETCH_RELATIVE))
                s.orientation = SQL_FETCH_FIRST;
            const int span = tableRows + 3;
            if (s.orientation == SQL_FETCH_ABSOLUTE)
                s.offset = static_cast<SQLLEN>(r() % (2 * span + 1)) - span;
            else if (s.orientation == SQL_FETCH_RELATIVE)
                s.offset = static_cast<SQLLEN>(r() % 9) - 4;
            else if (s.orientation == SQL_FETCH_BOOKMARK) {
                s.row = 1 + static_cast<int>(r() % static_cast<unsigned>(tableRows > 0 ? tableRows : 1));
                s.offset = static_cast<SQLLEN>(r() % 5) - 2;
            }
            if (s.orientation == SQL_FETCH_FIRST || s.orientation == SQL_FETCH_LAST ||
                s.orientation == SQL_FETCH_ABSOLUTE || s.orientation == SQL_FETCH_BOOKMARK)
                undefined = false;
        } else if (pick < 66) {
            if (undefined) {
                --i;
                continue;
            }
            s.op = Op::SetPos;
            static const SQLUSMALLINT kOperations[] = {SQL_POSITION, SQL_REFRESH, SQL_REFRESH, SQL_UPDATE,
                                                       SQL_UPDATE,   SQL_UPDATE,  SQL_UPDATE,  SQL_DELETE};
            s.operation = kOperations[r() % 8];
            s.row = r() % 6 == 0 ? 0 : 1 + static_cast<int>(r() % static_cast<unsigned>(size + (r() % 5 == 0 ? 1 : 0)));
            s.rowOperations = s.row == 0 && r() % 2 == 0;
            for (int k = 0; k < kRows; ++k) {
                s.values[k] = drawValues(r, false, 1 + static_cast<int>(r() % static_cast<unsigned>(tableRows + 1)));
                s.values[k].skip = s.rowOperations && r() % 3 == 0;
                atExecution(s.values[k]);
                drawLong(s.values[k], false);
            }
            if (s.operation == SQL_DELETE)
                --tableRows;
            // Now and then a lock the cursor does not offer, or an operation
            // or lock ODBC does not define.
            switch (later() % 40) {
            case 0: s.lock = SQL_LOCK_EXCLUSIVE; break;
            case 1: s.lock = SQL_LOCK_UNLOCK; break;
            case 2: s.lock = 3; break;
            case 3: s.operation = 5; break;
            default: break;
            }
        } else if (pick < 76) {
            s.op = Op::BulkAdd;
            s.operation = SQL_ADD;
            s.rowOperations = r() % 3 == 0;
            for (int k = 0; k < kRows; ++k) {
                s.values[k] = drawValues(r, true, 0);
                s.values[k].skip = s.rowOperations && r() % 3 == 0;
                atExecution(s.values[k]);
                drawLong(s.values[k], true);
            }
            tableRows += size;
            undefined = true;
            // Now and then an operation by bookmark, which the cursor does
            // not offer, or one ODBC does not define.
            static const SQLUSMALLINT kOthers[] = {SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK,
                                                   SQL_FETCH_BY_BOOKMARK, 9};
            if (later() % 8 == 0) {
                s.operation = kOthers[later() % 4];
                undefined = false;
            }
        } else if (pick < 82) {
            s.op = Op::GetData;
            s.row = 1 + static_cast<int>(r() % 3);
        } else if (pick < 86) {
            s.op = Op::RowsetSize;
            s.size = 1 + static_cast<int>(r() % kRows);
            size = s.size;
        } else if (pick < 89) {
            s.op = r() % 3 == 0 ? Op::Close : Op::Reopen;
            undefined = false;
        } else {
            const int which = static_cast<int>(r() % 3);
            s.op = which == 0 ? Op::OtherUpdate : which == 1 ? Op::OtherDelete : Op::OtherInsert;
            s.key = which == 2 ? 60 + static_cast<int>(r() % 20) : 1 + static_cast<int>(r() % static_cast<unsigned>(tableRows + 2));
            s.text = "o" + std::to_string(r() % 100);
            tableRows += which == 1 ? -1 : which == 2 ? 1 : 0;
        }
        if (tableRows < 1)
            tableRows = 1;
        c.steps.push_back(s);
        // Between the steps: a positioned statement by the cursor's name
        // from a second statement, or a read of the long column or of the
        // bookmark.
        const int extra = static_cast<int>(wider() % 24);
        if (o.cursorName != 0 && extra < 3) {
            Step p;
            p.op = extra == 0 ? Op::PositionedDelete : Op::PositionedUpdate;
            p.longColumn = o.longColumn && wider() % 3 == 0;
            p.text = (p.longColumn ? "pos long " : "p") + std::to_string(wider() % 100);
            p.prepared = p.op == Op::PositionedUpdate && wider() % 3 == 0;
            if (p.prepared) {
                p.longColumn = false;
                p.text = "pp";
            }
            c.steps.push_back(p);
        } else if (extra == 3 && (o.longColumn || o.bookmarks)) {
            Step g;
            g.op = Op::GetData;
            g.row = o.longColumn && (!o.bookmarks || wider() % 2 == 0) ? 4 : 0;
            c.steps.push_back(g);
        }
    }
    return c;
}

} // namespace setposfuzz
