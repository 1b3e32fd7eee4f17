// Reply token builders.
#include "testserver/protocol/TokenWriter.h"

#include "testserver/protocol/Session.h"

namespace ts {

// Builds the reply tokens of the server and hands each finished one to the reply writer behind
// out_. A token whose length is not known beforehand is written with a zero length that is patched
// once its body is complete. Rows and parameter values carry no length of their own, so a client
// can read them only by the format token sent before them, built from the same columns. The
// Latin-1 setting decides how message texts and result column names are encoded, and one row
// buffer is reused from row to row.
void TokenWriter::loginAck(uint8_t status, const std::string& program, const uint8_t version[4])
{
    Bytes b;
    ByteWriter w(b);
    w.u8(TOK_LOGINACK);
    w.u16(0);
    w.u8(status);
    const uint8_t tds[4] = {5, 0, 0, 0};
    w.raw(tds, 4);
    w.text8(program);
    w.raw(version, 4);
    // The length leaves out the token byte and the two length bytes, hence offset 1 and minus 3.
    // With the 15-character program name of an accepted login it is 1 + 4 + 1 + 15 + 4 = 25; a
    // refused login passes an empty name and gets 10.
    w.patch16(1, static_cast<uint32_t>(b.size() - 3));
    out_.put(b);
}

void TokenWriter::envChange(uint8_t type, const std::string& newValue, const std::string& oldValue)
{
    Bytes b;
    ByteWriter w(b);
    w.u8(TOK_ENVCHANGE);
    w.u16(0);
    w.u8(type);
    w.text8(newValue);
    w.text8(oldValue);
    w.patch16(1, static_cast<uint32_t>(b.size() - 3));
    out_.put(b);
}

void TokenWriter::capability(const uint8_t request[kCapabilityBitmapBytes],
                             const uint8_t response[kCapabilityBitmapBytes])
{
    Bytes b;
    ByteWriter w(b);
    w.u8(TOK_CAPABILITY);
    // Both bitmaps have a fixed size, so the length is known at once and needs no patch: two
    // parts, each a type byte, a size byte and the bitmap. With bitmaps for bits 0 to 95, 12 bytes
    // each, that is 2 * (2 + 12) = 28.
    w.u16(2 * (2 + kCapabilityBitmapBytes));
    w.u8(1);
    w.u8(kCapabilityBitmapBytes);
    w.raw(request, kCapabilityBitmapBytes);
    w.u8(2);
    w.u8(kCapabilityBitmapBytes);
    w.raw(response, kCapabilityBitmapBytes);
    out_.put(b);
}

void TokenWriter::done(uint8_t token, uint16_t status, uint16_t tranState, int32_t count)
{
    // One a statement (a parameter batch sends thousands): built in place.
    const uint32_t n = static_cast<uint32_t>(count);
    // The shifts put the low byte first whatever the host's byte order: a count of 300 goes out as
    // 44, 1, 0, 0. The token has no length field, so it must stay exactly nine bytes.
    const uint8_t b[9] = {token,
                          static_cast<uint8_t>(status),
                          static_cast<uint8_t>(status >> 8),
                          static_cast<uint8_t>(tranState),
                          static_cast<uint8_t>(tranState >> 8),
                          static_cast<uint8_t>(n),
                          static_cast<uint8_t>(n >> 8),
                          static_cast<uint8_t>(n >> 16),
                          static_cast<uint8_t>(n >> 24)};
    out_.put(b, sizeof b);
}

// Conversion has to come before the text's length is written, because the length counts the bytes
// sent: an e with an acute accent is two bytes in UTF-8 but one in Latin-1.
std::string TokenWriter::wire(const std::string& s) const { return latin1_ ? utf8ToLatin1(s) : s; }

void TokenWriter::message(const ServerMessage& m, uint16_t tranState)
{
    ++messages_;
    Bytes b;
    ByteWriter w(b);
    w.u8(TOK_EED);
    w.u16(0);
    w.u32(static_cast<uint32_t>(m.number));
    w.u8(m.state);
    w.u8(m.severity);
    w.text8(m.sqlState);
    w.u8(0);  // status: no extended data follows
    w.u16(tranState);
    w.text16(wire(m.text));
    w.text8(m.server);
    w.text8(m.procedure);
    w.u16(m.line);
    w.patch16(1, static_cast<uint32_t>(b.size() - 3));
    out_.put(b);
}

// What is written depends on the type's length class, and the client expects just that many bytes.
// Classes not listed add nothing, as their type byte alone must tell the client the size.
void TokenWriter::lengthInfo(ByteWriter& w, const WireColumn& c)
{
    switch (lengthClassOf(c.type)) {
    case LengthClass::OneByte: w.u8(c.length); break;
    case LengthClass::FourByte: w.u32(c.length); break;
    case LengthClass::Decimal:
        w.u8(c.length);
        w.u8(static_cast<uint32_t>(c.precision));
        w.u8(static_cast<uint32_t>(c.scale));
        break;
    case LengthClass::TextPointer:
        w.u32(c.length);
        w.text16(c.table);
        break;
    default: break;
    }
}

void TokenWriter::rowFormat(const std::vector<WireColumn>& cols, bool wide)
{
    Bytes b;
    rowFormatBytes(cols, wide, b);
    out_.put(b);
    formats_++;
}

// Builds the format only while kept is empty and afterwards sends the stored bytes without looking
// at cols or wide. The caller must therefore empty kept when the columns, the wide setting or the
// session's character set change.
void TokenWriter::rowFormat(const std::vector<WireColumn>& cols, bool wide, Bytes& kept)
{
    if (kept.empty()) rowFormatBytes(cols, wide, kept);
    out_.put(kept);
    formats_++;
}

void TokenWriter::rowFormatBytes(const std::vector<WireColumn>& cols, bool wide, Bytes& b)
{
    b.clear();
    ByteWriter w(b);
    w.u8(wide ? TOK_ROWFMT2 : TOK_ROWFMT);
    wide ? w.u32(0) : w.u16(0);
    w.u16(static_cast<uint32_t>(cols.size()));
    for (const WireColumn& c : cols) {
        if (wide) {
            // The wide format names the column five ways, the label first.
            w.text8(wire(c.label));
            w.text8(c.catalog);
            w.text8(c.schema);
            w.text8(wire(c.table));
        }
        w.text8(wire(c.name));
        wide ? w.u32(c.status) : w.u8(c.status);
        w.u32(c.userType);
        w.u8(c.type);
        lengthInfo(w, c);
        w.u8(0);  // no locale
    }
    // The wide token has a four-byte length, so five bytes precede the counted part instead of
    // three. Clearing b at the start keeps the length at offset 1.
    if (wide) w.patch32(1, static_cast<uint32_t>(b.size() - 5));
    else w.patch16(1, static_cast<uint32_t>(b.size() - 3));
}

void TokenWriter::row(const std::vector<WireColumn>& cols, const std::vector<Cell>& values,
                      const EncodeOptions& opt)
{
    row(cols, values.data(), values.size(), opt);
}

void TokenWriter::row(const std::vector<WireColumn>& cols, const Cell* values, std::size_t count,
                      const EncodeOptions& opt)
{
    // One buffer serves every row, so a row costs no allocation (room for
    // a usual row made at the reply's first).
    rowBuf_.clear();
    if (rowBuf_.capacity() < 256) rowBuf_.reserve(256);
    ByteWriter w(rowBuf_);
    w.u8(TOK_ROW);
    static const Cell kNull;
    // The columns decide how many values go out: a row with fewer cells is filled up with default
    // cells, and surplus cells are ignored. Without the filling the client would read the next
    // token's bytes as values.
    for (std::size_t i = 0; i < cols.size(); i++)
        encodeValue(cols[i], i < count ? values[i] : kNull, w, opt);
    out_.put(rowBuf_);
}

void TokenWriter::paramFormat(const std::vector<WireColumn>& cols, bool wide)
{
    Bytes b;
    ByteWriter w(b);
    w.u8(wide ? TOK_PARAMFMT2 : TOK_PARAMFMT);
    wide ? w.u32(0) : w.u16(0);
    w.u16(static_cast<uint32_t>(cols.size()));
    for (const WireColumn& c : cols) {
        w.text8(c.name);
        wide ? w.u32(c.status) : w.u8(c.status);
        w.u32(c.userType);
        w.u8(c.type);
        // A parameter format carries the length alone, also for text types.
        if (lengthClassOf(c.type) == LengthClass::TextPointer) w.u32(c.length);
        else lengthInfo(w, c);
        w.u8(0);
    }
    if (wide) w.patch32(1, static_cast<uint32_t>(b.size() - 5));
    else w.patch16(1, static_cast<uint32_t>(b.size() - 3));
    out_.put(b);
}

void TokenWriter::outputParams(const std::vector<Param>& params, const TypeCaps& caps, const EncodeOptions& opt)
{
    std::vector<WireColumn> cols;
    for (const Param& p : params) {
        // A declared type wins over the one rebuilt from the received format, so a variable comes
        // back as the type it was declared with.
        DeclaredType t = p.hasDeclared ? p.declared : declaredTypeOfFormat(p.type, p.maxLength, p.precision, p.scale, 0);
        // A procedure can leave an output parameter null whatever its declaration says, so the
        // format must allow it.
        t.nullable = true;
        t.identity = t.key = false;
        WireColumn c = wireColumnFor(t, caps);
        c.name = p.name;
        c.status = 1;  // a return parameter
        cols.push_back(std::move(c));
    }
    paramFormat(cols, caps.wide);
    Bytes v;
    ByteWriter vw(v);
    vw.u8(TOK_PARAMS);
    // Exactly one column was made per parameter, in order, so index i names the same parameter in
    // both lists. The values must follow the format sent just above.
    for (std::size_t i = 0; i < cols.size(); i++) encodeValue(cols[i], params[i].value, vw, opt);
    out_.put(v);
}

void TokenWriter::curInfo(uint32_t id, uint8_t command, uint16_t status, int32_t rowCount)
{
    Bytes b;
    ByteWriter w(b);
    w.u8(TOK_CURINFO);
    w.u16(0);
    w.u32(id);
    w.u8(command);
    w.u16(status);
    // The row count is present only when status has bit 0x20, which tells the client to read it.
    // The patched length follows suit: 4 + 1 + 2 = 7 without the count, 11 with it.
    if (status & 0x20) w.u32(static_cast<uint32_t>(rowCount));
    w.patch16(1, static_cast<uint32_t>(b.size() - 3));
    out_.put(b);
}

void TokenWriter::dynamic(uint8_t type, uint8_t status, const std::string& id, bool wide)
{
    Bytes b;
    ByteWriter w(b);
    w.u8(wide ? TOK_DYNAMIC2 : TOK_DYNAMIC);
    // The wide flag changes the token, its length field and the statement length together; mixing
    // the widths would shift all that follows. For the id "s1" the patched length is 7 in the
    // narrow form and 9 in the wide one.
    wide ? w.u32(0) : w.u16(0);
    w.u8(type);
    w.u8(status);
    w.text8(id);
    wide ? w.u32(0) : w.u16(0);  // no statement in an answer
    if (wide) w.patch32(1, static_cast<uint32_t>(b.size() - 5));
    else w.patch16(1, static_cast<uint32_t>(b.size() - 3));
    out_.put(b);
}

void TokenWriter::returnStatus(int32_t value)
{
    Bytes b;
    ByteWriter w(b);
    w.u8(TOK_RETURNSTATUS);
    // A negative status keeps its bit pattern through the cast: -1 is sent as four bytes of 255.
    w.u32(static_cast<uint32_t>(value));
    out_.put(b);
}

} // namespace ts
