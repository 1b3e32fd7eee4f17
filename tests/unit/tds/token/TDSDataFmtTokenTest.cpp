// Column and parameter formats: parsed records and row-size estimates of
// received formats, the bytes of built parameter formats (read back like
// received ones), what the builder refuses, and compute-row formats.
#include "tests/unit/tds/TDSTokenTestFeed.h"

#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSNameToken.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tokentest;

// The TokenPtr keeps the token, so the pointer returned is good only while that TokenPtr lives.
// EXPECT is used because the ASSERT macros work only in functions that return void.
TDSDataFmtToken* fmt(const TokenPtr& t)
{
    auto* f = dynamic_cast<TDSDataFmtToken*>(t.get());
    EXPECT_NE(f, nullptr);
    return f;
}

// A text accessor's answer: pointer and length out.
template <typename Get>
std::string textOf(Get get)
{
    // Starts at 0 so that an accessor which sets no length yields an empty text instead of a read
    // of unknown size.
    uint32_t n = 0;
    const uint8_t* p = get(&n);
    return str(p, n);
}

TEST(TDSDataFmtTokenParse, RowFormatsAndTheirRowSize)
{
    // Each body holds a 2-byte column count and then one record per column. The token byte decides
    // the record layout: whether there are label and table names, and whether the status takes 1
    // byte or 4.
    struct Case {
        const char* name;
        uint8_t b;
        Bytes body;
        uint16_t columns;
        // The estimate adds up the largest size of each column: the data plus its length prefix,
        // if the type has one.
        uint64_t rowSize;
        // Counts the TEXT column; LONGBINARY has a 4-byte length as well but is not counted.
        uint32_t textColumns;
    };
    // The first case gives 4 for the INT4, which has no prefix, and 30 + 1 for the VARCHAR,
    // together 35. NUMERIC counts 17 + 1 and LONGBINARY its maximum of 256 + 4, together 278. The
    // two 8-byte time columns count 8 + 1 each. The TEXT record also carries a 2-byte length and a
    // table name before its locale byte.
    const std::vector<Case> cases = {
        {"ROWFMT INT4 and VARCHAR(30)", 0xEE,
         {2, 0, 1, 'a', 0x00, 7, 0, 0, 0, 0x38, 0, 1, 'b', 0x10, 2, 0, 0, 0, 0x27, 30, 0}, 2, 35, 0},
        {"ROWFMT TEXT(32768) of table t", 0xEE,
         {1, 0, 1, 't', 0x00, 19, 0, 0, 0, 0x23, 0x00, 0x80, 0x00, 0x00, 1, 0, 't', 0}, 1, 32768 + 29, 1},
        {"ROWFMT NUMERIC(38,2) and LONGBINARY", 0xEE,
         {2, 0, 0, 0, 0, 0, 0, 0, 0x6C, 17, 38, 2, 0, 0, 0, 0, 0, 0, 0, 0xE1, 0, 1, 0, 0, 0}, 2, 18 + 256 + 4, 0},
        {"ROWFMT2 with empty names and a 4-byte status", 0x61,
         {1, 0, 0, 0, 0, 0, 1, 'c', 0x10, 0, 0, 0, 0, 0, 0, 0, 0x38, 0}, 1, 4, 0},
        {"PARAMFMT2 of a server message", 0x20, {1, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x26, 4, 0}, 1, 5, 0},
        {"ROWFMT BIGDATETIMEN and BIGTIMEN, a length byte of 8 each", 0xEE,
         {2, 0, 1, 'a', 0x20, 189, 0, 0, 0, 0xBB, 8, 0, 1, 'b', 0x20, 190, 0, 0, 0, 0xBC, 8, 0}, 2, 18, 0},
        {"an empty format", 0xEE, {0, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TokenPtr t = newTokenFor(c.b);
        TDSDataFmtToken* f = fmt(t);
        ASSERT_EQ(feed(*t, c.b, c.body), 0) << c.name;
        EXPECT_EQ(f->getColumnCount(), c.columns) << c.name;
        EXPECT_EQ(f->estimatedRowSize(), c.rowSize) << c.name;
        EXPECT_EQ(f->textColumnCount(), c.textColumns) << c.name;
        EXPECT_EQ(f->cursor(), f->bodyStart() + 2) << c.name; // past the count
    }
}

TEST(TDSDataFmtTokenParse, ColumnAccessors)
{
    TokenPtr t = newTokenFor(0xEE);
    TDSDataFmtToken* f = fmt(t);
    ASSERT_EQ(feed(*t, 0xEE, {2, 0, 1, 'a', 0x00, 7, 0, 0, 0, 0x38, 0, 1, 'b', 0x10, 2, 0, 0, 0, 0x27, 30, 0}), 0);
    // Column numbers start at 1 here, and the answer is 1 for found and 0 for out of range.
    ASSERT_EQ(f->setCurrentColumn(1), 1);
    EXPECT_EQ(textOf([&](uint32_t* l) { return f->getColumnName(l); }), "a");
    EXPECT_EQ(textOf([&](uint32_t* l) { return f->getColumnLabel(l); }), "a"); // no label: the name
    // A name the format does not carry is answered as the four letters NULL, not as a null pointer
    // or an empty text.
    EXPECT_EQ(textOf([&](uint32_t* l) { return f->getTableName(l); }), "NULL");
    EXPECT_EQ(f->getColumnType(), 0x38);
    // An INT4 record has no length byte; the 4 follows from the type.
    EXPECT_EQ(f->getColumnLength(), 4u);
    EXPECT_EQ(f->getUserType(), 7u);
    ASSERT_EQ(f->setCurrentColumn(2), 1);
    EXPECT_EQ(f->getColumnStatus(), 0x10u);
    EXPECT_EQ(f->getColumnLength(), 30u);
    EXPECT_EQ(f->setCurrentColumn(3), 0);
    EXPECT_EQ(f->setCurrentColumn(0), 1); // keeps column 2
    // Shows that the refused column 3 did not move the position either, since 0x27 is the type of
    // column 2.
    EXPECT_EQ(f->getColumnType(), 0x27);

    // ROWFMT2 as servers send it: label, catalog, schema, table, then the
    // column name; null pointers for empty ones.
    TokenPtr t2 = newTokenFor(0x61);
    TDSDataFmtToken* f2 = fmt(t2);
    // The empty schema still takes its zero length byte. The status is read as 4 little-endian
    // bytes, so 10 00 00 01 becomes 0x01000010.
    ASSERT_EQ(feed(*t2, 0x61, cat({{1, 0, 3}, text("lbl"), {3}, text("cat"), {0, 1, 't', 1, 'c'},
                                   {0x10, 0, 0, 0x01, 0, 0, 0, 0, 0x38, 0}})),
              0);
    // column() counts from 0 while setCurrentColumn() counts from 1, so both calls here mean the
    // same column.
    const TDSColumnFormat* col = f2->column(0);
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->schema, nullptr);
    // The field is a pointer to the length and is set even for an empty name, so a null schema
    // with a length pointer means present but empty.
    EXPECT_NE(col->schemaLength, nullptr);
    ASSERT_EQ(f2->setCurrentColumn(1), 1);
    EXPECT_EQ(textOf([&](uint32_t* l) { return f2->getColumnLabel(l); }), "lbl");
    EXPECT_EQ(textOf([&](uint32_t* l) { return f2->getCatalogName(l); }), "cat");
    // The accessor turns the null pointer of the record into the text NULL.
    EXPECT_EQ(textOf([&](uint32_t* l) { return f2->getSchemaName(l); }), "NULL");
    EXPECT_EQ(textOf([&](uint32_t* l) { return f2->getTableName(l); }), "t");
    EXPECT_EQ(textOf([&](uint32_t* l) { return f2->getColumnName(l); }), "c");
    EXPECT_EQ(f2->getColumnStatus(), 0x01000010u);
}

TEST(TDSDataFmtTokenParse, ColFmtTakesItsNamesFromColName)
{
    TokenPtr names = newTokenFor(0xA0);
    ASSERT_EQ(feed(*names, 0xA0, {1, 'a', 1, 'b'}), 0);
    TokenPtr t = newTokenFor(0xA1);
    TDSDataFmtToken* f = fmt(t);
    // These records have neither a name nor a locale, and the user type and status take 2 bytes
    // each: 5 bytes for the INT4 and 6 for the VARCHAR with its length byte.
    ASSERT_EQ(feed(*t, 0xA1, {7, 0, 0, 0, 0x38, 2, 0, 0x10, 0, 0x27, 30}), 0);
    EXPECT_EQ(f->cursor(), f->bodyStart()); // COLFMT has no count
    names->addRef(); // the command's reference
    // The link takes over the reference added above and adds none of its own, so the count stays
    // at 2: one for the test's TokenPtr and one for the format.
    f->linkColumnNames(static_cast<TDSCOLNameToken*>(names.get()));
    EXPECT_EQ(names->refCount(), 2u);
    EXPECT_EQ(f->getColumnCount(), 2);
    ASSERT_EQ(f->setCurrentColumn(2), 1);
    // Names are matched to records by position, so the second record gets the second name.
    EXPECT_EQ(textOf([&](uint32_t* l) { return f->getColumnName(l); }), "b");
    EXPECT_EQ(f->getColumnStatus(), 0x10u);
    EXPECT_EQ(f->getUserType(), 2u);
    EXPECT_EQ(f->getColumnLength(), 30u);
    f->clear();
    // clear() gave the linked reference back exactly once; the one left belongs to the TokenPtr.
    EXPECT_EQ(names->refCount(), 1u);
}

// Sets the fields that most cases need and leaves the others at their defaults. The name is taken
// as a pointer, so the caller's text must outlive the TDSParamFormat; null stands for a column
// without a name.
TDSParamFormat param(const char* name, uint8_t type, uint32_t length, uint32_t status = 0)
{
    TDSParamFormat p;
    p.name = name;
    p.datatype = type;
    p.length = length;
    p.status = status;
    return p;
}

TEST(TDSDataFmtTokenBuild, ThreeParametersWideAndNarrow)
{
    TDSParamFormat numeric = param("@p3", 0x6C, 17);
    numeric.precision = 38;
    numeric.scale = 2;
    const TDSParamFormat params[] = {param("@p1", 0x26, 4), param("@p2", 0x27, 30, 1), numeric};
    // A wide record has a 4-byte status. The first two take 15 bytes each and the numeric one 17,
    // because precision and scale follow its length; with the 2-byte count the body is 49 or 0x31.
    const Bytes wide = cat({{0x20, 0x31, 0, 0, 0, 3, 0},
                            {3, '@', 'p', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0x26, 4, 0},
                            {3, '@', 'p', '2', 1, 0, 0, 0, 0, 0, 0, 0, 0x27, 30, 0},
                            {3, '@', 'p', '3', 0, 0, 0, 0, 0, 0, 0, 0, 0x6C, 17, 38, 2, 0}});
    // The same columns with a 1-byte status lose 3 bytes each, so the body is 49 - 9 = 40 or 0x28,
    // and its length field shrinks from 4 bytes to 2.
    const Bytes narrow = cat({{0xEC, 0x28, 0, 3, 0},
                              {3, '@', 'p', '1', 0, 0, 0, 0, 0, 0x26, 4, 0},
                              {3, '@', 'p', '2', 1, 0, 0, 0, 0, 0x27, 30, 0},
                              {3, '@', 'p', '3', 0, 0, 0, 0, 0, 0x6C, 17, 38, 2, 0}});
    for (uint8_t b : {uint8_t{0x20}, uint8_t{0xEC}}) {
        TDSDataFmtToken f(b);
        ASSERT_EQ(f.setColumnCount(3), 0);
        for (uint32_t i = 0; i < 3; ++i)
            ASSERT_EQ(f.addColumn(i + 1, params[i]), 0) << i;
        EXPECT_EQ(wire(f), b == 0x20 ? wide : narrow);
        // Read back like a received format.
        EXPECT_EQ(f.getColumnCount(), 3);
        // No parse is called in between: the builder has to keep the column records up to date
        // along with the bytes.
        ASSERT_EQ(f.setCurrentColumn(2), 1);
        EXPECT_EQ(f.getColumnStatus(), 1u);
        ASSERT_EQ(f.setCurrentColumn(3), 1);
        EXPECT_EQ(f.getColumnPrecision(), 38);
        EXPECT_EQ(f.getColumnScale(), 2);
        // Building again starts a new format in the same object.
        ASSERT_EQ(f.setColumnCount(1), 0);
        // Columns 2 and 3 of the first build must not linger in the count or the body. One INTN
        // column leaves 2 + 15 = 17 bytes in the wide form and 2 + 12 = 14 in the narrow one.
        ASSERT_EQ(f.addColumn(1, params[0]), 0);
        EXPECT_EQ(f.getColumnCount(), 1);
        EXPECT_EQ(f.bodyLength(), b == 0x20 ? 17u : 14u);
    }
}

TEST(TDSDataFmtTokenBuild, SecurityExchangeFormatOfFiveColumns)
{
    const TDSParamFormat columns[] = {param(nullptr, 0x26, 4), param(nullptr, 0x26, 4), param(nullptr, 0x25, 255),
                                      param(nullptr, 0xE1, 0x7FFFFFFF), param(nullptr, 0x26, 4)};
    TDSDataFmtToken f(0xEC);
    ASSERT_EQ(f.setColumnCount(5), 0);
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(f.addColumn(i + 1, columns[i]), 0);
    // A column without a name still sends its zero length byte. The four columns with a 1-byte
    // length take 9 bytes each and the 0xE1 column with its 4-byte length takes 12, so 2 + 36 + 12
    // = 50.
    EXPECT_EQ(f.bodyLength(), 50u);
    EXPECT_EQ(tdsGetInt2(f.buffer() + 1), 50u);
    ASSERT_EQ(f.setCurrentColumn(4), 1);
    EXPECT_EQ(f.getColumnLength(), 0x7FFFFFFFu);
    // A text parameter travels with its 4-byte length alone and reads back.
    TDSDataFmtToken text(0x20);
    // Column 1 can be added without a call to setColumnCount first.
    ASSERT_EQ(text.addColumn(1, param("@t", 0x23, 0x7FFFFFFF)), 0);
    // In order: the count, "@t" with its length byte, the status, the user type, the type, the
    // 4-byte length and the empty locale, 19 bytes in all. Unlike the TEXT column of a row format,
    // it has no table name.
    EXPECT_EQ(text.bodyLength(), 2u + 3 + 4 + 4 + 1 + 4 + 1);
    ASSERT_EQ(text.setCurrentColumn(1), 1);
    EXPECT_EQ(text.getColumnLength(), 0x7FFFFFFFu);
}

TEST(TDSDataFmtTokenBuild, RefusedColumns)
{
    const std::string long256(256, 'x');
    TDSParamFormat locale = param("@l", 0x26, 4);
    // Only the pointer is stored, so long256 has to stay alive until the cases have run.
    locale.locale = long256.c_str();
    TDSParamFormat missingName = param(nullptr, 0x26, 4);
    // A length that promises 3 bytes while the pointer is null must be refused before anything is
    // read from it.
    missingName.nameLength = 3;
    struct Case {
        const char* name;
        uint8_t b;
        // The column number handed to addColumn. Columns have to arrive in order from 1, so on a
        // new token both 0 and 2 are refused.
        uint32_t n;
        TDSParamFormat p;
    };
    // Each entry changes one thing against a column that would be accepted, so the refusal can be
    // put down to that one thing. The row format entry has a good column but a token byte that the
    // builder does not serve.
    const std::vector<Case> cases = {
        {"datatype 0x24", 0xEC, 1, param("@v", 0x24, 2)},
        {"an unlisted datatype", 0x20, 1, param("@v", 0x2A, 2)},
        {"a datatype below the range", 0xEC, 1, param("@v", 0x21, 2)},
        {"a name of 256 bytes", 0xEC, 1, param(long256.c_str(), 0x26, 4)},
        {"a 1-byte length of 256", 0x20, 1, param("@v", 0x27, 256)},
        {"a locale of 256 bytes", 0xEC, 1, locale},
        {"a name length without a name", 0xEC, 1, missingName},
        {"column 2 before column 1", 0xEC, 2, param("@v", 0x26, 4)},
        {"a row format", 0xEE, 1, param("@v", 0x26, 4)},
        {"column 0", 0x20, 0, param("@v", 0x26, 4)},
    };
    for (const Case& c : cases) {
        // A new token for each case, so no refusal depends on what an earlier case left behind.
        TDSDataFmtToken f(c.b);
        EXPECT_EQ(f.addColumn(c.n, c.p), -10) << c.name;
    }

    // A narrow format refuses the column that would carry its body past
    // 65535 bytes; every column before it stays whole.
    const std::string name255(255, 'n');
    // Name and locale are both as long as their length bytes allow, to fill the token with few
    // columns: 256 + 1 + 4 + 1 + 1 + 256 = 519 bytes for each narrow record.
    TDSParamFormat big = param(name255.c_str(), 0x27, 255);
    big.locale = name255.c_str();
    TDSDataFmtToken narrow(0xEC);
    ASSERT_EQ(narrow.setColumnCount(200), 0);
    uint32_t added = 0;
    // Stops at the first refusal; the bound of 200 ends the loop should none come.
    while (added < 200 && narrow.addColumn(added + 1, big) == 0)
        ++added;
    // 65533 / 519 gives 126 whole columns, a body of 65396 bytes. The 127th would bring it to
    // 65915.
    EXPECT_EQ(added, (0xFFFFu - 2) / 519);
    EXPECT_LE(narrow.bodyLength(), 0xFFFFu);
    // The refused column must leave no trace: the length field still agrees with the 126 columns
    // that are in the body.
    EXPECT_EQ(tdsGetInt2(narrow.buffer() + 1), narrow.bodyLength());
    EXPECT_EQ(narrow.bodyLength(), 2 + added * 519);
    TDSDataFmtToken wide(0x20);
    ASSERT_EQ(wide.setColumnCount(200), 0);
    for (uint32_t i = 1; i <= 200; ++i)
        ASSERT_EQ(wide.addColumn(i, big), 0) << i;
    // The wide form needs 3 more bytes per record for its status. The total of 104402 is far past
    // what the narrow length field could hold, and all 200 columns go in.
    EXPECT_EQ(tdsGetInt4(wide.buffer() + 1), 2u + 200 * 522);
    EXPECT_EQ(wide.getColumnCount(), 200);
}

// The records and row size of a built format, side by side with the same
// bytes parsed afresh in a token of their own.
void expectReadsLikeParsed(TDSDataFmtToken& built, uint8_t b, const std::vector<TDSParamFormat>& columns)
{
    // A failed ASSERT in this helper ends the helper only; the calling test goes on with its next
    // build.
    TDSDataFmtToken fresh(b);
    ASSERT_EQ(fresh.setColumnCount(static_cast<uint32_t>(columns.size())), 0);
    for (uint32_t i = 0; i < columns.size(); ++i)
        ASSERT_EQ(fresh.addColumn(i + 1, columns[i]), 0) << i;
    // Equal bytes come first, so that any difference found further down must lie in the records
    // kept beside them.
    ASSERT_EQ(wire(built), wire(fresh));
    // Replaces the records left by building with those the parser reads from the same bytes, which
    // makes fresh the yardstick for the rest of the function.
    ASSERT_EQ(fresh.parse(), 0);
    ASSERT_EQ(built.getColumnCount(), fresh.getColumnCount());
    EXPECT_EQ(built.estimatedRowSize(), fresh.estimatedRowSize());
    EXPECT_EQ(built.textColumnCount(), fresh.textColumnCount());
    EXPECT_EQ(built.lastTextMaxLength(), fresh.lastTextMaxLength());
    // Indexes start at 0, so the count itself is one past the end. Records left from a longer
    // earlier build would show up here.
    EXPECT_EQ(built.column(fresh.getColumnCount()), nullptr);
    for (uint32_t n = 1; n <= fresh.getColumnCount(); ++n) {
        ASSERT_EQ(built.setCurrentColumn(n), 1);
        ASSERT_EQ(fresh.setCurrentColumn(n), 1);
        EXPECT_EQ(textOf([&](uint32_t* l) { return built.getColumnName(l); }),
                  textOf([&](uint32_t* l) { return fresh.getColumnName(l); }))
            << n;
        EXPECT_EQ(built.getColumnStatus(), fresh.getColumnStatus()) << n;
        EXPECT_EQ(built.getUserType(), fresh.getUserType()) << n;
        EXPECT_EQ(built.getColumnType(), fresh.getColumnType()) << n;
        EXPECT_EQ(built.getColumnLength(), fresh.getColumnLength()) << n;
        EXPECT_EQ(built.getColumnPrecision(), fresh.getColumnPrecision()) << n;
        EXPECT_EQ(built.getColumnScale(), fresh.getColumnScale()) << n;
        const TDSColumnFormat* c = built.column(n - 1);
        ASSERT_NE(c, nullptr);
        // Compares only whether there is a locale, since the pointers belong to two different
        // tokens.
        EXPECT_EQ(c->locale == nullptr, fresh.column(n - 1)->locale == nullptr) << n;
    }
    // The loop leaves the last column current; this puts the built token back on its first.
    built.setCurrentColumn(1);
}

TEST(TDSDataFmtTokenBuild, BuildsOfOneTokenReadLikeParsedFormats)
{
    TDSParamFormat numeric = param("@n", 0x6C, 17);
    numeric.precision = 20;
    numeric.scale = 4;
    TDSParamFormat localized = param("@c", 0x2F, 40);
    localized.locale = "fr";
    const std::string name200(200, 'q');
    // Mixes a fixed type, a 1-byte length, a numeric with precision and scale, and a text with a
    // 4-byte length, so records of different sizes follow one another.
    const std::vector<TDSParamFormat> a = {param("@p1", 0x38, 4), param("@p2", 0x27, 30), numeric,
                                           param("@t", 0x23, 5000)};
    // Column 3 differs; column 4 too, in its length alone.
    std::vector<TDSParamFormat> b = a;
    // A change in the middle of the format: the columns before it are the same, while the new
    // record has another size and moves column 4.
    b[2] = localized;
    b[3].length = 7000;
    std::vector<TDSParamFormat> longer = a;
    // Adds a fifth column without a name, so the same four columns are followed by a return to the
    // shorter format.
    longer.push_back(param(nullptr, 0xAF, 100000));
    std::vector<TDSParamFormat> many;
    // Forty columns with 200-byte names make a much larger body, 8402 bytes in the narrow form, so
    // the token must grow its memory and later go back to a small format.
    for (int i = 0; i < 40; ++i)
        many.push_back(param(name200.c_str(), i % 2 != 0 ? 0x26 : 0x6A, i % 2 != 0 ? 8 : 17));
    // The order matters: a format built twice in a row, a change of content, a longer format, a
    // large one twice, and each time a return to a. The entries are pointers, so the same address
    // means the same format.
    const std::vector<const std::vector<TDSParamFormat>*> builds = {&a, &a, &b, &a, &longer, &a, &many, &many, &a};
    for (uint8_t tb : {uint8_t{0x20}, uint8_t{0xEC}}) {
        TDSDataFmtToken f(tb);
        const std::vector<TDSParamFormat>* last = nullptr;
        for (const auto* columns : builds) {
            // The row code's cache of a format stays while the same format
            // is built again, and goes when the format changes.
            if (f.shapeCache() == nullptr)
                f.setShapeCache(ramAlloc(8));
            // Remembered before the build starts, because the build is what may drop it.
            void* cache = f.shapeCache();
            ASSERT_EQ(f.setColumnCount(static_cast<uint32_t>(columns->size())), 0);
            for (uint32_t i = 0; i < columns->size(); ++i)
                ASSERT_EQ(f.addColumn(i + 1, (*columns)[i]), 0) << i;
            // On the first round last is null, so the cache set on the still empty token has to
            // go. It has to stay in the two rounds that repeat their predecessor, the second a and
            // the second many.
            if (columns == last)
                EXPECT_EQ(f.shapeCache(), cache);
            else
                EXPECT_EQ(f.shapeCache(), nullptr);
            last = columns;
            expectReadsLikeParsed(f, tb, *columns);
        }
        // Columns past the count given grow the format (and its records)
        // as they come.
        ASSERT_EQ(f.setColumnCount(1), 0);
        // Only one column was announced, but forty are added. The count field must follow, because
        // the helper compares the bytes with a token that announced all forty.
        for (uint32_t i = 0; i < many.size(); ++i)
            ASSERT_EQ(f.addColumn(i + 1, many[i]), 0) << i;
        expectReadsLikeParsed(f, tb, many);
    }
}

TEST(TDSAltFmtTokenTest, ComputeColumnsAndTheirNames)
{
    TokenPtr names = newTokenFor(0xA7);
    // The body starts with the 2-byte compute id and then lists the names, each after its length
    // byte.
    ASSERT_EQ(feed(*names, 0xA7, cat({{1, 0, 3}, text("sum"), {3}, text("cnt")})), 0);
    TokenPtr t = newTokenFor(0xA8);
    auto* alt = dynamic_cast<TDSAltFmtToken*>(t.get());
    ASSERT_NE(alt, nullptr);
    // After the id 1 and a count of 2, each record holds the operator, the operand column, a
    // 4-byte user type, the type with its length if it has one, and a locale byte. The last two
    // bytes are the by-list: one entry, column 1.
    ASSERT_EQ(feed(*t, 0xA8, {1, 0, 2, 0x4D, 1, 0, 0, 0, 0, 0x26, 4, 0, 0x4B, 2, 0, 0, 0, 0, 0x38, 0, 1, 1}), 0);
    EXPECT_EQ(alt->computeId(), 1);
    EXPECT_EQ(alt->columnCount(), 2);
    // 4 + 1 for the INTN column with its length byte and 4 for the INT4.
    EXPECT_EQ(alt->estimatedRowSize(), 9u);
    ASSERT_EQ(alt->byListCount(), 1);
    EXPECT_EQ(alt->byList()[0], 1);
    names->addRef(); // the compute container's reference
    // The format takes over the reference added above and gives it back in clear(), as the count
    // of 1 at the end shows.
    alt->linkAltName(static_cast<TDSALTNameToken*>(names.get()));
    ASSERT_EQ(alt->setCurrentColumn(2), 1);
    // Compute records carry no names, so the second name of the linked token answers for column 2.
    EXPECT_EQ(textOf([&](uint32_t* l) { return alt->getColumnName(l); }), "cnt");
    EXPECT_EQ(alt->currentColumnType(), 0x38);
    EXPECT_EQ(alt->getColumnLength(), 4u);
    EXPECT_EQ(alt->getOperator(), 0x4B);
    EXPECT_EQ(alt->getOperand(), 2);
    EXPECT_EQ(alt->setCurrentColumn(3), 0);
    alt->clear();
    EXPECT_EQ(names->refCount(), 1u);

    // Text, image and long types are refused in compute rows.
    for (uint8_t type : {uint8_t{0x23}, uint8_t{0x22}, uint8_t{0xAF}, uint8_t{0x24}}) {
        TokenPtr bad = newTokenFor(0xA8);
        EXPECT_EQ(feed(*bad, 0xA8, {1, 0, 1, 0x4D, 1, 0, 0, 0, 0, type, 0, 0, 0, 0, 0, 0}), -1) << int(type);
    }
}

// Numeric and decimal columns outside 1 to 38 digits, or with a scale past
// the precision, make the format malformed, in row, parameter and compute
// formats alike; the limits themselves are accepted.
TEST(TDSDataFmtTokenParse, NumericShapesOutsideTheTypeAreRefused)
{
    struct Case {
        uint8_t type, precision, scale;
        int answer;
    };
    // The accepted ones are the edges: 1 digit, 38 digits, and a scale equal to the precision.
    // Those refused are just outside, 0 and 39 digits and scale 6 on precision 5, or far outside.
    const Case cases[] = {
        {0x6C, 1, 0, 0},   {0x6C, 38, 38, 0}, {0x6A, 10, 4, 0},  {0x6C, 0, 0, -1},
        {0x6C, 0, 99, -1}, {0x6C, 39, 0, -1}, {0x6A, 255, 2, -1}, {0x6A, 5, 6, -1},
    };
    for (const Case& c : cases) {
        // The type prints as a decimal number, so a failing NUMERIC(39,0) shows as 108 (39,0).
        const std::string name = std::to_string(c.type) + " (" + std::to_string(c.precision) + "," +
                                 std::to_string(c.scale) + ")";
        // One body serves both token bytes, since row and narrow parameter records are laid out
        // alike: name length, 1-byte status, user type, type, length, precision, scale and locale.
        for (uint8_t b : {uint8_t{0xEE}, uint8_t{0xEC}}) {
            TokenPtr t = newTokenFor(b);
            EXPECT_EQ(feed(*t, b, {1, 0, 0, 0, 0, 0, 0, 0, c.type, 17, c.precision, c.scale, 0}), c.answer)
                << name << " in " << int(b);
        }
        TokenPtr alt = newTokenFor(0xA8);
        // The compute record puts the operator and operand where the name and status were, and one
        // more zero byte at the end is the empty by-list.
        EXPECT_EQ(feed(*alt, 0xA8, {1, 0, 1, 0x4D, 1, 0, 0, 0, 0, c.type, 17, c.precision, c.scale, 0, 0}), c.answer)
            << name << " in a compute format";
    }
}

// A format object taken again from its pool (clear, then reinit) parses the
// next format afresh: no record of the last one survives.
TEST(TDSDataFmtTokenParse, ARecycledFormatParsesAfresh)
{
    TokenPtr t = newTokenFor(0xEE);
    TDSDataFmtToken* f = fmt(t);
    ASSERT_EQ(feed(*t, 0xEE, {2, 0, 1, 'a', 0, 0, 0, 0, 0, 0x38, 0, 1, 'b', 0, 0, 0, 0, 0, 0x27, 30, 0}), 0);
    f->clear();
    f->reinit();
    // After clear and reinit the count, the records and the size estimate must all be empty,
    // before any new bytes arrive.
    EXPECT_EQ(f->getColumnCount(), 0);
    EXPECT_EQ(f->column(0), nullptr);
    EXPECT_EQ(f->estimatedRowSize(), 0u);
    // Shorter than the first format on purpose: one column where there were two, so a leftover
    // second record could be seen.
    ASSERT_EQ(feed(*t, 0xEE, {1, 0, 1, 'z', 0, 0, 0, 0, 0, 0x30, 0}), 0);
    EXPECT_EQ(f->getColumnCount(), 1);
    // Index 1 held column b of the earlier format.
    EXPECT_EQ(f->column(1), nullptr);
    EXPECT_EQ(f->estimatedRowSize(), 1u);
    EXPECT_EQ(textOf([&](uint32_t* l) { return f->getColumnName(l); }), "z");
}

} // namespace
