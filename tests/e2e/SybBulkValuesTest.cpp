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
// Entry i holds the same values as the kBigRows row with id i + 1, split into timestamp and time
// text for files and parameter buffers. The two arrays must change together, because
// sameAsReference pairs rows by id.
const char* const kBigText[][2] = {
    {"2000-01-01 00:00:00.123456", "23:59:59.999999"},
    {"9999-12-31 23:59:59.999999", "00:00:00.000001"},
    {"0001-01-01 00:00:00.000000", "12:00:00.500000"},
    {"1753-01-01 00:00:00.000001", "00:00:00.000000"},
};
// Must match the length of both arrays. The NULL row is not counted here: makeBigTables adds it as
// id 5.
constexpr int kBigCount = 4;

class SybBulkValues : public SybBulk {
protected:
    // Creates the empty table under test and a twin named with the suffix "_ref", and fills only
    // the twin. A test loads the first table by the bulk path and then asks sameAsReference
    // whether the two agree.
    void makeBigTables(const std::string& table)
    {
        exec("create table " + table + " (id int not null, a bigdatetime null, b bigtime null)");
        exec("create table " + table + "_ref (id int not null, a bigdatetime null, b bigtime null)");
        for (const char* row : kBigRows)
            exec(std::string("insert into ") + table + "_ref values (" + row + ")");
        // Inserted apart from kBigRows, so each test has to supply its own fifth row of NULLs to
        // reach a match of 5.
        exec("insert into " + table + "_ref values (5, null, null)");
    }
    // The rows of the table that equal their reference row in every value,
    // the NULL row counted when both of its values are NULL.
    std::string sameAsReference(const std::string& table)
    {
        // A missing or altered row drops out of the join and lowers the count. A duplicate id
        // could raise it again, so callers also check storedRows. NULLs need their own test
        // because a NULL compared with = does not count as equal.
        std::vector<std::string> r = rows("select count(*) from " + table + " t, " + table +
                                          "_ref r where t.id = r.id and "
                                          "(t.a = r.a or (t.a is null and r.a is null)) and "
                                          "(t.b = r.b or (t.b is null and r.b is null))");
        // No result row gives an empty string, which fails the caller's comparison with "5"
        // instead of reading past the end of the vector.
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
    // This first line must not be taken for data: the load below is expected to succeed with
    // exactly five rows stored.
    std::string data = "// the reference rows\r\n";
    // For i = 0 this appends "1,2000-01-01 00:00:00.123456,23:59:59.999999" and a line end.
    for (int i = 0; i < kBigCount; ++i)
        data += std::to_string(i + 1) + "," + kBigText[i][0] + "," + kBigText[i][1] + "\r\n";
    // Two empty fields have to arrive as NULLs to match reference row 5.
    data += "5,,\r\n";
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // loadFile opens the file. Binary mode keeps the line ends exactly as written.
    std::ofstream(tempPath("big.csv"), std::ios::binary) << data;
    std::ofstream(tempPath("big.xml"), std::ios::binary)
        << configWith("    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
                      "    <column datatype=\"DATETIME\" scale=\"6\">a</column>\r\n"
                      "    <column datatype=\"TIME\" scale=\"6\">b</column>\r\n");
    // With 0 as the third argument the load has to succeed outright. The tests that expect refused
    // rows to be left out and the rest loaded pass -1 and get SQL_SUCCESS_WITH_INFO.
    EXPECT_EQ(loadFile("bigf", tempPath("big.csv"), 0, tempPath("big.xml"), "", ""), SQL_SUCCESS) << loadStates();
    EXPECT_EQ(storedRows("bigf"), 5);
    EXPECT_EQ(sameAsReference("bigf"), "5");
    // Outside the type's range (no year 0, no 25th hour): the row fails.
    std::ofstream(tempPath("bigbad.csv"), std::ios::binary) << "6,0000-12-31 00:00:00,\r\n7,,24:00:01\r\n";
    std::ofstream(tempPath("bigbad.xml"), std::ios::binary) << readFile(tempPath("big.xml"));
    // Each row has one bad value and one NULL: row 6 a bad timestamp, row 7 a bad time. Both types
    // are thus checked separately.
    EXPECT_EQ(loadFile("bigf", tempPath("bigbad.csv"), -1, tempPath("bigbad.xml"), "", ""), SQL_SUCCESS_WITH_INFO);
    // Still the five rows of the first load: a bad value must cost the whole row, not be stored as
    // NULL.
    EXPECT_EQ(storedRows("bigf"), 5) << loadStates();
}

TEST_F(SybBulkValues, BigDateTimeAndBigTimeGoThroughAParameterArrayToTheMicrosecond)
{
    // This option sends a parameter array as "insert bulk"; the session log is checked for it
    // below.
    connect("bulkbigarray", "EnableBulkLoad=1");
    makeBigTables("biga");
    constexpr int kSets = kBigCount + 1;
    SQLINTEGER ids[kSets];
    // The fixed row width of 32 is also the distance between one set's value and the next, passed
    // as the buffer length when binding. The longest text, 26 characters for a timestamp, fits
    // with its terminator.
    char stamps[kSets][32], times[kSets][32];
    SQLLEN stampLengths[kSets], timeLengths[kSets];
    for (int i = 0; i < kSets; ++i) {
        ids[i] = i + 1;
        // The last set, i = 4, is the NULL row. The flag also guards the lookups below, since
        // kBigText has no entry 4.
        bool null = i == kBigCount;
        std::snprintf(stamps[i], sizeof stamps[i], "%s", null ? "" : kBigText[i][0]);
        std::snprintf(times[i], sizeof times[i], "%s", null ? "" : kBigText[i][1]);
        // SQL_NULL_DATA makes the set's value NULL whatever its buffer holds; SQL_NTS has the
        // length taken from the terminator.
        stampLengths[i] = timeLengths[i] = null ? SQL_NULL_DATA : SQL_NTS;
    }
    // The attribute takes an integer passed through a pointer argument. It has to be set before
    // the execution that sends the array.
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
    // An integer has a fixed size, so the buffer length of 0 is ignored and the driver steps by
    // the size of SQLINTEGER. Without an indicator array no id can be NULL.
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    // Bound and declared as character data, so the text must be converted to bigdatetime on its
    // way into the table without losing digits.
    ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, stamps, sizeof stamps[0],
                               stampLengths),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, times, sizeof times[0],
                               timeLengths),
              SQL_SUCCESS);
    // Binding stored only addresses; the arrays are read during this call and must still be alive
    // and filled.
    SQLRETURN r = OdbcHandles::execDirect(h.stmt, "INSERT INTO biga VALUES (?, ?, ?)");
    EXPECT_TRUE(SQL_SUCCEEDED(r)) << h.stmtState();
    // SQL_RESET_PARAMS drops the bindings but not this attribute, so the set size has to be put
    // back separately.
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    // The stored values alone could not show which path was taken. One entry means all five sets
    // went in a single bulk insert.
    EXPECT_EQ(countOf(sessionLog("bulkbigarray"), "insert bulk biga"), 1u);
    EXPECT_EQ(storedRows("biga"), kSets);
    EXPECT_EQ(sameAsReference("biga"), "5");
}

// An empty binary value is NULL on the wire: bulk insert stores NULL, as
// the same parameters do through plain INSERTs.
TEST_F(SybBulkValues, AnEmptyBinaryParameterIsStoredAsNullAsAnInsertStoresIt)
{
    // Runs the same parameters with bulk loading on and then off, against the same expected rows.
    // Each pass has its own application name and table, so its log entries can be counted apart.
    for (const char* bulk : {"1", "0"}) {
        const std::string app = std::string("bulkempty") + bulk, table = std::string("emptyb") + bulk;
        connect(app, std::string("EnableBulkLoad=") + bulk);
        exec("create table " + table + " (id int not null, v varbinary(4) null, b binary(3) null)");
        SQLINTEGER ids[2] = {1, 2};
        unsigned char bytes[2][4] = {{0}, {0xAB, 0xCD, 0, 0}};
        // Shared by both binary parameters: the first value is empty, not NULL by indicator, and
        // the second is two bytes long.
        SQLLEN lengths[2] = {0, 2};
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
        SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
        SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 4, 0, bytes, 4, lengths);
        // The buffer length is the array's row width, 4, not the column size, 3. With a step of 3
        // the second value would start one byte early and read 00AB instead of ABCD.
        SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 3, 0, bytes, 4, lengths);
        SQLRETURN r = OdbcHandles::execDirect(h.stmt, "INSERT INTO " + table + " VALUES (?, ?, ?)");
        EXPECT_TRUE(SQL_SUCCEEDED(r)) << bulk << " " << h.stmtState();
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
        // The log proves that each pass took the path it was meant to, as the rows are the same
        // either way.
        EXPECT_EQ(countOf(sessionLog(app), "insert bulk " + table), bulk[0] == '1' ? 1u : 0u);
        // The two-byte value comes back as ABCD from the nullable binary(3) column too, with no
        // padding to three bytes.
        EXPECT_EQ(rows("select id, v, b from " + table + " order by id"),
                  (std::vector<std::string>{"1|NULL|NULL", "2|ABCD|ABCD"}))
            << bulk;
        // Ends the session so the next pass can connect with the other option.
        h.close();
    }
}

// "insert bulk" takes the session's own temporary table, as SELECT and
// INSERT do.
TEST_F(SybBulkValues, ATemporaryTableOfTheSessionTakesALoadAndAParameterArray)
{
    // A # table belongs to its session, so creation, file load, parameter array and final query
    // all have to share this connection.
    connect("bulktemp", "EnableBulkLoad=1");
    exec("create table #bulkt (id int not null, name varchar(10) null)");
    // Row 2 ends in an empty unquoted field, which is expected back as NULL.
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
    // One entry from the file load and one from the parameter array.
    EXPECT_EQ(countOf(sessionLog("bulktemp"), "insert bulk #bulkt"), 2u);
    EXPECT_EQ(rows("select id, name from #bulkt order by id"),
              (std::vector<std::string>{"1|one", "2|NULL", "3|three", "4|four"}));
}

TEST_F(SybBulkValues, ALoadBeyondTheColumnLimitAndAnExportToAnUnknownCodePageSayWhy)
{
    connect("bulkwhy");
    std::string columns, described;
    // Goes one past the limit of 1024 that the message must name. The table and the configuration
    // get the same columns, so a mismatch between them cannot be the reason for the refusal.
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
    // The user must be told about the column count, not sent looking for a mistake in the table
    // name.
    EXPECT_EQ(diags[0].message.find("not a valid table name"), std::string::npos) << loadStates();

    exec("create table cpt (id int not null)");
    // The function is looked up by name in the loaded driver module. Taking the type from the
    // declaration keeps the call in step with its signature.
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    ASSERT_NE(exportW, nullptr);
    // Kept in named strings because the call takes pointers to non-const characters, which must
    // stay valid while it runs.
    std::u16string table = u"cpt", file = odbcWide(tempPath("cp.csv"));
    EXPECT_EQ(exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()), reinterpret_cast<SQLWCHAR*>(file.data()),
                      99999, -1, -1, nullptr),
              SQL_ERROR);
    diags = loadDiagnostics();
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].state, "HY000");
    EXPECT_NE(diags[0].message.find("99999"), std::string::npos) << loadStates();
}

// A server whose character set is iso_1: characters it lacks are replaced
// on the way in.
TestServer& latinServer()
{
    // Started on the first call and shared by later ones, so tests that never ask for it do not
    // start it.
    static TestServer* s = startSuiteServer({"--charset", "iso_1"});
    return *s;
}

// A load into a server that lacks some of the file's characters reports each
// value it changed (2736, its row and column, in the log too), and the
// warning tolerance counts them: with 0 the load stops at the first.
TEST_F(SybBulkValues, ALoadIntoASingleByteServerReportsWhatItReplacedAndTheToleranceCountsIt)
{
    connect("bulklatin", "NetworkAddress=127.0.0.1," + std::to_string(latinServer().port()));
    // Rows 1 and 3 hold characters iso_1 lacks; the accented letter in row 2 exists there and must
    // survive unchanged.
    const std::string data = "1,\"\xe2\x82\xac\"\r\n2,\"caf\xc3\xa9\"\r\n3,\"\xf0\x9f\x98\x80\"\r\n";
    std::ofstream(tempPath("latin.csv"), std::ios::binary) << data;
    // Both a bounded and a long text column are tried, each with its matching datatype in the
    // configuration.
    for (const char* column : {"varchar(10)", "text"}) {
        SCOPED_TRACE(column);
        exec("create table w (a int not null, v " + std::string(column) + " null)");
        std::ofstream(tempPath("latin.xml"), std::ios::binary)
            << configWith("    <column datatype=\"INTEGER\" nullable=\"false\">a</column>\r\n" +
                          std::string(column[0] == 'v' ? "    <column datatype=\"VARCHAR\" length=\"10\">v</column>\r\n"
                                                       : "    <column datatype=\"LONGVARCHAR\">v</column>\r\n"));
        // Without this, lines left by the varchar pass could satisfy the log checks of the text
        // pass.
        std::remove(tempPath("latin.log").c_str());
        // The third argument is 0, yet all rows load: a replaced character counts as a warning,
        // not as a failed row.
        EXPECT_EQ(loadFile("w", tempPath("latin.csv"), 0, tempPath("latin.xml"), tempPath("latin.log"), ""),
                  SQL_SUCCESS_WITH_INFO);
        std::vector<OdbcDiag> d = loadDiagnostics();
        // One for row 1 and one for row 3, none for row 2.
        ASSERT_EQ(d.size(), 2u) << loadStates();
        for (const OdbcDiag& one : d)
            EXPECT_NE(one.message.find("was replaced"), std::string::npos) << one.state << " " << one.message;
        EXPECT_EQ(storedRows("w"), 3);
        EXPECT_EQ(rows("select v from w where a = 2"), std::vector<std::string>{"caf\xc3\xa9"});
        const std::string log = readFile(tempPath("latin.log"));
        EXPECT_NE(log.find("Row: 1; column: 2; warning: "), std::string::npos) << log;
        EXPECT_NE(log.find("Row: 3; column: 2; warning: "), std::string::npos) << log;
        EXPECT_EQ(log.find("Row: 2;"), std::string::npos) << log;
        EXPECT_NE(log.find("Number of rows loaded:\t3\r\n"), std::string::npos) << log;
        // No warning tolerated: the first replaced value stops the load.
        exec("delete w");
        // The file and configuration are unchanged; only the trailing arguments turn the earlier
        // success with warnings into an error.
        EXPECT_EQ(loadFile("w", tempPath("latin.csv"), 0, tempPath("latin.xml"), "", "", 0, -1, 0), SQL_ERROR);
        d = loadDiagnostics();
        ASSERT_FALSE(d.empty());
        EXPECT_NE(d.front().message.find("warning tolerance"), std::string::npos) << loadStates();
        // How many rows were stored before the stop is left open; only a complete load would be
        // wrong.
        EXPECT_LT(storedRows("w"), 3);
        // The next pass creates a table of the same name with another column type.
        exec("drop table w");
    }
}

// A row wider than the bulk row format holds is refused with a message that
// names the format's limit (no column of it is at fault), while a row of
// the same values within the limit loads.
TEST_F(SybBulkValues, ARowBeyondTheBulkRowLimitIsRefusedByNameAndOneWithinItLoads)
{
    connect("bulkwiderow");
    exec("create table wr (a varchar(16384) null, b varchar(16384) null, c varchar(16384) null, "
         "d varchar(16384) null)");
    std::string described;
    for (const char* c : {"a", "b", "c", "d"})
        described += std::string("    <column datatype=\"VARCHAR\" length=\"16384\">") + c + "</column>\r\n";
    std::ofstream(tempPath("wr.xml"), std::ios::binary) << configWith(described);
    // Each value fits its varchar(16384) column. Four of 16383 make 65532 bytes, just under the
    // 65535 the message names, so the bytes the row format adds decide the refusal. Four of 16000
    // make 64000 and leave room for them.
    const std::string big(16383, 'x'), within(16000, 'y');
    std::ofstream(tempPath("wr.csv"), std::ios::binary)
        << big << "," << big << "," << big << "," << big << "\r\n"
        << within << "," << within << "," << within << "," << within << "\r\n";
    std::remove(tempPath("wr.log").c_str());
    // The tolerance of -1 lets the load go on from the refused first row to the second.
    EXPECT_EQ(loadFile("wr", tempPath("wr.csv"), -1, tempPath("wr.xml"), tempPath("wr.log"), ""),
              SQL_SUCCESS_WITH_INFO);
    std::vector<OdbcDiag> d = loadDiagnostics();
    ASSERT_EQ(d.size(), 1u) << loadStates();
    EXPECT_EQ(d[0].state, "HY000") << d[0].message;
    EXPECT_NE(d[0].message.find("65535"), std::string::npos) << d[0].message;
    // The single result row also shows that the wide row was not stored, not even cut short.
    EXPECT_EQ(rows("select datalength(a), datalength(d) from wr"), std::vector<std::string>{"16000|16000"});
    const std::string log = readFile(tempPath("wr.log"));
    // Column -1 marks a fault of the row as a whole.
    EXPECT_NE(log.find("Row: 1; column: -1; warning: "), std::string::npos) << log;
}

// A duplicate key, a check and a reference refused inside a bulk batch come
// back in the server's own numbers and states, as a plain INSERT's.
TEST_F(SybBulkValues, ConstraintFailuresInABulkBatchCarryTheServersNumbers)
{
    connect("bulkconstraint", "EnableBulkLoad=1");
    exec("create table cp (a int not null primary key)");
    // Gives cf a valid parent key 1, so that only the value 9 breaks its reference.
    exec("insert into cp values (1)");
    exec("create table cu (a int not null)");
    exec("create unique index cu_a on cu (a)");
    exec("insert into cu values (1)");
    exec("create table cc (a int not null check (a > 0))");
    exec("create table cf (a int not null references cp (a))");
    // Pairs a table with a value its constraint refuses: 1 is already in cu, -1 fails the check of
    // cc, and 9 has no parent in cp.
    struct Refusal {
        const char* table;
        SQLINTEGER bad;
    };
    for (const Refusal& f : {Refusal{"cu", 1}, Refusal{"cc", -1}, Refusal{"cf", 9}}) {
        SCOPED_TRACE(f.table);
        const std::string insert = std::string("insert into ") + f.table + " values (?)";
        SQLINTEGER one = f.bad;
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, nullptr),
                  SQL_SUCCESS);
        // With a set size of 1 this gives the reference diagnostic that the two-row batch below
        // must reproduce.
        EXPECT_EQ(OdbcHandles::execDirect(h.stmt, insert), SQL_ERROR);
        std::vector<OdbcDiag> plain = OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt);
        ASSERT_FALSE(plain.empty());
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        // For cc and cf the first row is good and only the second is refused. For cu both rows are
        // 1 and duplicate the stored key.
        SQLINTEGER values[2] = {1, f.bad};
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, nullptr),
                  SQL_SUCCESS);
        // The return code itself is left open; what must not happen is a success that carries no
        // diagnostic.
        EXPECT_FALSE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, insert)) &&
                     OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt).empty());
        // Has to be read before the calls below, because the next ODBC function on the statement
        // clears its diagnostics.
        std::vector<OdbcDiag> bulk = OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
        bool found = false;
        for (const OdbcDiag& b : bulk) {
            EXPECT_EQ(b.message.find("constraint failed"), std::string::npos) << b.message;
            // Other records may accompany it, but one must agree with the plain INSERT in native
            // number, state and text together.
            found = found || (b.native == plain[0].native && b.state == plain[0].state && b.message == plain[0].message);
        }
        EXPECT_TRUE(found) << plain[0].native << " " << plain[0].state << " " << plain[0].message << " among "
                           << bulk.size() << (bulk.empty() ? "" : ": " + bulk[0].state + " " + bulk[0].message);
        // Shows that the batch really went by the bulk path; the number of entries is not fixed.
        EXPECT_NE(countOf(sessionLog("bulkconstraint"), std::string("insert bulk ") + f.table), 0u);
    }
    // Only the original row remains, so neither the plain nor the bulk duplicates got in.
    EXPECT_EQ(rows("select count(*) from cu"), std::vector<std::string>{"1"});
}

// Triggers do not fire for the rows of a bulk insert, nor do those rows
// show in the next statement's "inserted" table.
TEST_F(SybBulkValues, TriggersDoNotFireForBulkRows)
{
    connect("bulktrigger", "EnableBulkLoad=1");
    exec("create table tg (id int not null)");
    exec("create table tglog (n int not null)");
    // Writes one row each time it fires, even for an empty "inserted" table, so an empty tglog
    // means that it did not fire at all.
    exec("create trigger tg_ins on tg for insert as insert into tglog select count(*) from inserted");
    SQLINTEGER ids[3] = {1, 2, 3};
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "insert into tg values (?)"))) << h.stmtState();
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(countOf(sessionLog("bulktrigger"), "insert bulk tg"), 1u);
    EXPECT_EQ(storedRows("tg"), 3);
    EXPECT_EQ(storedRows("tglog"), 0);
    exec("insert into tg values (4)");
    // The plain INSERT does fire the trigger. A count of 1, not 4, shows that the three bulk rows
    // were not carried over.
    EXPECT_EQ(rows("select n from tglog"), std::vector<std::string>{"1"});
}

// Fields go to columns by position: the first to an identity column, extra
// fields dropped without a word; a NULL for a NOT NULL column with a
// default is refused, not given the default.
TEST_F(SybBulkValues, FieldsGoToColumnsByPosition)
{
    connect("bulkposition");
    exec("create table bp (id numeric(10,0) identity, v varchar(10) not null default 'dflt')");
    // Row 7 has two fields too many, row 8 has an empty v, and row 9 shows that loading continues
    // after a refusal.
    std::ofstream(tempPath("bp.csv"), std::ios::binary) << "7,seven,extra,more\r\n8,\r\n9,nine\r\n";
    std::ofstream(tempPath("bp.xml"), std::ios::binary)
        << configWith("    <column datatype=\"DECIMAL\" precision=\"10\" scale=\"0\">id</column>\r\n"
                      "    <column datatype=\"VARCHAR\" length=\"10\">v</column>\r\n");
    EXPECT_EQ(loadFile("bp", tempPath("bp.csv"), -1, tempPath("bp.xml"), "", ""), SQL_SUCCESS_WITH_INFO)
        << loadStates();
    std::vector<OdbcDiag> d = loadDiagnostics();
    // The one diagnostic is for row 8; the extra fields of row 7 must not add another.
    ASSERT_EQ(d.size(), 1u) << loadStates();
    EXPECT_NE(d[0].message.find("cannot be NULL"), std::string::npos) << d[0].message;
    // The ids are those of the file, so the identity column took the supplied values and did not
    // number the rows itself.
    EXPECT_EQ(rows("select id, v from bp order by id"), (std::vector<std::string>{"7|seven", "9|nine"}));
}

} // namespace
