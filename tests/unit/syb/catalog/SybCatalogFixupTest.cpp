// The catalog fix-ups that depend only on their inputs: the direction of a
// procedure parameter worked out from the procedure's source text, and the
// CHAR_OCTET_LENGTH of a column by the connection's wide form.
#include "syb/stmt/SybStatement.h"

#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct DirectionCase {
    const char* text;
    const char* procedure;
    const char* column;
    bool inOut;
    int16_t expected;
};

TEST(SybCatalogFixup, ParameterDirectionFromSourceText)
{
    const char* proc = "create procedure p @a int, @b varchar(10) output, @c decimal(10,2) out, @d int = 5\n"
                       "as select @a";
    const DirectionCase cases[] = {
        {proc, "", "@a", false, SQL_PARAM_INPUT},
        {proc, "", "@b", false, SQL_PARAM_OUTPUT},
        {proc, "", "@b", true, SQL_PARAM_INPUT_OUTPUT},
        // The comma inside the precision and scale does not end the item.
        {proc, "", "@c", false, SQL_PARAM_OUTPUT},
        {proc, "", "@d", false, SQL_PARAM_INPUT},
        // Not followed by a blank anywhere in the text.
        {proc, "", "@zz", false, SQL_PARAM_TYPE_UNKNOWN},
        {proc, "", "RETURN_VALUE", false, SQL_RETURN_VALUE},
        // No OUT anywhere: every parameter is an input.
        {"create proc q @x int as select 1", "", "@x", false, SQL_PARAM_INPUT},
        // Tabs are blanks; an OUT in a comment or after AS does not count.
        {"create proc r @x\tint /* out */ as select @x output", "", "@x", false, SQL_PARAM_INPUT},
        {"create proc r @x int -- out\n, @y int out as select 1", "", "@x", false, SQL_PARAM_INPUT},
        // Lower case in the text and the name.
        {"CREATE PROC S @X INT OUTPUT AS SELECT 1", "", "@x", false, SQL_PARAM_OUTPUT},
    };
    for (const DirectionCase& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(sybParamDirectionFromText(text, c.procedure, c.column, c.inOut), c.expected)
            << c.text << " / " << c.column;
    }
}

TEST(SybCatalogFixup, ProcedureGroupNumberSelectsItsOwnSource)
{
    // A group keeps the sources of all its numbers in one text, number 1
    // under the bare name.
    const std::string group = "create procedure g @a int as select 1\n"
                              "create procedure g;2 @a int output as select 2";
    std::string text = group;
    EXPECT_EQ(sybParamDirectionFromText(text, "g;2", "@a", false), SQL_PARAM_OUTPUT);
    text = group;
    EXPECT_EQ(sybParamDirectionFromText(text, "g;1", "@a", false), SQL_PARAM_INPUT);
    // The text keeps its edits for the following rows of the call.
    EXPECT_EQ(text.find("G;2"), std::string::npos);
    EXPECT_EQ(sybParamDirectionFromText(text, "g;1", "@a", false), SQL_PARAM_INPUT);
}

TEST(SybCatalogFixup, CharOctetLengthByWideForm)
{
    struct Case {
        int16_t type;
        int32_t size, length;
        const char16_t* name;
        uint32_t wideForm;
        int32_t codePage;
        uint8_t charSize;
        int32_t expected;  // -1: NULL
    } cases[] = {
        {SQL_VARCHAR, 10, 10, u"varchar", 1, 106, 2, 10},
        {SQL_WVARCHAR, 10, 10, u"varchar", 1, 106, 2, 30},
        {SQL_WVARCHAR, 10, 10, u"varchar", 1, 1014, 2, 20},
        {SQL_WCHAR, 10, 10, u"nchar", 2, 106, 2, 30},
        // The server's types of names are varchars.
        {SQL_WVARCHAR, 30, 30, u"sysname", 2, 1014, 2, 60},
        {SQL_WVARCHAR, 255, 255, u"longsysname", 1, 106, 2, 765},
        {SQL_WVARCHAR, 10, 10, u"varchar", 0, 106, 2, 10},
        {SQL_WVARCHAR, 10, 10, u"varchar", 3, 106, 2, 10},
        {SQL_WCHAR, 20, 20, u"unichar", 1, 106, 2, 30},
        {SQL_WCHAR, 20, 20, u"unichar", 1, 1014, 2, 20},
        {SQL_WCHAR, 20, 20, u"unichar", 3, 106, 4, 10},
        {SQL_WCHAR, 20, 20, u"unichar", 3, 106, 2, 20},
        {SQL_WLONGVARCHAR, 2000000000, 0, u"unitext", 1, 106, 2, INT32_MAX},
        {SQL_WLONGVARCHAR, 800000000, 0, u"nvarchar", 1, 106, 2, INT32_MAX},
        {SQL_LONGVARCHAR, 800000000, 0, u"text", 1, 106, 2, 800000000},
        {SQL_LONGVARBINARY, 2147483647, 0, u"image", 1, 106, 2, 2147483647},
        {SQL_BINARY, 8, 8, u"binary", 1, 106, 2, 8},
        {SQL_INTEGER, 10, 4, u"int", 1, 106, 2, -1},
    };
    for (const Case& c : cases) {
        bool isNull = false;
        int32_t got = sybCatalogOctetLength(c.type, c.size, c.length, c.name, c.wideForm, c.codePage, c.charSize,
                                            &isNull);
        if (c.expected < 0)
            EXPECT_TRUE(isNull);
        else
            EXPECT_EQ(got, c.expected) << c.type << " " << c.wideForm << " " << c.codePage;
    }
}

} // namespace
