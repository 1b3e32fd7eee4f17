// Statement attributes on the fake statement driver: the places each one is
// kept (block or descriptor), full-width values, limits and lowering with
// warnings, unknown and unsupported numbers, statement attributes set on the
// connection, and the cursor-name rules.
#include "base/api/BaseApi.h"
#include "base/basedesc.h"
#include "tests/support/FakeStatementDriver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

SQLPOINTER asPointer(uintptr_t v)
{
    return reinterpret_cast<SQLPOINTER>(v);
}

std::string narrow(const char16_t* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

SQLWCHAR* w(const char16_t* text)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text));
}

class StmtAttrs : public FakeStatementTest {
protected:
    void SetUp() override
    {
        FakeStatementTest::SetUp();
        stmt = newStatement();
        ASSERT_NE(stmt, nullptr);
    }
    SQLULEN get(SQLINTEGER attribute, SQLHANDLE s = nullptr)
    {
        SQLULEN v = 0xAAAAAAAAAAAAAAAAull;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttrW(s != nullptr ? s : stmt, attribute, &v, 0, nullptr)))
            << attribute;
        return v;
    }
    FakeStatement* stmt = nullptr;
};

TEST_F(StmtAttrs, ValuesRoundTripAtFullWidthIntoTheirPlaces)
{
    static SQLUSMALLINT rowStatus[4];
    static SQLULEN fetched;
    static SQLLEN offset;
    // Values above 32 bits on purpose: a 32-bit store would cut them.
    const uintptr_t high = uintptr_t{1} << 40;
    struct Case {
        SQLINTEGER attribute;
        uintptr_t value;
    } cases[] = {
        {SQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<uintptr_t>(rowStatus)},
        {SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<uintptr_t>(&fetched)},
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, reinterpret_cast<uintptr_t>(&offset)},
        {SQL_ATTR_PARAM_BIND_OFFSET_PTR, high | 8},
        {SQL_ATTR_PARAM_STATUS_PTR, high | 16},
        {SQL_ATTR_PARAMS_PROCESSED_PTR, high | 24},
        {SQL_ATTR_PARAM_OPERATION_PTR, high | 32},
        {SQL_ATTR_ROW_OPERATION_PTR, high | 40},
        {SQL_ATTR_ROW_ARRAY_SIZE, 4},
        {SQL_ATTR_ROW_BIND_TYPE, 24},
        {SQL_ATTR_PARAM_BIND_TYPE, 32},
        {SQL_ATTR_PARAMSET_SIZE, 10},
        {SQL_ATTR_QUERY_TIMEOUT, 30},
        {SQL_ATTR_MAX_ROWS, high},
        {SQL_ATTR_MAX_LENGTH, 4096},
        {SQL_ATTR_NOSCAN, SQL_NOSCAN_ON},
        {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF},
        {SQL_ATTR_METADATA_ID, SQL_TRUE},
        {SQL_ROWSET_SIZE, 7},
    };
    for (const Case& c : cases) {
        SQLRETURN r = SQLSetStmtAttrW(stmt, c.attribute, asPointer(c.value), 0);
        EXPECT_EQ(r, SQL_SUCCESS) << c.attribute;
        EXPECT_EQ(get(c.attribute), c.value) << c.attribute;
    }
    // Where the fetch and execute paths read them.
    EXPECT_EQ(stmt->ird->arrayStatusPtr, rowStatus);
    EXPECT_EQ(stmt->ird->rowsProcessedPtr, &fetched);
    EXPECT_EQ(stmt->ard->bindOffsetPtr, &offset);
    EXPECT_EQ(stmt->ard->arraySize, 4u);
    EXPECT_EQ(stmt->ard->bindType, 24u);
    EXPECT_EQ(stmt->apd->arraySize, 10u);
    EXPECT_EQ(stmt->apd->bindType, 32u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stmt->ipd->rowsProcessedPtr), high | 24);
    EXPECT_EQ(stmt->options.queryTimeout, 30u);
    EXPECT_EQ(stmt->options.maxRows, high);
    EXPECT_TRUE(stmt->options.noScan());
    EXPECT_FALSE(stmt->options.retrieveData());
    EXPECT_EQ(stmt->options.rowsetSize, 7u);
}

TEST_F(StmtAttrs, LimitsAndLoweringWarn)
{
    // A parameter array of any size is taken as given (it runs whole).
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, asPointer(70000), 0), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_PARAMSET_SIZE), 70000u);

    // The default table offers forward-only cursors, read-only and
    // values concurrency.
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_CONCURRENCY, asPointer(SQL_CONCUR_LOCK), 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(get(SQL_ATTR_CONCURRENCY), static_cast<SQLULEN>(SQL_CONCUR_VALUES));
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, asPointer(SQL_CURSOR_DYNAMIC), 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
    // Without scrollable cursors the bookmark attributes are not offered.
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_CURSOR_SCROLLABLE, asPointer(SQL_SCROLLABLE), 0), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"HYC00");

    // A keyset size is not kept: success with information, the old value.
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_KEYSET_SIZE, asPointer(100), 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(get(SQL_ATTR_KEYSET_SIZE), 0u);

    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, asPointer(0), 0), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"HY024");
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, asPointer(9), 0), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"HY024");
}

TEST_F(StmtAttrs, UnknownNumbersAreHY092AndUnsupportedOnesHYC00)
{
    SQLULEN v = 0;
    EXPECT_EQ(SQLSetStmtAttrW(stmt, 4711, asPointer(1), 0), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"HY092");
    EXPECT_EQ(SQLGetStmtAttrW(stmt, 4711, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"HY092");
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ENABLE_AUTO_IPD, asPointer(SQL_TRUE), 0), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"HYC00");
    // The implementation descriptors are read only.
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_IMP_ROW_DESC, asPointer(0), 0), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"HY092");
    // No current row before a fetch positions on one.
    EXPECT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_ROW_NUMBER, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"24000");
}

TEST_F(StmtAttrs, ApplicationDescriptorsAreCheckedByIdentity)
{
    SQLHANDLE explicitDesc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicitDesc), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, explicitDesc, 0), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLULEN>(explicitDesc));
    EXPECT_NE(stmt->flags & BaseStatement::FLAG_BINDINGS_CHANGED, 0u);

    // Another statement's implicit descriptor: HY017; a value that is no
    // descriptor at all: HY024, and it is never read.
    FakeStatement* other = newStatement();
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_APP_PARAM_DESC, other->implicitApd, 0), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"HY017");
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_APP_PARAM_DESC, asPointer(0x10), 0), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"HY024");

    // A null handle goes back to the implicit descriptor.
    EXPECT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(stmt->ard, stmt->implicitArd);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, explicitDesc), SQL_SUCCESS);
}

TEST_F(StmtAttrs, StatementAttributesOnTheConnectionBecomeDefaults)
{
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_QUERY_TIMEOUT, asPointer(12), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_MAX_ROWS, asPointer(50), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_NOSCAN, asPointer(SQL_NOSCAN_ON), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURSOR_TYPE, asPointer(SQL_CURSOR_DYNAMIC), 0),
              SQL_SUCCESS_WITH_INFO);
    // The statement open before the change follows it.
    EXPECT_EQ(get(SQL_ATTR_QUERY_TIMEOUT), 12u);
    EXPECT_EQ(get(SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
    // A new statement starts with the defaults.
    FakeStatement* later = newStatement();
    EXPECT_EQ(get(SQL_ATTR_MAX_ROWS, later), 50u);
    EXPECT_EQ(get(SQL_ATTR_NOSCAN, later), static_cast<SQLULEN>(SQL_NOSCAN_ON));
    // The connection reads its query timeout back at SQLULEN width.
    SQLULEN timeout = ~SQLULEN{0};
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(timeout, 12u);
    // Descriptor-held attributes are refused on a connection.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_ROW_ARRAY_SIZE, asPointer(5), 0), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DBC, dbc), u"HY092");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, later), SQL_SUCCESS);
}

TEST_F(StmtAttrs, CursorNameRules)
{
    SQLWCHAR name[32] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQLGetCursorNameW(stmt, name, 32, &length), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"HY015");

    struct Case {
        const char16_t* name;
        SQLSMALLINT length;
        SQLRETURN expected;
        const char16_t* state;
    } cases[] = {
        {u"SQL_CURSOR1", SQL_NTS, SQL_ERROR, u"34000"},
        {u"SQLCURx", SQL_NTS, SQL_ERROR, u"34000"},
        {u"SQLCUR", SQL_NTS, SQL_ERROR, u"34000"},
        {u"SQL_CU", SQL_NTS, SQL_SUCCESS, nullptr},
        {u"abc", 0, SQL_ERROR, u"HY090"},
        {u"orders_cursor_x", 6, SQL_SUCCESS, nullptr},
        {u"orders", SQL_NTS, SQL_SUCCESS, nullptr},   // its own name again
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SQLSetCursorNameW(stmt, w(c.name), c.length), c.expected) << narrow(c.name);
        if (c.state != nullptr) {
            EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), c.state) << narrow(c.name);
        }
    }
    EXPECT_EQ(SQLGetCursorNameW(stmt, name, 32, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"orders");
    EXPECT_EQ(length, 6);
    // A short buffer cuts with 01004 and reports the full length.
    EXPECT_EQ(SQLGetCursorNameW(stmt, name, 4, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"ord");
    EXPECT_EQ(length, 6);

    // Two statements cannot share a name.
    FakeStatement* other = newStatement();
    EXPECT_EQ(SQLSetCursorNameW(other, w(u"orders"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, other), u"34000");
    // A generated name: SQL_CUR and eight hexadecimal digits.
    ASSERT_EQ(other->generateCursorName(), VO_OK);
    EXPECT_EQ(SQLGetCursorNameW(other, name, 32, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 15);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)).substr(0, 7), u"SQL_CUR");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
}

} // namespace
