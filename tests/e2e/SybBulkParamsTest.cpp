// Parameter arrays under EnableBulkLoad whose sets the driver stages in one
// pass straight from the application's buffers: every pairing of C type,
// parameter type and column type stores what plain single-row INSERTs of
// the same values store (those pass through the general staging); a set
// whose value is refused fails the call as it fails it without bulk, with
// nothing stored, and the statement then runs again whole.
#include "tests/support/SybBulkFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One parameter's values, column-wise: stride bytes a set, a length or
// indicator per set.
struct Values {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLLEN stride = 0;
    std::vector<uint8_t> bytes;
    std::vector<SQLLEN> lengths;
    std::size_t count() const { return lengths.size(); }
};

constexpr SQLLEN kNull = SQL_NULL_DATA;

template <typename T>
Values fixed(SQLSMALLINT cType, std::vector<T> v, std::vector<bool> nulls = {})
{
    Values out;
    out.cType = cType;
    out.stride = sizeof(T);
    out.bytes.resize(v.size() * sizeof(T));
    std::memcpy(out.bytes.data(), v.data(), out.bytes.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        out.lengths.push_back(i < nulls.size() && nulls[i] ? kNull : 0);
    return out;
}

// Text values; nullptr is NULL, and every third one goes as SQL_NTS.
Values texts(std::vector<const char*> v)
{
    Values out;
    out.stride = 40;
    out.bytes.assign(v.size() * 40, 0);
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == nullptr) {
            out.lengths.push_back(kNull);
            continue;
        }
        std::strncpy(reinterpret_cast<char*>(out.bytes.data() + i * 40), v[i], 39);
        out.lengths.push_back(i % 3 == 2 ? SQL_NTS : static_cast<SQLLEN>(std::strlen(v[i])));
    }
    return out;
}

SQL_TIMESTAMP_STRUCT stamp(int y, int mo, int d, int h, int mi, int s, uint32_t ns)
{
    return SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo),
                                static_cast<SQLUSMALLINT>(d), static_cast<SQLUSMALLINT>(h),
                                static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s), ns};
}

struct Case {
    const char* column;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    Values values;
};

class SybBulkParams : public SybBulk {
protected:
    // Binds the id (column-wise, ids from 1) and the case's values from set
    // `from`, `sets` of them.
    void bind(Case& c, std::vector<SQLINTEGER>& ids, std::size_t from, std::size_t sets)
    {
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0);
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data() + from, 0,
                                   nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, c.values.cType, c.sqlType, c.size, c.digits,
                                   c.values.bytes.data() + from * c.values.stride, c.values.stride,
                                   c.values.lengths.data() + from),
                  SQL_SUCCESS)
            << h.stmtState();
    }
    void unbind()
    {
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
        SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    }
};

TEST_F(SybBulkParams, EveryPairingStoresWhatAPlainInsertStores)
{
    connect("bulkpairs", "EnableBulkLoad=1");
    std::vector<Case> cases = {
        {"int", SQL_INTEGER, 0, 0,
         fixed<SQLINTEGER>(SQL_C_SLONG, {1, INT32_MIN, INT32_MAX, 0, 7}, {false, false, false, true})},
        {"int", SQL_INTEGER, 0, 0, fixed<SQLBIGINT>(SQL_C_SBIGINT, {5, -7, 0})},
        {"bigint", SQL_BIGINT, 0, 0, fixed<SQLBIGINT>(SQL_C_SBIGINT, {INT64_MIN, INT64_MAX, -1})},
        {"smallint", SQL_SMALLINT, 0, 0, fixed<SQLSMALLINT>(SQL_C_SSHORT, {-32768, 32767, 0})},
        {"smallint", SQL_SMALLINT, 0, 0, fixed<SQLUSMALLINT>(SQL_C_USHORT, {0, 32767})},
        {"int", SQL_INTEGER, 0, 0, fixed<SQLUINTEGER>(SQL_C_ULONG, {0, 2147483647u})},
        {"bigint", SQL_BIGINT, 0, 0, fixed<SQLUBIGINT>(SQL_C_UBIGINT, {0, 9223372036854775807ull})},
        // The column another integer size, or numeric, than the parameter.
        {"bigint", SQL_INTEGER, 0, 0, fixed<SQLINTEGER>(SQL_C_SLONG, {1, -5, INT32_MAX})},
        {"smallint", SQL_INTEGER, 0, 0, fixed<SQLINTEGER>(SQL_C_SLONG, {-300, 300})},
        {"numeric(12,2)", SQL_INTEGER, 0, 0, fixed<SQLINTEGER>(SQL_C_SLONG, {3, -4})},
        {"int", SQL_SMALLINT, 0, 0, fixed<SQLSMALLINT>(SQL_C_SSHORT, {-2, 2})},
        // Text, empty text (one blank on the wire) and NULL.
        {"varchar(20)", SQL_VARCHAR, 20, 0, texts({"customer 1", "", "x", nullptr, "a b  "})},
        {"char(5)", SQL_CHAR, 5, 0, texts({"ab", "abcde", "z"})},
        {"varchar(30)", SQL_VARCHAR, 30, 0, texts({"caf\xc3\xa9", "plain"})},
        // Text the encoder keeps byte for byte and text it must still trim:
        // the column's full length, blanks only, blanks before, a tab and a
        // blank at the end.
        {"varchar(20)", SQL_VARCHAR, 20, 0,
         texts({"exactly twenty chars", "   ", " lead", "tab\t", "ends in blank ", "y"})},
        {"varchar(3)", SQL_VARCHAR, 3, 0, texts({"abc", "ab ", "a"})},
        // Decimal text: plain forms and those the general conversion reads.
        {"numeric(18,2)", SQL_NUMERIC, 18, 2,
         texts({"12.5", "-0.01", "0", "9999999999999999.99", "007.10", nullptr, "-12"})},
        {"numeric(18,2)", SQL_NUMERIC, 18, 2, texts({" 12.5", "1e2", "+3"})},
        {"decimal(10,3)", SQL_DECIMAL, 10, 3, texts({"1.5", "-2.25", "0.001"})},
        {"numeric(18,2)", SQL_NUMERIC, 10, 3, texts({"1.5", "-2.25"})},
        {"int", SQL_NUMERIC, 10, 0, texts({"15", "-3"})},
        // Timestamps: fractions to the tick, the range's ends, a fraction
        // that rounds into the next day, NULL.
        {"datetime", SQL_TYPE_TIMESTAMP, 23, 3,
         fixed<SQL_TIMESTAMP_STRUCT>(SQL_C_TYPE_TIMESTAMP,
                                     {stamp(2024, 1, 2, 8, 30, 0, 123000000), stamp(1753, 1, 1, 0, 0, 0, 0),
                                      stamp(9999, 12, 31, 23, 59, 59, 997000000),
                                      stamp(2000, 2, 28, 23, 59, 59, 999000000), stamp(2000, 1, 1, 0, 0, 0, 0)},
                                     {false, false, false, false, true})},
        {"smalldatetime", SQL_TYPE_TIMESTAMP, 23, 3,
         fixed<SQL_TIMESTAMP_STRUCT>(SQL_C_TYPE_TIMESTAMP, {stamp(2024, 1, 2, 8, 30, 0, 0), stamp(1999, 12, 31, 23, 59, 0, 0)})},
        {"datetime", SQL_TYPE_TIMESTAMP, 19, 0,
         fixed<SQL_TIMESTAMP_STRUCT>(SQL_C_TYPE_TIMESTAMP, {stamp(2024, 5, 6, 7, 8, 9, 0), stamp(1900, 1, 1, 0, 0, 0, 0)})},
        // Timestamps as text: the forms read in the one pass (a date alone,
        // to the second, one to nine fraction digits, a fraction that rounds
        // into the next day) and those only the general conversion reads (an
        // escape, blanks, a time cut short), every digit kept where the
        // column holds it.
        {"datetime", SQL_TYPE_TIMESTAMP, 23, 3,
         texts({"2024-01-02 08:30:00.123", "1753-01-01 00:00:00", "9999-12-31 23:59:59.997", "2024-01-02", nullptr,
                "2000-02-28 23:59:59.999", "2024-03-04 05:06:07.5", "2024-03-04 05:06:07.123456789",
                "2024-02-29 12:00:00"})},
        {"datetime", SQL_TYPE_TIMESTAMP, 23, 3,
         texts({"{ts '2024-01-02 08:30:00.123'}", " 2024-01-02 08:30:00", "2024-01-02 08:30", "2024-01-02 08:30:00"})},
        {"smalldatetime", SQL_TYPE_TIMESTAMP, 19, 0, texts({"2024-01-02 08:30:00", "1999-12-31 23:59:00"})},
        {"bigdatetime", SQL_TYPE_TIMESTAMP, 26, 6,
         texts({"2024-01-02 08:30:00.123456", "9999-12-31 23:59:59.999999", "2024-01-02 08:30:00.1"})},
        {"bigdatetime", SQL_TYPE_TIMESTAMP, 26, 6, texts({"0001-01-01 00:00:00", "1752-12-31 23:59:59.000001"})},
        // Decimal text to the full precision.
        {"numeric(38,10)", SQL_NUMERIC, 38, 10,
         texts({"9999999999999999999999999999.9999999999", "-0.0000000001", "1234567890123456789012345678"})},
        // Other C types for numeric, float and timestamp parameters, which
        // the one pass converts as the general staging does.
        {"float", SQL_DOUBLE, 0, 0, fixed<double>(SQL_C_DOUBLE, {1.5, -0.25})},
        {"float", SQL_FLOAT, 0, 0, fixed<float>(SQL_C_FLOAT, {2.5f, -1e10f})},
        {"real", SQL_REAL, 0, 0, fixed<double>(SQL_C_DOUBLE, {0.125, 3e5})},
        {"float", SQL_DOUBLE, 0, 0, texts({"1.5", "-2e3", " 7 "})},
        {"numeric(18,2)", SQL_NUMERIC, 18, 2, fixed<double>(SQL_C_DOUBLE, {12.5, -0.25, 1e10, 0.125})},
        {"numeric(10,0)", SQL_NUMERIC, 10, 0, fixed<SQLINTEGER>(SQL_C_SLONG, {15, -3, INT32_MAX})},
        {"numeric(18,2)", SQL_NUMERIC, 18, 2,
         fixed<SQL_NUMERIC_STRUCT>(SQL_C_NUMERIC, {SQL_NUMERIC_STRUCT{18, 0, 1, {0xE2, 0x04}},
                                                   SQL_NUMERIC_STRUCT{18, 0, 0, {7}}})},
        {"datetime", SQL_TYPE_TIMESTAMP, 23, 3,
         fixed<SQL_DATE_STRUCT>(SQL_C_TYPE_DATE, {SQL_DATE_STRUCT{2024, 1, 2}, SQL_DATE_STRUCT{1999, 12, 31}})},
        // Pairings the one pass leaves to the general staging.
        {"int", SQL_INTEGER, 0, 0, texts({"42", "-1"})},
        {"varchar(20)", SQL_VARCHAR, 20, 0, fixed<SQLINTEGER>(SQL_C_SLONG, {12, -3})},
        {"tinyint", SQL_TINYINT, 0, 0, fixed<SQLCHAR>(SQL_C_UTINYINT, {0, 255, 17})},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        Case& c = cases[k];
        const std::string bulk = "pb" + std::to_string(k), plain = "pp" + std::to_string(k);
        SCOPED_TRACE(std::string(c.column) + " from C type " + std::to_string(c.values.cType) + " as SQL type " +
                     std::to_string(c.sqlType));
        exec("create table " + bulk + " (id int not null, v " + c.column + " null)");
        exec("create table " + plain + " (id int not null, v " + c.column + " null)");
        const std::size_t n = c.values.count();
        std::vector<SQLINTEGER> ids(n);
        for (std::size_t i = 0; i < n; ++i)
            ids[i] = static_cast<SQLINTEGER>(i + 1);
        std::vector<SQLUSMALLINT> statuses(n, 0xFFFF);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
        bind(c, ids, 0, n);
        SQLRETURN r = OdbcHandles::execDirect(h.stmt, "INSERT INTO " + bulk + " VALUES (?, ?)");
        EXPECT_TRUE(SQL_SUCCEEDED(r)) << h.stmtState();
        // Every set goes; a fraction beyond the parameter's digits is cut
        // with 01S07, as the plain INSERT below cuts it.
        EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                                [](SQLUSMALLINT s) { return s == SQL_PARAM_SUCCESS || s == SQL_PARAM_SUCCESS_WITH_INFO; }),
                  static_cast<long>(n));
        unbind();
        // The reference: one plain INSERT a set.
        for (std::size_t i = 0; i < n; ++i) {
            bind(c, ids, i, 1);
            r = OdbcHandles::execDirect(h.stmt, "INSERT INTO " + plain + " VALUES (?, ?)");
            EXPECT_TRUE(SQL_SUCCEEDED(r)) << i << ": " << h.stmtState();
            unbind();
        }
        std::vector<std::string> expected = rows("select id, v from " + plain + " order by id");
        EXPECT_EQ(expected.size(), n);
        EXPECT_EQ(rows("select id, v from " + bulk + " order by id"), expected);
    }
    std::string log = sessionLog("bulkpairs");
    for (std::size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(countOf(log, "insert bulk pb" + std::to_string(k) + "\n"), 1u) << k;
        EXPECT_EQ(countOf(log, "INSERT INTO pb" + std::to_string(k) + " "), 0u) << k;
    }
}

// Row-wise bound structures behind a bind offset, one set's value given at
// execution: the rows stored are those plain INSERTs store.
TEST_F(SybBulkParams, RowWiseSetsBehindABindOffsetAndDataAtExecutionLoadAsInserted)
{
    connect("bulkrows", "EnableBulkLoad=1");
    struct Row {
        SQLLEN idLength;
        char name[12];
        SQLINTEGER id;
        SQLLEN nameLength;
        SQL_TIMESTAMP_STRUCT at;
        SQLLEN atLength;
    };
    constexpr int kSets = 5;
    Row storage[kSets + 2] = {};
    Row* rowsAt = storage + 2;  // the bindings point two rows before
    for (int i = -2; i < kSets; ++i) {
        rowsAt[i].id = 100 + i;
        std::snprintf(rowsAt[i].name, sizeof rowsAt[i].name, "n%d", i);
        rowsAt[i].nameLength = SQL_NTS;
        rowsAt[i].at = stamp(2020 + i, 3, 4, 5, 6, 7, 500000000);
    }
    rowsAt[1].nameLength = SQL_NULL_DATA;
    rowsAt[3].atLength = SQL_NULL_DATA;
    exec("create table rowb (id int not null, name varchar(10) null, at datetime null)");
    exec("create table rowp (id int not null, name varchar(10) null, at datetime null)");
    SQLLEN offset = 2 * static_cast<SQLLEN>(sizeof(Row));
    auto bindRows = [&](SQLULEN sets) {
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0);
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &storage[0].id, 0,
                                   &storage[0].idLength),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, storage[0].name,
                                   sizeof storage[0].name, &storage[0].nameLength),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                                   &storage[0].at, 0, &storage[0].atLength),
                  SQL_SUCCESS);
    };
    auto reset = [&] {
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, nullptr, 0);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    };
    // The reference, a set at a time through the same bindings.
    for (int i = 0; i < kSets; ++i) {
        offset = static_cast<SQLLEN>((2 + i) * sizeof(Row));
        bindRows(1);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "INSERT INTO rowp VALUES (?, ?, ?)")))
            << h.stmtState();
        reset();
    }
    offset = 2 * static_cast<SQLLEN>(sizeof(Row));
    bindRows(kSets);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "INSERT INTO rowb VALUES (?, ?, ?)"))) << h.stmtState();
    reset();
    const std::vector<std::string> expected = rows("select id, name, at from rowp order by id");
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kSets));
    EXPECT_EQ(rows("select id, name, at from rowb order by id"), expected);
    // Set 2's name at execution.
    exec("delete from rowb");
    rowsAt[2].nameLength = SQL_DATA_AT_EXEC;
    bindRows(kSets);
    SQLRETURN r = OdbcHandles::execDirect(h.stmt, "INSERT INTO rowb VALUES (?, ?, ?)");
    ASSERT_EQ(r, SQL_NEED_DATA) << h.stmtState();
    SQLPOINTER token = nullptr;
    while ((r = SQLParamData(h.stmt, &token)) == SQL_NEED_DATA)
        ASSERT_EQ(SQLPutData(h.stmt, const_cast<char*>("n2"), 2), SQL_SUCCESS) << h.stmtState();
    EXPECT_TRUE(SQL_SUCCEEDED(r)) << h.stmtState();
    reset();
    EXPECT_EQ(rows("select id, name, at from rowb order by id"), expected);
    EXPECT_EQ(countOf(sessionLog("bulkrows"), "insert bulk rowb"), 2u);
}

// A value refused in one set, by its parameter's type or its text: that set
// fails with its SQLSTATE and status, the sets before and after it are
// stored, as without bulk; the same statement with the value mended then
// loads every set.
TEST_F(SybBulkParams, ARefusedValueInOneSetFailsThatSetAsWithoutBulk)
{
    // Each case runs with bulk and then without: the second must report
    // what the first did, message and all.
    struct Refusal {
        const char* keywords;
        const char* table;
        const char* column;
        SQLSMALLINT sqlType;
        SQLULEN size;
        const char* good;  // the text of every set (nullptr: integers)
        const char* bad;   // set kBad's text
        const char* state;
    };
    const Refusal refusals[] = {
        {"EnableBulkLoad=1", "refb1", "int", SQL_INTEGER, 0, nullptr, nullptr, "22003"},
        {"", "refp1", "int", SQL_INTEGER, 0, nullptr, nullptr, "22003"},
        {"EnableBulkLoad=1", "refb2", "numeric(18,2)", SQL_NUMERIC, 18, "1.25", "1.2x", "22018"},
        {"", "refp2", "numeric(18,2)", SQL_NUMERIC, 18, "1.25", "1.2x", "22018"},
        // Datetime text: a day the month lacks and an hour past 23 are no
        // timestamp (22018), a year the column does not hold overflows.
        {"EnableBulkLoad=1", "refb3", "datetime", SQL_TYPE_TIMESTAMP, 23, "2024-01-02 03:04:05.5",
         "2024-02-30 03:04:05", "22018"},
        {"", "refp3", "datetime", SQL_TYPE_TIMESTAMP, 23, "2024-01-02 03:04:05.5", "2024-02-30 03:04:05", "22018"},
        {"EnableBulkLoad=1", "refb4", "datetime", SQL_TYPE_TIMESTAMP, 23, "2024-01-02 03:04:05",
         "2024-01-02 25:04:05", "22018"},
        {"", "refp4", "datetime", SQL_TYPE_TIMESTAMP, 23, "2024-01-02 03:04:05", "2024-01-02 25:04:05", "22018"},
        {"EnableBulkLoad=1", "refb5", "datetime", SQL_TYPE_TIMESTAMP, 23, "2024-01-02 03:04:05",
         "1500-01-02 03:04:05", "22008"},
        {"", "refp5", "datetime", SQL_TYPE_TIMESTAMP, 23, "2024-01-02 03:04:05", "1500-01-02 03:04:05", "22008"},
        // An integer too wide for the parameter's precision.
        {"EnableBulkLoad=1", "refb6", "numeric(5,0)", SQL_NUMERIC, 5, nullptr, nullptr, "22003"},
        {"", "refp6", "numeric(5,0)", SQL_NUMERIC, 5, nullptr, nullptr, "22003"},
    };
    constexpr int kSets = 6, kBad = 3;
    std::string bulkMessage;
    for (const Refusal& f : refusals) {
        SCOPED_TRACE(std::string(f.table) + " " + f.keywords);
        connect(f.table, f.keywords);
        exec(std::string("create table ") + f.table + " (id int not null, v " + f.column + " null)");
        std::vector<SQLINTEGER> ids(kSets);
        std::vector<SQLBIGINT> numbers(kSets);
        const bool text = f.good != nullptr;
        std::vector<const char*> words(kSets, f.good);
        for (int i = 0; i < kSets; ++i) {
            ids[i] = i + 1;
            numbers[i] = i * 10;
        }
        numbers[kBad] = SQLBIGINT{1} << 40;
        words[kBad] = f.bad;
        Values v = text ? texts(words) : fixed<SQLBIGINT>(SQL_C_SBIGINT, numbers);
        const bool stamp = f.sqlType == SQL_TYPE_TIMESTAMP;
        Case c{f.column, f.sqlType, f.size, static_cast<SQLSMALLINT>(stamp ? 3 : text ? 2 : 0), v};
        std::vector<SQLUSMALLINT> statuses(kSets, 0xFFFF);
        SQLULEN processed = 0;
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        bind(c, ids, 0, kSets);
        const std::string insert = std::string("INSERT INTO ") + f.table + " VALUES (?, ?)";
        SQLRETURN r = OdbcHandles::execDirect(h.stmt, insert);
        EXPECT_EQ(r, SQL_SUCCESS_WITH_INFO);
        std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt);
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d[0].state, f.state) << d[0].message;
        EXPECT_EQ(d[0].row, kBad + 1);
        if (f.keywords[0] != 0)
            bulkMessage = d[0].message;
        else
            EXPECT_EQ(d[0].message, bulkMessage);
        EXPECT_EQ(processed, static_cast<SQLULEN>(kSets));
        for (int i = 0; i < kSets; ++i)
            EXPECT_EQ(statuses[i], i == kBad ? SQL_PARAM_ERROR : SQL_PARAM_SUCCESS) << i;
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        EXPECT_EQ(storedRows(f.table), kSets - 1);
        exec(std::string("delete ") + f.table);
        // Mended, the same bindings run whole.
        if (text)
            std::strcpy(reinterpret_cast<char*>(c.values.bytes.data() + kBad * c.values.stride), f.good);
        else
            std::memcpy(c.values.bytes.data() + kBad * c.values.stride, &numbers[0], sizeof numbers[0]);
        c.values.lengths[kBad] = text ? static_cast<SQLLEN>(std::strlen(f.good)) : 0;
        bind(c, ids, 0, kSets);
        r = OdbcHandles::execDirect(h.stmt, insert);
        EXPECT_TRUE(SQL_SUCCEEDED(r)) << h.stmtState();
        EXPECT_EQ(processed, static_cast<SQLULEN>(kSets));
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), SQL_PARAM_SUCCESS), kSets);
        unbind();
        EXPECT_EQ(storedRows(f.table), kSets);
        const std::string log = sessionLog(f.table);
        EXPECT_EQ(countOf(log, std::string("insert bulk ") + f.table), f.keywords[0] != 0 ? 1u : 0u) << log;
        h.close();
        dlclose(module);
        module = nullptr;
    }
}

// The same sets give the same rows, statuses and records on both roads: a
// set marked SQL_PARAM_IGNORE is neither stored nor reported, and a value
// longer than its parameter's column size and its column is cut to the
// column, as the server cuts the INSERT's, whatever
// TruncateOversizedColumnValues says (it judges literals of statement text).
TEST_F(SybBulkParams, BothRoadsTreatIgnoredSetsAndOversizedValuesAlike)
{
    struct Outcome {
        SQLRETURN rc = 0;
        std::vector<SQLUSMALLINT> statuses;
        std::vector<std::string> states;
        std::vector<std::string> stored;
        std::size_t bulkCommands = 0;
    };
    struct Scenario {
        const char* name;
        const char* column;
        SQLULEN size;
        std::vector<const char*> values;
        std::vector<SQLUSMALLINT> operations;
        std::vector<std::string> stored;
        bool binary = false;
    };
    const Scenario scenarios[] = {
        {"ign", "varchar(10)", 10, {"one", "two", "three"}, {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED},
         {"1|one", "3|three"}},
        {"ignfirst", "varchar(10)", 10, {"one", "two", "three"},
         {SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED}, {"2|two", "3|three"}},
        {"cut", "varchar(10)", 5, {"toolongvalue", "ok", "fives"}, {}, {"1|toolongval", "2|ok", "3|fives"}},
        // Longer than the parameter's size only: the column takes it whole.
        {"cutwide", "varchar(20)", 5, {"toolongvalue", "ok", "fives"}, {}, {"1|toolongvalue", "2|ok", "3|fives"}},
        {"cutbin", "varbinary(4)", 10, {"abcdefgh", "ab", "abcd"}, {}, {"1|61626364", "2|6162", "3|61626364"}, true},
    };
    const char* settings[] = {"TruncateOversizedColumnValues=1", "TruncateOversizedColumnValues=0"};
    int k = 0;
    for (const Scenario& sc : scenarios) {
        for (const char* setting : settings) {
            Outcome outcome[2];
            for (int road = 0; road < 2; ++road, ++k) {
                const std::string table = std::string(sc.name) + std::to_string(k);
                SCOPED_TRACE(table + " " + setting + (road != 0 ? " bulk" : " array insert"));
                connect(table, std::string(setting) + (road != 0 ? ";EnableBulkLoad=1" : ""));
                exec("create table " + table + " (id int not null, v " + sc.column + " null)");
                const std::size_t n = sc.values.size();
                std::vector<SQLINTEGER> ids(n);
                for (std::size_t i = 0; i < n; ++i)
                    ids[i] = static_cast<SQLINTEGER>(i + 1);
                Values v = texts(sc.values);
                if (sc.binary)
                    for (std::size_t i = 0; i < n; ++i) {
                        v.cType = SQL_C_BINARY;
                        v.lengths[i] = static_cast<SQLLEN>(std::strlen(sc.values[i]));
                    }
                Case c{sc.column, static_cast<SQLSMALLINT>(sc.binary ? SQL_VARBINARY : SQL_VARCHAR), sc.size, 0, v};
                Outcome& o = outcome[road];
                o.statuses.assign(n, 0xFFFF);
                std::vector<SQLUSMALLINT> operations = sc.operations;
                SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, o.statuses.data(), 0);
                if (!operations.empty())
                    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations.data(), 0);
                bind(c, ids, 0, n);
                o.rc = OdbcHandles::execDirect(h.stmt, "INSERT INTO " + table + " VALUES (?, ?)");
                for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt))
                    o.states.push_back(d.state + " row " + std::to_string(d.row));
                SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0);
                unbind();
                o.stored = rows("select id, v from " + table + " order by id");
                o.bulkCommands = countOf(sessionLog(table), "insert bulk " + table);
                h.close();
                dlclose(module);
                module = nullptr;
            }
            SCOPED_TRACE(std::string(sc.name) + " " + setting);
            EXPECT_EQ(outcome[1].bulkCommands, 1u);
            EXPECT_EQ(outcome[1].rc, outcome[0].rc);
            EXPECT_EQ(outcome[1].statuses, outcome[0].statuses);
            EXPECT_EQ(outcome[1].states, outcome[0].states);
            EXPECT_EQ(outcome[1].stored, outcome[0].stored);
            if (!sc.operations.empty()) {
                EXPECT_EQ(outcome[1].rc, SQL_SUCCESS);
                EXPECT_TRUE(outcome[1].states.empty());
                for (std::size_t i = 0; i < sc.operations.size(); ++i)
                    EXPECT_EQ(outcome[1].statuses[i],
                              sc.operations[i] == SQL_PARAM_IGNORE ? SQL_PARAM_UNUSED : SQL_PARAM_SUCCESS);
            }
            EXPECT_EQ(outcome[1].stored, sc.stored);
        }
    }
}

// A parameter staged as tinyint and then bound again, on the same
// statement, as smallint or integer takes negative values: the unsigned
// mark of the tinyint binding does not outlive it, and a tinyint binding
// after them has it again, with or without bulk.
TEST_F(SybBulkParams, RebindingATinyintParameterAsSignedTakesNegativeValues)
{
    struct Path {
        const char* keywords;
        const char* table;
        SQLULEN sets;
    };
    const Path paths[] = {{"", "rebp", 1}, {"EnableBulkLoad=1", "rebb", 2}};
    for (const Path& p : paths) {
        SCOPED_TRACE(p.table);
        connect(p.table, p.keywords);
        exec(std::string("create table ") + p.table + " (id int not null, v int null)");
        const std::string insert = std::string("INSERT INTO ") + p.table + " VALUES (?, ?)";
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(p.sets), 0);
        SQLINTEGER ids[2] = {1, 2};
        SQLCHAR small[2] = {7, 200};
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_TINYINT, 0, 0, small, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, insert))) << h.stmtState();
        struct Rebind {
            SQLSMALLINT sqlType;
            SQLINTEGER first;
        };
        const Rebind rebinds[] = {{SQL_INTEGER, -5}, {SQL_SMALLINT, -300}};
        SQLINTEGER base = 10, more[2] = {}, values[2] = {};
        for (const Rebind& r : rebinds) {
            more[0] = base, more[1] = base + 1;
            values[0] = r.first, values[1] = r.first - 1;
            ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, more, 0, nullptr),
                      SQL_SUCCESS);
            ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, r.sqlType, 0, 0, values, 0, nullptr),
                      SQL_SUCCESS);
            EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, insert))) << r.sqlType << ": " << h.stmtState();
            SQLHDESC ipd = nullptr;
            SQLSMALLINT isUnsigned = -1;
            SQLGetStmtAttr(h.stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr);
            SQLGetDescField(ipd, 2, SQL_DESC_UNSIGNED, &isUnsigned, 0, nullptr);
            EXPECT_EQ(isUnsigned, SQL_FALSE) << r.sqlType;
            base += 10;
        }
        // Bound as tinyint once more, the parameter is unsigned again.
        SQLINTEGER negative[2] = {-1, -1};
        ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_TINYINT, 0, 0, negative, 0, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(OdbcHandles::execDirect(h.stmt, insert), SQL_ERROR);
        EXPECT_EQ(h.stmtState(), "22003");
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
        std::vector<std::string> expected = {"1|7", "10|-5", "20|-300"};
        if (p.sets == 2)
            expected = {"1|7", "2|200", "10|-5", "11|-6", "20|-300", "21|-301"};
        EXPECT_EQ(rows(std::string("select id, v from ") + p.table + " order by id"), expected);
        EXPECT_EQ(countOf(sessionLog(p.table), std::string("insert bulk ") + p.table), p.sets == 2 ? 3u : 0u);
        h.close();
        dlclose(module);
        module = nullptr;
    }
}

} // namespace
