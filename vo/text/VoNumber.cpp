// Integers to and from decimal text, and bytes to and from hex text.
#include "vo/text/VoNumber.h"
#include "vo/text/VoChar.h"
#include "vo/VoError.h"

#include <cstring>
#include <limits>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr uint64_t kU16Max = std::numeric_limits<uint16_t>::max();
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
// The signed limits are held unsigned so that the parsers can add 1 for negative values; kI64Max +
// 1 would overflow in int64_t.
constexpr uint64_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr uint64_t kI64Max = std::numeric_limits<int64_t>::max();

// ---------------------------------------------------------------------------
// Formatting. Writers put ASCII characters at an index of their target.

struct NarrowOut {
    char* p;
    void put(std::size_t i, char c) const { p[i] = c; }
    NarrowOut from(std::size_t k) const { return {p + k}; }
};

struct WideOut {
    char16_t* p;
    void put(std::size_t i, char c) const { p[i] = static_cast<char16_t>(c); }
    WideOut from(std::size_t k) const { return {p + k}; }
};

// Indexes and sizes count characters, but each takes two bytes, high byte first: '7' is stored as
// 00 37. A target of a given size therefore needs twice as many bytes. Writing bytes also spares
// the target any alignment.
struct BigEndianOut {
    unsigned char* p;
    void put(std::size_t i, char c) const
    {
        p[2 * i] = 0;
        p[2 * i + 1] = static_cast<unsigned char>(c);
    }
    BigEndianOut from(std::size_t k) const { return {p + 2 * k}; }
};

// Decimal digits of a value, most significant first; answers their count.
std::size_t decimalDigits(uint64_t value, char (&digits)[20])
{
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
    char reversed[20];
    std::size_t n = 0;
    // The test comes after the first digit, so the value 0 still gives "0".
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < n; ++i)
        digits[i] = reversed[n - 1 - i];
    return n;
}

// The digits are made aside first, so a target that is too small is left untouched and the answer
// is 0. That cannot be mistaken for a count, as every value has at least one digit. No terminator
// is written.
template <typename Out>
std::size_t formatUnsigned(Out out, std::size_t size, uint64_t value)
{
    char digits[20];
    std::size_t n = decimalDigits(value, digits);
    if (n > size)
        return 0;
    for (std::size_t i = 0; i < n; ++i)
        out.put(i, digits[i]);
    return n;
}

template <typename Out>
std::size_t formatSigned(Out out, std::size_t size, int64_t value)
{
    // Room for a sign and one digit is asked for whatever the value, so a size of 1 gives 0 even
    // for 7.
    if (size < 2)
        return 0;
    if (value >= 0)
        return formatUnsigned(out, size, static_cast<uint64_t>(value));
    out.put(0, '-');
    // The negation is done in unsigned arithmetic, because the lowest int64_t has no positive
    // counterpart: it comes out as 9223372036854775808. The digits start one place after the sign
    // and have one place less.
    std::size_t n = formatUnsigned(out.from(1), size - 1, 0 - static_cast<uint64_t>(value));
    return n != 0 ? n + 1 : 0;
}

// ---------------------------------------------------------------------------
// Parsing. A cursor over narrow or UTF-16 text, NUL-terminated (end null) or
// counted.

template <typename Unit>
struct Cursor {
    const Unit* p;
    const Unit* end;
    // In counted text only end stops the cursor; a zero unit before it is ordinary content, which
    // readNumber then rejects.
    bool atEnd() const { return end != nullptr ? p >= end : *p == 0; }
    // Answering 0 at the end lets callers compare with a sign or digit without a test of their
    // own. A negative char turns into a huge value, which equals neither.
    unsigned peek() const { return atEnd() ? 0u : static_cast<unsigned>(*p); }
};

// Units of the blank at the cursor, 0 when there is none.
std::size_t blankAt(const Cursor<char>& c)
{
    if (c.atEnd())
        return 0;
    // Bytes from 0x80 up would be negative as a signed char and never equal 0x81.
    auto b = static_cast<unsigned char>(*c.p);
    if (voAnsiIsSpace(b))
        return 1;
    // The full-width blank of double-byte code pages.
    bool pair = b == 0x81 && (c.end == nullptr || c.end - c.p >= 2) &&
                static_cast<unsigned char>(c.p[1]) == 0x40 && voAnsiIsLeadByte(0x81);
    // Both bytes are reported, so the caller steps over the whole pair. Reading the second one is
    // within bounds: in terminated text it is at worst the terminator, and counted text must have
    // two bytes left.
    return pair ? 2 : 0;
}

std::size_t blankAt(const Cursor<char16_t>& c)
{
    if (c.atEnd())
        return 0;
    // The bound of two units stays inside the text, since the current unit is not the terminator
    // and so another one follows.
    if (c.end == nullptr)
        return wcsIsSpace(c.p) != 0 ? wcsCharUnits(c.p, c.p + 2) : 0;
    std::size_t units = wcsCharUnits(c.p, c.end);
    // wcsIsSpace gets no end, so the character is copied into a terminated array rather than
    // letting the call look past the end of counted text.
    char16_t one[3] = {c.p[0], units == 2 ? c.p[1] : char16_t{0}, 0};
    return wcsIsSpace(one) != 0 ? units : 0;
}

template <typename Unit>
void skipBlanks(Cursor<Unit>& c)
{
    // blankAt answers 0 at the end of the text as well, which ends the loop.
    while (std::size_t n = blankAt(c))
        c.p += n;
}

// Blanks and plus signs may be mixed in any order and number: "+ + 7" leaves the cursor at 7.
template <typename Unit>
void skipBlanksAndPlus(Cursor<Unit>& c)
{
    for (;;) {
        if (c.peek() == '+') {
            ++c.p;
            continue;
        }
        std::size_t n = blankAt(c);
        if (n == 0)
            return;
        c.p += n;
    }
}

enum class Parsed { Ok, Range, NotNumber };

// Digits (ASCII only), then trailing blanks, then the end.
template <typename Unit>
Parsed readNumber(Cursor<Unit>& c, uint64_t max, uint64_t* value)
{
    // No digit is required: an empty or blank rest gives 0 and Ok. A caller that wants to refuse
    // empty text must do so before the call, as parseWide does.
    uint64_t v = 0;
    while (!c.atEnd() && c.peek() >= '0' && c.peek() <= '9') {
        auto digit = static_cast<uint64_t>(c.peek() - '0');
        // The limit is tested before multiplying, so v cannot wrap even when max is the largest
        // uint64_t. With max 65535 and v at 6553, the digit 5 is accepted and 6 is out of range.
        // The rest of the text is not looked at then, so "65536x" is reported as a range error.
        if (v > max / 10 || (v == max / 10 && digit > max % 10))
            return Parsed::Range;
        v = v * 10 + digit;
        ++c.p;
    }
    // Anything left after the trailing blanks makes the text not a number, and *value stays
    // unwritten.
    skipBlanks(c);
    if (!c.atEnd())
        return Parsed::NotNumber;
    *value = v;
    return Parsed::Ok;
}

// Meant for failed results only; Ok would be given the not-a-number message too.
uint16_t messageOf(Parsed result)
{
    return result == Parsed::Range ? VO_MSG_NUMBER_RANGE : VO_MSG_NOT_A_NUMBER;
}

VoStatus postNarrow(Parsed result, const char* text)
{
    voPostError(messageOf(result))->addParam(text);
    return VO_FAIL;
}

VoStatus postWide(Parsed result, const char16_t* text)
{
    voPostError(messageOf(result))->addParamW(text);
    return VO_FAIL;
}

// Counted text: the parameter is a terminated copy.
VoStatus postCounted(Parsed result, const char* text, std::size_t length)
{
    char local[64];
    // Texts of up to 63 bytes fit the local array with their terminator; longer ones take memory
    // from ramAlloc.
    char* copy = length < sizeof local ? local : static_cast<char*>(ramAlloc(length + 1));
    VoError* error = voPostError(messageOf(result));
    // When no memory was to be had, the error is still posted, only without its parameter.
    if (copy != nullptr) {
        if (length != 0)
            std::memcpy(copy, text, length);
        copy[length] = 0;
        error->addParam(copy);
        if (copy != local)
            ramFree(copy);
    }
    return VO_FAIL;
}

// NUL-terminated narrow text of an optionally signed value: leading blanks,
// an optional '-' (when allowed), then digits, or blanks and '+' too when
// plusAfterSign is set.
VoStatus parseNarrowSigned(const char* text, uint64_t positiveMax, bool plusAfterSign, int64_t* value)
{
    // Null is read like an empty text and so gives 0.
    Cursor<char> c{text != nullptr ? text : "", nullptr};
    skipBlanks(c);
    // The error parameter starts here, after the leading blanks but with the sign still in it.
    const char* from = c.p;
    bool negative = c.peek() == '-';
    if (negative)
        ++c.p;
    // With the flag, "- +5" gives -5. Without it, "+5" and "- 5" both fail, as readNumber wants
    // the digits at once.
    if (plusAfterSign)
        skipBlanksAndPlus(c);
    uint64_t magnitude = 0;
    // The negative range reaches one further: with the int32_t limit, -2147483648 is accepted
    // while 2147483648 is out of range.
    Parsed result = readNumber(c, negative ? positiveMax + 1 : positiveMax, &magnitude);
    if (result != Parsed::Ok)
        return postNarrow(result, from);
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return VO_OK;
}

VoStatus parseCounted(const char* text, std::size_t length, uint64_t max, uint64_t* value)
{
    if (text == nullptr)
        length = 0;
    // The end is set even for null text, since a null end would switch the cursor to terminated
    // text.
    Cursor<char> c{text != nullptr ? text : "", (text != nullptr ? text : "") + length};
    skipBlanksAndPlus(c);
    Parsed result = readNumber(c, max, value);
    return result == Parsed::Ok ? VO_OK : postCounted(result, text, length);
}

// NUL-terminated UTF-16: empty is not a number; one '+' as the first unit
// of the rest, then blanks; an optional '-' after leading blanks when signed.
VoStatus parseWide(const char16_t* text, uint64_t positiveMax, bool signedForm, int64_t* value)
{
    const char16_t* whole = text != nullptr ? text : u"";
    // Only a text without any unit is refused here; one of blanks alone goes on and gives 0.
    if (*whole == 0)
        return postWide(Parsed::NotNumber, whole);
    Cursor<char16_t> c{whole, nullptr};
    bool negative = false;
    if (signedForm) {
        skipBlanks(c);
        negative = c.peek() == '-';
        if (negative)
            ++c.p;
    }
    // The plus is looked for before blanks are skipped, and only the signed form has skipped
    // leading blanks by now. So " +5" is 5 when signed but not a number when unsigned, while "+ 5"
    // is 5 in both.
    if (c.peek() == '+')
        ++c.p;
    skipBlanks(c);
    uint64_t magnitude = 0;
    Parsed result = readNumber(c, negative ? positiveMax + 1 : positiveMax, &magnitude);
    // The error shows the whole text, leading blanks included, unlike the narrow parsers.
    if (result != Parsed::Ok)
        return postWide(result, whole);
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return VO_OK;
}

// The value a parse of a wider type gave, stored in the caller's type.
template <typename T, typename Wide>
VoStatus storeParsed(VoStatus parsed, const Wide* v, T* value)
{
    // The wide value comes as a pointer because callers run the parse in the same argument list:
    // arguments have no fixed order, so a value might be copied before the parse has set it. After
    // a failure the target keeps its old content. The cast loses nothing, as the parse was given
    // the limit of T.
    if (parsed != VO_OK)
        return VO_FAIL;
    *value = static_cast<T>(*v);
    return VO_OK;
}

// Terminates n formatted characters in a buffer that is always big enough.
template <typename Unit>
std::size_t terminate(Unit (&out)[VO_NUMBER_BUFFER], std::size_t n)
{
    // Callers format into at most VO_NUMBER_BUFFER - 1 characters, so this index is always inside
    // the array.
    out[n] = 0;
    return n;
}

int hexValue(unsigned unit)
{
    if (unit >= '0' && unit <= '9')
        return static_cast<int>(unit - '0');
    if (unit >= 'A' && unit <= 'F')
        return static_cast<int>(unit - 'A' + 10);
    if (unit >= 'a' && unit <= 'f')
        return static_cast<int>(unit - 'a' + 10);
    // A value of its own is needed, since 0 is a valid digit.
    return -1;
}

// Decodes n digits; zero units are skipped when skipZero is set.
template <typename Unit>
VoStatus decodeHex(void* out, const Unit* digits, std::size_t n, bool skipZero)
{
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t nibbles = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto unit = static_cast<unsigned>(digits[i]);
        // A skipped unit does not count as a nibble, so the pairing goes on across it: 'A', 0, 'B'
        // gives the byte AB.
        if (unit == 0 && skipZero)
            continue;
        int v = hexValue(unit);
        // Bytes decoded before the bad digit stay in the output.
        if (v < 0) {
            voPostError(VO_MSG_BAD_HEX_DIGIT);
            return VO_FAIL;
        }
        // The first digit of a pair sets the whole byte and the second fills its low half: "4F"
        // stores 40, then 4F. The output therefore needs no clearing, and an odd last digit leaves
        // a low half of zero, "ABC" giving AB C0.
        std::size_t at = nibbles / 2;
        if (nibbles % 2 == 0)
            bytes[at] = static_cast<unsigned char>(v << 4);
        else
            bytes[at] = static_cast<unsigned char>(bytes[at] | v);
        ++nibbles;
    }
    return VO_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Formatting

std::size_t strFormatU32(char* out, std::size_t size, uint32_t value)
{
    return formatUnsigned(NarrowOut{out}, size, value);
}
std::size_t strFormatI32(char* out, std::size_t size, int32_t value)
{
    // Widening to int64_t keeps the sign, so one routine serves both widths.
    return formatSigned(NarrowOut{out}, size, value);
}
std::size_t strFormatU64(char* out, std::size_t size, uint64_t value)
{
    return formatUnsigned(NarrowOut{out}, size, value);
}
std::size_t strFormatI64(char* out, std::size_t size, int64_t value)
{
    return formatSigned(NarrowOut{out}, size, value);
}

std::size_t wcsFormatU32(char16_t* out, std::size_t size, uint32_t value)
{
    return formatUnsigned(WideOut{out}, size, value);
}
std::size_t wcsFormatI32(char16_t* out, std::size_t size, int32_t value)
{
    return formatSigned(WideOut{out}, size, value);
}
std::size_t wcsFormatU64(char16_t* out, std::size_t size, uint64_t value)
{
    return formatUnsigned(WideOut{out}, size, value);
}
std::size_t wcsFormatI64(char16_t* out, std::size_t size, int64_t value)
{
    return formatSigned(WideOut{out}, size, value);
}

// In this group size and result count characters, not bytes.
std::size_t wcsBEFormatU32(void* out, std::size_t size, uint32_t value)
{
    return formatUnsigned(BigEndianOut{static_cast<unsigned char*>(out)}, size, value);
}
std::size_t wcsBEFormatI32(void* out, std::size_t size, int32_t value)
{
    return formatSigned(BigEndianOut{static_cast<unsigned char*>(out)}, size, value);
}
std::size_t wcsBEFormatU64(void* out, std::size_t size, uint64_t value)
{
    return formatUnsigned(BigEndianOut{static_cast<unsigned char*>(out)}, size, value);
}
std::size_t wcsBEFormatI64(void* out, std::size_t size, int64_t value)
{
    return formatSigned(BigEndianOut{static_cast<unsigned char*>(out)}, size, value);
}

std::size_t wcsFromU32(char16_t (&out)[VO_NUMBER_BUFFER], uint32_t value)
{
    // One unit is held back from the formatter for the terminator.
    return terminate(out, wcsFormatU32(out, VO_NUMBER_BUFFER - 1, value));
}

std::size_t wcsFromI32(char16_t (&out)[VO_NUMBER_BUFFER], int32_t value)
{
    return terminate(out, wcsFormatI32(out, VO_NUMBER_BUFFER - 1, value));
}

std::size_t strFromU64(char (&out)[VO_NUMBER_BUFFER], uint64_t value)
{
    return terminate(out, strFormatU64(out, VO_NUMBER_BUFFER - 1, value));
}

std::size_t strFromI64(char (&out)[VO_NUMBER_BUFFER], int64_t value)
{
    return terminate(out, strFormatI64(out, VO_NUMBER_BUFFER - 1, value));
}

std::size_t strFromI32(char (&out)[VO_NUMBER_BUFFER], int32_t value)
{
    // The text is the same at either width, so the 64-bit routine does the work.
    return strFromI64(out, value);
}

// ---------------------------------------------------------------------------
// Parsing

VoStatus strParseU64(const char* text, uint64_t* value)
{
    Cursor<char> c{text != nullptr ? text : "", nullptr};
    skipBlanks(c);
    // Taken before plus signs are skipped, so the error parameter still shows them. A '-' is not
    // skipped, and readNumber turns it down.
    const char* from = c.p;
    skipBlanksAndPlus(c);
    uint64_t v = 0;
    Parsed result = readNumber(c, kU64Max, &v);
    if (result != Parsed::Ok)
        return postNarrow(result, from);
    *value = v;
    return VO_OK;
}

VoStatus strParseI64(const char* text, int64_t* value)
{
    return parseNarrowSigned(text, kI64Max, true, value);
}

VoStatus strParseI32(const char* text, int32_t* value)
{
    int64_t v = 0;
    return storeParsed(parseNarrowSigned(text, kI32Max, false, &v), &v, value);
}

VoStatus strParseU32(const char* text, uint32_t* value)
{
    Cursor<char> c{text != nullptr ? text : "", nullptr};
    skipBlanks(c);
    // A minus sign is refused even before 0, and the error parameter is the text after it.
    if (c.peek() == '-')
        return postNarrow(Parsed::NotNumber, c.p + 1);
    // No plus sign is skipped here, so "+5" is not a number, though strParseU64 accepts it.
    const char* from = c.p;
    uint64_t v = 0;
    Parsed result = readNumber(c, kU32Max, &v);
    if (result != Parsed::Ok)
        return postNarrow(result, from);
    // A null target is allowed, which lets a caller just check the text.
    if (value != nullptr)
        *value = static_cast<uint32_t>(v);
    return VO_OK;
}

VoStatus strParseU32N(const char* text, std::size_t length, uint32_t* value)
{
    uint64_t v = 0;
    return storeParsed(parseCounted(text, length, kU32Max, &v), &v, value);
}

VoStatus strParseU64N(const char* text, std::size_t length, uint64_t* value)
{
    // No narrowing is needed here, so the parse writes straight to the caller's value, and only on
    // success.
    return parseCounted(text, length, kU64Max, value);
}

VoStatus strParseU16N(const char* text, std::size_t length, uint16_t* value)
{
    uint64_t v = 0;
    return storeParsed(parseCounted(text, length, kU16Max, &v), &v, value);
}

VoStatus wcsParseU32(const char16_t* text, uint32_t* value)
{
    int64_t v = 0;
    // Every uint32_t fits the int64_t in between, so the detour loses nothing.
    return storeParsed(parseWide(text, kU32Max, false, &v), &v, value);
}

VoStatus wcsParseI32(const char16_t* text, int32_t* value)
{
    int64_t v = 0;
    return storeParsed(parseWide(text, kI32Max, true, &v), &v, value);
}

VoStatus wcsParseU16(const char16_t* text, uint16_t* value)
{
    int64_t v = 0;
    return storeParsed(parseWide(text, kU16Max, false, &v), &v, value);
}

// ---------------------------------------------------------------------------
// Hex text

std::size_t hexEncode(char* out, const void* bytes, std::size_t n)
{
    const auto* in = static_cast<const unsigned char*>(bytes);
    // Going from the last byte to the first allows out and bytes to be the same buffer: byte i - 1
    // is read before its two digits are written at 2 * (i - 1) and after, where only bytes already
    // read are overwritten.
    for (std::size_t i = n; i > 0; --i) {
        unsigned char b = in[i - 1];
        out[2 * (i - 1) + 1] = kHexDigits[b & 0x0F];
        out[2 * (i - 1)] = kHexDigits[b >> 4];
    }
    return 2 * n;
}

std::size_t hexEncodeW(char16_t* out, const void* bytes, std::size_t n)
{
    const auto* in = static_cast<const unsigned char*>(bytes);
    // The order again allows encoding in place, here with four bytes written for each one read.
    for (std::size_t i = n; i > 0; --i) {
        unsigned char b = in[i - 1];
        out[2 * (i - 1) + 1] = static_cast<char16_t>(kHexDigits[b & 0x0F]);
        out[2 * (i - 1)] = static_cast<char16_t>(kHexDigits[b >> 4]);
    }
    // The result is the size in bytes, not in characters: one input byte gives two UTF-16 units.
    return 4 * n;
}

VoStatus hexDecode(void* out, const char* digits, std::size_t n)
{
    // n counts digits, not bytes, and a zero byte among them is an error here.
    return decodeHex(out, digits, n, false);
}

VoStatus hexDecodeW(void* out, const char16_t* digits, std::size_t n)
{
    // Here n counts units including any zero ones, so fewer than n / 2 bytes may be written.
    return decodeHex(out, digits, n, true);
}
