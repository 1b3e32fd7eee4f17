// Minimal independent TDS 5.0 client for the test server's tests.
#include "tests/testserver/TdsTestClient.h"


#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tt {

// Digits pair up in reading order and other characters are skipped, so "e5 0A" gives E5 0A and a
// space may even split a pair. An odd last digit is dropped. A "0x" prefix does not work, since
// its 0 counts as a digit.
Bytes hex(const std::string& text)
{
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        if (hi < 0) hi = v;
        else { out.push_back(static_cast<uint8_t>(hi * 16 + v)); hi = -1; }
    }
    return out;
}

// The bytes are parted by single spaces, with none in front, so {0x0A, 0xFF} becomes "0a ff", a
// form that hex() reads back.
std::string toHex(const Bytes& b)
{
    std::string s;
    char h[4];
    for (std::size_t i = 0; i < b.size(); i++) {
        std::snprintf(h, sizeof h, i ? " %02x" : "%02x", b[i]);
        s += h;
    }
    return s;
}

namespace {

// A login field is `width` bytes of text with its length in the byte after them. The field at 31
// of width 30 fills 31 to 60 and keeps its length at 61, so the next one starts at 62. Longer text
// is cut to the width; shorter text leaves the zeros the record was filled with.
void putText(Bytes& rec, std::size_t at, std::size_t width, const std::string& s)
{
    std::size_t n = s.size() < width ? s.size() : width;
    std::memcpy(rec.data() + at, s.data(), n);
    rec[at + width] = static_cast<uint8_t>(n);
}

// Only the low 16 bits are written, so a caller's size must stay below 65536.
void le16(Bytes& b, uint32_t v) { b.push_back(v & 0xFF); b.push_back((v >> 8) & 0xFF); }
// The low half goes first: 0x12345678 becomes 78 56 34 12.
void le32(Bytes& b, uint32_t v) { le16(b, v & 0xFFFF); le16(b, v >> 16); }

} // namespace

// The login record has a fixed 568 bytes, filled by absolute offsets, and the capability token is
// appended behind it. Moving or widening one field shifts no other, so the offsets have to be kept
// consistent by hand.
Bytes loginMessage(const LoginOptions& o)
{
    Bytes rec(568, 0);
    putText(rec, 0, 30, "testhost");
    putText(rec, 31, 30, o.user);
    putText(rec, 62, 30, o.password);
    putText(rec, 93, 30, "4242");
    const uint8_t reps[] = {3, 1, 6, 10, 9, 1};
    std::memcpy(rec.data() + 124, reps, sizeof reps);
    putText(rec, 140, 30, o.application);
    putText(rec, 171, 30, "127.0.0.1");
    // Remote-password block: server name length 0, then the password.
    rec[203] = static_cast<uint8_t>(o.password.size());
    std::memcpy(rec.data() + 204, o.password.data(), o.password.size());
    // The block's length counts the two length bytes at 202 and 203 as well as the password: a
    // password of five characters gives 7.
    rec[457] = static_cast<uint8_t>(o.password.size() + 2);
    const uint8_t ver[] = {5, 0, 0, 0};
    std::memcpy(rec.data() + 458, ver, 4);
    std::memcpy(rec.data() + 462, "HALVORNSEN", 10);
    rec[472] = 10;
    std::memcpy(rec.data() + 473, ver, 4);
    rec[478] = 13;
    rec[479] = 17;
    putText(rec, 480, 30, "us_english");
    putText(rec, 525, 30, o.charset);
    putText(rec, 557, 6, std::to_string(o.packetSize));
    Bytes cap = {0xE2};
    Bytes req = hex(o.requestBitmap);
    const auto n = static_cast<uint8_t>(req.size());
    // A bitmap takes its type byte, its length byte and n bytes. With n = 14 the token's length is
    // 16 for the request bitmap alone and 32 with the response bitmap, which is sent in the same
    // size.
    le16(cap, static_cast<uint16_t>(o.responseBitmap ? 2 * (2 + n) : 2 + n));
    cap.push_back(1);
    cap.push_back(n);
    cap.insert(cap.end(), req.begin(), req.end());
    if (o.responseBitmap) {
        cap.push_back(2);
        cap.push_back(n);
        cap.insert(cap.end(), n, 0);
    }
    rec.insert(rec.end(), cap.begin(), cap.end());
    return rec;
}

// The length counts the status byte as well as the text: "select 42" has 9 characters and is sent
// with length 10.
Bytes languageToken(const std::string& text)
{
    Bytes b = {0x21};
    le32(b, static_cast<uint32_t>(text.size() + 1));
    b.push_back(0);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// The length covers the name's length byte, the name and the two option bytes, hence size + 3.
// Setting withParams marks the call only; the parameters themselves are not part of this token, so
// the caller appends those from paramTokens().
Bytes rpcToken(const std::string& name, bool withParams)
{
    Bytes b = {0xE6};
    le16(b, static_cast<uint32_t>(name.size() + 3));
    b.push_back(static_cast<uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    le16(b, withParams ? 2 : 0);
    return b;
}

Bytes languageToken(const std::string& text, uint8_t status)
{
    Bytes b = languageToken(text);
    // The status byte sits at index 5, behind the token byte and the four length bytes.
    b[5] = status;
    return b;
}

namespace {

// Length information of a parameter format by datatype class.
void formatLength(Bytes& b, const ParamSpec& p)
{
    // What is written here has to agree with the type, as the receiver takes the number of length
    // bytes from the type alone: four, three (length, precision, scale), none, or one for the
    // types not listed.
    switch (p.type) {
    case 0x22: case 0x23: case 0xAE: case 0xAF: case 0xE1: le32(b, p.length); break;
    case 0x6A: case 0x6C:
        b.push_back(static_cast<uint8_t>(p.length));
        b.push_back(static_cast<uint8_t>(p.precision));
        b.push_back(static_cast<uint8_t>(p.scale));
        break;
    case 0x30: case 0x32: case 0x34: case 0x38: case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x3E:
    case 0x41: case 0x42: case 0x43: case 0x7A: case 0xBF: case 0x31: case 0x33:
        break;
    default: b.push_back(static_cast<uint8_t>(p.length)); break;
    }
}

} // namespace

// Builds two tokens back to back: the formats of all parameters, then their values in the same
// order. The wide form changes the token byte and widens both the status and the token's length to
// 32 bits; the values are the same in both forms.
Bytes paramTokens(const std::vector<ParamSpec>& params, bool wide)
{
    Bytes body;
    le16(body, static_cast<uint32_t>(params.size()));
    for (const ParamSpec& p : params) {
        body.push_back(static_cast<uint8_t>(p.name.size()));
        body.insert(body.end(), p.name.begin(), p.name.end());
        if (wide) le32(body, p.status);
        else body.push_back(static_cast<uint8_t>(p.status));
        le32(body, p.userType);
        body.push_back(p.type);
        formatLength(body, p);
        body.push_back(0);  // locale
    }
    Bytes b = {static_cast<uint8_t>(wide ? 0x20 : 0xEC)};
    if (wide) le32(b, static_cast<uint32_t>(body.size()));
    else le16(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    // The data token has no length of its own. Its values, which already hold their length
    // prefixes, can be told apart only with the formats sent just before.
    b.push_back(0xD7);
    for (const ParamSpec& p : params) b.insert(b.end(), p.value.begin(), p.value.end());
    return b;
}

// Datatype and length stay as ParamSpec sets them by default. The value is its length byte and
// four bytes, low first: 1 is sent as 04 01 00 00 00.
ParamSpec intParam(const std::string& name, int32_t v, uint32_t status)
{
    ParamSpec p;
    p.name = name;
    p.status = status;
    p.value = {4};
    le32(p.value, static_cast<uint32_t>(v));
    return p;
}

// A length byte of zero with nothing behind it is the null value.
ParamSpec nullIntParam(const std::string& name, uint32_t status)
{
    ParamSpec p;
    p.name = name;
    p.status = status;
    p.value = {0};
    return p;
}

// The length prefix is one byte, so the text may have at most 255 bytes. An empty text is sent as
// a lone zero length, the same bytes as a null.
ParamSpec varcharParam(const std::string& name, const std::string& v, uint32_t status)
{
    ParamSpec p;
    p.name = name;
    p.status = status;
    p.type = 0x27;
    p.length = 255;
    p.value = {static_cast<uint8_t>(v.size())};
    p.value.insert(p.value.end(), v.begin(), v.end());
    return p;
}

// `digits` is the number without its decimal point and may hold only 0 to 9: "12345" with scale 2
// stands for 123.45. The sign travels apart from the magnitude, in the byte after the length.
ParamSpec numericParam(const std::string& name, const std::string& digits, bool negative, int precision, int scale,
                       uint32_t status)
{
    // Storage length: one sign byte and the bytes of the magnitude.
    static const int kLen[] = {2, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8, 8, 9, 9, 9,
                               10, 10, 11, 11, 11, 12, 12, 13, 13, 14, 14, 14, 15, 15, 16, 16, 16, 17, 17};
    // The table is indexed by precision, 0 to 38. Precision 5 gives 4: the sign byte and three
    // bytes of magnitude.
    int len = kLen[precision];
    Bytes mag(static_cast<std::size_t>(len - 1), 0);
    for (char c : digits) {
        uint32_t carry = static_cast<uint32_t>(c - '0');
        // Multiplies the magnitude by ten and adds the digit, from the last byte, the least
        // significant, to the first. For "258" the bytes hold 2, then 25, then 258, where the last
        // byte keeps 02 and carries 1 into the one before it. A carry out of the first byte is
        // lost, so the digits must fit the precision.
        for (std::size_t k = mag.size(); k-- > 0;) {
            uint32_t x = mag[k] * 10u + carry;
            mag[k] = static_cast<uint8_t>(x & 0xFF);
            carry = x >> 8;
        }
    }
    ParamSpec p;
    p.name = name;
    p.status = status;
    p.type = 0x6C;
    p.length = static_cast<uint32_t>(len);
    p.precision = precision;
    p.scale = scale;
    p.value = {static_cast<uint8_t>(len), static_cast<uint8_t>(negative ? 1 : 0)};
    p.value.insert(p.value.end(), mag.begin(), mag.end());
    return p;
}

// The wide form changes the token byte and doubles the width of three fields: the token's length,
// the statement's length and the zero that closes the body.
Bytes curDeclareToken(const std::string& name, uint8_t options, uint8_t status, const std::string& stmt, bool wide)
{
    Bytes body;
    body.push_back(static_cast<uint8_t>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    body.push_back(options);
    body.push_back(status);
    if (wide) le32(body, static_cast<uint32_t>(stmt.size()));
    else le16(body, static_cast<uint32_t>(stmt.size()));
    body.insert(body.end(), stmt.begin(), stmt.end());
    if (wide) le16(body, 0);
    else body.push_back(0);
    Bytes b = {static_cast<uint8_t>(wide ? 0x23 : 0x86)};
    if (wide) le32(b, static_cast<uint32_t>(body.size()));
    else le16(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The frame shared by the fetch and info tokens: the length counts the four bytes of the id and
// whatever `rest` holds.
Bytes cursorToken(uint8_t token, uint32_t id, const Bytes& rest)
{
    Bytes body;
    le32(body, id);
    body.insert(body.end(), rest.begin(), rest.end());
    Bytes b = {token};
    le16(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The row number is sent for types 5 and 6 alone, which makes the body 9 bytes long instead of 5;
// for other types `row` is ignored.
Bytes curFetchToken(uint32_t id, uint8_t type, int32_t row)
{
    Bytes rest = {type};
    if (type == 5 || type == 6) le32(rest, static_cast<uint32_t>(row));
    return cursorToken(0x82, id, rest);
}

// A negative `rows` leaves the count out of the token, while zero is sent as a count. The body is
// 7 bytes without it and 11 with it.
Bytes curInfoToken(uint32_t id, uint8_t command, uint16_t status, int32_t rows)
{
    Bytes rest = {command};
    le16(rest, status);
    if (rows >= 0) le32(rest, static_cast<uint32_t>(rows));
    return cursorToken(0x83, id, rest);
}

// The id has a one-byte length in both forms; the statement's and the token's lengths are 16 bits,
// or 32 in the wide form.
Bytes dynamicToken(uint8_t op, uint8_t status, const std::string& id, const std::string& stmt, bool wide)
{
    Bytes body = {op, status, static_cast<uint8_t>(id.size())};
    body.insert(body.end(), id.begin(), id.end());
    if (wide) le32(body, static_cast<uint32_t>(stmt.size()));
    else le16(body, static_cast<uint32_t>(stmt.size()));
    body.insert(body.end(), stmt.begin(), stmt.end());
    Bytes b = {static_cast<uint8_t>(wide ? 0x62 : 0xE7)};
    if (wide) le32(b, static_cast<uint32_t>(body.size()));
    else le16(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The 3 counts the command, the option and the argument's length byte, which is sent even when the
// argument is empty.
Bytes optionToken(uint8_t command, uint8_t option, const Bytes& arg)
{
    Bytes b = {0xA6};
    le16(b, static_cast<uint32_t>(3 + arg.size()));
    b.push_back(command);
    b.push_back(option);
    b.push_back(static_cast<uint8_t>(arg.size()));
    b.insert(b.end(), arg.begin(), arg.end());
    return b;
}

// ---------------------------------------------------------------------------
// Token framing

namespace {

// A little-endian reader that checks bounds. The first read past the end clears `ok` for good;
// from then on reads give zero or nothing and `p` stays where it is, so a caller may read several
// fields and test `ok` once. It refers to the buffer without copying it, so the buffer must
// outlive it.
struct Cursor {
    const Bytes& b;
    std::size_t p = 0;
    bool ok = true;
    bool need(std::size_t n) { if (p + n > b.size()) ok = false; return ok; }
    uint32_t u8() { return need(1) ? b[p++] : 0; }
    // The low byte is read in a statement of its own because C++ does not fix the order in which
    // the two operands of | are evaluated. u32() does the same with its halves.
    uint32_t u16() { uint32_t lo = u8(); return lo | (u8() << 8); }
    uint32_t u32() { uint32_t lo = u16(); return lo | (u16() << 16); }
    Bytes take(std::size_t n) { if (!need(n)) return {}; Bytes r(b.begin() + p, b.begin() + p + n); p += n; return r; }
    std::string text(std::size_t n) { Bytes r = take(n); return std::string(r.begin(), r.end()); }
};

// Zero means that the type has no fixed size known here; readTypeInfo() takes it as a failure.
int fixedSize(uint8_t t)
{
    switch (t) {
    case 0x30: case 0x32: return 1;
    case 0x34: case 0x41: return 2;
    case 0x31: case 0x33: case 0x38: case 0x3A: case 0x3B: case 0x42: case 0x7A: return 4;
    case 0x3C: case 0x3D: case 0x3E: case 0x43: case 0xBF: return 8;
    default: return 0;
    }
}

bool readTypeInfo(Cursor& c, Column& col);

// The two flags are separate because the wide parameter format has a 32-bit status but lacks the
// four extra names of the wide row format.
bool readColumn(Cursor& c, bool wide, Column& col, bool wideStatus)
{
    if (wide) {
        col.label = c.text(c.u8());
        col.catalog = c.text(c.u8());
        col.schema = c.text(c.u8());
        col.table = c.text(c.u8());
    }
    col.name = c.text(c.u8());
    col.status = wideStatus ? c.u32() : c.u8();
    return readTypeInfo(c, col);
}

// User type, datatype, length information and locale of a format column.
bool readTypeInfo(Cursor& c, Column& col)
{
    col.userType = c.u32();
    col.type = static_cast<uint8_t>(c.u8());
    // Marks the first byte after the datatype, so that the length information can be kept raw in
    // lengthInfo, whatever its layout. valueText() later takes a numeric's scale from it.
    std::size_t start = c.p;
    switch (col.type) {
    case 0x22: case 0x23: case 0xAE:
        c.u32();
        // These types have a string with a 16-bit length behind their maximum length. It has to be
        // passed over to reach the locale.
        c.take(c.u16());
        col.prefix = -1;
        break;
    case 0xAF: case 0xE1: c.u32(); col.prefix = 4; break;
    case 0x6A: case 0x6C: c.take(3); col.prefix = 1; break;
    case 0x25: case 0x26: case 0x27: case 0x2D: case 0x2F: case 0x44: case 0x6D: case 0x6E:
    case 0x6F: case 0x7B: case 0x93: case 0xBB: case 0xBC:
        c.u8();
        col.prefix = 1;
        break;
    default:
        col.fixedSize = fixedSize(col.type);
        // Without a size for the type the end of its values cannot be found, so the whole parse
        // stops here instead of going on out of step.
        if (!col.fixedSize) return false;
        break;
    }
    col.lengthInfo.assign(c.b.begin() + static_cast<long>(start), c.b.begin() + static_cast<long>(c.p));
    c.take(c.u8());  // locale
    return c.ok;
}

// `out` receives the value as it stood on the wire, its length prefix included; valueData() takes
// the prefix off. A prefix of 0 means that the format alone gives the size.
bool readValue(Cursor& c, const Column& col, Bytes& out)
{
    std::size_t start = c.p;
    if (col.prefix == 0) c.take(static_cast<std::size_t>(col.fixedSize));
    else if (col.prefix == 1) c.take(c.u8());
    else if (col.prefix == 4) c.take(c.u32());
    else {
        // A text value starts with the length of its pointer, and zero there is a null with
        // nothing after it. Otherwise the pointer, eight more bytes, a 32-bit length and the data
        // follow.
        uint32_t tp = c.u8();
        if (tp) {
            c.take(tp + 8);
            c.take(c.u32());
        }
    }
    out.assign(c.b.begin() + static_cast<long>(start), c.b.begin() + static_cast<long>(c.p));
    return c.ok;
}

} // namespace

// A null and a value of no length both come back empty, so a caller that must tell them apart has
// to look at the raw value, as valueText() does.
Bytes valueData(const Column& col, const Bytes& v)
{
    if (col.prefix == 0) return v;
    if (col.prefix == 1) return v.size() > 1 ? Bytes(v.begin() + 1, v.end()) : Bytes();
    if (col.prefix == 4) return v.size() > 4 ? Bytes(v.begin() + 4, v.end()) : Bytes();
    if (v.empty() || v[0] == 0) return {};
    // The text header that readValue() kept: with a pointer of 16 bytes, 1 + 16 + 8 + 4 = 29 bytes
    // stand before the data.
    std::size_t skip = 1 + v[0] + 8 + 4;
    return v.size() > skip ? Bytes(v.begin() + static_cast<long>(skip), v.end()) : Bytes();
}

// Walks the payload token by token and remembers the latest formats, as rows cannot be split
// without them. `carry` brings in the row format of an earlier reply and takes out the one in
// force at the end. On failure `out` keeps the tokens before the bad one and `carry` is unchanged.
bool parseTokens(const Bytes& payload, std::vector<Token>& out, std::string* error, std::vector<Column>* carry)
{
    out.clear();
    Cursor c{payload};
    std::vector<Column> format, paramFormat;
    std::map<uint32_t, std::vector<Column>> altFormats;
    if (carry) format = *carry;
    while (c.p < payload.size()) {
        std::size_t at = c.p;
        Token t;
        t.byte = static_cast<uint8_t>(c.u8());
        uint8_t b = t.byte;
        if (b == 0xD3) {
            // A compute row: its compute id, then values as its ALTFMT lays them out.
            t.computeId = static_cast<uint16_t>(c.u16());
            for (const Column& col : altFormats[t.computeId]) {
                Bytes v;
                if (!readValue(c, col, v)) break;
                t.values.push_back(std::move(v));
            }
        } else if (b == 0xD1 || b == 0xD7) {
            // Rows and parameters have no length, so the format in force decides where they end. A
            // value that runs out leaves c.ok false, and the check below the branches reports it.
            for (const Column& col : b == 0xD1 ? format : paramFormat) {
                Bytes v;
                if (!readValue(c, col, v)) break;
                t.values.push_back(std::move(v));
            }
        } else {
            std::size_t len;
            // For these tokens the byte itself gives the length, 1, 2, 4 or 8, in its bits 2 and
            // 3. 0xFD has both bits set, hence 8; 0x79 has the higher one, hence 4.
            if ((b & 0x30) == 0x30) len = std::size_t{1} << ((b >> 2) & 3);
            else if (b == 0x20 || b == 0x21 || b == 0x22 || b == 0x23 || b == 0x61 || b == 0x62) len = c.u32();
            else if (b == 0x65) len = c.u8();
            else len = c.u16();
            t.body = c.take(len);
            // The body gets a reader of its own, so decoding cannot stray into the next token, and
            // fields left unread at its end do no harm: the outer reader already stands behind
            // them.
            Cursor body{t.body};
            if (b == 0xEE || b == 0x61 || b == 0xEC || b == 0x20) {
                uint32_t n = body.u16();
                for (uint32_t i = 0; i < n; i++) {
                    Column col;
                    if (!readColumn(body, b == 0x61, col, b == 0x61 || b == 0x20)) {
                        if (error) *error = "bad column format at " + std::to_string(at);
                        return false;
                    }
                    t.columns.push_back(col);
                }
                // Parameter formats are kept apart from row formats, so that output parameters
                // arriving between rows do not change how later rows are read.
                if (b == 0xEC || b == 0x20) paramFormat = t.columns;
                else format = t.columns;
            } else if (b == 0xA8) {
                t.computeId = static_cast<uint16_t>(body.u16());
                uint32_t n = body.u8();
                for (uint32_t i = 0; i < n; i++) {
                    Column col;
                    t.altOps.push_back(static_cast<uint8_t>(body.u8()));
                    t.altOperands.push_back(static_cast<uint8_t>(body.u8()));
                    if (!readTypeInfo(body, col)) {
                        if (error) *error = "bad compute format at " + std::to_string(at);
                        return false;
                    }
                    t.columns.push_back(col);
                }
                uint32_t by = body.u8();
                for (uint32_t i = 0; i < by; i++) t.altBy.push_back(static_cast<uint8_t>(body.u8()));
                // Stored by compute id, as one result may have several compute clauses and their
                // rows name the one they belong to.
                altFormats[t.computeId] = t.columns;
            } else if (b == 0xA7) {
                t.computeId = static_cast<uint16_t>(body.u16());
                while (body.ok && body.p < t.body.size()) t.altNames.push_back(body.text(body.u8()));
            } else if (b == 0x79) {
                t.returnStatus = static_cast<int32_t>(body.u32());
            } else if (b == 0xFD || b == 0xFE || b == 0xFF) {
                t.doneStatus = static_cast<uint16_t>(body.u16());
                t.doneTran = static_cast<uint16_t>(body.u16());
                t.doneCount = static_cast<int32_t>(body.u32());
            } else if (b == 0xE5) {
                t.msgNumber = static_cast<int32_t>(body.u32());
                // Fields that no test needs are still read, here and below, to bring the reader to
                // the next one.
                body.u8();
                t.msgSeverity = static_cast<uint8_t>(body.u8());
                body.take(body.u8());  // SQLSTATE
                body.u8();
                body.u16();
                t.msgText = body.text(body.u16());
                t.msgServer = body.text(body.u8());
                t.msgProcedure = body.text(body.u8());
                t.msgLine = static_cast<uint16_t>(body.u16());
            }
        }
        // One check covers rows and token bodies alike, before the token is added. `at` is the
        // offset of the token's first byte, not of the place where the data ran out.
        if (!c.ok) {
            if (error) *error = "token 0x" + toHex({b}) + " runs past the end at " + std::to_string(at);
            return false;
        }
        out.push_back(std::move(t));
    }
    if (carry) *carry = format;
    return true;
}

// `nth` counts from zero, and only tokens of that byte use it up, since && evaluates the decrement
// after a match. The pointer is into `t` and lasts as long as that vector is left unchanged.
const Token* findToken(const std::vector<Token>& t, uint8_t byte, int nth)
{
    for (const Token& k : t)
        if (k.byte == byte && nth-- == 0) return &k;
    return nullptr;
}

int countTokens(const std::vector<Token>& t, uint8_t byte)
{
    int n = 0;
    for (const Token& k : t) n += k.byte == byte;
    return n;
}

// Searches from the end over all three kinds of DONE. The result is null for a reply without one
// and otherwise points into `t`.
const Token* lastDone(const std::vector<Token>& t)
{
    for (auto it = t.rbegin(); it != t.rend(); ++it)
        if (it->byte == 0xFD || it->byte == 0xFE || it->byte == 0xFF) return &*it;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Socket

Client::~Client() { close(); }

// Connects to the loopback address only. A failed connect keeps the socket in fd_ until close(),
// which must also come before a second connect, since fd_ is overwritten here.
bool Client::connect(int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void Client::close()
{
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close() do nothing, as when the destructor runs after an explicit one; the
    // number may by then belong to another descriptor.
    fd_ = -1;
}

// Splits the payload into packets, each with an 8-byte header. At size 512 there is room for 504
// bytes, so 1000 bytes go out as 504 and 496. packetSize must be above 8, or the loop would not
// advance. An empty payload still sends one packet, as the loop tests its condition at the end.
bool Client::sendMessage(uint8_t type, const Bytes& payload, int packetSize, bool emptyLastPacket)
{
    std::size_t room = static_cast<std::size_t>(packetSize) - 8;
    std::size_t off = 0;
    uint8_t number = 0;
    do {
        std::size_t n = payload.size() - off < room ? payload.size() - off : room;
        // With emptyLastPacket no packet that holds data is marked as the last; the bare header
        // sent after the loop ends the message instead.
        bool last = off + n == payload.size() && !emptyLastPacket;
        Bytes p = {type, static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>((n + 8) >> 8),
                   static_cast<uint8_t>((n + 8) & 0xFF), 0, 0, ++number, 0};
        p.insert(p.end(), payload.begin() + static_cast<long>(off), payload.begin() + static_cast<long>(off + n));
        // MSG_NOSIGNAL turns a connection closed by the server into a failed send, where SIGPIPE
        // would end the test process. A partial send counts as failure too.
        if (::send(fd_, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) return false;
        off += n;
    } while (off < payload.size());
    if (emptyLastPacket) {
        const uint8_t end[8] = {type, 1, 0, 8, 0, 0, ++number, 0};
        return ::send(fd_, end, 8, MSG_NOSIGNAL) == 8;
    }
    return true;
}

// No header is added, so the bytes must hold their own packet framing, whether well formed or
// broken on purpose.
bool Client::sendRaw(const Bytes& bytes)
{
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// An attention is a bare header of type 6 marked as the last packet, with length 8, the header
// itself.
bool Client::sendAttention()
{
    const uint8_t p[8] = {6, 1, 0, 8, 0, 0, 0, 0};
    return ::send(fd_, p, 8, MSG_NOSIGNAL) == 8;
}

namespace {

// One deadline covers all n bytes, so data trickling in does not prolong the wait. A negative
// timeout waits without limit and zero fails at once. After a failure part of the data may already
// have been taken from the socket.
bool readFull(int fd, uint8_t* p, std::size_t n, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (n > 0) {
        int left = timeoutMs < 0 ? -1 : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             deadline - std::chrono::steady_clock::now()).count());
        if (timeoutMs >= 0 && left <= 0) return false;
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, left) <= 0) return false;
        ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

} // namespace

// The length in the header is big-endian and includes the header's 8 bytes, so a smaller one is
// refused before the subtraction. The timeout applies to header and body separately; a packet may
// take up to twice as long.
bool Client::readPacket(Bytes& header, Bytes& body, int timeoutMs)
{
    header.assign(8, 0);
    if (!readFull(fd_, header.data(), 8, timeoutMs)) return false;
    std::size_t len = (static_cast<std::size_t>(header[2]) << 8) | header[3];
    if (len < 8) return false;
    body.assign(len - 8, 0);
    return body.empty() || readFull(fd_, body.data(), body.size(), timeoutMs);
}

// Collects packets until one has the last-packet bit. `eof` stands for a closed connection, a
// timeout or a bad header alike, and what had arrived before stays in the payload. The timeout
// starts anew with each packet.
Reply Client::readReply(int timeoutMs)
{
    Reply r;
    Bytes h, b;
    for (;;) {
        if (!readPacket(h, b, timeoutMs)) {
            r.eof = true;
            return r;
        }
        r.packets++;
        int len = (h[2] << 8) | h[3];
        if (len > r.maxPacketLength) r.maxPacketLength = len;
        r.lastStatus = h[1];
        r.payload.insert(r.payload.end(), b.begin(), b.end());
        if (h[1] & 1) return r;
    }
}

// Data still waiting is read and thrown away, since the end of the stream shows only behind it. A
// reset counts as closed; a connection that is merely silent gives false when the time is up.
bool Client::closedByPeer(int timeoutMs)
{
    uint8_t buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return false;
        pollfd pf{fd_, POLLIN, 0};
        if (::poll(&pf, 1, left) <= 0) return false;
        ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
        if (k <= 0) return true;
    }
}

bool Client::login(const LoginOptions& o, std::vector<Token>& tokens)
{
    // The login goes out in packets of 512, as the size for the session is known only from the
    // reply. True means that the reply could be read, not that the login was accepted; the tokens
    // tell that.
    if (!sendMessage(2, loginMessage(o), 512)) return false;
    Reply r = readReply();
    if (r.eof || !parseTokens(r.payload, tokens)) return false;
    for (const Token& t : tokens) {
        if (t.byte != 0xE3) continue;
        // An environment change holds entries of a type and two strings, the new value first. Type
        // 4 is the packet size as decimal text, which later requests then use for their own
        // packets.
        Cursor c{t.body};
        while (c.ok && c.p < t.body.size()) {
            uint32_t type = c.u8();
            std::string v = c.text(c.u8());
            c.take(c.u8());
            if (type == 4) packetSize_ = std::atoi(v.c_str());
        }
    }
    return true;
}

// A failed send or an incomplete reply gives an empty vector, not an error. The row format is kept
// in rowFormat_ for later calls.
std::vector<Token> Client::query(const std::string& text)
{
    std::vector<Token> t;
    if (!sendMessage(15, languageToken(text), packetSize_)) return t;
    Reply r = readReply();
    if (!r.eof) parseTokens(r.payload, t, nullptr, &rowFormat_);
    return t;
}

// Sends ready-made tokens. Through rowFormat_, rows that come without a format, as a cursor fetch
// may send them, are read with the one from an earlier reply.
std::vector<Token> Client::request(const Bytes& tokens, int timeoutMs)
{
    std::vector<Token> t;
    if (!sendMessage(15, tokens, packetSize_)) return t;
    Reply r = readReply(timeoutMs);
    if (!r.eof) parseTokens(r.payload, t, nullptr, &rowFormat_);
    return t;
}

int64_t intValue(const Bytes& d)
{
    uint64_t u = 0;
    for (std::size_t i = 0; i < d.size() && i < 8; i++) u |= static_cast<uint64_t>(d[i]) << (8 * i);
    // Extends the sign of a shorter value: FE FF becomes -2. The test for fewer than 8 bytes also
    // keeps the shift below 64, beyond which it is undefined.
    if (!d.empty() && d.size() < 8 && (d.back() & 0x80)) u |= ~0ULL << (8 * d.size());
    return static_cast<int64_t>(u);
}

namespace {

std::string decimalOf(const Bytes& d, int scale)
{
    if (d.empty()) return "NULL";
    Bytes mag(d.begin() + 1, d.end());
    std::string digits;
    bool zero = false;
    // Each pass divides the big-endian magnitude by ten and puts the remainder in front. 01 02 is
    // 258: the passes give 8, 5 and 2 and end when the quotient is zero. The first pass runs in
    // any case, so zero yields one digit.
    while (!zero) {
        uint32_t rem = 0;
        zero = true;
        for (uint8_t& b : mag) {
            uint32_t x = (rem << 8) | b;
            b = static_cast<uint8_t>(x / 10);
            rem = x % 10;
            if (b) zero = false;
        }
        digits.insert(digits.begin(), static_cast<char>('0' + rem));
    }
    while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
    // The padding before this leaves at least one digit ahead of the point: 5 with scale 2 becomes
    // "005" and then "0.05".
    if (scale > 0) digits.insert(digits.end() - scale, '.');
    return (d[0] ? "-" : "") + digits;
}

std::string valueText(const Column& col, const Bytes& v)
{
    Bytes d = valueData(col, v);
    // How a null looks depends on the prefix: a zero in the one-byte length or the pointer length,
    // or a four-byte length with no data. A type without a prefix has no null.
    bool null = col.prefix != 0 && (v.empty() || (col.prefix == 1 && v[0] == 0) ||
                                    (col.prefix == -1 && v[0] == 0) || (col.prefix == 4 && d.empty() && v.size() <= 4));
    if (null) return "NULL";
    switch (col.type) {
    case 0x30: case 0x32: case 0x34: case 0x38: case 0xBF: case 0x26: case 0x41: case 0x42: case 0x43: case 0x44:
        // These types are unsigned, so the byte FF prints as 255 and not as -1; a nullable integer
        // belongs here only when it is one byte long.
        if (col.type == 0x30 || col.type == 0x41 || col.type == 0x42 || col.type == 0x44 ||
            (col.type == 0x26 && d.size() == 1)) {
            uint64_t u = 0;
            for (std::size_t i = 0; i < d.size(); i++) u |= static_cast<uint64_t>(d[i]) << (8 * i);
            return std::to_string(u);
        }
        return std::to_string(intValue(d));
    case 0x2F: case 0x27: case 0xAF: case 0x23: return std::string(d.begin(), d.end());
    case 0x6A: case 0x6C: return decimalOf(d, col.lengthInfo.size() >= 3 ? col.lengthInfo[2] : 0);
    case 0x3C: case 0x7A: case 0x6E: {
        int64_t units = 0;
        if (d.size() == 4) units = intValue(d);
        else if (d.size() == 8) {
            // The eight-byte form has its high half first, though each half is little-endian. The
            // casts to 32 bits remove the sign that intValue() extended, which would otherwise let
            // a low half of FF FF FF FF overwrite the high one.
            uint64_t hi = static_cast<uint32_t>(intValue(Bytes(d.begin(), d.begin() + 4)));
            uint64_t lo = static_cast<uint32_t>(intValue(Bytes(d.begin() + 4, d.end())));
            units = static_cast<int64_t>((hi << 32) | lo);
        }
        bool neg = units < 0;
        // The value counts ten-thousandths, so 12500 prints as 1.2500. Adding one before the
        // negation and again after it keeps the smallest 64-bit value from overflowing.
        uint64_t a = neg ? static_cast<uint64_t>(-(units + 1)) + 1 : static_cast<uint64_t>(units);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%s%llu.%04llu", neg ? "-" : "", static_cast<unsigned long long>(a / 10000),
                      static_cast<unsigned long long>(a % 10000));
        return buf;
    }
    case 0x3B: case 0x3E: case 0x6D: {
        double x = 0;
        if (d.size() == 4) { float f; std::memcpy(&f, d.data(), 4); x = f; }
        else if (d.size() == 8) std::memcpy(&x, d.data(), 8);
        char buf[48];
        // %g keeps six significant digits: 1234567 prints as 1.23457e+06, which expected texts
        // have to allow for.
        std::snprintf(buf, sizeof buf, "%g", x);
        return buf;
    }
    default: return "0x" + toHex(d);
    }
}

} // namespace

// Writes one line per row, with | between values, using the latest format token within `t`. Rows
// whose format came in an earlier reply are left out, even though parseTokens() could split them.
std::string rowsText(const std::vector<Token>& t)
{
    std::string out;
    const std::vector<Column>* fmt = nullptr;
    const std::vector<Column>* pfmt = nullptr;
    std::map<uint16_t, const std::vector<Column>*> afmt;
    for (const Token& k : t) {
        if (k.byte == 0xEE || k.byte == 0x61) fmt = &k.columns;
        if (k.byte == 0xEC || k.byte == 0x20) pfmt = &k.columns;
        if (k.byte == 0xA8) afmt[k.computeId] = &k.columns;
        if (k.byte != 0xD1 && k.byte != 0xD7 && k.byte != 0xD3) continue;
        const std::vector<Column>* f = k.byte == 0xD1 ? fmt : k.byte == 0xD7 ? pfmt : afmt[k.computeId];
        if (!f) continue;
        if (k.byte == 0xD7) out += "params:";
        if (k.byte == 0xD3) out += "compute " + std::to_string(k.computeId) + ":";
        for (std::size_t i = 0; i < k.values.size() && i < f->size(); i++)
            out += (i ? "|" : "") + valueText((*f)[i], k.values[i]);
        out += "\n";
    }
    return out;
}

// Gives each DONE as its byte, status and count, such as "FD:0010:3", in the order of the reply.
std::string doneTrail(const std::vector<Token>& t)
{
    std::string out;
    char buf[32];
    for (const Token& k : t) {
        if (k.byte != 0xFD && k.byte != 0xFE && k.byte != 0xFF) continue;
        std::snprintf(buf, sizeof buf, "%s%02X:%04x:%d", out.empty() ? "" : " ", k.byte, k.doneStatus, k.doneCount);
        out += buf;
    }
    return out;
}

// Unlike query() and request(), this neither uses nor updates rowFormat_.
std::vector<Token> Client::rpc(const std::string& name)
{
    std::vector<Token> t;
    if (!sendMessage(15, rpcToken(name), packetSize_)) return t;
    Reply r = readReply();
    if (!r.eof) parseTokens(r.payload, t);
    return t;
}

} // namespace tt
