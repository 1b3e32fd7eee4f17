// Parsing of request tokens and of parameter formats and values.
#include "testserver/protocol/Request.h"

#include "testserver/protocol/TokenWriter.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>

namespace ts {

namespace {

// One parameter's description from a format token, kept until its values are read. Precision and
// scale stay 0 except for the decimal types; for a fixed-size datatype the length is filled in
// from the type.
struct ParamFormat {
    std::string name;
    uint32_t status = 0;
    uint8_t type = 0;
    uint32_t userType = 0;
    uint32_t length = 0;
    int precision = 0;
    int scale = 0;
};

bool oneOf(uint32_t v, std::initializer_list<uint32_t> allowed)
{
    for (uint32_t a : allowed)
        if (v == a) return true;
    return false;
}

// A format's length information must be one the datatype can have.
bool formatLengthValid(const ParamFormat& f, std::string& why)
{
    // Datatypes without a case below keep ok as true, so for them any length passes.
    bool ok = true;
    switch (f.type) {
    case T_INTN: case T_UINTN: ok = oneOf(f.length, {1, 2, 4, 8}); break;
    case T_FLTN: case T_MONEYN: case T_DATETIMN: ok = oneOf(f.length, {4, 8}); break;
    case T_DATEN: case T_TIMEN: ok = f.length == 4; break;
    case T_BIGDATETIMEN: case T_BIGTIMEN: ok = f.length == 8; break;
    case T_NUMN: case T_DECN:
        // The length must be exactly the storage size of the precision, so the later check of a
        // value against f.length also bounds it by the precision.
        ok = f.precision >= 1 && f.precision <= 38 && f.scale <= f.precision &&
             f.length == static_cast<uint32_t>(numericLength(f.precision));
        break;
    default: break;
    }
    if (!ok)
        why = "parameter " + f.name + " of datatype " + std::to_string(f.type) + " has the bad length " +
              std::to_string(f.length) + (f.type == T_NUMN || f.type == T_DECN
                                              ? " for precision " + std::to_string(f.precision) + " and scale " +
                                                    std::to_string(f.scale)
                                              : "");
    return ok;
}

// A value's length must fit its format.
bool valueLengthValid(const ParamFormat& f, uint32_t n, std::string& why)
{
    bool ok = true;
    switch (f.type) {
    // Length 0 is NULL. An integer may be shorter than its format but not longer: under a format
    // of 4, a value of 2 passes, while 8 and 3 are refused.
    case T_INTN: case T_UINTN: ok = n == 0 || (oneOf(n, {1, 2, 4, 8}) && n <= f.length); break;
    case T_FLTN: case T_MONEYN: case T_DATETIMN: ok = oneOf(n, {0, 4, 8}); break;
    case T_DATEN: case T_TIMEN: ok = oneOf(n, {0, 4}); break;
    case T_BIGDATETIMEN: case T_BIGTIMEN: ok = oneOf(n, {0, 8}); break;
    // A value that isn't NULL needs its sign byte and at least one byte of magnitude; decodeValue
    // reads the sign byte without a check of its own.
    case T_NUMN: case T_DECN: ok = n == 0 || (n >= 2 && n <= f.length); break;
    default: break;
    }
    if (!ok) why = "value of parameter " + f.name + " has the bad length " + std::to_string(n);
    return ok;
}

// Appends the formats of one PARAMFMT or, when wide, PARAMFMT2 token, whose type byte has been
// read. The wide form has four-byte length and status fields where the other has two bytes and
// one.
bool readFormats(ByteReader& r, bool wide, std::vector<ParamFormat>& out, std::string& why)
{
    uint32_t len = wide ? r.u32() : r.u16();
    if (!r.need(len)) {
        why = "parameter format runs past the request";
        return false;
    }
    // The formats are read through a reader confined to the token, while r moves past it at once
    // and so stands at the next token whatever is found inside.
    ByteReader b(r.here(), len);
    r.skip(len);
    uint32_t count = b.u16();
    // The count comes from two bytes, so no more than 65535 entries are reserved on the request's
    // word.
    out.reserve(out.size() + count);
    for (uint32_t i = 0; i < count && b.ok(); i++) {
        ParamFormat f;
        f.name = b.text(b.u8());
        f.status = wide ? b.u32() : b.u8();
        f.userType = b.u32();
        f.type = static_cast<uint8_t>(b.u8());
        // How many bytes of length information follow depends on the datatype, so an unaccepted
        // type must end the parse: the start of the next format can't be found behind it.
        switch (lengthClassOf(f.type)) {
        case LengthClass::OneByte: f.length = b.u8(); break;
        case LengthClass::FourByte: case LengthClass::TextPointer: f.length = b.u32(); break;
        case LengthClass::Decimal:
            f.length = b.u8();
            f.precision = static_cast<int>(b.u8());
            f.scale = static_cast<int>(b.u8());
            break;
        case LengthClass::Fixed: f.length = static_cast<uint32_t>(fixedSizeOf(f.type)); break;
        case LengthClass::Refused: why = "datatype " + std::to_string(f.type) + " is not accepted"; return false;
        }
        b.skip(b.u8());  // locale
        // Tested before the length check, so a format that was cut off is reported as such and not
        // as a bad length made of missing bytes.
        if (!b.ok()) break;
        if (!formatLengthValid(f, why)) return false;
        out.push_back(std::move(f));
    }
    if (!b.ok()) why = "parameter format runs past its token";
    return b.ok();
}

// Builds a number from up to eight bytes, low byte first; no bytes give 0.
int64_t littleEndian(std::span<const uint8_t> v, bool isSigned)
{
    uint64_t u = 0;
    for (std::size_t i = 0; i < v.size() && i < 8; i++) u |= static_cast<uint64_t>(v[i]) << (8 * i);
    // Extends the sign of a shorter value: FE FF becomes -2 when signed and 65534 when not. The
    // size test also keeps the shift below 64 bits, which C++ requires.
    if (isSigned && !v.empty() && v.size() < 8 && (v.back() & 0x80)) u |= ~0ULL << (8 * v.size());
    return static_cast<int64_t>(u);
}

// Turns sign byte and magnitude into decimal text with scale digits after the point. The bytes 00
// 30 39 hold 12345: scale 2 gives 123.45 and scale 7 gives 0.0012345.
std::string decimalText(std::span<const uint8_t> v, int scale)
{
    if (v.empty()) return "0";
    // Sign byte, then the magnitude big-endian: divide repeatedly by 10,
    // the digits written from the right end of a buffer.
    uint8_t mag[256];
    const std::size_t m = std::min<std::size_t>(v.size() - 1, sizeof mag);
    std::memcpy(mag, v.data() + 1, m);
    // The largest magnitude kept, 256 bytes, has 617 decimal digits, so the buffer is long enough
    // for it.
    char digits[700];
    std::size_t at = sizeof digits;
    std::size_t from = 0;  // leading zero bytes of the magnitude are skipped
    if (m <= 8) {
        // Most values' magnitudes fit 64 bits: divided as one number.
        uint64_t u = 0;
        for (std::size_t i = 0; i < m; i++) u = u << 8 | mag[i];
        // A do loop, so that a magnitude of zero still yields one digit.
        do {
            digits[--at] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        // Marks the magnitude as used up, which makes the long division below do nothing.
        from = m;
    }
    // Each pass divides the whole magnitude by 10 in place and writes the remainder as the next
    // digit to the left. It ends when the quotient's bytes are all zero.
    while (from < m) {
        uint32_t rem = 0;
        while (from < m && mag[from] == 0) from++;
        for (std::size_t i = from; i < m; i++) {
            // The remainder is at most 9, so x is at most 2559 and its tenth, 255, still fits the
            // byte it is stored in.
            uint32_t x = (rem << 8) | mag[i];
            mag[i] = static_cast<uint8_t>(x / 10);
            rem = x % 10;
        }
        digits[--at] = static_cast<char>('0' + rem);
        while (from < m && mag[from] == 0) from++;
        if (at == 0) break;
    }
    // A long magnitude made up of zero bytes never enters a division, so its single digit is added
    // here.
    if (at == sizeof digits) digits[--at] = '0';
    const std::size_t fraction = scale > 0 ? static_cast<std::size_t>(scale) : 0;
    std::string out;
    std::size_t count = sizeof digits - at;
    // When there are no more digits than the scale asks for, whole is 0 and a single 0 is written
    // before the point.
    std::size_t whole = count > fraction ? count - fraction : 0;
    out.reserve(2 + whole + 1 + fraction);
    if (v[0]) out += '-';
    if (whole == 0) out += '0';
    else out.append(digits + at, whole);
    if (fraction > 0) {
        out += '.';
        // Fraction digits the magnitude lacks are zeros.
        out.append(fraction > count ? fraction - count : 0, '0');
        out.append(digits + at + whole, count - whole);
    }
    return out;
}

// UTF-16LE to UTF-8; false on an odd length or an unpaired surrogate.
bool utf16ToUtf8(std::span<const uint8_t> v, std::string& out)
{
    // The text is appended to out, which isn't cleared; after a false return it may hold the
    // characters converted so far.
    if (v.size() % 2) return false;
    for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
        uint32_t cp = v[i] | (v[i + 1] << 8);
        // A low surrogate met here has no high one before it, since a valid pair is consumed
        // together below.
        if (cp >= 0xDC00 && cp < 0xE000) return false;
        if (cp >= 0xD800 && cp < 0xDC00) {
            if (i + 3 >= v.size()) return false;
            uint32_t lo = v[i + 2] | (v[i + 3] << 8);
            if (lo < 0xDC00 || lo >= 0xE000) return false;
            // Joins the ten payload bits of each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200
            // = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            // Steps over the second half of the pair; the loop itself steps over the first.
            i += 2;
        }
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return true;
}

// An unsigned bigint above 2^63 - 1 (read into a signed integer): its
// digits as text, the form the storage holds it in.
void unsignedAboveInt64(Cell& c)
{
    // The cast gets back the bits that were read: a c.i of -1 becomes 18446744073709551615. It
    // must happen before c.i is cleared.
    c.s = std::to_string(static_cast<uint64_t>(c.i));
    c.kind = Cell::Text;
    c.i = 0;
}

// Converts one value's wire bytes to a cell. The length must have been checked by the caller, as
// several cases index v directly. NULL leaves the cell as constructed; on false, why names the
// problem.
bool decodeValue(const ParamFormat& f, std::span<const uint8_t> v, bool isNull, bool latin1, Cell& c, std::string& why)
{
    c = Cell();
    if (isNull) return true;
    switch (f.type) {
    case T_INT1: case T_UINT2: case T_UINT4: case T_UINT8:
        c.kind = Cell::Int; c.i = littleEndian(v, false);
        // A negative number here means that bit 63 of an eight-byte value was set; the shorter
        // unsigned types can't reach it.
        if (c.i < 0) unsignedAboveInt64(c);
        break;
    case T_INT2: case T_INT4: case T_INT8: case T_INTN: case T_BIT:
        // A one-byte integer is unsigned, as T_INT1 is: FF is 255, whereas FF FF in two bytes is
        // -1.
        c.kind = Cell::Int; c.i = littleEndian(v, !(f.type == T_INTN && v.size() == 1)); break;
    case T_UINTN:
        c.kind = Cell::Int; c.i = littleEndian(v, false);
        if (c.i < 0) unsignedAboveInt64(c);
        break;
    case T_FLT4: case T_FLT8: case T_FLTN:
        c.kind = Cell::Real;
        // Copied through memcpy because the bytes in the request need not be aligned for a float
        // or double.
        if (v.size() == 4) { float x; std::memcpy(&x, v.data(), 4); c.d = x; }
        else if (v.size() == 8) { std::memcpy(&c.d, v.data(), 8); }
        break;
    case T_NUMN: case T_DECN:
        // decimalText takes any nonzero sign byte as minus, so values above 1 have to be stopped
        // before it.
        if (v[0] > 1) {
            why = "numeric parameter " + f.name + " has the bad sign byte " + std::to_string(v[0]);
            return false;
        }
        c = exactNumberCell(decimalText(v, f.scale));
        break;
    case T_MONEY: case T_MONEY4: case T_MONEYN: {
        int64_t units = 0;
        if (v.size() == 4) units = littleEndian(v, true);
        else if (v.size() == 8) {
            // Eight-byte money is sent as its high half and then its low half. The low half must
            // be read unsigned, or its top bit would spread over the high one. Halves of 0 and
            // 10000 make 10000 units, which is 1.0000.
            units = static_cast<int64_t>((static_cast<uint64_t>(littleEndian(v.subspan(0, 4), true)) << 32) |
                                         static_cast<uint64_t>(littleEndian(v.subspan(4), false)));
        }
        char buf[48];
        // The sign is written apart from the digits: -5000 units divided by 10000 is 0, which
        // would lose the minus of -0.5000.
        std::snprintf(buf, sizeof buf, "%s%lld.%04lld", units < 0 ? "-" : "",
                      static_cast<long long>((units < 0 ? -units : units) / 10000),
                      static_cast<long long>((units < 0 ? -units : units) % 10000));
        c = exactNumberCell(buf);
        break;
    }
    case T_DATETIME: case T_DATETIME4: case T_DATETIMN: case T_DATE: case T_DATEN: case T_TIME: case T_TIMEN: {
        // The order of these tests matters: a four-byte value may be a time, a date or a short
        // datetime, and the two single types must be picked out by type before the length decides.
        int32_t days = 0, ticks = 0;
        if (f.type == T_TIME || f.type == T_TIMEN) ticks = static_cast<int32_t>(littleEndian(v, true));
        else if (v.size() == 8) {
            days = static_cast<int32_t>(littleEndian(v.subspan(0, 4), true));
            ticks = static_cast<int32_t>(littleEndian(v.subspan(4), true));
        }
        else if (f.type == T_DATE || f.type == T_DATEN) days = static_cast<int32_t>(littleEndian(v, true));
        else if (v.size() == 4) {
            days = static_cast<int32_t>(v[0] | (v[1] << 8));
            // The short form holds two bytes of days and two of minutes, and a minute is 60 * 300
            // ticks: 90 minutes become 1620000. Even 65535 minutes stay within 32 bits.
            ticks = static_cast<int32_t>((v[2] | (v[3] << 8)) * 60 * 300);
        }
        std::string t = formatDateTime(days, ticks);
        c.kind = Cell::Text;
        // Date and time types go through the same formatter and are then cut: the first ten
        // characters are the date, and the time starts after one separator.
        if (f.type == T_DATE || f.type == T_DATEN) t.resize(10);
        else if (f.type == T_TIME || f.type == T_TIMEN) t.erase(0, 11);
        c.s = std::move(t);
        break;
    }
    case T_BIGDATETIMEN: case T_BIGTIMEN: {
        uint64_t micros = 0;
        for (std::size_t k = 0; k < 8 && k < v.size(); k++) micros |= static_cast<uint64_t>(v[k]) << (8 * k);
        // Writes the text straight into the cell and also decides whether the count is in range;
        // the flag tells a time of day from a date with time.
        if (!microsecondCountText(micros, f.type == T_BIGTIMEN, c.s)) {
            why = "parameter " + f.name + " is out of the range of its type";
            return false;
        }
        c.kind = Cell::Text;
        break;
    }
    case T_CHAR: case T_VARCHAR: case T_LONGCHAR: case T_TEXT: {
        c.kind = Cell::Text;
        c.s.assign(reinterpret_cast<const char*>(v.data()), v.size());
        if (latin1) c.s = latin1ToUtf8(c.s);
        break;
    }
    case T_UNITEXT: case T_LONGBINARY: case T_BINARY: case T_VARBINARY: case T_IMAGE:
        // Binary data of user types 34 and 35 is UTF-16 text and is stored as UTF-8, like UNITEXT;
        // other binary values keep their bytes unchanged as a blob.
        if (f.type == T_UNITEXT || f.userType == 34 || f.userType == 35) {
            c.kind = Cell::Text;
            if (!utf16ToUtf8(v, c.s)) {
                why = "UTF-16 parameter " + f.name + " has an odd length or an unpaired surrogate";
                return false;
            }
        } else {
            c.kind = Cell::Blob;
            c.s.assign(v.begin(), v.end());
        }
        break;
    default:
        c.kind = Cell::Blob;
        c.s.assign(v.begin(), v.end());
        break;
    }
    return true;
}

// Reads one PARAMS token's values, in the order of the formats, and appends a parameter for each.
// The bytes carry no type of their own, so a wrong length would shift all the values behind it.
bool readValues(ByteReader& r, const std::vector<ParamFormat>& fmts, bool latin1, std::vector<Param>& out,
                std::string& why)
{
    out.reserve(out.size() + fmts.size());
    for (const ParamFormat& f : fmts) {
        uint32_t n = 0;
        bool fixed = false;
        switch (lengthClassOf(f.type)) {
        case LengthClass::OneByte: case LengthClass::Decimal: n = r.u8(); break;
        case LengthClass::FourByte: case LengthClass::TextPointer: n = r.u32(); break;
        // A fixed-size type sends no length byte and can't be NULL; the flag keeps it out of both
        // the length check and the NULL test below.
        case LengthClass::Fixed: n = static_cast<uint32_t>(fixedSizeOf(f.type)); fixed = true; break;
        case LengthClass::Refused: return false;
        }
        if (!fixed && !valueLengthValid(f, n, why)) return false;
        if (!r.need(n)) {
            why = "parameter values run past the request";
            return false;
        }
        // A view into the request's own bytes, not a copy; decodeValue takes what it needs into
        // the cell.
        std::span<const uint8_t> v(r.here(), n);
        r.skip(n);
        // Added before it is decoded, so after a false return the last parameter may be
        // incomplete. parseRequest then discards the command that holds the list.
        Param& p = out.emplace_back();
        p.name = f.name;
        p.type = f.type;
        p.status = f.status;
        p.maxLength = f.length;
        p.precision = f.precision;
        p.scale = f.scale;
        if (!decodeValue(f, v, !fixed && n == 0, latin1, p.value, why)) return false;
    }
    return r.ok();
}

// Parameters behind a command: a format token, then its values.
bool readParams(ByteReader& r, bool latin1, std::vector<Param>& out, std::string& why)
{
    // The format stays in force after its values, so several PARAMS tokens may follow one format.
    // Their parameters are appended to out one set after another.
    std::vector<ParamFormat> fmts;
    bool haveFormat = false;
    while (!r.atEnd()) {
        // Looks at the token without taking it: one that belongs to neither formats nor values is
        // the next command and stays for parseRequest.
        uint8_t b = r.here()[0];
        if (b == TOK_PARAMFMT || b == TOK_PARAMFMT2) {
            r.u8();
            // A new format replaces the one before instead of extending it.
            fmts.clear();
            if (!readFormats(r, b == TOK_PARAMFMT2, fmts, why)) return false;
            haveFormat = true;
            // A format without values (a cursor's declaration) still
            // describes its parameters.
            if (r.atEnd() || r.here()[0] != TOK_PARAMS)
                for (const ParamFormat& f : fmts) {
                    // Carries the description with a value left as constructed.
                    Param p;
                    p.name = f.name;
                    p.type = f.type;
                    p.status = f.status;
                    p.maxLength = f.length;
                    p.precision = f.precision;
                    p.scale = f.scale;
                    out.push_back(std::move(p));
                }
        } else if (b == TOK_PARAMS) {
            r.u8();
            if (!haveFormat) {
                why = "PARAMS without a parameter format";
                return false;
            }
            if (!readValues(r, fmts, latin1, out, why)) return false;
        } else {
            break;
        }
    }
    return true;
}

} // namespace

// Splits a message into its commands in the order sent. The first malformed token adds a Bad
// command with the reason and ends the parse, as the start of the next token is then unknown; the
// commands before it are kept.
std::vector<Command> parseRequest(const Message& m, bool latin1)
{
    std::vector<Command> out;
    // This packet type has no tokens: the whole payload is the text of one command.
    if (m.type == PKT_LANGUAGE_4X) {
        Command c;
        c.kind = Command::Language;
        c.text.assign(m.payload.begin(), m.payload.end());
        out.push_back(std::move(c));
        return out;
    }
    ByteReader r(m.payload);
    auto bad = [&out](const std::string& why) {
        Command c;
        c.kind = Command::Bad;
        c.error = why;
        out.push_back(std::move(c));
    };
    if (m.type != PKT_REQUEST) {
        bad("request packet type " + std::to_string(m.type));
        return out;
    }
    while (!r.atEnd()) {
        uint8_t b = static_cast<uint8_t>(r.u8());
        Command c;
        if (b == TOK_LANGUAGE) {
            uint32_t len = r.u32();
            // The length counts the flag byte too, so it is at least 1, and a length of 9 means 8
            // bytes of text.
            if (len < 1 || !r.need(len)) { bad("short LANGUAGE token"); break; }
            c.kind = Command::Language;
            c.flags = r.u8();
            c.text = r.text(len - 1);
            std::string why;
            // Bit 0 of the flags announces parameters. They stand behind the token, outside its
            // length, and so are read from r.
            if ((c.flags & 1) && !readParams(r, latin1, c.params, why)) { bad("bad parameters: " + why); break; }
        } else if (b == TOK_DBRPC) {
            uint32_t len = r.u16();
            // The least a call can have is a name length byte and two bytes of flags.
            if (!r.need(len) || len < 3) { bad("short DBRPC token"); break; }
            ByteReader t(r.here(), len);
            r.skip(len);
            c.kind = Command::Rpc;
            c.text = t.text(t.u8());
            c.flags = t.u16();
            if (!t.ok()) { bad("bad DBRPC token"); break; }
            std::string why;
            // Here it is bit 1 that announces parameters, unlike the language and cursor tokens,
            // which use bit 0.
            if ((c.flags & 2) && !readParams(r, latin1, c.params, why)) { bad("bad parameters: " + why); break; }
        } else if (b == TOK_OPTIONCMD) {
            uint32_t len = r.u16();
            if (!r.need(len) || len < 3) { bad("short OPTIONCMD token"); break; }
            ByteReader t(r.here(), len);
            r.skip(len);
            c.kind = Command::Option;
            c.optionCommand = static_cast<uint8_t>(t.u8());
            c.option = static_cast<uint8_t>(t.u8());
            c.argument = t.bytes(t.u8());
            if (!t.ok()) { bad("bad OPTIONCMD token"); break; }
        } else if (b == TOK_CURDECLARE || b == TOK_CURDECLARE2 || b == TOK_DYNAMIC || b == TOK_DYNAMIC2 ||
                   (b >= TOK_CURCLOSE && b <= TOK_CURUPDATE)) {
            // The wide forms have a four-byte token length and, further down, four-byte text
            // lengths; the others use two bytes for both.
            bool wide = b == TOK_CURDECLARE2 || b == TOK_DYNAMIC2;
            uint32_t len = wide ? r.u32() : r.u16();
            if (!r.need(len)) { bad("short cursor or dynamic token"); break; }
            ByteReader t(r.here(), len);
            // Moving r past the token first puts it on the parameter format that may follow, while
            // t keeps the fields from reading beyond the token.
            r.skip(len);
            c.wide = wide;
            bool params = false;
            if (b == TOK_DYNAMIC || b == TOK_DYNAMIC2) {
                c.kind = Command::Dynamic;
                c.dynamicOp = static_cast<uint8_t>(t.u8());
                // Whether parameters follow is noted now and acted on after the token's own fields
                // have proved complete.
                params = (t.u8() & 1) != 0;
                c.dynamicId = t.text(t.u8());
                c.text = t.text(wide ? t.u32() : t.u16());
            } else if (b == TOK_CURDECLARE || b == TOK_CURDECLARE2) {
                c.kind = Command::CurDeclare;
                c.cursorName = t.text(t.u8());
                c.option = static_cast<uint8_t>(t.u8());
                params = (t.u8() & 1) != 0;
                c.text = t.text(wide ? t.u32() : t.u16());
                // The list of columns for update may be left out altogether: a token that ends
                // after the statement has none.
                uint32_t cols = t.ok() && !t.atEnd() ? (wide ? t.u16() : t.u8()) : 0;
                for (uint32_t k = 0; k < cols && t.ok(); k++) c.updateColumns.push_back(t.text(t.u8()));
            } else {
                c.cursorId = t.u32();
                // A cursor is named by its id; an id of 0 means that the name follows instead.
                // cursorRef shows it by the same rule.
                if (c.cursorId == 0) c.cursorName = t.text(t.u8());
                switch (b) {
                case TOK_CURCLOSE: c.kind = Command::CurClose; c.option = static_cast<uint8_t>(t.u8()); break;
                case TOK_CURDELETE:
                    c.kind = Command::CurDelete;
                    params = (t.u8() & 1) != 0;
                    c.table = t.text(t.u8());
                    break;
                case TOK_CURFETCH:
                    c.kind = Command::CurFetch;
                    c.fetchType = static_cast<uint8_t>(t.u8());
                    // Fetch types 5 and 6, absolute and relative, are followed by a signed row
                    // number; reading one for the others would run past the token.
                    if (c.fetchType == 5 || c.fetchType == 6) c.rowNumber = static_cast<int32_t>(t.u32());
                    break;
                case TOK_CURINFO:
                    c.kind = Command::CurInfo;
                    c.infoCommand = static_cast<uint8_t>(t.u8());
                    c.cursorStatus = static_cast<uint16_t>(t.u16());
                    // The row count is present when status bit 0x20 is set, and is skipped without
                    // an error when the token ends before it.
                    if ((c.cursorStatus & 0x20) && t.left() >= 4) c.rowCount = static_cast<int32_t>(t.u32());
                    break;
                case TOK_CUROPEN:
                    c.kind = Command::CurOpen;
                    params = (t.u8() & 1) != 0;
                    break;
                default:
                    c.kind = Command::CurUpdate;
                    params = (t.u8() & 1) != 0;
                    c.table = t.text(t.u8());
                    // The statement text is optional and is taken when at least its two-byte
                    // length is there.
                    if (t.left() >= 2) c.text = t.text(t.u16());
                    break;
                }
            }
            // One test covers all the reads above, so the fields of c can't be relied on until it
            // has passed.
            if (!t.ok()) { bad("bad cursor or dynamic token"); break; }
            std::string why;
            if (params && !readParams(r, latin1, c.params, why)) { bad("bad parameters: " + why); break; }
        } else if (b == TOK_LOGOUT) {
            r.u8();
            c.kind = Command::Logout;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", b);
            bad(std::string("unexpected token ") + hex);
            break;
        }
        // Statement texts of cursors and dynamic statements arrive in the
        // session's character set, as language text does (which the batch
        // runner converts).
        if (latin1 && (c.kind == Command::CurDeclare || c.kind == Command::Dynamic || c.kind == Command::CurUpdate))
            c.text = latin1ToUtf8(c.text);
        out.push_back(std::move(c));
    }
    return out;
}

namespace {

// Appends a parameter's value as the log shows it. Every parameter of a
// batch of parameter sets passes here: no printf and no temporary strings.
void appendValue(std::string& out, const Cell& v)
{
    // Room enough without a check: a 64-bit integer takes at most 20 characters and a double with
    // 17 digits 24. to_chars writes no terminating zero, so the end pointer it returns marks the
    // length.
    char b[40];
    switch (v.kind) {
    case Cell::Null: out += "NULL"; return;
    case Cell::Int: out.append(b, std::to_chars(b, b + sizeof b, v.i).ptr); return;
    case Cell::Real:  // as "%.17g" prints it
        out.append(b, std::to_chars(b, b + sizeof b, v.d, std::chars_format::general, 17).ptr);
        return;
    case Cell::Text:
        out += '\'';
        out += v.s;
        out += '\'';
        return;
    case Cell::Blob: {
        static const char kHex[] = "0123456789abcdef";
        out += "0x";
        // Read as unsigned char: where char is signed, a byte from 0x80 up would otherwise give a
        // negative index into kHex.
        for (unsigned char ch : v.s) {
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
        return;
    }
    }
}

// Appends s with its line breaks written as \n and \r. Runs without a line
// break are copied whole: a parameter array's batch is thousands of
// statements on one line.
void appendOneLine(std::string& out, const std::string& s)
{
    // Reserves the least that is needed; each line break makes the result one character longer
    // than s.
    out.reserve(out.size() + s.size());
    std::size_t from = 0;
    for (std::size_t at = 0; at < s.size(); at++) {
        if (s[at] != '\n' && s[at] != '\r') continue;
        out.append(s, from, at - from);
        out += s[at] == '\n' ? "\\n" : "\\r";
        from = at + 1;
    }
    // Copies the run after the last break. When s ends with a break, from equals its size and
    // nothing is added.
    out.append(s, from, std::string::npos);
}

std::string oneLine(const std::string& s)
{
    std::string out;
    appendOneLine(out, s);
    return out;
}

std::string cursorRef(const Command& c)
{
    return c.cursorId ? "id=" + std::to_string(c.cursorId) : "name=" + c.cursorName;
}

} // namespace

// Gives a command as one piece of log text. The parameters are formatted first, since most kinds
// add them at the end; line breaks in statement texts are escaped by appendOneLine.
std::string describeCommand(const Command& c, std::size_t maxParams)
{
    std::string params;
    for (const Param& p : c.params) {
        // The index comes from the element's address, as a vector's elements are contiguous. With
        // maxParams 2 and five parameters, two are shown and then the total of 5; with 0 just the
        // total.
        if (static_cast<std::size_t>(&p - c.params.data()) == maxParams) {
            params += " ... (" + std::to_string(c.params.size()) + " parameters)";
            break;
        }
        params += ' ';
        if (!p.name.empty()) {
            params += p.name;
            params += '=';
        }
        appendValue(params, p.value);
    }
    switch (c.kind) {
    case Command::Language: {
        // Written once into its room: a batch's text may be megabytes.
        std::string line;
        // 9 is the length of the leading word with its space, and 2 that of the bar before the
        // parameters.
        line.reserve(9 + c.text.size() + 2 + params.size());
        line = "LANGUAGE ";
        appendOneLine(line, c.text);
        if (!params.empty()) {
            line += " |";
            line += params;
        }
        return line;
    }
    case Command::Rpc: return "RPC " + c.text + params;
    case Command::Option: {
        std::string arg;
        // Two hexadecimal digits and the terminating zero.
        char h[3];
        for (uint8_t b : c.argument) { std::snprintf(h, sizeof h, "%02x", b); arg += h; }
        return "OPTION cmd=" + std::to_string(c.optionCommand) + " opt=" + std::to_string(c.option) + " arg=" + arg;
    }
    case Command::Logout: return "LOGOUT";
    case Command::CurDeclare: {
        std::string cols;
        // The empty string marks the first column, which gets the introducing words; later ones
        // get a comma.
        for (const std::string& u : c.updateColumns) cols += (cols.empty() ? " for update of " : ", ") + u;
        char opt[8];
        std::snprintf(opt, sizeof opt, "0x%02x", c.option);
        return "CURDECLARE name=" + c.cursorName + " options=" + opt + " " + oneLine(c.text) + cols +
               (params.empty() ? "" : " |" + params);
    }
    case Command::CurOpen: return "CUROPEN " + cursorRef(c) + (params.empty() ? "" : " |" + params);
    case Command::CurFetch: {
        static const char* const kTypes[] = {"next", "next", "prev", "first", "last", "absolute", "relative"};
        // The table has entries for 0 to 6, with 0 shown as next like 1; a higher type is written
        // as its number, so the index stays inside.
        std::string t = c.fetchType <= 6 ? kTypes[c.fetchType] : std::to_string(c.fetchType);
        return "CURFETCH " + cursorRef(c) + " " + t +
               (c.fetchType == 5 || c.fetchType == 6 ? " " + std::to_string(c.rowNumber) : "");
    }
    case Command::CurInfo: {
        char st[8];
        std::snprintf(st, sizeof st, "0x%04x", c.cursorStatus);
        return "CURINFO " + cursorRef(c) + " command=" + std::to_string(c.infoCommand) + " status=" + st +
               (c.rowCount >= 0 ? " rows=" + std::to_string(c.rowCount) : "");
    }
    case Command::CurClose: return "CURCLOSE " + cursorRef(c) + (c.option & 1 ? " deallocate" : "");
    case Command::CurDelete: return "CURDELETE " + cursorRef(c) + " table=" + c.table;
    case Command::CurUpdate:
        return "CURUPDATE " + cursorRef(c) + " table=" + c.table + " " + oneLine(c.text) +
               (params.empty() ? "" : " |" + params);
    case Command::Dynamic: {
        // An operation code other than these four is logged as OPERATION, not refused, since
        // parseRequest accepts any.
        const char* op = c.dynamicOp == 1 ? "PREPARE" : c.dynamicOp == 2 ? "EXECUTE" : c.dynamicOp == 4 ? "DEALLOCATE"
                       : c.dynamicOp == 8 ? "EXECUTE_IMMEDIATE" : "OPERATION";
        return std::string("DYNAMIC ") + op + (c.dynamicId.empty() ? "" : " id=" + c.dynamicId) +
               (c.text.empty() ? "" : " " + oneLine(c.text)) + (params.empty() ? "" : " |" + params);
    }
    case Command::Bad: return "BAD " + c.error;
    }
    return {};
}

// utf16ToUtf8 and decimalText are local to this source file; these two wrappers give other code
// the same conversions, with the same results on bad or empty input.
bool wireUtf16ToUtf8(const Bytes& v, std::string& out) { return utf16ToUtf8(v, out); }

std::string wireDecimalText(std::span<const uint8_t> v, int scale) { return decimalText(v, scale); }

} // namespace ts
