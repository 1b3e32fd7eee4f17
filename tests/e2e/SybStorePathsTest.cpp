// Every way a parameter value reaches the server stores what a plain INSERT
// of the same literal stores, through the unixODBC Driver Manager against
// the project's test server: one bound value executed directly and
// prepared, parameter arrays sent as a batch of statements (directly and
// prepared), native bulk insert under EnableBulkLoad, data at
// execution (whole and in pieces), and values bound through descriptor
// fields set one by one with SQLSetDescField. The stored values are read back on the server (their length
// and their text); where the plain INSERT is refused, every path refuses
// the value with the same SQLSTATE and stores nothing.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        // Server cursors and dynamic prepares; language text only; native
        // bulk insert of parameter arrays.
        f->addDataSource("storeplain", {address});
        f->addDataSource("storedirect", {address, "SelectMethod = 1", "OptimizePrepare = 2"});
        f->addDataSource("storebulk", {address, "EnableBulkLoad = 1"});
        // Long values given at execution of at most one kilobyte.
        f->addDataSource("storesmalllong", {address, "DefaultLongDataBuffLen = 1"});
        // Long values given at execution of up to eight megabytes.
        f->addDataSource("storelarge", {address, "DefaultLongDataBuffLen = 8192"});
    });
    return *ini;
}

// A value as the application binds it.
struct Bound {
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    std::vector<unsigned char> bytes;
    bool null = false;   // sent as SQL_NULL_DATA
};

Bound chars(const std::string& s, SQLSMALLINT sqlType = SQL_VARCHAR, SQLULEN size = 0, SQLSMALLINT digits = 0)
{
    return {SQL_C_CHAR, sqlType, size != 0 ? size : (s.empty() ? 1 : s.size()), digits,
            std::vector<unsigned char>(s.begin(), s.end())};
}
Bound wide(const std::u16string& s, SQLSMALLINT sqlType = SQL_WVARCHAR)
{
    std::vector<unsigned char> b(s.size() * 2);
    if (!b.empty())
        std::memcpy(b.data(), s.data(), b.size());
    return {SQL_C_WCHAR, sqlType, s.empty() ? 1 : s.size(), 0, b};
}
Bound binary(const std::vector<unsigned char>& v, SQLSMALLINT sqlType = SQL_VARBINARY)
{
    return {SQL_C_BINARY, sqlType, v.empty() ? 1 : v.size(), 0, v};
}
template <class T>
Bound fixed(SQLSMALLINT cType, SQLSMALLINT sqlType, const T& value, SQLULEN size = 0, SQLSMALLINT digits = 0)
{
    std::vector<unsigned char> b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return {cType, sqlType, size, digits, b};
}
// NULL as an application binds it for a column it has not described yet
// (pyodbc binds None with column size 1).
Bound null(SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size)
{
    return {cType, sqlType, size, 0, {}, true};
}
// A single-field interval.
Bound interval(SQLSMALLINT cType, SQLSMALLINT sqlType, SQLUINTEGER value, bool negative, SQLUINTEGER fraction = 0,
               SQLULEN size = 10, SQLSMALLINT digits = 0)
{
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = static_cast<SQLINTERVAL>(cType - 100);
    iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    if (cType == SQL_C_INTERVAL_DAY)
        iv.intval.day_second.day = value;
    else {
        iv.intval.day_second.second = value;
        iv.intval.day_second.fraction = fraction;
    }
    return fixed(cType, sqlType, iv, size, digits);
}
// A numeric structure of a scale of its own; the binding's scale is the
// one ODBC reads it at.
Bound numericStruct(uint64_t magnitude, SQLCHAR ownScale, SQLULEN size, SQLSMALLINT digits)
{
    SQL_NUMERIC_STRUCT n{};
    n.precision = static_cast<SQLCHAR>(size);
    n.scale = static_cast<SQLSCHAR>(ownScale);
    n.sign = 1;
    for (int i = 0; i < 8; ++i)
        n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
    return fixed(SQL_C_NUMERIC, SQL_NUMERIC, n, size, digits);
}
Bound stamp(int y, int mo, int d, int h, int mi, int s, SQLUINTEGER fraction, SQLSMALLINT digits)
{
    SQL_TIMESTAMP_STRUCT t{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo), static_cast<SQLUSMALLINT>(d),
                           static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s),
                           fraction};
    return fixed(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, t, digits == 0 ? 19 : 20 + digits, digits);
}

// A column type, the literal a plain INSERT stores, and the same value
// bound.
struct StoreCase {
    const char* what;
    const char* columnType;
    const char* literal;
    Bound value;
    // What every parameter path stores where it cannot store what the
    // literal stores ("length:text" or "NULL"); null: the literal's value.
    const char* parameterStores = nullptr;
};

const std::vector<StoreCase>& storeCases()
{
    static const std::string wide300Literal = "'" + std::string(300, 'w') + "'";
    static const std::vector<StoreCase> cases = {
        // A column size counts characters, however many bytes the C type
        // takes for one.
        {"wide text into char by characters", "char(10)", "'abcdefghij'", wide(u"abcdefghij", SQL_WCHAR)},
        {"univarchar of 300 wide characters", "univarchar(300)", wide300Literal.c_str(),
         wide(std::u16string(300, u'w'))},
        {"narrow UTF-8 text into wide by characters", "univarchar(4)", "'\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9'",
         chars("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", SQL_WVARCHAR, 4)},
        // The structure is read at the binding's scale, not its own.
        {"numeric structure at the bound scale", "numeric(10,4)", "12345.6789", numericStruct(123456789, 0, 10, 4)},
        // An unsigned column's maximum goes back bound with the SQL type the
        // driver describes the column with (its unsigned C type).
        {"unsigned smallint max as described", "unsigned smallint", "65535",
         fixed(SQL_C_USHORT, SQL_SMALLINT, static_cast<SQLUSMALLINT>(65535))},
        {"unsigned int max as described", "unsigned int", "4294967295",
         fixed(SQL_C_ULONG, SQL_INTEGER, static_cast<SQLUINTEGER>(4294967295u))},
        {"unsigned bigint 2^63 as described", "unsigned bigint", "9223372036854775808",
         fixed(SQL_C_UBIGINT, SQL_BIGINT, static_cast<SQLUBIGINT>(9223372036854775808ull))},
        {"unsigned bigint max as described", "unsigned bigint", "18446744073709551615",
         fixed(SQL_C_UBIGINT, SQL_BIGINT, static_cast<SQLUBIGINT>(UINT64_MAX))},
        // A single-field interval into a number is its field's value.
        {"interval of days into int", "int", "5", interval(SQL_C_INTERVAL_DAY, SQL_INTEGER, 5, false)},
        {"negative interval of days into numeric", "numeric(10,0)", "-3",
         interval(SQL_C_INTERVAL_DAY, SQL_NUMERIC, 3, true)},
        {"interval of seconds into decimal", "decimal(10,2)", "12.5",
         interval(SQL_C_INTERVAL_SECOND, SQL_DECIMAL, 12, false, 500000000, 10, 2)},
        // A GUID goes as ODBC's 36-character text.
        {"GUID into wide text of its size", "univarchar(36)", "'01020304-0506-0708-090A-0B0C0D0E0F10'",
         fixed(SQL_C_GUID, SQL_WVARCHAR, SQLGUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}}, 36)},
        {"GUID into text of its size", "varchar(36)", "'01020304-0506-0708-090A-0B0C0D0E0F10'",
         fixed(SQL_C_GUID, SQL_VARCHAR, SQLGUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}}, 36)},
        // A NULL has no digits to check, whatever its column size.
        {"NULL datetime of column size 1", "datetime", "null", null(SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 1)},
        {"NULL smalldatetime of column size 1", "smalldatetime", "null", null(SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 1)},
        {"NULL bigdatetime of column size 1", "bigdatetime", "null", null(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 1)},
        // A nullable binary is variable-length: one byte stays one byte.
        {"nullable binary of one byte", "binary(5)", "0x00", binary({0x00}, SQL_BINARY)},
        // Empty is not NULL.
        {"empty varchar", "varchar(10)", "''", chars("")},
        {"empty char", "char(3)", "''", chars("", SQL_CHAR)},
        {"empty text", "text", "''", chars("", SQL_LONGVARCHAR)},
        {"empty univarchar", "univarchar(10)", "''", wide(u"")},
        {"empty unitext", "unitext", "''", wide(u"", SQL_WLONGVARCHAR)},
        // A binary parameter of no bytes is NULL on the wire (a length of 0
        // is the wire's NULL, and no other form of an empty binary value
        // exists): every parameter path stores NULL alike.
        {"empty varbinary", "varbinary(4)", "0x", binary({}), "NULL"},
        {"empty binary", "binary(3)", "0x", binary({}, SQL_BINARY), "NULL"},
        {"empty image", "image", "0x", binary({}, SQL_LONGVARBINARY)},
        {"blank varchar", "varchar(10)", "' '", chars(" ")},
        {"text with a quote", "text", "'it''s'", chars("it's", SQL_LONGVARCHAR)},
        {"unitext past ASCII", "unitext", "'\xc3\xa9t\xc3\xa9'", wide(u"\u00e9t\u00e9", SQL_WLONGVARCHAR)},
        {"image bytes", "image", "0x00ff10", binary({0x00, 0xff, 0x10}, SQL_LONGVARBINARY)},
        // Time values to the column's own precision.
        {"bigdatetime microseconds", "bigdatetime", "'2000-01-01 12:34:56.123456'",
         stamp(2000, 1, 1, 12, 34, 56, 123456000, 6)},
        {"bigdatetime a millisecond", "bigdatetime", "'2000-01-01 12:34:56.001000'",
         stamp(2000, 1, 1, 12, 34, 56, 1000000, 6)},
        {"datetime milliseconds", "datetime", "'2000-01-01 12:34:56.123'", stamp(2000, 1, 1, 12, 34, 56, 123000000, 3)},
        {"datetime the last tick", "datetime", "'2000-01-01 23:59:59.997'",
         stamp(2000, 1, 1, 23, 59, 59, 997000000, 3)},
        {"smalldatetime rounds up", "smalldatetime", "'2000-01-01 12:34:56'", stamp(2000, 1, 1, 12, 34, 56, 0, 0)},
        {"smalldatetime rounds down", "smalldatetime", "'2000-01-01 12:34:29'", stamp(2000, 1, 1, 12, 34, 29, 0, 0)},
        {"smalldatetime with a fraction", "smalldatetime", "'2000-01-01 12:34:29.500'",
         stamp(2000, 1, 1, 12, 34, 29, 500000000, 3)},
        {"date", "date", "'2000-02-29'",
         fixed(SQL_C_TYPE_DATE, SQL_TYPE_DATE, SQL_DATE_STRUCT{2000, 2, 29}, 10)},
        {"time", "time", "'23:59:59'", fixed(SQL_C_TYPE_TIME, SQL_TYPE_TIME, SQL_TIME_STRUCT{23, 59, 59}, 8)},
        {"bigdatetime from milliseconds", "bigdatetime", "'2000-01-01 12:34:56.123'",
         stamp(2000, 1, 1, 12, 34, 56, 123000000, 3)},
        {"datetime from microseconds", "datetime", "'2000-01-01 12:34:56.123456'",
         stamp(2000, 1, 1, 12, 34, 56, 123456000, 6)},
        {"smalldatetime the last minute", "smalldatetime", "'2079-06-06 23:59:00'",
         stamp(2079, 6, 6, 23, 59, 0, 0, 0)},
        {"char padded", "char(3)", "'a'", chars("a", SQL_CHAR, 3)},
        {"varchar trailing blanks", "varchar(10)", "'a  '", chars("a  ")},
        {"empty unichar", "unichar(3)", "''", wide(u"", SQL_WCHAR)},
        // Numbers at their edges.
        {"int max", "int", "2147483647", fixed(SQL_C_SLONG, SQL_INTEGER, SQLINTEGER{2147483647})},
        {"int min", "int", "-2147483648", fixed(SQL_C_SLONG, SQL_INTEGER, SQLINTEGER{-2147483647 - 1})},
        {"tinyint max", "tinyint", "255", fixed(SQL_C_UTINYINT, SQL_TINYINT, static_cast<SQLCHAR>(255))},
        {"bigint min", "bigint", "-9223372036854775808",
         fixed(SQL_C_SBIGINT, SQL_BIGINT, static_cast<SQLBIGINT>(INT64_MIN))},
        {"numeric 38 digits", "numeric(38,10)", "1234567890123456789012345678.0123456789",
         chars("1234567890123456789012345678.0123456789", SQL_NUMERIC, 38, 10)},
        {"money max", "money", "922337203685477.5807", chars("922337203685477.5807", SQL_DECIMAL, 19, 4)},
        {"float", "float", "-1.5e300", fixed(SQL_C_DOUBLE, SQL_DOUBLE, -1.5e300)},
        {"bit", "bit", "1", fixed(SQL_C_BIT, SQL_BIT, static_cast<SQLCHAR>(1))},
        {"smallint min", "smallint", "-32768", fixed(SQL_C_SSHORT, SQL_SMALLINT, static_cast<SQLSMALLINT>(-32768))},
        {"unsigned int max", "unsigned int", "4294967295",
         fixed(SQL_C_ULONG, SQL_BIGINT, static_cast<SQLUINTEGER>(4294967295u))},
        {"numeric negative", "numeric(10,3)", "-1234567.891", chars("-1234567.891", SQL_NUMERIC, 10, 3)},
        {"decimal from a double", "decimal(10,2)", "12.5", fixed(SQL_C_DOUBLE, SQL_DOUBLE, 12.5)},
        {"smallmoney", "smallmoney", "-214748.3648", chars("-214748.3648", SQL_DECIMAL, 10, 4)},
        {"real", "real", "3.5", fixed(SQL_C_FLOAT, SQL_REAL, 3.5f)},
        // Refused alike.
        {"tinyint overflow", "tinyint", "256", fixed(SQL_C_SLONG, SQL_INTEGER, SQLINTEGER{256})},
        {"smallint overflow", "smallint", "32768", fixed(SQL_C_SLONG, SQL_INTEGER, SQLINTEGER{32768})},
    };
    return cases;
}

// The paths a value takes: the data source and how it is sent.
enum class Path { Direct, Prepared, Array, PreparedArray, Bulk, AtExecution, AtExecutionInPieces, Descriptor };
struct PathInfo {
    Path path;
    const char* name;
    const char* dsn;
    int sets;
};
constexpr PathInfo kPaths[] = {
    {Path::Direct, "direct", "storedirect", 1},        {Path::Prepared, "prepared", "storeplain", 1},
    {Path::Array, "array", "storedirect", 2},          {Path::PreparedArray, "prepared array", "storeplain", 2},
    {Path::Bulk, "bulk", "storebulk", 2},              {Path::AtExecution, "at execution", "storeplain", 1},
    {Path::AtExecutionInPieces, "at execution in pieces", "storeplain", 1},
    {Path::Descriptor, "descriptor fields", "storeplain", 1},
};

// Pieces of data at execution: a few bytes each for character and binary
// data, whole for the other C types (ODBC sends those in one piece).
constexpr SQLLEN kPiece = 3;
bool inPieces(SQLSMALLINT cType)
{
    return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

// Binds the value as parameter 2 through the APD's and IPD's fields, one
// SQLSetDescField at a time, the data pointer last; false with the failing
// call's SQLSTATE.
bool bindByDescriptor(SQLHSTMT s, const Bound& v, SQLPOINTER data, SQLLEN element, SQLLEN* lengths,
                      std::string* state)
{
    SQLHDESC apd = SQL_NULL_HDESC, ipd = SQL_NULL_HDESC;
    SQLGetStmtAttr(s, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr);
    SQLGetStmtAttr(s, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr);
    auto set = [&](SQLHDESC d, SQLSMALLINT field, SQLLEN value) {
        if (SQL_SUCCEEDED(SQLSetDescField(d, 2, field, reinterpret_cast<SQLPOINTER>(value), 0)))
            return true;
        *state = "descriptor " + OdbcHandles::state(SQL_HANDLE_DESC, d);
        return false;
    };
    const bool sized = v.sqlType == SQL_CHAR || v.sqlType == SQL_VARCHAR || v.sqlType == SQL_LONGVARCHAR ||
                       v.sqlType == SQL_WCHAR || v.sqlType == SQL_WVARCHAR || v.sqlType == SQL_WLONGVARCHAR ||
                       v.sqlType == SQL_BINARY || v.sqlType == SQL_VARBINARY || v.sqlType == SQL_LONGVARBINARY;
    const bool exact = v.sqlType == SQL_NUMERIC || v.sqlType == SQL_DECIMAL;
    // ODBC: a timestamp's IPD precision is its fraction digits.
    const SQLLEN precision = v.sqlType == SQL_TYPE_TIMESTAMP ? v.digits : static_cast<SQLLEN>(v.size);
    return set(ipd, SQL_DESC_PARAMETER_TYPE, SQL_PARAM_INPUT) && set(ipd, SQL_DESC_CONCISE_TYPE, v.sqlType) &&
           (!sized || set(ipd, SQL_DESC_LENGTH, static_cast<SQLLEN>(v.size))) &&
           ((!exact && v.sqlType != SQL_TYPE_TIMESTAMP) || set(ipd, SQL_DESC_PRECISION, precision)) &&
           (!exact || set(ipd, SQL_DESC_SCALE, v.digits)) && set(apd, SQL_DESC_CONCISE_TYPE, v.cType) &&
           (v.cType != SQL_C_NUMERIC ||
            (set(apd, SQL_DESC_PRECISION, static_cast<SQLLEN>(v.size)) && set(apd, SQL_DESC_SCALE, v.digits))) &&
           set(apd, SQL_DESC_OCTET_LENGTH, element) &&
           set(apd, SQL_DESC_OCTET_LENGTH_PTR, reinterpret_cast<SQLLEN>(lengths)) &&
           set(apd, SQL_DESC_INDICATOR_PTR, reinterpret_cast<SQLLEN>(lengths)) &&
           set(apd, SQL_DESC_DATA_PTR, reinterpret_cast<SQLLEN>(data));
}

class StorePaths : public ServerSuiteTest<server, configuration> {
protected:
    void SetUp() override
    {
        checkSuite();
        if (HasFatalFailure())
            return;
        for (int i = 0; i < kSources; ++i) {
            ASSERT_TRUE(handles[i].openEnvironment()) << handles[i].error();
            ASSERT_TRUE(handles[i].connectDsn(kDsns[i], "sa", "")) << kDsns[i] << ": " << handles[i].error();
        }
    }
    void TearDown() override
    {
        for (OdbcHandles& h : handles)
            h.close();
    }
    OdbcHandles& on(const char* dsn)
    {
        for (int i = 0; i < kSources; ++i)
            if (std::strcmp(kDsns[i], dsn) == 0)
                return handles[i];
        return handles[0];
    }
    void ok(const std::string& sql)
    {
        SQLHSTMT s = handles[0].newStatement();
        SQLRETURN rc = OdbcHandles::execDirect(s, sql);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << statementDiagnostics(s);
        handles[0].freeStatement(s);
    }
    // The first SQLSTATE of a failed call, "" after success.
    static std::string outcome(SQLRETURN rc, SQLHSTMT s)
    {
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? std::string() : OdbcHandles::state(SQL_HANDLE_STMT, s);
    }
    // What the table holds for an id: "NULL" or "length:text" (the length
    // "-" where it does not tell values apart: a type of fixed size).
    // Read on connection `from` (an index into handles).
    std::vector<std::string> stored(const std::string& table, bool lengths = true, int from = 0)
    {
        std::vector<std::string> out;
        OdbcHandles& reader = handles[from];
        SQLHSTMT s = reader.newStatement();
        if (!SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select id, datalength(v), v from " + table + " order by id"))) {
            ADD_FAILURE() << table << ": " << statementDiagnostics(s);
            return out;
        }
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            SQLINTEGER id = 0, length = 0;
            SQLLEN idn = 0, ln = 0, vn = 0;
            char text[256] = {};
            SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &idn);
            SQLGetData(s, 2, SQL_C_SLONG, &length, 0, &ln);
            SQLGetData(s, 3, SQL_C_CHAR, text, sizeof text, &vn);
            out.push_back(std::to_string(id) + "=" +
                          (vn == SQL_NULL_DATA ? std::string("NULL")
                                               : (!lengths              ? std::string("-")
                                                  : ln == SQL_NULL_DATA ? std::string("?")
                                                                        : std::to_string(length)) +
                                                     ":" + text));
        }
        reader.freeStatement(s);
        return out;
    }

    // Sends the value by a path as the rows first, first + 1, ...; answers
    // the first SQLSTATE of the failure, "" on success.
    // The first diagnostic of the last call (else SQLPutData's first
    // warning) goes to *diag.
    std::string send(const PathInfo& p, const std::string& table, const Bound& v, int first,
                     OdbcDiag* diag = nullptr)
    {
        OdbcHandles& h = on(p.dsn);
        SQLHSTMT s = h.newStatement();
        const std::string sql = "insert into " + table + " values (?, ?)";
        const SQLLEN size = static_cast<SQLLEN>(v.bytes.size());
        const SQLLEN element = size == 0 ? 1 : size;
        std::vector<unsigned char> values(static_cast<std::size_t>(element) * p.sets, 0);
        for (int i = 0; i < p.sets; ++i)
            if (size != 0)
                std::memcpy(values.data() + i * element, v.bytes.data(), v.bytes.size());
        std::vector<SQLINTEGER> ids(p.sets);
        std::vector<SQLLEN> lengths(p.sets, v.null ? SQL_NULL_DATA : size);
        std::vector<SQLUSMALLINT> statuses(p.sets, 0xFFFF);
        SQLULEN processed = 0;
        for (int i = 0; i < p.sets; ++i)
            ids[i] = first + i;
        if (p.sets > 1) {
            SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(p.sets)), 0);
            SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
            SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        }
        SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(size);
        // Given at execution, a NULL is SQLPutData's SQL_NULL_DATA.
        const bool atExecution = p.path == Path::AtExecution || p.path == Path::AtExecutionInPieces;
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, nullptr);
        if (p.path == Path::Descriptor) {
            std::string state;
            if (!bindByDescriptor(s, v, values.data(), element, lengths.data(), &state)) {
                h.freeStatement(s);
                return state;
            }
        }
        SQLRETURN rc = p.path == Path::Descriptor
                           ? SQL_SUCCESS
                           : SQLBindParameter(s, 2, SQL_PARAM_INPUT, v.cType, v.sqlType, v.size, v.digits,
                                              atExecution ? reinterpret_cast<SQLPOINTER>(2) : values.data(), element,
                                              atExecution ? &atExec : lengths.data());
        if (!SQL_SUCCEEDED(rc)) {
            std::string state = "bind " + OdbcHandles::state(SQL_HANDLE_STMT, s);
            h.freeStatement(s);
            return state;
        }
        std::string state;
        OdbcDiag put;   // the first warning of SQLPutData
        if (p.path == Path::Prepared || p.path == Path::PreparedArray) {
            rc = OdbcHandles::prepare(s, sql);
            if (SQL_SUCCEEDED(rc))
                rc = SQLExecute(s);
            state = outcome(rc, s);
        } else {
            rc = OdbcHandles::execDirect(s, sql);
            if (atExecution && rc == SQL_NEED_DATA) {
                SQLPOINTER token = nullptr;
                rc = SQLParamData(s, &token);
                if (rc == SQL_NEED_DATA) {
                    unsigned char none = 0;
                    auto* bytes = size != 0 ? const_cast<unsigned char*>(v.bytes.data()) : &none;
                    const SQLLEN piece = p.path == Path::AtExecutionInPieces && inPieces(v.cType) ? kPiece : size;
                    SQLLEN at = 0;
                    do {
                        const SQLLEN n = v.null ? SQL_NULL_DATA : std::min(piece, size - at);
                        rc = SQLPutData(s, v.null ? nullptr : bytes + at, n);
                        if (rc == SQL_SUCCESS_WITH_INFO && put.state.empty())
                            put = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s).at(0);
                        at += v.null ? size : n;
                    } while (SQL_SUCCEEDED(rc) && at < size);
                    if (SQL_SUCCEEDED(rc))
                        rc = SQLParamData(s, &token);
                }
            }
            state = outcome(rc, s);
        }
        if (diag != nullptr) {
            const std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s);
            *diag = d.empty() ? put : d[0];
        }
        if (p.sets > 1 && state.empty()) {
            EXPECT_EQ(processed, static_cast<SQLULEN>(p.sets)) << p.name;
            // A set with a warning (every set here holds the same value)
            // succeeded with information.
            for (int i = 0; i < p.sets; ++i)
                EXPECT_EQ(statuses[i], rc == SQL_SUCCESS_WITH_INFO ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS)
                    << p.name << " set " << i;
        }
        h.freeStatement(s);
        return state;
    }

    // Three parameter sets, their statuses and the count of sets processed.
    static void arrayOfThree(SQLHSTMT s, SQLUSMALLINT* statuses, SQLULEN* processed)
    {
        SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
        SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
        SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, processed, 0);
    }
    // Binds the id 1 and parameter 2 given at execution, runs the insert
    // into table and asks for parameter 2's data (*atExec and *id stay the
    // execution's).
    static void insertAtExecution(SQLHSTMT s, const std::string& table, SQLSMALLINT cType, SQLSMALLINT sqlType,
                                  SQLULEN size, SQLINTEGER* id, SQLLEN* atExec)
    {
        *id = 1;
        *atExec = SQL_DATA_AT_EXEC;
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id, 0, nullptr);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(s, 2, SQL_PARAM_INPUT, cType, sqlType, size, 0,
                                                   reinterpret_cast<SQLPOINTER>(2), 0, atExec)));
        ASSERT_EQ(OdbcHandles::execDirect(s, "insert into " + table + " values (?, ?)"), SQL_NEED_DATA);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA);
    }

    static constexpr int kSources = 5;
    static constexpr const char* kDsns[kSources] = {"storeplain", "storedirect", "storebulk", "storesmalllong",
                                                    "storelarge"};
    OdbcHandles handles[kSources];
};

TEST_F(StorePaths, EveryPathStoresWhatAPlainInsertOfTheLiteralStores)
{
    int n = 0;
    for (const StoreCase& c : storeCases()) {
        SCOPED_TRACE(c.what);
        const std::string table = "sweep" + std::to_string(n++);
        ok("create table " + table + " (id int not null, v " + c.columnType + " null)");
        // The reference: the literal through one INSERT, as row 0.
        SQLHSTMT s = handles[0].newStatement();
        const std::string refused =
            outcome(OdbcHandles::execDirect(s, "insert into " + table + " values (0, " + c.literal + ")"), s);
        handles[0].freeStatement(s);
        // The stored length tells character and binary values apart ('' is
        // one blank, trailing blanks of varchar go).
        const std::string type = c.columnType;
        const bool lengths = type.find("char") != std::string::npos || type.find("text") != std::string::npos ||
                             type.find("binary") != std::string::npos || type == "image";
        const std::vector<std::string> reference = stored(table, lengths);
        for (std::size_t k = 0; k < std::size(kPaths); ++k) {
            const PathInfo& p = kPaths[k];
            const int first = 10 * static_cast<int>(k + 1);
            EXPECT_EQ(send(p, table, c.value, first), refused) << p.name;
        }
        const std::vector<std::string> rows = stored(table, lengths);
        if (!refused.empty()) {
            EXPECT_TRUE(rows.empty()) << "refused, yet stored: " << rows.front();
            continue;
        }
        ASSERT_EQ(reference.size(), 1u);
        const std::string want = c.parameterStores != nullptr ? std::string("=") + c.parameterStores
                                                              : reference[0].substr(reference[0].find('='));
        std::vector<std::string> expected;
        for (std::size_t k = 0; k < std::size(kPaths); ++k)
            for (int i = 0; i < kPaths[k].sets; ++i)
                expected.push_back(std::to_string(10 * (k + 1) + i) + want);
        std::vector<std::string> got(rows.begin() + (rows.empty() ? 0 : 1), rows.end());
        EXPECT_EQ(got, expected) << "the literal stores " << want;
    }
}

} // namespace

namespace {

// A parameter array of three sets whose middle value the driver refuses (a
// number beyond its column, wide data of an odd byte count): the other two
// are stored, the statuses and the processed count say so, and the
// refusal is the call's diagnostic on its row. Read on a connection no
// path uses.
TEST_F(StorePaths, AParameterArrayWithARefusedValueStoresTheOtherSets)
{
    struct Case {
        const char* what;
        const char* columnType;
        SQLSMALLINT cType, sqlType;
        std::vector<unsigned char> values;   // three elements of equal size
        SQLLEN lengths[3];
        const char* state;
        std::vector<std::string> rows;
    };
    auto ints = [](std::initializer_list<SQLINTEGER> v) {
        std::vector<unsigned char> b(v.size() * sizeof(SQLINTEGER));
        std::memcpy(b.data(), std::data(v), b.size());
        return b;
    };
    const Case cases[] = {
        {"tinyint overflow", "tinyint", SQL_C_SLONG, SQL_TINYINT, ints({7, 256, 9}), {0, 0, 0}, "22003",
         {"1=1:7", "3=1:9"}},
        {"wide data of an odd byte count", "univarchar(10)", SQL_C_WCHAR, SQL_WVARCHAR,
         {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0}, {4, 3, 4}, "22018", {"1=4:ab", "3=4:ef"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (std::size_t k = 0; k < std::size(kPaths); ++k) {
            const PathInfo& p = kPaths[k];
            if (p.sets == 1)
                continue;
            SCOPED_TRACE(std::string(c.what) + " " + p.name);
            const std::string table = "refused" + std::to_string(n++);
            ok("create table " + table + " (id int not null, v " + c.columnType + " null)");
            OdbcHandles& h = on(p.dsn);
            SQLHSTMT s = h.newStatement();
            SQLINTEGER ids[3] = {1, 2, 3};
            std::vector<unsigned char> values = c.values;
            SQLLEN lengths[3] = {c.lengths[0], c.lengths[1], c.lengths[2]};
            SQLUSMALLINT statuses[3] = {0xFFFF, 0xFFFF, 0xFFFF};
            SQLULEN processed = 0;
            arrayOfThree(s, statuses, &processed);
            SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
            SQLBindParameter(s, 2, SQL_PARAM_INPUT, c.cType, c.sqlType, 10, 0, values.data(),
                             static_cast<SQLLEN>(values.size() / 3), lengths);
            const std::string sql = "insert into " + table + " values (?, ?)";
            SQLRETURN rc = p.path == Path::PreparedArray ? OdbcHandles::prepare(s, sql) : SQL_SUCCESS;
            if (SQL_SUCCEEDED(rc))
                rc = p.path == Path::PreparedArray ? SQLExecute(s) : OdbcHandles::execDirect(s, sql);
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << statementDiagnostics(s);
            std::vector<OdbcDiag> diags = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s);
            ASSERT_FALSE(diags.empty());
            EXPECT_EQ(diags[0].state, c.state);
            EXPECT_EQ(diags[0].row, 2);
            EXPECT_EQ(processed, 3u);
            EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
            EXPECT_EQ(statuses[1], SQL_PARAM_ERROR);
            EXPECT_EQ(statuses[2], SQL_PARAM_SUCCESS);
            h.freeStatement(s);
            EXPECT_EQ(stored(table, true, 4), c.rows);
        }
    }
}

// The refused set is the batch's last one to run, after an ignored set:
// the batch still runs, with the first set alone.
TEST_F(StorePaths, ABatchWhoseLastLiveSetIsRefusedRunsTheSetsBeforeIt)
{
    ok("create table refusedlast (id int not null, v tinyint null)");
    OdbcHandles& h = on("storedirect");
    SQLHSTMT s = h.newStatement();
    SQLINTEGER ids[3] = {1, 2, 3}, values[3] = {7, 8, 256};
    SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    SQLUSMALLINT statuses[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    SQLSetStmtAttr(s, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0);
    SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_TINYINT, 0, 0, values, 0, nullptr);
    EXPECT_EQ(OdbcHandles::execDirect(s, "insert into refusedlast values (?, ?)"), SQL_SUCCESS_WITH_INFO)
        << statementDiagnostics(s);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "22003");
    EXPECT_EQ(statuses[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(statuses[2], SQL_PARAM_ERROR);
    h.freeStatement(s);
    EXPECT_EQ(stored("refusedlast"), (std::vector<std::string>{"1=1:7"}));
}

} // namespace

namespace {

// A piece given at execution beyond the value's limit is refused with 22001
// whose text names that limit; the statement then never runs with what is
// left of the value: the execution is abandoned and nothing is stored.
TEST_F(StorePaths, APieceBeyondItsLimitIsRefusedAndTheStatementDoesNotRun)
{
    struct Case {
        const char* what;
        const char* dsn;
        const char* columnType;
        SQLSMALLINT cType, sqlType;
        SQLULEN size;
        std::size_t pieceBytes, pieces;   // every piece a run of 'a' (UTF-16 for SQL_C_WCHAR)
        std::size_t refusedPiece;         // counting from 1
        const char* names;                // what the refusal's text holds
    };
    const Case cases[] = {
        {"wide text past a character column size", "storeplain", "char(10)", SQL_C_WCHAR, SQL_WCHAR, 10, 6, 4, 4,
         "column size of 10 characters"},
        {"narrow text past a varchar column size", "storeplain", "varchar(10)", SQL_C_CHAR, SQL_VARCHAR, 4, 3, 2, 2,
         "column size of 4 characters"},
        {"narrow text past a wide column size", "storeplain", "univarchar(10)", SQL_C_CHAR, SQL_WVARCHAR, 4, 3, 2, 2,
         "column size of 4 characters"},
        {"binary past its column size", "storeplain", "varbinary(10)", SQL_C_BINARY, SQL_VARBINARY, 5, 3, 2, 2,
         "column size of 5 bytes"},
        {"long text past its column size", "storeplain", "text", SQL_C_CHAR, SQL_LONGVARCHAR, 5, 3, 2, 2,
         "column size of 5 characters"},
        {"wide long text past its column size", "storeplain", "unitext", SQL_C_WCHAR, SQL_WLONGVARCHAR, 4, 6, 2, 2,
         "column size of 4 characters"},
        {"long text past DefaultLongDataBuffLen", "storesmalllong", "text", SQL_C_CHAR, SQL_LONGVARCHAR, 0, 600, 2,
         2, "DefaultLongDataBuffLen"},
        {"wide long text past DefaultLongDataBuffLen", "storesmalllong", "unitext", SQL_C_WCHAR, SQL_WLONGVARCHAR,
         0, 600, 2, 2, "1024 bytes"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = "piece" + std::to_string(n++);
        ok("create table " + table + " (id int not null, v " + c.columnType + " null)");
        OdbcHandles& h = on(c.dsn);
        SQLHSTMT s = h.newStatement();
        SQLINTEGER id = 0;
        SQLLEN atExec = 0;
        insertAtExecution(s, table, c.cType, c.sqlType, c.size, &id, &atExec);
        ASSERT_FALSE(HasFatalFailure());
        SQLPOINTER token = nullptr;
        std::string piece;
        for (std::size_t k = 0; k < c.pieceBytes; ++k)
            piece.push_back(c.cType == SQL_C_WCHAR && k % 2 != 0 ? '\0' : 'a');
        for (std::size_t k = 1; k <= c.pieces; ++k) {
            SQLRETURN rc = SQLPutData(s, piece.data(), static_cast<SQLLEN>(piece.size()));
            if (k < c.refusedPiece) {
                EXPECT_EQ(rc, SQL_SUCCESS) << "piece " << k << " " << statementDiagnostics(s);
                continue;
            }
            EXPECT_EQ(rc, SQL_ERROR) << "piece " << k;
            std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s);
            ASSERT_FALSE(d.empty());
            EXPECT_EQ(d[0].state, "22001");
            EXPECT_NE(d[0].message.find(c.names), std::string::npos) << d[0].message;
        }
        // The execution was abandoned with the refusal.
        EXPECT_EQ(SQLParamData(s, &token), SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "HY010");
        // The statement is free for the next execution.
        EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(s, SQL_RESET_PARAMS)));
        EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select 1"))) << statementDiagnostics(s);
        h.freeStatement(s);
        EXPECT_TRUE(stored(table).empty());
    }
}

} // namespace

namespace {

// Values that ODBC's tables of conversions from C to SQL refuse, where the
// server would store the literal: every path refuses them with the
// table's SQLSTATE, in the driver, and stores nothing.
TEST_F(StorePaths, EveryPathRefusesWhatOdbcsConversionTablesRefuse)
{
    struct Case {
        const char* what;
        const char* columnType;
        Bound value;
        const char* state;
        // A column size the descriptor path cannot give (a timestamp's
        // IPD precision is its fraction digits): that path is left out.
        bool bySize = false;
    };
    const Case cases[] = {
        {"a double's fraction into an integer", "int", fixed(SQL_C_DOUBLE, SQL_INTEGER, 1.5), "22001"},
        {"a real's fraction into a smallint", "smallint", fixed(SQL_C_FLOAT, SQL_SMALLINT, 2.25f), "22001"},
        {"a numeric text's fraction into an integer", "int", chars("1.005", SQL_INTEGER), "22001"},
        {"a bit text of 2", "bit", chars("2", SQL_BIT), "22003"},
        {"a bit from an integer of 2", "bit", fixed(SQL_C_SLONG, SQL_BIT, SQLINTEGER{2}), "22003"},
        {"a timestamp with a time part into a date", "date",
         fixed(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, SQL_TIMESTAMP_STRUCT{2000, 1, 2, 3, 4, 5, 0}, 10), "22008"},
        {"a fraction of a whole second", "datetime", stamp(2000, 1, 1, 0, 0, 0, 1000000000u, 3), "22008"},
        // A value has the digits a NULL lacks: a timestamp of column size 1
        // is no timestamp's size, given at execution as well.
        {"a timestamp of column size 1", "datetime",
         fixed(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, SQL_TIMESTAMP_STRUCT{2000, 1, 2, 3, 4, 5, 0}, 1), "HY104",
         true},
        {"a timestamp text of column size 1", "datetime", chars("2000-01-02 03:04:05", SQL_TYPE_TIMESTAMP, 1),
         "HY104", true},
        {"a wide value of half a character", "univarchar(10)", binary({0x61, 0x00, 0x62}, SQL_WVARCHAR), "22018"},
        // The wider form an integer type goes in still holds its own range.
        {"an int beyond an unsigned smallint", "unsigned smallint", fixed(SQL_C_SLONG, SQL_SMALLINT, SQLINTEGER{65536}),
         "22003"},
        {"a bigint beyond an unsigned int", "unsigned int",
         fixed(SQL_C_SBIGINT, SQL_INTEGER, static_cast<SQLBIGINT>(4294967296ll)), "22003"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = "refuse" + std::to_string(n++);
        ok("create table " + table + " (id int not null, v " + c.columnType + " null)");
        for (std::size_t k = 0; k < std::size(kPaths); ++k) {
            const PathInfo& p = kPaths[k];
            if (c.bySize && p.path == Path::Descriptor)
                continue;
            EXPECT_EQ(send(p, table, c.value, 10 * static_cast<int>(k + 1)), c.state) << p.name;
        }
        const std::vector<std::string> rows = stored(table);
        EXPECT_TRUE(rows.empty()) << "refused, yet stored: " << rows.front();
    }
}

} // namespace

namespace {

// A value beyond its column's range is refused by the server, whose message
// names the type the value came as and the column's type (a datetime
// parameter is no VARCHAR).
TEST_F(StorePaths, AnOverflowNamesTheValuesTypeAndTheColumns)
{
    struct Case {
        const char* what;
        const char* columnType;
        Bound value;
        const char* source;
        const char* target;
    };
    const Case cases[] = {
        {"a timestamp past smalldatetime", "smalldatetime", stamp(2080, 1, 1, 0, 0, 0, 0, 3), "DATETIME",
         "SMALLDATETIME"},
        {"text past smalldatetime", "smalldatetime", chars("2080-01-01", SQL_VARCHAR), "VARCHAR", "SMALLDATETIME"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = "overflow" + std::to_string(n++);
        ok("create table " + table + " (id int not null, v " + c.columnType + " null)");
        for (std::size_t k = 0; k < std::size(kPaths); ++k) {
            const PathInfo& p = kPaths[k];
            OdbcDiag diag;
            const std::string state = send(p, table, c.value, 10 * static_cast<int>(k + 1), &diag);
            const std::string& message = diag.message;
            if (p.path == Path::Bulk) {
                // The native bulk rows carry the column's own form: the
                // driver converts and refuses the value itself.
                EXPECT_EQ(state, "22008") << p.name << ": " << message;
                continue;
            }
            EXPECT_EQ(state, "22003") << p.name;
            EXPECT_NE(message.find(std::string("conversion of ") + c.source + " value"), std::string::npos)
                << p.name << ": " << message;
            EXPECT_NE(message.find(std::string("to a ") + c.target + " field"), std::string::npos)
                << p.name << ": " << message;
        }
        EXPECT_TRUE(stored(table).empty());
    }
}

} // namespace

namespace {

// A fraction the parameter's digits cannot hold is cut with 01S07 on
// every path, the digits given by SQLBindParameter or by the IPD's
// precision field alike, and the cut value is stored.
TEST_F(StorePaths, AFractionBeyondTheParametersDigitsIsCutWithAWarning)
{
    struct Case {
        const char* what;
        Bound value;
        const char* stores;
    };
    const Case cases[] = {
        {"a structure at three digits", stamp(2000, 1, 1, 12, 34, 56, 123456000, 3), "2000-01-01 12:34:56.123000"},
        {"a structure at four digits", stamp(2000, 1, 1, 12, 34, 56, 123456000, 4), "2000-01-01 12:34:56.123400"},
        {"a text at three digits", chars("2000-01-01 12:34:56.123456", SQL_TYPE_TIMESTAMP, 23, 3),
         "2000-01-01 12:34:56.123000"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = "fraction" + std::to_string(n++);
        ok("create table " + table + " (id int not null, v bigdatetime null)");
        std::size_t sent = 0;
        for (std::size_t k = 0; k < std::size(kPaths); ++k) {
            const PathInfo& p = kPaths[k];
            sent += static_cast<std::size_t>(p.sets);
            OdbcDiag diag;
            EXPECT_EQ(send(p, table, c.value, 10 * static_cast<int>(k + 1), &diag), "") << p.name;
            EXPECT_EQ(diag.state, "01S07") << p.name << ": " << diag.message;
        }
        const std::vector<std::string> rows = stored(table, false);
        EXPECT_EQ(rows.size(), sent);
        for (const std::string& row : rows)
            EXPECT_EQ(row.substr(row.find('=')), std::string("=-:") + c.stores) << row;
    }
}

} // namespace

namespace {

// Values of several megabytes given at execution in pieces and read back
// with SQLGetData in pieces stay whole: every piece in place, one 01004 a
// cut piece, the length that remains on each call.
TEST_F(StorePaths, ValuesOfSeveralMegabytesGoAndComeBackWhole)
{
    ok("create table large (id int not null, v text null, w unitext null)");
    std::string text(3 * 1024 * 1024 + 11, 'a');
    for (std::size_t k = 0; k < text.size(); ++k)
        text[k] = static_cast<char>('a' + (k * 7 + k / 4096) % 26);
    std::u16string wide(text.begin(), text.end());
    OdbcHandles& h = on("storelarge");
    SQLHSTMT s = h.newStatement();
    SQLINTEGER id = 1;
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, reinterpret_cast<SQLPOINTER>(2), 0,
                     &atExec);
    SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 0, 0, reinterpret_cast<SQLPOINTER>(3), 0,
                     &atExec);
    ASSERT_EQ(OdbcHandles::execDirect(s, "insert into large values (?, ?, ?)"), SQL_NEED_DATA);
    SQLPOINTER token = nullptr;
    SQLRETURN rc = SQLParamData(s, &token);
    constexpr std::size_t kPut = 65536 + 3;
    while (rc == SQL_NEED_DATA) {
        const bool isWide = token == reinterpret_cast<SQLPOINTER>(3);
        const char* bytes = isWide ? reinterpret_cast<const char*>(wide.data()) : text.data();
        const std::size_t size = isWide ? wide.size() * 2 : text.size();
        for (std::size_t at = 0; at < size; at += kPut)
            ASSERT_EQ(SQLPutData(s, const_cast<char*>(bytes + at), static_cast<SQLLEN>(std::min(kPut, size - at))),
                      SQL_SUCCESS)
                << statementDiagnostics(s);
        rc = SQLParamData(s, &token);
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << statementDiagnostics(s);
    h.freeStatement(s);

    s = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select datalength(v), v, w from large")));
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    SQLINTEGER stored = 0;
    SQLGetData(s, 1, SQL_C_SLONG, &stored, 0, nullptr);
    EXPECT_EQ(stored, static_cast<SQLINTEGER>(text.size()));
    const std::pair<SQLUSMALLINT, SQLSMALLINT> reads[] = {{2, SQL_C_CHAR}, {3, SQL_C_WCHAR}};
    for (const auto& [column, cType] : reads) {
        SCOPED_TRACE("column " + std::to_string(column) + " as C type " + std::to_string(cType));
        const std::size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
        const std::string whole =
            unit == 2 ? std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2) : text;
        std::vector<char> buffer(100001);
        std::string joined;
        joined.reserve(whole.size());
        for (int call = 0; call < 1000; ++call) {
            SQLLEN length = 0;
            rc = SQLGetData(s, column, cType, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length);
            if (rc == SQL_NO_DATA)
                break;
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << statementDiagnostics(s);
            ASSERT_EQ(length, static_cast<SQLLEN>(whole.size() - joined.size())) << "call " << call;
            const std::size_t piece =
                std::min(whole.size() - joined.size(), (buffer.size() / unit - 1) * unit);
            const std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s);
            if (rc == SQL_SUCCESS_WITH_INFO) {
                ASSERT_EQ(d.size(), 1u) << "call " << call;
                EXPECT_EQ(d[0].state, "01004");
            } else {
                EXPECT_TRUE(d.empty()) << "call " << call;
            }
            joined.append(buffer.data(), piece);
        }
        EXPECT_EQ(joined.size(), whole.size());
        EXPECT_TRUE(joined == whole);
    }
    h.freeStatement(s);
}

} // namespace

namespace {

// Records set whole with SQLSetDescRec, with the octet length and the
// indicator in buffers of their own, on both SelectMethods: a parameter's
// NULL comes from its indicator whatever its length says, and its length
// (SQL_NTS too) from the octet length; a fetch writes the length and the
// indicator each into its own buffer. An ARD copied from the IRD takes the
// columns' types; a data pointer set on a record whose type is also a C
// type binds the column.
TEST_F(StorePaths, DescriptorRecordsWithTheirOwnLengthAndIndicator)
{
    int n = 0;
    for (const char* dsn : {"storeplain", "storedirect"}) {
        SCOPED_TRACE(dsn);
        const std::string table = "descrec" + std::to_string(n++);
        ok("create table " + table + " (id int not null, v varchar(20) null)");
        OdbcHandles& h = on(dsn);
        SQLHSTMT s = h.newStatement();
        SQLHDESC apd = SQL_NULL_HDESC, ipd = SQL_NULL_HDESC, ard = SQL_NULL_HDESC, ird = SQL_NULL_HDESC;
        SQLGetStmtAttr(s, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr);
        SQLGetStmtAttr(s, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr);
        SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
        SQLGetStmtAttr(s, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr);
        SQLINTEGER id = 0;
        char value[21] = "nine";
        SQLLEN length = 0, indicator = 0;
        ASSERT_EQ(SQLSetDescRec(apd, 1, SQL_C_SLONG, 0, 4, 0, 0, &id, nullptr, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescRec(ipd, 1, SQL_INTEGER, 0, 4, 10, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescRec(apd, 2, SQL_C_CHAR, 0, sizeof value, 0, 0, value, &length, &indicator), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescRec(ipd, 2, SQL_VARCHAR, 0, 20, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
        // (id, octet length, indicator): a length of 3 sends "nin".
        const struct {
            SQLINTEGER id;
            SQLLEN length, indicator;
        } sends[] = {{1, 3, 0}, {2, 4, SQL_NULL_DATA}, {3, SQL_NTS, 0}};
        for (const auto& k : sends) {
            id = k.id;
            length = k.length;
            indicator = k.indicator;
            EXPECT_EQ(OdbcHandles::execDirect(s, "insert into " + table + " values (?, ?)"), SQL_SUCCESS)
                << k.id << " " << statementDiagnostics(s);
        }
        EXPECT_EQ(stored(table), (std::vector<std::string>{"1=3:nin", "2=NULL", "3=4:nine"}));
        SQLFreeStmt(s, SQL_RESET_PARAMS);

        SQLINTEGER got = 0;
        SQLLEN idLength = -7, idIndicator = -7, vLength = -7, vIndicator = -7;
        ASSERT_EQ(SQLSetDescRec(ard, 1, SQL_C_SLONG, 0, 4, 0, 0, &got, &idLength, &idIndicator), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescRec(ard, 2, SQL_C_CHAR, 0, sizeof value, 0, 0, value, &vLength, &vIndicator),
                  SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select id, v from " + table + " order by id")));
        std::vector<std::string> read;
        while (SQLFetch(s) == SQL_SUCCESS)
            read.push_back(std::to_string(got) + " " + std::to_string(idLength) + "/" + std::to_string(idIndicator) +
                           " " + (vIndicator == SQL_NULL_DATA ? std::string("NULL") : std::string(value)) + " " +
                           std::to_string(vLength) + "/" + std::to_string(vIndicator));
        EXPECT_EQ(read, (std::vector<std::string>{"1 4/0 nin 3/0", "2 4/0 NULL -1/-1", "3 4/0 nine 4/0"}));
        SQLFreeStmt(s, SQL_CLOSE);
        SQLFreeStmt(s, SQL_UNBIND);

        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select id, v from " + table + " order by id")));
        ASSERT_EQ(SQLCopyDesc(ird, ard), SQL_SUCCESS);
        SQLSMALLINT count = 0, type = 0;
        SQLPOINTER data = &got;
        SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr);
        SQLGetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, &type, 0, nullptr);
        SQLGetDescField(ard, 1, SQL_DESC_DATA_PTR, &data, 0, nullptr);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(type, SQL_INTEGER);
        EXPECT_EQ(data, nullptr);
        // Nothing is bound: the first row goes by unread.
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
        got = 0;
        idIndicator = -7;
        ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &idIndicator, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &got, 0), SQL_SUCCESS);
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << statementDiagnostics(s);
        EXPECT_EQ(got, 2);
        EXPECT_EQ(idIndicator, 0);
        h.freeStatement(s);
    }
}

// In a parameter array given at execution, a piece refused in one set ends
// the execution at that set: its status says it failed, the sets after it
// stay unused, and the statuses of the sets before it say whether they ran;
// directly and prepared, on both SelectMethods.
TEST_F(StorePaths, ARefusedPieceInAParameterArrayFailsItsSet)
{
    struct Case {
        const char* what;
        const char* columnType;
        SQLSMALLINT sqlType;
        SQLLEN atExec;              // SQL_DATA_AT_EXEC, or SQL_LEN_DATA_AT_EXEC of 5 bytes
        SQLLEN second;              // the second set's length: 2 ("xy" bound), 0 at execution too
        std::size_t refused;        // the set whose second piece is refused (from 0)
        SQLUSMALLINT statuses[3];
        SQLULEN processed;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        // The first set, gathered into the batch the refusal ended, goes
        // with it.
        {"every set at execution", "varchar(5)", SQL_VARCHAR, SQL_DATA_AT_EXEC, 0, 1,
         {SQL_PARAM_UNUSED, SQL_PARAM_ERROR, SQL_PARAM_UNUSED}, 2, {}},
        // A long value's set runs alone: the sets before it ran.
        {"a long value in the last set", "text", SQL_LONGVARCHAR, SQL_LEN_DATA_AT_EXEC(5), 2, 2, {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_ERROR}, 3,
         {"1=3:abc", "2=2:xy"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const char* dsn : {"storeplain", "storedirect"}) {
            for (bool prepared : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + " " + dsn + (prepared ? " prepared" : " direct"));
                const std::string table = "arraypiece" + std::to_string(n++);
                ok("create table " + table + " (id int not null, v " + c.columnType + " null)");
                OdbcHandles& h = on(dsn);
                SQLHSTMT s = h.newStatement();
                SQLINTEGER ids[3] = {1, 2, 3};
                char values[3][5] = {"", "xy", ""};
                SQLLEN lengths[3] = {c.atExec, c.second != 0 ? c.second : c.atExec, c.atExec};
                SQLUSMALLINT statuses[3] = {0xFFFF, 0xFFFF, 0xFFFF};
                SQLULEN processed = 0;
                arrayOfThree(s, statuses, &processed);
                SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
                SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, 5, 0, values, 5, lengths);
                const std::string sql = "insert into " + table + " values (?, ?)";
                SQLRETURN rc = prepared ? OdbcHandles::prepare(s, sql) : SQL_SUCCESS;
                if (SQL_SUCCEEDED(rc))
                    rc = prepared ? SQLExecute(s) : OdbcHandles::execDirect(s, sql);
                ASSERT_EQ(rc, SQL_NEED_DATA) << statementDiagnostics(s);
                SQLPOINTER token = nullptr;
                for (;;) {
                    rc = SQLParamData(s, &token);
                    ASSERT_EQ(rc, SQL_NEED_DATA) << statementDiagnostics(s);
                    ASSERT_EQ(SQLPutData(s, const_cast<char*>("abc"), 3), SQL_SUCCESS);
                    if (static_cast<char*>(token) == values[c.refused])
                        break;
                }
                EXPECT_EQ(SQLPutData(s, const_cast<char*>("def"), 3), SQL_ERROR);
                EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "22001");
                EXPECT_EQ(processed, c.processed);
                for (int i = 0; i < 3; ++i)
                    EXPECT_EQ(statuses[i], c.statuses[i]) << "set " << i;
                h.freeStatement(s);
                EXPECT_EQ(stored(table), c.rows);
            }
        }
    }
}

// A value given at execution that the driver cannot send (UTF-16 with an
// unpaired surrogate) fails SQLParamData with the reason and the parameter
// as two sentences, nothing is stored, and the statement runs the next text.
TEST_F(StorePaths, AValueGivenAtExecutionThatCannotBeSentSaysWhyAndWhich)
{
    ok("create table unsendable (id int not null, v univarchar(10) null)");
    OdbcHandles& h = on("storeplain");
    SQLHSTMT s = h.newStatement();
    SQLINTEGER id = 0;
    SQLLEN atExec = 0;
    insertAtExecution(s, "unsendable", SQL_C_WCHAR, SQL_WVARCHAR, 10, &id, &atExec);
    ASSERT_FALSE(HasFatalFailure());
    SQLPOINTER token = nullptr;
    const char16_t lone[] = {u'a', 0xD83D};
    ASSERT_EQ(SQLPutData(s, const_cast<char16_t*>(lone), sizeof lone), SQL_SUCCESS);
    EXPECT_EQ(SQLParamData(s, &token), SQL_ERROR);
    const std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].state, "22018");
    EXPECT_NE(d[0].message.find("no character. The value of parameter 2 could not be sent"), std::string::npos)
        << d[0].message;
    EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select 1"))) << statementDiagnostics(s);
    h.freeStatement(s);
    EXPECT_TRUE(stored("unsendable").empty());
}

} // namespace

namespace {

// UTF-16 data whose byte count is odd ends in half a character: every path
// (bound, in an array, bulk insert, given at execution whole or in pieces
// that split characters) refuses it with 22018 naming the parameter, as an
// unpaired surrogate is refused, and nothing reaches the table (read on a
// connection no path uses). Whatever SQL type the value is bound as.
TEST_F(StorePaths, WideDataOfAnOddByteCountIsRefusedOnEveryPath)
{
    struct Case {
        const char* what;
        const char* columnType;
        SQLSMALLINT sqlType;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"into univarchar", "univarchar(10)", SQL_WVARCHAR, {'a', 0, 'b'}},
        {"into varchar", "varchar(10)", SQL_VARCHAR, {'a', 0, 'b', 0, 'c'}},
        {"into unitext", "unitext", SQL_WLONGVARCHAR, {'a', 0, 'b'}},
        {"into int", "int", SQL_INTEGER, {'1', 0, '2'}},
        {"of one byte", "univarchar(10)", SQL_WVARCHAR, {'a'}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = "oddwide" + std::to_string(n++);
        ok("create table " + table + " (id int not null, v " + c.columnType + " null)");
        const Bound v{SQL_C_WCHAR, c.sqlType, 10, 0, c.bytes};
        for (std::size_t k = 0; k < std::size(kPaths); ++k) {
            const PathInfo& p = kPaths[k];
            OdbcDiag diag;
            EXPECT_EQ(send(p, table, v, 10 * static_cast<int>(k + 1), &diag), "22018") << p.name;
            EXPECT_NE(diag.message.find("half a character"), std::string::npos) << p.name << ": " << diag.message;
            EXPECT_NE(diag.message.find("arameter 2"), std::string::npos) << p.name << ": " << diag.message;
        }
        const std::vector<std::string> rows = stored(table, true, 4);
        EXPECT_TRUE(rows.empty()) << "refused, yet stored: " << rows.front();
    }
}

// Wide text of SQL_NTS is sent whole, and a wide read into a buffer of an
// odd byte count writes whole characters and a terminator only, never past
// the buffer (SQLGetData and a bound column alike, both SelectMethods).
TEST_F(StorePaths, WideTextOfNtsGoesWholeAndAnOddBufferTakesWholeCharacters)
{
    int n = 0;
    for (const char* dsn : {"storeplain", "storedirect"}) {
        SCOPED_TRACE(dsn);
        const std::string table = "widents" + std::to_string(n++);
        ok("create table " + table + " (id int not null, v univarchar(10) null)");
        OdbcHandles& h = on(dsn);
        SQLHSTMT s = h.newStatement();
        SQLINTEGER id = 1;
        char16_t text[] = u"abcdef";
        SQLLEN nts = SQL_NTS;
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, text, sizeof text, &nts);
        ASSERT_EQ(OdbcHandles::execDirect(s, "insert into " + table + " values (?, ?)"), SQL_SUCCESS)
            << statementDiagnostics(s);
        SQLFreeStmt(s, SQL_RESET_PARAMS);
        EXPECT_EQ(stored(table, true, 4), (std::vector<std::string>{"1=12:abcdef"}));

        // Seven bytes hold two characters and the terminator; the seventh
        // byte stays as it was.
        for (bool bound : {false, true}) {
            SCOPED_TRACE(bound ? "bound" : "SQLGetData");
            unsigned char buffer[9];
            std::memset(buffer, 0xEE, sizeof buffer);
            SQLLEN length = 0;
            if (bound)
                SQLBindCol(s, 1, SQL_C_WCHAR, buffer, 7, &length);
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select v from " + table)));
            SQLRETURN rc = SQLFetch(s);
            if (!bound && SQL_SUCCEEDED(rc))
                rc = SQLGetData(s, 1, SQL_C_WCHAR, buffer, 7, &length);
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "01004");
            EXPECT_EQ(length, 12);
            const unsigned char want[9] = {'a', 0, 'b', 0, 0, 0, 0xEE, 0xEE, 0xEE};
            EXPECT_EQ(std::memcmp(buffer, want, sizeof want), 0)
                << int(buffer[4]) << " " << int(buffer[5]) << " " << int(buffer[6]);
            SQLFreeStmt(s, SQL_CLOSE);
            SQLFreeStmt(s, SQL_UNBIND);
        }
        h.freeStatement(s);
    }
}

} // namespace
