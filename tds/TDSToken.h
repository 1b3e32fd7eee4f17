// TDSToken: the base of every TDS token object (its buffer of header and
// body, counted references, pooling), and the token-byte tables: header
// length, the width of the length field on the wire, and the class index
// that picks a token's class and pool.
#pragma once

#include "tds/command/TDSCursor.h"
#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

class TDSCommunication;
class TDSDataToken;
class TDSToken;

// Class indexes: each names a token class and the free pool of its objects.
enum : uint32_t {
    TDS_CLASS_NONE = 0,
    TDS_CLASS_PARAMFMT = 1,
    TDS_CLASS_PARAMFMT2 = 2,
    TDS_CLASS_ROWFMT = 3,
    TDS_CLASS_ROWFMT2 = 4,
    TDS_CLASS_COLFMT = 5,
    TDS_CLASS_ORDERBY2 = 6,
    TDS_CLASS_DYNAMIC2 = 7,
    TDS_CLASS_MSG = 8,
    TDS_CLASS_OFFSET = 9,
    TDS_CLASS_RETURNSTATUS = 10,
    TDS_CLASS_CURINFO = 11,
    TDS_CLASS_COLNAME = 12,
    TDS_CLASS_EVENTNOTICE = 13,
    TDS_CLASS_TABNAME = 14,
    TDS_CLASS_COLINFO = 15,
    TDS_CLASS_OPTIONCMD = 16,
    TDS_CLASS_ALTNAME = 17,
    TDS_CLASS_ALTFMT = 18,
    TDS_CLASS_ORDERBY = 19,
    TDS_CLASS_EED = 20,        // EED, ERROR and INFO
    TDS_CLASS_RETURNVALUE = 21,
    TDS_CLASS_LOGINACK = 22,
    TDS_CLASS_CONTROL = 23,    // CONTROL and ALTCONTROL
    TDS_CLASS_ALTROW = 24,
    TDS_CLASS_KEY = 25,
    TDS_CLASS_PARAMS = 26,
    TDS_CLASS_ROW = 27,
    TDS_CLASS_CAPABILITY = 28,
    TDS_CLASS_ENVCHANGE = 29,
    TDS_CLASS_DYNAMIC = 30,
    TDS_CLASS_DONE = 31,
    TDS_CLASS_DONEPROC = 32,
    TDS_CLASS_DONEINPROC = 33,
    TDS_CLASS_CURFETCH = 34,   // pool table only
    TDS_CLASS_LANGUAGE = 35,   // pool table only
    TDS_CLASS_COUNT = 36,
};

// Token bytes, the one list of them: the library, the results loop and the
// driver name a token by these.
enum : uint8_t {
    TDS_TOKEN_PARAMFMT2 = 0x20,
    TDS_TOKEN_LANGUAGE = 0x21,
    TDS_TOKEN_ORDERBY2 = 0x22,
    TDS_TOKEN_CURDECLARE2 = 0x23,
    TDS_TOKEN_ROWFMT2 = 0x61,
    TDS_TOKEN_DYNAMIC2 = 0x62,
    TDS_TOKEN_MSG = 0x65,
    TDS_TOKEN_LOGOUT = 0x71,
    TDS_TOKEN_OFFSET = 0x78,
    TDS_TOKEN_RETURNSTATUS = 0x79,
    TDS_TOKEN_CURCLOSE = 0x80,
    TDS_TOKEN_CURDELETE = 0x81,
    TDS_TOKEN_CURFETCH = 0x82,
    TDS_TOKEN_CURINFO = 0x83,
    TDS_TOKEN_CUROPEN = 0x84,
    TDS_TOKEN_CURUPDATE = 0x85,
    TDS_TOKEN_CURDECLARE = 0x86,
    TDS_TOKEN_COLNAME = 0xA0,
    TDS_TOKEN_COLFMT = 0xA1,
    TDS_TOKEN_EVENTNOTICE = 0xA2,
    TDS_TOKEN_TABNAME = 0xA4,
    TDS_TOKEN_COLINFO = 0xA5,
    TDS_TOKEN_OPTIONCMD = 0xA6,
    TDS_TOKEN_ALTNAME = 0xA7,
    TDS_TOKEN_ALTFMT = 0xA8,
    TDS_TOKEN_ORDERBY = 0xA9,
    TDS_TOKEN_ERROR = 0xAA,
    TDS_TOKEN_INFO = 0xAB,
    TDS_TOKEN_RETURNVALUE = 0xAC,
    TDS_TOKEN_LOGINACK = 0xAD,
    TDS_TOKEN_CONTROL = 0xAE,
    TDS_TOKEN_ALTCONTROL = 0xAF,
    TDS_TOKEN_KEY = 0xCA,
    TDS_TOKEN_ROW = 0xD1,
    TDS_TOKEN_ALTROW = 0xD3,
    TDS_TOKEN_PARAMS = 0xD7,
    TDS_TOKEN_CAPABILITY = 0xE2,
    TDS_TOKEN_ENVCHANGE = 0xE3,
    TDS_TOKEN_EED = 0xE5,
    TDS_TOKEN_DBRPC = 0xE6,
    TDS_TOKEN_DYNAMIC = 0xE7,
    TDS_TOKEN_PARAMFMT = 0xEC,
    TDS_TOKEN_ROWFMT = 0xEE,
    TDS_TOKEN_DONE = 0xFD,
    TDS_TOKEN_DONEPROC = 0xFE,
    TDS_TOKEN_DONEINPROC = 0xFF,
};

// Bits of a DONE-family status word.
enum : uint16_t {
    TDS_DONE_MORE = 0x01,
    TDS_DONE_ERROR = 0x02,
    TDS_DONE_INXACT = 0x04,  // a transaction is open after the statement
    TDS_DONE_COUNT = 0x10,
    TDS_DONE_ATTN = 0x20,
};

// How a token's length travels on the wire.
enum TDSLengthKind : int {
    TDS_LEN_FIXED = 0,  // no length field: 1, 2, 4 or 8 body bytes by the byte
    TDS_LEN_1 = 1,      // a 1-byte length
    TDS_LEN_2 = 2,      // a 2-byte little-endian length
    TDS_LEN_4 = 4,      // a 4-byte little-endian length
    TDS_LEN_ROW = 5,    // no length field: the body follows from the format
    TDS_LEN_ERROR = 6,  // not a token byte
};

// Largest body a 4-byte length may announce; a longer one is refused so that
// the server cannot choose the size of an allocation.
constexpr uint32_t TDS_MAX_TOKEN_BODY = 16u * 1024u * 1024u;

// The length-field rule of a token byte, and its width in bytes (0 for the
// fixed, row and error kinds).
TDSLengthKind tdsLengthKind(uint8_t tokenByte);
int tdsLengthFieldWidth(uint8_t tokenByte);
// Body length of a fixed-length token byte: 1 << ((b >> 2) & 3).
uint32_t tdsFixedTokenLength(uint8_t tokenByte);
// Class index by token byte: the pool table (where a token goes back to) and
// the receive table (which class a received byte is read into).
uint32_t tdsPoolClassIndex(uint8_t tokenByte);
uint32_t tdsReceiveClassIndex(uint8_t tokenByte);
// Bytes that readToken accepts in a reply.
bool tdsIsAcceptedTokenByte(uint8_t tokenByte);
// The token byte a new object of a class index is constructed with, for a
// requested byte (the byte itself for the classes that serve several).
uint8_t tdsClassTokenByte(uint32_t classIndex, uint8_t requested);
// Makes a new token object of a class index (1 to 35); null for other
// indexes or out of memory (posted).
TDSToken* tdsNewToken(uint32_t classIndex, uint8_t tokenByte);

class TDSToken : public VoObject {
public:
    TDSToken();
    explicit TDSToken(uint8_t tokenByte);
    ~TDSToken() override;
    TDSToken(const TDSToken&) = delete;
    TDSToken& operator=(const TDSToken&) = delete;

    // Reads the body's fields. Classes choose their layout from tokenByte(),
    // which is always the byte the token was read with. 0, or -1 for a
    // malformed body (never reading past it), -2 out of memory.
    virtual int parse();
    // What the last parse that answered -1 found wrong, where it can say
    // more than that the body is malformed (a column and its fault); null
    // otherwise.
    virtual const char* parseFault() const { return nullptr; }
    // The library error code of that fault; 0 for a format of a length its
    // datatype never has.
    virtual int32_t parseFaultCode() const { return 0; }
    // Cursor at the start of the body.
    virtual void setBodyStart();
    // After a held token was sent: prepare it to be filled again.
    virtual void resetBody();
    // Before going back to a pool: drop what parse made or referenced.
    virtual void clear();
    // When taken from a pool: back to the constructed state (the buffer, its
    // capacity, the owner and the token byte stay).
    virtual void reinit();
    // A ROW, PARAMS or KEY token read again for the next row; the data
    // tokens rewind themselves. The base answers 0.
    virtual int restartRow();
    // The token as a data token (ROW, ALTROW, PARAMS, KEY), or null: the
    // typed slot of the row path, in place of a cast by run-time type.
    virtual TDSDataToken* asDataToken() { return nullptr; }
    virtual const TDSDataToken* asDataToken() const { return nullptr; }

    // Header length for building a token of a byte: the part of the buffer
    // before the body.
    static int headerLength(uint8_t tokenByte);

    // Prepares the buffer for total bytes (0: header + body length). 0, or -2
    // when the buffer cannot be allocated (capacity 0).
    int writeHeader(uint32_t total);
    // Appends at position (null: the cursor); answers the position after the
    // bytes, or null when nothing was appended (count 0, no data, no memory).
    uint8_t* appendBytes(uint8_t* position, const void* data, uint32_t count);
    // Body length, then writeHeader for the header and that body.
    int setBodyLength(uint32_t length);
    uint8_t* bodyStart() const { return m_buffer != nullptr ? m_buffer + m_headerLength : nullptr; }
    // Bounds-checked reader over the body as it stands.
    TDSCursor bodyCursor() const { return TDSCursor(bodyStart(), m_bodyLength); }

    // Counted references. release drops one; at 0 the token goes back to its
    // owner's pool, or is deleted when it has none. Answers the references
    // left.
    void addRef() { ++m_refCount; }
    uint32_t release();
    uint32_t refCount() const { return m_refCount; }

    // Byte and layout. setTokenByte uses the building header length; the
    // reader sets the layout of the byte it read with setReceivedLayout.
    uint8_t tokenByte() const { return m_tokenByte; }
    void setTokenByte(uint8_t tokenByte);
    void setReceivedLayout(uint8_t tokenByte, int headerLength);
    int headerSize() const { return m_headerLength; }

    uint8_t* buffer() const { return m_buffer; }
    uint8_t* cursor() const { return m_cursor; }
    void setCursor(uint8_t* cursor) { m_cursor = cursor; }
    uint32_t bodyLength() const { return m_bodyLength; }
    uint32_t capacity() const { return m_capacity; }
    uint32_t used() const { return m_used; }
    void setUsed(uint32_t used) { m_used = used; }
    // Bytes sent for this token: header and body.
    uint32_t wireLength() const { return static_cast<uint32_t>(m_headerLength) + m_bodyLength; }

    TDSCommunication* owner() const { return m_owner; }
    void setOwner(TDSCommunication* owner, uint32_t poolIndex)
    {
        m_owner = owner;
        m_poolIndex = poolIndex;
    }
    uint32_t poolIndex() const { return m_poolIndex; }
    TDSToken* next() const { return m_next; }
    void setNext(TDSToken* next) { m_next = next; }
    int held() const { return m_held; }
    void setHeld(int held) { m_held = held; }
    // The buffer holds a secret (the login record's password): it is wiped
    // before it is freed, regrown or the token goes back to its pool.
    void setSecret() { m_secret = true; }
    bool secret() const { return m_secret; }
    uint8_t packetType() const { return m_packetType; }
    void setPacketType(uint8_t type) { m_packetType = type; }
    uint8_t sendFlags() const { return m_sendFlags; }
    void setSendFlags(uint8_t flags) { m_sendFlags = flags; }
    uint32_t fixedBodyLength() const { return m_fixedBodyLength; }
    void setFixedBodyLength(uint32_t length) { m_fixedBodyLength = length; }
    // Compute id of an ALTROW, read ahead of its row.
    uint16_t computeId() const { return m_computeId; }
    void setComputeId(uint16_t id) { m_computeId = id; }

protected:
    uint8_t* m_cursor = nullptr;
    uint8_t m_tokenByte = 0;
    int m_held = 0;
    uint8_t* m_buffer = nullptr;
    uint32_t m_bodyLength = 0;
    uint32_t m_capacity = 0;
    uint32_t m_used = 0;
    TDSCommunication* m_owner = nullptr;
    TDSToken* m_next = nullptr;
    uint8_t m_packetType = 15;
    uint8_t m_sendFlags = 0;
    uint32_t m_refCount = 0;
    uint32_t m_fixedBodyLength = 0;
    int m_headerLength = 0;
    uint32_t m_poolIndex = TDS_CLASS_NONE;
    uint16_t m_computeId = 0;
    bool m_secret = false;

private:
    void wipeSecret();
};
