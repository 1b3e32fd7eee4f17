// SQLBindParameter's filling of the APD and IPD records and the one-time
// validation of a binding, through the exported API with the recording fake
// driver; SQLNumParams.
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseParam.h"
#include "tests/support/FakeStatementDriver.h"

#include <gtest/gtest.h>

namespace {

// Adds nothing to the base fixture. The tests bind a parameter and then look straight into the
// fake's descriptor records, or execute to make the validation run and look at the diagnostic.
class Params : public RecordingDriverTest {};

TEST_F(Params, BindingFillsTheImplementationRecord)
{
    // One binding and the record it should give. Interval sizes count the whole literal, from
    // which the leading precision is worked out: DAY TO SECOND 20 with 6 digits is 20 - 9 for "
    // hh:mm:ss" - 7 for the point and fraction = 4; MINUTE TO SECOND 10 is 10 - 3 for ":ss" = 7.
    struct Case {
        const char* name;
        uint32_t workarounds;
        SQLSMALLINT sqlType;
        SQLULEN size;
        SQLSMALLINT digits;
        SQLLEN length;         // expected LENGTH (-2: not checked)
        SQLSMALLINT precision; // expected precision (-1: not checked)
        SQLSMALLINT scale;
        int32_t leading;       // expected leading precision (-1: not checked)
    } cases[] = {
        {"varchar size 0 becomes 256", BASE_WA_DEFAULT_SIZES, SQL_VARCHAR, 0, 0, 256, -1, 0, -1},
        {"varchar size -1 becomes 2000", BASE_WA_VARCHAR_2000, SQL_VARCHAR, static_cast<SQLULEN>(-1), 0, 2000,
         -1, 0, -1},
        {"decimal size 0 becomes 15", BASE_WA_DEFAULT_SIZES, SQL_DECIMAL, 0, 0, -2, 15, 0, -1},
        {"decimal always 40,20", BASE_WA_DECIMAL_40_20, SQL_DECIMAL, 10, 2, -2, 40, 20, -1},
        {"decimal as given", 0, SQL_DECIMAL, 10, 2, -2, 10, 2, -1},
        {"day to second 20,6", 0, SQL_INTERVAL_DAY_TO_SECOND, 20, 6, -2, -1, 6, 4},
        {"minute to second 10,0", 0, SQL_INTERVAL_MINUTE_TO_SECOND, 10, 0, -2, -1, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned rather than or-ed, so the bits of one case do not reach the next.
        connection()->workarounds = c.workarounds;
        char value[8] = {};
        SQLLEN length = 0;
        // Each case binds parameter 1 again on the same statement, so a value left over from the
        // case before would show up as a wrong field.
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, c.size, c.digits, value, 8,
                                   &length),
                  SQL_SUCCESS)
            << states();
        const BaseRecord* r = fake->ipd->record(1);
        EXPECT_EQ(r->conciseType, c.sqlType);
        if (c.length != -2) {
            EXPECT_EQ(r->length, c.length);
        }
        if (c.precision != -1) {
            EXPECT_EQ(r->precision, c.precision);
        }
        EXPECT_EQ(r->scale, c.scale);
        if (c.leading != -1) {
            EXPECT_EQ(r->intervalPrecision, c.leading);
        }
        const BaseRecord* a = fake->apd->record(1);
        EXPECT_EQ(a->dataPtr, static_cast<SQLPOINTER>(value));
        // The single length pointer of SQLBindParameter goes into both the indicator and the octet
        // length field.
        EXPECT_EQ(a->indicatorPtr, &length);
        EXPECT_EQ(a->octetLengthPtr, &length);
        EXPECT_EQ(a->octetLength, 8);
    }
}

TEST_F(Params, BufferLengthMinusOneBindsAsInput)
{
    SQLINTEGER v = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &v, -1, &length),
              SQL_SUCCESS);
    // The call asked for SQL_PARAM_OUTPUT; the buffer length of -1 turned it into an input
    // parameter.
    EXPECT_EQ(dynamic_cast<BaseIPDRecord*>(fake->ipd->record(1))->parameterType, SQL_PARAM_INPUT);
    // An output parameter of a character type needs a value pointer.
    EXPECT_EQ(SQLBindParameter(h.stmt, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, nullptr, 10, &length),
              SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY009");
}

// The validation before the first execution.
TEST_F(Params, TimestampPrecisionAndScaleAreChecked)
{
    // A timestamp of precision p above 20 has p - 20 fraction digits: 23 gives scale 3 when none
    // was given, while 22 with scale 3 contradicts itself (HY021). 20 would be a point with no
    // digits after it (HY104).
    struct Case {
        SQLULEN precision;
        SQLSMALLINT scale;
        SQLRETURN result;
        const char* state;
        SQLSMALLINT scaleAfter;
    } cases[] = {
        {23, 0, SQL_SUCCESS, "none", 3},
        {19, 0, SQL_SUCCESS, "none", 0},
        {16, 0, SQL_SUCCESS, "none", -2},
        {22, 3, SQL_ERROR, "HY021", 3},
        {20, 0, SQL_ERROR, "HY104", 0},
        {26, 6, SQL_SUCCESS, "none", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.precision * 100 + c.scale);
        SQL_TIMESTAMP_STRUCT ts = {2024, 1, 2, 3, 4, 5, 0};
        SQLLEN length = 0;
        // Binding succeeds for the bad cases too, because the check waits for the execution.
        // Binding anew in each pass makes the check run again.
        ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
                                   c.precision, c.scale, &ts, 0, &length),
                  SQL_SUCCESS);
        EXPECT_EQ(exec("insert into t values (?)"), c.result);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), c.state);
        EXPECT_EQ(fake->ipd->record(1)->scale, c.scaleAfter);
        // The fixed-size C type's octet length is its size.
        EXPECT_EQ(fake->apd->record(1)->octetLength, c.result == SQL_SUCCESS ? 16 : 0);
    }
}

TEST_F(Params, CharacterParameterNeedsALengthUnlessItIsNull)
{
    char text[4] = "ab";
    SQLLEN length = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, text, 4, &length),
              SQL_SUCCESS);
    // The column size is 0, which gives a VARCHAR no usable length.
    EXPECT_EQ(exec("insert into t values (?)"), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY104");
    length = SQL_NULL_DATA;
    // The same size of 0 is accepted now that the indicator says NULL, since no characters have to
    // be described.
    ASSERT_EQ(SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, text, 4, &length),
              SQL_SUCCESS);
    EXPECT_EQ(exec("insert into t values (?)"), SQL_SUCCESS) << states();
    // One entry only: the refused execution above sent nothing.
    ASSERT_EQ(fake->sent.size(), 1u);
    EXPECT_EQ(fake->sent[0].length, SQL_NULL_DATA);
}

TEST_F(Params, NumParamsCountsTheMarkers)
{
    // No parameter is bound here; the count comes from the prepared text alone.
    ASSERT_EQ(prepare("insert into t values (?, ?, ?)"), SQL_SUCCESS) << states();
    SQLSMALLINT n = 0;
    ASSERT_EQ(SQLNumParams(h.stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 3);
}

} // namespace
