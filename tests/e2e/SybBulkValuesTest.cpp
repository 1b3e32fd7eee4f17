// Native bulk insert of values that must arrive as an INSERT stores them:
// bigdatetime and bigtime to the microsecond (data file and parameter
// array), an empty binary parameter, a temporary table of the session; and
// the reasons a load or an export is refused (too many columns, an export
// code page that is no character set).
#include "tests/support/SybBulkFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The reference rows, stored by plain INSERTs; the bulk tables must hold
// the same values (compared by the server, to the microsecond).
const char* const kBigRows[] = {
    "1, '2000-01-01 00:00:00.123456', '23:59:59.999999'",
    "2, '9999-12-31 23:59:59.999999', '00:00:00.000001'",
    "3, '0001-01-01 00:00:00.000000', '12:00:00.500000'",
    "4, '1753-01-01 00:00:00.000001', '00:00:00.000000'",
};
const char* const kBigText[][2] = {
    {"2000-01-01 00:00:00.123456", "23:59:59.999999"},
    {"9999-12-31 23:59:59.999999", "00:00:00.000001"},
    {"0001-01-01 00:00:00.000000", "12:00:00.500000"},
    {"1753-01-01 00:00:00.000001", "00:00:00.000000"},
};
constexpr int kBigCount = 4;

class SybBulkValues : public SybBulk {
protected:
    void makeBigTables(const std::string& table)
    {
        exec("create table " + table + " (id int not null, a bigdatetime null, b bigtime null)");
        exec("create table " + table + "_ref (id int not null, a bigdatetime null, b bigtime null)");
        for (const char* row : kBigRows)
            exec(std::string("insert into ") + table + "_ref values (" + row + ")");
        exec("insert into " + table + "_ref values (5, null, null)");
    }
    // The rows of the table that equal their reference row in every value,
    // the NULL row counted when both of its values are NULL.
    std::string sameAsReference(const std::string& table)
    {
        std::vector<std::string> r = rows("select count(*) from " + table + " t, " + table +
                                          "_ref r where t.id = r.id and "
                                          "(t.a = r.a or (t.a is null and r.a is null)) and "
                                          "(t.b = r.b or (t.b is null and r.b is null))");
        return r.empty() ? "" : r[0];
    }
};

TEST_F(SybBulkValues, BigDateTimeAndBigTimeLoadFromAFileToTheMicrosecond)
{
    connect("bulkbigfile");
    makeBigTables("bigf");
    // A value the old encoding lost differs from its reference: the
    // comparison tells microseconds apart.
    EXPECT_EQ(rows("select count(*) from bigf_ref where a = '2000-01-01 00:00:00.123000'"),
              std::vector<std::string>{"0"});
    std::string data = "// the reference rows\r\n";
    for (int i = 0; i < kBigCount; ++i)
        data += std::to_string(i + 1) + "," + kBigText[i][0] + "," + kBigText[i][1] + "\r\n";
    data += "5,,\r\n";
    std::ofstream(tempPath("big.csv"), std::ios::binary) << data;
    std::ofstream(tempPath("big.xml"), std::ios::binary)
        << configWith("    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
                      "    <column datatype=\"DATETIME\" scale=\"6\">a</column>\r\n"
                      "    <column datatype=\"TIME\" scale=\"6\">b</column>\r\n");
    EXPECT_EQ(loadFile("bigf", tempPath("big.csv"), 0, tempPath("big.xml"), "", ""), SQL_SUCCESS) << loadStates();
    EXPECT_EQ(storedRows("bigf"), 5);
    EXPECT_EQ(sameAsReference("bigf"), "5");
    // Outside the type's range (no year 0, no 25th hour): the row fails.
    std::ofstream(tempPath("bigbad.csv"), std::ios::binary) << "6,0000-12-31 00:00:00,\r\n7,,24:00:01\r\n";
    std::ofstream(tempPath("bigbad.xml"), std::ios::binary) << readFile(tempPath("big.xml"));
    EXPECT_EQ(loadFile("bigf", tempPath("bigbad.csv"), -1, tempPath("bigbad.xml"), "", ""), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(storedRows("bigf"), 5) << loadStates();
}

TEST_F(SybBulkValues, BigDateTimeAndBigTimeGoThroughAParameterArrayToTheMicrosecond)
{
    connect("bulkbigarray", "EnableBulkLoad=1");
    makeBigTables("biga");
    constexpr int kSets = kBigCount + 1;
    SQLINTEGER ids[kSets];
    char stamps[kSets][32], times[kSets][32];
    SQLLEN stampLengths[kSets], timeLengths[kSets];
    for (int i = 0; i < kSets; ++i) {
        ids[i] = i + 1;
        bool null = i == kBigCount;
        std::snprintf(stamps[i], sizeof stamps[i], "%s", null ? "" : kBigText[i][0]);
        std::snprintf(times[i], sizeof times[i], "%s", null ? "" : kBigText[i][1]);
        stampLengths[i] = timeLengths[i] = null ? SQL_NULL_DATA : SQL_NTS;
    }
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, stamps, sizeof stamps[0],
                               stampLengths),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, times, sizeof times[0],
                               timeLengths),
              SQL_SUCCESS);
    SQLRETURN r = OdbcHandles::execDirect(h.stmt, "INSERT INTO biga VALUES (?, ?, ?)");
    EXPECT_TRUE(SQL_SUCCEEDED(r)) << h.stmtState();
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(countOf(sessionLog("bulkbigarray"), "insert bulk biga"), 1u);
    EXPECT_EQ(storedRows("biga"), kSets);
    EXPECT_EQ(sameAsReference("biga"), "5");
}

// An empty binary value is NULL on the wire: bulk insert stores NULL, as
// the same parameters do through plain INSERTs.
TEST_F(SybBulkValues, AnEmptyBinaryParameterIsStoredAsNullAsAnInsertStoresIt)
{
    for (const char* bulk : {"1", "0"}) {
        const std::string app = std::string("bulkempty") + bulk, table = std::string("emptyb") + bulk;
        connect(app, std::string("EnableBulkLoad=") + bulk);
        exec("create table " + table + " (id int not null, v varbinary(4) null, b binary(3) null)");
        SQLINTEGER ids[2] = {1, 2};
        unsigned char bytes[2][4] = {{0}, {0xAB, 0xCD, 0, 0}};
        SQLLEN lengths[2] = {0, 2};
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
        SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
        SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 4, 0, bytes, 4, lengths);
        SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 3, 0, bytes, 4, lengths);
        SQLRETURN r = OdbcHandles::execDirect(h.stmt, "INSERT INTO " + table + " VALUES (?, ?, ?)");
        EXPECT_TRUE(SQL_SUCCEEDED(r)) << bulk << " " << h.stmtState();
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
        EXPECT_EQ(countOf(sessionLog(app), "insert bulk " + table), bulk[0] == '1' ? 1u : 0u);
        EXPECT_EQ(rows("select id, v, b from " + table + " order by id"),
                  (std::vector<std::string>{"1|NULL|NULL", "2|ABCD|ABCD"}))
            << bulk;
        h.close();
    }
}

// "insert bulk" takes the session's own temporary table, as SELECT and
// INSERT do.
TEST_F(SybBulkValues, ATemporaryTableOfTheSessionTakesALoadAndAParameterArray)
{
    connect("bulktemp", "EnableBulkLoad=1");
    exec("create table #bulkt (id int not null, name varchar(10) null)");
    std::ofstream(tempPath("temp.csv"), std::ios::binary) << "1,\"one\"\r\n2,\r\n";
    std::ofstream(tempPath("temp.xml"), std::ios::binary)
        << configWith("    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
                      "    <column datatype=\"VARCHAR\" length=\"10\" sourcecodepage=\"UTF-8\">name</column>\r\n");
    EXPECT_EQ(loadFile("#bulkt", tempPath("temp.csv"), 0, tempPath("temp.xml"), "", ""), SQL_SUCCESS)
        << loadStates();
    SQLINTEGER ids[2] = {3, 4};
    char names[2][8] = {"three", "four"};
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
    SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
    SQLLEN nts[2] = {SQL_NTS, SQL_NTS};
    SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, names, sizeof names[0], nts);
    EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "INSERT INTO #bulkt VALUES (?, ?)"))) << h.stmtState();
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(countOf(sessionLog("bulktemp"), "insert bulk #bulkt"), 2u);
    EXPECT_EQ(rows("select id, name from #bulkt order by id"),
              (std::vector<std::string>{"1|one", "2|NULL", "3|three", "4|four"}));
}

TEST_F(SybBulkValues, ALoadBeyondTheColumnLimitAndAnExportToAnUnknownCodePageSayWhy)
{
    connect("bulkwhy");
    std::string columns, described;
    for (int i = 1; i <= 1025; ++i) {
        columns += (i > 1 ? ", c" : "c") + std::to_string(i) + " int null";
        described += "    <column datatype=\"INTEGER\">c" + std::to_string(i) + "</column>\r\n";
    }
    exec("create table widet (" + columns + ")");
    std::ofstream(tempPath("wide.csv"), std::ios::binary) << "1\r\n";
    std::ofstream(tempPath("wide.xml"), std::ios::binary) << configWith(described);
    EXPECT_EQ(loadFile("widet", tempPath("wide.csv"), 0, tempPath("wide.xml"), "", ""), SQL_ERROR);
    std::vector<OdbcDiag> diags = loadDiagnostics();
    ASSERT_FALSE(diags.empty());
    EXPECT_NE(diags[0].message.find("1025 columns"), std::string::npos) << loadStates();
    EXPECT_NE(diags[0].message.find("1024"), std::string::npos) << loadStates();
    EXPECT_EQ(diags[0].message.find("not a valid table name"), std::string::npos) << loadStates();

    exec("create table cpt (id int not null)");
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    ASSERT_NE(exportW, nullptr);
    std::u16string table = u"cpt", file = odbcWide(tempPath("cp.csv"));
    EXPECT_EQ(exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()), reinterpret_cast<SQLWCHAR*>(file.data()),
                      99999, -1, -1, nullptr),
              SQL_ERROR);
    diags = loadDiagnostics();
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].state, "HY000");
    EXPECT_NE(diags[0].message.find("99999"), std::string::npos) << loadStates();
}

} // namespace
