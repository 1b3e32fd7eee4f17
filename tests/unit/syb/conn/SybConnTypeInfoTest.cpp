// The connection's type table: the base rows, the rows the server's
// capabilities add, the wide rows of a UTF-8 server, the page-size length
// and the time row without fractions.
#include "base/api/BaseApi.h"
#include "syb/conn/SybConnection.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "tds/TDSCapability.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace {

// Checks the type table row by row, on a connection that is built directly and never connected.
// SetUp makes the environment, the connection and the session. A test then sets the capability
// words, charset mode, settings and character length that it needs before it calls rows(), which
// builds the table from that state and flattens it to strings. The tests compare lists, so the
// order of the rows counts as much as their contents.
class SybTypeInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseSetConnectionFactory(sybCreateConnection);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        conn = static_cast<SybConnection*>(sybCreateConnection(baseEnvOf(env)));
        ASSERT_NE(conn, nullptr);
        conn->session = new SybTDSClientAPI(conn);
    }
    void TearDown() override
    {
        // The session goes first and its pointer is cleared, so the connection's destructor cannot
        // meet a freed session. The environment is freed last, after the connection that was
        // created from it.
        delete conn->session;
        conn->session = nullptr;
        delete conn;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        baseSetConnectionFactory(nullptr);
    }
    // "name:type:size" of every row.
    std::vector<std::string> rows()
    {
        VoErrorListScope scope;
        EXPECT_EQ(conn->buildTypeInfoTable(), VO_OK);
        uint32_t count = 0;
        const SybTypeInfoRow* r = conn->typeInfo(&count);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < count; ++i) {
            // Copies unit by unit into chars, which keeps the text intact because the expected
            // type names are plain ASCII.
            std::u16string name(r[i].typeName);
            out.push_back(std::string(name.begin(), name.end()) + ":" + std::to_string(r[i].sqlType) + ":" +
                          std::to_string(r[i].columnSize));
        }
        return out;
    }
    SQLHANDLE env = nullptr;
    SybConnection* conn = nullptr;
};

TEST_F(SybTypeInfo, BaseRowsOfAServerWithoutExtraTypes)
{
    // The rows run in ascending order of SQL type, from -7 up to 93, and types that share a number
    // stand together, as decimal, money and smallmoney do under 3.
    const std::vector<std::string> expected = {
        "bit:-7:1", "tinyint:-6:3", "image:-4:2147483647", "varbinary:-3:255", "timestamp:-3:8",
        "binary:-2:255", "text:-1:2147483647", "char:1:255", "nchar:1:255", "numeric:2:38", "decimal:3:38",
        "money:3:19", "smallmoney:3:10", "int:4:10", "smallint:5:5", "float:6:15", "double precision:6:15",
        "real:7:7", "varchar:12:255", "nvarchar:12:255", "sysname:12:30", "longsysname:12:255", "datetime:93:23",
        "smalldatetime:93:16"};
    EXPECT_EQ(rows(), expected);
}

TEST_F(SybTypeInfo, WideRowsCapabilitiesAndPageSize)
{
    // A non-zero value in every word turns on all the optional types at once, whichever word a
    // type looks at.
    for (int w = 0; w < TDS_SERVER_CAPABILITY_WORDS; ++w)
        conn->session->serverCapabilityFlags[w] = 1;
    conn->clientCharsetMode = SYB_TEXT_UTF8;
    conn->settings.describeUtf8AsUnicode = 1;
    conn->settings.truncateTimeTypeFractions = 1;
    // The length shows up whole in the rows counted in bytes and halved in the two-byte ones:
    // varchar gets 4008, univarchar 4008 / 2 = 2004. The types of names keep their own 30 and 255.
    conn->maxCharLength = 4008;
    std::vector<std::string> r = rows();
    ASSERT_EQ(r.size(), 42u);
    const std::vector<std::string> head = {
        "unitext:-10:1073741823", "text:-10:2147483647", "univarchar:-9:2004", "varchar:-9:4008",
        "nvarchar:-9:4008",       "sysname:-9:30",       "longsysname:-9:255", "unichar:-8:2004",
        "char:-8:4008",           "nchar:-8:4008",       "bit:-7:1",           "tinyint:-6:3",
        "bigint:-5:19",           "unsigned bigint:-5:20"};
    EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + head.size()), head);
    // The microsecond types first among the rows of their SQL type; the
    // setting cuts time's fractions but not bigtime's.
    const std::vector<std::string> tail = {"date:91:10",        "bigtime:92:15",   "time:92:8",
                                           "bigdatetime:93:26", "datetime:93:23", "smalldatetime:93:16"};
    EXPECT_EQ(std::vector<std::string>(r.end() - static_cast<long>(tail.size()), r.end()), tail);
    uint32_t count = 0;
    const SybTypeInfoRow* rowsSeen = conn->typeInfo(&count);
    // Counted from the end as in the list above: count - 5 is bigtime, count - 4 is time and count
    // - 3 is bigdatetime. The sizes agree with the scales: hh:mm:ss takes 8 characters, and a
    // point with six digits makes it 15.
    EXPECT_EQ(rowsSeen[count - 5].maximumScale, 6);
    EXPECT_EQ(rowsSeen[count - 4].maximumScale, 0);
    EXPECT_EQ(rowsSeen[count - 3].maximumScale, 6);
}

} // namespace
