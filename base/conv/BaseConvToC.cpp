// Conversion of one value into an application's C type: dispatch by C type
// and SQL type, and the paths for text, hex, numbers, dates, GUIDs, the
// numeric structure, binary structures and intervals.
#include "base/conv/BaseConvToC.h"

#include "base/conv/BaseConvMatrix.h"
#include "base/conv/BaseDateTime.h"
#include "base/conv/BaseUtf16.h"
#include "base/basedesc.h"
#include "base/diag/BaseError.h"
#include "vo/VoError.h"
#include "vo/charset/VoCodePage.h"
#include "vo/text/VoNumber.h"
#include "vo/VoObject.h"

#include <cstring>

// Converts one column or output parameter value into the C type the application bound, writing
// data, length and terminator through BaseOutString. Both entry points meet in baseConvertToC,
// which packs its arguments into a ToC and picks a path by C type; the character C types are split
// again by SQL type. The context carries state from call to call: the get-data offset at which a
// piece starts, the consumed count, and a cache of text converted to another code page. That cache
// is reused while cacheLength is not negative, and nothing here makes it negative again, so that
// must be done before the context moves on to another value. Diagnostics go to the thread's
// current list, and the column entry point tags them with the column number afterwards.
BaseToCContext::~BaseToCContext()
{
    // The context owns the cache: charPath takes it from ramAlloc, and it must be given back with
    // ramFree, once.
    if (cache != nullptr)
        ramFree(cache);
}

namespace {

// The arguments of one conversion, bundled so that the paths share one signature. It holds
// references and borrowed pointers, so it must not outlive the baseConvertToC call that builds it.
struct ToC {
    BaseToCContext& ctx;
    int16_t sqlType;
    int32_t lengthOrPrecision;
    int16_t scale;
    bool isUnsigned;
    int16_t cType;
    BaseOutString& out;
    const uint8_t* data;
    std::size_t dataLength;
    uint16_t valueClass;
    int32_t dataCodePage;
    const BaseToCAppFields* app;
};

// Code page numbers can come with a negative sign; comparisons go by the absolute value, so that
// 1014 and -1014 are the same page.
int32_t absCodePage(int32_t cp) { return cp < 0 ? -cp : cp; }

bool isCharacterOrIntervalSql(int16_t t)
{
    // Interval values (101 to 113) arrive as text, which is why they share the character path with
    // the narrow and wide character types.
    return t == -10 || t == -9 || t == -8 || t == -1 || t == 1 || t == 12 || (t >= 101 && t <= 113);
}

// Target code page and terminator width of a character C type (0: none).
int32_t targetCodePage(const BaseToCContext& ctx, int16_t cType)
{
    return (cType == SQL_C_WCHAR || cType == BASE_C_WIDE_CHARS) ? ctx.wideCodePage : ctx.appCodePage;
}

// Two bytes for code page 1014 in either sign; any other wide code page ends its text with a
// single zero byte.
int wideTerminatorWidth(const BaseToCContext& ctx) { return absCodePage(ctx.wideCodePage) == 1014 ? 2 : 1; }

// Bytes one source character may take in any target code page.
int32_t largestCharSize(int32_t)
{
    return 4;
}

// Start and length of the part of the raw value still to be delivered. An offset past the end is
// pulled back to the end, because total - offset is unsigned and would otherwise wrap to a huge
// length; a value of 10 bytes with offset 12 gives 0 bytes remaining.
const uint8_t* fromOffset(const ToC& c, std::size_t total, std::size_t* remaining)
{
    std::size_t offset = c.ctx.getDataOffset > 0 ? static_cast<std::size_t>(c.ctx.getDataOffset) : 0;
    if (offset > total)
        offset = total;
    *remaining = total - offset;
    return c.data + offset;
}

// Character and interval text: same code page copied, else converted once
// into the cache and delivered from it.
VoStatus charPath(const ToC& c)
{
    BaseToCContext& ctx = c.ctx;
    // Cleared so that a digit count left in the context by hexPath is not taken for this value's.
    ctx.consumed = 0;
    int32_t target = targetCodePage(ctx, c.cType);
    // BASE_C_APP_CHARS and BASE_C_WIDE_CHARS use the same target code pages as the two ODBC types
    // but get no terminator.
    int terminate = (c.cType == SQL_C_CHAR || c.cType == SQL_C_WCHAR) ? 1 : 0;
    int width = c.cType == SQL_C_WCHAR ? wideTerminatorWidth(ctx) : 1;
    // Nothing is cached here, so the offset counts bytes of the source value. In the converted
    // case below it counts bytes of the converted text.
    if (absCodePage(c.dataCodePage) == absCodePage(target)) {
        std::size_t n = 0;
        const uint8_t* from = fromOffset(c, c.dataLength, &n);
        return c.out.putBytes(from, n, terminate, width);
    }
    // A negative length means not converted yet. Later pieces of the same value find the text in
    // the cache and skip the conversion, which also keeps their offsets valid against one fixed
    // text.
    if (ctx.cacheLength < 0) {
        std::size_t chars = baseIsUtf16CodePage(c.dataCodePage) ? c.dataLength / 2 : c.dataLength;
        // Sized for the worst case, so the whole text fits in one go: 20 bytes of UTF-16 are 10
        // units and ask for 4 * 10 + 2 = 42 bytes, while 20 bytes in another code page count as 20
        // characters and ask for 82.
        std::size_t worst = static_cast<std::size_t>(largestCharSize(target)) * chars + 2;
        if (ctx.cacheCapacity < worst) {
            if (ctx.cache != nullptr)
                ramFree(ctx.cache);
            // Set to 0 before allocating, so that a failure leaves a null cache with no capacity
            // and the next call allocates afresh. The old content is not carried over, as it
            // belonged to an earlier value.
            ctx.cacheCapacity = 0;
            ctx.cache = static_cast<char*>(ramAlloc(worst));
            if (ctx.cache == nullptr) {
                voPostOutOfMemory();
                return VO_FAIL;
            }
            ctx.cacheCapacity = worst;
        }
        if (ctx.hook == nullptr) {
            baseConvPost(BASE_CONV_ERR_GENERAL);
            return VO_FAIL;
        }
        // UTF-8 text to UTF-16: decoded here up to its first sequence that
        // is not well formed; the rest (from a character's start) converted
        // by the hook behind it.
        std::size_t taken = 0;
        std::size_t wide = 0;
        if (absCodePage(c.dataCodePage) == VO_CP_UTF8 && absCodePage(target) == VO_CP_UTF16LE)
            taken = baseDecodeUtf8(c.data, c.dataLength, reinterpret_cast<uint8_t*>(ctx.cache), &wide);
        std::size_t written = 0;
        bool truncated = false;
        // Skipped when the decoder above took everything, and for an empty value, which then
        // leaves a cache length of 0 and is delivered as an empty string. The hook writes behind
        // the bytes already decoded, and its capacity shrinks by as much.
        if (taken < c.dataLength &&
            ctx.hook->convertText(c.dataCodePage, c.data + taken, c.dataLength - taken, target, ctx.cache + wide,
                                  ctx.cacheCapacity - wide, &written, &truncated) != VO_OK)
            return VO_FAIL;
        // Set only after success: a failed conversion leaves the length negative, so
        // half-converted text is never delivered by a later call.
        ctx.cacheLength = static_cast<int64_t>(wide + written);
    }
    std::size_t total = static_cast<std::size_t>(ctx.cacheLength);
    std::size_t offset = ctx.getDataOffset > 0 ? static_cast<std::size_t>(ctx.getDataOffset) : 0;
    if (offset > total)
        offset = total;
    return c.out.putBytes(ctx.cache + offset, total - offset, terminate, width);
}

// Binary as upper-case hex text, two digits a byte, high nibble first,
// written digit by digit straight into the buffer (one byte a digit, or a
// UTF-16LE unit for a terminator width of 2). A piece ends after a byte's
// second digit where the room allows; a buffer with room for one digit only
// takes one, so that every buffer with room for a digit moves the value on.
// On this path the get-data offset counts digits and the consumed count is
// the digits this piece wrote.
VoStatus hexPath(const ToC& c, int width)
{
    static const char kDigits[] = "0123456789ABCDEF";
    c.ctx.consumed = 0;
    const uint64_t total = static_cast<uint64_t>(c.dataLength) * 2;
    uint64_t offset = c.ctx.getDataOffset > 0 ? static_cast<uint64_t>(c.ctx.getDataOffset) : 0;
    if (offset > total)
        offset = total;
    const uint64_t unit = width == 2 ? 2 : 1;
    // Counts bytes, not digits: 3 source bytes with offset 2 leave 4 digits, which need 4 bytes
    // narrow or 8 wide.
    const uint64_t needed = (total - offset) * unit;
    const int32_t room = c.out.dataRoom(c.cType);
    // Room is turned from bytes into whole digits, rounding down, so that a wide digit is never
    // split: 9 bytes of room take 4 wide digits.
    uint64_t digits = (room > 0 ? static_cast<uint64_t>(room) : 0) / unit;
    if (digits > total - offset)
        digits = total - offset;
    // The sum is tested rather than the piece's own count, because a piece may start in the middle
    // of a byte. Offset 0 with room for 5 of 6 digits writes 4; offset 1 with room for 4 writes 3
    // and is back on a byte boundary. The last piece is never shortened, since the total is even.
    if (digits > 1 && ((offset + digits) & 1) != 0)
        --digits;
    uint8_t* buffer = static_cast<uint8_t*>(c.out.buffer());
    // Without a buffer only the length is reported, and consumed stays 0 so that the value does
    // not move on.
    if (buffer != nullptr && c.out.bufferLength() > 0) {
        for (uint64_t k = 0; k < digits; ++k) {
            const uint64_t at = offset + k;
            const uint8_t b = c.data[at / 2];
            // Even positions are high nibbles and odd ones low: for byte 0x4F, position 0 gives
            // '4' and position 1 gives 'F'.
            const char digit = kDigits[(at & 1) != 0 ? (b & 0x0F) : (b >> 4)];
            buffer[k * unit] = static_cast<uint8_t>(digit);
            if (unit == 2)
                buffer[k * unit + 1] = 0;
        }
        c.out.putTerminator(static_cast<int32_t>(digits * unit), width);
        c.ctx.consumed = static_cast<int64_t>(digits);
    }
    // The length is what was left before this piece, not what was written, as SQLGetData reports
    // it for data read in pieces.
    c.out.setLength(static_cast<int64_t>(needed));
    if (digits * unit != needed)
        baseConvPost(BASE_CONV_ERR_TRUNCATED, 0, true);
    return VO_OK;
}

// Length, terminator and truncation warning after a converter wrote n bytes.
VoStatus commonEnding(const ToC& c, std::size_t n, int width)
{
    c.out.setLength(static_cast<int64_t>(n));
    c.out.putTerminator(static_cast<int32_t>(n), width);
    // One byte of the buffer is set aside for the terminator, so 5 bytes of text in a buffer of 5
    // count as truncated. A buffer length of 0 or less gives a limit of 0.
    int32_t limit = c.out.bufferLength() > 0 ? c.out.bufferLength() - 1 : 0;
    if (static_cast<int64_t>(n) > limit)
        baseConvPost(BASE_CONV_ERR_TRUNCATED, 0, true);
    return VO_OK;
}

int charTerminatorWidth(const BaseToCContext& ctx, int16_t cType)
{
    // The narrow side can also be two bytes wide, when the application's own characters are;
    // hexPath and the date and number paths lay out their text by this width.
    return cType == SQL_C_WCHAR ? wideTerminatorWidth(ctx) : (ctx.appCharWidth == 2 ? 2 : 1);
}

// Room on the frame for the whole text of a number or a date in either
// width: far beyond the longest (a 38-digit decimal, a timestamp with nine
// fraction digits).
constexpr std::size_t kValueTextRoom = 512;

// Bytes of the leading part of a number's or a date's text that ODBC never
// cuts: everything before the fraction's point or the exponent (the sign and
// the whole digits; a date and time to the second).
std::size_t uncutBytes(const char* text, std::size_t n, std::size_t unit)
{
    // Walks whole units, so that in two-byte text a unit counts as a point or exponent only if its
    // high byte is 0. "-12.50" gives 3 in narrow text and 6 in two-byte text; text without a point
    // or exponent, such as an integer, gives its full length and so may not be cut at all.
    for (std::size_t k = 0; k + unit <= n; k += unit) {
        char ch = text[k];
        bool plain = unit == 1 || text[k + 1] == 0;
        if (plain && (ch == '.' || ch == 'E' || ch == 'e'))
            return k;
    }
    return n;
}

// The whole text of a number or a date (n bytes in the C type's code page)
// from the get-data offset, as text read in pieces: the rest of the text,
// its length, and 01004 while it is cut. A first piece that cannot hold the
// part before the fraction is out of range (22003), as ODBC says for
// numbers, times and timestamps into text.
VoStatus deliverValueText(const ToC& c, const char* text, std::size_t n, int width)
{
    std::size_t offset = c.ctx.getDataOffset > 0 ? static_cast<std::size_t>(c.ctx.getDataOffset) : 0;
    if (offset > n)
        offset = n;
    c.ctx.consumed = 0;
    // Only the first piece is held to this rule; once part of the text has been handed out, a
    // later piece may be of any size.
    if (offset == 0) {
        std::size_t room = static_cast<std::size_t>(c.out.dataRoom(c.cType));
        std::size_t unit = baseIsUtf16CodePage(targetCodePage(c.ctx, c.cType)) ? 2 : 1;
        // "123.45" with room for 3 passes, as its uncut part is exactly 3, and is delivered as
        // "123" with the truncation warning. With room for 2 it fails, because "12" would read as
        // a different number.
        if (n > room && uncutBytes(text, n, unit) > room) {
            baseConvPost(BASE_CONV_ERR_RANGE);
            return VO_FAIL;
        }
    }
    return c.out.putBytes(text + offset, n - offset, 1, width);
}

VoStatus dateTextPath(const ToC& c, int width)
{
    // A value that is already text is only recoded, never parsed and formatted again.
    if (c.valueClass == BASE_VC_CHAR)
        return charPath(c);
    int32_t required = 0;
    uint16_t direct = 0;
    bool accepted = false;
    if (c.sqlType == SQL_TYPE_DATE) {
        // The smallest buffer for a first piece, terminator included: a date such as 2024-01-02
        // has 10 characters, so 11 narrow or 22 wide bytes. A timestamp to the second has 19
        // characters, hence 20 or 40 bytes below.
        required = 11 * width;
        direct = BASE_VC_DATE;
        accepted = c.valueClass == BASE_VC_DATE || c.valueClass == BASE_VC_TIMESTAMP;
    } else if (c.sqlType == SQL_TYPE_TIME) {
        required = 9;
        direct = BASE_VC_TIME;
        accepted = c.valueClass == BASE_VC_TIME || c.valueClass == BASE_VC_TIMESTAMP ||
                   c.valueClass == BASE_VC_TIME_FRACTION;
    } else {
        required = width == 2 ? 40 : 20;
        direct = BASE_VC_TIMESTAMP;
        accepted = c.valueClass == BASE_VC_TIMESTAMP;
    }
    // The size check is the first piece's; the next pieces take any room.
    if (c.ctx.getDataOffset <= 0 && c.out.bufferLength() < required) {
        baseConvPost(BASE_CONV_ERR_RANGE, BASE_MSG_OUT_OF_RANGE);
        return VO_FAIL;
    }
    uint32_t flags = c.ctx.flags();
    const void* source = c.data;
    std::size_t sourceLength = c.dataLength;
    uint16_t sourceClass = c.valueClass;
    SQL_TIMESTAMP_STRUCT local{};
    // The value's class does not go straight to text for this SQL type, so it is first brought to
    // the SQL type's own class. The local is a timestamp structure, the largest of the three, so
    // that any of them fits.
    if (!accepted) {
        std::size_t n = 0;
        if (baseConvertDateTime(c.valueClass, c.dataCodePage, c.data, c.dataLength, direct, 0, &local, &n, 0,
                                c.scale, BASE_MODE_WARN, BASE_LARGEST_SECOND, false, flags, c.ctx.hook) != VO_OK)
            return VO_FAIL;
        source = &local;
        sourceLength = n;
        sourceClass = direct;
    }
    // The whole text first, then the piece of it the buffer takes.
    alignas(2) char text[kValueTextRoom];
    std::size_t n = 0;
    // The source is a structure or a driver's binary form here, never text, so its code page is
    // passed as 0. This step is silent; the bridging conversion above is the one that may warn.
    if (baseConvertDateTime(sourceClass, 0, source, sourceLength, BASE_VC_CHAR, targetCodePage(c.ctx, c.cType),
                            text, &n, sizeof text, c.scale, BASE_MODE_SILENT, BASE_LARGEST_SECOND, false, flags,
                            c.ctx.hook) != VO_OK)
        return VO_FAIL;
    return deliverValueText(c, text, n, width);
}

// The text of an integer, decimal or approximate number into target
// (capacity bytes): its byte length in *n.
VoStatus numberText(const ToC& c, void* target, std::size_t capacity, int width, std::size_t* n)
{
    bool approximate = c.sqlType == SQL_REAL || c.sqlType == SQL_FLOAT || c.sqlType == SQL_DOUBLE;
    bool capped = false;
    if (approximate) {
        // Approximate numbers have a fixed longest text: 13 characters for SQL_REAL and 22 for
        // SQL_FLOAT and SQL_DOUBLE, doubled for wide text (26 and 44 bytes).
        std::size_t cap = static_cast<std::size_t>((c.sqlType == SQL_REAL ? 13 : 22) * width);
        if (cap < capacity) {
            capacity = cap;
            capped = true;
        }
    }
    char scratch[1];
    // The converter gets a real address with capacity 0 when only the length is wanted.
    if (target == nullptr) {
        target = scratch;
        capacity = 0;
    }
    if (baseConvertScalar(c.valueClass, c.dataCodePage, c.data, c.dataLength, BASE_VC_CHAR,
                          targetCodePage(c.ctx, c.cType), target, n, capacity, c.scale, BASE_MODE_SILENT,
                          c.ctx.flags(), c.ctx.hook) != VO_OK)
        return VO_FAIL;
    // The converter may report more bytes than the capacity it was given. Under the cap the text
    // ends there, so the length has to follow, or the caller would read past what was written.
    if (capped && *n > capacity)
        *n = capacity;
    bool trim = (c.ctx.workarounds & BASE_WA_TRIM_ZEROS) != 0 &&
                (approximate || c.sqlType == SQL_NUMERIC || c.sqlType == SQL_DECIMAL);
    // Trimming reads the characters, so it needs the complete text in a real buffer; with the
    // scratch byte or a cut text the length stays as reported.
    if (trim && *n <= capacity && target != scratch) {
        int unit = baseIsUtf16CodePage(targetCodePage(c.ctx, c.cType)) ? 2 : 1;
        *n = baseTrimTrailingZeros(static_cast<const char*>(target), *n, unit);
    }
    return VO_OK;
}

// Integer, decimal and approximate numbers as text: the whole text made on
// the frame and delivered from the get-data offset, so that a value read in
// pieces goes on where the last piece stopped. Without a buffer only the
// length is asked for, as the converter reports it.
VoStatus numberTextPath(const ToC& c, int width)
{
    std::size_t n = 0;
    if (c.out.buffer() == nullptr) {
        if (numberText(c, nullptr, 0, width, &n) != VO_OK)
            return VO_FAIL;
        return commonEnding(c, n, width);
    }
    // Formatting into the frame rather than the application's buffer lets deliverValueText see the
    // whole text, decide whether it may be cut, and resume at any offset. The alignment suits
    // two-byte units.
    alignas(2) char text[kValueTextRoom];
    if (numberText(c, text, sizeof text, width, &n) != VO_OK)
        return VO_FAIL;
    return deliverValueText(c, text, n, width);
}

VoStatus guidTextPath(const ToC& c)
{
    if (c.valueClass == BASE_VC_CHAR)
        return charPath(c);
    if (c.valueClass != BASE_VC_GUID)
        return VO_OK;
    SQLGUID guid;
    // Copied out, because the driver's data need not be aligned for a GUID structure.
    std::memcpy(&guid, c.data, sizeof(guid));
    char text[BASE_GUID_TEXT + 1];
    if (formatGuidText(&guid, text) != VO_OK)
        return VO_FAIL;
    int32_t target = targetCodePage(c.ctx, c.cType);
    bool wide = baseIsUtf16CodePage(target);
    // The buffer must take the whole text and its terminator; the wide case counts two-byte units.
    // A GUID is delivered whole or not at all, so the get-data offset plays no part.
    bool fits = wide ? c.out.bufferLength() / 2 > static_cast<int32_t>(BASE_GUID_TEXT)
                     : c.out.bufferLength() > static_cast<int32_t>(BASE_GUID_TEXT);
    if (!fits || c.out.buffer() == nullptr) {
        // An ODBC 3 application gets the error 22001 and an older one the warning 01004, but the
        // call answers VO_FAIL either way.
        baseConvPost(c.ctx.odbc3 ? BASE_CONV_ERR_RIGHT_TRUNC : BASE_CONV_ERR_TRUNCATED, 0, !c.ctx.odbc3);
        return VO_FAIL;
    }
    if (wide) {
        std::size_t written = 0;
        // The capacity given, text plus one two-byte terminator, is exactly what the fits test
        // above has secured.
        if (baseWriteAsciiText(text, BASE_GUID_TEXT, target, c.out.buffer(), 2 * BASE_GUID_TEXT + 2, &written,
                               c.ctx.hook) != VO_OK)
            return VO_FAIL;
        c.out.putTerminator(2 * BASE_GUID_TEXT, 2);
        c.out.setLength(2 * BASE_GUID_TEXT);
        return VO_OK;
    }
    // The extra byte carries over the terminator, so the narrow case has no putTerminator call.
    std::memcpy(c.out.buffer(), text, BASE_GUID_TEXT + 1);
    c.out.setLength(static_cast<int64_t>(BASE_GUID_TEXT));
    return VO_OK;
}

VoStatus toCharacter(const ToC& c)
{
    int width = charTerminatorWidth(c.ctx, c.cType);
    // Two widths are in play: this one is the output object's own and stays 1 for any SQL_C_CHAR,
    // while the local width also follows the application's character width and is handed to the
    // paths.
    c.out.setTerminatorWidth(c.cType == SQL_C_WCHAR ? wideTerminatorWidth(c.ctx) : 1);
    int16_t t = c.sqlType;
    if (isCharacterOrIntervalSql(t))
        return charPath(c);
    switch (t) {
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return hexPath(c, width);
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        return dateTextPath(c, width);
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return numberTextPath(c, width);
    case SQL_GUID:
        return guidTextPath(c);
    default:
        return VO_OK;
    }
}

VoStatus toNumber(const ToC& c)
{
    // The unsigned attribute matters only for the C types that do not fix their own signedness
    // (SQL_C_TINYINT, SQL_C_SHORT and SQL_C_LONG).
    int target = baseValueClassForCType(c.cType, c.isUnsigned);
    if (target < 0 || c.out.buffer() == nullptr)
        return VO_OK;
    std::size_t n = 0;
    // The buffer length is not consulted: ODBC ignores it for fixed-size C types and takes the
    // buffer to be large enough. A negative precision becomes 0, since the cast to an unsigned
    // size would make it huge.
    if (baseConvertScalar(c.valueClass, c.dataCodePage, c.data, c.dataLength, static_cast<uint16_t>(target), 0,
                          c.out.buffer(), &n, static_cast<std::size_t>(c.lengthOrPrecision < 0 ? 0 : c.lengthOrPrecision),
                          c.scale, BASE_MODE_WARN, c.ctx.flags(), c.ctx.hook) != VO_OK)
        return VO_FAIL;
    c.out.setLength(static_cast<int64_t>(n));
    return VO_OK;
}

VoStatus toDate(const ToC& c, uint16_t targetClass)
{
    if (c.out.buffer() == nullptr)
        return VO_OK;
    uint32_t flags = c.ctx.flags();
    const void* source = c.data;
    std::size_t sourceLength = c.dataLength;
    uint16_t sourceClass = c.valueClass;
    int32_t sourceCodePage = c.dataCodePage;
    SQL_TIMESTAMP_STRUCT parsed{};
    // The class that matches the SQL type, or 0 when the SQL type is not a date or time type, in
    // which case text is parsed directly as the target.
    uint16_t own = c.sqlType == SQL_TYPE_DATE ? BASE_VC_DATE
                 : c.sqlType == SQL_TYPE_TIME ? BASE_VC_TIME
                 : c.sqlType == SQL_TYPE_TIMESTAMP ? BASE_VC_TIMESTAMP : 0;
    // Text of a date or time column has to be read by the column's own format before it is turned
    // into another kind. A timestamp column arriving as text and asked for as a date is parsed as
    // a timestamp first, and the date is then taken from that.
    if (c.valueClass == BASE_VC_CHAR && own != 0 && own != targetClass) {
        std::size_t n = 0;
        if (baseConvertDateTime(BASE_VC_CHAR, c.dataCodePage, c.data, c.dataLength, own, 106, &parsed, &n, 0,
                                c.scale, BASE_MODE_WARN, BASE_LARGEST_SECOND, false, flags, c.ctx.hook) != VO_OK)
            return VO_FAIL;
        source = &parsed;
        sourceLength = n;
        sourceClass = own;
        // From here on the source is a structure, so the text's code page no longer applies.
        sourceCodePage = 0;
    }
    std::size_t n = 0;
    if (baseConvertDateTime(sourceClass, sourceCodePage, source, sourceLength, targetClass, 0, c.out.buffer(), &n,
                            0, c.scale, BASE_MODE_WARN, BASE_LARGEST_SECOND, false, flags, c.ctx.hook) != VO_OK)
        return VO_FAIL;
    c.out.setLength(static_cast<int64_t>(n));
    return VO_OK;
}

VoStatus toGuid(const ToC& c)
{
    // Tested before the source is looked at, so a short or missing buffer gives 22003 whatever the
    // value is.
    if (c.out.bufferLength() < static_cast<int32_t>(sizeof(SQLGUID)) || c.out.buffer() == nullptr) {
        baseConvPost(BASE_CONV_ERR_RANGE, BASE_MSG_OUT_OF_RANGE);
        return VO_FAIL;
    }
    if (c.valueClass == BASE_VC_GUID) {
        std::memcpy(c.out.buffer(), c.data, sizeof(SQLGUID));
        c.out.setLength(sizeof(SQLGUID));
        return VO_OK;
    }
    if (c.valueClass != BASE_VC_CHAR) {
        baseConvPost(BASE_CONV_ERR_RESTRICTED);
        return VO_FAIL;
    }
    SQLGUID guid;
    // The UTF-16 parser counts units and the narrow one bytes, hence the halved length.
    VoStatus s = baseIsUtf16CodePage(c.dataCodePage)
                     ? parseGuidTextUtf16LE(c.data, c.dataLength / 2, &guid)
                     : parseGuidText(reinterpret_cast<const char*>(c.data), c.dataLength, &guid);
    if (s != VO_OK)
        return VO_FAIL;
    // Parsing goes into a local, so text that is no GUID leaves the application's buffer as it
    // was. The copy also copes with an unaligned buffer.
    std::memcpy(c.out.buffer(), &guid, sizeof(guid));
    c.out.setLength(sizeof(SQLGUID));
    return VO_OK;
}

// ---------------------------------------------------------------------------
// SQL_C_NUMERIC.

constexpr std::size_t kNumDigits = 39;
// Longer than the 39 digits of a result, to leave room for zeros appended to reach the
// application's scale. The copy of the record's digits is bounded by BASE_DIGITS_MAX alone, so
// this must not drop below that.
constexpr std::size_t kDigitRoom = 320;

// Whether exactly 39 digits exceed 2^128 - 1.
bool above128(const char* digits)
{
    // Comparing bytes gives numeric order only because both sides are digits of the same length.
    // The caller must have at least 39 digits in place; the array is not terminated.
    return std::memcmp(digits, BASE_NUMERIC128_MAX, kNumDigits) > 0;
}

VoStatus rangeError()
{
    baseConvPost(BASE_CONV_ERR_RANGE, BASE_MSG_OUT_OF_RANGE);
    return VO_FAIL;
}

// Works on decimal digits with a precision (their count) and a scale, the value being the digits
// times 10 to the power of -scale. The digits are first brought to at most 39 and under 2^128,
// then fitted to the application's precision and scale if it set them, and only then turned into
// the 128-bit integer of the structure.
VoStatus toNumericStruct(const ToC& c)
{
    BaseDigitRecord record{};
    record.exponent = 1;
    std::size_t n = 0;
    if (baseConvertScalar(c.valueClass, c.dataCodePage, c.data, c.dataLength, BASE_VC_DIGITS, 0, &record, &n,
                          BASE_DIGITS_MAX, c.scale, BASE_MODE_SILENT, c.ctx.flags(), c.ctx.hook) != VO_OK)
        return VO_FAIL;
    char digits[kDigitRoom];
    int32_t precision = record.digitCount;
    // A digit count of 0, or one outside the record's range, is taken as the single digit 0.
    if (precision <= 0 || precision > static_cast<int32_t>(BASE_DIGITS_MAX)) {
        digits[0] = '0';
        precision = 1;
        record.integerDigits = 1;
        record.negative = 0;
    } else {
        std::memcpy(digits, record.digits, static_cast<std::size_t>(precision));
    }
    // "12345" with 3 integer digits is 123.45 and has scale 2; "12" with 4 integer digits is 1200
    // and has scale -2; "5" with -2 integer digits is 0.005 and has scale 3.
    int32_t scale = precision - record.integerDigits;
    bool lost = false;
    if (c.ctx.usePositiveScale && scale < 0) {
        // Checked before the zeros are written, which also keeps the memset inside the digit
        // array.
        if (precision - scale > static_cast<int32_t>(kNumDigits))
            return rangeError();
        std::memset(digits + precision, '0', static_cast<std::size_t>(-scale));
        // Scale is negative, so this lengthens the number: "12" with scale -2 has become "1200",
        // precision 4. It must come before scale is set to 0.
        precision -= scale;
        scale = 0;
        if (precision == static_cast<int32_t>(kNumDigits) && above128(digits))
            return rangeError();
    } else if (scale > precision) {
        // More decimal places than digits: the zeros after the point are written out, so that the
        // precision covers the scale. "5" with scale 3 gets 2 zeros and becomes "005", precision 3
        // and scale 3.
        int32_t zeros = scale - precision;
        // With 39 or more zeros in front no significant digit fits, and the value is cut to 0 with
        // a fraction warning.
        if (zeros >= static_cast<int32_t>(kNumDigits)) {
            digits[0] = '0';
            precision = 1;
            scale = 0;
            lost = true;
        } else {
            int32_t keep = precision;
            // Digits beyond 39 places fall off the end: 35 zeros and 10 digits keep 4 of them.
            // With at least one leading zero the result stays below 10^38, so no check against
            // 2^128 is needed.
            if (keep > static_cast<int32_t>(kNumDigits) - zeros) {
                keep = static_cast<int32_t>(kNumDigits) - zeros;
                lost = true;
            }
            // The ranges overlap, so this is a memmove, and it must run before the zeros overwrite
            // the front.
            std::memmove(digits + zeros, digits, static_cast<std::size_t>(keep));
            std::memset(digits, '0', static_cast<std::size_t>(zeros));
            precision = scale = zeros + keep;
        }
    } else if (precision >= static_cast<int32_t>(kNumDigits)) {
        // Digits before the point. They cannot be given up, so more than 39 of them, or 39 that
        // exceed the maximum, are out of range; only fraction digits may be cut.
        int32_t integer = precision - scale;
        if (integer > static_cast<int32_t>(kNumDigits) ||
            (integer == static_cast<int32_t>(kNumDigits) && above128(digits)))
            return rangeError();
        if (precision > static_cast<int32_t>(kNumDigits)) {
            // 45 digits with scale 10 have 35 whole digits; cutting 6 leaves precision 39 and
            // scale 4. The scale is adjusted first because it uses the old precision.
            scale -= precision - static_cast<int32_t>(kNumDigits);
            precision = static_cast<int32_t>(kNumDigits);
            lost = true;
        }
        // 39 digits may still exceed 2^128 - 1. Giving up one more fraction digit is enough, as
        // any 38-digit number fits; with no fraction left to give up the value is out of range.
        if (above128(digits)) {
            if (scale <= 0)
                return rangeError();
            --precision;
            --scale;
            lost = true;
        }
    }
    if (lost)
        baseConvPost(BASE_CONV_ERR_FRACTION, 0, true);

    SQL_NUMERIC_STRUCT result{};
    // The structure's sign runs the other way round: 1 is positive and 0 negative.
    result.sign = record.negative != 0 ? 0 : 1;
    if (c.app != nullptr && (c.app->gate1 != 0 || c.app->gate2 != 0)) {
        int32_t p = c.app->precision, s = c.app->scale;
        // Compares whole digits: 123.45 needs 3, and an application precision of 4 with scale 2
        // offers only 2, so it is refused rather than cut on the left.
        if (precision - scale > p - s)
            return rangeError();
        if (scale > s) {
            // Only a dropped digit that is not 0 is a fraction lost.
            int32_t keep = precision - (scale - s);
            bool cut = false;
            for (int32_t k = keep > 0 ? keep : 0; k < precision; ++k)
                cut = cut || digits[k] != '0';
            precision = keep;
            scale = s;
            if (cut)
                baseConvPost(BASE_CONV_ERR_FRACTION, 0, true);
        } else if (scale < s) {
            // Missing decimal places are filled with zeros: 12.5 (scale 1) for an application
            // scale of 3 turns "125" into "12500".
            int32_t add = s - scale;
            if (precision + add > static_cast<int32_t>(kDigitRoom))
                return rangeError();
            std::memset(digits + precision, '0', static_cast<std::size_t>(add));
            precision += add;
            scale = s;
        }
        if (precision <= 0) {
            digits[0] = '0';
            precision = 1;
        }
        if (parseDecimalDigits128(digits, static_cast<std::size_t>(precision), result.val) != VO_OK)
            return VO_FAIL;
        // Reports the precision and scale the application asked for, not the number of digits the
        // value happens to have.
        result.precision = static_cast<SQLCHAR>(p);
        result.scale = static_cast<SQLSCHAR>(s);
    } else {
        if (parseDecimalDigits128(digits, static_cast<std::size_t>(precision), result.val) != VO_OK)
            return VO_FAIL;
        result.precision = static_cast<SQLCHAR>(precision);
        result.scale = static_cast<SQLSCHAR>(scale);
    }
    // A value cut to zero is zero, not a negative zero.
    static const SQLCHAR kZero[SQL_MAX_NUMERIC_LEN] = {};
    if (std::memcmp(result.val, kZero, sizeof kZero) == 0)
        result.sign = 1;
    // Tested only now, so that range errors and fraction warnings are posted even when there is no
    // buffer to fill.
    if (c.out.buffer() == nullptr)
        return VO_OK;
    std::memcpy(c.out.buffer(), &result, sizeof(result));
    c.out.setLength(static_cast<int64_t>(sizeof(result)));
    return VO_OK;
}

// ---------------------------------------------------------------------------
// SQL_C_BINARY.

struct BinaryRow {
    // One SQL type with a fixed binary form: the value class to convert into and the smallest
    // buffer it needs.
    int16_t sqlType;
    uint16_t valueClass;        // signed class; the unsigned one is one above
    int32_t bytes;              // 0: precision / 2 + 1
    bool hasUnsigned;
};
// Each SQL type appears once. A type that is not listed, and that toBinary has not already passed
// through as raw bytes, is refused with 07006.
constexpr BinaryRow kBinaryRows[] = {
    {SQL_BIT, BASE_VC_BIT, 1, false},           {SQL_TINYINT, BASE_VC_INT8, 1, true},
    {SQL_SMALLINT, BASE_VC_INT16, 2, true},     {SQL_INTEGER, BASE_VC_INT32, 4, true},
    {SQL_BIGINT, BASE_VC_INT64, 8, true},       {SQL_NUMERIC, BASE_VC_PACKED, 0, false},
    {SQL_DECIMAL, BASE_VC_PACKED, 0, false},    {SQL_REAL, BASE_VC_FLOAT, 4, false},
    {SQL_FLOAT, BASE_VC_DOUBLE, 8, false},      {SQL_DOUBLE, BASE_VC_DOUBLE, 8, false},
    {SQL_TYPE_DATE, BASE_VC_DATE, 6, false},    {SQL_TYPE_TIME, BASE_VC_TIME, 6, false},
    {SQL_TYPE_TIMESTAMP, BASE_VC_TIMESTAMP, 16, false},
};

VoStatus toBinary(const ToC& c)
{
    // The context's callback can claim an SQL type, whose value is then passed on as raw bytes
    // instead of being converted. A null callback claims nothing.
    bool claimed = c.ctx.handlesSqlType != nullptr && c.ctx.handlesSqlType(c.ctx.handlesOwner, c.sqlType);
    if (claimed || baseSqlTypeIsCharBinaryOrGuid(c.sqlType)) {
        // Character and binary data may be cut and read in pieces. A GUID or a claimed type of
        // another kind makes sense only as a whole, so it must fit the buffer.
        if (!baseSqlTypeIsCharOrBinary(c.sqlType) &&
            static_cast<int64_t>(c.dataLength) > static_cast<int64_t>(c.out.bufferLength()))
            return rangeError();
        std::size_t remaining = 0;
        const uint8_t* from = fromOffset(c, c.dataLength, &remaining);
        return c.out.putBytesSwapped(from, remaining, 0, 0, 0);
    }
    const BinaryRow* row = nullptr;
    for (const BinaryRow& r : kBinaryRows)
        if (r.sqlType == c.sqlType)
            row = &r;
    if (row == nullptr) {
        // No binary form of this SQL type (intervals among them).
        baseConvPost(BASE_CONV_ERR_RESTRICTED);
        return VO_FAIL;
    }
    int32_t precision = c.lengthOrPrecision < 1 ? 1 : c.lengthOrPrecision;
    // Packed decimal holds two digits a byte with a half byte for the sign: precision 5 needs 5 /
    // 2 + 1 = 3 bytes, and so does precision 4. A precision below 1 was raised to 1, which needs 1
    // byte.
    int32_t required = row->bytes != 0 ? row->bytes : precision / 2 + 1;
    if (c.out.bufferLength() < required || c.out.buffer() == nullptr)
        return rangeError();
    // Relies on the unsigned class being numbered directly after the signed one; renumbering the
    // BASE_VC_ integer classes would break this.
    uint16_t target = static_cast<uint16_t>(row->valueClass + (row->hasUnsigned && c.isUnsigned ? 1 : 0));
    // Dates and times go through toDate, which also handles text and values of another date class.
    // It checks only for a null buffer, so the size test above has to come first.
    if (target == BASE_VC_DATE || target == BASE_VC_TIME || target == BASE_VC_TIMESTAMP)
        return toDate(c, target);
    std::size_t n = 0;
    if (baseConvertScalar(c.valueClass, c.dataCodePage, c.data, c.dataLength, target, 0, c.out.buffer(), &n,
                          static_cast<std::size_t>(precision), c.scale, BASE_MODE_WARN, c.ctx.flags(),
                          c.ctx.hook) != VO_OK)
        return VO_FAIL;
    c.out.setLength(static_cast<int64_t>(n));
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Interval C types.

VoStatus toInterval(const ToC& c)
{
    // The extra room serves the two quotes and the final zero put around a number's text; the
    // number itself is held to BASE_INTERVAL_TEXT_MAX - 4 bytes.
    char text[BASE_INTERVAL_TEXT_MAX + 4];
    const char* literal = nullptr;
    std::size_t literalLength = 0;
    // Only the single-field intervals (year to second) can be made from a number; the ones
    // spanning several fields fall through to the text case or are refused. The class test is a
    // range, so it depends on the numeric classes being numbered together.
    if (c.cType <= SQL_C_INTERVAL_SECOND && c.valueClass >= BASE_VC_INT8 && c.valueClass <= BASE_VC_DIGITS) {
        // The number's own text (its sign and point are no digits of its
        // precision). A field other than seconds holds whole units: a
        // fraction goes, with 01S07.
        const std::size_t capacity = BASE_INTERVAL_TEXT_MAX - 4;
        uint16_t valueClass = c.valueClass;
        const void* data = c.data;
        std::size_t dataLength = c.dataLength;
        int64_t whole = 0;
        std::size_t n = 0;
        // For a day interval 12.7 becomes the integer 12 here and then the literal '12'. Seconds
        // keep their fraction and skip this step.
        if (c.cType != SQL_C_INTERVAL_SECOND) {
            if (baseConvertScalar(c.valueClass, c.dataCodePage, c.data, c.dataLength, BASE_VC_INT64, 0, &whole, &n,
                                  sizeof whole, c.scale, BASE_MODE_WARN, c.ctx.flags(), c.ctx.hook) != VO_OK)
                return VO_FAIL;
            valueClass = BASE_VC_INT64;
            data = &whole;
            dataLength = sizeof whole;
        }
        // Written from the second byte on, leaving the first free for the opening quote.
        if (baseConvertScalar(valueClass, c.dataCodePage, data, dataLength, BASE_VC_CHAR, 106, text + 1, &n, capacity,
                              c.scale, BASE_MODE_WARN, c.ctx.flags(), c.ctx.hook) != VO_OK)
            return VO_FAIL;
        // The reported length can exceed what was written, and the closing quote is placed by it,
        // so it is held to the capacity.
        if (n > capacity)
            n = capacity;
        text[0] = '\'';
        text[n + 1] = '\'';
        text[n + 2] = 0;
        literal = text;
        literalLength = n + 2;
    } else if (c.valueClass == BASE_VC_CHAR) {
        // The literal parser reads single-byte text, so UTF-16 is narrowed into the frame first;
        // other text is parsed where it lies.
        if (baseIsUtf16CodePage(c.dataCodePage)) {
            literalLength = narrowUtf16LE(text, BASE_INTERVAL_TEXT_MAX, c.data, c.dataLength / 2);
            literal = text;
        } else {
            literal = reinterpret_cast<const char*>(c.data);
            literalLength = c.dataLength;
        }
        // The literal ends at its first zero byte, so anything stored behind one is not parsed.
        const void* nul = std::memchr(literal, 0, literalLength);
        if (nul != nullptr)
            literalLength = static_cast<std::size_t>(static_cast<const char*>(nul) - literal);
    } else {
        baseConvPost(BASE_CONV_ERR_RESTRICTED);
        return VO_FAIL;
    }
    if (c.out.buffer() == nullptr || c.out.bufferLength() < static_cast<int32_t>(sizeof(SQL_INTERVAL_STRUCT)))
        return rangeError();
    // Cleared before parsing: if the literal turns out to be malformed, the application finds a
    // zeroed structure rather than old content.
    std::memset(c.out.buffer(), 0, sizeof(SQL_INTERVAL_STRUCT));
    int kind = baseIntervalCode(c.cType);
    int sourceKind = baseIntervalCode(c.sqlType);
    SQL_INTERVAL_STRUCT result{};
    // The literal is read directly as the target kind when the column is of that same kind, or
    // when its type yields no interval code at all.
    if (sourceKind == 0 || sourceKind == kind) {
        if (parseIntervalLiteral(literal, literalLength, kind, &result) != VO_OK)
            return VO_FAIL;
    } else {
        // The literal's fields mean what the column's type says: '5' from a day column is five
        // days even when hours are asked for. It is therefore parsed as the source kind first and
        // then converted.
        SQL_INTERVAL_STRUCT local{};
        if (parseIntervalLiteral(literal, literalLength, sourceKind, &local) != VO_OK)
            return VO_FAIL;
        if (convertIntervalKind(sourceKind, &local, kind, &result) != VO_OK)
            return VO_FAIL;
    }
    std::memcpy(c.out.buffer(), &result, sizeof(result));
    c.out.setLength(static_cast<int64_t>(sizeof(SQL_INTERVAL_STRUCT)));
    return VO_OK;
}

} // namespace

// Answers the shortened byte length and leaves the text itself alone. "1.500" gives the length of
// "1.5" and "2.000" that of "2", while "100" keeps its length.
std::size_t baseTrimTrailingZeros(const char* text, std::size_t n, int unitBytes)
{
    std::size_t unit = unitBytes == 2 ? 2 : 1;
    std::size_t count = n / unit;
    auto at = [&](std::size_t k) { return text[k * unit]; };
    // In two-byte text a unit is an ASCII character only when its high byte is 0; without this
    // test another character with the same low byte would pass for a digit.
    auto plain = [&](std::size_t k) { return unit == 1 || text[k * unit + 1] == 0; };
    std::size_t k = count;
    std::size_t zeros = 0;
    while (k > 0 && at(k - 1) == '0' && plain(k - 1)) {
        --k;
        ++zeros;
    }
    // Nothing to trim, or nothing but zeros: text such as "000" stays whole rather than becoming
    // empty.
    if (zeros == 0 || k == 0 || !plain(k - 1))
        return n;
    char before = at(k - 1);
    // All decimal places were zeros, so the point goes with them: "0.00" becomes "0".
    if (before == '.')
        return (k - 1) * unit;
    if (before < '1' || before > '9')
        return n;
    // Walks back over the digits to see what they follow. In "1.0500" they follow the point, so
    // the zeros go and "1.05" stays; in "100" they start the text and in "1.5E10" they follow the
    // exponent letter, where the zeros carry value and must stay.
    std::size_t j = k;
    while (j > 0 && plain(j - 1) && at(j - 1) >= '0' && at(j - 1) <= '9')
        --j;
    if (j > 0 && plain(j - 1) && at(j - 1) == '.')
        return k * unit;
    return n;
}

VoStatus baseConvertToC(BaseToCContext& ctx, int16_t sqlType, int32_t lengthOrPrecision, int16_t scale,
                        bool isUnsigned, int16_t cType, BaseOutString& out, const void* data,
                        std::size_t dataLength, uint16_t valueClass, int32_t dataCodePage,
                        const BaseToCAppFields* appRecord)
{
    // Positional initialization: the order here has to match the order of the fields in ToC.
    ToC c{ctx,  sqlType, lengthOrPrecision, scale, isUnsigned, cType, out, static_cast<const uint8_t*>(data),
          dataLength, valueClass, dataCodePage, appRecord};
    switch (cType) {
    // These two go straight to the character path whatever the SQL type is, so the value is
    // treated as text in its code page and gets no terminator.
    case BASE_C_APP_CHARS:
    case BASE_C_WIDE_CHARS:
        return charPath(c);
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
        return toCharacter(c);
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
        return toNumber(c);
    case SQL_C_NUMERIC:
        return toNumericStruct(c);
    case SQL_C_BINARY:
        return toBinary(c);
    case SQL_C_TYPE_DATE:
        return toDate(c, BASE_VC_DATE);
    case SQL_C_TYPE_TIME:
        return toDate(c, BASE_VC_TIME);
    case SQL_C_TYPE_TIMESTAMP:
        return toDate(c, BASE_VC_TIMESTAMP);
    case SQL_C_GUID:
        return toGuid(c);
    default:
        // The interval C types. SQL_C_DEFAULT is not resolved here and ends in the refusal below,
        // so the caller has to replace it first.
        if (cType >= 101 && cType <= 113)
            return toInterval(c);
        // A C type no path converts into.
        baseConvPost(BASE_CONV_ERR_RESTRICTED);
        return VO_FAIL;
    }
}

VoStatus baseNullToC(const BaseToCContext& ctx, int16_t cType, BaseOutString& out)
{
    // Only the two character types get a terminator on a NULL value; 0 asks for none.
    int width = cType == SQL_C_CHAR ? 1 : cType == SQL_C_WCHAR ? wideTerminatorWidth(ctx) : 0;
    return out.putNull(width);
}

namespace {

// Appends message 6072 with the column number to the diagnostics posted
// after the first `from` of the current list.
void tagColumn(uint32_t from, uint16_t columnNumber)
{
    VoErrorList* list = VoErrorList::current();
    // Nothing was posted since the caller took its count, which is the usual case, so the message
    // is not loaded.
    if (list == nullptr || list->count() <= from)
        return;
    char16_t text[VO_MESSAGE_MAX];
    bool loaded = false;
    for (uint32_t k = from; k < list->count(); ++k) {
        VoError* e = list->element(k);
        // A kept truncation warning is tagged already.
        if (e == nullptr || e->isStatic() || e->isKeepable())
            continue;
        // Loaded once, at the first diagnostic that needs it. If the message is not available the
        // diagnostics stay without a column number.
        if (!loaded && voLoadMessageW(BASE_MSG_IN_COLUMN, text, VO_MESSAGE_MAX) == 0)
            return;
        loaded = true;
        e->appendTextW(text);
        // The count is reset before the column number is added; the two calls belong in this
        // order.
        e->message().resetParamCount();
        e->addParamUnsigned(columnNumber);
        // The truncation warning of the column being cut, alone of this
        // cut: kept for the next piece of the same value.
        if (columnNumber == BaseCutColumnScope::current() && k + 1 == list->count() && k == from &&
            e->isWarning() && e->sqlStateId() == BASE_WARN_TRUNCATED && e->messageNumber() == 0)
            list->keepTruncation(e, columnNumber);
    }
}

} // namespace

void baseTagColumnDiagnostics(uint32_t from, uint16_t columnNumber)
{
    tagColumn(from, columnNumber);
}

namespace {

// Picks the cases where the value can be copied as it is: a CHAR or VARCHAR column into its own
// kind of C type with the same code page. Long types, binary columns and mixed narrow and wide
// pairs take the general route. The width is meaningful only when the answer is true.
bool fastPathApplies(const BaseToCContext& ctx, const BaseToCSource& column, int16_t cType, int* width)
{
    if (!baseSqlTypeIsCharOrBinary(column.sqlType))
        return false;
    int32_t source = absCodePage(column.dataCodePage);
    if (cType == SQL_C_CHAR && (column.sqlType == SQL_CHAR || column.sqlType == SQL_VARCHAR)) {
        *width = 1;
        return source == absCodePage(ctx.appCodePage);
    }
    if (cType == SQL_C_WCHAR && (column.sqlType == SQL_WCHAR || column.sqlType == SQL_WVARCHAR)) {
        *width = wideTerminatorWidth(ctx);
        return source == absCodePage(ctx.wideCodePage);
    }
    return false;
}

} // namespace

VoStatus baseConvertColumnToC(BaseToCContext& ctx, uint16_t columnNumber, const BaseToCSource& column,
                              int16_t cType, BaseOutString& out, const void* data, std::size_t dataLength,
                              uint16_t valueClass, const BaseToCAppFields* appRecord)
{
    VoErrorList* list = VoErrorList::current();
    // Marks where this column's diagnostics will start, so that entries already on the list are
    // not tagged with its number.
    uint32_t before = list != nullptr ? list->count() : 0;
    VoStatus status;
    int width = 1;
    const bool fast = fastPathApplies(ctx, column, cType, &width);
    // A text cut as it stands or as converted once, and bytes cut as they
    // stand, may be read on in pieces: the cut's warning is kept.
    const bool piecewise = fast || ((cType == SQL_C_CHAR || cType == SQL_C_WCHAR) && isCharacterOrIntervalSql(column.sqlType)) ||
                           (cType == SQL_C_BINARY && baseSqlTypeIsCharOrBinary(column.sqlType));
    // Must live until tagColumn has run below, which reads the column number from it; 0 stands for
    // a value that is not read in pieces.
    BaseCutColumnScope cutting(piecewise ? columnNumber : 0);
    if (fast) {
        // The same steps as charPath takes for equal code pages: offset held to the length,
        // consumed cleared, the rest put out with a terminator.
        std::size_t offset = ctx.getDataOffset > 0 ? static_cast<std::size_t>(ctx.getDataOffset) : 0;
        if (offset > dataLength)
            offset = dataLength;
        ctx.consumed = 0;
        status = out.putBytes(static_cast<const uint8_t*>(data) + offset, dataLength - offset, 1, width);
    } else {
        status = baseConvertToC(ctx, column.sqlType, column.lengthOrPrecision, column.scale, column.isUnsigned,
                                cType, out, data, dataLength, valueClass, column.dataCodePage, appRecord);
    }
    // Runs after success and failure alike, since a successful conversion may have posted
    // warnings.
    tagColumn(before, columnNumber);
    return status;
}

// Output parameters share the conversion but get no column tag. The paths still read the context's
// get-data offset, so one left over from a column would skip the start of the value.
VoStatus baseConvertOutputParam(BaseToCContext& ctx, const BaseToCSource& param, int16_t cType,
                                void* buffer, SQLLEN bufferLength, SQLLEN* octetLengthPtr, SQLLEN* indicatorPtr,
                                const void* data, SQLLEN dataLength, uint16_t valueClass,
                                const BaseToCAppFields* appRecord)
{
    if (buffer == nullptr)
        return VO_OK;
    // When length and indicator share one address the indicator is passed as null, so that the
    // address is served through the length pointer alone.
    BaseOutString out(buffer, bufferLength, octetLengthPtr, indicatorPtr == octetLengthPtr ? nullptr : indicatorPtr);
    out.setTerminatorWidth(cType == SQL_C_WCHAR ? wideTerminatorWidth(ctx) : 1);
    // Has to come before the length is clamped: SQL_NULL_DATA is -1 and would otherwise turn into
    // an empty value.
    if (dataLength == SQL_NULL_DATA)
        return baseNullToC(ctx, cType, out);
    std::size_t length = dataLength > 0 ? static_cast<std::size_t>(dataLength) : 0;
    return baseConvertToC(ctx, param.sqlType, param.lengthOrPrecision, param.scale, param.isUnsigned, cType, out,
                          data, length, valueClass, param.dataCodePage, appRecord);
}
