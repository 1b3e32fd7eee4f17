// Saving a result set as an XML recordset through the unixODBC Driver
// Manager against the project's test server: statement attribute 1054 (the
// persist mode) then 1053 (the file name), the files read back, and the
// statement left on the row it stood on.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr SQLINTEGER kAttrPersist = 1053;
constexpr SQLINTEGER kAttrPersistMode = 1054;

std::string folder()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/wdase-persist-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return path;
}

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("persist", {address, "DescribeUTF8AsUnicode = 0"});
        f->addDataSource("persistdefaults", {address});
    });
    return *ini;
}

std::string readFile(const std::string& path)
{
    return readWholeFile(path);
}

class Persist : public ServerSuiteTest<server, configuration> {
protected:
    static void TearDownTestSuite()
    {
        ServerSuiteTest::TearDownTestSuite();
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    }
    void SetUp() override { openSuite("persist"); }
    // Connects again through the data source of the defaults
    // (DescribeUTF8AsUnicode on).
    void useDefaults()
    {
        h.close();
        connectStatement("persistdefaults");
    }

    SQLRETURN setMode(int mode)
    {
        return SQLSetStmtAttrW(stmt, kAttrPersistMode, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(mode)), 0);
    }
    SQLRETURN persistTo(const std::string& path)
    {
        name = std::u16string(path.begin(), path.end());
        return SQLSetStmtAttrW(stmt, kAttrPersist, const_cast<char16_t*>(name.c_str()),
                               static_cast<SQLINTEGER>(name.size() * 2));
    }
    // A static cursor over the table, ordered.
    void openResult(const std::string& table)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select id, name from " + table + " order by id")))
            << diagnostics();
    }
    int idOfRow()
    {
        SQLINTEGER id = 0;
        SQLLEN length = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &length))) << diagnostics();
        return id;
    }

    std::u16string name;
};

TEST_F(Persist, ModeOneWritesTheResultAndKeepsThePosition)
{
    ok("create table persist1 (id int not null, name varchar(20) null)");
    ok("insert into persist1 values (1, 'a<b&c')\ninsert into persist1 values (2, null)\n"
       "insert into persist1 values (3, 'three')");
    openResult("persist1");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    ASSERT_TRUE(SQL_SUCCEEDED(setMode(1))) << diagnostics();
    const std::string file = folder() + "/one.xml";
    ASSERT_EQ(persistTo(file), SQL_SUCCESS) << diagnostics();

    std::string doc = readFile(file);
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<table xmlns=", 0), 0u) << doc;
    EXPECT_NE(doc.find("xsi:schemaLocation=\"http://"), std::string::npos);
    EXPECT_NE(doc.find(" one.xml\">\r\n"), std::string::npos);
    EXPECT_NE(doc.find("            <element name=\"id\" minOccurs=\"1\" type=\"int\"/>\r\n"), std::string::npos)
        << doc;
    EXPECT_NE(doc.find("            <element name=\"name\" minOccurs=\"0\">\r\n"
                       "                <simpleType base=\"string\">\r\n"
                       "                    <maxLength value=\"20\"/>\r\n"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("    <data>\r\n"
                       "        <record>\r\n"
                       "            <id>1</id>\r\n"
                       "            <name>a&lt;b&amp;c</name>\r\n"
                       "        </record>\r\n"
                       "        <record>\r\n"
                       "            <id>2</id>\r\n"
                       "        </record>\r\n"
                       "        <record>\r\n"
                       "            <id>3</id>\r\n"
                       "            <name>three</name>\r\n"
                       "        </record>\r\n"
                       "    </data>\r\n"
                       "</table>\r\n"),
              std::string::npos)
        << doc;
    // Only the target is left in the folder, no temporary file.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder()))
        entries += e.path().filename().string().rfind("xps", 0) == 0 ? 1 : 0;
    EXPECT_EQ(entries, 0);

    // Still on the second row; the next fetch gives the third.
    EXPECT_EQ(idOfRow(), 2);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(idOfRow(), 3);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_F(Persist, ModeTwoWritesDataAndSchemaFilesAndBadModesFail)
{
    ok("create table persist2 (id int not null, name varchar(20) null)");
    ok("insert into persist2 values (7, 'x\xc3\xa9')");
    openResult("persist2");
    ASSERT_TRUE(SQL_SUCCEEDED(setMode(2))) << diagnostics();
    const std::string file = folder() + "/two.dat";
    ASSERT_EQ(persistTo(file), SQL_SUCCESS) << diagnostics();
    std::string data = readFile(file);
    EXPECT_NE(data.find(" two.xsd\">\r\n    <record>\r\n        <id>7</id>\r\n        <name>x\xc3\xa9</name>\r\n"
                        "    </record>\r\n</table>\r\n"),
              std::string::npos)
        << data;
    std::string schema = readFile(folder() + "/two.xsd");
    EXPECT_EQ(schema.rfind("<schema targetNamespace=", 0), 0u) << schema;
    EXPECT_NE(schema.find("        <element name=\"id\" minOccurs=\"1\" type=\"int\"/>\r\n"), std::string::npos);
    // Not positioned before: still before the first row.
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(idOfRow(), 7);

    // Mode 3 is refused when the writer is made, and no file appears.
    ASSERT_TRUE(SQL_SUCCEEDED(setMode(3))) << diagnostics();
    EXPECT_EQ(persistTo(folder() + "/three.xml"), SQL_ERROR);
    EXPECT_NE(diagnostics().find("persist mode must be 1"), std::string::npos) << diagnostics();
    EXPECT_FALSE(std::filesystem::exists(folder() + "/three.xml"));

    // A folder that does not exist: the file cannot be made, the call fails
    // with the writer's diagnostic, and the row stays current.
    ASSERT_TRUE(SQL_SUCCEEDED(setMode(1))) << diagnostics();
    EXPECT_EQ(persistTo(folder() + "/missing/x.xml"), SQL_ERROR);
    EXPECT_NE(diagnostics().find("HY000:"), std::string::npos) << diagnostics();
    EXPECT_NE(diagnostics().find("temporary data file"), std::string::npos) << diagnostics();
    // (the only row: the next fetch is past the end)
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA) << diagnostics();
}

// Runs Python's XML parser over a file and answers "column=value;" for each
// element of each record, records separated by "|", or the parser's error.
std::string parsedRecords(const std::string& path)
{
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "try:\n"
        "    root = E.parse(sys.argv[1]).getroot()\n"
        "except Exception as e:\n"
        "    print('PARSE ERROR', e); sys.exit(0)\n"
        "out = []\n"
        "for r in root.iter():\n"
        "    if r.tag.endswith('}record') or r.tag == 'record':\n"
        "        out.append(';'.join(c.tag.split('}')[-1] + '=' + (c.text or '') for c in r))\n"
        "sys.stdout.buffer.write('|'.join(out).encode('utf-8'))\n";
    const std::string scriptPath = folder() + "/parse.py";
    std::ofstream(scriptPath) << script;
    std::string command = "/usr/bin/python3 " + scriptPath + " " + path;
    std::string result;
    if (FILE* p = popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0)
            result.append(chunk, n);
        pclose(p);
    }
    return result;
}

// Every datatype on the data source's defaults: the document is well-formed
// UTF-8 (Python's parser reads it) and each value reads back as stored.
TEST_F(Persist, EveryDatatypeIsWrittenAsWellFormedUtf8)
{
    useDefaults();
    ok("create table persistall (i int not null, si smallint null, ti tinyint null, bi bigint null, b bit not null,"
       " r real null, f float null, n numeric(10,2) null, c char(5) null, vc varchar(20) null, uc unichar(3) null,"
       " uv univarchar(10) null, bn binary(4) null, vb varbinary(8) null, d date null, t time null,"
       " dt datetime null)");
    ok("insert into persistall values (1, -2, 3, 4000000000, 1, 1.5, -0.25, 12.34, 'ab', 'x\xc3\xa9<&>',"
       " 'd\xc3\xa9', '\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80', 0x0102, 0xabcd, '2024-02-29', '13:45:10',"
       " '2024-02-29 13:45:10')");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                             reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select * from persistall"))) << diagnostics();
    ASSERT_TRUE(SQL_SUCCEEDED(setMode(1))) << diagnostics();
    const std::string file = folder() + "/all.xml";
    ASSERT_EQ(persistTo(file), SQL_SUCCESS) << diagnostics();
    const std::string doc = readFile(file);
    EXPECT_NE(doc.find("<element name=\"uc\" minOccurs=\"0\">\r\n"
                       "                <simpleType base=\"string\">\r\n"
                       "                    <length value=\"3\"/>"),
              std::string::npos)
        << doc;
    EXPECT_EQ(parsedRecords(file),
              "i=1;si=-2;ti=3;bi=4000000000;b=true;r=1.5;f=-.25;n=12.34;c=ab   ;vc=x\xc3\xa9<&>;"
              "uc=d\xc3\xa9 ;uv=\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80;bn=01020000;vb=ABCD;d=2024-02-29;"
              "t=13:45:10;dt=2024-02-29T13:45:10")
        << doc;
}

// Every document written is one a parser reads: tab, line ends and the
// markup characters read back as they were stored (a CR as a reference,
// which a parser keeps), and a value holding a control character XML cannot
// carry is refused by its column and record, the earlier document kept.
TEST_F(Persist, EveryTextReadsBackThroughAParserOrIsRefusedByItsPlace)
{
    useDefaults();
    ok("create table persistctl (id int not null, name varchar(20) null)");
    const char* const values[] = {"tab\there", "line\r\nend\r", "x<&>'\"", "a\x01" "b"};
    for (int i = 0; i < 4; ++i) {
        SQLINTEGER id = i + 1;
        SQLLEN n = static_cast<SQLLEN>(std::strlen(values[i]));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                                                   const_cast<char*>(values[i]), n, &n)));
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "insert into persistctl values (?, ?)")))
            << diagnostics();
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
    const std::string file = folder() + "/ctl.xml";
    for (const char* upTo : {"3", "4"}) {
        SCOPED_TRACE(upTo);
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
            stmt, std::string("select id, name from persistctl where id <= ") + upTo + " order by id")))
            << diagnostics();
        ASSERT_TRUE(SQL_SUCCEEDED(setMode(1))) << diagnostics();
        SQLRETURN r = persistTo(file);
        if (upTo[0] == '3') {
            ASSERT_EQ(r, SQL_SUCCESS) << diagnostics();
        } else {
            EXPECT_EQ(r, SQL_ERROR);
            const std::string said = diagnostics();
            EXPECT_NE(said.find("Column name of record 4 holds the control character 1"), std::string::npos)
                << said;
        }
        EXPECT_EQ(parsedRecords(file), "id=1;name=tab\there|id=2;name=line\r\nend\r|id=3;name=x<&>'\"");
    }
}

// Column names become element names: a name XML cannot carry as one (a
// blank, a colon, a leading digit, no name at all) is written in the
// _xHHHH_ form of SQL's mapping of names to XML, an underscore before an x
// escaped so the form reads back unambiguously; plain names stay as they
// are. The document is one a parser reads, its schema naming the same
// elements as its records.
TEST_F(Persist, ColumnNamesXmlCannotCarryAreWrittenEscaped)
{
    useDefaults();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                             reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
        stmt, "select 1 as plain, 2 as 'a b', 3 as 'x:y', 4 as '1st', 5, 6 as '_x1', 7 as 'caf\xc3\xa9<'")))
        << diagnostics();
    ASSERT_TRUE(SQL_SUCCEEDED(setMode(1))) << diagnostics();
    const std::string file = folder() + "/names.xml";
    ASSERT_EQ(persistTo(file), SQL_SUCCESS) << diagnostics();
    const std::string doc = readFile(file);
    EXPECT_EQ(parsedRecords(file),
              "plain=1;a_x0020_b=2;x_x003A_y=3;_x0031_st=4;_5=5;_x005F_x1=6;caf\xc3\xa9_x003C_=7")
        << doc;
    for (const char* declared : {"name=\"plain\"", "name=\"a_x0020_b\"", "name=\"_5\"", "name=\"_x005F_x1\""})
        EXPECT_NE(doc.find(declared), std::string::npos) << declared << "\n" << doc;
}

// A rowset of two rows bound by the application stays as it was: the
// persist reads the rows without writing into the bound buffers, and the
// statement stays on its rowset.
TEST_F(Persist, TheBoundRowsetIsLeftAlone)
{
    useDefaults();
    ok("create table persistrows (id int not null, name varchar(10) null)");
    ok("insert into persistrows values (1, 'one')\ninsert into persistrows values (2, 'two')\n"
       "insert into persistrows values (3, 'three')\ninsert into persistrows values (4, 'four')");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                             reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select id, name from persistrows order by id")))
        << diagnostics();
    SQLINTEGER ids[2] = {};
    SQLLEN idLengths[2] = {};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS) << diagnostics();
    ASSERT_EQ(ids[0], 3);
    ASSERT_EQ(ids[1], 4);
    ASSERT_TRUE(SQL_SUCCEEDED(setMode(1))) << diagnostics();
    ASSERT_EQ(persistTo(folder() + "/rows.xml"), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 4);
    EXPECT_EQ(parsedRecords(folder() + "/rows.xml"), "id=1;name=one|id=2;name=two|id=3;name=three|id=4;name=four");
    // The statement stands on the same rowset: the next one is past the end.
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
}

} // namespace


// An ANSI application names the file in narrow text: the Driver Manager
// hands the driver attribute on unchanged to the driver's W function, which
// reads it narrow (not as UTF-16, which would garble the name and read past
// a short buffer: the names sit in heap blocks of their exact size).
TEST_F(Persist, AnAnsiApplicationsNarrowNameIsReadNarrow)
{
    ok("create table persistn (id int not null, name varchar(20) null)");
    ok("insert into persistn values (4, 'four')");
    struct Case {
        const char* file;
        bool option;
        bool counted;
    };
    const Case cases[] = {{"n.xml", false, false}, {"narrow-counted.xml", false, true}, {"o.xml", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        openResult("persistn");
        ASSERT_TRUE(SQL_SUCCEEDED(setMode(1))) << diagnostics();
        const std::string path = folder() + "/" + c.file;
        std::unique_ptr<char[]> exact(new char[path.size() + 1]);
        std::memcpy(exact.get(), path.c_str(), path.size() + 1);
        SQLRETURN rc = c.option ? SQLSetStmtOption(stmt, kAttrPersist, reinterpret_cast<SQLULEN>(exact.get()))
                                : SQLSetStmtAttr(stmt, kAttrPersist, exact.get(),
                                                 c.counted ? static_cast<SQLINTEGER>(path.size()) : SQL_NTS);
        ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics();
        EXPECT_EQ(parsedRecords(path), "id=4;name=four");
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}
