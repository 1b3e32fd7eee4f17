// The token base class and the tables that tie a token byte to its header,
// its length field on the wire and its class.
#include "tds/TDSToken.h"
#include "tds/TDSCommunication.h"
#include "tds/token/TDSDatatypes.h"
#include "vo/VoError.h"
#include "vo/text/VoStr.h"

#include <array>
#include <cstring>

namespace {

// Token bytes and the class index they map to. The receive table is the same
// except that LANGUAGE and CURFETCH, which only the client sends, map to none.
struct ClassEntry {
    uint8_t tokenByte;
    uint32_t classIndex;
};
// Several bytes may share a class: ERROR, INFO and EED all give the EED class. A byte with no
// entry keeps index 0, the same value that stands for no class.
constexpr ClassEntry kClassTable[] = {
    {TDS_TOKEN_PARAMFMT, TDS_CLASS_PARAMFMT}, {TDS_TOKEN_PARAMFMT2, TDS_CLASS_PARAMFMT2},
    {TDS_TOKEN_ROWFMT, TDS_CLASS_ROWFMT}, {TDS_TOKEN_ROWFMT2, TDS_CLASS_ROWFMT2}, {TDS_TOKEN_COLFMT, TDS_CLASS_COLFMT},
    {TDS_TOKEN_ORDERBY2, TDS_CLASS_ORDERBY2}, {TDS_TOKEN_DYNAMIC2, TDS_CLASS_DYNAMIC2}, {TDS_TOKEN_MSG, TDS_CLASS_MSG},
    {TDS_TOKEN_OFFSET, TDS_CLASS_OFFSET}, {TDS_TOKEN_RETURNSTATUS, TDS_CLASS_RETURNSTATUS},
    {TDS_TOKEN_CURINFO, TDS_CLASS_CURINFO}, {TDS_TOKEN_COLNAME, TDS_CLASS_COLNAME},
    {TDS_TOKEN_EVENTNOTICE, TDS_CLASS_EVENTNOTICE}, {TDS_TOKEN_TABNAME, TDS_CLASS_TABNAME},
    {TDS_TOKEN_COLINFO, TDS_CLASS_COLINFO}, {TDS_TOKEN_OPTIONCMD, TDS_CLASS_OPTIONCMD},
    {TDS_TOKEN_ALTNAME, TDS_CLASS_ALTNAME}, {TDS_TOKEN_ALTFMT, TDS_CLASS_ALTFMT},
    {TDS_TOKEN_ORDERBY, TDS_CLASS_ORDERBY}, {TDS_TOKEN_ERROR, TDS_CLASS_EED}, {TDS_TOKEN_INFO, TDS_CLASS_EED},
    {TDS_TOKEN_EED, TDS_CLASS_EED}, {TDS_TOKEN_RETURNVALUE, TDS_CLASS_RETURNVALUE},
    {TDS_TOKEN_LOGINACK, TDS_CLASS_LOGINACK}, {TDS_TOKEN_CONTROL, TDS_CLASS_CONTROL},
    {TDS_TOKEN_ALTCONTROL, TDS_CLASS_CONTROL}, {TDS_TOKEN_ALTROW, TDS_CLASS_ALTROW}, {TDS_TOKEN_KEY, TDS_CLASS_KEY},
    {TDS_TOKEN_PARAMS, TDS_CLASS_PARAMS}, {TDS_TOKEN_ROW, TDS_CLASS_ROW}, {TDS_TOKEN_CAPABILITY, TDS_CLASS_CAPABILITY},
    {TDS_TOKEN_ENVCHANGE, TDS_CLASS_ENVCHANGE}, {TDS_TOKEN_DYNAMIC, TDS_CLASS_DYNAMIC},
    {TDS_TOKEN_DONE, TDS_CLASS_DONE}, {TDS_TOKEN_DONEPROC, TDS_CLASS_DONEPROC},
    {TDS_TOKEN_DONEINPROC, TDS_CLASS_DONEINPROC}, {TDS_TOKEN_CURFETCH, TDS_CLASS_CURFETCH},
    {TDS_TOKEN_LANGUAGE, TDS_CLASS_LANGUAGE},
};

// The byte a new object of each class is built with; 0 in this table means
// the requested byte (classes that serve several bytes), except EVENTNOTICE,
// which is built headerless.
constexpr uint8_t kClassByte[TDS_CLASS_COUNT] = {
    0, 0, 0, 0, 0, 0, TDS_TOKEN_ORDERBY2, TDS_TOKEN_DYNAMIC2, TDS_TOKEN_MSG, TDS_TOKEN_OFFSET, TDS_TOKEN_RETURNSTATUS,
    TDS_TOKEN_CURINFO, TDS_TOKEN_COLNAME, 0, TDS_TOKEN_TABNAME, TDS_TOKEN_COLINFO, TDS_TOKEN_OPTIONCMD,
    TDS_TOKEN_ALTNAME, TDS_TOKEN_ALTFMT, TDS_TOKEN_ORDERBY, 0, TDS_TOKEN_RETURNVALUE, TDS_TOKEN_LOGINACK,
    TDS_TOKEN_CONTROL, 0, 0, 0, 0, TDS_TOKEN_CAPABILITY, TDS_TOKEN_ENVCHANGE, TDS_TOKEN_DYNAMIC, 0, 0, 0,
    TDS_TOKEN_CURFETCH, TDS_TOKEN_LANGUAGE,
};

// Ranges of bytes accepted in a reply.
struct ByteRange {
    uint8_t first;
    uint8_t last;
};
// Both ends of a range are included, so {0x20, 0x23} accepts four bytes and {0x2A, 0x2A} one.
constexpr ByteRange kAccepted[] = {
    {0x20, 0x23}, {0x2A, 0x2A}, {0x60, 0x62}, {0x64, 0x65}, {0x78, 0x79}, {0x7C, 0x7C},
    {0x80, 0x86}, {0xA0, 0xA2}, {0xA4, 0xAF}, {0xCA, 0xCA}, {0xD1, 0xD1}, {0xD3, 0xD3},
    {0xD7, 0xD7}, {0xE0, 0xE0}, {0xE2, 0xE7}, {0xEC, 0xEC}, {0xEE, 0xEE}, {0xFD, 0xFF},
};

// Bytes whose built header holds no length (it travels elsewhere or not at
// all), and those with a 4-byte or a 1-byte length in the built header.
constexpr uint8_t kHeaderNoLength[] = {
    TDS_TOKEN_PARAMFMT2, TDS_TOKEN_LANGUAGE, TDS_TOKEN_ROWFMT2, TDS_TOKEN_LOGOUT, TDS_TOKEN_OFFSET,
    TDS_TOKEN_RETURNSTATUS, TDS_TOKEN_ORDERBY, TDS_TOKEN_KEY, TDS_TOKEN_ROW, TDS_TOKEN_ALTROW, TDS_TOKEN_PARAMS,
    TDS_TOKEN_PARAMFMT, TDS_TOKEN_ROWFMT, TDS_TOKEN_DONE, TDS_TOKEN_DONEPROC, TDS_TOKEN_DONEINPROC,
};
constexpr uint8_t kHeaderLength4[] = {TDS_TOKEN_CURDECLARE2, TDS_TOKEN_DYNAMIC2};
constexpr uint8_t kHeaderLength1[] = {TDS_TOKEN_MSG};

// Lookup tables indexed directly by token byte; with 256 entries any uint8_t is a valid index, so
// the lookups need no bounds check.
struct TokenTables {
    std::array<uint8_t, 256> poolClass{};
    std::array<uint8_t, 256> receiveClass{};
    std::array<bool, 256> accepted{};
    std::array<uint8_t, 256> headerLengthBytes{}; // length bytes a built header writes
};

// Builds the tables on the first call and answers the same constant object afterwards;
// initialisation of a function-local static is thread-safe in C++.
const TokenTables& tables()
{
    static const TokenTables t = [] {
        TokenTables r;
        for (const ClassEntry& e : kClassTable) {
            r.poolClass[e.tokenByte] = static_cast<uint8_t>(e.classIndex);
            r.receiveClass[e.tokenByte] = static_cast<uint8_t>(e.classIndex);
        }
        // These two must follow the loop above, which has just given both bytes their class.
        r.receiveClass[TDS_TOKEN_LANGUAGE] = 0;
        r.receiveClass[TDS_TOKEN_CURFETCH] = 0;
        for (const ByteRange& range : kAccepted) {
            // The counter is an int because the last range ends at 0xFF: a uint8_t would wrap to 0
            // and the loop would never end.
            for (int b = range.first; b <= range.last; ++b)
                r.accepted[b] = true;
        }
        // Two length bytes is the default, so the fill has to come before the exceptions below or
        // it would erase them.
        r.headerLengthBytes.fill(2);
        for (uint8_t b : kHeaderNoLength)
            r.headerLengthBytes[b] = 0;
        for (uint8_t b : kHeaderLength4)
            r.headerLengthBytes[b] = 4;
        for (uint8_t b : kHeaderLength1)
            r.headerLengthBytes[b] = 1;
        return r;
    }();
    return t;
}

} // namespace

// Reads the kind of length from the bits of the byte alone, without the tables. Examples: 0xFD has
// both 0x30 bits set and is fixed; 0xE5 gives a 2-byte length, 0x65 a 1-byte one, 0x61 a 4-byte
// one; 0xD1 is a row; 0x40 matches nothing and is an error.
TDSLengthKind tdsLengthKind(uint8_t b)
{
    if ((b & 0x30) == 0x30)
        return TDS_LEN_FIXED;
    if ((b & 0x30) == 0x20 || (b & 0xF0) == 0x80) {
        if (b >= 0x80)
            return TDS_LEN_2;
        // Below 0x80 the 0x0C bits choose the width: 0x61 has them clear (4 bytes), 0x65 has 0x04
        // set (1 byte).
        return (b & 0x0C) == 0 ? TDS_LEN_4 : TDS_LEN_1;
    }
    if ((b & 0xE0) == 0xC0)
        return TDS_LEN_ROW;
    return TDS_LEN_ERROR;
}

// Zero covers fixed, row and error kinds alike, so a caller that must tell them apart needs
// tdsLengthKind.
int tdsLengthFieldWidth(uint8_t b)
{
    switch (tdsLengthKind(b)) {
    case TDS_LEN_1: return 1;
    case TDS_LEN_2: return 2;
    case TDS_LEN_4: return 4;
    default: return 0;
    }
}

// Bits 2 and 3 are the exponent, so the result is 1, 2, 4 or 8: 0x79 gives 2 and a length of 4,
// 0xFD gives 3 and a length of 8. The kind is not checked here; the result has meaning only for
// TDS_LEN_FIXED bytes.
uint32_t tdsFixedTokenLength(uint8_t b)
{
    return 1u << ((b >> 2) & 3);
}

uint32_t tdsPoolClassIndex(uint8_t b)
{
    return tables().poolClass[b];
}

uint32_t tdsReceiveClassIndex(uint8_t b)
{
    return tables().receiveClass[b];
}

// Acceptance is separate from having a class: more bytes are accepted than the class table lists,
// so an accepted byte can still have receive class 0.
bool tdsIsAcceptedTokenByte(uint8_t b)
{
    return tables().accepted[b];
}

uint8_t tdsClassTokenByte(uint32_t classIndex, uint8_t requested)
{
    // The upper bound also keeps the kClassByte lookup below inside its array.
    if (classIndex == TDS_CLASS_NONE || classIndex >= TDS_CLASS_COUNT)
        return requested;
    if (classIndex == TDS_CLASS_EVENTNOTICE)
        return 0;
    uint8_t b = kClassByte[classIndex];
    return b != 0 ? b : requested;
}

// ---------------------------------------------------------------------------

TDSToken::TDSToken() = default;

TDSToken::TDSToken(uint8_t tokenByte)
{
    setTokenByte(tokenByte);
}

TDSToken::~TDSToken()
{
    wipeSecret();
    ramFree(m_buffer);
}

// Clears the whole capacity rather than the used part, since an earlier, longer body may have left
// bytes beyond m_used. It relies on m_buffer and m_capacity still describing the same block, so it
// must run before either is changed.
void TDSToken::wipeSecret()
{
    if (m_secret && m_buffer != nullptr)
        memWipe(m_buffer, m_capacity);
}

int TDSToken::parse()
{
    return 0;
}

void TDSToken::setBodyStart()
{
    m_cursor = bodyStart();
}

void TDSToken::resetBody() {}

void TDSToken::clear() {}

// Resets the per-use state but keeps the buffer and its capacity for reuse. The old bytes stay in
// it; m_used at 0 and the null cursor make the next write start afresh.
void TDSToken::reinit()
{
    m_bodyLength = 0;
    m_refCount = 0;
    m_cursor = nullptr;
    m_used = 0;
    m_next = nullptr;
    m_held = 0;
    m_fixedBodyLength = 0;
    m_packetType = 15;
    m_sendFlags = 0;
    // A recycled object starts from the built layout of its byte, whatever
    // layout it was last read with.
    m_headerLength = headerLength(m_tokenByte);
}

int TDSToken::restartRow()
{
    setBodyStart();
    return 0;
}

// Size of a built header, token byte included: 3 is the byte plus a 2-byte length, 2 the byte plus
// a 1-byte length, 5 the byte plus four more. Byte 0 means no header at all.
int TDSToken::headerLength(uint8_t b)
{
    if (b == 0)
        return 0;
    if ((b >= 0xC0 && b <= 0xDF) || b == TDS_TOKEN_LOGOUT || b == TDS_TOKEN_LANGUAGE)
        return 1;
    if (b == TDS_TOKEN_MSG)
        return 2;
    if (b == TDS_TOKEN_PARAMFMT2 || b == TDS_TOKEN_CURDECLARE2 || b == TDS_TOKEN_ROWFMT2 || b == TDS_TOKEN_DYNAMIC2 ||
        b == TDS_TOKEN_RETURNSTATUS)
        return 5;
    return 3;
}

void TDSToken::setTokenByte(uint8_t tokenByte)
{
    m_tokenByte = tokenByte;
    m_headerLength = headerLength(tokenByte);
}

// Takes the header length from the caller instead of deriving it from the byte; reinit later
// restores the derived one.
void TDSToken::setReceivedLayout(uint8_t tokenByte, int headerLength)
{
    m_tokenByte = tokenByte;
    m_headerLength = headerLength;
}

// Makes room for total bytes (0 means header plus current body length) and writes the token byte
// and length. Growing replaces the buffer without copying, so the body must be written after this
// call, as fillParams does. Afterwards m_used counts the header only and the cursor stands at the
// body. Answers -2 when memory runs out, leaving no buffer and zero capacity.
int TDSToken::writeHeader(uint32_t total)
{
    m_used = 0;
    uint32_t header = static_cast<uint32_t>(m_headerLength);
    if (total == 0)
        total = header + m_bodyLength;
    if (total < header)
        total = header;
    if (m_capacity < total) {
        wipeSecret();
        ramFree(m_buffer);
        m_buffer = static_cast<uint8_t*>(ramAlloc(total));
        if (m_buffer == nullptr) {
            m_capacity = 0;
            m_cursor = nullptr;
            return -2;
        }
        m_capacity = total;
    }
    m_used = header;
    m_cursor = m_buffer + header;
    // A headerless token has no byte to write, and with an empty body it may have no buffer
    // either.
    if (m_tokenByte == 0)
        return 0;
    m_buffer[0] = m_tokenByte;
    uint32_t width = tables().headerLengthBytes[m_tokenByte];
    if (width + 1 > header)
        return 0; // a header without room for a length carries none
    if (width == 4)
        tdsPutInt4(m_buffer + 1, m_bodyLength);
    else if (width == 2)
        tdsPutInt2(m_buffer + 1, static_cast<uint16_t>(m_bodyLength));
    else if (width == 1)
        m_buffer[1] = static_cast<uint8_t>(m_bodyLength);
    return 0;
}

// The length is stored first because writeHeader writes m_bodyLength into the header.
int TDSToken::setBodyLength(uint32_t length)
{
    m_bodyLength = length;
    return writeHeader(static_cast<uint32_t>(m_headerLength) + length);
}

// Copies count bytes to position (null: the cursor) and answers the place just after them, or null
// when nothing was written. The cursor does not advance, so successive appends must pass on the
// returned pointer. Growth moves the buffer: older pointers become stale, and data must not point
// into this token's own buffer. m_bodyLength and the header's length are left alone.
uint8_t* TDSToken::appendBytes(uint8_t* position, const void* data, uint32_t count)
{
    if (count == 0 || data == nullptr)
        return nullptr;
    if (position == nullptr) {
        if (m_cursor == nullptr)
            setBodyStart();
        position = m_cursor;
    }
    // Offset of the write; a position outside the buffer writes nothing.
    std::size_t offset = static_cast<std::size_t>(m_headerLength);
    if (m_buffer != nullptr) {
        // A position exactly at the end of the capacity is allowed: that is how a full buffer is
        // extended.
        if (position < m_buffer || position > m_buffer + m_capacity)
            return nullptr;
        offset = static_cast<std::size_t>(position - m_buffer);
    }
    if (m_used < static_cast<uint32_t>(m_headerLength) && m_buffer == nullptr)
        m_used = static_cast<uint32_t>(m_headerLength);
    // The sums are 64-bit so that they cannot wrap before the limit check. With a 3-byte header,
    // no buffer yet and 10 bytes to add, need and grownUsed are both 13, and 13 bytes are
    // allocated.
    uint64_t need = static_cast<uint64_t>(offset) + count;
    uint64_t grownUsed = static_cast<uint64_t>(m_used) + count;
    uint64_t size = need > grownUsed ? need : grownUsed;
    if (size > UINT32_MAX) {
        ramNoMemory();
        return nullptr;
    }
    if (size > m_capacity) {
        auto* grown = static_cast<uint8_t*>(ramAlloc(static_cast<std::size_t>(size)));
        if (grown == nullptr)
            return nullptr;
        // Zeroing gives defined content to any gap between the bytes carried over and the new
        // ones. Only the first m_used bytes are carried over.
        std::memset(grown, 0, static_cast<std::size_t>(size));
        if (m_buffer != nullptr)
            std::memcpy(grown, m_buffer, m_used < m_capacity ? m_used : m_capacity);
        // The cursor is kept as an offset, since the block it points into is about to be freed.
        std::size_t cursorOffset = m_cursor != nullptr && m_buffer != nullptr
                                       ? static_cast<std::size_t>(m_cursor - m_buffer)
                                       : static_cast<std::size_t>(m_headerLength);
        // A first buffer made here has not been through writeHeader, so the token byte is set now;
        // the length field stays zero.
        if (m_buffer == nullptr && m_tokenByte != 0 && m_headerLength > 0)
            grown[0] = m_tokenByte;
        wipeSecret();
        ramFree(m_buffer);
        m_buffer = grown;
        m_capacity = static_cast<uint32_t>(size);
        m_cursor = m_buffer + cursorOffset;
    }
    std::memcpy(m_buffer + offset, data, count);
    m_used = static_cast<uint32_t>(grownUsed);
    return m_buffer + offset + count;
}

// Drops one reference and answers how many remain. At zero, or when none was ever taken, the token
// goes back to its owner's pool; the caller must not use it afterwards.
uint32_t TDSToken::release()
{
    if (m_refCount > 0)
        --m_refCount;
    if (m_refCount > 0)
        return m_refCount;
    // A secret does not outlive its last use, in a pool or freed.
    wipeSecret();
    // Cleared only after the wipe, which tests this flag.
    m_secret = false;
    // A recorded pool index takes precedence over the one derived from the current token byte.
    uint32_t index = m_poolIndex != TDS_CLASS_NONE ? m_poolIndex : tdsPoolClassIndex(m_tokenByte);
    TDSCommunication::returnTokenToPool(m_owner, index, this);
    return 0;
}
