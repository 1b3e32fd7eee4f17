// Control tokens: the wire layout of each, its parse and, for those the
// session sends, its builder, side by side.
#include "tds/token/TDSControlToken.h"
#include "tds/TDSCapability.h"
#include "tds/command/TDSBodyWriter.h"
#include "tds/command/TDSCursor.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSErrorHandler.h"

#include <cstdio>

namespace {

// Fixed body lengths of the classes that always carry them.
constexpr uint32_t LOGOUT_BODY = 1;
// Command byte, option byte and the count byte of the argument; the argument itself comes on top
// of these three.
constexpr uint32_t OPTIONCMD_BODY = 3;
// Status (2 bytes), transaction state (2) and row count (4), the offsets 0, 2 and 4 that the
// accessors below rely on.
constexpr uint32_t DONE_BODY = 8;
constexpr uint32_t MSG_BODY = 3;
// Capability bitmaps: type 1 is the request bitmap, any other the response
// one; the session sends TDS_CAPABILITY_BITMAP_SIZE bytes each.
constexpr uint8_t CAP_TYPE_REQUEST = 1;
// Held as one byte because the count in front of each bitmap on the wire is one byte, the width
// parse() reads back.
constexpr uint8_t CAP_BITMAP_BYTES = TDS_CAPABILITY_BITMAP_SIZE;

// Writes a body of length bytes with fill, which answers whether every byte
// went in; -2 when the buffer cannot be made, -1 if fill fell short.
template <typename Fill>
int buildBody(TDSToken& token, uint32_t length, Fill fill)
{
    // This has to come first: bodyStart() is only asked for once the body has been given its
    // length.
    if (token.setBodyLength(length) != 0)
        return -2;
    TDSBodyWriter w(token.bodyStart(), length);
    // The length given and what fill writes must agree exactly. A fill that succeeds but leaves
    // bytes unwritten is refused too, so a half-filled body is never reported as built.
    if (!fill(w) || !w.full())
        return -1;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// DONE family

TDSDoneToken::TDSDoneToken(uint8_t tokenByte) : TDSToken(tokenByte) {}

int TDSDoneToken::parse()
{
    // Cleared before reading, so that after a short body the accessors answer 0 instead of reading
    // through a pointer from an earlier parse.
    m_body = nullptr;
    TDSCursor c = bodyCursor();
    const uint8_t* p = c.take(DONE_BODY);
    if (p == nullptr)
        return -1;
    m_body = p;
    return 0;
}

void TDSDoneToken::reinit()
{
    TDSToken::reinit();
    m_body = nullptr;
}

// Returns 0, or the -2 or -1 of buildBody. The closing parse() points m_body at the bytes just
// written, so the accessors work on a built token as on a received one.
int TDSDoneToken::setDone(uint16_t status, uint16_t transactionState, int32_t rowCount)
{
    // No length field on the wire: the header is the token byte alone.
    setReceivedLayout(tokenByte(), 1);
    int rc = buildBody(*this, DONE_BODY, [&](TDSBodyWriter& w) {
        // The count travels as its 32-bit pattern: a rowCount of -1 is written as 0xFFFFFFFF and
        // rowCount() then answers 4294967295.
        return w.putU16(status) && w.putU16(transactionState) && w.putU32(static_cast<uint32_t>(rowCount));
    });
    return rc != 0 ? rc : parse();
}

uint16_t TDSDoneToken::status() const
{
    return m_body != nullptr ? tdsGetInt2(m_body) : 0;
}

uint16_t TDSDoneToken::transactionState() const
{
    return m_body != nullptr ? tdsGetInt2(m_body + 2) : 0;
}

uint32_t TDSDoneToken::rowCount() const
{
    return m_body != nullptr ? static_cast<uint32_t>(tdsGetInt4(m_body + 4)) : 0;
}

// ---------------------------------------------------------------------------
// LOGINACK

TDSLoginAckToken::TDSLoginAckToken() : TDSToken(TDS_TOKEN_LOGINACK) {}

// The body is 5 fixed bytes, a name behind a one-byte count, then 4 bytes of program version. With
// a 10-byte name that makes 5 + 1 + 10 + 4 = 20 bytes.
int TDSLoginAckToken::parse()
{
    resetFields();
    TDSCursor c = bodyCursor();
    const uint8_t* body = c.take(5); // status, TDS version
    const uint8_t* name = nullptr;
    uint8_t nameLength = 0;
    if (body == nullptr || !c.readCountedU8(&name, &nameLength))
        return -1;
    const uint8_t* version = c.take(4);
    if (version == nullptr)
        return -1;
    // Members are set only after every read has succeeded, so a failed parse leaves them all in
    // the cleared state. They point into the token's body and hold no copy.
    m_body = body;
    m_programName = name;
    m_programNameLength = nameLength;
    m_programVersion = version;
    return 0;
}

void TDSLoginAckToken::reinit()
{
    TDSToken::reinit();
    resetFields();
}

void TDSLoginAckToken::resetFields()
{
    m_body = nullptr;
    m_programName = nullptr;
    m_programNameLength = 0;
    m_programVersion = nullptr;
}

// ---------------------------------------------------------------------------
// CAPABILITY

TDSCapabilityToken::TDSCapabilityToken() : TDSToken(TDS_TOKEN_CAPABILITY) {}

// The body is a run of entries, each a type byte, a count byte and that many bitmap bytes, read
// until the body ends. An empty body is accepted and leaves both bitmaps unset.
int TDSCapabilityToken::parse()
{
    m_response = m_request = nullptr;
    m_responseLength = m_requestLength = 0;
    m_responseType = m_requestType = 0;
    TDSCursor c = bodyCursor();
    bool haveRequest = false;
    bool haveResponse = false;
    while (!c.atEnd()) {
        uint8_t type = 0;
        const uint8_t* bits = nullptr;
        uint8_t length = 0;
        if (!c.readU8(&type) || !c.readCountedU8(&bits, &length))
            return -1;
        // The first bitmap of each kind counts.
        if (type == CAP_TYPE_REQUEST && !haveRequest) {
            // The flag, not the pointer or the length, marks the kind as seen, so an empty first
            // bitmap still keeps a later one out.
            haveRequest = true;
            m_request = bits;
            m_requestLength = length;
            m_requestType = type;
        } else if (type != CAP_TYPE_REQUEST && !haveResponse) {
            haveResponse = true;
            m_response = bits;
            m_responseLength = length;
            // The type is kept as received, since any value other than 1 lands here.
            m_responseType = type;
        }
    }
    return 0;
}

void TDSCapabilityToken::reinit()
{
    TDSToken::reinit();
    m_response = m_request = nullptr;
    m_responseLength = m_requestLength = 0;
    m_responseType = m_requestType = 0;
}

// Either bitmap may be null and is then left out; with both null nothing is built and -10 comes
// back. Each one given must hold CAP_BITMAP_BYTES bytes. The closing parse() sorts by type value,
// so requestType has to be 1 for the first bitmap to be recorded as the request one.
int TDSCapabilityToken::setBitmaps(uint8_t requestType, const uint8_t* requestBitmap, uint8_t responseType,
                                   const uint8_t* responseBitmap)
{
    if (requestBitmap == nullptr && responseBitmap == nullptr)
        return -10;
    // The 2 covers the type byte and the count byte ahead of each bitmap.
    constexpr uint32_t each = 2u + CAP_BITMAP_BYTES;
    uint32_t length = (requestBitmap != nullptr ? each : 0) + (responseBitmap != nullptr ? each : 0);
    int rc = buildBody(*this, length, [&](TDSBodyWriter& w) {
        bool ok = true;
        if (requestBitmap != nullptr)
            ok = w.putU8(requestType) && w.putCounted8(requestBitmap, CAP_BITMAP_BYTES);
        if (ok && responseBitmap != nullptr)
            ok = w.putU8(responseType) && w.putCounted8(responseBitmap, CAP_BITMAP_BYTES);
        return ok;
    });
    return rc != 0 ? rc : parse();
}

int TDSCapabilityToken::bitmapBit(const uint8_t* bitmap, uint8_t length, uint32_t bit)
{
    // Bits beyond the bitmap read as 0, so a shorter bitmap from the peer simply lacks the higher
    // capabilities. This test also keeps the index below from going under zero.
    if (bitmap == nullptr || bit / 8 >= length)
        return 0;
    // Bits are numbered from the end: bit 0 is the lowest bit of the last byte. With length 14,
    // bit 10 has 10 / 8 = 1, so it is in byte 14 - 1 - 1 = 12, at shift 2.
    return (bitmap[length - 1 - bit / 8] >> (bit % 8)) & 1;
}

// ---------------------------------------------------------------------------
// MSG

TDSMSGToken::TDSMSGToken() : TDSToken(TDS_TOKEN_MSG) {}

TDSMSGToken::~TDSMSGToken()
{
    // Gives up the two parameter tokens. The qualified name states which clear() runs, as a
    // destructor cannot reach an override in a derived class.
    TDSMSGToken::clear();
}

int TDSMSGToken::parse()
{
    m_status = m_messageId = nullptr;
    TDSCursor c = bodyCursor();
    const uint8_t* p = c.take(MSG_BODY);
    if (p == nullptr)
        return -1;
    m_status = p;
    // The id starts right after the one status byte, so it may be unaligned and is read through
    // tdsGetInt2.
    m_messageId = p + 1;
    return 0;
}

void TDSMSGToken::clear()
{
    // Setting null releases the token held and forgets it, so a second clear() has nothing left to
    // release.
    setParamFormat(nullptr);
    setParamData(nullptr);
}

void TDSMSGToken::reinit()
{
    TDSToken::reinit();
    m_status = m_messageId = nullptr;
}

int TDSMSGToken::setMessage(uint8_t status, uint16_t messageId)
{
    int rc = buildBody(*this, MSG_BODY, [&](TDSBodyWriter& w) { return w.putU8(status) && w.putU16(messageId); });
    return rc != 0 ? rc : parse();
}

uint16_t TDSMSGToken::messageId() const
{
    return m_messageId != nullptr ? tdsGetInt2(m_messageId) : 0;
}

void TDSMSGToken::setParamFormat(TDSToken* token)
{
    // The token held before is released, unless the same one is set again, which must stay alive.
    // Nothing is acquired for the new token here, so the caller's hold on it passes to this
    // object.
    if (m_paramFormat != nullptr && m_paramFormat != token)
        m_paramFormat->release();
    m_paramFormat = token;
}

void TDSMSGToken::setParamData(TDSToken* token)
{
    if (m_paramData != nullptr && m_paramData != token)
        m_paramData->release();
    m_paramData = token;
}

// ---------------------------------------------------------------------------
// OPTIONCMD

TDSOptionCMDToken::TDSOptionCMDToken() : TDSToken(TDS_TOKEN_OPTIONCMD)
{
    setFixedBodyLength(OPTIONCMD_BODY);
}

int TDSOptionCMDToken::parse()
{
    m_command = m_option = m_argumentLength = m_argument = nullptr;
    if (buffer() == nullptr)
        return -1;
    TDSCursor c = bodyCursor();
    const uint8_t* p = c.take(2);
    const uint8_t* argument = nullptr;
    uint8_t length = 0;
    if (p == nullptr || !c.readCountedU8(&argument, &length))
        return -1;
    m_command = p;
    m_option = p + 1;
    // Only two bytes were taken through p, but the count byte read by readCountedU8 directly
    // follows them, so p + 2 lies within the body once that read has succeeded.
    m_argumentLength = p + 2;
    m_argument = argument;
    return 0;
}

void TDSOptionCMDToken::reinit()
{
    TDSToken::reinit();
    // Set again after the base class has been reset, to match what the constructor sets up.
    setFixedBodyLength(OPTIONCMD_BODY);
    m_command = m_option = m_argumentLength = m_argument = nullptr;
}

int TDSOptionCMDToken::setOption(uint8_t command, uint8_t option, uint32_t argumentLength,
                                 const uint8_t* argument)
{
    // The count on the wire is one byte, so 255 is the longest argument. A null argument is
    // allowed only with length 0.
    if (argumentLength > 0xFF || (argumentLength != 0 && argument == nullptr))
        return -10;
    // The count byte is already among the three fixed bytes: a 4-byte argument gives a body of 3 +
    // 4 = 7.
    int rc = buildBody(*this, OPTIONCMD_BODY + argumentLength, [&](TDSBodyWriter& w) {
        return w.putU8(command) && w.putU8(option) && w.putCounted8(argument, argumentLength);
    });
    return rc != 0 ? rc : parse();
}

// ---------------------------------------------------------------------------
// LOGOUT

TDSLogoutToken::TDSLogoutToken() : TDSToken(TDS_TOKEN_LOGOUT)
{
    setFixedBodyLength(LOGOUT_BODY);
}

int TDSLogoutToken::setOption(uint8_t option)
{
    // The build result is returned directly; unlike the other builders here, no parse follows.
    return buildBody(*this, LOGOUT_BODY, [&](TDSBodyWriter& w) { return w.putU8(option); });
}

// ---------------------------------------------------------------------------
// RETURNSTATUS

TDSReturnStatusToken::TDSReturnStatusToken() : TDSToken(TDS_TOKEN_RETURNSTATUS) {}

int TDSReturnStatusToken::parse()
{
    TDSCursor c = bodyCursor();
    // A short body makes take() answer null, which also drops any value from an earlier parse.
    m_value = c.take(4);
    return m_value != nullptr ? 0 : -1;
}

void TDSReturnStatusToken::reinit()
{
    TDSToken::reinit();
    m_value = nullptr;
}

int32_t TDSReturnStatusToken::value() const
{
    // A 0 can mean a status of zero or no parsed value; the result of parse() tells them apart.
    return m_value != nullptr ? static_cast<int32_t>(tdsGetInt4(m_value)) : 0;
}

// ---------------------------------------------------------------------------
// RETURNVALUE

TDSReturnValueToken::TDSReturnValueToken() : TDSToken(TDS_TOKEN_RETURNVALUE) {}

// Everything is read into locals and stored at the end. A -1 with text in m_fault means a length
// fault tied to a parameter; a -1 with m_fault empty means a body that ended early or a datatype
// that cannot be sized.
int TDSReturnValueToken::parse()
{
    reinitFields();
    TDSCursor c = bodyCursor();
    // Taken before the read, so it points at the count byte and not at the name.
    const uint8_t* nameLength = c.position();
    const uint8_t* name = nullptr;
    uint8_t n = 0;
    if (!c.readCountedU8(&name, &n))
        return -1;
    const uint8_t* status = c.take(1);
    const uint8_t* userType = c.take(4);
    const uint8_t* type = c.take(1);
    // One check covers the three reads above, and none of their pointers is dereferenced before
    // it.
    if (c.failed())
        return -1;
    const uint8_t datatype = *type;
    // Length information, then the data length, by datatype class. Text,
    // image and the long types travel with 4-byte lengths here.
    const uint8_t* lengthInfo = nullptr;
    const uint8_t* precision = nullptr;
    const uint8_t* scale = nullptr;
    const uint8_t* dataLengthField = nullptr;
    uint32_t maxLength = 0;
    uint32_t dataLength = 0;
    // The prefix size picks the layout: 4 means two 4-byte lengths, 1 means two one-byte lengths,
    // and otherwise a fixed-size type carries no length on the wire at all.
    const int prefix = tdsLengthPrefixSize(datatype);
    const int fixed = tdsFixedTypeLength(datatype);
    if (prefix == 4) {
        lengthInfo = c.take(4);
        dataLengthField = c.take(4);
        if (c.failed())
            return -1;
        maxLength = tdsGetInt4(lengthInfo);
        dataLength = tdsGetInt4(dataLengthField);
    } else if (prefix == 1) {
        lengthInfo = c.take(1);
        // These two types carry precision and scale between the declared length and the data
        // length, so both must be consumed here or the data length would be read from the wrong
        // byte.
        if (lengthInfo != nullptr && (datatype == TDS_DECN || datatype == TDS_NUMN)) {
            precision = c.take(1);
            scale = c.take(1);
        }
        dataLengthField = c.take(1);
        if (c.failed())
            return -1;
        maxLength = *lengthInfo;
        dataLength = *dataLengthField;
    } else if (fixed != 0) {
        // Both lengths are made equal, so the length checks below cannot reject a fixed-size type.
        maxLength = dataLength = static_cast<uint32_t>(fixed);
    } else if (datatype != TDS_VOID) {
        // With no known size, the end of the value cannot be found. TDS_VOID passes with both
        // lengths at 0.
        return -1;
    }
    // A declared length the datatype never has, or a value longer than the
    // declared length, is a fault of the reply that names the parameter.
    const bool badDeclared = prefix == 1 && !tdsDeclaredLengthAllowed(datatype, maxLength);
    if (badDeclared || dataLength > maxLength) {
        // Room for 40 characters of the name and the terminator. The name in the body has no
        // terminator, hence the explicit precision; a 60-byte name is cut to its first 40.
        char label[48] = {};
        if (n != 0)
            std::snprintf(label, sizeof label, "%.*s", n > 40 ? 40 : static_cast<int>(n),
                          reinterpret_cast<const char*>(name));
        else
            std::snprintf(label, sizeof label, "without a name");
        // A bad declared length takes precedence when both faults apply. In the other case, 12
        // bytes of data against a declared 10 are reported as "length 12, at most 10".
        if (badDeclared)
            std::snprintf(m_fault, sizeof m_fault, "parameter %s (datatype %u, length %u)", label,
                          static_cast<unsigned>(datatype), static_cast<unsigned>(maxLength));
        else
            std::snprintf(m_fault, sizeof m_fault, "parameter %s (datatype %u, length %u, at most %u)", label,
                          static_cast<unsigned>(datatype), static_cast<unsigned>(dataLength),
                          static_cast<unsigned>(maxLength));
        // A code of 0 goes with a bad declared length, so the code alone does not show whether a
        // fault was found; the text in m_fault does.
        m_faultCode = badDeclared ? 0 : TDS_ERR_VALUE_TOO_LONG;
        return -1;
    }
    // 0x24 carries nothing: only the value position is recorded.
    const uint8_t* value = c.position();
    // Proves that the whole value lies inside the body before its position and length are
    // published.
    if (!c.skip(dataLength))
        return -1;
    m_nameLength = nameLength;
    m_name = name;
    m_status = status;
    m_userType = userType;
    m_datatype = type;
    m_lengthInfo = lengthInfo;
    m_precision = precision;
    m_scale = scale;
    m_dataLengthField = dataLengthField;
    m_value = value;
    m_maxLength = maxLength;
    m_dataLength = dataLength;
    return 0;
}

void TDSReturnValueToken::reinit()
{
    TDSToken::reinit();
    reinitFields();
}

void TDSReturnValueToken::reinitFields()
{
    // An empty string stands for no fault. parse() also starts here, so a message lasts until the
    // next parse or reinit.
    m_fault[0] = 0;
    m_faultCode = 0;
    m_nameLength = m_name = m_status = m_userType = m_datatype = nullptr;
    m_lengthInfo = m_precision = m_scale = m_dataLengthField = m_value = nullptr;
    m_maxLength = 0;
    m_dataLength = 0;
}

uint32_t TDSReturnValueToken::userType() const
{
    return m_userType != nullptr ? tdsGetInt4(m_userType) : 0;
}

// ---------------------------------------------------------------------------
// CONTROL and ALTCONTROL

TDSControlToken::TDSControlToken(uint8_t tokenByte) : TDSToken(tokenByte) {}

// The body is a run of strings, each behind a one-byte count, and the walk checks that they fill
// it exactly. A body of 03 'a' 'b' 'c' 00 counts as two formats, since an empty one counts as
// well.
int TDSControlToken::parse()
{
    m_body = m_firstFormat = nullptr;
    m_formatCount = 0;
    TDSCursor c = bodyCursor();
    uint32_t count = 0;
    while (!c.atEnd()) {
        const uint8_t* text = nullptr;
        uint8_t length = 0;
        if (!c.readCountedU8(&text, &length))
            return -1;
        ++count;
    }
    // Set only after the full walk, so a cut-off string leaves null pointers and a count of 0. An
    // empty body is valid and ends in the same state, but with 0 returned.
    if (bodyLength() != 0) {
        m_body = bodyStart();
        // Skips the first count byte, so this points at the text of the first format; its length
        // is the byte at m_body.
        m_firstFormat = m_body + 1;
    }
    m_formatCount = count;
    return 0;
}

void TDSControlToken::reinit()
{
    TDSToken::reinit();
    m_body = m_firstFormat = nullptr;
    m_formatCount = 0;
}
