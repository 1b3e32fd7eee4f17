// The bulk data file reader over fixture files with a 1 KB block: the field
// grammar, pieces across blocks, side files, UTF-16 data, byte-order marks,
// the configuration file's checks and row skipping.
#include "base/bulk/BulkLoadFile.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Templates that show the first two parameters.
std::size_t paramSource(uint32_t, char16_t* buffer, std::size_t capacity)
{
    // The template keeps %s1 and %s2 in clear text, so a message built from it shows the reader's
    // first two parameters whatever its number is. The grammar test finds the fault's offset that
    // way.
    const char16_t t[] = u"offset %s1: %s2";
    // sizeof t / 2 counts UTF-16 units and the - 1 drops the terminator, so this text has 15.
    // Cutting to capacity - 1 leaves room for the zero written at buffer[n].
    std::size_t n = std::min<std::size_t>(sizeof t / 2 - 1, capacity - 1);
    std::copy(t, t + n, buffer);
    buffer[n] = 0;
    return n;
}

// Widens each char to one UTF-16 unit without decoding, which is enough for the ASCII paths and
// message texts used here.
std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

class BulkLoadFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        voSetMessageSource(paramSource);
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/bulkreadXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    // The stream is a temporary: it is flushed and closed at the end of its statement, before the
    // path is returned. Binary mode keeps CR LF, zero bytes and byte-order marks as given.
    std::string write(const std::string& name, const std::string& bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The name is fixed, so a second call in one test replaces the first configuration.
    std::string config(const std::string& codePage, const std::string& columns)
    {
        return write("data.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<table codepage=\"" + codePage +
                                     "\">\r\n  <row>\r\n" + columns + "  </row>\r\n</table>\r\n");
    }

    // One whole value, joined from its pieces. Field, row, NULL mark and code page are those
    // reported with the first piece.
    struct Value {
        std::string bytes;
        bool isNull;
        uint32_t field;
        uint32_t row;
        int pieces;
        int32_t codePage;
    };
    // Every value of the file; false when a read failed.
    bool readAll(BulkLoadFile& f, std::vector<Value>& out)
    {
        for (;;) {
            const uint8_t* v;
            uint32_t n;
            int more = 0, isNull = 0;
            int32_t cp = 0;
            if (f.readField(&v, &n, &more, &isNull, &cp) != VO_OK)
                return false;
            // A null pointer alone does not mean the end, since a NULL field may come without
            // bytes too. It takes isNull at 0 and atEnd set to stop the loop.
            if (v == nullptr && isNull == 0 && f.atEnd)
                return true;
            // The bytes are copied at once, so the result does not depend on the reader's pointer
            // staying valid over the next readField. A null pointer is given length 0.
            Value value{std::string(reinterpret_cast<const char*>(v), v != nullptr ? n : 0), isNull != 0,
                        f.fieldIndex, f.rowsCounted, 1, cp};
            // While more is set, the next call continues the same value, so its bytes are appended
            // and no new Value is started.
            while (more != 0) {
                if (f.readField(&v, &n, &more, &isNull, &cp) != VO_OK)
                    return false;
                value.bytes.append(reinterpret_cast<const char*>(v), n);
                ++value.pieces;
            }
            out.push_back(value);
        }
    }
    // Succeeds even for data with a bad grammar or byte-order mark. Those faults come up in the
    // reads, which is why the tests assert open and then look at readAll.
    bool open(BulkLoadFile& f, const std::string& data, const std::string& cfg)
    {
        std::u16string d = wide(data), c = wide(cfg);
        return f.openForLoad(d.c_str(), c.c_str(), nullptr, nullptr, 1) == VO_OK;
    }
    // Number of the newest error, or 0 for an empty list. Errors pile up over a test, so loops
    // over cases clear the list first.
    uint16_t lastNumber() { return list.list().count() != 0 ? list.list().element(list.list().count() - 1)->messageNumber() : 0; }

    std::string dir;
    VoErrorListScope list;
};

TEST_F(BulkLoadFileTest, FieldGrammar)
{
    // One configured column does not limit the row: the first case below reads five values from
    // it.
    std::string cfg = config("utf-8", "    <column datatype=\"VARCHAR\" length=\"10\">a</column>\r\n");
    struct Case {
        const char* data;
        // Nothing or only blanks between commas is NULL, while "" is an empty string. A trailing
        // comma gives one more NULL value, as in the fourth case. Blanks around plain values,
        // empty lines and comments vanish, but a lone CR stays in the value.
        std::vector<std::pair<std::string, bool>> values;  // text, NULL
    } cases[] = {
        {"1,,\"\",   ,\"a\"\"b\"\r\n", {{"1", false}, {"", true}, {"", false}, {"", true}, {"a\"b", false}}},
        {"x ,y\t\r\n\r\n// note\r\n/* c */ z", {{"x", false}, {"y", false}, {"z", false}}},
        {"a\rb,c", {{"a\rb", false}, {"c", false}}},
        {"q\"uote,", {{"q\"uote", false}, {"", true}}},
        {"\"multi\r\nline, yes\"\n", {{"multi\r\nline, yes", false}}},
    };
    for (const Case& c : cases) {
        BulkLoadFile f;
        ASSERT_TRUE(open(f, write("data.csv", c.data), cfg)) << c.data;
        std::vector<Value> got;
        ASSERT_TRUE(readAll(f, got)) << c.data;
        // Has to stop the test on a mismatch, because the loop below indexes both lists by
        // got.size().
        ASSERT_EQ(got.size(), c.values.size()) << c.data;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes, c.values[i].first) << c.data << " value " << i;
            EXPECT_EQ(got[i].isNull, c.values[i].second) << c.data << " value " << i;
        }
    }
}

TEST_F(BulkLoadFileTest, GrammarFaultsGiveTheOffset)
{
    std::string cfg = config("utf-8", "    <column datatype=\"VARCHAR\" length=\"10\">a</column>\r\n");
    struct Case {
        const char* data;
        // Zero-based byte offset of the fault, null where the data is good. In the first case it
        // is the x after the closing quote, byte 5. The side file name without quotes fails at its
        // first letter, byte 12. The open quote and the open comment fail at the end of the data,
        // bytes 9 and 10.
        const char* offset;
    } cases[] = {
        {"\"ab\" x,1\r\n", "5"},
        {"1,2\r3\r\n", nullptr},    // CR inside a value stays
        {"1,\"open\r\n", "9"},
        {"{ZQ LOBFILE side.lob}\r\n", "12"},
        {"/* unended", "10"},
    };
    for (const Case& c : cases) {
        BulkLoadFile f;
        ASSERT_TRUE(open(f, write("data.csv", c.data), cfg));
        std::vector<Value> got;
        list.list().clear();
        bool ok = readAll(f, got);
        EXPECT_EQ(ok, c.offset == nullptr) << c.data;
        if (c.offset != nullptr) {
            ASSERT_EQ(lastNumber(), BULK_MSG_DATA_SYNTAX) << c.data;
            std::u16string text = list.list().element(list.list().count() - 1)->getTextW();
            // The colon from the template ends the number, so an expected 5 cannot match an offset
            // of 50.
            EXPECT_NE(text.find(wide(std::string("offset ") + c.offset + ":")), std::u16string::npos)
                << c.data << " / " << std::string(text.begin(), text.end());
        }
    }
}

TEST_F(BulkLoadFileTest, ValuesAcrossBlocks)
{
    std::string cfg = config("utf-8", "    <column datatype=\"VARCHAR\" length=\"10\">a</column>\r\n");
    // A quoted value of three blocks; a doubled quote on the first boundary.
    std::string big(3 * 1024, 'v');
    // The file starts with the opening quote, so big[1022] is file byte 1023, the last of the
    // first 1 KB block. The second quote of the pair, inserted next, is byte 1024 and opens the
    // second block.
    big[1022] = '"';
    big.insert(1023, "\"");
    std::string data = "\"" + big + "\"\r\n";
    // A CR LF split by the boundary of the second file's first block.
    std::string lead(1022, 'w');
    std::string split = lead + "\r\n" + "next\r\n";
    BulkLoadFile f;
    ASSERT_TRUE(open(f, write("data.csv", data), cfg));
    std::vector<Value> got;
    ASSERT_TRUE(readAll(f, got));
    ASSERT_EQ(got.size(), 1u);
    // The quoted text covers file bytes 1 to 3073. The test sets a lower bound only and leaves the
    // exact cuts to the reader.
    EXPECT_GE(got[0].pieces, 3);
    std::string expect(3 * 1024, 'v');
    expect[1022] = '"';
    EXPECT_EQ(got[0].bytes, expect);

    BulkLoadFile g;
    ASSERT_TRUE(open(g, write("split.csv", split), cfg));
    // readAll appends, so the first file's value would otherwise be counted again.
    got.clear();
    ASSERT_TRUE(readAll(g, got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, lead);
    EXPECT_EQ(got[1].bytes, "next");
    EXPECT_EQ(got[1].row, 2u);
    EXPECT_EQ(got[1].field, 1u);
}

TEST_F(BulkLoadFileTest, SideFilesAndHexPrefix)
{
    std::string cfg = config("utf-8",
                             "    <column datatype=\"LONGVARCHAR\">t</column>\r\n"
                             "    <column datatype=\"VARBINARY\" length=\"4\">b</column>\r\n"
                             "    <column datatype=\"CHAR\" length=\"4\">c</column>\r\n");
    // 1024 bytes fill one block exactly and must come as one piece, with no empty piece after it.
    // One byte more makes two.
    write("exact.lob", std::string(1024, 's'));
    write("plus.lob", std::string(1025, 'p'));
    // The same 0x1F goes to a VARBINARY and a CHAR column: the prefix is dropped for the first and
    // kept for the second. The second row shows that the keyword's case and extra blanks do not
    // matter.
    std::string data = "{ZQ LOBFILE \"exact.lob\"},0x1F,0x1F\r\n"
                       "{zq lobfile    \"plus.lob\" },1F,x\r\n";
    BulkLoadFile f;
    ASSERT_TRUE(open(f, write("data.csv", data), cfg));
    std::vector<Value> got;
    ASSERT_TRUE(readAll(f, got));
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].bytes, std::string(1024, 's'));
    EXPECT_EQ(got[0].pieces, 1);
    EXPECT_EQ(got[0].codePage, 106);
    EXPECT_EQ(got[1].bytes, "1F");
    EXPECT_EQ(got[2].bytes, "0x1F");
    EXPECT_EQ(got[3].bytes, std::string(1025, 'p'));
    EXPECT_EQ(got[3].pieces, 2);
    EXPECT_EQ(got[4].bytes, "1F");
}

TEST_F(BulkLoadFileTest, Utf16AndByteOrderMarks)
{
    // Makes UTF-16 from ASCII by pairing each char with a zero byte, which comes first for
    // big-endian.
    auto utf16 = [](const std::string& s, bool big) {
        std::string out;
        for (char c : s) {
            out += big ? '\0' : c;
            out += big ? c : '\0';
        }
        return out;
    };
    struct Case {
        const char* codePage;
        // The UTF-8 mark stands in a literal of its own because the a and b after \xBF would be
        // read as more hex digits. The last case ends in half a UTF-16 unit and must fail.
        std::string data;
        bool ok;
    } cases[] = {
        {"UTF-16LE", std::string("\xFF\xFE") + utf16("ab,\"c\"\r\n", false), true},
        {"UTF-16BE", std::string("\xFE\xFF") + utf16("ab,\"c\"\r\n", true), true},
        {"UTF-16BE", std::string("\xFF\xFE") + utf16("ab,\"c\"\r\n", true), false},
        {"utf-8", "\xEF\xBB\xBF" "ab,\"c\"\r\n", true},
        {"windows-1252", "\xEF\xBB\xBF" "ab,\"c\"\r\n", false},
        {"UTF-16LE", std::string("\xFF\xFE") + utf16("ab,c", false) + "x", false},
    };
    for (const Case& c : cases) {
        std::string cfg = config(c.codePage, "    <column datatype=\"VARCHAR\" length=\"10\">a</column>\r\n");
        BulkLoadFile f;
        ASSERT_TRUE(open(f, write("data.csv", c.data), cfg)) << c.codePage;
        std::vector<Value> got;
        list.list().clear();
        bool ok = readAll(f, got);
        EXPECT_EQ(ok, c.ok) << c.codePage;
        if (!c.ok) {
            EXPECT_TRUE(lastNumber() == BULK_MSG_BYTE_ORDER_MARK || lastNumber() == BULK_MSG_DATA_SYNTAX);
            continue;
        }
        ASSERT_EQ(got.size(), 2u);
        // Wide values are expected in little-endian order for the big-endian file too, so the
        // reader has to swap them.
        std::string first = f.wide ? utf16("ab", false) : "ab";
        EXPECT_EQ(got[0].bytes, first);
    }
}

TEST_F(BulkLoadFileTest, ConfigurationChecks)
{
    struct Case {
        const char* columns;
        bool ok;
        // Each message posted, in order. A message need not fail the load: 6144 comes with ok
        // true. Checking goes on past a bad column, so one configuration can give both 6148 and
        // 6140.
        std::vector<uint16_t> numbers;
    } cases[] = {
        {"<column datatype=\"CHAR\">a</column>", false, {6145}},
        {"<column datatype=\"CHAR\" precision=\"4\">a</column>", false, {6145}},
        {"<column datatype=\"integer\" length=\"4\">a</column>", true, {6144}},
        {"<column datatype=\"bIgInT\" nullable=\"maybe\">a</column><column datatype=\"NOPE\">b</column>", false,
         {6148, 6140}},
        {"<column datatype=\"VARCHAR\" length=\"4\" sourcecodepage=\"IANA106\">a</column>", true, {}},
        {"<column datatype=\"VARCHAR\" length=\"4\" sourcecodepage=\"klingon\">a</column>", false, {6143}},
        {"<column datatype=\"DECIMAL\" precision=\"9\" scale=\"x\">a</column>", false, {6138}},
        {"<column datatype=\"VARCHAR\" length=\"4\" length=\"5\">a</column>", false, {2809}},
        {"<column datatype=\"VARCHAR\" length=\"4\">&foo;</column>", false, {2807}},
        {"<column datatype=\"VARCHAR\" length=\"4\">a&amp;b</column>", true, {}},
        {"<column datatype=\"VARCHAR\">  </column>", false, {6138}},
    };
    for (const Case& c : cases) {
        std::string cfg = config("utf-8", std::string("    ") + c.columns + "\r\n");
        BulkLoadFile f;
        list.list().clear();
        std::u16string name = wide(cfg);
        // Without a data file name only the configuration is read and checked.
        EXPECT_EQ(f.openForLoad(nullptr, name.c_str(), nullptr, nullptr, 1) == VO_OK, c.ok) << c.columns;
        std::vector<uint16_t> numbers;
        for (uint32_t i = 0; i < list.list().count(); ++i)
            numbers.push_back(list.list().element(i)->messageNumber());
        EXPECT_EQ(numbers, c.numbers) << c.columns;
    }
}

TEST_F(BulkLoadFileTest, SkipRowsKeepsRowNumbers)
{
    std::string cfg = config("utf-8", "    <column datatype=\"VARCHAR\" length=\"10\">a</column>\r\n");
    BulkLoadFile f;
    // The first row holds a quoted line break, so two rows are three lines of text. Skipping by
    // lines would stop in front of 2,x instead of 3,y.
    ASSERT_TRUE(open(f, write("data.csv", "1,\"a\r\nb\"\r\n2,x\r\n3,y\r\n"), cfg));
    ASSERT_EQ(f.skipRows(2), VO_OK);
    std::vector<Value> got;
    ASSERT_TRUE(readAll(f, got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, "3");
    EXPECT_EQ(got[0].row, 3u);
    // Skipped rows stay in rowsCounted: 3 counted less 2 skipped leaves the 1 row read.
    EXPECT_EQ(f.rowsCounted - f.rowsSkipped, 1u);
}

} // namespace
