// System procedures that report on the server or change the database's
// objects rather than describe them for ODBC: sp_who, sp_spaceused and
// sp_datatype_info; sp_rename; sp_addtype and sp_droptype; sp_bindefault,
// sp_bindrule and their unbinding.
#include "testserver/catalogue/CatalogProcedures.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"
#include "testserver/catalogue/ProcedureRows.h"
#include "testserver/sql/CommandFamilies.h"
#include "testserver/sql/SqlText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace ts {

namespace {

using namespace procrows;

// ---------------------------------------------------------------------------
// sp_who [login | "spid"]: the sessions with their status, login, host,
// blocking session, database and command. The storage holds no list of the
// other sessions, so the running one answers alone.

bool spWho(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    // An argument that is absent or NULL leaves present false, which below means no filter at all.
    Arg who = argument(args, "@loginame", 0);
    const bool fifteen = cx.s.server.versionAtLeast(15, 0), threads = cx.s.server.versionAtLeast(15, 7);
    // The columns depend on the server's version, and the cells of the row below are pushed under
    // the same two conditions. A column added here needs its cell at the same place there, or the
    // later values would stand under the wrong headings.
    std::vector<WireColumn> cols = {smallColumn("fid"), smallColumn("spid"), typedColumn("status", "char(12)"),
                                    typedColumn("loginame", "varchar(30)"), typedColumn("origname", "varchar(30)"),
                                    typedColumn("hostname", "varchar(30)"), smallColumn("blk_spid"),
                                    typedColumn("dbname", "varchar(30)")};
    if (fifteen) cols.push_back(typedColumn("tempdbname", "varchar(30)"));
    cols.push_back(typedColumn("cmd", "char(16)"));
    cols.push_back(intColumnOf("block_xloid"));
    if (threads) cols.push_back(typedColumn("threadpool", "varchar(30)"));
    std::vector<std::vector<Cell>> rows;
    // A session without a user name is shown, and can be asked for, as "sa".
    const std::string login = cx.s.user.empty() ? "sa" : cx.s.user;
    // The filter matches the login exactly, case included, or the session number written in
    // decimal: for session 12, "12" matches and "012" does not. When nothing matches, the columns
    // still go out with no rows, and the status is 0.
    if (!who.present || who.value == login || who.value == std::to_string(cx.s.spid)) {
        std::vector<Cell> r = {number(0), number(cx.s.spid), text("running"), text(login), text(login),
                               text(cx.s.host), number(0), text(cx.s.database)};
        if (fifteen) r.push_back(text("tempdb"));
        r.push_back(text("SELECT"));
        r.push_back(number(0));
        if (threads) r.push_back(text("syb_default_pool"));
        rows.push_back(std::move(r));
    }
    result(cx, cols, rows);
    status = 0;
    return true;
}

// ---------------------------------------------------------------------------
// sp_spaceused [objname]: the space of the database, or of one table: its
// rows and the kilobytes reserved for it, used by its data and its indexes
// and left unused. The storage engine's pages are not the server's: a
// table counts a 2 KB page for each 20 rows (at least one), an index one
// page for each 100 rows, reserved space is whole extents of eight pages.

struct Space {
    // Both counts start at zero, so one Space can also serve as the running total for the whole
    // database.
    int64_t data = 0, index = 0;  // pages
};

// Gives the pages through the return value and the row count through rows. With 45 rows and two
// indexes, data is (45 + 19) / 20 = 3 pages and index is 2 * ((45 + 99) / 100) = 2 pages. An empty
// table still has 1 data page, and a table without indexes has 0 index pages. countOf gives 0 when
// its query fails, so such a table is reported as empty.
Space tableSpace(ExecContext& cx, const std::string& storage, int64_t& rows)
{
    rows = countOf(cx.s.db, "SELECT count(*) FROM " + storageName(storage));
    const int64_t indexes =
        countOf(cx.s.db, "SELECT count(*) FROM tds_indexmap WHERE table_name = " + storageLiteral(storage));
    return {std::max<int64_t>(1, (rows + 19) / 20), indexes * std::max<int64_t>(1, (rows + 99) / 100)};
}

std::string kilobytes(int64_t pages) { return std::to_string(pages * 2) + " KB"; }

// The cells come in the order of the sizes columns in spSpaceused: reserved, data, index, unused.
// With 3 data and 2 index pages, used is 5 and reserved is (5 + 7) / 8 * 8 = 8, which gives 16 KB,
// 6 KB, 4 KB and 6 KB. Zero pages used reserve nothing.
std::vector<Cell> spaceCells(const Space& s)
{
    const int64_t used = s.data + s.index, reserved = (used + 7) / 8 * 8;
    return {text(kilobytes(reserved)), text(kilobytes(s.data)), text(kilobytes(s.index)),
            text(kilobytes(reserved - used))};
}

// Answers in one of two shapes. A named table gives a single result set, with its name and row
// count in front of the four sizes; without a name come two result sets, the database with its
// size and then the four sizes summed over the user tables.
bool spSpaceused(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg name = argument(args, "@objname", 0);
    std::vector<WireColumn> sizes = {textColumn("reserved"), textColumn("data"), textColumn("index_size"),
                                     textColumn("unused")};
    // System tables can be asked for by name, though the database total below counts only objects
    // of type U. Views and other kinds are refused just like a name that is not found.
    if (name.present) {
        std::string storage, kind, owner;
        if (!findObject(cx, name.value, storage, kind, owner) || (kind != "U" && kind != "S"))
            return refuse(cx, MSG_NO_SUCH_OBJECT, {}, status);
        int64_t rows = 0;
        const Space s = tableSpace(cx, storage, rows);
        std::vector<WireColumn> cols = {textColumn("name"), textColumn("rowtotal")};
        cols.insert(cols.end(), sizes.begin(), sizes.end());
        std::vector<Cell> row = {text(tableNameOf(storage)), text(std::to_string(rows))};
        // The loop keeps the temporary vector alive until it ends, so its cells can be moved out
        // of it.
        for (Cell& c : spaceCells(s)) row.push_back(std::move(c));
        result(cx, cols, {row});
        status = 0;
        return true;
    }
    Space all;
    sqlite3_stmt* st = nullptr;
    // The names are gathered first and the statement is finalized before the counting starts, so
    // no cursor on sysobjects stays open while the other queries run.
    std::vector<std::string> tables;
    if (sqlite3_prepare_v2(cx.s.db, "SELECT name FROM sysobjects WHERE type = 'U'", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const std::string& t : tables) {
        if (t[0] == '#') continue;  // tempdb's
        int64_t rows = 0;
        const Space s = tableSpace(cx, t, rows);
        // Pages are summed before any rounding, so extents are rounded up once for the whole
        // database: three tables of 1 page each reserve 8 pages together, not 24.
        all.data += s.data;
        all.index += s.index;
    }
    // The database is the model's 2 MB at least.
    const int64_t megabytes = std::max<int64_t>(2, (all.data + all.index) * 2 / 1024 + 1);
    // The size counts used pages, not reserved ones, and the division drops the remainder before 1
    // is added: 1500 pages are 3000 KB, 3000 / 1024 is 2, and the text is "3.0 MB". With 100 pages
    // the sum gives 1, and the minimum raises it to 2.
    result(cx, {textColumn("database_name"), textColumn("database_size")},
           {{text(cx.s.database), text(std::to_string(megabytes) + ".0 MB")}});
    result(cx, sizes, {spaceCells(all)});
    status = 0;
    return true;
}

// ---------------------------------------------------------------------------
// sp_datatype_info [data_type]: a row for each type (or those of one ODBC
// type code), by type code then name, in ODBC 2's codes as the other
// catalog procedures give them.

struct TypeInfoRow {
    // The rows of kTypeInfo are filled by position, so a field moved or inserted here shifts the
    // values after it in each row there.
    const char* name;
    int16_t type;
    int32_t precision;  // 0: the longest character or binary column
    const char* prefix;
    const char* suffix;
    const char* params;
    int16_t nullable, caseSensitive, searchable;
    int16_t unsignedAttr;  // -1: NULL (not a number)
    int16_t money;
    int16_t autoIncrement;  // -1: NULL
    int16_t minScale, maxScale;  // -1: NULL
    int16_t sqlType, datetimeSub;  // datetimeSub -1: NULL
    int32_t radix;  // 0: NULL
    // A major of 0 means the type is listed whatever the version, and minor is then not looked at.
    int major, minor;  // the version that has the type
};

// Rows that share a type code stand in name order, and spDatatypeInfo relies on that because it
// sorts by code alone. A new type has to go at its alphabetical place among the rows with its
// code.
const TypeInfoRow kTypeInfo[] = {
    {"bit", -7, 1, nullptr, nullptr, nullptr, 0, 0, 3, -1, 0, -1, -1, -1, -7, -1, 0, 0, 0},
    {"tinyint", -6, 3, nullptr, nullptr, nullptr, 1, 0, 2, 1, 0, 0, 0, 0, -6, -1, 10, 0, 0},
    {"bigint", -5, 19, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, -5, -1, 10, 15, 0},
    {"unsigned bigint", -5, 20, nullptr, nullptr, nullptr, 1, 0, 2, 1, 0, 0, 0, 0, -5, -1, 10, 15, 0},
    {"image", -4, 2147483647, "0x", nullptr, nullptr, 1, 0, 1, -1, 0, -1, -1, -1, -4, -1, 0, 0, 0},
    {"timestamp", -3, 8, "0x", nullptr, nullptr, 1, 0, 2, -1, 0, -1, -1, -1, -3, -1, 0, 0, 0},
    {"varbinary", -3, 0, "0x", nullptr, "max length", 1, 0, 3, -1, 0, -1, -1, -1, -3, -1, 0, 0, 0},
    {"binary", -2, 0, "0x", nullptr, "length", 1, 0, 3, -1, 0, -1, -1, -1, -2, -1, 0, 0, 0},
    {"text", -1, 2147483647, "'", "'", nullptr, 1, 1, 1, -1, 0, -1, -1, -1, -1, -1, 0, 0, 0},
    {"char", 1, 0, "'", "'", "length", 1, 1, 3, -1, 0, -1, -1, -1, 1, -1, 0, 0, 0},
    {"nchar", 1, 0, "'", "'", "length", 1, 1, 3, -1, 0, -1, -1, -1, 1, -1, 0, 0, 0},
    {"numeric", 2, 38, nullptr, nullptr, "precision,scale", 1, 0, 2, 0, 0, 0, 0, 38, 2, -1, 10, 0, 0},
    {"decimal", 3, 38, nullptr, nullptr, "precision,scale", 1, 0, 2, 0, 0, 0, 0, 38, 3, -1, 10, 0, 0},
    {"money", 3, 19, "$", nullptr, nullptr, 1, 0, 2, 0, 1, 0, 4, 4, 3, -1, 10, 0, 0},
    {"smallmoney", 3, 10, "$", nullptr, nullptr, 1, 0, 2, 0, 1, 0, 4, 4, 3, -1, 10, 0, 0},
    {"int", 4, 10, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, 4, -1, 10, 0, 0},
    {"unsigned int", 4, 10, nullptr, nullptr, nullptr, 1, 0, 2, 1, 0, 0, 0, 0, 4, -1, 10, 15, 0},
    {"smallint", 5, 5, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, 5, -1, 10, 0, 0},
    {"unsigned smallint", 5, 5, nullptr, nullptr, nullptr, 1, 0, 2, 1, 0, 0, 0, 0, 5, -1, 10, 15, 0},
    {"float", 6, 15, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, -1, -1, 6, -1, 10, 0, 0},
    {"real", 7, 7, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, -1, -1, 7, -1, 10, 0, 0},
    {"date", 9, 10, "'", "'", nullptr, 1, 0, 3, -1, 0, -1, -1, -1, 9, 1, 0, 12, 5},
    {"bigtime", 10, 15, "'", "'", nullptr, 1, 0, 3, -1, 0, -1, 6, 6, 9, 2, 0, 15, 5},
    {"time", 10, 12, "'", "'", nullptr, 1, 0, 3, -1, 0, -1, 3, 3, 9, 2, 0, 12, 5},
    {"bigdatetime", 11, 26, "'", "'", nullptr, 1, 0, 3, -1, 0, -1, 6, 6, 9, 3, 0, 15, 5},
    {"datetime", 11, 23, "'", "'", nullptr, 1, 0, 3, -1, 0, -1, 3, 3, 9, 3, 0, 0, 0},
    {"smalldatetime", 11, 16, "'", "'", nullptr, 1, 0, 3, -1, 0, -1, 0, 0, 9, 3, 0, 0, 0},
    {"longsysname", 12, 255, "'", "'", nullptr, 1, 1, 3, -1, 0, -1, -1, -1, 12, -1, 0, 15, 0},
    {"nvarchar", 12, 0, "'", "'", "max length", 1, 1, 3, -1, 0, -1, -1, -1, 12, -1, 0, 0, 0},
    {"sysname", 12, 30, "'", "'", nullptr, 1, 1, 3, -1, 0, -1, -1, -1, 12, -1, 0, 0, 0},
    {"varchar", 12, 0, "'", "'", "max length", 1, 1, 3, -1, 0, -1, -1, -1, 12, -1, 0, 0, 0},
    {"unichar", -8, 0, "'", "'", "length", 1, 1, 3, -1, 0, -1, -1, -1, -8, -1, 0, 12, 5},
    {"univarchar", -9, 0, "'", "'", "max length", 1, 1, 3, -1, 0, -1, -1, -1, -9, -1, 0, 12, 5},
    {"unitext", -10, 1073741823, "'", "'", nullptr, 1, 1, 1, -1, 0, -1, -1, -1, -10, -1, 0, 15, 0},
};

// Picks the rows of kTypeInfo by version and wanted code, sorts them, and turns each into cells,
// replacing the markers 0 and -1 by a computed length or by NULL.
bool spDatatypeInfo(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg which = argument(args, "@data_type", 0);
    // Zero stands for all types, as no row has the code 0. Text that does not start with a number
    // also parses to 0 and so lists them all.
    const int64_t wanted = which.present ? std::strtoll(which.value.c_str(), nullptr, 10) : 0;
    std::vector<WireColumn> cols = {typedColumn("type_name", "varchar(30)"), smallColumn("data_type"),
                                    intColumnOf("precision"), typedColumn("literal_prefix", "varchar(32)"),
                                    typedColumn("literal_suffix", "varchar(32)"),
                                    typedColumn("create_params", "varchar(32)")};
    // The columns are built in pieces, yet their order must stay that of the cells pushed for each
    // row below.
    for (const char* n : {"nullable", "case_sensitive", "searchable", "unsigned_attribute", "money", "auto_increment"})
        cols.push_back(smallColumn(n));
    cols.push_back(typedColumn("local_type_name", "varchar(30)"));
    for (const char* n : {"minimum_scale", "maximum_scale", "sql_data_type", "sql_datetime_sub"})
        cols.push_back(smallColumn(n));
    cols.push_back(intColumnOf("num_prec_radix"));
    cols.push_back(smallColumn("interval_precision"));
    // Character and binary columns as long as a page holds (255 before
    // pages of other sizes came); a Unicode character is two bytes.
    const int32_t longest = cx.s.server.versionAtLeast(12, 5) ? cx.s.server.config.pageSize - 88 : 255;
    std::vector<const TypeInfoRow*> list;
    // A code can match several rows: 4 gives int, and also unsigned int from version 15.0 on.
    for (const TypeInfoRow& t : kTypeInfo)
        if ((t.major == 0 || cx.s.server.versionAtLeast(t.major, t.minor)) && (wanted == 0 || t.type == wanted))
            list.push_back(&t);
    // The table does not hold its codes in ascending order: unichar, univarchar and unitext (-8,
    // -9, -10) stand at its end, and the sort brings them to the front. It has to be stable to
    // keep the name order among equal codes.
    std::stable_sort(list.begin(), list.end(), [](const TypeInfoRow* a, const TypeInfoRow* b) {
        return a->type < b->type;
    });
    // Only fields where -1 marks NULL may go through this. The type codes are passed to number
    // directly, because their negative values are real: bit is -7.
    auto maybe = [](int v) { return v < 0 ? null() : number(v); };
    auto word = [](const char* s) { return s ? text(s) : null(); };
    std::vector<std::vector<Cell>> rows;
    for (const TypeInfoRow* t : list) {
        int32_t precision = t->precision;
        // With a page size of 2048, longest is 2048 - 88 = 1960, so varchar shows 1960 and
        // univarchar 980. The two halved types are listed from 12.5 on, the same version at which
        // longest starts to follow the page size, so the 255 is never halved.
        if (precision == 0) precision = t->type == -8 || t->type == -9 ? longest / 2 : longest;
        // The name goes out twice, as type_name and again as local_type_name, and the last cell,
        // interval_precision, is NULL for every type.
        rows.push_back({text(t->name), number(t->type), number(precision), word(t->prefix), word(t->suffix),
                        word(t->params), number(t->nullable), number(t->caseSensitive), number(t->searchable),
                        maybe(t->unsignedAttr), number(t->money), maybe(t->autoIncrement), text(t->name),
                        maybe(t->minScale), maybe(t->maxScale), number(t->sqlType), maybe(t->datetimeSub),
                        t->radix ? number(t->radix) : null(), null()});
    }
    result(cx, cols, rows);
    status = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Changes of the database's objects: each runs whole or not at all, outside
// a transaction as the server requires.

// The procedure may not run inside a transaction (17260); true when it was
// refused.
bool refusedInTransaction(ExecContext& cx, const char* procedure, int& status)
{
    // When this returns true the message has gone out and the status is 1, so the caller must
    // return at once without printing or changing anything.
    if (cx.s.tranCount == 0) return false;
    refuse(cx, MSG_PROC_IN_TRAN, {procedure}, status);
    return true;
}

// Whether a new name is an identifier the server takes as a name: at most
// 255 bytes, of letters, digits and _ @ # $ (not a digit or $ first), and
// no reserved word.
bool validName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || isReservedWord(name)) return false;
    for (std::size_t i = 0; i < name.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Bytes from 0x80 up count as letters, so names with multibyte characters pass; the length
        // limit counts bytes, not characters. The cast to unsigned char matters, because isalpha
        // is undefined for negative values.
        const bool letter = std::isalpha(c) || c >= 0x80 || c == '_' || c == '@' || c == '#';
        // "a1$" passes, while "1a" and "$a" fail on their first byte. Spaces, dots and quotes fail
        // at any position, so a new name cannot carry an owner or a table with it.
        if (!letter && (i == 0 || (!std::isdigit(c) && c != '$'))) return false;
    }
    return true;
}

// A required argument missing: 201, as for any procedure.
bool missing(ExecContext& cx, const char* procedure, const char* parameter, int& status)
{
    return refuse(cx, MSG_PARAM_NOT_SUPPLIED, {procedure, parameter}, status);
}

// Replaces every occurrence of a text.
std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a new name that contains the old one is not
    // replaced again: "t" to "tt" ends after one pass. The text to look for must not be empty,
    // since that would match at every step and the loop would not end.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Where " ON " starts in a CREATE INDEX text (any case); npos when absent.
std::size_t onClause(const std::string& sql)
{
    // Folding works byte by byte and keeps the length, so the position found in the copy is valid
    // in the original. It points at the space before ON, which lets the caller append the rest
    // straight after a new index name.
    std::string folded = lower(sql);
    return folded.find(" on ");
}

// The records of the side catalogue that name a table.
const std::pair<const char*, const char*> kTableRecords[] = {
    {"tds_columns", "table_name"},   {"tds_indexes", "table_name"},  {"tds_default_texts", "table_name"},
    {"tds_table_dbs", "table_name"}, {"tds_fknames", "table_name"},  {"tds_identity", "table_name"},
    {"tds_owners", "table_name"},    {"tds_grants", "object"},       {"tds_triggers", "table_name"},
    {"tds_bindings", "table_name"},
};

// A table, view, procedure, default or rule renamed: the storage's table (a
// view is made again under its new name), the side catalogue's records of
// it and the identity numbering its triggers keep under its name.
bool renameTable(ExecContext& cx, const std::string& storage, const std::string& kind, const std::string& to,
                 std::string& error)
{
    // Nothing is changed while this list is built. All the reading from the schema sees the old
    // names, and runAll then applies the statements in their order, or none of them.
    std::vector<std::string> sqls;
    const std::string from = storageLiteral(storage), into = storageLiteral(to);
    if (kind == "V") {
        const std::string text = schemaText(cx, storage);
        // The part kept starts at the space before AS, so it can follow the new name directly. The
        // search uses a lower-case copy, while the text is cut from the original to keep the case
        // of its literals and names.
        const std::size_t as = lower(text).find(" as ");
        if (as == std::string::npos) return false;
        sqls.push_back("DROP VIEW " + storageName(storage));
        sqls.push_back("CREATE VIEW " + storageName(to) + text.substr(as));
    } else if (kind == "P") {
        sqls.push_back("UPDATE tds_procedures SET name = " + into + " WHERE name = " + from);
    } else if (kind == "D" || kind == "R") {
        // Defaults and rules leave here with only the statements renameDefaultOrRule has supplied;
        // the updates of kTableRecords below are not run for them.
        renameDefaultOrRule(cx, storage, to, sqls);
        return runAll(cx, sqls, error);
    } else {
        sqls.push_back("ALTER TABLE " + storageName(storage) + " RENAME TO " + storageName(to));
    }
    // A side table that does not exist is skipped, because an UPDATE on it would fail and make
    // runAll undo the whole rename. For tds_grants the statement sets the column object, for the
    // others table_name.
    for (const auto& [table, column] : kTableRecords)
        if (!schemaText(cx, table).empty())
            sqls.push_back(std::string("UPDATE ") + table + " SET " + column + " = " + into + " WHERE " + column +
                       " = " + from);
    // The identity triggers, named after the table and counting under its
    // name, are made again for the new one.
    sqlite3_stmt* st = nullptr;
    // Only a table can have these two triggers. The query runs now, before the rename is carried
    // out, so the texts it reads still hold the old table name that the replacements look for.
    if (kind == "U" && sqlite3_prepare_v2(cx.s.db, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND"
                                                   " name IN (?1, ?2)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, ("tds_identity_" + storage).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, ("tds_identity_given_" + storage).c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            std::string text = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            // Cutting the old table's name off the end leaves the fixed part: with table t1,
            // "tds_identity_t1" gives "tds_identity_", and the new trigger's name is that followed
            // by the new table name.
            const std::string prefix = name.substr(0, name.size() - storage.size());
            text = replaced(text, storageName(name), storageName(prefix + to));
            // The table's name occurs in a trigger both as an identifier and as a text value, so
            // the two quoted forms are replaced separately. Searching for the quoted forms leaves
            // longer names that merely contain the old one alone.
            text = replaced(text, storageName(storage), storageName(to));
            text = replaced(text, from, into);
            // Renaming a table in SQLite does not rename its triggers, so the old one must be
            // dropped by its old name before the new text is run.
            sqls.push_back("DROP TRIGGER " + storageName(name));
            sqls.push_back(text);
        }
    }
    // For other kinds st is still null here, which sqlite3_finalize accepts as a no-op.
    sqlite3_finalize(st);
    // A table rename passes two table names and empty column names; the column rename in spRename
    // passes the same table twice and the two column names.
    if (kind == "U") rebindRules(cx, storage, to, "", "", sqls);
    return runAll(cx, sqls, error);
}

// False also when the query fails, since countOf then gives 0.
bool userTypeNamed(ExecContext& cx, const std::string& name)
{
    return countOf(cx.s.db, "SELECT count(*) FROM tds_usertypes WHERE name = " + storageLiteral(name)) > 0;
}

// A user type renamed: its record, its columns' and its bindings.
bool renameUserType(ExecContext& cx, const std::string& from, const std::string& to, int& status)
{
    DeclaredType known;
    std::string why, error;
    // A new name that already parses as a type is refused, so a user type cannot take the name of
    // a built-in one such as int.
    if (parseDeclaredType(to, known, why)) return refuse(cx, MSG_TYPE_EXISTS, {}, status);
    UserTypeInfo info;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(cx.s.db, "SELECT base, allownulls, usertype FROM tds_usertypes WHERE name = ?1", -1, &st,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, from.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW)
            info = {reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_int(st, 1) != 0,
                    sqlite3_column_int(st, 2)};
    }
    sqlite3_finalize(st);
    const std::string a = storageLiteral(from), b = storageLiteral(to);
    // Bindings of a type are kept with an empty table_name and the type's name in col_name. The
    // test for the empty table_name keeps a column that happens to have the same name out of the
    // update.
    if (!runAll(cx,
                {"UPDATE tds_usertypes SET name = " + b + " WHERE name = " + a,
                 "UPDATE tds_columns SET type_name = " + b + " WHERE type_name = " + a,
                 "UPDATE tds_bindings SET col_name = " + b + " WHERE table_name = '' AND col_name = " + a},
                error))
        return refuse(cx, MSG_INTERNAL, {error}, status);
    // The noted types change only after the storage has, so a failed run leaves both with the old
    // name. The info read above goes along unchanged, so the type keeps its base, null setting and
    // number.
    forgetUserType(from);
    noteUserType(to, info);
    printText(cx, "Object name has been changed.");
    status = 0;
    return true;
}

// Checks the arguments first, then branches on a dot in the old name: without one it renames a
// user type or a whole object, with one a column or an index of a table. Refusals return true as
// success does; the status tells them apart.
bool spRename(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg object = argument(args, "@objname", 0);
    Arg to = argument(args, "@newname", 1);
    Arg which = argument(args, "@indorcol", 2);
    if (!object.present) return missing(cx, "sp_rename", "@objname", status);
    if (!to.present) return missing(cx, "sp_rename", "@newname", status);
    if (refusedInTransaction(cx, "sp_rename", status)) return true;
    if (!validName(to.value)) return refuse(cx, MSG_INVALID_NAME, {to.value}, status);
    std::string error;
    // The last dot splits the name, so in "dbo.t.c" the table is "dbo.t" and the part is "c". Any
    // dot at all selects the column or index branch.
    const std::size_t dot = object.value.rfind('.');
    if (dot == std::string::npos) {
        std::string storage, kind, owner;
        // User types are looked up before objects, so a type wins over a table of the same name.
        if (userTypeNamed(cx, object.value)) return renameUserType(cx, object.value, to.value, status);
        if (!findObject(cx, object.value, storage, kind, owner) ||
            (kind != "U" && kind != "V" && kind != "P" && kind != "D" && kind != "R"))
            return refuse(cx, MSG_NO_SUCH_OBJECT, {}, status);
        std::string otherStorage, otherKind, otherOwner;
        // A name starting with # marks a temporary table, and a rename may not cross that line
        // either way: "#a" to "b" gets the same message as a name already taken.
        if (findObject(cx, to.value, otherStorage, otherKind, otherOwner) ||
            (storage[0] == '#') != (to.value[0] == '#'))
            return refuse(cx, MSG_NEW_NAME_EXISTS, {}, status);
        // The change runs under the storage's name for the new table, which is worked out with the
        // session number, not under the name as the user typed it.
        const std::string target = storageTableName(to.value, cx.s.spid);
        if (!renameTable(cx, storage, kind, target, error))
            return refuse(cx, MSG_INTERNAL, {error}, status);
        printText(cx, "Object name has been changed.");
        status = 0;
        return true;
    }
    // "table.column" or "table.index"; the third argument says which when
    // a column and an index have the name.
    const std::string tableName = object.value.substr(0, dot), part = object.value.substr(dot + 1);
    std::string storage, kind, owner;
    if (!findObject(cx, tableName, storage, kind, owner) || kind != "U")
        return refuse(cx, MSG_NO_SUCH_OBJECT, {}, status);
    std::vector<CatalogColumn> cols;
    Catalogue::lookup(cx.s.db, storage, cols);
    auto hasColumn = [&cols](const std::string& n) {
        return std::any_of(cols.begin(), cols.end(), [&n](const CatalogColumn& c) { return c.name == n; });
    };
    std::string indexStorage;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(cx.s.db, "SELECT storage_name FROM tds_indexmap WHERE table_name = ?1 AND name = ?2", -1,
                           &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, storage.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, part.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) indexStorage = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    const std::string shown = tableNameOf(storage);
    // Without the third argument a column wins over an index of the same name, and "index" is then
    // needed to reach the index. A third argument that is neither word leaves both flags false and
    // ends in the missing index message below.
    const bool column = which.present ? lower(which.value) == "column" : hasColumn(part);
    const bool index = which.present ? lower(which.value) == "index" : !column && !indexStorage.empty();
    if (column) {
        if (!hasColumn(part)) return refuse(cx, MSG_NO_SUCH_COLUMN, {part, shown}, status);
        if (hasColumn(to.value)) return refuse(cx, MSG_COLUMN_NAME_EXISTS, {to.value, shown}, status);
        // Built from the old column name, and shared by the updates of three side tables, which
        // all have the columns table_name and col_name.
        const std::string where = " WHERE table_name = " + storageLiteral(storage) + " AND col_name = " +
                                  storageLiteral(part);
        std::vector<std::string> sqls = {
            "ALTER TABLE " + storageName(storage) + " RENAME COLUMN " + storageName(part) + " TO " +
                storageName(to.value),
            "UPDATE tds_columns SET col_name = " + storageLiteral(to.value) + where,
            "UPDATE tds_default_texts SET col_name = " + storageLiteral(to.value) + where};
        rebindRules(cx, storage, storage, part, to.value, sqls);
        sqls.push_back("UPDATE tds_bindings SET col_name = " + storageLiteral(to.value) + where);
        if (!runAll(cx, sqls, error))
            return refuse(cx, MSG_INTERNAL, {error}, status);
        printText(cx, "Column name has been changed.");
        status = 0;
        return true;
    }
    // "index" given as the third argument sets the flag without a look at the name, so the
    // lookup's result has to be tested here too.
    if (!index || indexStorage.empty()) return refuse(cx, MSG_NO_SUCH_INDEX, {part, shown}, status);
    std::vector<std::string> sqls;
    const std::string text = schemaText(cx, indexStorage);
    std::string storedAs = indexStorage;
    // The text is empty for an index SQLite made for a key constraint, because its sql is NULL in
    // sqlite_master. Such an index cannot be dropped, so only its record in tds_indexes changes.
    if (!text.empty()) {
        // An index made by create index is made again under the new name
        // (the storage engine renames none); a key constraint's keeps its
        // storage name.
        const std::size_t on = onClause(text);
        if (on == std::string::npos) return refuse(cx, MSG_INTERNAL, {"index text"}, status);
        // Looking backwards from position 0 can match only at the start, so this tests the prefix.
        // UNIQUE stands before the index name, outside the part kept from ON, and would be lost if
        // it were not added again.
        const bool unique = lower(text).rfind("create unique", 0) == 0;
        sqls.push_back("DROP INDEX " + storageName(indexStorage));
        sqls.push_back(std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + storageName(to.value) +
                       text.substr(on));
        storedAs = to.value;
        sqls.push_back("UPDATE tds_indexes SET storage_name = " + storageLiteral(storedAs) + " WHERE storage_name = " +
                       storageLiteral(indexStorage));
        if (!schemaText(cx, "tds_ignore_dup_key").empty())
            sqls.push_back("UPDATE tds_ignore_dup_key SET name = " + storageLiteral(storedAs) + " WHERE name = " +
                           storageLiteral(indexStorage));
    }
    // The update that follows can only change a record that exists, so one is copied from
    // tds_indexmap first; OR IGNORE skips the copy when it conflicts with a record already there.
    // In SQLite & binds tighter than <>, so the last value is (status & 16) <> 0.
    sqls.push_back("INSERT OR IGNORE INTO tds_indexes SELECT table_name, storage_name, name, status & 16 <> 0 FROM"
                   " tds_indexmap WHERE table_name = " + storageLiteral(storage) + " AND storage_name = " +
                   storageLiteral(indexStorage));
    // The record is under the new storage name if the index was made again above, and under the
    // old one otherwise. For a key constraint both names in the list are the same.
    sqls.push_back("UPDATE tds_indexes SET name = " + storageLiteral(to.value) + " WHERE table_name = " +
                   storageLiteral(storage) + " AND storage_name IN (" + storageLiteral(indexStorage) + ", " +
                   storageLiteral(storedAs) + ")");
    if (!runAll(cx, sqls, error)) return refuse(cx, MSG_INTERNAL, {error}, status);
    printText(cx, "Index name has been changed.");
    status = 0;
    return true;
}

// ---------------------------------------------------------------------------
// sp_addtype name, base [, "null" | "not null" | "nonnull"]: a user type over
// one of the server's types, NOT NULL unless said otherwise; sp_droptype
// name drops one no column uses.

bool spAddtype(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg name = argument(args, "@typename", 0);
    Arg base = argument(args, "@phystype", 1);
    Arg nulls = argument(args, "@nulltype", 2);
    if (!name.present) return missing(cx, "sp_addtype", "@typename", status);
    if (!base.present) return missing(cx, "sp_addtype", "@phystype", status);
    if (refusedInTransaction(cx, "sp_addtype", status)) return true;
    if (!validName(name.value)) return refuse(cx, MSG_INVALID_NAME, {name.value}, status);
    DeclaredType known, physical;
    std::string why;
    if (parseDeclaredType(name.value, known, why)) return refuse(cx, MSG_TYPE_EXISTS, {}, status);
    // The base must be a type of the server itself: a user type parses as well but has userType
    // set, and is refused along with timestamp.
    if (!parseDeclaredType(base.value, physical, why) || !physical.userType.empty() ||
        physical.family == Family::Timestamp)
        return refuse(cx, MSG_NO_BASE_TYPE, {base.value}, status);
    // A missing or NULL argument arrives here as empty text and means NOT NULL. To allow nulls the
    // caller has to pass the word "null" as text.
    const std::string nullType = lower(nulls.value);
    bool allowNulls = false;
    if (nullType == "null") allowNulls = true;
    else if (nulls.present && nullType != "not null" && nullType != "nonnull")
        return refuse(cx, MSG_BAD_ARGUMENT, {"the null type is null, not null or nonnull"}, status);
    // The wire type and length recorded are those of the NOT NULL form whatever allowNulls says,
    // since that setting has its own place in the record.
    physical.nullable = false;
    const WireColumn w = wireColumnFor(physical, TypeCaps());
    // The maximum over an empty table is NULL, which reads as 0, so the first type gets 100; with
    // 104 as the highest number the next one gets 105. Dropping the type with the highest number
    // frees that number for the next.
    const int64_t number = std::max<int64_t>(100, countOf(cx.s.db, "SELECT max(usertype) + 1 FROM tds_usertypes"));
    std::string error;
    if (!runAll(cx,
                {"INSERT INTO tds_usertypes VALUES (" + storageLiteral(name.value) + ", " + std::to_string(number) +
                 ", " + storageLiteral(base.value) + ", " + (allowNulls ? "1" : "0") + ", " + std::to_string(w.type) +
                 ", " + std::to_string(w.length) + ")"},
                error))
        return refuse(cx, MSG_INTERNAL, {error}, status);
    // Noted only after the insert has succeeded, so no type is known to the parser that the
    // storage lacks.
    noteUserType(name.value, {base.value, allowNulls, static_cast<int>(number)});
    printText(cx, "Type added.");
    status = 0;
    return true;
}

// Refuses in a fixed order: missing argument, open transaction, unknown type, type in use. Only
// then are the type's record and its own bindings deleted together, and the noted type forgotten
// last.
bool spDroptype(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg name = argument(args, "@typename", 0);
    if (!name.present) return missing(cx, "sp_droptype", "@typename", status);
    if (refusedInTransaction(cx, "sp_droptype", status)) return true;
    if (countOf(cx.s.db, "SELECT count(*) FROM tds_usertypes WHERE name = " + storageLiteral(name.value)) == 0)
        return refuse(cx, MSG_NO_SUCH_TYPE, {name.value}, status);
    // A column counts as a user of the type through the type_name kept for it in tds_columns, the
    // same field a type's rename updates.
    if (countOf(cx.s.db, "SELECT count(*) FROM tds_columns WHERE type_name = " + storageLiteral(name.value)) > 0)
        return refuse(cx, MSG_TYPE_IN_USE, {}, status);
    std::string error;
    if (!runAll(cx,
                {"DELETE FROM tds_usertypes WHERE name = " + storageLiteral(name.value),
                 "DELETE FROM tds_bindings WHERE table_name = '' AND col_name = " + storageLiteral(name.value)},
                error))
        return refuse(cx, MSG_INTERNAL, {error}, status);
    forgetUserType(name.value);
    printText(cx, "Type has been dropped.");
    status = 0;
    return true;
}

using Handler = bool (*)(ExecContext&, const std::vector<Param>&, int&, StmtOutcome&);

struct ProcedureRow {
    const char* name;
    Handler handler;
};

// The names must be in lower case, because they are compared exactly with a name that has already
// been folded. A new procedure needs only its handler and a row here.
const ProcedureRow kSystemProcedures[] = {
    {"sp_who", spWho},
    {"sp_spaceused", spSpaceused},
    {"sp_datatype_info", spDatatypeInfo},
    {"sp_rename", spRename},
    {"sp_addtype", spAddtype},
    {"sp_droptype", spDroptype},
};

} // namespace

// Looks the name up in kSystemProcedures and runs the first match. Each handler there returns true
// even when it refuses, so success has to be read from returnStatus.
bool runSystemProcedure(ExecContext& cx, const std::string& lowerName, const std::vector<Param>& args,
                        int& returnStatus, StmtOutcome& outcome)
{
    for (const ProcedureRow& r : kSystemProcedures)
        if (lowerName == r.name) return r.handler(cx, args, returnStatus, outcome);
    // Names not in the table go to the binding procedures, and their answer becomes the result;
    // outcome is not passed on to them.
    return runBindingProcedure(cx, lowerName, args, returnStatus);
}

} // namespace ts
