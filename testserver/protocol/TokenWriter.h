// Builders of the reply tokens the server sends: login acknowledgement,
// environment changes, capabilities, completion, messages, row formats and
// rows. Each writes one whole token into the reply.
#pragma once

#include "testserver/sql/DataTypes.h"
#include "testserver/protocol/PacketIO.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ts {

// Token bytes.
enum : uint8_t {
    TOK_PARAMFMT2 = 0x20, TOK_LANGUAGE = 0x21, TOK_ROWFMT2 = 0x61, TOK_MSG = 0x65,
    TOK_LOGOUT = 0x71, TOK_RETURNSTATUS = 0x79, TOK_OPTIONCMD = 0xA6, TOK_LOGINACK = 0xAD,
    TOK_ROW = 0xD1, TOK_PARAMS = 0xD7, TOK_CAPABILITY = 0xE2, TOK_ENVCHANGE = 0xE3,
    TOK_EED = 0xE5, TOK_DBRPC = 0xE6, TOK_PARAMFMT = 0xEC, TOK_ROWFMT = 0xEE,
    TOK_DONE = 0xFD, TOK_DONEPROC = 0xFE, TOK_DONEINPROC = 0xFF,
    TOK_CURCLOSE = 0x80, TOK_CURDELETE = 0x81, TOK_CURFETCH = 0x82, TOK_CURINFO = 0x83, TOK_CUROPEN = 0x84,
    TOK_CURUPDATE = 0x85, TOK_CURDECLARE = 0x86, TOK_CURDECLARE2 = 0x23, TOK_DYNAMIC = 0xE7, TOK_DYNAMIC2 = 0x62,
};

// Bytes of each capability bitmap of the login's answer (bits 0 to 95).
constexpr std::size_t kCapabilityBitmapBytes = 12;

// DONE status bits.
enum : uint16_t {
    DONE_FINAL = 0x00, DONE_MORE = 0x01, DONE_ERROR = 0x02, DONE_INXACT = 0x04,
    DONE_PROC = 0x08, DONE_COUNT = 0x10, DONE_ATTN = 0x20,
};

// Transaction state carried by DONE and EED.
enum : uint16_t { TRAN_NONE = 0, TRAN_IN_PROGRESS = 1, TRAN_ABORTED = 3 };

// Environment change types.
enum : uint8_t { ENV_DATABASE = 1, ENV_LANGUAGE = 2, ENV_CHARSET = 3, ENV_PACKETSIZE = 4 };

// LOGINACK status values.
enum : uint8_t { LOGIN_ACCEPTED = 5, LOGIN_REFUSED = 6 };

struct ServerMessage {
    int32_t number = 0;
    uint8_t state = 1;
    uint8_t severity = 10;
    std::string sqlState = "ZZZZZ";
    std::string text;
    std::string server;
    std::string procedure;
    uint16_t line = 1;
};

struct Param;

class TokenWriter {
public:
    explicit TokenWriter(ReplyWriter& out) : out_(out) {}
    ReplyWriter& reply() { return out_; }
    // Names and message texts go out as ISO 8859-1 to a session that
    // speaks it (they are held as UTF-8).
    void setLatin1(bool on) { latin1_ = on; }

    void loginAck(uint8_t status, const std::string& program, const uint8_t version[4]);
    void envChange(uint8_t type, const std::string& newValue, const std::string& oldValue);
    void capability(const uint8_t request[kCapabilityBitmapBytes], const uint8_t response[kCapabilityBitmapBytes]);
    void done(uint8_t token, uint16_t status, uint16_t tranState, int32_t count);
    void message(const ServerMessage& m, uint16_t tranState);
    void rowFormat(const std::vector<WireColumn>& cols, bool wide);
    // The same from the bytes kept of an earlier one (made into kept when
    // it is empty): the format of a repeated query's columns.
    void rowFormat(const std::vector<WireColumn>& cols, bool wide, Bytes& kept);
    void row(const std::vector<WireColumn>& cols, const std::vector<Cell>& values,
             const EncodeOptions& opt);
    // The same for a row of count cells in place (missing ones are NULL).
    void row(const std::vector<WireColumn>& cols, const Cell* values, std::size_t count,
             const EncodeOptions& opt);
    void returnStatus(int32_t value);
    // CURINFO: cursor id, command (3 inform), status; a row count when the
    // status has 0x20.
    void curInfo(uint32_t id, uint8_t command, uint16_t status, int32_t rowCount);
    // DYNAMIC (DYNAMIC2 when wide) answering an operation on a statement.
    void dynamic(uint8_t type, uint8_t status, const std::string& id, bool wide);
    // Output parameters of a procedure: PARAMFMT (PARAMFMT2 when wide) and
    // PARAMS with their values.
    // Their formats come from the declared types of the parameters.
    void outputParams(const std::vector<Param>& params, const TypeCaps& caps, const EncodeOptions& opt);
    // A parameter format alone (the description of a prepared statement).
    void paramFormat(const std::vector<WireColumn>& cols, bool wide);
    // The messages written so far.
    uint64_t messages() const { return messages_; }
    // The row formats written so far.
    uint64_t formats() const { return formats_; }

private:
    void lengthInfo(ByteWriter& w, const WireColumn& c);
    void rowFormatBytes(const std::vector<WireColumn>& cols, bool wide, Bytes& b);
    std::string wire(const std::string& s) const;
    ReplyWriter& out_;
    Bytes rowBuf_;
    bool latin1_ = false;
    uint64_t messages_ = 0;
    uint64_t formats_ = 0;
};

} // namespace ts
