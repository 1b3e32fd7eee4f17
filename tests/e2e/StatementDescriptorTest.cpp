// Statements and descriptors through the unixODBC Driver Manager with the
// test module of the fake driver: the implicit descriptors of a statement,
// setting and reading their fields and records, refused writes, copying into
// an allocated descriptor, and freeing.
#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>

namespace {

// The function-local static builds the ini fixture on the first call, and later calls return the
// same object, so the tests of this suite share one "fake" data source. TearDownTestSuite deletes
// it, so nothing may call this after the suite has ended.
OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::fakeDriverPath());
        f->addDataSource("fake");
        return f;
    }();
    return *ini;
}

// A new ODBC call on a handle replaces its diagnostics, so the state has to be read right after
// the call under test and from the handle that call was made on.
std::string state(SQLSMALLINT type, SQLHANDLE h)
{
    return firstNarrowDiagnostic(type, h);
}

// The ODBC setters take integer values through a pointer parameter. The cast carries the value
// itself; nothing is pointed to.
SQLPOINTER integer(SQLLEN v)
{
    return reinterpret_cast<SQLPOINTER>(v);
}

// Each test runs on its own environment, connection and statement, while the data source is
// shared. The helpers below use EXPECT rather than ASSERT because they return a value, so a
// failure is recorded and the test goes on with the initial value.
class StatementDescriptors : public ::testing::Test {
protected:
    static void TearDownTestSuite() { delete &configuration(); }
    void SetUp() override
    {
        // A failed ASSERT ends SetUp here and skips the test body, but TearDown still runs, which
        // is why the handles start as null.
        ASSERT_TRUE(configuration().ready());
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        // The version has to be declared before a connection handle is allocated from the
        // environment; the Driver Manager reports a sequence error otherwise.
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, integer(SQL_OV_ODBC3), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("fake")), SQL_NTS, nullptr, 0,
                             nullptr, 0),
                  SQL_SUCCESS)
            << state(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS) << state(SQL_HANDLE_DBC, dbc);
    }
    void TearDown() override
    {
        // Handles go child first: the statement, then the connection once it is disconnected, then
        // the environment. The statement is null when SetUp stopped before allocating it.
        if (stmt != nullptr) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        }
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
    SQLHDESC descriptor(SQLINTEGER attribute)
    {
        SQLHDESC d = nullptr;
        EXPECT_EQ(SQLGetStmtAttr(stmt, attribute, &d, SQL_IS_POINTER, nullptr), SQL_SUCCESS) << attribute;
        return d;
    }
    SQLSMALLINT countOf(SQLHDESC d)
    {
        // Starting from -1 keeps a failed read from looking like an empty descriptor, whose count
        // is 0. The count is a header field, hence record number 0.
        SQLSMALLINT n = -1;
        EXPECT_EQ(SQLGetDescFieldW(d, 0, SQL_DESC_COUNT, &n, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS);
        return n;
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
    SQLHANDLE stmt = nullptr;
};

TEST_F(StatementDescriptors, ImplicitDescriptorsAreFourDistinctHandles)
{
    SQLHDESC handles[] = {descriptor(SQL_ATTR_APP_ROW_DESC), descriptor(SQL_ATTR_APP_PARAM_DESC),
                          descriptor(SQL_ATTR_IMP_ROW_DESC), descriptor(SQL_ATTR_IMP_PARAM_DESC)};
    // With j below i, each pair is compared once: six comparisons for four handles.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(handles[i], nullptr) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_NE(handles[i], handles[j]) << i << " " << j;
    }
    SQLSMALLINT alloc = 0;
    EXPECT_EQ(SQLGetDescFieldW(handles[0], 0, SQL_DESC_ALLOC_TYPE, &alloc, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS);
    EXPECT_EQ(alloc, SQL_DESC_ALLOC_AUTO);
    // The statement's own descriptors are not freed by the application.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, handles[0]), SQL_ERROR);
    // The refused free leaves the handle usable: its count can still be read, and is 0 because no
    // column is bound.
    EXPECT_EQ(countOf(handles[0]), 0);
}

TEST_F(StatementDescriptors, FieldsAndRecordsAreSetAndRead)
{
    SQLHDESC ard = descriptor(SQL_ATTR_APP_ROW_DESC);
    SQLHDESC ipd = descriptor(SQL_ATTR_IMP_PARAM_DESC);
    // Writing to record 2 of an empty descriptor raises the count to 2, although record 1 has not
    // been set.
    EXPECT_EQ(SQLSetDescFieldW(ard, 2, SQL_DESC_CONCISE_TYPE, integer(SQL_C_SLONG), 0), SQL_SUCCESS)
        << state(SQL_HANDLE_DESC, ard);
    EXPECT_EQ(countOf(ard), 2);
    SQLSMALLINT concise = 0;
    EXPECT_EQ(SQLGetDescFieldW(ard, 2, SQL_DESC_CONCISE_TYPE, &concise, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS);
    EXPECT_EQ(concise, SQL_C_SLONG);

    SQLLEN indicator = 0;
    char buffer[32];
    // Record 1 lies below the present count, so it is filled in place. The descriptor keeps the
    // addresses of the buffer and the indicator, not their contents, so both must outlive their
    // use.
    EXPECT_EQ(SQLSetDescRec(ard, 1, SQL_C_CHAR, 0, sizeof buffer, 0, 0, buffer, &indicator, &indicator),
              SQL_SUCCESS);
    SQLSMALLINT type = 0;
    SQLLEN length = 0;
    // Null output pointers leave out the fields the test does not look at.
    EXPECT_EQ(SQLGetDescRecW(ard, 1, nullptr, 0, nullptr, &type, nullptr, &length, nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_C_CHAR);
    EXPECT_EQ(length, static_cast<SQLLEN>(sizeof buffer));
    SQLPOINTER data = nullptr;
    EXPECT_EQ(SQLGetDescFieldW(ard, 1, SQL_DESC_DATA_PTR, &data, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
    EXPECT_EQ(data, buffer);

    // A verbose interval type takes its concise type from the code.
    EXPECT_EQ(SQLSetDescFieldW(ipd, 1, SQL_DESC_DATETIME_INTERVAL_CODE, integer(9), 0), SQL_SUCCESS);
    // Concise interval types are 100 plus the interval code, so code 9 gives 109. The code is
    // written first so that it is already there when the type becomes SQL_INTERVAL.
    EXPECT_EQ(SQLSetDescFieldW(ipd, 1, SQL_DESC_TYPE, integer(SQL_INTERVAL), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLGetDescFieldW(ipd, 1, SQL_DESC_CONCISE_TYPE, &concise, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS);
    EXPECT_EQ(concise, 109);

    SQLWCHAR name[] = {'p', 'r', 'i', 'c', 'e', 0};
    EXPECT_EQ(SQLSetDescFieldW(ipd, 1, SQL_DESC_NAME, name, SQL_NTS), SQL_SUCCESS) << state(SQL_HANDLE_DESC, ipd);
    SQLWCHAR out[16] = {};
    SQLINTEGER outLength = 0;
    EXPECT_EQ(SQLGetDescFieldW(ipd, 1, SQL_DESC_NAME, out, sizeof out, &outLength), SQL_SUCCESS);
    // Lengths of character fields are in bytes: five characters of two bytes make 10, without the
    // terminator.
    EXPECT_EQ(outLength, 10);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"price");
    // Six bytes hold two characters and the terminator, so the name is cut and the call warns with
    // 01004.
    EXPECT_EQ(SQLGetDescFieldW(ipd, 1, SQL_DESC_NAME, out, 6, &outLength), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(SQL_HANDLE_DESC, ipd), "01004");
}

// SQLFreeStmt(SQL_UNBIND) leaves the ARD in use with a count of 0, whether
// it is the statement's own or one the application set.
TEST_F(StatementDescriptors, UnbindingEmptiesTheArdInUse)
{
    SQLHDESC own = descriptor(SQL_ATTR_APP_ROW_DESC);
    SQLHDESC set = nullptr;
    // An application's descriptor is allocated on the connection, not on the statement that will
    // use it.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &set), SQL_SUCCESS);
    char buffer[3][16];
    SQLLEN lengths[3];
    for (SQLHDESC ard : {own, set}) {
        // Setting the attribute to null puts the statement back on its implicit ARD, so the first
        // pass tests that one and the second the allocated one.
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, ard == own ? nullptr : ard, SQL_IS_POINTER), SQL_SUCCESS)
            << state(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(descriptor(SQL_ATTR_APP_ROW_DESC), ard);
        for (SQLUSMALLINT c : {1, 3})
            ASSERT_EQ(SQLBindCol(stmt, c, SQL_C_CHAR, buffer[c - 1], sizeof buffer[0], &lengths[c - 1]), SQL_SUCCESS);
        // The count is the highest bound column, not the number of bindings: columns 1 and 3 give
        // 3.
        EXPECT_EQ(countOf(ard), 3);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
        EXPECT_EQ(countOf(ard), 0) << (ard == own ? "the implicit ARD" : "an allocated ARD");
        SQLPOINTER data = buffer;
        // Record 1 now lies beyond the count of 0, so the read finds no record instead of
        // returning a null pointer.
        EXPECT_EQ(SQLGetDescFieldW(ard, 1, SQL_DESC_DATA_PTR, &data, SQL_IS_POINTER, nullptr), SQL_NO_DATA);
    }
    // The statement returns to its own ARD first, so the allocated one is no longer in use when it
    // is freed.
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, nullptr, SQL_IS_POINTER), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, set), SQL_SUCCESS);
}

TEST_F(StatementDescriptors, RefusedWritesAndReads)
{
    SQLHDESC ird = descriptor(SQL_ATTR_IMP_ROW_DESC);
    SQLHDESC ard = descriptor(SQL_ATTR_APP_ROW_DESC);
    SQLSMALLINT n = 0;
    // The statement has been neither prepared nor executed.
    EXPECT_EQ(SQLGetDescFieldW(ird, 0, SQL_DESC_COUNT, &n, SQL_IS_SMALLINT, nullptr), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DESC, ird), "HY007");
    // The record fields of an IRD describe the result and cannot be written by the application,
    // hence HY016.
    EXPECT_EQ(SQLSetDescFieldW(ird, 3, SQL_DESC_CONCISE_TYPE, integer(SQL_INTEGER), 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DESC, ird), "HY016");
    // The array size belongs to the header, so giving it with record number 3 is refused. The
    // count below shows that the attempt created no records.
    EXPECT_EQ(SQLSetDescFieldW(ard, 3, SQL_DESC_ARRAY_SIZE, integer(5), 0), SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DESC, ard), "07009");
    EXPECT_EQ(countOf(ard), 0);
}

TEST_F(StatementDescriptors, CopyIntoAnAllocatedDescriptor)
{
    SQLHDESC ard = descriptor(SQL_ATTR_APP_ROW_DESC);
    SQLHDESC desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescFieldW(ard, 3, SQL_DESC_CONCISE_TYPE, integer(SQL_C_DOUBLE), 0), SQL_SUCCESS);
    // The copy carries the count along with the records, so the empty target ends up with three.
    // Diagnostics of a copy are read from the target handle.
    EXPECT_EQ(SQLCopyDesc(ard, desc), SQL_SUCCESS) << state(SQL_HANDLE_DESC, desc);
    EXPECT_EQ(countOf(desc), 3);
    SQLSMALLINT concise = 0;
    EXPECT_EQ(SQLGetDescFieldW(desc, 3, SQL_DESC_CONCISE_TYPE, &concise, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS);
    EXPECT_EQ(concise, SQL_C_DOUBLE);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
}

} // namespace
