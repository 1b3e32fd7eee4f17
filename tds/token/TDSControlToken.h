// Control tokens of a TDS 5.0 reply and the few the session sends: the DONE
// family, the login acknowledgement, capabilities, messages with parameters
// (MSG), option commands, logout, return status and return values, CONTROL,
// and the tokens that are read whole and not interpreted (ORDERBY, ORDERBY2,
// COLINFO, OFFSET, EVENTNOTICE).
//
// A parse stores pointers into the token's own body (nothing is copied) and
// reads every byte through the bounds-checked cursor: 0, -1 for a malformed
// body (nothing read past it), -2 out of memory. Builders answer 0, -2 when
// the buffer cannot be made, -10 for an argument the wire cannot carry.
#pragma once

#include "tds/TDSToken.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// DONE 0xFD, DONEPROC 0xFE, DONEINPROC 0xFF: status (2), transaction state
// (2), row count (4, signed).

// Transaction state of a DONE-family token when the server aborted the
// transaction.
constexpr uint16_t TDS_DONE_TRAN_ABORTED = 3;

class TDSDoneToken : public TDSToken {
public:
    explicit TDSDoneToken(uint8_t tokenByte = TDS_TOKEN_DONE);

    int parse() override;
    void reinit() override;

    // Builds the 8-byte body; the header is the token byte alone, as on the
    // wire. 0 or -2.
    int setDone(uint16_t status, uint16_t transactionState, int32_t rowCount);

    // Null before a parse.
    const uint8_t* body() const { return m_body; }
    uint16_t status() const;
    uint16_t transactionState() const;
    // The count as the wire has it: unsigned, 0 to 4294967295.
    uint32_t rowCount() const;

private:
    const uint8_t* m_body = nullptr;
};

// ---------------------------------------------------------------------------
// LOGINACK 0xAD: status (1), TDS version (4), server program name (1 + n),
// server program version (4).

class TDSLoginAckToken : public TDSToken {
public:
    TDSLoginAckToken();

    int parse() override;
    void reinit() override;

    // Each is null (0) before a parse.
    const uint8_t* body() const { return m_body; }
    uint8_t status() const { return m_body != nullptr ? m_body[0] : 0; }
    // 4 bytes; the first is the TDS major version.
    const uint8_t* tdsVersion() const { return m_body != nullptr ? m_body + 1 : nullptr; }
    const uint8_t* programName() const { return m_programName; }
    uint8_t programNameLength() const { return m_programNameLength; }
    // 4 bytes a.b.c.d.
    const uint8_t* programVersion() const { return m_programVersion; }

private:
    void resetFields();

    const uint8_t* m_body = nullptr;
    const uint8_t* m_programName = nullptr;
    uint8_t m_programNameLength = 0;
    const uint8_t* m_programVersion = nullptr;
};

// ---------------------------------------------------------------------------
// CAPABILITY 0xE2: one or two bitmaps, each a type byte (1 request, anything
// else response), a length byte and that many bitmap bytes.

class TDSCapabilityToken : public TDSToken {
public:
    TDSCapabilityToken();

    int parse() override;
    void reinit() override;

    // Body: for each bitmap given (request first), its type, the length 11
    // and its 11 bytes; then parses it. The session passes types 1 and 2. 0, -2, or -10 when neither bitmap is
    // given.
    int setBitmaps(uint8_t requestType, const uint8_t* requestBitmap, uint8_t responseType,
                   const uint8_t* responseBitmap);

    // Null (0) when the token carries no such bitmap.
    const uint8_t* requestBitmap() const { return m_request; }
    uint8_t requestLength() const { return m_requestLength; }
    uint8_t requestType() const { return m_requestType; }
    const uint8_t* responseBitmap() const { return m_response; }
    uint8_t responseLength() const { return m_responseLength; }
    uint8_t responseType() const { return m_responseType; }

    // Bit n of a bitmap is bit n % 8 of its byte (length - 1 - n / 8). 1 when
    // set, 0 when clear or beyond the bitmap.
    static int bitmapBit(const uint8_t* bitmap, uint8_t length, uint32_t bit);
    int hasRequestBit(uint32_t bit) const { return bitmapBit(m_request, m_requestLength, bit); }
    int hasResponseBit(uint32_t bit) const { return bitmapBit(m_response, m_responseLength, bit); }

private:
    const uint8_t* m_response = nullptr;
    uint8_t m_responseLength = 0;
    uint8_t m_responseType = 0;
    const uint8_t* m_request = nullptr;
    uint8_t m_requestLength = 0;
    uint8_t m_requestType = 0;
};

// ---------------------------------------------------------------------------
// MSG 0x65 (1-byte length, 3): status (1; non-zero: a parameter format and a
// PARAMS token follow), message id (2).

enum : uint16_t {
    TDS_MSG_ID_ENCRYPTED_PASSWORD = 1, // the server asks for the encrypted password
    TDS_MSG_ID_SECURITY_SESSION = 11,  // a security-service login exchange
};

class TDSMSGToken : public TDSToken {
public:
    TDSMSGToken();
    ~TDSMSGToken() override;

    int parse() override;
    void clear() override;
    void reinit() override;

    // Builds the 3-byte body and parses it. 0 or -2.
    int setMessage(uint8_t status, uint16_t messageId);

    uint8_t status() const { return m_status != nullptr ? *m_status : 0; }
    uint16_t messageId() const;
    const uint8_t* statusPointer() const { return m_status; }
    const uint8_t* messageIdPointer() const { return m_messageId; }

    // The parameter format (PARAMFMT or PARAMFMT2) and the PARAMS token that
    // followed; each set takes over the caller's reference and releases the
    // one held before. clear releases both.
    TDSToken* paramFormat() const { return m_paramFormat; }
    TDSToken* paramData() const { return m_paramData; }
    void setParamFormat(TDSToken* token);
    void setParamData(TDSToken* token);

private:
    const uint8_t* m_status = nullptr;
    const uint8_t* m_messageId = nullptr;
    TDSToken* m_paramFormat = nullptr;
    TDSToken* m_paramData = nullptr;
};

// ---------------------------------------------------------------------------
// OPTIONCMD 0xA6: command (1), option (1), argument length (1), argument.

class TDSOptionCMDToken : public TDSToken {
public:
    TDSOptionCMDToken();

    int parse() override;
    void reinit() override;

    // Builds the body (3 + argument length bytes) and parses it. 0, -2, or
    // -10 for an argument above 255 bytes or a missing one.
    int setOption(uint8_t command, uint8_t option, uint32_t argumentLength, const uint8_t* argument);

    uint8_t command() const { return m_command != nullptr ? *m_command : 0; }
    uint8_t option() const { return m_option != nullptr ? *m_option : 0; }
    uint8_t argumentLength() const { return m_argumentLength != nullptr ? *m_argumentLength : 0; }
    // Null when the argument is empty.
    const uint8_t* argument() const { return m_argument; }

private:
    const uint8_t* m_command = nullptr;
    const uint8_t* m_option = nullptr;
    const uint8_t* m_argumentLength = nullptr;
    const uint8_t* m_argument = nullptr;
};

// ---------------------------------------------------------------------------
// LOGOUT 0x71: one option byte, always 0. Constructed by the logout code,
// deleted after sending.

class TDSLogoutToken : public TDSToken {
public:
    TDSLogoutToken();
    // Builds the body: 0x71 and the option byte. 0 or -2.
    int setOption(uint8_t option = 0);
};

// ---------------------------------------------------------------------------
// RETURNSTATUS 0x79: the procedure's return status (4, signed).

class TDSReturnStatusToken : public TDSToken {
public:
    TDSReturnStatusToken();

    int parse() override;
    void reinit() override;

    const uint8_t* valuePointer() const { return m_value; }
    int32_t value() const;

private:
    const uint8_t* m_value = nullptr;
};

// ---------------------------------------------------------------------------
// RETURNVALUE 0xAC: name (1 + n), status (1), user type (4), datatype (1),
// length information and data length by datatype class, value. No locale.

class TDSReturnValueToken : public TDSToken {
public:
    TDSReturnValueToken();

    // 0, or -1 for a malformed body, a declared length its datatype never
    // has, or a value longer than its declared length (both noted).
    int parse() override;
    const char* parseFault() const override { return m_fault[0] != 0 ? m_fault : nullptr; }
    int32_t parseFaultCode() const override { return m_faultCode; }
    void reinit() override;

    // Null when the name is empty.
    const uint8_t* name() const { return m_name; }
    uint8_t nameLength() const { return m_nameLength != nullptr ? *m_nameLength : 0; }
    uint8_t status() const { return m_status != nullptr ? *m_status : 0; }
    uint32_t userType() const;
    uint8_t datatype() const { return m_datatype != nullptr ? *m_datatype : 0; }
    // Declared length: the 1-byte or 4-byte length information, the fixed
    // size of a fixed type.
    uint32_t getMaxLength() const { return m_maxLength; }
    uint8_t precision() const { return m_precision != nullptr ? *m_precision : 0; }
    uint8_t scale() const { return m_scale != nullptr ? *m_scale : 0; }
    // Bytes of the value (0 for NULL); the fixed size for fixed types.
    uint32_t getDataLength() const { return m_dataLength; }
    // The value's bytes (getDataLength of them); null for a NULL value.
    const uint8_t* value() const { return m_dataLength != 0 ? m_value : nullptr; }
    // Where the value would start, also for an empty one.
    const uint8_t* valuePosition() const { return m_value; }

private:
    void reinitFields();

    const uint8_t* m_nameLength = nullptr;
    const uint8_t* m_name = nullptr;
    const uint8_t* m_status = nullptr;
    const uint8_t* m_userType = nullptr;
    const uint8_t* m_datatype = nullptr;
    const uint8_t* m_lengthInfo = nullptr;
    const uint8_t* m_precision = nullptr;
    const uint8_t* m_scale = nullptr;
    const uint8_t* m_dataLengthField = nullptr;
    const uint8_t* m_value = nullptr;
    uint32_t m_maxLength = 0;
    uint32_t m_dataLength = 0;
    // The parameter, its datatype and lengths, when the last parse found
    // its declared length or its value's length wrong; empty otherwise.
    char m_fault[112] = {};
    int32_t m_faultCode = 0;
};

// ---------------------------------------------------------------------------
// CONTROL 0xAE (ALTCONTROL 0xAF is read into the same class): per column a
// format length byte and a format text.

class TDSControlToken : public TDSToken {
public:
    explicit TDSControlToken(uint8_t tokenByte = TDS_TOKEN_CONTROL);

    int parse() override;
    void reinit() override;

    // Null for an empty body.
    const uint8_t* body() const { return m_body; }
    // One byte after the body start: the first format text.
    const uint8_t* firstFormat() const { return m_firstFormat; }
    // Format texts in the body.
    uint32_t formatCount() const { return m_formatCount; }

private:
    const uint8_t* m_body = nullptr;
    const uint8_t* m_firstFormat = nullptr;
    uint32_t m_formatCount = 0;
};

// ---------------------------------------------------------------------------
// Tokens read whole and not interpreted; the command keeps ORDERBY and
// ORDERBY2.

class TDSOrderByToken : public TDSToken {
public:
    TDSOrderByToken() : TDSToken(TDS_TOKEN_ORDERBY) {}
};

class TDSOrderBy2Token : public TDSToken {
public:
    TDSOrderBy2Token() : TDSToken(TDS_TOKEN_ORDERBY2) {}
};

class TDSCOLInfoToken : public TDSToken {
public:
    TDSCOLInfoToken() : TDSToken(TDS_TOKEN_COLINFO) {}
};

class TDSOffsetToken : public TDSToken {
public:
    TDSOffsetToken() : TDSToken(TDS_TOKEN_OFFSET) {}
};

// Constructed headerless; the reader gives it the byte it reads.
class TDSEventNoticeToken : public TDSToken {
public:
    TDSEventNoticeToken() : TDSToken(0) {}
};
