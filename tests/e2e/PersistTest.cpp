// Saving a result set as an XML recordset through the unixODBC Driver
// Manager against the project's test server: statement attribute 1054 (the
// persist mode) then 1053 (the file name), the files read back, and the
// statement left on the row it stood on.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        f->addDataSource("persist", {"NetworkAddress = 127.0.0.1," + std::to_string(server().port()),
                                     "DescribeUTF8AsUnicode = 0"});
        return f;
    }();
    return *ini;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Persist : public ::testing::Test {
protected:
    static void TearDownTestSuite()
    {
        delete &configuration();
        delete &server();
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    }
    void SetUp() override
    {
        ASSERT_TRUE(configuration().ready());
        ASSERT_TRUE(server().running());
        ASSERT_TRUE(h.openEnvironment()) << h.error();
        ASSERT_TRUE(h.connectDsn("persist", "sa", "")) << h.error();
        stmt = h.newStatement();
        ASSERT_TRUE(stmt != SQL_NULL_HSTMT);
    }
    void TearDown() override { h.close(); }

    void ok(const std::string& sql)
    {
        SQLRETURN rc = OdbcHandles::execDirect(stmt, sql);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << diagnostics();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    std::string diagnostics()
    {
        std::string out;
        for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt))
            out += d.state + ":" + d.message + "|";
        return out;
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

    OdbcHandles h;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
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

} // namespace
