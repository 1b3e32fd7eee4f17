// Catalog procedures of the test server. Every answer comes from what the
// session's storage holds: the tables the side catalogue describes, the views
// of the storage engine, the stored procedures. Arguments come by name
// ("@table_name") or by position, as "sp_tables '', '%', '', ''" sends them.
#include "testserver/catalogue/CatalogProcedures.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"
#include "testserver/catalogue/ProcedureRows.h"
#include "testserver/sql/SqlText.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace ts {

// An object of sysobjects by name ("t", "owner.t", "db.owner.t"): its
// storage name, kind (U, V, P, S) and owner. Without an owner, the user's
// own object or else the database owner's.
bool findObject(ExecContext& cx, const std::string& name, std::string& storage, std::string& kind, std::string& owner)
{
    // The part after the last dot is the object and the part before it the owner; a database name
    // in front is dropped. In "db.owner.t" the last dot is at 8 and the one before at 2, so the
    // owner is the 5 characters from 3. "db..t" gives an empty owner, which counts as none
    // written.
    std::size_t dot = name.rfind('.');
    std::string n = name.substr(dot == std::string::npos ? 0 : dot + 1);
    std::string written;
    if (dot != std::string::npos && dot > 0) {
        std::size_t before = name.rfind('.', dot - 1);
        written = before == std::string::npos ? name.substr(0, dot) : name.substr(before + 1, dot - before - 1);
    }
    // The name is mapped with the session's number before the search, because a temporary table is
    // stored under a name that carries its session. The output is set even when the object is not
    // found, so callers may use it only after a true answer.
    storage = storageTableName(n, cx.s.spid);
    sqlite3_stmt* st = nullptr;
    if (cx.s.db == nullptr ||
        sqlite3_prepare_v2(cx.s.db, "SELECT rtrim(type), uid, user_name(uid) FROM sysobjects WHERE name = ?1", -1, &st,
                           nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, storage.c_str(), -1, SQLITE_TRANSIENT);
    bool found = false;
    // The loop ends at the first row whose owner fits. The owner output is overwritten by each row
    // looked at, while the kind is set only for the accepted one, so both mean something only when
    // the answer is true.
    while (!found && sqlite3_step(st) == SQLITE_ROW) {
        int uid = sqlite3_column_int(st, 1);
        const unsigned char* o = sqlite3_column_text(st, 2);
        owner = o ? reinterpret_cast<const char*>(o) : "dbo";
        // With no owner written, a row counts when it belongs to uid 1 or to the session's own
        // user. With one written, the owner names must be equal, case included.
        found = written.empty() ? uid == 1 || uid == cx.s.uid : owner == written;
        if (found) kind = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return found;
}

namespace {

using namespace procrows;

// LIKE with '%', '_' and '\' or '[' free: case-sensitive, as names are
// under the server's default binary sort order.
bool like(const char* s, const char* p)
{
    // Pattern and value advance together, one character each, until a '%' hands the rest of the
    // work to recursive calls.
    for (; *p != 0; ++p, ++s) {
        if (*p == '%') {
            // '%' tries the rest of the pattern at each remaining position, the empty end
            // included. For "titles" against "t%s" the rest "s" fails at "itles", "tles", "les"
            // and "es" and matches at "s". The loop is left only by returning, so the outer step
            // never runs after a '%'.
            for (;; ++s) {
                if (like(s, p + 1)) return true;
                if (*s == 0) return false;
            }
        }
        // The value ended while the pattern still wants a character, so '_' does not match the end
        // of the value.
        if (*s == 0) return false;
        if (*p != '_' && *p != *s) return false;
    }
    // A pattern that is used up matches only when the value is used up too: "tit" does not match
    // "titles".
    return *s == 0;
}

// A pattern argument: absent or empty matches everything.
bool matches(const Arg& pattern, const std::string& value)
{
    return !pattern.present || pattern.value.empty() || like(value.c_str(), pattern.value.c_str());
}

// The owner every object of the test server has.
const char* const kOwner = "dbo";

// The qualifier argument names the current database or none.
bool qualifierMatches(ExecContext& cx, const Arg& qualifier)
{
    // The database name is the value and the argument the pattern, so "pub%" accepts a session
    // whose database is "pubs".
    return !qualifier.present || qualifier.value.empty() || like(cx.s.database.c_str(), qualifier.value.c_str());
}

// Carries two names: the one shown to and matched against the client's arguments, and the storage
// name, by which columns, keys and indexes are looked up. The system tables are added by listing
// the fields in order, so the order of the members matters.
struct TableEntry {
    std::string name;
    std::string type;  // "TABLE", "VIEW", "SYSTEM TABLE"
    std::string owner = kOwner;  // the user who made it
    // The default goes with the default owner. selectTables takes uid 1 as the database owner when
    // a request names no owner.
    int uid = 1;
    // The storage engine's name: a temporary table's carries its session.
    std::string storage;
    bool temporary = false;
};

std::vector<TableEntry> listTables(ExecContext& cx)
{
    // Collects the stored tables and views first and appends the system tables afterwards. When
    // the query cannot be prepared the list is empty, without the system tables as well.
    std::vector<TableEntry> out;
    sqlite3_stmt* st = nullptr;
    // The left joins keep tables that have no owner recorded; their owner columns come back NULL.
    // The escaped underscore makes the prefix literal, so "tds_owners" is hidden while "tdsx"
    // would be listed. The system table names are left out here because they are appended below,
    // and would otherwise appear twice if stored.
    const std::string q =
        "SELECT m.name, CASE WHEN m.type = 'view' THEN 'VIEW' ELSE 'TABLE' END, o.uid, u.name FROM sqlite_master m"
        " LEFT JOIN tds_owners o ON o.table_name = m.name LEFT JOIN sysusers u ON u.uid = o.uid"
        " WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite%' AND m.name NOT LIKE 'tds\\_%' ESCAPE '\\'"
        " AND m.name NOT IN (" + systemTableNameList() + ")"
        " ORDER BY m.name";
    if (cx.s.db == nullptr || sqlite3_prepare_v2(cx.s.db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) return out;
    // For session 12 this is "@12". The '@' belongs to the comparison: without it session 12 would
    // also claim the tables of session 112.
    const std::string ownSuffix = "@" + std::to_string(cx.s.spid);
    while (sqlite3_step(st) == SQLITE_ROW) {
        TableEntry e;
        e.storage = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        e.type = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        // A temporary table is its session's alone, known by the name the
        // session gave it.
        if (e.storage[0] == '#') {
            // The length is tested first because the subtraction in the comparison would wrap
            // round for a name shorter than the suffix. A name that is nothing but the suffix is
            // refused too.
            if (e.storage.size() <= ownSuffix.size() ||
                e.storage.compare(e.storage.size() - ownSuffix.size(), ownSuffix.size(), ownSuffix) != 0)
                continue;
            e.temporary = true;
        }
        e.name = tableNameOf(e.storage);
        // Number and name are replaced together or not at all. A uid without a row in sysusers
        // leaves the entry with dbo and 1, so the two cannot disagree.
        if (sqlite3_column_type(st, 2) != SQLITE_NULL && sqlite3_column_type(st, 3) != SQLITE_NULL) {
            e.uid = sqlite3_column_int(st, 2);
            e.owner = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
        }
        out.push_back(std::move(e));
    }
    sqlite3_finalize(st);
    // The system tables of every database.
    std::string list = systemTableNameList();
    // The names are cut out of the quoted list made for the SQL text. In "'sysobjects',
    // 'syscolumns'" the first quotes are at 0 and 11, giving the 10 characters between them, and
    // the search goes on from 12. A missing closing quote ends the loop.
    for (std::size_t b = 0; b < list.size();) {
        std::size_t a = list.find('\'', b), e = a == std::string::npos ? a : list.find('\'', a + 1);
        if (e == std::string::npos) break;
        std::string name = list.substr(a + 1, e - a - 1);
        // A system table is stored under the name it is shown by, so the first and the storage
        // name are the same.
        out.push_back({name, "SYSTEM TABLE", kOwner, 1, name, false});
        b = e + 1;
    }
    return out;
}

// Keeps the first result format of a query and reads no row.
class FormatOnly : public RowSink {
public:
    void format(const std::vector<WireColumn>& c) override
    {
        // Only the first format is kept; a later one leaves the columns as they are.
        if (!seen) cols = c;
        seen = true;
    }
    // False stops the query at its first row, since only the format is wanted.
    bool row(const std::vector<Cell>&) override { return false; }
    // Tells a query that never described a result from one that did, which the column list alone
    // would not show when it is empty.
    bool seen = false;
    std::vector<WireColumn> cols;
};

// The columns of a view: what a select of it describes, each with its
// type and nullability. False when the view cannot be described.
bool viewColumns(ExecContext& cx, const std::string& view, std::vector<CatalogColumn>& out)
{
    // The name is put between brackets in the select below, and a bracket inside it would end or
    // upset the quoting. Such a view counts as one that cannot be described.
    if (view.find_first_of("[]") != std::string::npos) return false;
    FormatOnly sink;
    Frame frame;
    std::vector<Param> none;
    // What the query says (a view over a table since dropped fails) stays
    // here: its tokens go nowhere.
    ReplyWriter nowhere(nullptr);
    TokenWriter quiet(nowhere);
    // A context of its own keeps the description apart from the request in progress: it has an
    // empty frame, no marker values, its own token writer and a sink for the rows. Only the
    // session is shared, which is why two of its fields are saved and put back.
    ExecContext inner(cx.s, quiet);
    inner.frame = &frame;
    inner.markers = &none;
    inner.defaultSink = &sink;
    inner.quiet = true;
    const bool formatOnly = cx.s.opt.formatOnly;
    const int before = cx.s.lastError;
    // The option makes statements describe their result without producing rows. It belongs to the
    // session, so leaving it on would affect the client's next statements.
    cx.s.opt.formatOnly = true;
    // Cleared so that a value other than 0 after the run can only come from this query and not
    // from an earlier one.
    cx.s.lastError = 0;
    runStatements(inner, "select * from [" + view + "]", false);
    // Worked out before the session's fields are put back, because the restored error number would
    // hide the outcome. Both restores then come before the failure return, so they happen on
    // either path.
    const bool ok = cx.s.lastError == 0 && sink.seen;
    cx.s.opt.formatOnly = formatOnly;
    cx.s.lastError = before;
    if (!ok) return false;
    for (const WireColumn& w : sink.cols) {
        CatalogColumn c;
        c.name = w.name;
        c.type = declaredTypeOfWire(w);
        // The declared type does not take its nullability from the conversion here; it is read
        // from the column's status bit.
        c.type.nullable = (w.status & COL_NULLABLE) != 0;
        out.push_back(std::move(c));
    }
    return true;
}

// The columns of a table or view: the side catalogue's declared types, else
// (a view) the types its query describes, else the storage engine's column
// list as varchar.
std::vector<CatalogColumn> columnsOf(ExecContext& cx, const std::string& table)
{
    std::vector<CatalogColumn> cols;
    // The lookup is tried first and the view query runs only when it fails, so a table known to
    // the side catalogue costs no statement execution.
    if (Catalogue::lookup(cx.s.db, table, cols) || viewColumns(cx, table, cols)) return cols;
    // The fallback starts from an empty list, whatever the two attempts left in it.
    cols.clear();
    sqlite3_stmt* st = nullptr;
    std::string q = "SELECT name FROM pragma_table_info(?1)";
    if (sqlite3_prepare_v2(cx.s.db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) return cols;
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
        CatalogColumn c;
        c.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        std::string why;
        // The storage engine's column list is used for its names alone; each column gets the same
        // type, so its sizes later read as 255.
        parseDeclaredType("varchar(255)", c.type, why);
        cols.push_back(std::move(c));
    }
    sqlite3_finalize(st);
    return cols;
}

// The ODBC 2 type code the server reports for a declared type.
int odbcType(const DeclaredType& t)
{
    // The family decides the code, and for integers and floats the byte length as well: 1, 2 and 8
    // bytes give tinyint, smallint and bigint, other lengths integer. Signed and unsigned integers
    // share their codes.
    switch (t.family) {
    case Family::Int:
    case Family::UInt:
        return t.length == 1 ? -6 : t.length == 2 ? 5 : t.length == 8 ? -5 : 4;
    case Family::Float: return t.length == 4 ? 7 : 8;
    case Family::Bit: return -7;
    case Family::Char: return 1;
    case Family::VarChar: return 12;
    case Family::Binary: return -2;
    // timestamp is the server's varbinary(8) user type.
    case Family::Timestamp:
    case Family::VarBinary: return -3;
    case Family::Numeric: return 2;
    case Family::Decimal:
    case Family::Money:
    case Family::SmallMoney: return 3;
    case Family::DateTime:
    case Family::SmallDateTime: return 11;
    case Family::Date: return 9;
    case Family::Time: return 10;
    case Family::Text: return -1;
    case Family::Image: return -4;
    case Family::UniText: return -10;
    case Family::UniChar: return -8;
    case Family::UniVarChar: return -9;
    }
    // Reached only for a family the switch does not list; it is then reported as varchar.
    return 12;
}

// Precision (display size for characters), length in bytes and scale.
void sizesOf(const DeclaredType& t, int64_t& precision, int64_t& length, Cell& scale)
{
    // The scale starts as NULL and the length as the declared one, so a case below sets only what
    // differs. Precision has no default and has to be set on each path.
    scale = null();
    length = t.length;
    switch (t.family) {
    case Family::Int:
    case Family::UInt:
        // The digits of the type's largest value (unsigned bigint: 20).
        precision = t.length == 1 ? 3 : t.length == 2 ? 5 : t.length == 8 ? (t.family == Family::UInt ? 20 : 19) : 10;
        scale = number(0);
        break;
    case Family::Float: precision = t.length == 4 ? 7 : 15; break;
    case Family::Bit: precision = 1; length = 1; break;
    case Family::Numeric:
    case Family::Decimal:
        // The length is that of the number written out, with room for a sign and a decimal point:
        // numeric(10,2) gives precision 10, length 12 and scale 2.
        precision = t.precision;
        length = t.precision + 2;
        scale = number(t.scale);
        break;
    // The same rule as for numeric: 19 digits and 2 more make a length of 21.
    case Family::Money: precision = 19; length = 21; scale = number(4); break;
    case Family::SmallMoney: precision = 10; length = 12; scale = number(4); break;
    case Family::DateTime:
        // Precision is the width of the written value: date and time to the second take 19
        // characters, and the point with 3 or 6 decimals makes 23 or 26. The types share one
        // family, so the name tells them apart.
        precision = t.name == "bigdatetime" ? 26 : 23;
        length = 16;
        scale = number(t.name == "bigdatetime" ? 6 : 3);
        break;
    case Family::SmallDateTime: precision = 16; length = 16; scale = number(0); break;
    case Family::Date: precision = 10; length = 6; break;
    case Family::Time:
        // "hh:mm:ss" is 8 characters, and the point with 3 or 6 decimals makes 12 or 15.
        precision = t.name == "bigtime" ? 15 : 12;
        length = 6;
        scale = number(t.name == "bigtime" ? 6 : 3);
        break;
    case Family::Text:
    case Family::Image:
    case Family::UniText: precision = 2147483647; length = 2147483647; break;
    // The Unicode types are measured in bytes, as the server's own
    // procedures report them.
    case Family::UniChar:
    // Two bytes a character: univarchar(20) is reported as 40 in both fields. The product is
    // formed in 64 bits.
    case Family::UniVarChar: precision = length = int64_t{t.length} * 2; break;
    // Character and binary types, timestamp among them, report the declared length as precision
    // too and keep a NULL scale.
    default: precision = t.length; break;
    }
}

std::vector<WireColumn> qualifiedColumns(std::initializer_list<const char*> prefix)
{
    // The callers start with these text columns and append the typed ones. Cells are matched to
    // columns by position alone, so a column added to a layout needs a cell at the same place in
    // each row built for it.
    std::vector<WireColumn> cols;
    for (const char* n : prefix) cols.push_back(textColumn(n));
    return cols;
}

// The tables named by @table_name/@table_owner/@table_qualifier: patterns,
// or with exact the names as they stand (the procedures that take one
// table, as sp_pkeys, sp_statistics and sp_special_columns do).
std::vector<TableEntry> selectTables(ExecContext& cx, const std::vector<Param>& args, bool exact = false)
{
    // The three places are shared by the table procedures that call this. Arguments of their own,
    // such as a column name, therefore begin at position 3.
    Arg name = argument(args, "@table_name", 0);
    Arg owner = argument(args, "@table_owner", 1);
    Arg qual = argument(args, "@table_qualifier", 2);
    std::vector<TableEntry> out;
    // A request for another database finds nothing and is no error: the caller still sends its
    // columns, with no rows.
    if (!qualifierMatches(cx, qual)) return out;
    auto named = [exact](const Arg& a, const std::string& value) {
        // An exact name is compared as it stands, so in "my_table" the underscore is a plain
        // character, while as a pattern it would also accept "myxtable". Empty or absent accepts
        // each name in both modes.
        return exact ? !a.present || a.value.empty() || a.value == value : matches(a, value);
    };
    // Without an owner, the name is the user's own table or else the
    // database owner's, as a statement resolves it.
    bool anyOwner = owner.present && !owner.value.empty();
    // The session's temporary tables (of tempdb) answer a name that begins
    // with '#' only.
    bool temporary = name.present && !name.value.empty() && name.value[0] == '#';
    // The list is a temporary that lives until the loop ends, so matching entries can be moved out
    // of it. The two temporary flags must agree: a name such as "#t" finds only temporary tables,
    // and one without '#' never does.
    for (TableEntry& t : listTables(cx))
        if (t.temporary == temporary && named(name, t.name) &&
            (anyOwner ? named(owner, t.owner) : t.uid == 1 || t.uid == cx.s.uid))
            out.push_back(std::move(t));
    return out;
}

bool spTables(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg name = argument(args, "@table_name", 0);
    Arg owner = argument(args, "@table_owner", 1);
    Arg qual = argument(args, "@table_qualifier", 2);
    Arg types = argument(args, "@table_type", 3);
    auto cols = qualifiedColumns({"table_qualifier", "table_owner", "table_name", "table_type", "remarks"});
    std::vector<std::vector<Cell>> rows;
    // An owner of "%" with name and qualifier empty is the ODBC convention for listing schemas.
    // With a name given as well, "%" is an ordinary owner pattern and the other branch answers.
    if (owner.present && owner.value == "%" && (!name.present || name.value.empty()) &&
        (!qual.present || qual.value.empty())) {
        // The schema enumeration.
        // The owners of the database's objects.
        std::vector<std::string> owners = {kOwner};
        // An owner is added only once, however many tables belong to it. The list starts with dbo,
        // so the answer has at least that row.
        for (const TableEntry& t : listTables(cx))
            if (!t.temporary && std::find(owners.begin(), owners.end(), t.owner) == owners.end())
                owners.push_back(t.owner);
        std::sort(owners.begin(), owners.end());
        // Only the owner column is filled; the other four are NULL in this form of the answer.
        for (const std::string& o : owners) rows.push_back({null(), text(o), null(), null(), null()});
    } else if (qualifierMatches(cx, qual)) {
        // In the server's order: by type, then name.
        std::vector<TableEntry> tables = listTables(cx);
        // Types compare as text, which puts "SYSTEM TABLE" before "TABLE" before "VIEW". Within a
        // type the rows go by owner and only then by name.
        std::stable_sort(tables.begin(), tables.end(), [](const TableEntry& a, const TableEntry& b) {
            return a.type != b.type ? a.type < b.type : a.owner != b.owner ? a.owner < b.owner : a.name < b.name;
        });
        for (const TableEntry& t : tables) {
            // Temporary tables live in tempdb, not in this database.
            if (t.temporary || !matches(name, t.name) || !matches(owner, t.owner)) continue;
            // The argument is a list of quoted types, such as "'TABLE','VIEW'". The quotes are
            // part of the search: without them "TABLE" would also be found inside "SYSTEM TABLE".
            // A type sent without quotes therefore matches nothing.
            if (types.present && !types.value.empty() && types.value.find("'" + t.type + "'") == std::string::npos)
                continue;
            rows.push_back({text(cx.s.database), text(t.owner), text(t.name), text(t.type), null()});
        }
    }
    // The result is written with no rows too, so the client gets the column layout either way.
    result(cx, cols, rows);
    status = 0;
    // True says that the procedure exists and has answered, even with no rows. False is kept for a
    // name that is not known.
    return true;
}

bool spDatabases(ExecContext& cx, const std::vector<Param>&, int& status, StmtOutcome&)
{
    std::vector<WireColumn> cols = {textColumn("database_name"), intColumnOf("database_size"), textColumn("remarks")};
    std::vector<std::vector<Cell>> rows;
    sqlite3_stmt* st = nullptr;
    if (cx.s.db != nullptr &&
        sqlite3_prepare_v2(cx.s.db, "SELECT name FROM tds_databases ORDER BY name", -1, &st, nullptr) == SQLITE_OK) {
        // The size is a fixed figure, the same for each database, not a measured one.
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.push_back({text(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), number(2048), null()});
        sqlite3_finalize(st);
    }
    result(cx, cols, rows);
    status = 0;
    return true;
}

// The columns that describe a column's or a parameter's type, shared by
// sp_columns and sp_sproc_columns: type_name through is_nullable.
void appendTypeDescription(std::vector<WireColumn>& cols)
{
    // These 13 columns follow the five that spColumns sets up, 18 in all. Its rows list their
    // cells in this order, so a change here has to be made there as well.
    cols.push_back(textColumn("type_name"));
    cols.push_back(intColumnOf("precision"));
    cols.push_back(intColumnOf("length"));
    cols.push_back(smallColumn("scale"));
    cols.push_back(smallColumn("radix"));
    cols.push_back(smallColumn("nullable"));
    cols.push_back(textColumn("remarks"));
    cols.push_back(textColumn("column_def"));
    cols.push_back(smallColumn("sql_data_type"));
    cols.push_back(smallColumn("sql_datetime_sub"));
    cols.push_back(intColumnOf("char_octet_length"));
    cols.push_back(intColumnOf("ordinal_position"));
    cols.push_back(textColumn("is_nullable"));
}

bool spColumns(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg column = argument(args, "@column_name", 3);
    std::vector<WireColumn> cols = qualifiedColumns({"table_qualifier", "table_owner", "table_name", "column_name"});
    cols.push_back(smallColumn("data_type"));
    appendTypeDescription(cols);
    std::vector<std::vector<Cell>> rows;
    for (const TableEntry& t : selectTables(cx, args)) {
        int ordinal = 0;
        for (const CatalogColumn& c : columnsOf(cx, t.storage)) {
            // Counted before the name filter, so a column asked for alone keeps its place in the
            // table: the third column reports 3 and not 1.
            ++ordinal;
            if (!matches(column, c.name)) continue;
            int64_t precision = 0, length = 0;
            Cell scale;
            sizesOf(c.type, precision, length, scale);
            int type = odbcType(c.type);
            // These codes get a radix of 10. The float codes 7 and 8 are not among them and get
            // NULL, as the character and date types do.
            bool numeric = type == 2 || type == 3 || type == 4 || type == 5 || type == -6 || type == -5;
            // char_octet_length: the bytes of a character or binary column.
            bool character = type == 1 || type == 12 || type == -1 || type == -8 || type == -9 || type == -10 ||
                             type == -2 || type == -3 || type == -4;
            // A column of a user type: the base type's ODBC type, the user
            // type's name.
            rows.push_back({text(cx.s.database), text(t.owner), text(t.name), text(c.name), number(type),
                            text(c.type.userType.empty() ? c.type.name : c.type.userType), number(precision), number(length), scale,
                            numeric ? number(10) : null(), number(c.type.nullable ? 1 : 0), null(), null(),
                            number(type), null(), character ? number(length) : null(), number(ordinal),
                            text(c.type.nullable ? "YES" : "NO")});
        }
    }
    result(cx, cols, rows);
    status = 0;
    return true;
}

// The key columns of a table, as the side catalogue marks them.
std::vector<std::string> keyColumns(ExecContext& cx, const std::string& table)
{
    std::vector<std::string> keys;
    std::vector<CatalogColumn> cols;
    // A table the side catalogue does not know yields no keys. The order of the keys is that of
    // the columns in the catalogue, and the callers number them by it.
    if (Catalogue::lookup(cx.s.db, table, cols))
        for (const CatalogColumn& c : cols)
            if (c.type.primaryKey) keys.push_back(c.name);
    return keys;
}

// The name of a table's primary key constraint (its index), empty when
// it has none.
std::string primaryKeyName(ExecContext& cx, const std::string& storage)
{
    std::string name;
    sqlite3_stmt* st = nullptr;
    if (cx.s.db != nullptr &&
        sqlite3_prepare_v2(cx.s.db, "SELECT name FROM tds_indexmap WHERE table_name = ?1 AND status & 2048", -1, &st,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, storage.c_str(), -1, SQLITE_TRANSIENT);
        // Only the first match is read. A table without such an index leaves the name empty, which
        // the caller sends as NULL.
        if (sqlite3_step(st) == SQLITE_ROW) name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    // When there is no connection or the statement could not be prepared the pointer is still
    // null, and finalizing null does nothing.
    sqlite3_finalize(st);
    return name;
}

// sp_pkeys, and with the ODBC layout (sp_odbc_primarykey) the key's name.
bool primaryKeys(ExecContext& cx, const std::vector<Param>& args, int& status, bool odbcLayout)
{
    std::vector<WireColumn> cols = qualifiedColumns({"table_qualifier", "table_owner", "table_name", "column_name"});
    cols.push_back(smallColumn("key_seq"));
    if (odbcLayout) cols.push_back(textColumn("pk_name"));
    std::vector<std::vector<Cell>> rows;
    // The table is taken by its exact name, so wildcard characters in it have no special meaning.
    for (const TableEntry& t : selectTables(cx, args, true)) {
        int seq = 0;
        const std::string name = odbcLayout ? primaryKeyName(cx, t.storage) : std::string();
        for (const std::string& k : keyColumns(cx, t.storage)) {
            // Key positions start at 1, and again at 1 for the next table.
            rows.push_back({text(cx.s.database), text(t.owner), text(t.name), text(k), number(++seq)});
            // The extra cell goes with the extra column added above under the same condition; one
            // without the other would leave rows and layout of different width.
            if (odbcLayout) rows.back().push_back(name.empty() ? null() : text(name));
        }
    }
    result(cx, cols, rows);
    status = 0;
    return true;
}

bool spPkeys(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    return primaryKeys(cx, args, status, false);
}

bool spOdbcPrimarykey(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    return primaryKeys(cx, args, status, true);
}

// Foreign keys come from sysreferences: per constraint its tables by id
// and its key columns by colid, named through sysobjects and syscolumns.
// The ODBC layout (sp_odbc_fkeys) adds the constraint's name, the name of
// the key it references and the deferrability.
bool foreignKeys(ExecContext& cx, const std::vector<Param>& args, int& status, bool odbcLayout)
{
    // The arguments are two groups of three, the referenced table at positions 0 to 2 and the
    // referring one at 3 to 5. Either group may be left empty.
    Arg pkTable = argument(args, "@pktable_name", 0);
    Arg pkOwner = argument(args, "@pktable_owner", 1);
    Arg pkQual = argument(args, "@pktable_qualifier", 2);
    Arg fkTable = argument(args, "@fktable_name", 3);
    Arg fkOwner = argument(args, "@fktable_owner", 4);
    Arg fkQual = argument(args, "@fktable_qualifier", 5);
    std::vector<WireColumn> cols = qualifiedColumns({"pktable_qualifier", "pktable_owner", "pktable_name",
                                                     "pkcolumn_name", "fktable_qualifier", "fktable_owner",
                                                     "fktable_name", "fkcolumn_name"});
    cols.push_back(smallColumn("key_seq"));
    cols.push_back(smallColumn("update_rule"));
    cols.push_back(smallColumn("delete_rule"));
    if (odbcLayout) {
        cols.push_back(textColumn("fk_name"));
        cols.push_back(textColumn("pk_name"));
        cols.push_back(smallColumn("deferrability"));
    }
    std::vector<std::vector<Cell>> rows;
    // Both qualifiers have to accept the current database. If not, or without storage, the answer
    // is the full layout with no rows.
    if (cx.s.db == nullptr || !qualifierMatches(cx, pkQual) || !qualifierMatches(cx, fkQual)) {
        result(cx, cols, rows);
        status = 0;
        return true;
    }
    // A table named without an owner is the user's own or the database
    // owner's.
    auto named = [&](const Arg& table, const Arg& owner, const std::string& name, const std::string& ownerName, int uid) {
        // A table name must be equal here, not a pattern. A written owner then decides alone;
        // without one, a named table must belong to uid 1 or to the session's user, while a group
        // with neither name nor owner accepts each table.
        if (table.present && !table.value.empty() && table.value != name) return false;
        if (owner.present && !owner.value.empty()) return owner.value == ownerName;
        return !table.present || table.value.empty() || uid == 1 || uid == cx.s.uid;
    };
    // Result columns are read by number below. These nine are 0 to 8: name, owner and uid of the
    // referring table, the same of the referenced one, then the key count and the two table ids.
    std::string q = "SELECT o.name, user_name(o.uid), o.uid, p.name, user_name(p.uid), p.uid, r.keycnt, r.tableid,"
                    " r.reftabid";
    // Each round adds a pair of column ids, the referring one first. The 16 pairs fill 9 to 40,
    // which is why the names added next are 41 and 42; a column put in earlier shifts all these
    // numbers.
    for (int n = 1; n <= 16; n++) q += ", r.fokey" + std::to_string(n) + ", r.refkey" + std::to_string(n);
    // 41: the constraint's name; 42: the referenced key's (its index).
    q += ", (SELECT k.name FROM tds_fkeys k WHERE k.constrid = r.constrid),"
         " (SELECT ix.name FROM tds_indexmap ix WHERE ix.table_name = p.name AND ix.indid = r.indexid)"
         " FROM sysreferences r JOIN sysobjects o ON o.id = r.tableid JOIN sysobjects p ON p.id = r.reftabid";
    const char* colq = "SELECT name FROM syscolumns WHERE id = ?1 AND colid = ?2";
    sqlite3_stmt* st = nullptr;
    sqlite3_stmt* cn = nullptr;
    // Holds the values to sort by next to the finished row, so the order can depend on things the
    // plain layout does not send, such as the constraint's name. It is filled by position, so the
    // member order counts.
    struct Key {
        std::string pkOwner, pkName, fkOwner, fkName, constraint;
        int seq;
        std::vector<Cell> row;
    };
    std::vector<Key> keys;
    // The second statement is prepared once and run again for each key column. If either fails to
    // prepare the loop is skipped and the answer has no rows.
    if (sqlite3_prepare_v2(cx.s.db, q.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(cx.s.db, colq, -1, &cn, nullptr) == SQLITE_OK) {
        auto str = [&](int i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            // A NULL column gives a null pointer, from which a string must not be built, so it
            // becomes an empty string. This happens for a key whose constraint or index name is
            // not found.
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        auto columnName = [&](int64_t id, int colid) {
            sqlite3_bind_int64(cn, 1, id);
            sqlite3_bind_int(cn, 2, colid);
            // The name is copied into a string before the reset, which would invalidate SQLite's
            // text. The reset is needed before the next values can be bound. An id without a
            // column gives an empty name.
            std::string n = sqlite3_step(cn) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(cn, 0)) : "";
            sqlite3_reset(cn);
            return n;
        };
        while (sqlite3_step(st) == SQLITE_ROW) {
            // The names are turned into those the client knows before they are compared with its
            // arguments.
            std::string fkName = tableNameOf(str(0)), fkOwnerName = str(1), pkName = tableNameOf(str(3)),
                        pkOwnerName = str(4);
            if (!named(fkTable, fkOwner, fkName, fkOwnerName, sqlite3_column_int(st, 2)) ||
                !named(pkTable, pkOwner, pkName, pkOwnerName, sqlite3_column_int(st, 5)))
                continue;
            int count = sqlite3_column_int(st, 6);
            const std::string constraint = str(41), referenced = str(42);
            // The second bound keeps the reads inside the 16 pairs selected, even if the stored
            // count were larger.
            for (int n = 0; n < count && n < 16; n++) {
                // Pair n is at 9 + 2n and 10 + 2n: the first key column reads 9 and 10, the second
                // 11 and 12. The referring column is looked up in table id 7, the referenced one
                // in table id 8.
                std::string fkColumn = columnName(sqlite3_column_int64(st, 7), sqlite3_column_int(st, 9 + 2 * n));
                std::string pkColumn = columnName(sqlite3_column_int64(st, 8), sqlite3_column_int(st, 10 + 2 * n));
                Key k{pkOwnerName, pkName, fkOwnerName, fkName, constraint, n + 1,
                      {text(cx.s.database), text(pkOwnerName), text(pkName), text(pkColumn), text(cx.s.database),
                       text(fkOwnerName), text(fkName), text(fkColumn), number(n + 1), number(1), number(1)}};
                if (odbcLayout) {
                    k.row.push_back(text(constraint));
                    // The key's name is NULL when the referenced index has none on record, while
                    // the constraint's name is sent even if empty.
                    k.row.push_back(referenced.empty() ? null() : text(referenced));
                    k.row.push_back(number(7));  // SQL_NOT_DEFERRABLE
                }
                keys.push_back(std::move(k));
            }
        }
    }
    // Both calls accept null, so they also cover the case where a statement was never prepared.
    sqlite3_finalize(st);
    sqlite3_finalize(cn);
    // Ordered by the foreign key's table when the primary key's is named,
    // else by the primary key's table; then each constraint's columns by
    // key position.
    bool byForeign = pkTable.present && !pkTable.value.empty();
    std::stable_sort(keys.begin(), keys.end(), [byForeign](const Key& a, const Key& b) {
        // The constraint comes before the key position on purpose. With two constraints of two
        // columns between the same tables, sorting by position alone would give 1, 1, 2, 2 instead
        // of 1, 2, 1, 2, and the client could not tell which columns belong together.
        auto ka = byForeign ? std::tie(a.fkOwner, a.fkName, a.constraint, a.seq)
                            : std::tie(a.pkOwner, a.pkName, a.constraint, a.seq);
        auto kb = byForeign ? std::tie(b.fkOwner, b.fkName, b.constraint, b.seq)
                            : std::tie(b.pkOwner, b.pkName, b.constraint, b.seq);
        return ka < kb;
    });
    // The keys are in their final order now, so the finished rows can be moved out.
    for (Key& k : keys) rows.push_back(std::move(k.row));
    result(cx, cols, rows);
    status = 0;
    return true;
}

bool spFkeys(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    return foreignKeys(cx, args, status, false);
}

bool spOdbcFkeys(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    return foreignKeys(cx, args, status, true);
}

std::vector<WireColumn> statisticsColumns()
{
    // spStatistics rewrites cells 3, 6, 7, 10 and 11 by number for older servers. Inserting a
    // column here shifts them, and that list has to follow.
    std::vector<WireColumn> cols = qualifiedColumns({"table_qualifier", "table_owner", "table_name"});
    cols.push_back(smallColumn("non_unique"));
    cols.push_back(textColumn("index_qualifier"));
    cols.push_back(textColumn("index_name"));
    cols.push_back(smallColumn("type"));
    cols.push_back(smallColumn("seq_in_index"));
    cols.push_back(textColumn("column_name"));
    cols.push_back(textColumn("collation"));
    cols.push_back(intColumnOf("cardinality"));
    cols.push_back(intColumnOf("pages"));
    cols.push_back(textColumn("filter_condition"));
    return cols;
}

// The table statistic row, then a row for each key column of each of the
// table's indexes (only the unique ones when @is_unique is 'Y', only the
// one named by @index_name when given): unique indexes first, clustered
// (type 1) before the others (type 3), by name and key position, as the
// ODBC ordering of this result asks. The names are sysindexes' names.
bool spStatistics(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg uniqueOnly = argument(args, "@is_unique", 4);
    Arg indexName = argument(args, "@index_name", 3);
    // Either case of the letter asks for unique indexes; other values, or none, list all indexes.
    bool onlyUnique = uniqueOnly.present && (uniqueOnly.value == "Y" || uniqueOnly.value == "y");
    std::vector<std::vector<Cell>> rows;
    const char* q = "SELECT x.name, ii.name, ii.seqno + 1, x.status, coalesce(xi.\"desc\", 0)"
                    " FROM tds_indexmap x, pragma_index_info(x.storage_name) ii"
                    " LEFT JOIN pragma_index_xinfo(x.storage_name) xi ON xi.seqno = ii.seqno"
                    " WHERE x.table_name = ?1 AND (?2 IS NULL OR x.name = ?2)"
                    " ORDER BY (x.status & 2) = 0, (x.status & 16) = 0, x.name, ii.seqno";
    for (const TableEntry& t : selectTables(cx, args, true)) {
        // Views and system tables get no rows at all, not even the table statistic.
        if (t.type != "TABLE") continue;
        // The row about the table itself: type 0 and no index fields. It is added before the
        // indexes are read, so a table without indexes still has this row.
        rows.push_back({text(cx.s.database), text(t.owner), text(t.name), null(), null(), null(), number(0), null(),
                        null(), null(), null(), null(), null()});
        sqlite3_stmt* st = nullptr;
        // Skips only the index rows; the table's own row has been added already.
        if (cx.s.db == nullptr || sqlite3_prepare_v2(cx.s.db, q, -1, &st, nullptr) != SQLITE_OK) continue;
        const std::string& storage = t.storage;
        sqlite3_bind_text(st, 1, storage.c_str(), -1, SQLITE_TRANSIENT);
        // Left unbound, the parameter is NULL and the query's "?2 IS NULL" accepts each index. A
        // lone "%" is treated like no name, because the query compares names for equality.
        if (indexName.present && indexName.value != "%")
            sqlite3_bind_text(st, 2, indexName.value.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            int bits = sqlite3_column_int(st, 3);
            bool unique = (bits & 2) != 0;
            if (onlyUnique && !unique) continue;
            // The column says "non unique", so a unique index sends 0. Bit 16 selects type 1 for
            // clustered and 3 for the rest, and the direction of the column becomes "D" or "A".
            rows.push_back({text(cx.s.database), text(t.owner), text(t.name), number(unique ? 0 : 1), text(t.name),
                            text(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
                            number((bits & 16) ? 1 : 3), number(sqlite3_column_int(st, 2)),
                            text(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))),
                            text(sqlite3_column_int(st, 4) ? "D" : "A"), null(), null(), null()});
        }
        sqlite3_finalize(st);
    }
    std::vector<WireColumn> cols = statisticsColumns();
    // Columns and cells must change together, since a cell of one kind under a column of another
    // type would not agree with the format sent. The columns are picked here by name, the cells
    // below by position.
    if (!cx.s.server.versionAtLeast(12, 0)) {
        // A server before 12.0 sends the numbers as text: " n", NULL as null.
        for (WireColumn& c : cols)
            if (c.name != "table_qualifier" && c.name != "table_owner" && c.name != "table_name" &&
                c.name != "index_qualifier" && c.name != "index_name" && c.name != "column_name" &&
                c.name != "collation" && c.name != "filter_condition")
                c = textColumn(c.name);
        // A position of 1 becomes " 1", and a cell that is no integer becomes the word "null", so
        // no real NULL is left in these five columns. The table's own row goes through the same
        // change.
        for (auto& row : rows)
            for (std::size_t i : {3u, 6u, 7u, 10u, 11u})
                row[i] = row[i].kind == Cell::Int ? text(" " + std::to_string(row[i].i)) : text("null");
    }
    result(cx, cols, rows);
    status = 0;
    return true;
}

bool spSpecialColumns(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg colType = argument(args, "@col_type", 3);
    std::vector<WireColumn> cols = {smallColumn("scope"), textColumn("column_name"), smallColumn("data_type"),
                                    textColumn("type_name"), intColumnOf("precision"), intColumnOf("length"),
                                    smallColumn("scale"), smallColumn("pseudo_column")};
    std::vector<std::vector<Cell>> rows;
    // 'R' (the default): the columns of the table's key; 'V': its timestamp
    // column, which every change of a row changes.
    bool version = colType.present && colType.value == "V";
    for (const TableEntry& t : selectTables(cx, args, true)) {
        std::vector<CatalogColumn> all;
        // There is no fallback as in columnsOf. Key marks and the timestamp type come only from
        // the side catalogue, so a table it does not know gives no rows.
        Catalogue::lookup(cx.s.db, t.storage, all);
        for (const CatalogColumn& c : all) {
            // One test serves both modes: for 'V' it passes over the columns that are not
            // timestamps, otherwise those not marked as key.
            if (version ? c.type.family != Family::Timestamp : !c.type.key) continue;
            int64_t precision = 0, length = 0;
            Cell scale;
            sizesOf(c.type, precision, length, scale);
            // The scope is 0 for key columns and NULL for the timestamp, as it has no meaning
            // there. The closing 1 is ODBC's code for a column that is not a pseudo column.
            rows.push_back({version ? null() : number(0), text(c.name), number(odbcType(c.type)), text(c.type.name),
                            number(precision), number(length), scale, number(1)});
        }
    }
    result(cx, cols, rows);
    status = 0;
    return true;
}

// The procedures with their definitions and owners (columns 0, 1, 2).
const char* const kProcedureList =
    "SELECT p.name, p.definition, coalesce(u.name, 'dbo') FROM tds_procedures p LEFT JOIN tds_owners o ON"
    " o.table_name = p.name LEFT JOIN sysusers u ON u.uid = o.uid ORDER BY p.name";

// The query replaces a missing owner by dbo, so the text is not NULL here. The statement must be
// standing on a row.
std::string procedureOwner(sqlite3_stmt* st) { return reinterpret_cast<const char*>(sqlite3_column_text(st, 2)); }

bool spStoredProcedures(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg name = argument(args, "@sp_name", 0);
    Arg owner = argument(args, "@sp_owner", 1);
    Arg qual = argument(args, "@sp_qualifier", 2);
    std::vector<WireColumn> cols = qualifiedColumns({"procedure_qualifier", "procedure_owner", "procedure_name"});
    cols.push_back(intColumnOf("num_input_params"));
    cols.push_back(intColumnOf("num_output_params"));
    cols.push_back(intColumnOf("num_result_sets"));
    cols.push_back(textColumn("remarks"));
    cols.push_back(smallColumn("procedure_type"));
    std::vector<std::vector<Cell>> rows;
    sqlite3_stmt* st = nullptr;
    // The qualifier is tested first, so a request for another database prepares no statement and
    // answers with an empty list.
    if (qualifierMatches(cx, qual) && cx.s.db != nullptr &&
        sqlite3_prepare_v2(cx.s.db, kProcedureList, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string n = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            std::string by = procedureOwner(st);
            // The filter sees the bare name; the group number is added only to what is sent. A
            // pattern ending in ";1" therefore finds nothing here.
            if (!matches(name, n) || !matches(owner, by)) continue;
            // The three counts are -1, that is, not known. The procedure type 2 is ODBC's code for
            // one that returns a value.
            rows.push_back({text(cx.s.database), text(by), text(n + ";1"), number(-1), number(-1), number(-1),
                            null(), number(2)});
        }
        sqlite3_finalize(st);
    }
    result(cx, cols, rows);
    status = 0;
    return true;
}

// The parameters of a stored procedure as its definition declares them:
// "create proc[edure] name [(] @p type [= default] [output], ... [)] as".
struct ProcParameter {
    std::string name;
    DeclaredType type;
    bool output = false;
};

// A stored procedure's definition as written; empty when there is none.
std::string procedureText(ExecContext& cx, const std::string& name)
{
    std::string out;
    sqlite3_stmt* st = nullptr;
    if (cx.s.db != nullptr &&
        sqlite3_prepare_v2(cx.s.db, "SELECT definition FROM tds_procedures WHERE name = ?1", -1, &st, nullptr) ==
            SQLITE_OK) {
        // The length is passed explicitly, so the whole name is bound as it stands.
        sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
}

std::vector<ProcParameter> parametersOf(const std::string& definition)
{
    std::vector<ProcParameter> out;
    std::vector<SqlToken> tk;
    std::size_t errorAt = 0;
    // Text that cannot be cut into tokens gives an empty list, the same answer as for a procedure
    // without parameters.
    if (!tokenizeSql(definition, tk, errorAt)) return out;
    std::size_t i = 0;
    while (i < tk.size() && !tk[i].is("AS") && tk[i].kind != SqlToken::Variable) ++i;
    // The keyword AS ends the parameter part, so variables used in the body are not taken for
    // parameters.
    while (i < tk.size() && !tk[i].is("AS")) {
        // Steps over what stands between two parameters, such as commas and the parentheses round
        // the list.
        if (tk[i].kind != SqlToken::Variable) { ++i; continue; }
        ProcParameter p;
        p.name = tk[i].text;
        // Marks the first token of the type; the loop below moves on to the token that ends it.
        std::size_t b = ++i;
        int depth = 0;
        // A comma ends the type only outside parentheses. In "@p numeric(10,2) = 0" the comma lies
        // at depth 1 and is kept, and the type ends at "=". The keyword AS ends it at either
        // depth.
        while (i < tk.size() && !tk[i].is("AS") && !(depth == 0 && (tk[i].text == "," || tk[i].text == "=" ||
                                                                     tk[i].is("OUTPUT") || tk[i].is("OUT")))) {
            if (tk[i].text == "(") depth++;
            // A closing parenthesis at depth 0 was not opened by the type, so it belongs to the
            // parameter list and ends the type.
            if (tk[i].text == ")") { if (depth == 0) break; depth--; }
            ++i;
        }
        if (i > b) {
            std::string typeText = definition.substr(tk[b].begin - tk[0].begin, tk[i - 1].end - tk[b].begin);
            std::string why;
            // A type that does not parse, such as one the parser has no name for, is taken as int.
            // The parameter stays in the list, so those after it keep their numbers.
            if (!parseDeclaredType(typeText, p.type, why)) parseDeclaredType("int", p.type, why);
        }
        // Passes over a default value and notes the output keyword on the way, so "@p int = 5
        // output" is recognised. It stops at a comma or at the next variable.
        while (i < tk.size() && !tk[i].is("AS") && tk[i].text != "," && tk[i].kind != SqlToken::Variable) {
            if (tk[i].is("OUTPUT") || tk[i].is("OUT")) p.output = true;
            ++i;
        }
        // Set after the type is parsed, so that parsing does not replace it: each parameter
        // accepts NULL.
        p.type.nullable = true;
        out.push_back(std::move(p));
    }
    return out;
}

// Procedure columns: the return value and the parameters of each matching
// procedure, in the server's layout: after the ODBC columns its own type
// (14), the column id (15), then COLUMN_DEF to CHAR_OCTET_LENGTH, the
// ordinal (20), IS_NULLABLE and the direction spelt out (22: "in", "out",
// "return code"). The server leaves COLUMN_TYPE of a parameter unknown (0).
// Each procedure belongs to the user who made it.
bool spSprocColumns(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg name = argument(args, "@procedure_name", 0);
    Arg owner = argument(args, "@procedure_owner", 1);
    Arg qual = argument(args, "@procedure_qualifier", 2);
    Arg column = argument(args, "@column_name", 3);
    std::vector<WireColumn> cols = qualifiedColumns({"procedure_qualifier", "procedure_owner", "procedure_name",
                                                     "column_name"});
    cols.push_back(smallColumn("column_type"));
    cols.push_back(smallColumn("data_type"));
    cols.push_back(textColumn("type_name"));
    cols.push_back(intColumnOf("precision"));
    cols.push_back(intColumnOf("length"));
    cols.push_back(smallColumn("scale"));
    cols.push_back(smallColumn("radix"));
    cols.push_back(smallColumn("nullable"));
    cols.push_back(textColumn("remarks"));
    cols.push_back(smallColumn("ss_data_type"));
    cols.push_back(smallColumn("colid"));
    cols.push_back(textColumn("column_def"));
    cols.push_back(smallColumn("sql_data_type"));
    cols.push_back(smallColumn("sql_datetime_sub"));
    cols.push_back(intColumnOf("char_octet_length"));
    cols.push_back(intColumnOf("ordinal_position"));
    cols.push_back(textColumn("is_nullable"));
    // The last of 22 columns. Both kinds of row below, the return value's and a parameter's, have
    // to supply 22 cells in this order.
    cols.push_back(textColumn("mode"));
    std::vector<std::vector<Cell>> rows;
    sqlite3_stmt* st = nullptr;
    if (qualifierMatches(cx, qual) && cx.s.db != nullptr &&
        sqlite3_prepare_v2(cx.s.db, kProcedureList, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string n = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            std::string by = procedureOwner(st);
            if (!matches(owner, by)) continue;
            std::string definition = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            std::string shown = n;
            // A client may ask for "proc;1". The part from the semicolon on is repeated in the
            // name sent back, so that the client finds the name it asked for.
            std::size_t semi = name.present ? name.value.find(';') : std::string::npos;
            if (semi != std::string::npos) shown += name.value.substr(semi);
            // The request may carry the group number or not. "proc;1" differs from the bare name
            // but equals the name with the suffix added, so either comparison is enough.
            if (!matches(name, n) && !matches(name, shown)) continue;
            // The return value comes before the parameters and obeys the column filter like them:
            // asking for one parameter by name leaves it out.
            if (matches(column, "RETURN_VALUE"))
                rows.push_back({text(cx.s.database), text(by), text(shown), text("RETURN_VALUE"), number(5),
                                number(4), text("int"), number(10), number(4), number(0), number(10), number(0),
                                null(), number(56), number(0), null(), number(4), null(), null(), number(0),
                                text("NO"), text("return code")});
            int colid = 0;
            for (const ProcParameter& p : parametersOf(definition)) {
                // Counted before the filter, so a parameter asked for alone still reports its
                // place in the definition.
                ++colid;
                if (!matches(column, p.name)) continue;
                int64_t precision = 0, length = 0;
                Cell scale;
                sizesOf(p.type, precision, length, scale);
                int type = odbcType(p.type);
                // char_octet_length: the bytes of a character or binary column.
            bool character = type == 1 || type == 12 || type == -1 || type == -8 || type == -9 || type == -10 ||
                             type == -2 || type == -3 || type == -4;
                // The parameter's place goes out as the column id, while the ordinal stays 0 as in
                // the return value's row. The column type is 0 for output parameters too, so only
                // the last cell tells the direction.
                rows.push_back({text(cx.s.database), text(by), text(shown), text(p.name), number(0), number(type),
                                text(p.type.name), number(precision), number(length), scale,
                                type == 2 || type == 3 || type == 4 || type == 5 ? number(10) : null(), number(1),
                                null(), number(0), number(colid), null(), number(type), null(),
                                character ? number(length) : null(), number(0), text("YES"),
                                text(p.output ? "out" : "in")});
            }
        }
        sqlite3_finalize(st);
    }
    result(cx, cols, rows);
    status = 0;
    return true;
}

// Every object belongs to its owner, who holds all privileges on it; the
// privileges granted to other users and to public follow, one row each
// (tds_grants). A server before 12.0 lists them as flags in columns 6 to 9,
// a row a grantee.
bool spTablePrivileges(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    std::vector<std::vector<Cell>> rows;
    // The two layouts share only their first five columns, so each branch builds its own columns
    // and rows and sends its own result.
    if (!cx.s.server.versionAtLeast(12, 0)) {
        std::vector<WireColumn> cols = qualifiedColumns({"table_qualifier", "table_owner", "table_name", "grantor",
                                                         "grantee"});
        for (const char* f : {"select_priv", "insert_priv", "update_priv", "delete_priv"})
            cols.push_back(smallColumn(f));
        for (const TableEntry& t : selectTables(cx, args)) {
            // The owner's row comes first, with each flag set, before the stored grants are read.
            rows.push_back({text(cx.s.database), text(t.owner), text(t.name), text(t.owner), text(t.owner), number(1),
                            number(1), number(1), number(1)});
            const std::vector<GrantRow> grants = grantsOn(cx.s.db, t.name);
            // The inner loop moves the index on, so the outer one has no step. It collects a run
            // of neighbouring grants of one user: (3, SELECT), (3, UPDATE), (5, SELECT) gives
            // 1,0,1,0 for user 3 and 1,0,0,0 for user 5. One row a user depends on a user's grants
            // standing next to each other.
            for (std::size_t i = 0; i < grants.size();) {
                const int uid = grants[i].uid;
                int flags[4] = {0, 0, 0, 0};
                for (; i < grants.size() && grants[i].uid == uid; i++) {
                    const std::string& a = grants[i].action;
                    // Flags are only ever switched on, so a repeated grant changes nothing.
                    // Another action, such as REFERENCES, sets none of the four but still leaves
                    // the user with a row.
                    flags[0] |= a == "SELECT";
                    flags[1] |= a == "INSERT";
                    flags[2] |= a == "UPDATE";
                    flags[3] |= a == "DELETE";
                }
                rows.push_back({text(cx.s.database), text(t.owner), text(t.name), text(t.owner),
                                text(userNameOf(cx.s.db, uid)), number(flags[0]), number(flags[1]), number(flags[2]),
                                number(flags[3])});
            }
        }
        result(cx, cols, rows);
        status = 0;
        return true;
    }
    std::vector<WireColumn> cols = qualifiedColumns({"table_qualifier", "table_owner", "table_name", "grantor",
                                                     "grantee", "privilege", "is_grantable"});
    for (const TableEntry& t : selectTables(cx, args)) {
        // The owner stands as both grantor and grantee and may pass the privileges on. The rows of
        // grants after it name the recorded grantor and are marked as not grantable.
        rows.push_back({text(cx.s.database), text(t.owner), text(t.name), text(t.owner), text(t.owner), text("ALL"),
                        text("YES")});
        for (const GrantRow& g : grantsOn(cx.s.db, t.name))
            rows.push_back({text(cx.s.database), text(t.owner), text(t.name), text(userNameOf(cx.s.db, g.grantor)),
                            text(userNameOf(cx.s.db, g.uid)), text(g.action), text("NO")});
    }
    result(cx, cols, rows);
    status = 0;
    return true;
}

bool spColumnPrivileges(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    std::vector<WireColumn> cols = qualifiedColumns({"table_qualifier", "table_owner", "table_name", "column_name",
                                                     "grantor", "grantee", "privilege", "is_grantable"});
    std::vector<std::vector<Cell>> rows;
    // The owner's, then the column privileges granted on the whole table
    // (SELECT, UPDATE and REFERENCES apply to each column).
    for (const TableEntry& t : selectTables(cx, args)) {
        // Read once for each table and used again for each of its columns, as the grants are on
        // the whole table.
        const std::vector<GrantRow> grants = grantsOn(cx.s.db, t.name);
        for (const CatalogColumn& c : columnsOf(cx, t.storage)) {
            rows.push_back({text(cx.s.database), text(t.owner), text(t.name), text(c.name), text(t.owner),
                            text(t.owner), text("ALL"), text("YES")});
            for (const GrantRow& g : grants)
                if (g.action == "SELECT" || g.action == "UPDATE" || g.action == "REFERENCES")
                    rows.push_back({text(cx.s.database), text(t.owner), text(t.name), text(c.name),
                                    text(userNameOf(cx.s.db, g.grantor)), text(userNameOf(cx.s.db, g.uid)),
                                    text(g.action), text("NO")});
        }
    }
    result(cx, cols, rows);
    status = 0;
    return true;
}

using CatalogHandler = bool (*)(ExecContext&, const std::vector<Param>&, int&, StmtOutcome&);

// The name has to be written in lower case, because runCatalogProcedure compares it exactly with a
// name already lowered.
struct CatalogRow {
    const char* name;
    CatalogHandler handler;
};

// sp_helpindex's and sp_help's list of a table's indexes: name, keys
// (" a, b"), description ("clustered, unique"), and the storage figures the
// server reports (rows per page, fill factor, page gap: 0 here), the
// creation date and whether local.
std::vector<std::vector<Cell>> indexRows(ExecContext& cx, const std::string& table)
{
    std::vector<std::vector<Cell>> rows;
    sqlite3_stmt* st = nullptr;
    // One row an index: its key columns are joined with ", " and the caller-visible blank in front
    // is added later. Grouping goes by the storage name, the order by the index number.
    const char* q = "SELECT x.name, group_concat(ii.name, ', '), x.status FROM tds_indexmap x,"
                    " pragma_index_info(x.storage_name) ii WHERE x.table_name = ?1 GROUP BY x.storage_name"
                    " ORDER BY x.indid";
    // Gives the same empty list as a table without indexes, so the callers then print that there
    // are none.
    if (cx.s.db == nullptr || sqlite3_prepare_v2(cx.s.db, q, -1, &st, nullptr) != SQLITE_OK) return rows;
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
        int status = sqlite3_column_int(st, 2);
        // Bit 16 means clustered and bit 2 unique, the same bits by which spStatistics orders its
        // rows. With both set the text is "clustered, unique".
        std::string desc = (status & 16) ? "clustered" : "nonclustered";
        if (status & 2) desc += ", unique";
        rows.push_back({text(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
                        text(std::string(" ") + reinterpret_cast<const char*>(sqlite3_column_text(st, 1))), text(desc),
                        number(0), number(0), number(0), text("Jan  3 2026 12:00AM"), text("Global Index")});
    }
    sqlite3_finalize(st);
    return rows;
}

std::vector<WireColumn> indexColumns()
{
    // Eight columns: three texts, three numbers and two texts, the order in which indexRows builds
    // its cells.
    std::vector<WireColumn> cols;
    for (const char* n : {"index_name", "index_keys", "index_description"}) cols.push_back(textColumn(n));
    for (const char* n : {"index_max_rows_per_page", "index_fillfactor", "index_reservepagegap"})
        cols.push_back(smallColumn(n));
    cols.push_back(textColumn("index_created"));
    cols.push_back(textColumn("index_local"));
    return cols;
}

void noSuchObject(ExecContext& cx, int& status)
{
    ServerMessage m = serverMessage(MSG_NO_SUCH_OBJECT, {}, cx.s.server.config.serverName);
    cx.message(m);
    // The failure is told by the message and by this status. The callers still return true,
    // because the procedure itself exists and only its argument was wrong.
    status = 1;
}

bool spHelpindex(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg name = argument(args, "@objname", 0);
    std::string storage, kind, owner;
    // Only user and system tables are accepted. A view or a procedure is answered as if the object
    // did not exist.
    if (!name.present || !findObject(cx, name.value, storage, kind, owner) || (kind != "U" && kind != "S")) {
        noSuchObject(cx, status);
        return true;
    }
    std::vector<std::vector<Cell>> rows = indexRows(cx, storage);
    // Without indexes a printed message takes the place of the result set, so a client cannot
    // count on getting rows here.
    if (rows.empty()) printText(cx, "Object does not have any indexes.");
    else result(cx, indexColumns(), rows);
    status = 0;
    return true;
}

const char* objectTypeName(const std::string& kind)
{
    // The last name also covers each kind not listed before it, so a new kind needs its own test
    // ahead of it.
    return kind == "U" ? "user table" : kind == "V" ? "view" : kind == "P" ? "stored procedure"
                                          : kind == "S" ? "system table" : kind == "R" ? "rule" : "default";
}

// The default ("D") or rule ("R") bound to a column; NULL when none is.
Cell boundObject(ExecContext& cx, const std::string& storage, const std::string& column, const char* kind)
{
    const std::string name = boundObjectName(cx, storage, column, kind);
    return name.empty() ? null() : text(name);
}

bool spHelp(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg name = argument(args, "@objname", 0);
    // These three columns serve both forms of the answer. The list of all objects uses them alone;
    // for a single object two more are added further down.
    std::vector<WireColumn> head = {textColumn("Name"), textColumn("Owner"), textColumn("Object_type")};
    if (!name.present) {
        // Every object of the database.
        std::vector<std::vector<Cell>> rows;
        sqlite3_stmt* st = nullptr;
        if (cx.s.db != nullptr && sqlite3_prepare_v2(cx.s.db, "SELECT name, rtrim(type), user_name(uid) FROM sysobjects ORDER BY name",
                                                     -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                rows.push_back({text(tableNameOf(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))),
                                text(reinterpret_cast<const char*>(sqlite3_column_text(st, 2))),
                                text(objectTypeName(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))))});
            sqlite3_finalize(st);
        }
        result(cx, head, rows);
        status = 0;
        return true;
    }
    std::string storage, kind, owner;
    // The three outputs are used only after this succeeds. The storage name then drives all the
    // lookups below.
    if (!findObject(cx, name.value, storage, kind, owner)) {
        noSuchObject(cx, status);
        return true;
    }
    head.push_back(textColumn("Object_status"));
    head.push_back(textColumn("Create_date"));
    // Status and creation date are fixed texts, the same for each object. The name goes back in
    // the form the client knows, not the stored one.
    result(cx, head, {{text(tableNameOf(storage)), text(owner), text(objectTypeName(kind)), text("-- none --"),
                       text("Jan  3 2026 12:00AM")}});
    if (kind == "P") {
        // The parameters: name, type, length, precision and scale, order
        // and direction.
        std::vector<WireColumn> cols = {textColumn("Parameter_name"), textColumn("Type"), intColumnOf("Length"),
                                        intColumnOf("Prec"), intColumnOf("Scale"), intColumnOf("Param_order"),
                                        textColumn("Mode")};
        std::vector<std::vector<Cell>> rows;
        int order = 0;
        for (const ProcParameter& p : parametersOf(procedureText(cx, storage))) {
            bool exact = p.type.family == Family::Numeric || p.type.family == Family::Decimal;
            // The length shown is the one the type has when sent to a client, taken from its wire
            // description and not from the declaration.
            WireColumn w = wireColumnFor(p.type, TypeCaps());
            std::string type = p.type.name;
            // The type is shown without its size, "numeric(10,2)" as "numeric". The size appears
            // in the length, precision and scale columns.
            if (std::size_t paren = type.find('('); paren != std::string::npos) type = type.substr(0, paren);
            rows.push_back({text(p.name), text(type), number(w.length), exact ? number(p.type.precision) : null(),
                            exact ? number(p.type.scale) : null(), number(++order),
                            text(p.output ? "Output" : "Input")});
        }
        // A procedure without parameters sends no second result set, rather than an empty one.
        if (!rows.empty()) result(cx, cols, rows);
    }
    if (kind == "U" || kind == "V" || kind == "S") {
        // The columns: name, type, length, precision and scale (NULL where
        // the type has none), nullability, default and rules, identity.
        std::vector<WireColumn> cols = {textColumn("Column_name"), textColumn("Type"), intColumnOf("Length"),
                                        intColumnOf("Prec"), intColumnOf("Scale"), intColumnOf("Nulls"),
                                        intColumnOf("Not_compressed"), textColumn("Default_name"),
                                        textColumn("Rule_name"), textColumn("Access_Rule_name"),
                                        textColumn("Computed_Column_object"), intColumnOf("Identity")};
        std::vector<std::vector<Cell>> rows;
        // The columns come through columnsOf, so a view is covered by the types its query
        // describes.
        for (const CatalogColumn& c : columnsOf(cx, storage)) {
            bool exact = c.type.family == Family::Numeric || c.type.family == Family::Decimal;
            WireColumn w = wireColumnFor(c.type, TypeCaps());
            // A column declared with a user type shows that type's name here, while its length and
            // precision still come from the type beneath.
            std::string type = c.type.userType.empty() ? c.type.name : c.type.userType;
            if (std::size_t paren = type.find('('); paren != std::string::npos) type = type.substr(0, paren);
            rows.push_back({text(c.name), text(type), number(w.length), exact ? number(c.type.precision) : null(),
                            exact ? number(c.type.scale) : null(), number(c.type.nullable ? 1 : 0), number(0),
                            boundObject(cx, storage, c.name, "D"), boundObject(cx, storage, c.name, "R"), null(),
                            null(), number(c.type.identity ? 1 : 0)});
        }
        result(cx, cols, rows);
        // A view stops after its columns. It would otherwise get the message that it has no
        // indexes.
        if (kind != "V") {
            std::vector<std::vector<Cell>> ix = indexRows(cx, storage);
            if (ix.empty()) printText(cx, "Object does not have any indexes.");
            else result(cx, indexColumns(), ix);
        }
    }
    status = 0;
    return true;
}

// sp_helptext: the number of the object's text pieces, then the pieces
// (of 255 bytes, as syscomments holds them).
bool spHelptext(ExecContext& cx, const std::vector<Param>& args, int& status, StmtOutcome&)
{
    Arg name = argument(args, "@objname", 0);
    std::string storage, kind, owner;
    // Only procedures, defaults and rules have text to show. A table or view is answered as an
    // unknown object, with status 1.
    if (!name.present || !findObject(cx, name.value, storage, kind, owner) ||
        (kind != "P" && kind != "D" && kind != "R")) {
        noSuchObject(cx, status);
        return true;
    }
    // A default's or rule's text is its create statement.
    std::string definition;
    // The connection is not tested again for the other kinds: findObject answers true only when
    // there is one.
    if (kind == "P") definition = procedureText(cx, storage);
    else if (sqlite3_stmt* st = nullptr; sqlite3_prepare_v2(cx.s.db, "SELECT text FROM tds_rules WHERE name = ?1", -1,
                                                            &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, storage.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) definition = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    std::vector<std::vector<Cell>> pieces;
    // A text of 600 bytes gives pieces of 255, 255 and 90. An empty text gives none, so the count
    // sent is 0.
    for (std::size_t at = 0; at < definition.size(); at += 255) pieces.push_back({text(definition.substr(at, 255))});
    // The count is taken from the finished pieces, so it agrees with the rows of the second
    // result. It has to be sent first, as clients read the results in order.
    result(cx, {intColumnOf("# Lines of Text")}, {{number(static_cast<int64_t>(pieces.size()))}});
    result(cx, {textColumn("text")}, pieces);
    status = 0;
    return true;
}

const CatalogRow kCatalogProcedures[] = {
    {"sp_helptext", spHelptext},
    {"sp_tables", spTables},
    {"sp_databases", spDatabases},
    {"sp_columns", spColumns},
    {"sp_pkeys", spPkeys},
    {"sp_fkeys", spFkeys},
    {"sp_odbc_primarykey", spOdbcPrimarykey},
    {"sp_odbc_fkeys", spOdbcFkeys},
    {"sp_statistics", spStatistics},
    {"sp_special_columns", spSpecialColumns},
    {"sp_stored_procedures", spStoredProcedures},
    {"sp_sproc_columns", spSprocColumns},
    {"sp_table_privileges", spTablePrivileges},
    {"sp_column_privileges", spColumnPrivileges},
    {"sp_help", spHelp},
    {"sp_helpindex", spHelpindex},
};

} // namespace

bool runCatalogProcedure(ExecContext& cx, const std::string& lowerName, const std::vector<Param>& args,
                         int& returnStatus, StmtOutcome& outcome)
{
    // The table is searched from the top for an exact match, and the first row that fits decides
    // the answer.
    for (const CatalogRow& r : kCatalogProcedures) {
        if (lowerName != r.name) continue;
        // The ODBC layouts of the key procedures come with the catalog
        // procedures of 12.5; an older server lacks them (2812).
        if ((r.handler == spOdbcPrimarykey || r.handler == spOdbcFkeys) && !cx.s.server.versionAtLeast(12, 5))
            return false;
        // The handler's answer is passed on unchanged, and the system procedures are not tried
        // after it.
        return r.handler(cx, args, returnStatus, outcome);
    }
    // A name that is not in the table goes on to the system procedures, whose answer decides
    // whether it is known. The refusal for older servers above does not come this way; it returns
    // at once.
    return runSystemProcedure(cx, lowerName, args, returnStatus, outcome);
}

} // namespace ts
