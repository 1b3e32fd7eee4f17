// bigdatetime and bigtime columns reach the application whole: the login
// asks for the microsecond datatypes, the columns are described as a
// timestamp and a time of six fraction digits, every C type gets the
// microseconds, and an export writes and describes them so that a load of
// its file stores the same values.
#include "tests/support/SybBulkFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One row of test data in two forms: the text the server is given and is expected to return, and
// the structure the same timestamp has in C. The fraction of the structure counts nanoseconds, so
// .123456 becomes 123456000. Both texts are null in the same row, so a test that has checked stamp
// may use time.
struct BigRow {
    int id;
    const char* stamp; // bigdatetime text, nullptr for NULL
    const char* time;  // bigtime text
    SQL_TIMESTAMP_STRUCT ts;
};
// The rows cover both ends of the bigdatetime range, a single microsecond above the lowest value,
// and the first and last microsecond of a day. The NULL row has to stay last: the parameter test
// takes the first four rows and reads their texts without checking for null.
const BigRow kRows[] = {
    {1, "2000-01-01 00:00:00.123456", "23:59:59.999999", {2000, 1, 1, 0, 0, 0, 123456000}},
    {2, "9999-12-31 23:59:59.999999", "00:00:00.000001", {9999, 12, 31, 23, 59, 59, 999999000}},
    {3, "0001-01-01 00:00:00.000000", "12:00:00.500000", {1, 1, 1, 0, 0, 0, 0}},
    {4, "0001-01-01 00:00:00.000001", "00:00:00.000000", {1, 1, 1, 0, 0, 0, 1000}},
    {5, nullptr, nullptr, {}},
};

// Adds to the bulk fixture a table with one column of each type under test and a query that
// returns it. The values go in as SQL literals, so the tests that read them do not depend on
// parameter conversion.
class SybBigTime : public SybBulk {
protected:
    // Column d gets the same literal in every row that has a stamp and NULL otherwise, so plain
    // datetime can be compared with the wider types. Values are quoted here, but null must stay
    // unquoted to be the SQL keyword.
    void makeTable(const std::string& table)
    {
        exec("create table " + table + " (id int not null, a bigdatetime null, b bigtime null, d datetime null)");
        for (const BigRow& r : kRows) {
            std::string a = r.stamp != nullptr ? "'" + std::string(r.stamp) + "'" : "null";
            std::string b = r.time != nullptr ? "'" + std::string(r.time) + "'" : "null";
            exec("insert into " + table + " values (" + std::to_string(r.id) + ", " + a + ", " + b + ", " +
                 (r.stamp != nullptr ? "'2000-01-01 00:00:00.123456'" : "null") + ")");
        }
    }
    // Columns a and b are selected more than once because a value read whole by SQLGetData cannot
    // be read again from the same column. In the result, a is at 2 and 5, b at 3, 6 and 7, and d
    // at 4. An open cursor is closed first; the caller closes the new one.
    SQLHSTMT fetchAll(const std::string& table)
    {
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "select id, a, b, d, a, b, b from " + table + " order by id")))
            << h.stmtState();
        return h.stmt;
    }
};

TEST_F(SybBigTime, TheColumnsAreDescribedWithSixFractionDigits)
{
    connect("bigdescribe");
    makeTable("bigd");
    SQLHSTMT s = fetchAll("bigd");
    // The sizes are the lengths of the text forms: 19 characters of date and time, a point and six
    // digits make 26; 8, a point and six digits make 15; datetime with three digits makes 23.
    struct Want {
        SQLUSMALLINT column;
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
        const char* name;
    } wants[] = {
        {2, SQL_TYPE_TIMESTAMP, 26, 6, "bigdatetime"},
        {3, SQL_TYPE_TIME, 15, 6, "bigtime"},
        {4, SQL_TYPE_TIMESTAMP, 23, 3, "datetime"},
    };
    for (const Want& w : wants) {
        SQLCHAR name[64];
        // The digits start at -1, a value that matches no expected scale, so an output left
        // unwritten does not pass.
        SQLSMALLINT nameLength = 0, type = 0, digits = -1, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(s, w.column, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
                  SQL_SUCCESS);
        EXPECT_EQ(type, w.type) << w.name;
        EXPECT_EQ(size, w.size) << w.name;
        EXPECT_EQ(digits, w.digits) << w.name;
        EXPECT_EQ(nullable, SQL_NULLABLE) << w.name;
        // The type name is what tells bigdatetime from datetime by name, since both are described
        // with the SQL type SQL_TYPE_TIMESTAMP.
        SQLCHAR typeName[64] = {};
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLColAttribute(s, w.column, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, nullptr, nullptr)));
        EXPECT_STREQ(reinterpret_cast<char*>(typeName), w.name);
    }
    // The query's cursor has to be closed before the same statement can run a catalog function.
    SQLFreeStmt(s, SQL_CLOSE);
    // The catalog says the same of the table's columns.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColumns(s, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("bigd")),
                                         SQL_NTS, nullptr, 0)))
        << h.stmtState();
    std::vector<std::string> got;
    while (SQL_SUCCEEDED(SQLFetch(s))) {
        char name[64] = {}, typeName[64] = {};
        SQLSMALLINT dataType = 0, digits = -1;
        SQLINTEGER size = 0;
        SQLLEN n = 0, digitsInd = 0;
        // In the result of SQLColumns, 4 is the column name, 5 the data type, 6 the type name, 7
        // the column size and 9 the decimal digits.
        SQLGetData(s, 4, SQL_C_CHAR, name, sizeof name, &n);
        SQLGetData(s, 5, SQL_C_SSHORT, &dataType, 0, &n);
        SQLGetData(s, 6, SQL_C_CHAR, typeName, sizeof typeName, &n);
        SQLGetData(s, 7, SQL_C_SLONG, &size, 0, &n);
        SQLGetData(s, 9, SQL_C_SSHORT, &digits, 0, &digitsInd);
        // Joining the fields into one string lets a whole row be compared and printed at once.
        // Column b gives "b 92 bigtime 15 6", where 92 is SQL_TYPE_TIME.
        got.push_back(std::string(name) + " " + std::to_string(dataType) + " " + typeName + " " +
                      std::to_string(size) + " " + std::to_string(digits));
    }
    SQLFreeStmt(s, SQL_CLOSE);
    EXPECT_EQ(got, (std::vector<std::string>{"id 4 int 10 0", "a 93 bigdatetime 26 6", "b 92 bigtime 15 6",
                                             "d 93 datetime 23 3"}));
}

// SQLGetTypeInfo lists the two types as the columns are described, each
// first among the rows of its SQL type; time's fractions are cut by
// default, bigtime keeps its six digits.
TEST_F(SybBigTime, TypeInfoListsBothTypesFirstOfTheirSqlTypes)
{
    connect("bigtypeinfo");
    // The expected rows are whole strings in the order the driver must return them, so comparing
    // the vectors checks content, order and the absence of further rows together.
    const struct {
        SQLSMALLINT type;
        std::vector<std::string> rows;
    } cases[] = {
        {SQL_TYPE_TIMESTAMP,
         {"bigdatetime 93 26 ' ' NULL 3 bigdatetime 0 6 9 3", "datetime 93 23 ' ' NULL 3 datetime 0 3 9 3",
          "smalldatetime 93 16 ' ' NULL 3 smalldatetime 0 0 9 3"}},
        {SQL_TYPE_TIME, {"bigtime 92 15 ' ' NULL 3 bigtime 0 6 9 2", "time 92 8 ' ' NULL 0 time NULL NULL 9 2"}},
    };
    for (const auto& c : cases) {
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        ASSERT_EQ(SQLGetTypeInfo(h.stmt, c.type), SQL_SUCCESS) << h.stmtState();
        std::vector<std::string> got;
        while (SQL_SUCCEEDED(SQLFetch(h.stmt))) {
            std::string row;
            // These columns hold the name, type, size, literal prefix and suffix, create
            // parameters, searchability, local name, smallest and largest scale, and the verbose
            // type with its datetime subcode. For bigdatetime the scales are 0 and 6, and the last
            // two are 9 and 3.
            for (SQLUSMALLINT col : {1, 2, 3, 4, 5, 6, 9, 13, 14, 15, 16, 17}) {
                char text[64] = {};
                SQLLEN n = 0;
                SQLGetData(h.stmt, col, SQL_C_CHAR, text, sizeof text, &n);
                // NULL is spelled out so that a missing value differs from an empty string; the
                // prefix and suffix show up as the quotes themselves.
                row += (row.empty() ? "" : " ") + (n == SQL_NULL_DATA ? std::string("NULL") : std::string(text));
            }
            got.push_back(row);
        }
        EXPECT_EQ(got, c.rows) << c.type;
    }
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    // And in the list of every type, in DATA_TYPE order.
    ASSERT_EQ(SQLGetTypeInfo(h.stmt, SQL_ALL_TYPES), SQL_SUCCESS) << h.stmtState();
    std::vector<std::string> names;
    // Starting at the lowest SQLSMALLINT lets the first row pass the order check, whatever its
    // type. Equal types may follow each other, as several rows share one.
    SQLSMALLINT last = -32768;
    while (SQL_SUCCEEDED(SQLFetch(h.stmt))) {
        char name[64] = {};
        SQLSMALLINT type = 0;
        SQLLEN n = 0;
        SQLGetData(h.stmt, 1, SQL_C_CHAR, name, sizeof name, &n);
        SQLGetData(h.stmt, 2, SQL_C_SSHORT, &type, 0, &n);
        EXPECT_GE(type, last) << name;
        last = type;
        // SQL_TYPE_DATE is 91, and times and timestamps are 92 and 93, so this keeps the date and
        // time types and drops the lower numbers.
        if (type >= SQL_TYPE_DATE)
            names.push_back(name);
    }
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    EXPECT_EQ(names, (std::vector<std::string>{"date", "bigtime", "time", "bigdatetime", "datetime", "smalldatetime"}));
}

TEST_F(SybBigTime, EveryMicrosecondReachesTextAndTimestampTargets)
{
    connect("bigfetch");
    makeTable("bigf");
    SQLHSTMT s = fetchAll("bigf");
    for (const BigRow& r : kRows) {
        // The columns of a row are read in the order 2, 5, 3, 6, 7, 4, so the test also relies on
        // the driver allowing SQLGetData in any column order.
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << r.id;
        char text[64] = {};
        SQLLEN n = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 2, SQL_C_CHAR, text, sizeof text, &n))) << h.stmtState();
        // For the NULL row the indicator is the whole check. The rest must be skipped, because
        // r.time is null there too and is parsed further down.
        if (r.stamp == nullptr) {
            EXPECT_EQ(n, SQL_NULL_DATA);
            continue;
        }
        EXPECT_STREQ(text, r.stamp);
        SQL_TIMESTAMP_STRUCT ts{};
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 5, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &n))) << h.stmtState();
        // Comparing bytes works because the structure has no padding: six 2-byte fields followed
        // by a 4-byte fraction.
        EXPECT_EQ(std::memcmp(&ts, &r.ts, sizeof ts), 0)
            << r.id << ": " << ts.year << "-" << ts.month << "-" << ts.day << " " << ts.hour << ":" << ts.minute
            << ":" << ts.second << "." << ts.fraction;
        SQLWCHAR wide[64] = {};
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 3, SQL_C_WCHAR, wide, sizeof wide, &n))) << h.stmtState();
        EXPECT_EQ(odbcNarrow(std::u16string(reinterpret_cast<char16_t*>(wide))), r.time);
        // A bigtime into a timestamp: today's date and the microseconds.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 6, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &n))) << h.stmtState();
        unsigned hour = 0, minute = 0, second = 0, micros = 0;
        // The fraction can be read as a plain number because the texts carry exactly six digits:
        // "000001" gives 1 and "500000" gives 500000. Times 1000 they are the nanoseconds of the
        // structure.
        std::sscanf(r.time, "%u:%u:%u.%u", &hour, &minute, &second, &micros);
        EXPECT_EQ(ts.hour, hour);
        EXPECT_EQ(ts.minute, minute);
        EXPECT_EQ(ts.second, second);
        EXPECT_EQ(ts.fraction, micros * 1000u) << r.id;
        // A bigtime into SQL_C_TYPE_TIME has no fraction: 01S07 when one is dropped.
        SQL_TIME_STRUCT t{};
        SQLRETURN rc = SQLGetData(s, 7, SQL_C_TYPE_TIME, &t, sizeof t, &n);
        // 12:00:00.500000 loses its half second and warns, while 00:00:00.000000 has nothing to
        // lose and succeeds plainly.
        EXPECT_EQ(rc, micros != 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << r.id;
        // Packing the three fields into one number compares them together: 23:59:59 becomes
        // 235959.
        EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, hour * 10000 + minute * 100 + second);
        // datetime keeps its 1/300 second.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 4, SQL_C_CHAR, text, sizeof text, &n))) << h.stmtState();
        // The literal .123456 is 37.04 ticks of 1/300 second. It is stored as 37 ticks, or .12333,
        // and shown with three digits as .123.
        EXPECT_STREQ(text, "2000-01-01 00:00:00.123");
    }
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
    SQLFreeStmt(s, SQL_CLOSE);
}

TEST_F(SybBigTime, AnExportKeepsEveryMicrosecondThroughALoad)
{
    connect("bigexport");
    makeTable("bige");
    // The export is not an ODBC function, so the Driver Manager has no entry point for it. It is
    // looked up by name in the loaded module, with its type taken from the declaration.
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    ASSERT_NE(exportW, nullptr);
    std::u16string table = u"bige", file = odbcWide(tempPath("bige.csv"));
    ASSERT_TRUE(SQL_SUCCEEDED(exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()),
                                      reinterpret_cast<SQLWCHAR*>(file.data()), 106, -1, -1, nullptr)))
        << loadStates();
    const std::string data = readFile(tempPath("bige.csv"));
    for (const BigRow& r : kRows) {
        // A NULL is written as an empty field, so the last row is "5,,," and a line end. The
        // search looks for each line anywhere in the file and does not check the order of the
        // rows.
        std::string line = std::to_string(r.id) + "," + (r.stamp != nullptr ? r.stamp : "") + "," +
                           (r.time != nullptr ? r.time : "") + "," +
                           (r.stamp != nullptr ? "2000-01-01 00:00:00.123" : "") + "\r\n";
        EXPECT_NE(data.find(line), std::string::npos) << line << data;
    }
    // The export also writes an XML description beside the data file. Both timestamp columns have
    // the datatype DATETIME there, so it is the scale, 6 or 3, that tells bigdatetime from
    // datetime.
    const std::string config = readFile(tempPath("bige.xml"));
    EXPECT_NE(config.find("<column datatype=\"DATETIME\" scale=\"6\" nullable=\"true\">a</column>"), std::string::npos)
        << config;
    EXPECT_NE(config.find("<column datatype=\"TIME\" scale=\"6\" nullable=\"true\">b</column>"), std::string::npos)
        << config;
    EXPECT_NE(config.find("<column datatype=\"DATETIME\" scale=\"3\" nullable=\"true\">d</column>"), std::string::npos)
        << config;
    // The file loads into a second table; the server finds every value the same.
    exec("create table bige2 (id int not null, a bigdatetime null, b bigtime null, d datetime null)");
    // Column d went out as .123, which is 36.9 ticks and rounds to the same 37 it was read from,
    // so even the shortened text gives back the stored datetime.
    EXPECT_EQ(loadFile("bige2", tempPath("bige.csv"), 0, "", "", ""), SQL_SUCCESS) << loadStates();
    EXPECT_EQ(storedRows("bige2"), 5);
    // NULLs do not compare equal in the join, so without the "is null" branches row 5 would drop
    // out and the count would be 4. A value that changed in any column would lower the count too.
    EXPECT_EQ(rows("select count(*) from bige t, bige2 u where t.id = u.id and "
                   "(t.a = u.a or (t.a is null and u.a is null)) and (t.b = u.b or (t.b is null and u.b is null)) "
                   "and (t.d = u.d or (t.d is null and u.d is null))"),
              std::vector<std::string>{"5"});
}

} // namespace

namespace {

// Timestamps and times bound as their C structures reach bigdatetime and
// bigtime columns with every microsecond: by a plain INSERT, a prepared one
// and, with EnableBulkLoad, by native bulk insert.
TEST_F(SybBigTime, TimestampParametersKeepTheirMicrosecondsInEveryInsertPath)
{
    // One way of sending the four rows. The app name identifies the session and later finds its
    // log, and sets is the number of parameter sets per execution: 1 means four executions, 4
    // means a single one with arrays.
    struct Path {
        const char* app;
        const char* keywords;
        bool prepare;
        int sets;
    } paths[] = {
        {"bigparamdirect", "", false, 1},
        {"bigparamprep", "", true, 1},
        {"bigparamarray", "", false, 4},
        {"bigparambulk", "EnableBulkLoad=1", false, 4},
    };
    int n = 0;
    for (const Path& p : paths) {
        SCOPED_TRACE(p.app);
        connect(p.app, p.keywords);
        // Each path gets its own table, bigp0 to bigp3, so the rows of one cannot hide a failure
        // of another.
        const std::string table = "bigp" + std::to_string(n++);
        exec("create table " + table + " (id int not null, a bigdatetime null, b bigtime null)");
        SQLINTEGER ids[4];
        SQL_TIMESTAMP_STRUCT stamps[4];
        SQL_TIMESTAMP_STRUCT times[4];
        for (int i = 0; i < 4; ++i) {
            ids[i] = kRows[i].id;
            stamps[i] = kRows[i].ts;
            unsigned hour = 0, minute = 0, second = 0, micros = 0;
            std::sscanf(kRows[i].time, "%u:%u:%u.%u", &hour, &minute, &second, &micros);
            // The times travel in timestamp structures because SQL_TIME_STRUCT has no fraction
            // field. The date is a filler: the column takes the time of day alone.
            times[i] = SQL_TIMESTAMP_STRUCT{2000, 1, 1, static_cast<SQLUSMALLINT>(hour),
                                            static_cast<SQLUSMALLINT>(minute), static_cast<SQLUSMALLINT>(second),
                                            micros * 1000u};
        }
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(p.sets)), 0);
        // The array starts are bound, so with more than one set the driver steps through the
        // elements itself. The null indicator pointers mean that no value is NULL. Sizes 26 and 15
        // with scale 6 match how the columns are described.
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6,
                                   stamps, sizeof stamps[0], nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, 15, 6, times,
                                   sizeof times[0], nullptr),
                  SQL_SUCCESS);
        const std::string insert = "insert into " + table + " values (?, ?, ?)";
        // With one set per execution, first runs through 0, 1, 2 and 3; with four sets the loop
        // body runs once and the rebinding is not reached.
        for (int first = 0; first < 4; first += p.sets) {
            if (first > 0) {
                // Without a bind offset the addresses given below are used as they are.
                SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, nullptr, 0);
                // One set at a time: rebind at the set's place.
                SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids + first, 0, nullptr);
                SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6,
                                 stamps + first, sizeof stamps[0], nullptr);
                SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, 15, 6,
                                 times + first, sizeof times[0], nullptr);
            }
            // The statement is prepared in the first pass; later passes execute it again with the
            // new bindings, which tests that a prepared insert picks them up. The direct paths
            // have nothing to prepare, so r stays a success.
            SQLRETURN r = p.prepare ? (first == 0 ? SQLPrepare(h.stmt, reinterpret_cast<SQLCHAR*>(
                                                                           const_cast<char*>(insert.c_str())),
                                                               SQL_NTS)
                                                  : SQL_SUCCESS)
                                    : SQL_SUCCESS;
            ASSERT_TRUE(SQL_SUCCEEDED(r)) << h.stmtState();
            r = p.prepare ? SQLExecute(h.stmt) : OdbcHandles::execDirect(h.stmt, insert);
            ASSERT_TRUE(SQL_SUCCEEDED(r)) << h.stmtState();
        }
        // The statement goes back to one set without parameters before it is used further, as the
        // bound arrays belong to this pass of the loop.
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        // Ordinary inserts would store the same rows, so the stored data cannot show which path
        // was taken. The session log does: one "insert bulk" for the table covers the four sets.
        if (std::string(p.keywords).find("EnableBulkLoad=1") != std::string::npos) {
            EXPECT_EQ(countOf(sessionLog(p.app), "insert bulk " + table), 1u);
        }
        std::vector<std::string> want;
        // The first row is expected as "1|2000-01-01 00:00:00.123456|23:59:59.999999", the same
        // texts the read tests use.
        for (int i = 0; i < 4; ++i)
            want.push_back(std::to_string(kRows[i].id) + "|" + kRows[i].stamp + "|" + kRows[i].time);
        EXPECT_EQ(rows("select id, a, b from " + table + " order by id"), want);
        // Closing here lets the next path connect anew with its own application name and keywords.
        h.close();
    }
}

// The same parameters into datetime columns: rounded to the server's 1/300
// second; a year datetime cannot hold is refused by the server, nothing
// stored.
TEST_F(SybBigTime, ADatetimeColumnTakesAMicrosecondParameterRounded)
{
    connect("bigparamdatetime");
    exec("create table bigdt (id int not null, d datetime null)");
    SQLINTEGER id = 1;
    SQL_TIMESTAMP_STRUCT ts = {2000, 1, 1, 0, 0, 0, 123456000};
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &ts,
                               sizeof ts, nullptr),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "insert into bigdt values (?, ?)"))) << h.stmtState();
    // The parameters are bound by address and read at execution, so assigning new values is enough
    // for the second insert. The datetime range begins in 1753, and year 1 lies below it.
    id = 2;
    ts = SQL_TIMESTAMP_STRUCT{1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(OdbcHandles::execDirect(h.stmt, "insert into bigdt values (?, ?)"), SQL_ERROR);
    // Comparing two characters checks the SQLSTATE class, 22 for data exceptions, and leaves the
    // exact code open.
    EXPECT_EQ(h.stmtState().substr(0, 2), "22") << h.stmtState();
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    // The single row shows both results: .123456 was stored as 37 ticks and reads as .123, and the
    // refused insert left no row with id 2.
    EXPECT_EQ(rows("select id, d from bigdt order by id"), std::vector<std::string>{"1|2000-01-01 00:00:00.123"});
}

} // namespace
