// Cursor and dynamic-statement tokens: the bytes each builder puts on the
// wire, the arguments they refuse (long names, statements their length field
// cannot carry), and the parse of the server's CURINFO and DYNAMIC answers.
#include "tests/unit/tds/TDSTokenTestFeed.h"

#include "tds/token/TDSCursorToken.h"
#include "tds/token/TDSDynamicToken.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace tokentest;

// One row of the byte table: build makes and fills a new token, and expected holds its complete
// wire form, from the token byte through the length field to the last body byte.
struct BuildCase {
    const char* name;
    // The token and the builder's code come back separately, so a wrong code and wrong bytes show
    // up as two failures of the same case.
    std::function<TokenPtr(int*)> build; // answers the token; the builder's code in *rc
    Bytes expected;
};

// Turns a lambda that calls one builder method on a T into a BuildCase function, so that tokens of
// different classes fit in one table. T has to be named by the caller; F is deduced from the
// lambda.
template <typename T, typename F>
std::function<TokenPtr(int*)> builder(F fill)
{
    // fill is captured by value because the lambda passed in is a temporary that is gone before
    // the test loop calls this function.
    return [fill](int* rc) {
        auto* t = new T();
        *rc = fill(*t);
        // The TokenPtr takes the new token over only after fill has run on it, and the caller then
        // reads the bytes through the base type.
        return TokenPtr(t);
    };
}

// Its length appears in the expected bytes below as 0x08, so a change of this text changes those
// length fields and the body lengths too.
const std::string kSelect = "select 1"; // 8 bytes

// Integers are little-endian. The length after the token byte counts the body alone and takes 2
// bytes, or 4 in CURDECLARE2 and DYNAMIC2. Outside the declares, a cursor body starts with the
// 4-byte id, and a length byte and name follow only when the id is 0. So id 7 with the name
// "ignored" gives 4 + 1 = 5 bytes, while id 0 with "c1" gives 4 + 1 + 2 + 1 = 8.
TEST(TDSCursorTokenBuild, GoldenBytes)
{
    // Optional fields depend on an earlier one. A fetch of type 5 or 6 adds a 4-byte row number,
    // so its body is 9 bytes and -3 travels as FD FF FF FF; type 1 drops the 99 it was given and
    // stays at 5. CURDELETE measures its table name itself, whereas CURUPDATE takes a table length
    // of 0 literally and writes just the zero byte.
    const std::vector<BuildCase> cases = {
        {"CURCLOSE id 0x12, close and deallocate",
         builder<TDSCURCloseToken>([](TDSCURCloseToken& t) { return t.setClose(0x12, nullptr, 0, 1); }),
         {0x80, 0x05, 0x00, 0x12, 0x00, 0x00, 0x00, 0x01}},
        {"CURCLOSE of a cursor named c1",
         builder<TDSCURCloseToken>([](TDSCURCloseToken& t) { return t.setClose(0, "c1", 0, 0); }),
         {0x80, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x63, 0x31, 0x00}},
        {"CURCLOSE id 7, deallocate",
         builder<TDSCURCloseToken>([](TDSCURCloseToken& t) { return t.setClose(7, "ignored", 0, 1); }),
         {0x80, 0x05, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01}},
        {"CURFETCH NEXT: no row number",
         builder<TDSCURFetchToken>([](TDSCURFetchToken& t) { return t.setFetch(7, nullptr, 0, 1, 99); }),
         {0x82, 0x05, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01}},
        {"CURFETCH RELATIVE -3",
         builder<TDSCURFetchToken>([](TDSCURFetchToken& t) { return t.setFetch(7, nullptr, 0, 6, -3); }),
         {0x82, 0x09, 0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0xFD, 0xFF, 0xFF, 0xFF}},
        {"CURFETCH ABSOLUTE 10",
         builder<TDSCURFetchToken>([](TDSCURFetchToken& t) { return t.setFetch(7, nullptr, 0, 5, 10); }),
         {0x82, 0x09, 0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x0A, 0x00, 0x00, 0x00}},
        {"CURFETCH by name, given length",
         builder<TDSCURFetchToken>([](TDSCURFetchToken& t) { return t.setFetch(0, "c1xx", 2, 1, 0); }),
         {0x82, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 'c', '1', 0x01}},
        {"CURFETCH type 0 goes out as NEXT",
         builder<TDSCURFetchToken>([](TDSCURFetchToken& t) { return t.setFetch(7, nullptr, 0, 0, 0); }),
         {0x82, 0x05, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01}},
        {"CUROPEN id 258, status 0",
         builder<TDSCUROpenToken>([](TDSCUROpenToken& t) { return t.setOpen(258, nullptr, 0, 0); }),
         {0x84, 0x05, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00}},
        {"CURINFO set rows to 0: the status bit carries the count even when it is 0",
         builder<TDSCURInfoToken>([](TDSCURInfoToken& t) { return t.setInfo(7, nullptr, 0, 1, 0x20, 0); }),
         {0x83, 0x0B, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"CURINFO set rows to 50",
         builder<TDSCURInfoToken>([](TDSCURInfoToken& t) { return t.setInfo(7, nullptr, 0, 1, 0x20, 50); }),
         {0x83, 0x0B, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x32, 0x00, 0x00, 0x00}},
        {"CURINFO without the count bit carries no count",
         builder<TDSCURInfoToken>([](TDSCURInfoToken& t) { return t.setInfo(0, "", 0, 4, 0, 50); }),
         {0x83, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        {"CURDELETE",
         builder<TDSCURDeleteToken>([](TDSCURDeleteToken& t) { return t.setDelete(7, nullptr, 0, 0, "t", 0); }),
         {0x81, 0x07, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 't'}},
        {"CURUPDATE with a statement",
         builder<TDSCURUpdateToken>([](TDSCURUpdateToken& t) { return t.setUpdate(7, nullptr, 0, 1, "t", 1, "x=1", 3); }),
         {0x85, 0x0C, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x01, 't', 0x03, 0x00, 'x', '=', '1'}},
        {"CURUPDATE: table and statement only when their length is given",
         builder<TDSCURUpdateToken>([](TDSCURUpdateToken& t) { return t.setUpdate(7, nullptr, 0, 0, "t", 0, "x", 0); }),
         {0x85, 0x06, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"CURDECLARE",
         builder<TDSCURDeclareToken>([](TDSCURDeclareToken& t) {
             // The zeros given for the name and statement lengths make the builder measure both
             // strings. The body is 1 + 2 for the name, two single bytes, 2 + 8 for the statement
             // and 1 for the column count, which is 16 or 0x10.
             return t.setDeclare("c1", 0, 0, 0, kSelect.c_str(), 0, 0, nullptr, 0);
         }),
         cat({{0x86, 0x10, 0x00, 0x02, 'c', '1', 0x00, 0x00, 0x08, 0x00}, text(kSelect), {0x00}})},
        {"CURDECLARE with update columns",
         builder<TDSCURDeclareToken>([](TDSCURDeclareToken& t) {
             // The update columns are passed already encoded, a length byte before each name, and
             // are copied into the body as they stand.
             static const uint8_t cols[] = {0x01, 'a'};
             // Here the lengths are given: 2 for the name, 1 for the statement, then one column in
             // 2 bytes of list. The body is 1 + 2 + 2 + 2 + 1 + 1 + 2 = 11 or 0x0B.
             return t.setDeclare("c1", 2, 0x08, 1, "s", 1, 1, cols, 2);
         }),
         {0x86, 0x0B, 0x00, 0x02, 'c', '1', 0x08, 0x01, 0x01, 0x00, 's', 0x01, 0x01, 'a'}},
        {"CURDECLARE2: 4-byte lengths and a 2-byte column count",
         builder<TDSCURDeclare2Token>([](TDSCURDeclare2Token& t) {
             // The arguments match the CURDECLARE case, so the 19 bytes against its 16 come from
             // the wider fields alone: two more for the statement length and one for the column
             // count.
             return t.setDeclare("c1", 0, 0, 0, kSelect.c_str(), 0, 0, nullptr, 0);
         }),
         cat({{0x23, 0x13, 0x00, 0x00, 0x00, 0x02, 'c', '1', 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}, text(kSelect),
              {0x00, 0x00}})},
        {"DYNAMIC execute immediately: no id, the statement",
         builder<TDSDynamicToken>([](TDSDynamicToken& t) { return t.setDynamic(8, 0, "unused", kSelect.c_str()); }),
         cat({{0xE7, 0x0D, 0x00, 0x08, 0x00, 0x00, 0x08, 0x00}, text(kSelect)})},
        {"DYNAMIC execute: the id, statement length 0",
         builder<TDSDynamicToken>([](TDSDynamicToken& t) { return t.setDynamic(2, 1, "S01000000", kSelect.c_str()); }),
         cat({{0xE7, 0x0E, 0x00, 0x02, 0x01, 0x09}, text("S01000000"), {0x00, 0x00}})},
        {"DYNAMIC2 prepare",
         builder<TDSDynamic2Token>([](TDSDynamic2Token& t) { return t.setDynamic(1, 0, "S01000000", kSelect.c_str()); }),
         cat({{0x62, 0x18, 0x00, 0x00, 0x00, 0x01, 0x00, 0x09}, text("S01000000"), {0x08, 0x00, 0x00, 0x00},
              text(kSelect)})},
    };
    for (const BuildCase& c : cases) {
        // Starts at a value that is not success, so a code that was not stored cannot pass for 0.
        int rc = 99;
        TokenPtr t = c.build(&rc);
        EXPECT_EQ(rc, 0) << c.name;
        // Compares the whole wire form, so a stale length field fails here even when the body is
        // right.
        EXPECT_EQ(wire(*t), c.expected) << c.name;
    }
}

// The codes differ by cause. A value that its field or the token cannot hold, or an option outside
// the range, answers -10; a required id or statement that is missing or empty answers -1.
TEST(TDSCursorTokenBuild, RefusedArguments)
{
    // One byte more than a 1-byte length field can express; name255 is the longest that fits.
    const std::string name256(256, 'n');
    const std::string name255(255, 'n');
    // 65535 fits a 2-byte statement length, but the token's own 2-byte length must also cover the
    // bytes around it. In the CURUPDATE case these are 4 + 1 + 1 + 1 + 2 = 9, which makes a body
    // of 65544.
    const std::string stmt64k(0xFFFF, 's');
    // Cut to 16 bits, 70000 would become 4464, so a builder that did not check would send a wrong
    // length with the statement.
    const std::string stmt70k(70000, 's');
    struct Case {
        const char* name;
        std::function<int()> build;
        int rc;
    };
    // The lambdas capture the strings above by reference, so those strings must live until the
    // loop below has run.
    const std::vector<Case> cases = {
        {"CURCLOSE option 2", [] { return TDSCURCloseToken().setClose(7, nullptr, 0, 2); }, -10},
        {"cursor name of 256 bytes", [&] { return TDSCUROpenToken().setOpen(0, name256.c_str(), 0, 0); }, -10},
        {"cursor name of 255 bytes", [&] { return TDSCUROpenToken().setOpen(0, name255.c_str(), 0, 0); }, 0},
        {"cursor name given longer than 255",
         [&] { return TDSCURFetchToken().setFetch(0, name256.c_str(), 256, 1, 0); }, -10},
        {"table name of 256 bytes",
         [&] { return TDSCURDeleteToken().setDelete(7, nullptr, 0, 0, name256.c_str(), 0); }, -10},
        {"CURUPDATE table name of 256 bytes",
         [&] { return TDSCURUpdateToken().setUpdate(7, nullptr, 0, 0, name256.c_str(), 256, "x", 1); }, -10},
        {"CURUPDATE statement beyond its 2-byte length",
         [&] { return TDSCURUpdateToken().setUpdate(7, nullptr, 0, 0, "t", 1, stmt70k.c_str(), 70000); }, -10},
        {"CURUPDATE statement that fits the field but not the token",
         [&] { return TDSCURUpdateToken().setUpdate(7, nullptr, 0, 0, "t", 1, stmt64k.c_str(), 0xFFFF); }, -10},
        {"CURDECLARE statement beyond 2 bytes",
         [&] { return TDSCURDeclareToken().setDeclare("c", 0, 0, 0, stmt70k.c_str(), 0, 0, nullptr, 0); }, -10},
        {"CURDECLARE statement filling the token to 65535",
         [&] {
             TDSCURDeclareToken t;
             // For a one-byte name and no columns, 7 bytes surround the statement: the name's
             // length byte, the name, two single bytes, the 2-byte statement length and the column
             // count. That leaves 65528.
             uint32_t max = t.maxStatementLength(1, 0);
             // -99 is used by no builder case here, so a wrong maximum cannot be mistaken for a
             // refusal. The next case asks for 65529 bytes, which would make the body 65536.
             return max == 0xFFFF - 7 ? t.setDeclare("c", 0, 0, 0, stmt64k.c_str(), max, 0, nullptr, 0) : -99;
         },
         0},
        {"CURDECLARE one byte more",
         [&] { return TDSCURDeclareToken().setDeclare("c", 0, 0, 0, stmt64k.c_str(), 0xFFFF - 6, 0, nullptr, 0); },
         -10},
        {"CURDECLARE name of 256 bytes",
         [&] { return TDSCURDeclareToken().setDeclare(name256.c_str(), 0, 0, 0, "s", 0, 0, nullptr, 0); }, -10},
        {"CURDECLARE 256 update columns",
         [&] { return TDSCURDeclareToken().setDeclare("c", 0, 0, 0, "s", 0, 256, nullptr, 0); }, -10},
        {"CURDECLARE2 carries the long statement",
         [&] { return TDSCURDeclare2Token().setDeclare("c", 0, 0, 0, stmt70k.c_str(), 0, 256, nullptr, 0); }, 0},
        {"DYNAMIC statement beyond 2 bytes",
         [&] { return TDSDynamicToken().setDynamic(1, 0, "S1", stmt70k.c_str()); }, -10},
        {"DYNAMIC2 carries it", [&] { return TDSDynamic2Token().setDynamic(1, 0, "S1", stmt70k.c_str()); }, 0},
        {"DYNAMIC id of 256 bytes", [&] { return TDSDynamicToken().setDynamic(2, 0, name256.c_str(), nullptr); }, -10},
        {"DYNAMIC execute without an id", [] { return TDSDynamicToken().setDynamic(2, 0, nullptr, nullptr); }, -1},
        {"DYNAMIC prepare without a statement", [] { return TDSDynamicToken().setDynamic(1, 0, "S1", nullptr); }, -1},
        {"DYNAMIC execute immediately without a statement",
         [] { return TDSDynamic2Token().setDynamic(8, 0, nullptr, ""); }, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.build(), c.rc) << c.name;

    // What is accepted goes out whole, with the length fields telling the truth.
    TDSCURDeclare2Token wide;
    ASSERT_EQ(wide.setDeclare("c", 0, 0, 0, stmt70k.c_str(), 0, 0, nullptr, 0), 0);
    // The 9 is the fixed part: the name's length byte, two single bytes, the 4-byte statement
    // length and the 2-byte column count. The 1 is the name.
    EXPECT_EQ(wide.bodyLength(), 9u + 1 + 70000);
    EXPECT_EQ(tdsGetInt4(wide.buffer() + 1), wide.bodyLength());
    // The statement length follows the name's length byte, the one-byte name and two single bytes,
    // hence offset 4.
    EXPECT_EQ(tdsGetInt4(wide.bodyStart() + 4), 70000u);
    TDSDynamic2Token dyn;
    ASSERT_EQ(dyn.setDynamic(1, 0, "S1", stmt70k.c_str()), 0);
    // Fixed part 7: the type, the status, the id's length byte and the 4-byte statement length;
    // then 2 for "S1" and the statement, 70009 in all.
    EXPECT_EQ(tdsGetInt4(dyn.buffer() + 1), 7u + 2 + 70000);
    EXPECT_EQ(dyn.statementLength(), 70000u);
    // The wire length adds the token byte and the 4-byte length field to the body.
    EXPECT_EQ(dyn.wireLength(), 5u + 7 + 2 + 70000);
}

TEST(TDSCursorTokenParse, CurInfoAnswers)
{
    // A cursor named by a 3-byte name: the command sits at body offset 8.
    TokenPtr t = newTokenFor(TDS_TOKEN_CURINFO);
    ASSERT_EQ(feed(*t, TDS_TOKEN_CURINFO, {0, 0, 0, 0, 3, 'a', 'b', 'c', 0x02, 0x43, 0x00}), 0);
    auto* info = dynamic_cast<TDSCURInfoToken*>(t.get());
    ASSERT_NE(info, nullptr);
    // Four bytes of id, one of name length and three of name come first; with a non-zero id the
    // command would sit at offset 4.
    EXPECT_EQ(info->commandPointer() - info->bodyStart(), 8);
    EXPECT_EQ(info->command(), 2);
    EXPECT_EQ(info->status(), 0x43);
    EXPECT_EQ(info->cursorId(), 0u);
    EXPECT_EQ(str(info->cursorName(), info->cursorNameLength()), "abc");
    EXPECT_EQ(info->lengthFieldPointer(), info->buffer() + 1);

    // An id: no name; a row count after a status with 0x20.
    ASSERT_EQ(feed(*t, TDS_TOKEN_CURINFO, {0x2A, 0, 0, 0, 0x01, 0x20, 0x00, 0x32, 0, 0, 0}), 0);
    EXPECT_EQ(info->cursorId(), 42u);
    // The token object is the one that held "abc" a moment ago, so the name of the earlier answer
    // must be gone after the second parse.
    EXPECT_EQ(info->cursorNamePointer(), nullptr);
    ASSERT_NE(info->rowCountPointer(), nullptr);
    EXPECT_EQ(tdsGetInt4(info->rowCountPointer()), 50u);

    // A name length that reaches past the body.
    EXPECT_EQ(feed(*t, TDS_TOKEN_CURINFO, {0, 0, 0, 0, 9, 'a', 0x02, 0x43, 0x00}), -1);
    // A failed parse leaves no pointers behind, so a caller that tests for null cannot read a
    // command out of a malformed body.
    EXPECT_EQ(info->commandPointer(), nullptr);
    // The row count is there exactly when the status bit says so: missing
    // under the bit, or present without it, is malformed.
    EXPECT_EQ(feed(*t, TDS_TOKEN_CURINFO, {0x2A, 0, 0, 0, 0x01, 0x20, 0x00}), -1);
    // The status is 0 here, yet four bytes follow it.
    EXPECT_EQ(feed(*t, TDS_TOKEN_CURINFO, {0x2A, 0, 0, 0, 0x01, 0x00, 0x00, 0x32, 0, 0, 0}), -1);
    EXPECT_EQ(info->rowCountPointer(), nullptr);

    // A built CURINFO reads back like a received one.
    TDSCURInfoToken built;
    // The length 0 makes the builder measure "cur". No parse is called before the reads below, so
    // the builder itself must leave the accessors ready.
    ASSERT_EQ(built.setInfo(0, "cur", 0, 1, 0x20, 5), 0);
    EXPECT_EQ(str(built.cursorName(), built.cursorNameLength()), "cur");
    EXPECT_EQ(built.status(), 0x20);
    ASSERT_NE(built.rowCountPointer(), nullptr);
    EXPECT_EQ(tdsGetInt4(built.rowCountPointer()), 5u);
    EXPECT_EQ(TDSCURInfoToken().parse(), -1); // no buffer
}

// Both widths of the token are read through one class, and only the width of the statement length
// differs between them.
TEST(TDSCursorTokenParse, DynamicAnswers)
{
    struct Case {
        const char* name;
        // The token byte picks the class that is made and, with it, the statement length: 2 bytes
        // for 0xE7, 4 for 0x62.
        uint8_t b;
        Bytes body;
        int rc;
        // After a refused body both id and statement are expected empty, even where the id itself
        // was whole, as in the case whose statement length is 9 with one byte left.
        std::string id;
        std::string statement;
    };
    const std::vector<Case> cases = {
        {"acknowledgement: no statement read", 0xE7, {0x20, 0x00, 0x02, 'S', '1', 0x00, 0x00}, 0, "S1", ""},
        {"prepare echoes its statement", 0xE7, {0x01, 0x00, 0x02, 'S', '1', 0x03, 0x00, 'a', 'b', 'c'}, 0, "S1", "abc"},
        {"DYNAMIC2: 4-byte statement length", 0x62,
         {0x01, 0x00, 0x02, 'S', '1', 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'}, 0, "S1", "abc"},
        {"statement length past the body", 0xE7, {0x01, 0x00, 0x02, 'S', '1', 0x09, 0x00, 'a'}, -1, "", ""},
        {"id length past the body", 0x62, {0x20, 0x00, 0x07, 'S'}, -1, "", ""},
    };
    for (const Case& c : cases) {
        TokenPtr t = newTokenFor(c.b);
        // The cast must succeed for 0x62 as well, which requires the DYNAMIC2 token to derive from
        // TDSDynamicToken.
        auto* d = dynamic_cast<TDSDynamicToken*>(t.get());
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(feed(*t, c.b, c.body), c.rc) << c.name;
        EXPECT_EQ(str(d->id(), d->idLength()), c.id) << c.name;
        EXPECT_EQ(str(d->statement(), d->statementLength()), c.statement) << c.name;
    }
}

TEST(TDSCursorTokenPool, FetchTokenReusesItsBuffer)
{
    TDSCURFetchToken t;
    ASSERT_EQ(t.setFetch(7, nullptr, 0, 5, 1), 0);
    // The first build has the larger body, 9 bytes with its row number, so the 5-byte body built
    // after reinit fits in the same memory.
    const uint8_t* first = t.buffer();
    t.reinit();
    // Back to the 4-byte id and the type byte, without the 4 bytes of the row number.
    EXPECT_EQ(t.fixedBodyLength(), 5u);
    ASSERT_EQ(t.setFetch(7, nullptr, 0, 1, 0), 0);
    EXPECT_EQ(t.buffer(), first);
    // Reused memory must not show: the length is 5 again and nothing of the old row number goes
    // out.
    EXPECT_EQ(wire(t), (Bytes{0x82, 0x05, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01}));
}

} // namespace
