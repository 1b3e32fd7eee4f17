// The fetch path's direct conversions against the general ones: for many
// wire values of the integer, decimal, datetime and text datatypes, in
// buffers that fit, fit exactly, or are too short, the direct form either
// leaves the value to the general conversion or writes the same bytes, the
// same length and the same diagnostics; and SQLGetData's routine for the
// column takes the same values whole, or leaves them with nothing written.
#include "syb/fetch/SybFetchDirect.h"
#include "syb/fetch/SybTypeMap.h"
#include "base/BaseTypes.h"
#include "base/conv/BaseNumeric.h"
#include "tds/token/TDSDatatypes.h"
#include "vo/charset/VoConverterCache.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Column {
    uint8_t tdsType;
    int16_t sqlType;
    int32_t precision;
    int16_t scale;
};

struct Outcome {
    bool handled = true;
    VoStatus status = VO_OK;
    unsigned char buffer[64];
    SQLLEN length = -99;
    std::vector<uint16_t> diagnostics;
};

class SybFetchDirect : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx.appCodePage = 106;
        ctx.wideCodePage = 1014;
        ctx.hook = &hook;
    }

    void collect(Outcome& o)
    {
        VoErrorList& list = scope.list();
        for (uint32_t k = 0; k < list.count(); ++k)
            o.diagnostics.push_back(list.element(k)->sqlStateId());
        list.clear();
    }

    // The general conversion: decode, then the framework's conversion.
    Outcome general(const Column& c, int16_t cType, const std::vector<uint8_t>& v, int32_t size, int64_t offset = 0)
    {
        Outcome o;
        std::memset(o.buffer, 0xA5, sizeof o.buffer);
        BaseOutString out(o.buffer, static_cast<SQLLEN>(size), &o.length, nullptr);
        out.setTerminatorWidth(cType == SQL_C_WCHAR ? 2 : 1);
        SybDecodeRequest rq;
        rq.datatype = c.tdsType;
        rq.precision = static_cast<uint8_t>(c.precision);
        rq.scale = static_cast<uint8_t>(c.scale);
        rq.cType = cType;
        SybDecodeScratch scratch;
        SybDecoded decoded;
        EXPECT_TRUE(sybDecodeValue(rq, v.data(), static_cast<uint32_t>(v.size()), scratch, &decoded));
        BaseToCSource source;
        source.sqlType = c.sqlType;
        source.lengthOrPrecision = c.precision;
        source.scale = c.scale;
        source.dataCodePage = 106;
        ctx.getDataOffset = offset;
        ctx.resetCache();
        o.status = baseConvertColumnToC(ctx, 3, source, cType, out, decoded.data, decoded.length,
                                        decoded.valueClass, nullptr);
        collect(o);
        return o;
    }

    // wideTerminator: the terminator width SQLGetData gives a wide buffer
    // (3 for a UTF-8 wide form, which also leaves an odd length as it is).
    Outcome direct(const Column& c, int16_t cType, const std::vector<uint8_t>& v, int32_t size, int64_t offset = 0,
                   int wideTerminator = 2)
    {
        Outcome o;
        std::memset(o.buffer, 0xA5, sizeof o.buffer);
        BaseOutString out(o.buffer, static_cast<SQLLEN>(size), &o.length, nullptr);
        out.setTerminatorWidth(cType == SQL_C_WCHAR ? wideTerminator : 1);
        SybDirectColumn d;
        d.tdsType = c.tdsType;
        d.sqlType = c.sqlType;
        d.scale = c.scale;
        d.dataCodePage = 106;
        ctx.getDataOffset = offset;
        ctx.resetCache();
        o.handled = sybDirectToC(d, ctx, 3, cType, v.data(), static_cast<uint32_t>(v.size()), out, &o.status);
        collect(o);
        return o;
    }

    // SQLGetData's routine for the column and C type, chosen as a read of
    // the next column chooses it, on the value (at offset 0).
    Outcome routine(const Column& c, int16_t cType, const std::vector<uint8_t>& v, int32_t size)
    {
        Outcome o;
        std::memset(o.buffer, 0xA5, sizeof o.buffer);
        SybDirectColumn d;
        d.tdsType = c.tdsType;
        d.sqlType = c.sqlType;
        d.scale = c.scale;
        d.dataCodePage = 106;
        const uint8_t r = sybDirectRoutine(d, ctx, cType);
        o.handled = r != SYB_GD_NONE && sybDirectRun(r, c.scale, v.data(), static_cast<uint32_t>(v.size()), o.buffer,
                                                     static_cast<SQLLEN>(size), &o.length);
        collect(o);
        return o;
    }

    // Answers whether the direct form took the value; a test failure when
    // it wrote anything else than the general conversion. At offset 0,
    // SQLGetData's routine takes exactly the values the direct form writes
    // whole without a diagnostic, and writes what it writes.
    bool same(const Column& c, int16_t cType, const std::vector<uint8_t>& v, int32_t size, int64_t offset = 0)
    {
        Outcome d = direct(c, cType, v, size, offset);
        if (offset == 0) {
            Outcome r = routine(c, cType, v, size);
            EXPECT_TRUE(r.diagnostics.empty());
            EXPECT_EQ(r.handled, d.handled && d.status == VO_OK && d.diagnostics.empty()) << "routine";
            if (r.handled && d.handled) {
                EXPECT_EQ(r.length, d.length) << "routine";
                EXPECT_EQ(std::memcmp(r.buffer, d.buffer, sizeof r.buffer), 0) << "routine";
            } else if (!r.handled) {
                unsigned char untouched[64];
                std::memset(untouched, 0xA5, sizeof untouched);
                EXPECT_EQ(std::memcmp(r.buffer, untouched, sizeof untouched), 0) << "routine declined but wrote";
            }
            // The wide form made UTF-8 after the row's fetch: the direct
            // form still writes UTF-16 by the settings of the fetch, in a
            // buffer counted with a three-byte terminator; the routine
            // writes the same.
            if (cType == SQL_C_WCHAR) {
                Outcome d3 = direct(c, cType, v, size, 0, 3);
                EXPECT_EQ(r.handled, d3.handled && d3.status == VO_OK && d3.diagnostics.empty()) << "routine, 3";
                if (r.handled && d3.handled) {
                    EXPECT_EQ(r.length, d3.length) << "routine, 3";
                    EXPECT_EQ(std::memcmp(r.buffer, d3.buffer, sizeof r.buffer), 0) << "routine, 3";
                }
            }
        }
        if (!d.handled) {
            unsigned char untouched[64];
            std::memset(untouched, 0xA5, sizeof untouched);
            EXPECT_EQ(std::memcmp(d.buffer, untouched, sizeof untouched), 0) << "declined but wrote";
            EXPECT_TRUE(d.diagnostics.empty());
            return false;
        }
        Outcome g = general(c, cType, v, size, offset);
        EXPECT_EQ(d.status, g.status);
        EXPECT_EQ(d.length, g.length);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d.buffer), sizeof d.buffer),
                  std::string(reinterpret_cast<char*>(g.buffer), sizeof g.buffer))
            << "direct \"" << std::string(reinterpret_cast<char*>(d.buffer), size > 0 ? size : 0) << "\" general \""
            << std::string(reinterpret_cast<char*>(g.buffer), size > 0 ? size : 0) << "\"";
        EXPECT_EQ(d.diagnostics, g.diagnostics);
        return true;
    }

    VoConverterCache cache;
    BaseCacheCodePageHook hook{&cache};
    BaseToCContext ctx;
    VoErrorListScope scope;
    std::mt19937_64 random{20261218};
};

std::vector<uint8_t> littleEndian(uint64_t x, int bytes)
{
    std::vector<uint8_t> v;
    for (int i = 0; i < bytes; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return v;
}

TEST_F(SybFetchDirect, IntegersIntoSignedIntegerTypes)
{
    const Column columns[] = {{TDS_INT2, SQL_SMALLINT, 5, 0}, {TDS_INT4, SQL_INTEGER, 10, 0},
                              {TDS_INT8, SQL_BIGINT, 19, 0}, {TDS_INTN, SQL_INTEGER, 10, 0}};
    const int widths[] = {2, 4, 8, 4};
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 300; ++i) {
            uint64_t x = i < 3 ? (i == 0 ? 0 : i == 1 ? ~0ull : 1ull << (8 * widths[k] - 1)) : random();
            std::vector<uint8_t> v = littleEndian(x, widths[k]);
            SCOPED_TRACE(std::to_string(k) + ": " + std::to_string(x));
            EXPECT_TRUE(same(columns[k], SQL_C_SBIGINT, v, 8));
            EXPECT_EQ(same(columns[k], SQL_C_SLONG, v, 4), widths[k] <= 4);
            EXPECT_FALSE(same(columns[k], SQL_C_SSHORT, v, 2));
        }
    }
}

TEST_F(SybFetchDirect, DecimalsAsTextWhenTheWholeTextFits)
{
    for (int16_t scale : {0, 1, 2, 5, 10, 18}) {
        for (int i = 0; i < 400; ++i) {
            // A sign byte and nine magnitude bytes (precision 18 or so),
            // with leading zero bytes of every count.
            std::vector<uint8_t> v(10, 0);
            v[0] = (random() & 1) != 0 ? 1 : 0;
            int significant = static_cast<int>(random() % 10);
            uint64_t x = i == 0 ? 0 : random();
            for (int b = 0; b < significant && b < 8; ++b)
                v[9 - b] = static_cast<uint8_t>(x >> (8 * b));
            if (significant == 9)
                v[1] = static_cast<uint8_t>(random() % 4);   // beyond 64 bits: the general path's
            const Column c{static_cast<uint8_t>(i % 2 == 0 ? TDS_NUMN : TDS_DECN), SQL_NUMERIC, 18, scale};
            SCOPED_TRACE("scale " + std::to_string(scale) + " case " + std::to_string(i));
            bool took = same(c, SQL_C_CHAR, v, 48);
            EXPECT_EQ(took, significant < 9 || v[1] == 0);
            EXPECT_EQ(same(c, SQL_C_WCHAR, v, 64), took && direct(c, SQL_C_CHAR, v, 48).length <= 31);
            // Buffers that fit exactly, lack the terminator's byte, or cut.
            const std::size_t n = static_cast<std::size_t>(took ? direct(c, SQL_C_CHAR, v, 48).length : 0);
            for (int32_t size : {static_cast<int32_t>(n + 1), static_cast<int32_t>(n), 3, 1, 0})
                same(c, SQL_C_CHAR, v, size);
            for (int32_t size : {static_cast<int32_t>(2 * n + 2), static_cast<int32_t>(2 * n + 1),
                                 static_cast<int32_t>(2 * n), 4, 2})
                same(c, SQL_C_WCHAR, v, size);
        }
    }
}

// The edges of a decimal's text: zero, one unit of the last place, a whole
// power of ten of the scale, the largest and smallest values of precision
// 18, a scale of 0 and a scale equal to the precision, the largest
// magnitude of eight bytes, and a numeric(38) of that magnitude with its
// leading zero bytes; each either way of the sign, as text and wide text.
TEST_F(SybFetchDirect, DecimalTextAtItsEdges)
{
    const uint64_t max18 = 999999999999999999ull;
    for (int16_t scale : {0, 1, 2, 17, 18}) {
        uint64_t power = 1;
        for (int16_t k = 0; k < scale; ++k)
            power *= 10;
        for (uint64_t magnitude : {uint64_t{0}, uint64_t{1}, power - 1, power, power + 1, max18, ~uint64_t{0}}) {
            for (uint8_t sign : {0, 1}) {
                for (uint32_t bytes : {8u, 16u}) {
                    std::vector<uint8_t> v(1 + bytes, 0);
                    v[0] = sign;
                    for (int b = 0; b < 8; ++b)
                        v[bytes - static_cast<uint32_t>(b)] = static_cast<uint8_t>(magnitude >> (8 * b));
                    const Column c{TDS_NUMN, SQL_NUMERIC, bytes == 8 ? 18 : 38, scale};
                    SCOPED_TRACE("scale " + std::to_string(scale) + " " + (sign != 0 ? "-" : "") +
                                 std::to_string(magnitude) + " in " + std::to_string(bytes) + " bytes");
                    EXPECT_TRUE(same(c, SQL_C_CHAR, v, 64));
                    EXPECT_EQ(same(c, SQL_C_WCHAR, v, 64), direct(c, SQL_C_CHAR, v, 64).length <= 31);
                }
            }
        }
    }
}

TEST_F(SybFetchDirect, NumbersAsNarrowTextOnlyInAnAsciiCodePage)
{
    const Column decimal{TDS_NUMN, SQL_NUMERIC, 18, 2};
    const std::vector<uint8_t> v = {0, 0, 0, 0, 0, 0, 0, 0x30, 0x39};   // 123.45
    const Column datetime{TDS_DATETIMN, SQL_TYPE_TIMESTAMP, 23, 3};
    const std::vector<uint8_t> d = {0x10, 0x27, 0, 0, 0x40, 0x42, 0x0f, 0};
    EXPECT_TRUE(same(decimal, SQL_C_CHAR, v, 48));
    EXPECT_TRUE(same(datetime, SQL_C_CHAR, d, 48));
    // The UTF-16 forms (and a code page with two-byte characters) are the
    // general conversion's.
    for (int32_t cp : {1013, 1014, 1015}) {
        ctx.appCodePage = cp;
        SCOPED_TRACE(cp);
        EXPECT_FALSE(same(decimal, SQL_C_CHAR, v, 48));
        EXPECT_FALSE(same(datetime, SQL_C_CHAR, d, 48));
    }
    ctx.appCodePage = 106;
    ctx.appCharWidth = 2;
    EXPECT_FALSE(same(decimal, SQL_C_CHAR, v, 48));
    ctx.appCharWidth = 1;
    EXPECT_TRUE(same(decimal, SQL_C_CHAR, v, 48));
}

TEST_F(SybFetchDirect, DatetimesAsTextWhenTheWholeTextFits)
{
    const Column datetime{TDS_DATETIMN, SQL_TYPE_TIMESTAMP, 23, 3};
    const Column small{TDS_DATETIME4, SQL_TYPE_TIMESTAMP, 16, 0};
    for (int i = 0; i < 2000; ++i) {
        // Days from 1753-01-01 to 9999-12-31, ticks of 1/300 s in a day.
        int32_t day = i == 0 ? -53690 : i == 1 ? 2958463 : static_cast<int32_t>(random() % 3012154) - 53690;
        uint32_t ticks = i < 2 ? (i == 0 ? 0 : 25919999) : static_cast<uint32_t>(random() % 25920000);
        std::vector<uint8_t> v = littleEndian(static_cast<uint32_t>(day), 4);
        std::vector<uint8_t> t = littleEndian(ticks, 4);
        v.insert(v.end(), t.begin(), t.end());
        SCOPED_TRACE(std::to_string(day) + " " + std::to_string(ticks));
        for (int32_t size : {48, 24, 23, 20, 19, 5})
            EXPECT_EQ(same(datetime, SQL_C_CHAR, v, size), size >= 24);
        for (int32_t size : {64, 48, 47, 46, 40, 39})
            EXPECT_EQ(same(datetime, SQL_C_WCHAR, v, size), size >= 48);
        EXPECT_TRUE(same(datetime, SQL_C_TYPE_TIMESTAMP, v, 16));
        std::vector<uint8_t> s = littleEndian(static_cast<uint16_t>(random()), 2);
        std::vector<uint8_t> m = littleEndian(static_cast<uint16_t>(random() % 1440), 2);
        s.insert(s.end(), m.begin(), m.end());
        for (int32_t size : {48, 20, 19})
            EXPECT_EQ(same(small, SQL_C_CHAR, s, size), size >= 20);
        EXPECT_TRUE(same(small, SQL_C_TYPE_TIMESTAMP, s, 16));
    }
    // Values no datetime holds (days past either end, ticks past a day) are
    // left to the general conversion or converted as it converts them.
    // The days on either side of each end of the range too, into text and
    // into the timestamp structure.
    for (uint32_t day : {0x80000000u, 0x7FFFFFFFu, 0xFFFF0000u, 3000000u, static_cast<uint32_t>(-53691),
                         static_cast<uint32_t>(-53690), 2958463u, 2958464u})
        for (uint32_t ticks : {0u, 25919999u, 25920000u, 0xFFFFFFFFu}) {
            std::vector<uint8_t> v = littleEndian(day, 4);
            std::vector<uint8_t> t = littleEndian(ticks, 4);
            v.insert(v.end(), t.begin(), t.end());
            SCOPED_TRACE(std::to_string(day) + " " + std::to_string(ticks));
            same(datetime, SQL_C_CHAR, v, 48);
            same(datetime, SQL_C_TYPE_TIMESTAMP, v, 16);
        }
}

// Every day of a datetime's range: the date the direct text and the direct
// timestamp give is the protocol library's.
TEST_F(SybFetchDirect, EveryDayOfTheRangeGivesTheLibrarysDate)
{
    const Column datetime{TDS_DATETIMN, SQL_TYPE_TIMESTAMP, 23, 0};
    int wrong = 0;
    for (int32_t day = -53690; day <= 2958463 && wrong < 5; ++day) {
        uint8_t v[8] = {};
        const auto u = static_cast<uint32_t>(day);
        for (int b = 0; b < 4; ++b)
            v[b] = static_cast<uint8_t>(u >> (8 * b));
        TDSTimestamp want{};
        tdsDateTimeToTimestamp(8, v, &want);
        char text[32];
        ASSERT_EQ(sybDatetimeText(0, v, 8, text), 19u);
        auto number = [&](int at, int digits) {
            int x = 0;
            for (int k = 0; k < digits; ++k)
                x = x * 10 + (text[at + k] - '0');
            return x;
        };
        if (number(0, 4) != want.year || number(5, 2) != want.month || number(8, 2) != want.day) {
            ++wrong;
            ADD_FAILURE() << "day " << day << ": " << std::string(text, 10) << " for " << want.year << "-"
                          << want.month << "-" << want.day;
        }
    }
    // The timestamp structure at the month ends of a leap and a common year
    // and at either end of the range, against the general conversion.
    for (int32_t day : {-53690, -53690 + 58, -53690 + 59, 0, 59, 60, 36523, 36524, 36525, 2958463}) {
        std::vector<uint8_t> v = littleEndian(static_cast<uint32_t>(day), 4);
        v.resize(8, 0);
        SCOPED_TRACE(day);
        EXPECT_TRUE(same(datetime, SQL_C_TYPE_TIMESTAMP, v, 16));
    }
}

TEST_F(SybFetchDirect, TextFromTheGetDataOffsetWithItsCut)
{
    const std::string text = "twenty characters!!!";
    const std::vector<uint8_t> v(text.begin(), text.end());
    for (uint8_t type : {TDS_VARCHAR, TDS_CHAR, TDS_LONGCHAR}) {
        for (int16_t sql : {SQL_VARCHAR, SQL_CHAR, SQL_WVARCHAR, SQL_LONGVARCHAR}) {
            const Column c{type, sql, 20, 0};
            for (int32_t size : {48, 21, 20, 6, 1, 0}) {
                for (int64_t offset : {0, 5, 20}) {
                    SCOPED_TRACE(std::to_string(size) + " from " + std::to_string(offset));
                    EXPECT_TRUE(same(c, SQL_C_CHAR, v, size, offset));
                }
            }
        }
    }
    // ASCII widened to UTF-16 when it fits whole; a cut, a piece and other
    // characters go through the converter.
    for (int16_t sql : {SQL_VARCHAR, SQL_WVARCHAR}) {
        const Column c{TDS_VARCHAR, sql, 20, 0};
        EXPECT_TRUE(same(c, SQL_C_WCHAR, v, 64));
        EXPECT_TRUE(same(c, SQL_C_WCHAR, v, 42));
        for (int32_t size : {41, 40, 7, 2, 0})
            EXPECT_FALSE(same(c, SQL_C_WCHAR, v, size));
        EXPECT_FALSE(same(c, SQL_C_WCHAR, v, 64, 5));
        const std::string accented = "caf\xc3\xa9";
        EXPECT_FALSE(same(c, SQL_C_WCHAR, std::vector<uint8_t>(accented.begin(), accented.end()), 64));
    }
    // Every length of ASCII the buffer holds whole (the widening goes eight
    // bytes a step with an overlapping last step, so each length and each
    // place of a character above 127 in it is a case of its own).
    const Column vc{TDS_VARCHAR, SQL_VARCHAR, 40, 0};
    for (std::size_t n = 1; n <= 31; ++n) {
        std::vector<uint8_t> ascii(n);
        for (std::size_t k = 0; k < n; ++k)
            ascii[k] = static_cast<uint8_t>(' ' + (k * 7 + n) % 95);
        SCOPED_TRACE("length " + std::to_string(n));
        EXPECT_TRUE(same(vc, SQL_C_WCHAR, ascii, 64));
        EXPECT_TRUE(same(vc, SQL_C_WCHAR, ascii, static_cast<int32_t>(2 * n + 2)));
        EXPECT_FALSE(same(vc, SQL_C_WCHAR, ascii, static_cast<int32_t>(2 * n + 1)));
        for (std::size_t at = 0; at + 1 < n; ++at) {
            std::vector<uint8_t> other = ascii;
            other[at] = 0xc3;
            other[at + 1] = 0xa9;
            SCOPED_TRACE("accent at " + std::to_string(at));
            EXPECT_FALSE(same(vc, SQL_C_WCHAR, other, 64));
        }
    }
    // Text in the application's code page, of every length up to the
    // test's buffer: a whole rest is copied in overlapping words of the
    // widest size that fits it, so each length (and each offset into it)
    // is a case of its own; the byte after the terminator stays untouched.
    for (std::size_t n = 1; n <= 63; ++n) {
        std::vector<uint8_t> bytes(n);
        for (std::size_t k = 0; k < n; ++k)
            bytes[k] = static_cast<uint8_t>('!' + (k * 11 + n) % 90);
        for (int64_t offset : {int64_t{0}, int64_t{1}, static_cast<int64_t>(n / 2), static_cast<int64_t>(n)}) {
            const auto rest = static_cast<int32_t>(n - static_cast<std::size_t>(offset));
            for (int32_t size : {64, rest + 2, rest + 1, rest, 1}) {
                if (size > 64 || size < 1)
                    continue;
                SCOPED_TRACE("length " + std::to_string(n) + " from " + std::to_string(offset) + " in " +
                             std::to_string(size));
                EXPECT_TRUE(same(vc, SQL_C_CHAR, bytes, size, offset));
            }
        }
    }
    // Other C types and code pages are the general conversion's.
    EXPECT_FALSE(same({TDS_VARCHAR, SQL_VARCHAR, 20, 0}, SQL_C_BINARY, v, 48));
    ctx.appCodePage = 1014;
    EXPECT_FALSE(same({TDS_VARCHAR, SQL_VARCHAR, 20, 0}, SQL_C_CHAR, v, 48));
}

} // namespace
