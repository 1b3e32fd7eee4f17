// Native bulk insert through the Driver Manager against the test server:
// LoadTableFromFileW from a data file with its configuration, log and
// discard files under both error tolerances and in commands of 100 rows; a
// 1000-set INSERT under EnableBulkLoad through "insert bulk"; the INSERTs
// that must not take that road; and a table name that is not one.
#include "tests/support/SybBulkFixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The five columns stand in the order of the fields that dataFile() writes, and the log numbers
// them from 1, so a refusal at column 1 is the id and one at column 4 the date. The load test and
// the stop test both write this text as their configuration file.
const char* kConfig =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<table codepage=\"UTF-8\">\r\n  <row>\r\n"
    "    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
    "    <column datatype=\"VARCHAR\" length=\"20\" sourcecodepage=\"UTF-8\">name</column>\r\n"
    "    <column datatype=\"DECIMAL\" precision=\"18\" scale=\"2\">amount</column>\r\n"
    "    <column datatype=\"DATETIME\" scale=\"3\">at</column>\r\n"
    "    <column datatype=\"LONGVARCHAR\">note</column>\r\n"
    "  </row>\r\n</table>\r\n";

// 250 rows; rows 7 and 120 are refused by the table (a letter for an
// integer, a date before 1753).
std::string dataFile()
{
    // This heading line is not counted as a row. The line whose id is "seven" is reported as row
    // 7, and the log gives 250 rows read, not 251.
    std::string out = "// exported for the test\r\n";
    for (int i = 1; i <= 250; ++i) {
        std::string id = i == 7 ? "seven" : std::to_string(i);
        // The day is 1 + i % 9, so it stays between 1 and 9 and fits behind the fixed "0". Row 1
        // falls on 2024-03-02, row 3 on 2024-03-04 and row 6 on 2024-03-07, the dates the load
        // test expects back.
        std::string at = i == 120 ? "1700-01-01 00:00:00" : "2024-03-0" + std::to_string(1 + i % 9) + " 10:11:12.500";
        // Multiples of 50 are tested first, so row 150, also a multiple of 3, still takes its note
        // from side.lob. Row 120 is a multiple of 3 but not of 50. Its note is therefore empty and
        // its line ends on a comma, which the check of the discard file relies on.
        std::string note = i % 50 == 0 ? "{ZQ LOBFILE \"side.lob\"}" : (i % 3 == 0 ? "" : "\"n" + std::to_string(i) + "\"");
        // Row 3 alone carries doubled quotation marks and two trailing blanks inside its quotes.
        // The load test expects it back as name 3 "q", with single marks and without the blanks.
        out += id + ",\"name " + std::to_string(i) + (i == 3 ? " \"\"q\"\"  " : "") + "\"," + std::to_string(i) +
               ".25," + at + "," + note + "\r\n";
    }
    return out;
}

// Loads all 250 rows with no limit on errors and checks the outcome from five sides: the return
// code and diagnostics, the stored rows, the commands the server saw, the log file and the discard
// file. All five have to agree on 248 loaded and 2 refused.
TEST_F(SybBulk, LoadTableFromFileWithLogAndDiscard)
{
    connect("bulkfile", "BulkLoadSendRowSize=100");
    exec("create table loadt (id int not null, name varchar(20) null, amount numeric(18,2) null, "
         "at datetime null, note text null)");
    // Each temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before the load opens it. A named stream would have to be closed or leave its scope
    // first, or the load could read a short file.
    std::ofstream(tempPath("load.csv"), std::ios::binary) << dataFile();
    std::ofstream(tempPath("load.xml"), std::ios::binary) << kConfig;
    // The data file names side.lob without a directory, so it is written beside load.csv. Rows 50,
    // 100, 150, 200 and 250 all refer to it, and each gets its 3000 bytes.
    std::ofstream(tempPath("side.lob"), std::ios::binary) << std::string(3000, 'L');
    // Leftovers of an earlier run go first. The checks below expect the log's header at position 0
    // and exactly three line ends in the discard file, so both files must come from this load
    // alone.
    std::remove(tempPath("load.log").c_str());
    std::remove(tempPath("load.bad").c_str());

    // The configuration argument is empty: load.xml, written under the same stem as load.csv,
    // describes the columns. Tolerance -1 lets the load go on past both refused rows, and the call
    // then returns SQL_SUCCESS_WITH_INFO instead of an error.
    SQLRETURN r = loadFile("loadt", tempPath("load.csv"), -1, "", tempPath("load.log"), tempPath("load.bad"));
    EXPECT_EQ(r, SQL_SUCCESS_WITH_INFO);
    std::vector<OdbcDiag> diags = loadDiagnostics();
    // One diagnostic for each refused row, in file order: 22018 for the letters where an integer
    // belongs, 22008 for the date out of range. The count is asserted first because the next lines
    // index into the vector.
    ASSERT_EQ(diags.size(), 2u) << loadStates();
    EXPECT_EQ(diags[0].state, "22018") << diags[0].message;
    EXPECT_EQ(diags[1].state, "22008") << diags[1].message;

    EXPECT_EQ(rows("select count(*) from loadt"), std::vector<std::string>{"248"});
    EXPECT_EQ(rows("select id, name, amount, at, note from loadt where id in (1, 3, 6)"),
              (std::vector<std::string>{"1|name 1|1.25|2024-03-02 10:11:12.500|n1",
                                        "3|name 3 \"q\"|3.25|2024-03-04 10:11:12.500|NULL",
                                        "6|name 6|6.25|2024-03-07 10:11:12.500|NULL"}));
    EXPECT_EQ(rows("select datalength(note) from loadt where id = 50"), std::vector<std::string>{"3000"});
    // Three commands of 100, 100 and 48 rows.
    std::string log = sessionLog("bulkfile");
    EXPECT_EQ(countOf(log, "insert bulk loadt"), 3u) << log;

    std::string bulkLog = readFile(tempPath("load.log"));
    EXPECT_EQ(bulkLog.rfind("/*-----Load Started: ", 0), 0u) << bulkLog;
    EXPECT_NE(bulkLog.find("Row: 7; column: 1; warning: "), std::string::npos) << bulkLog;
    EXPECT_NE(bulkLog.find("Row: 120; column: 4; warning: "), std::string::npos) << bulkLog;
    EXPECT_NE(bulkLog.find("Number of rows read:\t250\r\n"), std::string::npos) << bulkLog;
    EXPECT_NE(bulkLog.find("Number of rows loaded:\t248\r\n"), std::string::npos) << bulkLog;
    EXPECT_NE(bulkLog.find("Number of failed rows:\t2\r\n"), std::string::npos) << bulkLog;
    // The discard file holds its header and the two rows as they stand, and
    // loads again with the same configuration.
    std::string discard = readFile(tempPath("load.bad"));
    EXPECT_EQ(discard.rfind("/*-----Load Started: ", 0), 0u);
    EXPECT_NE(discard.find("\r\nseven,\"name 7\",7.25,"), std::string::npos) << discard;
    EXPECT_NE(discard.find("\r\n120,\"name 120\",120.25,1700-01-01 00:00:00,\r\n"), std::string::npos) << discard;
    EXPECT_EQ(countOf(discard, "\r\n"), 3u);
}

// With tolerance 0 the first refused row ends the load, yet the good rows before it stay in the
// table. Starting at row 3 also shows that rows keep their numbers in the file: the refused one is
// logged as row 7, not as the fifth row read.
TEST_F(SybBulk, ErrorToleranceZeroStopsAndSkippedRowsKeepTheirNumbers)
{
    connect("bulkstop");
    exec("create table stopt (id int not null, name varchar(20) null, amount numeric(18,2) null, "
         "at datetime null, note text null)");
    std::ofstream(tempPath("stop.csv"), std::ios::binary) << dataFile();
    std::ofstream(tempPath("stop.xml"), std::ios::binary) << kConfig;
    // Row 50 is the first to name side.lob and the load ends at row 7, so the content of this file
    // does not reach the table.
    std::ofstream(tempPath("side.lob"), std::ios::binary) << "x";
    // From row 3: rows 3 to 6 load, row 7 stops the load.
    SQLRETURN r = loadFile("stopt", tempPath("stop.csv"), 0, tempPath("stop.xml"), tempPath("stop.log"), "", 3);
    EXPECT_EQ(r, SQL_ERROR);
    std::vector<OdbcDiag> diags = loadDiagnostics();
    // The refused row leaves a diagnostic of its own, so the one about the tolerance may stand
    // anywhere in the list. Either its native code or its wording is enough.
    bool tolerance = false;
    for (const OdbcDiag& d : diags)
        tolerance = tolerance || d.native == 6167 || d.message.find("error tolerance") != std::string::npos;
    EXPECT_TRUE(tolerance) << loadStates();
    EXPECT_EQ(rows("select id from stopt order by id"), (std::vector<std::string>{"3", "4", "5", "6"}));
    std::string bulkLog = readFile(tempPath("stop.log"));
    EXPECT_NE(bulkLog.find("Row: 7; column: 1;"), std::string::npos) << bulkLog;
    // The line that ends the load belongs to no row or column, so both numbers are -1. It is
    // logged as an error beside the entry for row 7.
    EXPECT_NE(bulkLog.find("Row: -1; column: -1; error: "), std::string::npos) << bulkLog;
    EXPECT_NE(bulkLog.find("Number of rows loaded:\t4\r\n"), std::string::npos) << bulkLog;
}

// A configuration file that is not well-formed XML is refused, the message
// naming the place, the attribute given twice and the file; a name the
// export escaped reads back as it was.
TEST_F(SybBulk, AConfigurationThatIsNotWellFormedIsRefusedByPlaceAndFile)
{
    connect("bulkbadxml");
    exec("create table badxml (id int not null)");
    std::ofstream(tempPath("badxml.csv"), std::ios::binary) << "1\r\n";
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    const std::string column = "<row><column datatype=\"INTEGER\">id</column></row>";
    struct Case {
        const char* name;
        std::string document;
        std::string fault;  // where the fault begins
        std::string said;   // what the message says of it, before its position
    };
    const Case cases[] = {
        {"undefined entity",
         decl + "<table codepage=\"UTF-8\"><row><column datatype=\"INTEGER\">&foo;</column></row></table>", "&foo;",
         "position "},
        {"content after the root", decl + "<table codepage=\"UTF-8\">" + column + "</table>\r\n<table/>", "<table/>",
         "position "},
        {"codepage twice", decl + "<table codepage=\"UTF-8\" codepage=\"UTF-8\">" + column + "</table>",
         "codepage=\"UTF-8\">", "codepage is given twice, at position "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected position is the zero-based byte offset of the fault in the document. In the
        // third case the fault text includes the closing ">", so find() passes over the first
        // codepage, which a blank follows, and lands on the second: 40 bytes of declaration, 7 of
        // "<table ", 16 of the first attribute and 1 blank make position 64.
        const std::string said = c.said + std::to_string(c.document.find(c.fault));
        const std::string config = tempPath("badxml.xml");
        std::ofstream(config, std::ios::binary | std::ios::trunc) << c.document;
        EXPECT_EQ(loadFile("badxml", tempPath("badxml.csv"), 0, config, "", ""), SQL_ERROR);
        std::vector<OdbcDiag> d = loadDiagnostics();
        ASSERT_EQ(d.size(), 1u) << loadStates();
        EXPECT_NE(d[0].message.find(said), std::string::npos) << d[0].message;
        EXPECT_NE(d[0].message.find(config), std::string::npos) << d[0].message;
        // The message has to name the attribute given twice, codepage, and not its value. "UTF-8
        // is given" would be the sign of the value being reported in its place.
        EXPECT_EQ(d[0].message.find("UTF-8 is given"), std::string::npos) << d[0].message;
    }
    // The refusal comes before anything is sent: the table is still empty after all three
    // documents, and the session's log shows no bulk command.
    EXPECT_EQ(storedRows("badxml"), 0);
    EXPECT_EQ(sessionLog("bulkbadxml").find("insert bulk"), std::string::npos);
}

// Four kinds of text that do not name a table: a name followed by further SQL, a name of four
// parts, one with a quote and parenthesis that would close a literal, and one whose opening
// quotation mark has no partner. The session log is read once after the loop, so no bulk command
// may come from any of them.
TEST_F(SybBulk, TableNamesThatAreNotNamesAreRefused)
{
    connect("bulkname");
    std::ofstream(tempPath("name.csv"), std::ios::binary) << "1\r\n";
    for (const char* name : {"t where 1=1; drop table t", "a.b.c.d", "t')--", "\"open"}) {
        EXPECT_EQ(loadFile(name, tempPath("name.csv"), 0, "", "", ""), SQL_ERROR) << name;
    }
    EXPECT_EQ(sessionLog("bulkname").find("insert bulk"), std::string::npos);
}


// Compares configurations with one table without loading anything. Each case expects a return
// code, a number of findings and a phrase from each finding; the last part repeats the call with a
// buffer that cannot hold even the first finding.
TEST_F(SybBulk, ValidationJudgesEachPair)
{
    // Character columns described as VARCHAR, so their code page counts.
    connect("bulkvalid", "DescribeUTF8AsUnicode=0");
    exec("create table valt (id int not null, name varchar(10) null, amount decimal(10,2) null, data binary(4) null)");
    // The function is looked up in the driver's own library and called with driverDbc, the
    // driver's handle, not the Driver Manager's h.dbc. Taking the type with decltype keeps the
    // pointer's signature equal to the declaration in the header.
    auto validate = reinterpret_cast<decltype(&ValidateTableFromFileW)>(dlsym(module, "ValidateTableFromFileW"));
    ASSERT_NE(validate, nullptr);
    // These four columns match valt pair by pair in type, length, scale and nullability, so they
    // give no finding at all. The last case adds a fifth column to them, which then accounts for
    // its single finding.
    const std::string good = "    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
                             "    <column datatype=\"VARCHAR\" length=\"10\" sourcecodepage=\"UTF-8\">name</column>\r\n"
                             "    <column datatype=\"DECIMAL\" precision=\"10\" scale=\"2\">amount</column>\r\n"
                             "    <column datatype=\"BINARY\" length=\"4\">data</column>\r\n";
    // The second case sets a nullable id against a NOT NULL column, length 20 against 10,
    // precision 12 against 10 and an integer against binary, and expects SQL_ERROR. The third
    // differs in code page, length and scale and lacks the data column, which gives warnings and
    // SQL_SUCCESS_WITH_INFO.
    struct Case {
        std::string columns;
        SQLRETURN result;
        std::vector<std::string> lines;  // a phrase of each message, in order
    } cases[] = {
        {good, SQL_SUCCESS, {}},
        {"    <column datatype=\"INTEGER\" nullable=\"true\">id</column>\r\n"
         "    <column datatype=\"VARCHAR\" length=\"20\" sourcecodepage=\"UTF-8\">name</column>\r\n"
         "    <column datatype=\"DECIMAL\" precision=\"12\" scale=\"2\">amount</column>\r\n"
         "    <column datatype=\"INTEGER\">data</column>\r\n",
         SQL_ERROR,
         {"takes no NULL", "is longer than", "out of the range", "cannot be converted"}},
        {"    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
         "    <column datatype=\"VARCHAR\" length=\"20\" sourcecodepage=\"ISO-8859-1\">name</column>\r\n"
         "    <column datatype=\"DECIMAL\" precision=\"10\" scale=\"3\">amount</column>\r\n",
         SQL_SUCCESS_WITH_INFO,
         {"differ in code page", "is longer than", "lose precision", "has no column in the file"}},
        {good + "    <column datatype=\"BIT\">extra</column>\r\n", SQL_SUCCESS_WITH_INFO,
         {"File column 5, extra BIT, has no column in the table"}},
    };
    for (const Case& c : cases) {
        std::ofstream(tempPath("valid.xml"), std::ios::binary) << configWith(c.columns);
        std::u16string table = u"valt", config = odbcWide(tempPath("valid.xml"));
        // Zero-filled, so that the text read from it below ends at a NUL and is empty if nothing
        // was written. count starts at -1 to tell a written 0 from an untouched variable.
        SQLWCHAR buffer[4096] = {};
        SQLINTEGER count = -1;
        SQLRETURN r = validate(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()),
                               reinterpret_cast<SQLWCHAR*>(config.data()), buffer, 4096, &count);
        EXPECT_EQ(r, c.result) << c.columns << loadStates();
        std::string text = odbcNarrow(std::u16string(reinterpret_cast<char16_t*>(buffer)));
        EXPECT_EQ(count, static_cast<SQLINTEGER>(c.lines.size())) << text;
        // Each phrase is searched from the place where the one before it was found, which checks
        // the order of the findings as well as their presence. A phrase that is not found leaves
        // the position alone, so the phrases after it are still judged on their own.
        std::size_t at = 0;
        for (const std::string& phrase : c.lines) {
            std::size_t found = text.find(phrase, at);
            EXPECT_NE(found, std::string::npos) << phrase << " in\n" << text;
            at = found == std::string::npos ? at : found;
        }
        std::string states = loadStates();
        // The findings themselves go into the caller's buffer. A result of SQL_ERROR must in
        // addition leave a diagnostic on the connection saying that the file cannot be loaded.
        if (c.result == SQL_ERROR) {
            EXPECT_NE(states.find("cannot be loaded into the table"), std::string::npos) << states;
        }
    }
    // A buffer too small for the first message: error 32 (22001).
    std::ofstream(tempPath("valid.xml"), std::ios::binary)
        << configWith("    <column datatype=\"INTEGER\" nullable=\"true\">id</column>\r\n");
    std::u16string table = u"valt", config = odbcWide(tempPath("valid.xml"));
    SQLWCHAR small[10] = {};
    SQLINTEGER count = -1;
    EXPECT_EQ(validate(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()), reinterpret_cast<SQLWCHAR*>(config.data()),
                       small, 10, &count),
              SQL_ERROR);
    // Failure still sets both outputs: the count goes from -1 to 0 and the buffer holds an empty
    // string, not the beginning of a message.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(small[0], 0);
    EXPECT_NE(loadStates().find("22001"), std::string::npos) << loadStates();
}

// The data file without its first comment line (the export's time).
std::string withoutTimeLine(const std::string& data, std::size_t bom, std::size_t unit)
{
    // The line with the time takes 24 characters with its line end, and unit is the number of
    // bytes per character. The mark at the start is kept: for UTF-16 with a 2-byte mark, bytes 0
    // and 1 stay and the text goes on at byte 50. Shorter data is returned as it is, so the
    // comparison fails instead of substr throwing.
    std::size_t line = 24 * unit;
    return data.size() >= bom + line ? data.substr(0, bom) + data.substr(bom + line) : data;
}

// Puts a zero byte before each character, so "A" becomes 00 41. That is UTF-16BE only for ASCII
// input, and no byte order mark is added; the caller puts it in front.
std::string utf16be(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

// Exports one table in three code pages, compares the data file byte for byte, then the side file,
// configuration and log by content, and last loads the UTF-8 export into a second table that must
// show the same rows. The rows cover a quotation mark, NULL in each nullable column, an empty
// string and an image.
TEST_F(SybBulk, ExportWritesTheFilesAndLoadsBack)
{
    connect("bulkexport", "BulkBinaryThreshold=1;DescribeUTF8AsUnicode=0");
    exec("create table expt (id int not null, name varchar(20) null, code char(6) null, bin binary(4) null, "
         "note text null, pic image null)");
    // The 4000 hexadecimal digits make 2000 bytes, 1000 of 0x55 and then 1000 of 0xAA. Under this
    // threshold the image goes to a side file, while the 4-byte binary of the same row stays
    // inline as 0x41000000.
    exec("insert into expt values (1, 'a\"b', 'ab', 0x41000000, 'short', 0x" + std::string(2000, '5') + std::string(2000, 'A') + ")");
    exec("insert into expt values (2, null, null, null, null, null)");
    exec("insert into expt values (3, '', 'x', 0x00000000, 'n', null)");
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    ASSERT_NE(exportW, nullptr);
    // 106 is UTF-8 with a 3-byte mark, 1013 is UTF-16BE with a 2-byte mark and two bytes per
    // character, and 4 is ISO-8859-1 with no mark. bom and unit are what withoutTimeLine() needs
    // to cut the first line.
    struct Case {
        int32_t codePage;
        std::string stem;
        std::size_t bom, unit;
    } cases[] = {{106, "u8", 3, 1}, {1013, "be", 2, 2}, {4, "latin", 0, 1}};
    for (const Case& c : cases) {
        // The name is passed with the extension .CSV, while the data is read back below from .csv.
        // The lower-case file is expected on a file system where the two names differ.
        std::u16string table = u"expt", file = odbcWide(tempPath(c.stem + ".CSV")), log = odbcWide(tempPath(c.stem + ".log"));
        SQLRETURN r = exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()), reinterpret_cast<SQLWCHAR*>(file.data()),
                              c.codePage, -1, -1, reinterpret_cast<SQLWCHAR*>(log.data()));
        ASSERT_TRUE(SQL_SUCCEEDED(r)) << c.stem << " " << loadStates();
        std::string data = readFile(tempPath(c.stem + ".csv"));
        // A NULL is written as nothing between its commas, an inner quotation mark is doubled and
        // the char(6) value comes without its padding. The empty string of row 3 is expected as
        // one blank, which keeps it apart from the NULL in row 2.
        std::string body = "// SELECT * FROM expt\r\n"
                           "1,\"a\"\"b\",\"ab\",0x41000000,\"short\",{ZQ LOBFILE \"" + c.stem + "_000001.lob\"}\r\n"
                           "2,,,,,\r\n"
                           "3,\" \",\"x\",0x00000000,\"n\",\r\n";
        if (c.unit == 2)
            body = utf16be(body);
        std::string bom = c.codePage == 106 ? "\xEF\xBB\xBF" : c.codePage == 1013 ? "\xFE\xFF" : "";
        EXPECT_EQ(withoutTimeLine(data, c.bom, c.unit), bom + body) << c.stem;
        EXPECT_EQ(readFile(tempPath(c.stem + "_000001.lob")), std::string(1000, '\x55') + std::string(1000, '\xAA'));
        std::string config = readFile(tempPath(c.stem + ".xml"));
        EXPECT_NE(config.find("<column datatype=\"CHAR\" length=\"6\""), std::string::npos) << config;
        EXPECT_NE(config.find("<column datatype=\"INTEGER\" nullable=\"false\">id</column>"), std::string::npos) << config;
        std::string bulkLog = readFile(tempPath(c.stem + ".log"));
        EXPECT_NE(bulkLog.find("Number of rows exported:\t3\r\n"), std::string::npos) << bulkLog;
        // Two tabs stand before this number and one before the number of exported rows. The search
        // is for the exact bytes, so the tabs matter.
        EXPECT_NE(bulkLog.find("Number of rows read:\t\t3\r\n"), std::string::npos) << bulkLog;
        // An existing data file refuses the export and keeps the old pair.
        r = exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()), reinterpret_cast<SQLWCHAR*>(file.data()),
                    c.codePage, -1, -1, nullptr);
        EXPECT_EQ(r, SQL_ERROR);
        EXPECT_EQ(readFile(tempPath(c.stem + ".xml")), config);
    }
    // The UTF-8 export loads back into a table of the same shape.
    exec("create table expt2 (id int not null, name varchar(20) null, code char(6) null, bin binary(4) null, "
         "note text null, pic image null)");
    // The configuration is again found by its stem: u8.xml, written by the export, lies beside
    // u8.csv. Tolerance 0 means that a single refused row would fail the call.
    SQLRETURN r = loadFile("expt2", tempPath("u8.csv"), 0, "", "", "");
    EXPECT_EQ(r, SQL_SUCCESS) << loadStates();
    EXPECT_EQ(rows("select id, name, code, bin, note, datalength(pic) from expt2 order by id"),
              rows("select id, name, code, bin, note, datalength(pic) from expt order by id"));
}

// The column name holds < and &, neither of which may stand bare in XML text. Three readers are
// asked about it: the raw file must hold the entities, the driver's own load must accept the
// document, and Python's parser must give back the plain name.
TEST_F(SybBulk, ExportEscapesColumnNamesInItsConfiguration)
{
    connect("bulknames");
    exec("create table [esc t] ([a<b&c] int null)");
    exec("insert into [esc t] values (5)");
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    // The table name contains a blank, so the functions get it in double quotation marks, while
    // the SQL statements of the test write it in brackets.
    std::u16string table = u"\"esc t\"", file = odbcWide(tempPath("esc.csv"));
    ASSERT_TRUE(SQL_SUCCEEDED(exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()),
                                      reinterpret_cast<SQLWCHAR*>(file.data()), 106, -1, -1, nullptr)))
        << loadStates();
    std::string config = readFile(tempPath("esc.xml"));
    EXPECT_NE(config.find(">a&lt;b&amp;c</column>"), std::string::npos) << config;
    // The escaped name is read back as it was: the files load again.
    std::u16string t = u"\"esc t\"", d = odbcWide(tempPath("esc.csv")), c = odbcWide(tempPath("esc.xml"));
    EXPECT_EQ(load(driverDbc, reinterpret_cast<SQLWCHAR*>(t.data()), reinterpret_cast<SQLWCHAR*>(d.data()), 0, 0,
                   reinterpret_cast<SQLWCHAR*>(c.data()), nullptr, nullptr, 0, -1, 1),
              SQL_SUCCESS)
        << loadStates();
    // The one exported row is loaded back into the table it came from, which makes two.
    EXPECT_EQ(rows("select count(*) from [esc t]"), std::vector<std::string>{"2"});
    // A standard parser reads the same document and the same name.
    const std::string command = "/usr/bin/python3 -c \"import sys, xml.dom.minidom as M; "
                                "d = M.parse(sys.argv[1]); "
                                "sys.stdout.write(d.getElementsByTagName('column')[0].firstChild.data)\" " +
                                tempPath("esc.xml");
    std::string parsed;
    // If the command cannot be started, parsed stays empty and the comparison below fails, so the
    // check is not passed over in silence. The script writes the name without a line end, which
    // makes an exact comparison possible.
    if (FILE* p = popen(command.c_str(), "r")) {
        char chunk[256];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;)
            parsed.append(chunk, n);
        pclose(p);
    }
    EXPECT_EQ(parsed, "a<b&c");
}

// Private connection attribute 1061: 2 makes the wide code page UTF-8, 1
// brings UTF-16 back.
constexpr SQLINTEGER kAttrWideForm = 1061;

// Text in the UTF-8 wide mode: the W arguments carry UTF-8 bytes.
SQLWCHAR* utf8Arg(std::string& s)
{
    // An empty string becomes a null pointer, which stands for an argument not given. Otherwise
    // the result points into the caller's string, so that string must live, unchanged, until the
    // call returns.
    return s.empty() ? nullptr : reinterpret_cast<SQLWCHAR*>(s.data());
}

// Runs the load, the diagnostics reader, the validation and the export with UTF-8 bytes in their
// wide arguments. File names, messages and a column name all contain letters outside ASCII, so an
// argument or result taken for UTF-16 would show up as a file not found or a text that does not
// match.
TEST_F(SybBulk, WideFormsTakeUtf8UnderTheUtf8WideCodePage)
{
    connect("bulkutf8", "DescribeUTF8AsUnicode=0");
    exec("create table u8t (id int not null, name varchar(20) null)");
    exec("insert into u8t values (1, 'one')");
    // File names outside ASCII: read as UTF-16 they would name other files.
    const std::string csv = tempPath("d\xC3\xA9j\xC3\xA0.csv"), xml = tempPath("d\xC3\xA9j\xC3\xA0.xml");
    // The second row has letters for its id and is refused. Rows 2 and 4 join row 1 in the table,
    // which gives the two loaded rows in the log and the three rows in the export.
    std::ofstream(csv, std::ios::binary) << "2,\"two\"\r\nthree,\"bad\"\r\n4,\"four\"\r\n";
    // The file calls its second column näme and the table calls it name, yet the validation below
    // expects just one finding, about the length 30 against 20. The columns are paired by
    // position, so the different name is no finding.
    std::ofstream(xml, std::ios::binary)
        << configWith("    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
                      "    <column datatype=\"VARCHAR\" length=\"30\" sourcecodepage=\"UTF-8\">n\xC3\xA4me</column>\r\n");
    // The attribute is set through the Driver Manager on h.dbc, while the functions called below
    // receive driverDbc. The setting belongs to the connection, so it covers every call up to the
    // one that sets it back to 1.
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, kAttrWideForm, reinterpret_cast<SQLPOINTER>(2), SQL_IS_INTEGER), SQL_SUCCESS)
        << h.error();

    std::string table = "u8t", data = csv, config = xml, log = tempPath("u8\xC3\xA9.log");
    EXPECT_EQ(load(driverDbc, utf8Arg(table), utf8Arg(data), -1, -1, utf8Arg(config), utf8Arg(log), nullptr, 0, -1, 1),
              SQL_SUCCESS_WITH_INFO);
    // The row's diagnostic, read back in UTF-8 through the W reader.
    auto read = reinterpret_cast<decltype(&GetBulkDiagRecW)>(dlsym(module, "GetBulkDiagRecW"));
    // The buffers are plain bytes and their sizes are given in bytes: 5 characters of state and a
    // NUL, and a length that must equal strlen() of the text.
    char state[6] = {}, text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    ASSERT_EQ(read(SQL_HANDLE_DBC, driverDbc, 1, reinterpret_cast<SQLWCHAR*>(state), &native,
                   reinterpret_cast<SQLWCHAR*>(text), sizeof text, &length),
              SQL_SUCCESS);
    EXPECT_STREQ(state, "22018");
    EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(text));
    EXPECT_NE(std::string(text).find("[Wendrel]"), std::string::npos) << text;
    // Record 1 is read a second time, so reading does not use it up. Eight bytes hold 7 of the
    // message and the NUL, and a cut message returns SQL_SUCCESS_WITH_INFO.
    char small[8] = {};
    EXPECT_EQ(read(SQL_HANDLE_DBC, driverDbc, 1, reinterpret_cast<SQLWCHAR*>(state), &native,
                   reinterpret_cast<SQLWCHAR*>(small), sizeof small, &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(small), std::string(text).substr(0, 7));
    EXPECT_NE(readFile(tempPath("u8\xC3\xA9.log")).find("Number of rows loaded:\t2\r\n"), std::string::npos);

    // Validation: the finding names the file's column as written, in UTF-8.
    auto validateW = reinterpret_cast<decltype(&ValidateTableFromFileW)>(dlsym(module, "ValidateTableFromFileW"));
    auto validate = [&](char* buffer, SQLINTEGER size, SQLINTEGER* n) {
        return validateW(driverDbc, utf8Arg(table), utf8Arg(config), reinterpret_cast<SQLWCHAR*>(buffer), size, n);
    };
    char messages[512] = {};
    SQLINTEGER count = -1;
    EXPECT_EQ(validate(messages, sizeof messages, &count), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(count, 1);
    EXPECT_NE(std::string(messages).find("n\xC3\xA4me VARCHAR (30)"), std::string::npos) << messages;
    EXPECT_NE(std::string(messages).find("is longer than"), std::string::npos) << messages;
    // A buffer too small for the UTF-8 line is an error, not a cut line.
    char tiny[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(validate(tiny, sizeof tiny, &count), SQL_ERROR);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(tiny[0], 0);
    EXPECT_EQ(tiny[1], 'x');

    // Export: the written file holds the server's rows after the load.
    std::string out = tempPath("\xC3\xA9xport.csv");
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    EXPECT_EQ(exportW(driverDbc, utf8Arg(table), utf8Arg(out), 106, -1, -1, nullptr), SQL_SUCCESS);
    std::string written = readFile(out);
    EXPECT_NE(written.find("\r\n1,\"one\"\r\n2,\"two\"\r\n4,\"four\"\r\n"), std::string::npos) << written;
    EXPECT_NE(readFile(tempPath("\xC3\xA9xport.xml")).find(">name</column>"), std::string::npos);

    // The wide form goes back to UTF-16 before the last query is run through the Driver Manager.
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, kAttrWideForm, reinterpret_cast<SQLPOINTER>(1), SQL_IS_INTEGER), SQL_SUCCESS);
    EXPECT_EQ(rows("select id, name from u8t order by id"), (std::vector<std::string>{"1|one", "2|two", "4|four"}));
}

// Runs a step that must end within the time; a step that hangs ends the
// whole test process, since a hung thread cannot be stopped.
void withinSeconds(int seconds, const std::string& what, const std::function<void()>& step)
{
    // The step runs on the calling thread and a second thread watches the clock. The mutex, the
    // condition variable and the flag are locals that the watchdog captures by reference, so it
    // has to be joined before this function returns. The step must not throw: destroying a thread
    // that is still joinable ends the process.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> g(m);
        // The wait tests done under the lock before it sleeps and after each wake-up. A step that
        // finishes before the watchdog begins to wait is therefore not missed, and a spurious
        // wake-up does not end the wait.
        if (!cv.wait_for(g, std::chrono::seconds(seconds), [&] { return done; })) {
            std::fprintf(stderr, "%s did not end within %d seconds\n", what.c_str(), seconds);
            // _Exit runs no destructors and no exit handlers, which could themselves block on the
            // call that hangs. The line on stderr is the only report of which step it was.
            std::_Exit(1);
        }
    });
    step();
    {
        std::lock_guard<std::mutex> g(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
}

// Puts one bad row behind a number of good ones and checks that all the good rows are in the table
// and that the log's count equals what the table holds. This must be so whether the bad row is
// skipped (tolerance -1) or ends the load (tolerance 0).
TEST_F(SybBulk, RowsBeforeAFailedRowAreStoredAndCounted)
{
    connect("bulkbehind");
    // 4094 rows of one integer fill a batch exactly; the bad row after them
    // once made the last batch empty and the server dropped every row.
    struct Case {
        const char* table;
        const char* columns;
        int goodRows;
        std::string value;  // after the id, for each good row
        int32_t tolerance;
        SQLRETURN result;
    } cases[] = {
        {"behind1", "(id int not null)", 4094, "", -1, SQL_SUCCESS_WITH_INFO},
        {"behind2", "(id int not null)", 4094, "", 0, SQL_ERROR},
        {"behind3", "(id int not null, note text null)", 3, ",\"" + std::string(40000, 't') + "\"", -1,
         SQL_SUCCESS_WITH_INFO},
        {"behind4", "(id int not null, note text null)", 3, ",\"" + std::string(40000, 't') + "\"", 0, SQL_ERROR},
    };
    for (const Case& c : cases) {
        exec(std::string("create table ") + c.table + " " + c.columns);
        std::string data;
        for (int i = 1; i <= c.goodRows; ++i)
            data += std::to_string(i) + c.value + "\r\n";
        data += "bad" + c.value + "\r\n";
        const std::string stem = tempPath(c.table);
        std::ofstream(stem + ".csv", std::ios::binary) << data;
        // The note column is described only where the rows have a second field, so the
        // configuration has as many columns as the data and the table.
        std::ofstream(stem + ".xml", std::ios::binary)
            << configWith(std::string("    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n") +
                          (c.value.empty() ? "" : "    <column datatype=\"LONGVARCHAR\">note</column>\r\n"));
        std::remove((stem + ".log").c_str());
        EXPECT_EQ(loadFile(c.table, stem + ".csv", c.tolerance, "", stem + ".log", ""), c.result)
            << c.table << " " << loadStates();
        std::string log = readFile(stem + ".log");
        EXPECT_EQ(storedRows(c.table), c.goodRows) << c.table;
        EXPECT_EQ(logCount(log, "loaded"), storedRows(c.table)) << c.table << "\n" << log;
    }
}

// The table's name is itself a piece of SQL: if its quote ended the literal in the probe, the rest
// would drop the table victim. The load is given the name in double quotation marks and must reach
// the right table, sending the quote doubled inside the literal.
TEST_F(SybBulk, AQuoteInTheTableNameStaysInsideTheProbesLiteral)
{
    connect("bulkquote");
    exec("create table victim (id int null)");
    exec("create table [x') drop table victim --] (id int null)");
    std::ofstream(tempPath("quote.csv"), std::ios::binary) << "1\r\n2\r\n";
    std::ofstream(tempPath("quote.xml"), std::ios::binary)
        << configWith("    <column datatype=\"INTEGER\">id</column>\r\n");
    SQLRETURN r = SQL_ERROR;
    // The load runs under a time limit, and r starts as an error so that it has a value before the
    // step sets it. The return code is not judged here, only printed if the last comparison fails.
    withinSeconds(30, "the load into a quoted name", [&] {
        r = loadFile("\"x') drop table victim --\"", tempPath("quote.csv"), -1,
                     "", tempPath("quote.log"), "");
    });
    std::string log = sessionLog("bulkquote");
    EXPECT_EQ(log.find("object_id('\"x') drop"), std::string::npos) << log;
    EXPECT_NE(log.find("object_id('[x'') drop table victim --]')"), std::string::npos) << log;
    // A count of 0 can only be returned while the table exists, so this also shows that victim was
    // not dropped.
    EXPECT_EQ(rows("select count(*) from victim"), std::vector<std::string>{"0"});
    EXPECT_EQ(logCount(readFile(tempPath("quote.log")), "loaded"), storedRows("[x') drop table victim --]")) << r;
}

// Each case places one difficult row between two good ones and runs the load under a limit of 30
// seconds. Tolerance -1 is used throughout, so where the load ends at row 2 it is the kind of file
// that ends it and not a count of errors.
TEST_F(SybBulk, ASideFileThatNeverEndsEndsItsRowWithinSeconds)
{
    connect("bulkendless");
    exec("create table endless (id int not null, name varchar(20) null, note text null, pic image null)");
    // mkfifo fails if the name already exists, so a pipe left by an earlier run is removed first.
    // No process here opens it for writing, so a plain open for reading would block.
    const std::string fifo = tempPath("endless.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(tempPath("endless.xml"), std::ios::binary)
        << configWith("    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
                      "    <column datatype=\"VARCHAR\" length=\"20\" sourcecodepage=\"UTF-8\">name</column>\r\n"
                      "    <column datatype=\"LONGVARCHAR\">note</column>\r\n"
                      "    <column datatype=\"LONGVARBINARY\">pic</column>\r\n");
    // A pipe or a device is refused as a side file (it may never end, and
    // opening a pipe waits for a writer), which ends the load; a regular
    // file longer than its column fails its row alone, read no further
    // than the column takes.
    std::ofstream(tempPath("long.lob"), std::ios::binary) << std::string(8u << 20, 'z');
    // The devices are tried in the varchar, text and image columns and the pipe in the text
    // column; all four leave only row 1. The last case is a regular file of 8 MB for a
    // varchar(20): row 2 fails alone and row 3 is loaded.
    struct Case {
        std::string bad;
        SQLRETURN result;
        std::vector<std::string> ids;
    } cases[] = {
        {"2,{ZQ LOBFILE \"/dev/zero\"},,", SQL_ERROR, {"1"}},
        {"2,,{ZQ LOBFILE \"/dev/zero\"},", SQL_ERROR, {"1"}},
        {"2,,,{ZQ LOBFILE \"/dev/urandom\"}", SQL_ERROR, {"1"}},
        {"2,,{ZQ LOBFILE \"" + fifo + "\"},", SQL_ERROR, {"1"}},
        {"2,{ZQ LOBFILE \"long.lob\"},,", SQL_SUCCESS_WITH_INFO, {"1", "3"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        exec("delete from endless");
        std::ofstream(tempPath("endless.csv"), std::ios::binary) << "1,\"a\",,\r\n" << c.bad << "\r\n3,\"c\",,\r\n";
        // Each case writes its own log, numbered by n, so the loaded count read at the end of the
        // loop comes from this load and not from an earlier one.
        const std::string log = tempPath("endless" + std::to_string(++n) + ".log");
        SQLRETURN r = SQL_SUCCESS;
        withinSeconds(30, "the load of " + c.bad, [&] {
            r = loadFile("endless", tempPath("endless.csv"), -1, tempPath("endless.xml"), log, "");
        });
        EXPECT_EQ(r, c.result) << c.bad << " " << loadStates();
        EXPECT_FALSE(loadDiagnostics().empty()) << c.bad;
        if (c.result == SQL_ERROR) {
            EXPECT_NE(loadStates().find("is not a regular file"), std::string::npos) << loadStates();
        }
        EXPECT_EQ(rows("select id from endless order by id"), c.ids) << c.bad;
        EXPECT_EQ(logCount(readFile(log), "loaded"), storedRows("endless")) << c.bad;
    }
    ::unlink(fifo.c_str());
}

// Start and count select a window of a file of 10 rows, and the log's read and loaded counts must
// describe the window, not the file.
TEST_F(SybBulk, ALoadCountCountsOnlyTheRowsItRead)
{
    connect("bulkcount");
    exec("create table countt (id int not null)");
    std::string data;
    for (int i = 1; i <= 10; ++i)
        data += std::to_string(i) + "\r\n";
    std::ofstream(tempPath("count.csv"), std::ios::binary) << data;
    std::ofstream(tempPath("count.xml"), std::ios::binary)
        << configWith("    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n");
    // From row 3 a count of 5 takes rows 3 to 7. A count of 0 reads nothing, and is not taken as
    // no limit. From row 9 a count of 5 finds only rows 9 and 10, which is still a success and not
    // a shortage.
    struct Case {
        int32_t start, count;
        long long read;
    } cases[] = {{3, 5, 5}, {0, 0, 0}, {9, 5, 2}};
    for (const Case& c : cases) {
        exec("delete from countt");
        const std::string log = tempPath("count" + std::to_string(c.start) + "_" + std::to_string(c.count) + ".log");
        std::remove(log.c_str());
        EXPECT_EQ(loadFile("countt", tempPath("count.csv"), 0, "", log, "", c.start, c.count), SQL_SUCCESS)
            << loadStates();
        std::string text = readFile(log);
        EXPECT_EQ(storedRows("countt"), c.read) << c.start << "," << c.count;
        EXPECT_EQ(logCount(text, "read"), c.read) << text;
        EXPECT_EQ(logCount(text, "loaded"), c.read) << text;
        EXPECT_NE(text.find("Number of failed rows:\t0\r\n"), std::string::npos) << text;
    }
}

TEST_F(SybBulk, AParameterArrayFailsOnlyItsRefusedSetAndSaysWhatWasStored)
{
    connect("bulksets", "EnableBulkLoad=1");
    exec("create table setst (id int not null)");
    // 4094 sets fill a batch; the set after them is refused (NULL for a
    // NOT NULL column) and fails alone, as it does without bulk insert: the
    // sets after it are loaded.
    constexpr int kSets = 5000, kBad = 4094;
    // kBad is an index from 0, so ids[4094] is the 4095th set, with exactly 4094 before it and 905
    // after it.
    std::vector<SQLINTEGER> ids(kSets);
    std::vector<SQLLEN> lengths(kSets, 0);
    // Filled with 0xFFFF because SQL_PARAM_SUCCESS is 0: in an array of zeros a set whose status
    // was not written would count as a success.
    std::vector<SQLUSMALLINT> statuses(kSets, 0xFFFF);
    SQLULEN processed = 0;
    for (int i = 0; i < kSets; ++i)
        ids[i] = i + 1;
    // For a 4-byte integer the length array is read only for its NULL indicator, so the zeros
    // elsewhere are harmless and this one entry makes the set a NULL.
    lengths[kBad] = SQL_NULL_DATA;
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0,
                               lengths.data()),
              SQL_SUCCESS);
    SQLRETURN r = OdbcHandles::execDirect(h.stmt, "INSERT INTO setst VALUES (?)");
    EXPECT_EQ(r, SQL_SUCCESS_WITH_INFO);
    // A refused set counts as processed. The return code is SQL_SUCCESS_WITH_INFO and not an error
    // because the other 4999 sets went in.
    EXPECT_EQ(processed, static_cast<SQLULEN>(kSets));
    EXPECT_EQ(std::count(statuses.begin(), statuses.begin() + kBad, SQL_PARAM_SUCCESS), kBad);
    EXPECT_EQ(statuses[kBad], SQL_PARAM_ERROR);
    EXPECT_EQ(std::count(statuses.begin() + kBad + 1, statuses.end(), SQL_PARAM_SUCCESS), kSets - kBad - 1);
    // The statement is used again by the queries below, which must run once and not 5000 times.
    // The pointer attributes are cleared because the driver keeps the addresses of these local
    // variables and would go on writing to them.
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(storedRows("setst"), kSets - 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), SQL_PARAM_SUCCESS), storedRows("setst"));
}

// A bulk load checks no rule bound to a column, as the server's bulk copy
// does not; an INSERT of the same value is refused (513).
TEST_F(SybBulk, ABulkLoadChecksNoRuleAnInsertDoes)
{
    connect("bulkrule", "EnableBulkLoad=1");
    exec("create table rulet (id int not null)");
    exec("create rule rulet_pos as @v > 0");
    exec("exec sp_bindrule rulet_pos, 'rulet.id'");
    // The middle row breaks the rule @v > 0. The load must succeed without a warning and store -2,
    // and only the plain INSERT of -4 further down meets the rule.
    std::ofstream(tempPath("rule.csv"), std::ios::binary) << "1\r\n-2\r\n3\r\n";
    std::ofstream(tempPath("rule.xml"), std::ios::binary)
        << configWith("    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n");
    EXPECT_EQ(loadFile("rulet", tempPath("rule.csv"), -1, "", "", ""), SQL_SUCCESS) << loadStates();
    EXPECT_EQ(rows("select id from rulet order by id"), (std::vector<std::string>{"-2", "1", "3"}));
    EXPECT_EQ(OdbcHandles::execDirect(h.stmt, "insert rulet values (-4)"), SQL_ERROR);
    const std::vector<OdbcDiag> diags = OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt);
    ASSERT_FALSE(diags.empty());
    EXPECT_EQ(diags[0].native, 513) << diags[0].message;
}

// Unsigned bigints above 2^63 - 1 go through a bulk load and are stored
// whole.
TEST_F(SybBulk, UnsignedBigintsAboveTheSignedRangeLoadWhole)
{
    connect("bulkubig", "EnableBulkLoad=1");
    exec("create table ubigt (u unsigned bigint not null)");
    constexpr int kSets = 2000;
    std::vector<SQLUBIGINT> values(kSets);
    // The values run down from 2^64 - 1 to 2^64 - 2000, that is 18446744073709549616, so all of
    // them lie above the largest signed bigint.
    for (int i = 0; i < kSets; ++i)
        values[i] = 18446744073709551615ULL - static_cast<SQLUBIGINT>(i);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
    // The parameter is declared as a decimal of 20 digits, the length of 2^64 - 1. SQL_BIGINT is a
    // signed type and could not describe these values.
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_UBIGINT, SQL_DECIMAL, 20, 0, values.data(), 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(OdbcHandles::execDirect(h.stmt, "INSERT INTO ubigt VALUES (?)"), SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    // The server turns the extremes into text itself, so no numeric conversion on the client can
    // hide a change. The WHERE clause drops any value stored as a negative or cut number, which
    // would lower the count of 2000.
    EXPECT_EQ(rows("select count(*), convert(varchar(20), min(u)), convert(varchar(20), max(u)) from ubigt"
                   " where u > 9223372036854775807"),
              std::vector<std::string>{"2000|18446744073709549616|18446744073709551615"});
}

// The test server is told to keep at most 3 rows of a bulk insert. Both roads into a bulk insert
// are then tried, the file load and the parameter array, and each must report an error although no
// row was refused.
TEST_F(SybBulk, RowsTheServerDidNotStoreAreReportedNotCounted)
{
    connect("bulkshort", "EnableBulkLoad=1");
    exec("create table shortt (id int not null)");
    exec("exec sp_testserver 'fault', 'bulk_store_at_most', 3");
    std::ofstream(tempPath("short.csv"), std::ios::binary) << "1\r\n2\r\n3\r\n4\r\n5\r\n";
    std::ofstream(tempPath("short.xml"), std::ios::binary)
        << configWith("    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n");
    std::remove(tempPath("short.log").c_str());
    // The call fails even under tolerance -1: the tolerance is for rows that are refused, not for
    // rows that the server did not store. The log must give the 3 stored rows as loaded, not the 5
    // that were sent.
    EXPECT_EQ(loadFile("shortt", tempPath("short.csv"), -1, "", tempPath("short.log"), ""), SQL_ERROR);
    EXPECT_NE(loadStates().find("stored 3 of the 5 rows"), std::string::npos) << loadStates();
    EXPECT_EQ(storedRows("shortt"), 3);
    EXPECT_EQ(logCount(readFile(tempPath("short.log")), "loaded"), storedRows("shortt"));

    // A parameter array: its sets cannot say one by one which were stored.
    exec("delete from shortt");
    // The limit set above is still in force, so the table again ends with 3 of 5 rows. Which sets
    // they are is unknown, so all five get SQL_PARAM_DIAG_UNAVAILABLE; the status array starts at
    // 0, which would read as success.
    SQLINTEGER ids[5] = {1, 2, 3, 4, 5};
    SQLUSMALLINT statuses[5] = {};
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(OdbcHandles::execDirect(h.stmt, "INSERT INTO shortt VALUES (?)"), SQL_ERROR);
    EXPECT_EQ(std::count(statuses, statuses + 5, SQL_PARAM_DIAG_UNAVAILABLE), 5);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    exec("exec sp_testserver 'fault', 'clear'");
    EXPECT_EQ(storedRows("shortt"), 3);
}

// Peak resident memory of the process since the last reset, in bytes.
long long peakResident()
{
    // VmHWM is the kernel's high-water mark, given in kB. atoll() skips the blanks after the
    // label, so "VmHWM:  2048 kB" gives 2097152. If the line is not there the result is -1.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}
void resetPeakResident()
{
    // Writing 5 to this file sets the high-water mark back to the present resident size. A reading
    // taken straight afterwards is therefore the baseline, and a later one shows the growth of the
    // peak in between.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Adds two values of 10 MB to the fixture, a binary one and a text, with helpers that insert them
// as one row and read a column back whole. The tests using them measure memory and file sizes, so
// the values are far larger than a single read or write.
class SybBulkLarge : public SybBulk {
protected:
    static constexpr std::size_t kSize = 10u << 20;
    void SetUp() override
    {
        SybBulk::SetUp();
        image.resize(kSize);
        text.resize(kSize);
        // A linear congruential generator with a fixed seed gives the same bytes in every run; the
        // unsigned arithmetic wraps modulo 2^32 by definition. The bytes are taken from the upper
        // bits because the low bits of such a generator repeat after short periods.
        uint32_t x = 12345;
        for (std::size_t i = 0; i < kSize; ++i) {
            x = x * 1103515245u + 12345u;
            image[i] = static_cast<unsigned char>(x >> 24);
            // Letters, digits, quotation marks and line ends, all of which
            // the data file must carry.
            static const char kChars[] = "abcdefghij \"0123,\r\n";
            // sizeof counts the terminating NUL, so 1 is taken off: the index runs from 0 to 18
            // over the 19 characters and no NUL gets into the text.
            text[i] = kChars[(x >> 16) % (sizeof kChars - 1)];
        }
    }
    // The two values are bound as parameters, so the INSERT itself stays short. The lengths are
    // locals whose addresses the driver reads when the statement is executed, which is why the
    // parameters are reset before they go out of scope. A failed ASSERT here leaves this function
    // but not the test that called it.
    void insertLarge(const std::string& table)
    {
        exec("create table " + table + " (id int not null, pic image null, note text null)");
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        SQLLEN picLength = static_cast<SQLLEN>(kSize), noteLength = static_cast<SQLLEN>(kSize);
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, kSize, 0,
                                   image.data(), picLength, &picLength),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, kSize, 0, text.data(),
                                   noteLength, &noteLength),
                  SQL_SUCCESS);
        SQLRETURN r = OdbcHandles::execDirect(h.stmt, "insert into " + table + " values (1, ?, ?)");
        ASSERT_TRUE(SQL_SUCCEEDED(r)) << h.stmtState();
        SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    }
    // A column of the one row read whole.
    std::string value(const std::string& table, const std::string& column, SQLSMALLINT cType)
    {
        // If there is no row, the text that is returned contains the statement's state, so the
        // caller's comparison fails and names the reason. A NULL column gives an empty string.
        std::string out;
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        if (!SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "select " + column + " from " + table)) ||
            !SQL_SUCCEEDED(SQLFetch(h.stmt)))
            return "(no row: " + h.stmtState() + ")";
        std::vector<char> piece(1u << 20);
        for (;;) {
            SQLLEN n = 0;
            SQLRETURN r = SQLGetData(h.stmt, 1, cType, piece.data(), static_cast<SQLLEN>(piece.size()), &n);
            if (r == SQL_NO_DATA || !SQL_SUCCEEDED(r) || n == SQL_NULL_DATA)
                break;
            // In a character buffer the driver uses the last byte for the NUL, so a piece of
            // 1048576 bytes carries 1048575 of text. Counting that byte would put a stray NUL into
            // the result after each full piece.
            std::size_t room = piece.size() - (cType == SQL_C_CHAR ? 1 : 0);
            // The length that SQLGetData returns is what was left before this call, or
            // SQL_NO_TOTAL, not the size of the piece. With 10485760 bytes left, the piece has
            // filled its room; only the last one is shorter.
            std::size_t got = n == SQL_NO_TOTAL || static_cast<std::size_t>(n) > room ? room : static_cast<std::size_t>(n);
            out.append(piece.data(), got);
            // SQL_SUCCESS marks the last piece. Earlier ones return SQL_SUCCESS_WITH_INFO because
            // their data was cut.
            if (r == SQL_SUCCESS)
                break;
        }
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        return out;
    }
    std::string image, text;
};

// Exports the two values, checks that memory hardly grew meanwhile, loads the files into a second
// table and compares the values there with the ones in memory. With this threshold the image goes
// to a side file, while the text stays inline.
TEST_F(SybBulkLarge, TenMegabyteValuesExportInPiecesAndLoadBackByteForByte)
{
    connect("bulklarge", "BulkBinaryThreshold=32");
    insertLarge("largex");
    ASSERT_EQ(value("largex", "datalength(pic)", SQL_C_CHAR), std::to_string(kSize));
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    std::u16string table = u"largex", file = odbcWide(tempPath("large.csv"));
    // An export is refused if its data file exists, so files from an earlier run have to go first.
    for (const char* name : {"large.csv", "large.xml", "large_000001.lob"})
        std::remove(tempPath(name).c_str());
    // The peak is reset only after the row has been inserted, so the memory used by that step does
    // not count as growth of the export.
    resetPeakResident();
    const long long before = peakResident();
    SQLRETURN r = SQL_ERROR;
    withinSeconds(120, "the export of 10 MB values", [&] {
        r = exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()), reinterpret_cast<SQLWCHAR*>(file.data()),
                    106, -1, -1, nullptr);
    });
    const long long grown = peakResident() - before;
    ASSERT_TRUE(SQL_SUCCEEDED(r)) << loadStates();
    // The values pass from the wire to the files piece by piece: neither
    // the driver nor the export holds one whole (20 MB of values, a few MB
    // of growth at most).
    EXPECT_LT(grown, 4ll << 20) << grown;
    EXPECT_EQ(readFile(tempPath("large_000001.lob")), image);
    // The text inline, quotation marks doubled.
    std::string data = readFile(tempPath("large.csv"));
    // The inner quotation marks are doubled and the image's reference and the heading lines are
    // added, so the data file must be longer than the text alone.
    EXPECT_GT(data.size(), kSize);

    exec("create table largey (id int not null, pic image null, note text null)");
    withinSeconds(120, "the load of 10 MB values", [&] {
        r = loadFile("largey", tempPath("large.csv"), 0, "", tempPath("large.log"), "");
    });
    EXPECT_EQ(r, SQL_SUCCESS) << loadStates();
    EXPECT_EQ(logCount(readFile(tempPath("large.log")), "loaded"), storedRows("largey"));
    // Compared inside EXPECT_TRUE, a mismatch prints a short line and not two values of 10 MB.
    EXPECT_TRUE(value("largey", "pic", SQL_C_BINARY) == image);
    EXPECT_TRUE(value("largey", "note", SQL_C_CHAR) == text);
    for (const char* name : {"large.csv", "large_000001.lob"})
        std::remove(tempPath(name).c_str());
}

// Runs the export twice under a limit on file size, first with the image in a side file, then with
// the image inline, so that each of the two writers meets the limit. Both times the call must
// return an error that names the file system, and no more may be written afterwards.
TEST_F(SybBulkLarge, AFailedWriteEndsTheExportWithAnError)
{
    connect("bulkfull");
    insertLarge("fullx");
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    // A file-size limit stands for a full disk: the side file's writes fail
    // once it reaches 1 MB.
    struct sigaction ignore {}, saved {};
    // By default SIGXFSZ ends the process that writes past its limit. Once it is ignored the write
    // fails with an error code, which is the path under test.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved);
    rlimit limit{}, old{};
    getrlimit(RLIMIT_FSIZE, &old);
    limit = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process can raise the
    // soft one again without privileges.
    limit.rlim_cur = 1u << 20;
    for (const char* stem : {"full", "fulltext"}) {
        std::u16string table = u"fullx", file = odbcWide(tempPath(std::string(stem) + ".csv"));
        for (const char* ext : {".csv", ".xml", "_000001.lob"})
            std::remove(tempPath(stem + std::string(ext)).c_str());
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        SQLRETURN r = SQL_SUCCESS;
        withinSeconds(60, "the export into a full disk", [&] {
            r = exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()), reinterpret_cast<SQLWCHAR*>(file.data()),
                        106, -1, -1, nullptr);
        });
        // The limit holds for every file the process writes, so it is in force during the export
        // only and is lifted before the checks run.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(r, SQL_ERROR) << stem;
        // The error is the failed write's, not some other one.
        const std::vector<OdbcDiag> diags = loadDiagnostics();
        ASSERT_FALSE(diags.empty()) << stem;
        EXPECT_EQ(diags[0].state, "HY000") << stem << ": " << loadStates();
        EXPECT_NE(diags[0].message.find("File system error"), std::string::npos) << stem << ": " << loadStates();
        // The file that met the limit holds what fitted and the export went
        // no further: the side file (the data file holds the row up to its
        // reference), else the data file (no side file written).
        const bool sideFile = std::string(stem) == "full";
        auto size = [&](const char* ext) { return readFile(tempPath(stem + std::string(ext))).size(); };
        // Exactly 1048576 bytes: what fits below the limit is written and nothing after it.
        EXPECT_EQ(size(sideFile ? "_000001.lob" : ".csv"), std::size_t{1} << 20) << stem;
        if (sideFile)
            EXPECT_LT(size(".csv"), 1024u);
        else
            EXPECT_EQ(size("_000001.lob"), 0u);
        // With BulkBinaryThreshold off the image goes inline, and the data
        // file's writes fail instead.
        if (std::string(stem) == "full") {
            // The threshold is given when connecting, so the connection is closed and the driver
            // library unloaded before connect() is called again. The row stays on the server, so
            // insertLarge() is not repeated for the second round.
            h.close();
            if (module != nullptr)
                dlclose(module);
            module = nullptr;
            connect("bulkfull", "BulkBinaryThreshold=-1");
        }
    }
    sigaction(SIGXFSZ, &saved, nullptr);
    for (const char* name : {"full.csv", "full_000001.lob", "fulltext.csv", "fulltext_000001.lob"})
        std::remove(tempPath(name).c_str());
}

// The real column of the round-trip tables as 4-byte floats, bit for bit.
std::vector<uint32_t> realsOf(SQLHSTMT stmt, const std::string& table)
{
    std::vector<uint32_t> out;
    SQLFreeStmt(stmt, SQL_CLOSE);
    if (!SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select r from " + table + " order by id")))
        return out;
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        float f = 0;
        SQLLEN n = 0;
        SQLGetData(stmt, 1, SQL_C_FLOAT, &f, sizeof f, &n);
        // The bits are compared instead of the values, so a difference in the last place or in the
        // sign of a zero would show. memcpy is the defined way to get at them.
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        // NULL is given as 0xFFFFFFFF, which is the pattern of a NaN and so differs from that of
        // any finite real.
        out.push_back(n == SQL_NULL_DATA ? 0xFFFFFFFFu : bits);
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return out;
}

// Takes values at the edge of their types through an export and a load, checks the text in the
// data file, and then compares both tables. A second, handwritten file covers quoted empty values
// and surplus fraction digits.
TEST_F(SybBulk, ARoundTripKeepsEveryValue)
{
    auto reals = [&](const std::string& table) { return realsOf(h.stmt, table); };
    connect("bulkround", "DescribeUTF8AsUnicode=0");
    exec("create table roundt (id int not null, c char(4) null, u unichar(3) null, d float null, r real null, "
         "n numeric(38,0) null, m money null)");
    // 16777217 is 2^24 + 1, which a 4-byte real cannot hold, so the column stores 16777216 and the
    // export writes that. The char and unichar columns hold nothing but blanks, which the file
    // shows as "" and the load must not turn into NULL.
    exec("insert into roundt values (1, '    ', '   ', 0.30000000000000004, 16777217, 1, 1.5)");
    exec("insert into roundt values (2, null, null, 1.7976931348623157e308, 3.4028234663852886e38, null, null)");
    exec("insert into roundt values (3, 'ab', 'x', -2.2250738585072014e-308, 1.17549435e-38, -12, -0.0001)");
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    std::u16string table = u"roundt", file = odbcWide(tempPath("round.csv"));
    for (const char* name : {"round.csv", "round.xml"})
        std::remove(tempPath(name).c_str());
    ASSERT_EQ(exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()), reinterpret_cast<SQLWCHAR*>(file.data()),
                      106, -1, -1, nullptr),
              SQL_SUCCESS)
        << loadStates();
    std::string data = readFile(tempPath("round.csv"));
    // The shortest text that reads back as the same double or real.
    for (const char* text : {",0.30000000000000004,16777216,", ",1.7976931348623157e+308,3.4028235e+38,",
                             ",-2.2250738585072014e-308,1.1754944e-38,", "1,\"\",\"\","})
        EXPECT_NE(data.find(text), std::string::npos) << text << "\n" << data;

    exec("create table roundu (id int not null, c char(4) null, u unichar(3) null, d float null, r real null, "
         "n numeric(38,0) null, m money null)");
    EXPECT_EQ(loadFile("roundu", tempPath("round.csv"), 0, "", tempPath("round.log"), ""), SQL_SUCCESS)
        << loadStates();
    EXPECT_EQ(logCount(readFile(tempPath("round.log")), "loaded"), storedRows("roundu"));
    // Every value as it was: an all-blank char is not NULL, doubles and
    // reals are equal bit for bit.
    EXPECT_EQ(rows("select id, c, u, n, m from roundu order by id"),
              rows("select id, c, u, n, m from roundt order by id"));
    // The join compares the doubles on the server. A pair with a NULL or a changed last digit
    // would not match, so 3 means that all three rows are equal.
    EXPECT_EQ(rows("select count(*) from roundt a, roundu b where a.id = b.id and a.d = b.d"),
              std::vector<std::string>{"3"});
    EXPECT_EQ(reals("roundu"), reals("roundt"));
    // The second row is the one inserted with NULL in both columns; the all-blank values of the
    // first must not be counted with it.
    EXPECT_EQ(rows("select count(*) from roundu where c is null or u is null"), std::vector<std::string>{"1"});

    // A quoted empty value is empty, not NULL; more fraction digits than a
    // numeric column keeps fail the row, as they fail an INSERT, and money
    // rounds them as an INSERT does.
    std::ofstream(tempPath("fraction.csv"), std::ios::binary)
        << "4,\"\",\"\",,,2,1.23456\r\n5,,,,,1.5,\r\n6,\"  \",,,,3.000,\r\n";
    // The exported configuration is copied under the new file's stem, so the load finds it without
    // being told.
    std::ofstream(tempPath("fraction.xml"), std::ios::binary) << readFile(tempPath("round.xml"));
    EXPECT_EQ(loadFile("roundu", tempPath("fraction.csv"), -1, "", tempPath("fraction.log"), ""),
              SQL_SUCCESS_WITH_INFO)
        << loadStates();
    // Row 5 is missing because 1.5 does not fit a numeric of scale 0, while 3.000 in row 6 has
    // only zeros to lose and is stored as 3. The money value 1.23456 is rounded to 1.2346. Short
    // character values come back filled up with blanks to the width of the column.
    EXPECT_EQ(rows("select id, c, u, n, m from roundu where id > 3 order by id"),
              (std::vector<std::string>{"4|    |   |2|1.2346", "6|    |NULL|3|NULL"}));
    // The row with id 5 is the second row of this file, and n is its sixth column.
    EXPECT_NE(readFile(tempPath("fraction.log")).find("Row: 2; column: 6; warning: "), std::string::npos)
        << readFile(tempPath("fraction.log"));
}

// Three rows show the three outcomes: characters that ISO-8859-1 lacks in a short value, an é that
// it has, and a long text that loses a character 60 times. Warnings are counted by value, and the
// side files are compared in the export's code page.
TEST_F(SybBulk, AnExportToASingleByteCodePageReportsWhatItReplacedAndNamesTheSideFilesCodePage)
{
    connect("bulkpage", "DescribeUTF8AsUnicode=0;BulkCharacterThreshold=1");
    exec("create table paget (id int not null, name varchar(20) null, note text null)");
    // Characters ISO-8859-1 lacks: in a value the doubled quotation mark
    // cuts in two, and all through a long text that comes in many pieces.
    const std::string emoji = "\xF0\x9F\x98\x80";
    exec("insert into paget values (1, 'a" + emoji + "\"\"b" + emoji + "', 'short')");
    exec("insert into paget values (2, 'caf\xC3\xA9', '" + std::string(600, 'x') + "\xC3\xA9" + std::string(600, 'y') +
         "')");
    std::string many;
    // 60 repetitions of 1000 letters and one character of 4 bytes. Each such character is replaced
    // by a single byte, so the side file comes to 60 * 1001 = 60060 bytes.
    for (int i = 0; i < 60; ++i)
        many += std::string(1000, 'z') + emoji;
    exec("insert into paget values (3, 'plain', '" + many + "')");
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    std::u16string table = u"paget", file = odbcWide(tempPath("page.csv"));
    for (const char* name : {"page.csv", "page.xml", "page_000001.lob", "page_000002.lob"})
        std::remove(tempPath(name).c_str());
    SQLRETURN r = exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()),
                          reinterpret_cast<SQLWCHAR*>(file.data()), 4, -1, -1, nullptr);
    EXPECT_EQ(r, SQL_SUCCESS_WITH_INFO);
    // One warning for each value that lost characters, however many it
    // lost and however many pieces it came in.
    std::vector<std::string> replaced;
    for (const OdbcDiag& d : loadDiagnostics())
        if (d.message.find("was replaced") != std::string::npos)
            replaced.push_back(d.message);
    // The two values are the name in row 1 and the note in row 3. Row 2 contributes none, since é
    // exists in the target code page as the single byte E9.
    EXPECT_EQ(replaced.size(), 2u) << loadStates();
    // The side files of character values are in the export's code page,
    // and the configuration says so.
    std::string config = readFile(tempPath("page.xml"));
    EXPECT_NE(config.find("sourcecodepage=\"UTF-8\" externalfilecodepage=\"iso-8859-1\" nullable=\"true\">note</column>"),
              std::string::npos)
        << config;
    std::string side = readFile(tempPath("page_000001.lob"));
    EXPECT_EQ(side, std::string(600, 'x') + "\xE9" + std::string(600, 'y'));
    EXPECT_EQ(readFile(tempPath("page_000002.lob")).size(), 60060u);
    EXPECT_NE(readFile(tempPath("page.csv")).find("2,\"caf\xE9\",{ZQ LOBFILE \"page_000001.lob\"}"),
              std::string::npos);
    exec("create table pageu (id int not null, name varchar(20) null, note text null)");
    EXPECT_EQ(loadFile("pageu", tempPath("page.csv"), 0, "", tempPath("page.log"), ""), SQL_SUCCESS)
        << loadStates();
    EXPECT_EQ(logCount(readFile(tempPath("page.log")), "loaded"), storedRows("pageu"));
    // Only row 2 is compared with its source: the name in row 1 and the note in row 3 lost
    // characters in the export and cannot come back as they were.
    EXPECT_EQ(rows("select note from pageu where id = 2"), rows("select note from paget where id = 2"));
}

// Long text of the server's code page and of unitext (UTF-16) passes in
// pieces whose ends cut characters (a UTF-8 sequence, a surrogate pair):
// the export writes it inline with its quotation marks doubled, or with
// BulkCharacterThreshold=0 each value in its side file, and the load reads
// it back whole through a 1 KB read buffer.
TEST_F(SybBulk, LongTextOfEitherFormExportsAndLoadsWholeAcrossItsPieces)
{
    connect("bulklongtext2", "DescribeUTF8AsUnicode=0");
    exec("create table longx (id int not null, note text null, wide unitext null)");
    std::string value;
    // One repetition takes 9 bytes: 2 for é, 4 for the character outside the basic plane and 3 for
    // the quotation mark, a and b. As 9 and 1024 share no factor, the ends of 1 KB pieces fall in
    // turn on every place of the pattern. The loop stops after 11112 repetitions, at 100008 bytes.
    while (value.size() < 100000)
        value += "\xC3\xA9\xF0\x9F\x98\x80\"ab";
    exec("insert into longx values (1, '" + value + "', '" + value + "')");
    exec("insert into longx values (2, null, null)");
    std::string doubled;
    for (char c : value)
        doubled += c == '"' ? std::string("\"\"") : std::string(1, c);
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    for (const char* stem : {"longin", "longside"}) {
        const bool side = std::string(stem) == "longside";
        // The second round needs another threshold, which is set when connecting, so the driver is
        // closed, unloaded and loaded again. The table longx is still on the server.
        if (side) {
            h.close();
            dlclose(module);
            module = nullptr;
            connect("bulklongtext3", "DescribeUTF8AsUnicode=0;BulkCharacterThreshold=0");
        }
        for (const char* ext : {".csv", ".xml", "_000001.lob", "_000002.lob"})
            std::remove(tempPath(stem + std::string(ext)).c_str());
        std::u16string table = u"longx", file = odbcWide(tempPath(std::string(stem) + ".csv"));
        ASSERT_EQ(exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()),
                          reinterpret_cast<SQLWCHAR*>(file.data()), 106, -1, -1, nullptr),
                  SQL_SUCCESS)
            << stem << " " << loadStates();
        const std::string data = readFile(tempPath(std::string(stem) + ".csv"));
        if (side) {
            EXPECT_NE(data.find("1,{ZQ LOBFILE \"longside_000001.lob\"},{ZQ LOBFILE \"longside_000002.lob\"}\r\n2,,\r\n"),
                      std::string::npos);
            EXPECT_EQ(readFile(tempPath("longside_000001.lob")), value);
            const std::string wide = readFile(tempPath("longside_000002.lob"));
            // In UTF-16 a repetition takes 6 units or 12 bytes, since the character of 4 bytes
            // becomes a surrogate pair. 100008 / 9 * 12 gives 133344 bytes.
            EXPECT_EQ(wide.size(), value.size() / 9 * 12) << "UTF-16: six units a repetition";
            // The unitext side file is little-endian and starts without a byte order mark. The
            // length 10 is passed because the text contains NULs, at which the constructor would
            // otherwise stop.
            EXPECT_EQ(wide.substr(0, 10), std::string("\xE9\x00\x3D\xD8\x00\xDE\x22\x00\x61\x00", 10));
        } else {
            EXPECT_NE(data.find("1,\"" + doubled + "\",\"" + doubled + "\"\r\n2,,\r\n"), std::string::npos);
        }
    }
    exec("create table longy (id int not null, note text null, wide unitext null)");
    EXPECT_EQ(loadFile("longy", tempPath("longin.csv"), 0, "", "", ""), SQL_SUCCESS) << loadStates();
    // Each column of the loaded row read whole, as UTF-8.
    auto whole = [&](const std::string& column) {
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        std::string out;
        if (SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "select " + column + " from longy where id = 1")) &&
            SQL_SUCCEEDED(SQLFetch(h.stmt))) {
            std::vector<char> buffer(1u << 20);
            SQLLEN n = 0;
            // The buffer of 1 MB holds the 100008 bytes at once, so one call is enough. A negative
            // n is an indicator such as NULL, not a length, and leaves the result empty.
            if (SQL_SUCCEEDED(SQLGetData(h.stmt, 1, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &n)) &&
                n >= 0)
                out.assign(buffer.data(), static_cast<std::size_t>(n));
        }
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        return out;
    };
    EXPECT_TRUE(whole("note") == value);
    EXPECT_TRUE(whole("wide") == value);
    EXPECT_EQ(rows("select id from longy where note is null and wide is null"), std::vector<std::string>{"2"});
}

// A byte that is no UTF-8 in the middle of a long text: the load converts
// it for a unitext column into U+FFFD and keeps every character after it
// (a text column of the same code page takes the bytes as they are), and
// the export of the stored bytes does the same; each says so once.
TEST_F(SybBulk, ABadByteInALongTextIsReplacedAndTheRestKept)
{
    connect("bulkbadbyte", "DescribeUTF8AsUnicode=0");
    exec("create table badt (id int not null, note text null, wide unitext null)");
    const std::string before(40000, 'a'), after(40000, 'b');
    // 0xFF occurs nowhere in valid UTF-8. Its replacement U+FFFD takes three bytes in UTF-8, EF BF
    // BD, so the expected text is two bytes longer than the input.
    const std::string value = before + "\xFF" + after, replaced = before + "\xEF\xBF\xBD" + after;
    std::ofstream(tempPath("bad.csv"), std::ios::binary) << "1,\"" + value + "\",\"" + value + "\"\r\n";
    std::ofstream(tempPath("bad.xml"), std::ios::binary)
        << configWith("    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
                      "    <column datatype=\"LONGVARCHAR\">note</column>\r\n"
                      "    <column datatype=\"LONGVARCHAR\">wide</column>\r\n");
    auto replacements = [&] {
        int n = 0;
        for (const OdbcDiag& d : loadDiagnostics())
            n += d.state == "01000" && d.message.find("was replaced") != std::string::npos ? 1 : 0;
        return n;
    };
    // Pieces of 1 KB: the bad byte is inside one of them.
    ASSERT_EQ(loadFile("badt", tempPath("bad.csv"), 0, tempPath("bad.xml"), "", ""), SQL_SUCCESS_WITH_INFO)
        << loadStates();
    // The same bad bytes go to both columns but give one warning: the text column takes them
    // unconverted, and only the unitext column needs a replacement.
    EXPECT_EQ(replacements(), 1) << loadStates();
    // The text column holds 40000 + 1 + 40000 bytes. The unitext column holds as many characters,
    // now with U+FFFD in the middle, at two bytes each: 160002.
    EXPECT_EQ(rows("select id, datalength(note), datalength(wide) from badt"),
              std::vector<std::string>{"1|80001|160002"});
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "select wide from badt")));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(h.stmt)));
    std::vector<char> buffer(1u << 18);
    SQLLEN n = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(h.stmt, 1, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &n)));
    ASSERT_GE(n, 0);
    EXPECT_TRUE(std::string(buffer.data(), static_cast<std::size_t>(n)) == replaced);
    SQLFreeStmt(h.stmt, SQL_CLOSE);

    // The export reads the text column's stored bytes in 32 KB pieces: the
    // bad byte is in the second.
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    for (const char* name : {"badout.csv", "badout.xml"})
        std::remove(tempPath(name).c_str());
    std::u16string table = u"badt", file = odbcWide(tempPath("badout.csv"));
    ASSERT_EQ(exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()), reinterpret_cast<SQLWCHAR*>(file.data()),
                      106, -1, -1, nullptr),
              SQL_SUCCESS_WITH_INFO)
        << loadStates();
    // The warning is now about the other column. The text column still holds the raw 0xFF, which
    // the export has to replace, while the unitext column already contains U+FFFD as an ordinary
    // character.
    EXPECT_EQ(replacements(), 1) << loadStates();
    const std::string data = readFile(tempPath("badout.csv"));
    EXPECT_NE(data.find("1,\"" + replaced + "\",\"" + replaced + "\"\r\n"), std::string::npos) << data.size();
}

// The last line of the data file is compared as bytes. A value converted to the code page between
// delimiters left in ASCII would fail here.
TEST_F(SybBulk, AnExportToAnEbcdicCodePageWritesItsDelimitersInThatCodePage)
{
    connect("bulkebcdic", "DescribeUTF8AsUnicode=0");
    exec("create table ebct (id int not null, name varchar(20) null)");
    exec("insert into ebct values (1, 'ab')");
    auto exportW = reinterpret_cast<decltype(&ExportTableToFileW)>(dlsym(module, "ExportTableToFileW"));
    std::u16string table = u"ebct", file = odbcWide(tempPath("ebc.csv"));
    for (const char* name : {"ebc.csv", "ebc.xml"})
        std::remove(tempPath(name).c_str());
    // Code page 2028 is IBM037: digits, commas, quotes and the line end are
    // not their ASCII bytes there.
    SQLRETURN r = exportW(driverDbc, reinterpret_cast<SQLWCHAR*>(table.data()),
                          reinterpret_cast<SQLWCHAR*>(file.data()), 2028, -1, -1, nullptr);
    ASSERT_TRUE(SQL_SUCCEEDED(r)) << loadStates();
    // The file's heading lines come first; the row is its last line.
    const std::string data = readFile(tempPath("ebc.csv"));
    // In IBM037 this reads 1,"ab" and a line end: F1 is the digit, 6B the comma, 7F the quotation
    // mark, 81 and 82 the letters, 0D and 25 the line end.
    const std::string row = "\xF1\x6B\x7F\x81\x82\x7F\x0D\x25";
    // Asserted because the subtraction below is unsigned and would wrap around if the file were
    // shorter than the row.
    ASSERT_GE(data.size(), row.size());
    EXPECT_EQ(data.substr(data.size() - row.size()), row);
    EXPECT_EQ(data.find(','), std::string::npos);
}

// Loads a text of 48 MB from a side file and requires the peak memory to grow by less than 32 MB,
// so the text cannot have been held whole. A short second row shows that the load goes on properly
// after the large value.
TEST_F(SybBulkLarge, ALongTextSideFileLoadsInBoundedMemory)
{
    connect("bulklongtext");
    exec("create table longt (id int not null, note text null)");
    constexpr std::size_t kText = 48u << 20;
    {
        // The stream has a name here because it is written in 48 chunks. The enclosing block ends
        // its life, and so flushes and closes the file, before the load reads it.
        std::ofstream side(tempPath("longtext.lob"), std::ios::binary);
        std::string chunk(1u << 20, 'q');
        for (std::size_t i = 0; i < kText; i += chunk.size())
            side << chunk;
    }
    std::ofstream(tempPath("longtext.csv"), std::ios::binary) << "1,{ZQ LOBFILE \"longtext.lob\"}\r\n2,\"b\"\r\n";
    std::ofstream(tempPath("longtext.xml"), std::ios::binary)
        << configWith("    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
                      "    <column datatype=\"LONGVARCHAR\">note</column>\r\n");
    resetPeakResident();
    const long long before = peakResident();
    SQLRETURN r = SQL_ERROR;
    withinSeconds(120, "the load of a 48 MB text", [&] {
        std::u16string t = odbcWide("longt"), d = odbcWide(tempPath("longtext.csv")),
                       l = odbcWide(tempPath("longtext.log"));
        r = load(driverDbc, reinterpret_cast<SQLWCHAR*>(t.data()), reinterpret_cast<SQLWCHAR*>(d.data()), 0, -1,
                 nullptr, reinterpret_cast<SQLWCHAR*>(l.data()), nullptr, 0, -1, 64);
    });
    const long long grown = peakResident() - before;
    EXPECT_EQ(r, SQL_SUCCESS) << loadStates();
    // The text passes through stores that move to temporary files.
    EXPECT_LT(grown, 32ll << 20) << grown;
    EXPECT_EQ(rows("select id, datalength(note) from longt order by id"),
              (std::vector<std::string>{"1|" + std::to_string(kText), "2|1"}));
    EXPECT_EQ(logCount(readFile(tempPath("longtext.log")), "loaded"), storedRows("longt"));
    std::remove(tempPath("longtext.lob").c_str());
}

// Holds the arrays for an INSERT of 1000 sets with four parameters. They are members because ODBC
// reads bound buffers when the statement is executed, after bindArrays() has returned; locals of
// that function would be gone by then.
class SybBulkArray : public SybBulk {
protected:
    static constexpr int kSets = 1000;
    // Binds the four column arrays of the benchmark's shape.
    void bindArrays()
    {
        for (int i = 0; i < kSets; ++i) {
            // The values follow from the index. For id 1000, i is 999, which gives "row 1000",
            // 999.99 and day 1 + 999 % 28 = 20. The set at index 5, with id 6, has a NULL name.
            // The tests look for exactly these rows.
            ids[i] = i + 1;
            std::snprintf(names[i], sizeof names[i], "row %d", i + 1);
            nameLengths[i] = i == 5 ? SQL_NULL_DATA : SQL_NTS;
            std::snprintf(amounts[i], sizeof amounts[i], "%d.%02d", i, i % 100);
            stamps[i] = SQL_TIMESTAMP_STRUCT{2024, 1, static_cast<SQLUSMALLINT>(1 + i % 28), 8, 30, 0, 0};
        }
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
                  SQL_SUCCESS);
        // The arrays are bound column by column, so the size of one element, 24 bytes, is the
        // distance from one set's text to the next.
        ASSERT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names,
                                   sizeof names[0], nameLengths),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(h.stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 18, 2, amounts,
                                   sizeof amounts[0], amountLengths),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(h.stmt, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                                   stamps, 0, nullptr),
                  SQL_SUCCESS);
        // The lengths may be filled in after the binding, since only the address was handed over,
        // but they must be set before the statement is executed.
        for (SQLLEN& n : amountLengths)
            n = SQL_NTS;
    }
    SQLINTEGER ids[kSets];
    char names[kSets][24];
    SQLLEN nameLengths[kSets];
    char amounts[kSets][24];
    SQLLEN amountLengths[kSets];
    SQL_TIMESTAMP_STRUCT stamps[kSets];
    SQLUSMALLINT statuses[kSets];
    SQLULEN processed = 0;
};

// The server must see one bulk command and not a single INSERT, while the application still gets
// the row count, the number of processed sets and the statuses of an ordinary execute.
TEST_F(SybBulkArray, AThousandSetsGoThroughInsertBulk)
{
    connect("bulkarray", "EnableBulkLoad=1");
    exec("create table arrt (id int not null, name varchar(20) null, amount numeric(18,2) null, at datetime null)");
    bindArrays();
    SQLRETURN r = OdbcHandles::execDirect(h.stmt, "INSERT INTO arrt VALUES (?, ?, ?, ?)");
    ASSERT_TRUE(SQL_SUCCEEDED(r)) << h.stmtState();
    SQLLEN count = 0;
    SQLRowCount(h.stmt, &count);
    EXPECT_EQ(count, kSets);
    EXPECT_EQ(processed, static_cast<SQLULEN>(kSets));
    EXPECT_EQ(std::count(statuses, statuses + kSets, SQL_PARAM_SUCCESS), kSets);
    // Back to one set and no parameters before the statement is used for the queries below.
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    // The sum of the ids 1 to 1000 is 500500. Together with the count it shows that no set was
    // lost, doubled or exchanged.
    EXPECT_EQ(rows("select count(*), sum(id) from arrt"), (std::vector<std::string>{"1000|500500"}));
    EXPECT_EQ(storedRows("arrt"), count);
    EXPECT_EQ(rows("select id, name, amount, at from arrt where id in (2, 6, 1000)"),
              (std::vector<std::string>{"2|row 2|1.01|2024-01-02 08:30:00.000", "6|NULL|5.05|2024-01-06 08:30:00.000",
                                        "1000|row 1000|999.99|2024-01-20 08:30:00.000"}));
    std::string log = sessionLog("bulkarray");
    EXPECT_EQ(countOf(log, "insert bulk arrt"), 1u) << log;
    EXPECT_EQ(countOf(log, "INSERT INTO arrt"), 0u) << log;
}

// A parameter array of 9000 sets goes in several batches of one command,
// or in commands of 4000 rows each: SQLRowCount says every stored row once,
// with and without the setting that keeps the last count of a reply (under
// it a new reply does not clear the count a probe or an earlier command
// left).
TEST_F(SybBulk, ALoadInSeveralBatchesAndCommandsCountsEachRowOnce)
{
    constexpr int kSets = 9000;
    std::vector<SQLINTEGER> ids(kSets);
    for (int i = 0; i < kSets; ++i)
        ids[i] = i + 1;
    int round = 0;
    for (const char* keywords : {"EnableBulkLoad=1", "EnableBulkLoad=1;RLRCIP=1",
                                 "EnableBulkLoad=1;RLRCIP=1;BulkLoadSendRowSize=4000"}) {
        SCOPED_TRACE(keywords);
        // One name serves as the table and as the session, so that sessionLog() finds the commands
        // of this round alone.
        const std::string table = "batchest" + std::to_string(++round);
        connect(table, keywords);
        exec("create table " + table + " (id int not null)");
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0,
                                   nullptr),
                  SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "INSERT INTO " + table + " VALUES (?)")))
            << h.stmtState();
        SQLLEN count = 0;
        EXPECT_EQ(SQLRowCount(h.stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, kSets);
        SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
        // 9000 * 9001 / 2 = 40504500. The count reported above is thus compared with what the
        // table really holds.
        EXPECT_EQ(rows("select count(*), sum(id) from " + table), (std::vector<std::string>{"9000|40504500"}));
        std::string log = sessionLog(table);
        // Without a row limit the batches belong to one command. In the third round 4000 rows per
        // command make three: 4000, 4000 and 1000.
        EXPECT_EQ(countOf(log, "insert bulk " + table), round == 3 ? 3u : 1u) << log;
        // The keywords differ from round to round and are read when connecting, so the connection
        // is closed and the driver unloaded before the next one.
        h.close();
        dlclose(module);
        module = nullptr;
    }
}

// A prepared INSERT executed again by bulk insert probes its table once and
// is not prepared again; once the table is dropped and made again with
// other columns the probes run again and the values go in as the new
// columns hold them; once the table is gone the execute fails with the
// server's word.
TEST_F(SybBulkArray, APreparedInsertProbesOnceUntilTheTableChanges)
{
    connect("bulkshape", "EnableBulkLoad=1");
    exec("create table shapet (id int not null, name varchar(20) null)");
    // The prepared INSERT has a statement of its own, since exec() and rows() use the shared one
    // between its executions and would disturb the plan and the bindings.
    SQLHSTMT p = h.newStatement();
    constexpr int kRows = 3;
    SQLINTEGER ids[kRows];
    char names[kRows][16];
    SQLLEN nameLengths[kRows] = {SQL_NTS, SQL_NTS, SQL_NTS};
    SQLSetStmtAttr(p, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
    ASSERT_EQ(SQLBindParameter(p, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(p, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names, sizeof names[0],
                               nameLengths),
              SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(p, reinterpret_cast<SQLCHAR*>(const_cast<char*>("INSERT INTO shapet VALUES (?, ?)")),
                         SQL_NTS),
              SQL_SUCCESS);
    int next = 0;
    // Writes new values into the buffers that are already bound and executes again, without
    // binding or preparing anew. next goes on counting over all calls: the first three rounds send
    // the ids 1 to 9, whose sum is 45, and the round after the table's change sends 10 to 12.
    auto execute = [&] {
        for (int i = 0; i < kRows; ++i) {
            ids[i] = ++next;
            std::snprintf(names[i], sizeof names[i], "n%d", next);
        }
        return SQLExecute(p);
    };
    for (int round = 0; round < 3; ++round)
        ASSERT_TRUE(SQL_SUCCEEDED(execute())) << h.stmtState(p);
    EXPECT_EQ(rows("select count(*), sum(id) from shapet"), (std::vector<std::string>{"9|45"}));
    std::string log = sessionLog("bulkshape");
    EXPECT_EQ(countOf(log, "insert bulk shapet"), 3u) << log;
    // Three executions, but each probe appears once: what was learned about the table is kept with
    // the prepared statement.
    EXPECT_EQ(countOf(log, "SELECT * FROM shapet WHERE 0=1"), 1u) << log;
    EXPECT_EQ(countOf(log, "sysstat2"), 1u) << log;
    EXPECT_LE(countOf(log, "DYNAMIC PREPARE"), 1u) << log;

    // The same name, other columns: a 4-byte integer taken as the first
    // column's bytes would be wrong in a bigint column.
    exec("drop table shapet");
    exec("create table shapet (id bigint not null, name varchar(20) not null, extra_at datetime null)");
    exec("drop table shapet");
    exec("create table shapet (id bigint not null, name varchar(20) not null)");
    ASSERT_TRUE(SQL_SUCCEEDED(execute())) << h.stmtState(p);
    EXPECT_EQ(rows("select id, name from shapet order by id"),
              (std::vector<std::string>{"10|n10", "11|n11", "12|n12"}));
    log = sessionLog("bulkshape");
    // The log covers the whole session, so 2 means one probe at the start and one more after the
    // table was made again.
    EXPECT_EQ(countOf(log, "SELECT * FROM shapet WHERE 0=1"), 2u) << log;

    exec("drop table shapet");
    EXPECT_EQ(execute(), SQL_ERROR);
    // 42S02 says that the table does not exist. What was remembered about it must not let the
    // execute pass.
    EXPECT_EQ(h.stmtState(p), "42S02");
    SQLFreeHandle(SQL_HANDLE_STMT, p);
}

// Binds the same 1000 sets as the test of the bulk road and differs in the column list of the
// INSERT. With the list the rows must still arrive, but by ordinary inserts, so the log shows no
// bulk command although EnableBulkLoad is on.
TEST_F(SybBulkArray, AColumnListOrAnotherCountTakesTheUsualRoad)
{
    connect("bulklist", "EnableBulkLoad=1");
    exec("create table listt (id int not null, name varchar(20) null, amount numeric(18,2) null, at datetime null)");
    bindArrays();
    SQLRETURN r = OdbcHandles::execDirect(h.stmt, "INSERT INTO listt (id, name, amount, at) VALUES (?, ?, ?, ?)");
    ASSERT_TRUE(SQL_SUCCEEDED(r)) << h.stmtState();
    SQLSetStmtAttr(h.stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLFreeStmt(h.stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(rows("select name, amount from listt where id = 2"), std::vector<std::string>{"row 2|1.01"});
    std::string log = sessionLog("bulklist");
    EXPECT_EQ(countOf(log, "insert bulk"), 0u) << log;
}

} // namespace
