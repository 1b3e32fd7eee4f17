// The bulk row encoder's bytes: rows with and without variable columns,
// offset tables past 256 bytes, text records, and the value encodings and
// refusals by column kind.
#include "syb/bulk/SybBulk.h"

#include "base/BaseTypes.h"
#include "vo/VoError.h"
#include "vo/charset/VoCharConv.h"
#include "vo/file/VoBlkTmpFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Column {
    uint8_t probeType;
    uint32_t userType;
    uint32_t length;
    uint8_t layoutType;
    int16_t offset;
    uint8_t precision = 0;
    uint8_t scale = 0;
    uint8_t nullable = 1;
};

class SybBulkEncode : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(converters.initialize(8), VO_OK); }

    void columns(const std::vector<Column>& cols)
    {
        std::vector<BulkProbeColumn> probe;
        std::vector<BulkLayoutColumn> layout;
        for (const Column& c : cols) {
            BulkProbeColumn p;
            p.tdsType = c.probeType;
            p.userType = c.userType;
            p.length = c.length;
            p.precision = c.precision;
            p.scale = c.scale;
            p.nullable = c.nullable;
            p.codePage = 106;
            probe.push_back(p);
            BulkLayoutColumn l;
            l.tdsType = c.layoutType;
            l.length = c.length;
            l.offset = c.offset;
            l.precision = c.precision;
            l.scale = c.scale;
            l.conversionCapacity = static_cast<uint16_t>(c.length);
            layout.push_back(l);
        }
        ASSERT_EQ(encoder.setColumns(probe, layout), VO_OK);
    }
    static BulkValue text(const std::string& s, bool quoted = false)
    {
        static std::vector<std::string> keep;
        keep.push_back(s);
        BulkValue v;
        v.valueClass = BASE_VC_CHAR;
        v.data = reinterpret_cast<const uint8_t*>(keep.back().data());
        v.length = static_cast<uint32_t>(s.size());
        v.codePage = 106;
        v.quoted = quoted;
        return v;
    }
    // The row as the store holds it.
    Bytes row()
    {
        BlkTmpFile store(4096);
        EXPECT_EQ(store.allocate(0), VO_OK);
        EXPECT_EQ(encoder.finishRow(store), VO_OK);
        Bytes out(store.length());
        if (!out.empty()) {
            EXPECT_EQ(store.readAt(0, out.data(), out.size()), VO_OK);
        }
        return out;
    }
    // The last error's message number, or 1000 + the index of a standard
    // error.
    uint16_t lastError()
    {
        VoError* e = list.list().count() != 0 ? list.list().element(list.list().count() - 1) : nullptr;
        if (e == nullptr)
            return 1;
        return e->messageNumber() != 0 && e->messageNumber() != 149 + e->sqlStateId()
                   ? e->messageNumber()
                   : static_cast<uint16_t>(1000 + e->sqlStateId());
    }

    VoErrorListScope list;
    VoCharConv converters;
    SybBulkEncoder encoder{nullptr, &converters, 106};
};

const Column kIntFixed{0x38, 7, 4, 0x38, 4, 0, 0, 0};
const Column kVarchar10{0x27, 2, 10, 0x27, -1};

TEST_F(SybBulkEncode, RowsWithAndWithoutVariableData)
{
    columns({kIntFixed, kVarchar10});
    encoder.beginRow();
    ASSERT_EQ(encoder.addValue(0, text("7")), VO_OK);
    ASSERT_EQ(encoder.addNull(1), VO_OK);
    EXPECT_EQ(row(), (Bytes{0x06, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}));

    encoder.beginRow();
    ASSERT_EQ(encoder.addValue(0, text("7")), VO_OK);
    ASSERT_EQ(encoder.addValue(1, text("abc")), VO_OK);
    EXPECT_EQ(row(), (Bytes{0x0E, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x61, 0x62, 0x63, 0x02,
                            0x0B, 0x08}));

    // Quoted values lose their trailing blanks; an empty one is one blank.
    encoder.beginRow();
    ASSERT_EQ(encoder.addValue(0, text("7")), VO_OK);
    ASSERT_EQ(encoder.addValue(1, text("ab  ", true)), VO_OK);
    Bytes r = row();
    EXPECT_EQ(Bytes(r.begin() + 10, r.begin() + 12), (Bytes{'a', 'b'}));
    encoder.beginRow();
    ASSERT_EQ(encoder.addValue(0, text("7")), VO_OK);
    ASSERT_EQ(encoder.addValue(1, text("", true)), VO_OK);
    r = row();
    EXPECT_EQ(r[10], 0x20);
    EXPECT_EQ(r[0], 0x0C);
}

TEST_F(SybBulkEncode, OffsetsPastTwoHundredFiftySix)
{
    Column wide{0x27, 2, 255, 0x27, -1};
    columns({kIntFixed, wide, {0x27, 2, 255, 0x27, -2}, {0x27, 2, 255, 0x27, -3}});
    encoder.beginRow();
    ASSERT_EQ(encoder.addValue(0, text("1")), VO_OK);
    for (uint32_t c = 1; c <= 3; ++c)
        ASSERT_EQ(encoder.addValue(c, text(std::string(200, 'x'))), VO_OK);
    Bytes r = row();
    // off 8, 208, 408; L 608; table 04 03 60 98 D0 08; final L 614.
    ASSERT_EQ(r.size(), 616u);
    EXPECT_EQ(r[0], 0x66);
    EXPECT_EQ(r[1], 0x02);
    EXPECT_EQ(r[2], 3);
    EXPECT_EQ(Bytes(r.end() - 6, r.end()), (Bytes{0x04, 0x03, 0x60, 0x98, 0xD0, 0x08}));
    EXPECT_EQ(r[8], 0x66);
    EXPECT_EQ(r[9], 0x02);
}

TEST_F(SybBulkEncode, TextRecordsFollowTheRow)
{
    columns({kIntFixed, {0x22, 20, 16, 0x22, -1}});
    encoder.beginRow();
    ASSERT_EQ(encoder.addValue(0, text("1")), VO_OK);
    ASSERT_EQ(encoder.addTextPiece(1, text("AB"), true, false), VO_OK);
    ASSERT_EQ(encoder.addTextPiece(1, text("C"), false, true), VO_OK);
    Bytes r = row();
    // The row with its 16-byte text pointer at L 8, then the record.
    ASSERT_EQ(r.size(), 4u + 4 + 2 + 16 + 3 + 10 + 2);
    Bytes record(r.begin() + 29, r.end());
    EXPECT_EQ(record, (Bytes{0x00, 0x00, 0x22, 0xFF, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAB, 0xC0}));
}

// Text converted on its way in, piece by piece: a character cut between
// pieces (or at the edge of the decoder's buffer) arrives whole, and a byte
// the value's code page cannot read is replaced with all the text around
// it kept, the value loaded with warning 2736.
TEST_F(SybBulkEncode, ConvertedTextPiecesArriveWhole)
{
    const std::string manyA = [] {
        std::string s;
        for (int i = 0; i < 2047; ++i)
            s += std::string("a\0", 2);
        return s;
    }();
    const struct Case {
        const char* name;
        uint8_t type;
        int32_t codePage;
        std::vector<std::string> pieces;
        std::string data;
        bool replaced;
    } cases[] = {
        {"utf-8 with a bad byte into unitext", 0xAE, 106, {"ab\xFF" "c\xF0\x9F", "\x98\x80" "d"},
         std::string("a\0b\0\xFD\xFF" "c\0\x3D\xD8\x00\xDE" "d\0", 14), true},
        {"utf-16 pair cut between pieces into text", 0x23, 1014, {std::string("a\0\x3D", 3), std::string("\xD8\x00\xDE" "b\0", 5)},
         "a\xF0\x9F\x98\x80" "b", false},
        {"utf-16 pair at the decoder's buffer edge into text", 0x23, 1014, {manyA + std::string("\x3D\xD8\x00\xDE", 4)},
         std::string(2047, 'a') + "\xF0\x9F\x98\x80", false},
        {"double-byte character cut between pieces", 0x23, 17, {"a\x82", "\xA0" "b"}, "a\xE3\x81\x82" "b", false},
        {"bad byte in the middle of a piece into text", 0x23, 17, {"x", "a\x81\x20" "b", "y"}, "xa\x1A by", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        columns({kIntFixed, {0x23, 19, 16, c.type, -1}});
        list.list().clear();
        encoder.beginRow();
        ASSERT_EQ(encoder.addValue(0, text("1")), VO_OK);
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            BulkValue v;
            v.data = reinterpret_cast<const uint8_t*>(c.pieces[i].data());
            v.length = static_cast<uint32_t>(c.pieces[i].size());
            v.codePage = c.codePage;
            ASSERT_EQ(encoder.addTextPiece(1, v, i == 0, i + 1 == c.pieces.size()), VO_OK);
        }
        Bytes r = row();
        ASSERT_GE(r.size(), 39u);
        const Bytes header(r.begin() + 29, r.begin() + 39);
        const std::string data(r.begin() + 39, r.end());
        EXPECT_TRUE(data == c.data) << data.size();
        EXPECT_EQ(header[6] | header[7] << 8 | header[8] << 16 | header[9] << 24, static_cast<int>(c.data.size()));
        const bool warned = list.list().count() == 1 && list.list().element(0)->isWarning() &&
                            list.list().element(0)->messageNumber() == 2736;
        EXPECT_EQ(warned, c.replaced);
        EXPECT_EQ(list.list().count(), c.replaced ? 1u : 0u);
    }
}

TEST_F(SybBulkEncode, ValuesByKind)
{
    struct Case {
        Column column;
        std::string input;
        Bytes expect;
        uint16_t error;
    } cases[] = {
        {{0x6A, 26, 4, 0x6A, 4, 5, 2, 0}, "12.5", {0x00, 0x00, 0x04, 0xE2}, 0},
        {{0x6A, 26, 4, 0x6A, 4, 5, 2, 0}, "-0.05", {0x01, 0x00, 0x00, 0x05}, 0},
        {{0x3C, 11, 8, 0x3C, 4, 0, 0, 0}, "2.5", {0x00, 0x00, 0x00, 0x00, 0xA8, 0x61, 0x00, 0x00}, 0},
        {{0x3C, 11, 8, 0x3C, 4, 0, 0, 0}, "922337203685478", {}, 6071},
        {{0x3D, 12, 8, 0x3D, 4, 0, 3, 0}, "1900-01-01 12:00:00", {0, 0, 0, 0, 0x00, 0xC1, 0xC5, 0x00}, 0},
        {{0x3D, 12, 8, 0x3D, 4, 0, 3, 0}, "1752-12-31", {}, 1037},
        {{0x3A, 22, 4, 0x3A, 4, 0, 0, 0}, "1899-12-31 10:00:00", {}, 1037},
        {{0x3A, 22, 4, 0x3A, 4, 0, 0, 0}, "1900-01-02 01:02:00", {0x01, 0x00, 0x3E, 0x00}, 0},
        {{0x2F, 1, 4, 0x2F, 4, 0, 0, 0}, "ab", {'a', 'b', ' ', ' '}, 0},
        {{0x2F, 1, 4, 0x2F, 4, 0, 0, 0}, "abcde", {}, 1032},
        {{0x2D, 3, 3, 0x2D, 4, 0, 0, 0}, "ABC", {0xAB, 0xC0, 0x00}, 0},
        {{0x2D, 3, 3, 0x2D, 4, 0, 0, 0}, "AG", {}, 2708},
        {{0x38, 7, 4, 0x38, 4, 0, 0, 0}, "-2", {0xFE, 0xFF, 0xFF, 0xFF}, 0},
        {{0x32, 16, 1, 0x32, 4, 0, 0, 0}, "0", {0x00}, 0},
        {{0x32, 16, 1, 0x32, 4, 0, 0, 0}, "1", {0x01}, 0},
        {{0x99, 9, 4, 0x99, 4, 0, 0, 0}, "1", {}, 6183},
        // Fraction digits past the scale: a numeric column refuses them
        // (unless they are zeros), money rounds them, as an INSERT does.
        {{0x6A, 26, 17, 0x6A, 4, 38, 0, 0}, "1.5", {}, 1032},
        {{0x6A, 26, 4, 0x6A, 4, 5, 2, 0}, "12.500", {0x00, 0x00, 0x04, 0xE2}, 0},
        {{0x3C, 11, 8, 0x3C, 4, 0, 0, 0}, "1.23455", {0x00, 0x00, 0x00, 0x00, 0x3A, 0x30, 0x00, 0x00}, 0},
        {{0x3C, 11, 8, 0x3C, 4, 0, 0, 0}, "-1.23456", {0xFF, 0xFF, 0xFF, 0xFF, 0xC6, 0xCF, 0xFF, 0xFF}, 0},
        {{0x7A, 21, 4, 0x7A, 4, 0, 0, 0}, "2.00005", {0x21, 0x4E, 0x00, 0x00}, 0},
        {{0x3C, 11, 8, 0x3C, 4, 0, 0, 0}, "1.23454", {0x00, 0x00, 0x00, 0x00, 0x39, 0x30, 0x00, 0x00}, 0},
        // bigdatetime and bigtime: microseconds since 0000-01-01 and since
        // midnight, 8 bytes, from year 1 on.
        {{0x6F, 189, 8, 187, 4, 0, 6, 0}, "0001-01-01 00:00:00", {0x00, 0x40, 0xEB, 0xA9, 0xC2, 0x1C, 0x00, 0x00}, 0},
        {{0x6F, 189, 8, 187, 4, 0, 6, 0}, "2000-01-01 00:00:00.123456",
         {0x40, 0xC2, 0x50, 0xE4, 0xC2, 0x39, 0xE0, 0x00}, 0},
        {{0x6F, 189, 8, 187, 4, 0, 6, 0}, "9999-12-31 23:59:59.999999",
         {0xFF, 0x5F, 0x8A, 0x75, 0xCE, 0x20, 0x61, 0x04}, 0},
        {{0x93, 190, 8, 188, 4, 0, 6, 0}, "23:59:59.999999", {0xFF, 0x5F, 0xD7, 0x1D, 0x14, 0x00, 0x00, 0x00}, 0},
    };
    for (const Case& c : cases) {
        uint16_t error = 0;
        columns({c.column});
        encoder.beginRow();
        list.list().clear();
        if (encoder.addValue(0, text(c.input)) != VO_OK)
            error = lastError();
        EXPECT_EQ(error, c.error) << c.input;
        if (error != 0)
            continue;
        Bytes r = row();
        EXPECT_EQ(Bytes(r.begin() + 4, r.end()), c.expect) << c.input;
    }
}

TEST_F(SybBulkEncode, AnEmptyFixedCharacterValueOfANullableColumnIsNotNull)
{
    // A nullable char or unichar column is variable in the row: an empty
    // (or all-blank) value is one blank, as the server keeps it, not NULL.
    struct Case {
        Column column;
        std::string input;
        Bytes value;
    } cases[] = {
        {{0x2F, 1, 4, 0x2F, -1}, "", {' '}},
        {{0x2F, 1, 4, 0x2F, -1}, "  ", {' '}},
        {{0x2D, 34, 6, 0x2D, -1}, "", {' ', 0}},
    };
    for (const Case& c : cases) {
        columns({c.column});
        encoder.beginRow();
        list.list().clear();
        ASSERT_EQ(encoder.addValue(0, text(c.input, true)), VO_OK) << c.input;
        Bytes r = row();
        // Length, count 1, status, the second length, the value, the table.
        ASSERT_GE(r.size(), 6 + c.value.size()) << c.input;
        EXPECT_EQ(r[2], 1) << c.input;
        EXPECT_EQ(Bytes(r.begin() + 6, r.begin() + 6 + static_cast<long>(c.value.size())), c.value) << c.input;
    }
}

TEST_F(SybBulkEncode, VariableBytesRefuseOverlongHex)
{
    columns({{0x25, 4, 2, 0x25, -1}});
    encoder.beginRow();
    list.list().clear();
    EXPECT_NE(encoder.addValue(0, text("ABCDEF")), VO_OK);
    EXPECT_EQ(lastError(), 1032);
    // A NULL for a fixed or NOT NULL column fails the row.
    columns({kIntFixed});
    encoder.beginRow();
    EXPECT_NE(encoder.addNull(0), VO_OK);
}

} // namespace

namespace {

// An over-long value cut to its column (the parameter road) ends on a
// whole character of the server's set: a two-byte character of a
// multi-byte set and a UTF-8 sequence are dropped, not split.
TEST(SybBulkEncodeCut, OverlongValuesAreCutOnWholeCharacters)
{
    const struct Case {
        int32_t serverCodePage;
        std::string input;  // UTF-8
        Bytes expect;
    } cases[] = {
        {38, "ab\xEA\xB0\x80", {'a', 'b'}},                    // EUC-KR B0 A1 would be split
        {38, "a\xEA\xB0\x80z", {'a', 0xB0, 0xA1}},
        {106, "ab\xE2\x82\xAC", {'a', 'b'}},
        {106, "abcd", {'a', 'b', 'c'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        VoErrorListScope list;
        VoCharConv converters;
        ASSERT_EQ(converters.initialize(8), VO_OK);
        SybBulkEncoder encoder{nullptr, &converters, c.serverCodePage};
        encoder.cutOversized = true;
        BulkProbeColumn p;
        p.tdsType = 0x27;
        p.userType = 2;
        p.length = 3;
        p.nullable = 1;
        p.codePage = c.serverCodePage;
        BulkLayoutColumn l;
        l.tdsType = 0x27;
        l.length = 3;
        l.offset = -1;
        l.conversionCapacity = 3;
        ASSERT_EQ(encoder.setColumns({p}, {l}), VO_OK);
        encoder.beginRow();
        BulkValue v;
        v.valueClass = BASE_VC_CHAR;
        v.data = reinterpret_cast<const uint8_t*>(c.input.data());
        v.length = static_cast<uint32_t>(c.input.size());
        v.codePage = 106;
        ASSERT_EQ(encoder.addValue(0, v), VO_OK);
        BlkTmpFile store(4096);
        ASSERT_EQ(store.allocate(0), VO_OK);
        ASSERT_EQ(encoder.finishRow(store), VO_OK);
        Bytes r(store.length());
        ASSERT_EQ(store.readAt(0, r.data(), r.size()), VO_OK);
        // A row of one variable column: six bytes of row head, the value,
        // three of its offset table.
        ASSERT_EQ(r.size(), 9u + c.expect.size());
        EXPECT_EQ(Bytes(r.begin() + 6, r.end() - 3), c.expect);
    }
}

} // namespace
