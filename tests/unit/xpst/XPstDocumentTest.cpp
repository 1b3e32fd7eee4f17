// The XML recordset documents byte for byte: both persist modes, the schema
// element and the value text of each SQL type, markup characters, NULLs,
// floating-point texts, and the writer's errors and file handling.
#include "xpst/XPstPersist.h"
#include "tests/support/ServerLog.h"

#include "base/base.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string XSD = "http://www.w3.org/1999/XMLSchema";
const std::string XSI = "http://www.w3.org/1999/XMLSchema-instance";
// RS follows the macro, so the expected texts move with a change there; XSD and XSI are spelled
// out here, so a change to either in the writer shows up as a mismatch.
const std::string RS = XPST_NAMESPACE;

// Widens each byte to one UTF-16 unit without decoding UTF-8, so it is right for ASCII only. It is
// used here for paths under /tmp; column names with accents are written as u"" literals instead.
std::u16string u16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

std::string readFile(const std::string& path)
{
    return readWholeFile(path);
}

// One cell in the form the row store takes it: raw bytes and a byte count. A length of 0 is an
// empty value and differs from -1, which is NULL.
struct Value {
    std::vector<uint8_t> bytes;
    int32_t length; // -1 NULL
};

// Copies the object's memory as it stands, so T sets both size and layout and must be the C type
// that belongs to the column's SQL type. valueOf<uint16_t>(65535) gives 2 bytes, while a plain int
// argument would give 4.
template <typename T>
Value valueOf(T v)
{
    Value r;
    r.bytes.resize(sizeof v);
    std::memcpy(r.bytes.data(), &v, sizeof v);
    r.length = sizeof v;
    return r;
}

// The length is in bytes, without a terminator: one e-acute passed as "\xc3\xa9" gives length 2.
Value text(const std::string& s)
{
    return Value{std::vector<uint8_t>(s.begin(), s.end()), static_cast<int32_t>(s.size())};
}

Value nullValue()
{
    return Value{{}, -1};
}

// The parameters are ordered by how often the tests set them, not as in the struct, where
// precision and scale come before the nullable and unsigned flags. So column(u"c", SQL_DECIMAL, 0,
// 1, 0, 10, 2) is nullable, signed, precision 10, scale 2. The cast is there because the struct
// holds a non-const name pointer; the literal behind it must not be written to.
XPstColumn column(const char16_t* name, int32_t type, int32_t length = 0, int32_t nullable = 1, int32_t isUnsigned = 0,
                  int32_t precision = 0, int32_t scale = 0)
{
    return XPstColumn{const_cast<char16_t*>(name), type, length, precision, scale, nullable, isUnsigned};
}

// Gives each test a new folder of its own, which is what lets the tests compare the complete list
// of files and so notice a leftover.
class XPstDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/xpsttestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Files in the folder, sorted.
    std::vector<std::string> files() const
    {
        // Names that begin with a dot are left out, which removes the "." and ".." entries.
        std::vector<std::string> names;
        DIR* d = opendir(dir.c_str());
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
        // readdir promises no order, and the callers compare against fixed lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes a document; answers 0 or the number of the last error posted
    // by the step that failed.
    int persist(const std::string& file, int32_t mode, const std::vector<XPstColumn>& cols,
                const std::vector<std::vector<Value>>& rows)
    {
        // Runs a whole document through the C functions: create, define columns, fill a store,
        // write the rows, finish. Each failing step ends the run early, and the writer is aborted
        // if it had been created, so a caller can check the folder straight afterwards.
        VoErrorListScope scope;
        std::u16string name = u16(dir + "/" + file);
        XPstPersist* w = nullptr;
        if (xpstCreatePersist(name.c_str(), mode, &w) != 0)
            return voLastErrorNumber();
        if (xpstDefineColumns(w, cols.data(), static_cast<uint32_t>(cols.size())) != 0) {
            // The number is taken before the abort, so that nothing the cleanup posts can replace
            // the error of the step that failed.
            int n = voLastErrorNumber();
            xpstAbortAndFree(w);
            return n;
        }
        XPstTempData* store = nullptr;
        EXPECT_EQ(xpstCreateTempData(&store), 0);
        // Cells go in row by row and, within a row, in column order, with no mark between rows.
        // The split rests on the column definitions and the row count given to xpstWriteRows, so
        // each row needs exactly one value for each column. An empty value is passed as "" because
        // data() of an empty vector may be null, and a null pointer is kept for NULL.
        for (const auto& row : rows)
            for (const auto& v : row)
                EXPECT_EQ(xpstAddTempValue(store, v.length < 0 ? nullptr : v.bytes.empty() ? "" : (const void*)v.bytes.data(), v.length), 0);
        int r = xpstWriteRows(w, store, static_cast<uint32_t>(rows.size()));
        // Read before the store is freed, for the same reason as above. The store is then freed on
        // both paths, since the test created it separately from the writer.
        int n = r != 0 ? voLastErrorNumber() : 0;
        xpstFreeTempData(store);
        if (r != 0) {
            xpstAbortAndFree(w);
            return n;
        }
        // The writer is given up here whatever the result, so w must not be used or aborted after
        // this call.
        if (xpstFinishAndFree(w) != 0)
            return voLastErrorNumber();
        return 0;
    }

    // The one value line of a one-column, one-row document in mode 1.
    std::string valueLine(const XPstColumn& c, const Value& v)
    {
        // Repeated calls write the same v.xml; each successful run replaces the one before, so the
        // text read back belongs to this value.
        EXPECT_EQ(persist("v.xml", 1, {c}, {{v}}), 0);
        std::string doc = readFile(dir + "/v.xml");
        // The indentation and the CRLF are part of the marker, so what is returned starts with the
        // value line's own indentation and ends with its line break. A bit of 1 in column v gives
        // twelve spaces, <v>true</v> and CRLF.
        std::string open = "        <record>\r\n";
        auto at = doc.find(open);
        EXPECT_NE(at, std::string::npos);
        auto end = doc.find("        </record>\r\n", at);
        return doc.substr(at + open.size(), end - at - open.size());
    }

    // The schema element lines of a one-column document in mode 1.
    std::string schemaOf(const XPstColumn& c)
    {
        // No rows are needed, because the inline schema is written from the column definitions
        // alone.
        EXPECT_EQ(persist("s.xml", 1, {c}, {}), 0);
        std::string doc = readFile(dir + "/s.xml");
        std::string head = "        <complexType name=\"recordType\">\r\n";
        auto at = doc.find(head);
        // Searching from the recordType line passes over the closing tags of tableType and
        // dataType, which come earlier in the document and look the same.
        auto end = doc.find("        </complexType>\r\n    </schema>", at);
        return doc.substr(at + head.size(), end - at - head.size());
    }

    std::string dir;
};

// Everything in a mode 1 document up to the first column element; the caller adds the columns and
// all closing tags. base is the file name without its extension, and the location is expected to
// end in .xml whatever the real extension is, so result.dat names result.xml. The blank in
// "xmlns:rs =" is part of the expected bytes and must not be tidied away.
std::string modeOneHead(const std::string& base)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<table xmlns=\"" + XSD + "\"\r\n"
           "       xmlns:xsi=\"" + XSI + "\"\r\n"
           "       xmlns:rs =\"" + RS + "\"\r\n"
           "       targetNamespace=\"" + RS + "\"\r\n"
           "       xsi:schemaLocation=\"" + RS + " " + base + ".xml\">\r\n"
           "    <schema elementFormDefault=\"qualified\"\r\n"
           "            attributeFormDefault=\"qualified\">\r\n"
           "        <element name=\"table\" type=\"rs:tableType\"/>\r\n"
           "        <complexType name=\"tableType\">\r\n"
           "            <element ref=\"schema\"/>\r\n"
           "            <element name=\"data\" type=\"rs:dataType\"/>\r\n"
           "        </complexType>\r\n"
           "        <complexType name=\"dataType\">\r\n"
           "            <element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" type=\"rs:recordType\"/>\r\n"
           "        </complexType>\r\n"
           "        <complexType name=\"recordType\">\r\n";
}

TEST_F(XPstDocumentTest, ModeOneIsOneFileWithInlineSchemaAndData)
{
    // The two rows cover both sides of a nullable column: the first has text that needs escaping,
    // the second a NULL, for which the whole name element is left out instead of being written
    // empty.
    ASSERT_EQ(persist("result.dat", 1, {column(u"id", SQL_INTEGER, 10, 0), column(u"name", SQL_VARCHAR, 20, 1)},
                      {{valueOf<int32_t>(-7), text("a<b&\"c\"")}, {valueOf<int32_t>(42), nullValue()}}),
              0);
    std::string expected = modeOneHead("result") +
                           "            <element name=\"id\" minOccurs=\"1\" type=\"int\"/>\r\n"
                           "            <element name=\"name\" minOccurs=\"0\">\r\n"
                           "                <simpleType base=\"string\">\r\n"
                           "                    <maxLength value=\"20\"/>\r\n"
                           "                </simpleType>\r\n"
                           "            </element>\r\n"
                           "        </complexType>\r\n"
                           "    </schema>\r\n"
                           "    <data>\r\n"
                           "        <record>\r\n"
                           "            <id>-7</id>\r\n"
                           "            <name>a&lt;b&amp;&quot;c&quot;</name>\r\n"
                           "        </record>\r\n"
                           "        <record>\r\n"
                           "            <id>42</id>\r\n"
                           "        </record>\r\n"
                           "    </data>\r\n"
                           "</table>\r\n";
    EXPECT_EQ(readFile(dir + "/result.dat"), expected);
    // No temporary file stays behind.
    EXPECT_EQ(files(), std::vector<std::string>{"result.dat"});
}

TEST_F(XPstDocumentTest, ModeTwoWritesADataFileAndASchemaFileBesideIt)
{
    // The schema file takes the data file's name with the extension changed, result.dat giving
    // result.xsd. 65535 is the largest 16-bit value and would come out as -1 if the unsigned flag
    // were ignored.
    ASSERT_EQ(persist("result.dat", 2, {column(u"id", SQL_SMALLINT, 5, 0, 1)}, {{valueOf<uint16_t>(65535)}}), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"result.dat", "result.xsd"}));
    // The layout differs from mode 1: the attributes are not indented, records sit directly in the
    // table without a data element, and they are indented by four spaces instead of eight.
    EXPECT_EQ(readFile(dir + "/result.dat"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                             "<table xmlns =\"" + RS + "\"\r\n"
                                             "xmlns:xsi=\"" + XSI + "\"\r\n"
                                             "xsi:schemaLocation=\"" + RS + " result.xsd\">\r\n"
                                             "    <record>\r\n"
                                             "        <id>65535</id>\r\n"
                                             "    </record>\r\n"
                                             "</table>\r\n");
    // The schema file starts straight with its schema element, without an XML declaration. Only
    // the column lines are indented.
    EXPECT_EQ(readFile(dir + "/result.xsd"),
              "<schema targetNamespace=\"" + RS + "\"\r\n"
              "xmlns=\"" + XSD + "\"\r\n"
              "xmlns:rs=\"" + RS + "\"\r\n"
              "elementFormDefault=\"qualified\"\r\n"
              "attributeFormDefault=\"qualified\">\r\n"
              "<element name=\"table\" type=\"rs:tableType\"/>\r\n"
              "<complexType name=\"tableType\">\r\n"
              "<element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" type=\"rs:recordType\"/>\r\n"
              "</complexType>\r\n"
              "<complexType name=\"recordType\">\r\n"
              "        <element name=\"id\" minOccurs=\"1\" type=\"unsignedShort\"/>\r\n"
              "</complexType>\r\n"
              "</schema>\r\n");
}

TEST_F(XPstDocumentTest, EmptyResultAndAllNullRecord)
{
    // With no rows the data element is still written, just with nothing between its tags.
    ASSERT_EQ(persist("e.xml", 1, {column(u"a", SQL_BIT)}, {}), 0);
    std::string doc = readFile(dir + "/e.xml");
    EXPECT_NE(doc.find("    </schema>\r\n    <data>\r\n    </data>\r\n</table>\r\n"), std::string::npos);
    EXPECT_EQ(doc.find("<record>"), std::string::npos);

    // A row of NULLs keeps its empty record, so the number of records still equals the number of
    // rows. Column b has nullable 2, ODBC's value for "unknown", and accepts NULL just as 1 does.
    ASSERT_EQ(persist("n.xml", 1, {column(u"a", SQL_BIT), column(u"b", SQL_INTEGER, 10, 2)},
                      {{nullValue(), nullValue()}}),
              0);
    EXPECT_NE(readFile(dir + "/n.xml").find("        <record>\r\n        </record>\r\n"), std::string::npos);
}

TEST_F(XPstDocumentTest, SchemaElementOfEachType)
{
    struct Case {
        XPstColumn column;
        std::string schema;
    };
    const std::string e = "            ";
    // The default minOccurs of "0" goes with the nullable default of column(); a column declared
    // with nullable 0 is expected to have "1".
    auto typed = [&](const char* name, const char* type, const char* m = "0") {
        return e + "<element name=\"" + name + "\" minOccurs=\"" + m + "\" type=\"" + type + "\"/>\r\n";
    };
    // minOccurs is fixed at "0" here, so this helper suits nullable columns only.
    auto faceted = [&](const char* name, const char* base, const std::string& facets) {
        return e + "<element name=\"" + name + "\" minOccurs=\"0\">\r\n" + e + "    <simpleType base=\"" + base +
               "\">\r\n" + facets + e + "    </simpleType>\r\n" + e + "</element>\r\n";
    };
    auto facet = [&](const std::string& f) { return e + "        " + f + "\r\n"; };
    // Fixed-length types get a length facet, variable ones maxLength, and the long types neither.
    // Binary types always state the hex encoding first, and the unsigned flag selects another type
    // name, such as unsignedByte in place of byte.
    const Case cases[] = {
        {column(u"c", SQL_LONGVARCHAR), typed("c", "string")},
        {column(u"c", SQL_WLONGVARCHAR, 0, 0), typed("c", "string", "1")},
        {column(u"c", SQL_WVARCHAR, 30), faceted("c", "string", facet("<maxLength value=\"30\"/>"))},
        {column(u"c", SQL_CHAR, 3), faceted("c", "string", facet("<length value=\"3\"/>"))},
        {column(u"c", SQL_DECIMAL, 0, 1, 0, 10, 2),
         faceted("c", "decimal", facet("<precision value=\"10\"/>") + facet("<scale value=\"2\"/>"))},
        {column(u"c", SQL_BINARY, 4),
         faceted("c", "binary", facet("<encoding value=\"hex\"/>") + facet("<length value=\"4\"/>"))},
        {column(u"c", SQL_VARBINARY, 9),
         faceted("c", "binary", facet("<encoding value=\"hex\"/>") + facet("<maxLength value=\"9\"/>"))},
        {column(u"c", SQL_LONGVARBINARY), faceted("c", "binary", facet("<encoding value=\"hex\"/>"))},
        {column(u"c", SQL_BIT), typed("c", "boolean")},
        {column(u"c", SQL_TINYINT), typed("c", "byte")},
        {column(u"c", SQL_TINYINT, 0, 1, 1), typed("c", "unsignedByte")},
        {column(u"c", SQL_SMALLINT), typed("c", "short")},
        {column(u"c", SQL_INTEGER, 0, 1, 1), typed("c", "unsignedInt")},
        {column(u"c", SQL_BIGINT), typed("c", "long")},
        {column(u"c", SQL_BIGINT, 0, 1, 1), typed("c", "unsignedLong")},
        {column(u"c", SQL_REAL), typed("c", "float")},
        {column(u"c", SQL_FLOAT), typed("c", "double")},
        {column(u"c", SQL_DOUBLE), typed("c", "double")},
        {column(u"c", SQL_TYPE_DATE), typed("c", "date")},
        {column(u"c", SQL_TYPE_TIME), typed("c", "time")},
        {column(u"c", SQL_TYPE_TIMESTAMP), typed("c", "timeInstant")},
        // Names are written unchanged, markup and all.
        {column(u"a&<b", SQL_BIT), typed("a&<b", "boolean")},
        {column(u"\u00e9t\u00e9", SQL_BIT), typed("\xc3\xa9t\xc3\xa9", "boolean")},
    };
    // Most cases share the column name c, so the SQL type number is what tells a failing case
    // apart.
    for (const auto& c : cases)
        EXPECT_EQ(schemaOf(c.column), c.schema) << c.column.sqlType;
}

TEST_F(XPstDocumentTest, ValueTextOfEachType)
{
    struct Case {
        XPstColumn column;
        Value value;
        std::string text;
    };
    SQL_DATE_STRUCT date{2009, 7, 10};
    SQL_TIME_STRUCT time{13, 45, 9};
    // The last member is a fraction in nanoseconds, so this is 0.123 seconds. The expected text
    // ends at the whole second.
    SQL_TIMESTAMP_STRUCT ts{2009, 7, 10, 13, 45, 9, 123000000};
    // Fixed-length values are filled up to the column length and variable ones are not: CHAR(5)
    // "ab" gains three blanks, and BINARY(4) with bytes 0A 0B becomes 0A0B0000, while VARBINARY(4)
    // stays 0A0B. An empty VARCHAR still has its element, unlike a NULL. The integer cases sit at
    // the ends of their ranges, where a wrong width or sign would change the text.
    const Case cases[] = {
        {column(u"v", SQL_VARCHAR, 10), text("a<b&\"c\""), "a&lt;b&amp;&quot;c&quot;"},
        {column(u"v", SQL_LONGVARCHAR), text("it's > x"), "it&apos;s &gt; x"},
        {column(u"v", SQL_VARCHAR, 10), text(""), ""},
        {column(u"v", SQL_CHAR, 3), text(""), "   "},
        {column(u"v", SQL_CHAR, 5), text("ab"), "ab   "},
        // The length counts characters, not UTF-8 bytes.
        {column(u"v", SQL_WCHAR, 2), text("\xc3\xa9"), "\xc3\xa9 "},
        {column(u"v", SQL_WCHAR, 2), text("\xc3\xa9\xc3\xa9"), "\xc3\xa9\xc3\xa9"},
        {column(u"v", SQL_NUMERIC, 0, 1, 0, 5, 2), text("-123.45"), "-123.45"},
        {column(u"v", SQL_BIT), valueOf<uint8_t>(1), "true"},
        {column(u"v", SQL_BIT), valueOf<uint8_t>(0), "false"},
        {column(u"v", SQL_TINYINT), valueOf<int8_t>(-128), "-128"},
        {column(u"v", SQL_TINYINT, 0, 1, 1), valueOf<uint8_t>(255), "255"},
        {column(u"v", SQL_SMALLINT), valueOf<int16_t>(-32768), "-32768"},
        {column(u"v", SQL_INTEGER), valueOf<int32_t>(2147483647), "2147483647"},
        {column(u"v", SQL_INTEGER, 0, 1, 1), valueOf<uint32_t>(4294967295u), "4294967295"},
        {column(u"v", SQL_BIGINT), valueOf<int64_t>(INT64_MIN), "-9223372036854775808"},
        {column(u"v", SQL_BIGINT, 0, 1, 1), valueOf<uint64_t>(UINT64_MAX), "18446744073709551615"},
        {column(u"v", SQL_REAL), valueOf<float>(1234567.0f), "1234567"},
        {column(u"v", SQL_REAL), valueOf<float>(0.25f), ".25"},
        {column(u"v", SQL_DOUBLE), valueOf<double>(100.0), "100"},
        {column(u"v", SQL_FLOAT), valueOf<double>(-2.5), "-2.5"},
        {column(u"v", SQL_DOUBLE), valueOf<double>(0.0), "0"},
        {column(u"v", SQL_BINARY, 4), Value{{0x0A, 0x0B}, 2}, "0A0B0000"},
        {column(u"v", SQL_VARBINARY, 4), Value{{0x0A, 0x0B}, 2}, "0A0B"},
        {column(u"v", SQL_LONGVARBINARY), Value{{0xFF, 0x00, 0x7e}, 3}, "FF007E"},
        {column(u"v", SQL_TYPE_DATE), valueOf(date), "2009-07-10"},
        {column(u"v", SQL_TYPE_TIME), valueOf(time), "13:45:09"},
        {column(u"v", SQL_TYPE_TIMESTAMP), valueOf(ts), "2009-07-10T13:45:09"},
    };
    // The whole line is compared, so wrong indentation, a stray line or a missing CRLF fails as
    // well as wrong text.
    for (const auto& c : cases)
        EXPECT_EQ(valueLine(c.column, c.value), "            <v>" + c.text + "</v>\r\n")
            << c.column.sqlType << " " << c.text;
}

// Calls the two formatters directly and writes no file, so it does without the fixture.
TEST(XPstFloatingPoint, PlainAndScientificForms)
{
    struct Case {
        double value;
        bool real;
        const char* text;
    };
    // The real cases show rounding to seven significant digits: 123456789 becomes 123456800, and
    // 1234567890 becomes 1.234568E9. Doubles keep the plain form for 1.25e-12 but turn to an
    // exponent for 1.25e-20. A zero before the point is dropped, also after a minus sign, and
    // negative zero loses its sign.
    const Case cases[] = {
        {1234567.0, true, "1234567"},  {0.25, true, ".25"},      {100.0, false, "100"},
        {-2.5, false, "-2.5"},         {0.0, false, "0"},        {-0.0, false, "0"},
        {1.5, false, "1.5"},           {0.5, false, ".5"},       {-0.05, false, "-.05"},
        {123456789.0, true, "123456800"}, {1234567890.0, true, "1.234568E9"}, {1e20, false, "1E20"}, {1.25e-12, false, ".00000000000125"}, {1.25e-20, false, "1.25E-20"},
        {0.1, false, ".1"}, {-std::numeric_limits<double>::infinity(), false, "-INF"},            {3.0, true, "3"},         {-1e-9, true, "-1E-9"},
    };
    for (const auto& c : cases) {
        char buffer[48];
        // The table holds every value as a double; the cast gives the real formatter the nearest
        // float, as a REAL column would.
        std::size_t n = c.real ? xpstFormatReal(static_cast<float>(c.value), buffer)
                               : xpstFormatDouble(c.value, buffer);
        // The returned count sets the length of the text, so the check does not depend on a
        // terminator in the buffer.
        EXPECT_EQ(std::string(buffer, n), c.text) << c.value;
    }
}

TEST_F(XPstDocumentTest, ArgumentAndModeErrors)
{
    VoErrorListScope scope;
    XPstPersist* w = nullptr;
    std::u16string name = u16(dir + "/x.xml");
    // 3 and 0 lie just outside the two accepted modes, 1 and 2.
    EXPECT_EQ(xpstCreatePersist(name.c_str(), 3, &w), 1);
    EXPECT_EQ(voLastErrorNumber(), XPST_MSG_MODE);
    EXPECT_EQ(xpstCreatePersist(name.c_str(), 0, &w), 1);
    EXPECT_EQ(voLastErrorNumber(), XPST_MSG_MODE);
    EXPECT_EQ(xpstCreatePersist(nullptr, 1, &w), 1);
    EXPECT_EQ(voLastErrorNumber(), XPST_MSG_MISSING_ARGUMENT);
    // An empty name is refused with the same number as a null one.
    EXPECT_EQ(xpstCreatePersist(u"", 1, &w), 1);
    EXPECT_EQ(voLastErrorNumber(), XPST_MSG_MISSING_ARGUMENT);
    EXPECT_EQ(xpstDefineColumns(nullptr, nullptr, 0), 1);
    EXPECT_EQ(voLastErrorNumber(), XPST_MSG_MISSING_ARGUMENT);
    EXPECT_EQ(xpstAddTempValue(nullptr, "x", 1), 1);
    EXPECT_EQ(xpstWriteRows(nullptr, nullptr, 0), 1);
    EXPECT_EQ(xpstFinishAndFree(nullptr), 1);
    EXPECT_EQ(xpstAbortAndFree(nullptr), 1);
    EXPECT_EQ(xpstFreeTempData(nullptr), 1);
    EXPECT_EQ(voLastErrorNumber(), XPST_MSG_MISSING_ARGUMENT);

    // The dialect has no documents above mode 2, and makes no file for one.
    XPstHalvornsenPersist dialect;
    // The same mode 3 has a different error number here than through xpstCreatePersist. The
    // refusal leaves the object idle, which is why begin can succeed on it further down.
    EXPECT_EQ(dialect.begin(name.c_str(), 3), 1);
    EXPECT_EQ(voLastErrorNumber(), XPST_MSG_DIALECT_MODE);
    EXPECT_TRUE(files().empty());

    // Wrong states answer 2 and change nothing.
    ASSERT_EQ(dialect.begin(name.c_str(), 1), 0);
    EXPECT_EQ(dialect.begin(name.c_str(), 1), 2);
    EXPECT_EQ(voLastErrorNumber(), XPST_MSG_NOT_IDLE);
    // finish is refused until the columns have been defined; the order is begin, defineColumns,
    // rows, then finish.
    EXPECT_EQ(dialect.finish(), 2);
    EXPECT_EQ(voLastErrorNumber(), XPST_MSG_ROWS_STATE);
    XPstColumn c = column(u"a", SQL_BIT);
    ASSERT_EQ(dialect.defineColumns(&c, 1), 0);
    EXPECT_EQ(dialect.defineColumns(&c, 1), 2);
    EXPECT_EQ(voLastErrorNumber(), XPST_MSG_DEFINE_STATE);
    // Still the state reached by the first defineColumns, so the refused second call did not move
    // it.
    EXPECT_EQ(dialect.state(), 2);
    // Aborting with a document under way returns the object to state 0 and leaves no file behind,
    // neither the target nor a temporary one.
    EXPECT_EQ(dialect.abort(), 0);
    EXPECT_EQ(dialect.state(), 0);
    EXPECT_TRUE(files().empty());
}

TEST_F(XPstDocumentTest, FailuresLeaveTheOldFileAndNoTemporaryFile)
{
    {
        // The inner block closes the stream, so "old" is on disk before the writer is started.
        std::ofstream old(dir + "/keep.xml");
        old << "old";
    }
    // A column type without a form fails while the schema is written.
    EXPECT_EQ(persist("keep.xml", 1, {column(u"g", SQL_GUID)}, {}), XPST_MSG_WRITE_COLUMN_SCHEMA);
    EXPECT_EQ(readFile(dir + "/keep.xml"), "old");
    EXPECT_EQ(files(), std::vector<std::string>{"keep.xml"});

    // NULL in a column declared without NULL fails the value (1032, then
    // 1012 naming the column).
    EXPECT_EQ(persist("keep.xml", 2, {column(u"n", SQL_INTEGER, 10, 0)}, {{nullValue()}}), XPST_MSG_WRITE_VALUE);
    EXPECT_EQ(readFile(dir + "/keep.xml"), "old");
    // This run was in mode 2, so the list also shows that no keep.xsd was left.
    EXPECT_EQ(files(), std::vector<std::string>{"keep.xml"});

    // Success replaces it.
    EXPECT_EQ(persist("keep.xml", 1, {column(u"n", SQL_INTEGER, 10, 0)}, {{valueOf<int32_t>(1)}}), 0);
    EXPECT_NE(readFile(dir + "/keep.xml").find("<n>1</n>"), std::string::npos);
    EXPECT_EQ(files(), std::vector<std::string>{"keep.xml"});
}

TEST_F(XPstDocumentTest, MissingFolderIsAFileError)
{
    VoErrorListScope scope;
    XPstPersist* w = nullptr;
    std::u16string name = u16(dir + "/no/such/folder/x.xml");
    // The parent folder does not exist, so creation itself fails; w stays null and there is
    // nothing to abort or free.
    EXPECT_EQ(xpstCreatePersist(name.c_str(), 1, &w), 1);
    EXPECT_EQ(voLastErrorNumber(), XPST_MSG_CREATE_DATA);
    EXPECT_EQ(w, nullptr);
}

TEST_F(XPstDocumentTest, NullInNotNullColumnNamesTheColumn)
{
    VoErrorListScope scope;
    XPstHalvornsenPersist w;
    std::u16string name = u16(dir + "/x.xml");
    ASSERT_EQ(w.begin(name.c_str(), 1), 0);
    XPstColumn c = column(u"must", SQL_INTEGER, 10, 0);
    ASSERT_EQ(w.defineColumns(&c, 1), 0);
    // Here 0 comes together with a posted error, unlike the calls above it, where 0 means success.
    // Calling writeValue directly shows the number it posts itself; through xpstWriteRows, as in
    // persist, the last number is XPST_MSG_WRITE_VALUE.
    EXPECT_EQ(w.writeValue(c, nullptr, -1), 0);
    EXPECT_EQ(voLastErrorNumber(), XPST_MSG_NULL_NOT_ALLOWED);
    // Ends the open document before the fixture deletes the folder.
    w.abort();
}

} // namespace
