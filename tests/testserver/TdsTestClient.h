// A minimal TDS 5.0 client for the test server's tests. Packets, the login
// record and the request tokens are built here byte by byte from the
// protocol's layouts, and replies are split into tokens, so that the tests
// check the server against an independent reading of the protocol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tt {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text);  // "01 0a ff" -> bytes
std::string toHex(const Bytes& b);

struct LoginOptions {
    std::string user = "sa";
    std::string password;
    std::string application = "tstest";
    std::string charset = "utf8";
    int packetSize = 512;
    bool responseBitmap = true;
    std::string requestBitmap = "09 01 87 E9 08 01 BE 49 0C 22 16";  // 11 bytes in hex
};

// The 568-byte login record followed by the capability token.
Bytes loginMessage(const LoginOptions& o);
Bytes languageToken(const std::string& text);
Bytes rpcToken(const std::string& name, bool withParams = false);

// One parameter sent with a command: its format and its value bytes (the
// length prefix included, as the datatype's class has it).
struct ParamSpec {
    std::string name;
    uint32_t status = 0;  // 1: output
    uint8_t type = 0x26;
    uint32_t length = 4;  // the format's maximum length
    int precision = 0, scale = 0;
    uint32_t userType = 0;
    Bytes value;
};
// PARAMFMT (PARAMFMT2 when wide) and PARAMS for the parameters.
Bytes paramTokens(const std::vector<ParamSpec>& params, bool wide = false);
// Value bytes of common parameters.
ParamSpec intParam(const std::string& name, int32_t v, uint32_t status = 0);
ParamSpec nullIntParam(const std::string& name, uint32_t status = 0);
ParamSpec varcharParam(const std::string& name, const std::string& v, uint32_t status = 0);
// A NUMN value from its decimal digits (no point) at the given scale.
ParamSpec numericParam(const std::string& name, const std::string& digits, bool negative, int precision, int scale,
                       uint32_t status = 0);
// LANGUAGE token with its status byte.
Bytes languageToken(const std::string& text, uint8_t status);
// Cursor and dynamic request tokens.
Bytes curDeclareToken(const std::string& name, uint8_t options, uint8_t status, const std::string& stmt,
                      bool wide = false);
Bytes cursorToken(uint8_t token, uint32_t id, const Bytes& rest);  // CUROPEN, CURFETCH, CURCLOSE, ...
Bytes curFetchToken(uint32_t id, uint8_t type, int32_t row = 0);
Bytes curInfoToken(uint32_t id, uint8_t command, uint16_t status, int32_t rows = -1);
Bytes dynamicToken(uint8_t op, uint8_t status, const std::string& id, const std::string& stmt, bool wide = false);
Bytes optionToken(uint8_t command, uint8_t option, const Bytes& arg);

struct Reply {
    Bytes payload;
    int packets = 0;
    int maxPacketLength = 0;
    uint8_t lastStatus = 0;
    bool eof = false;  // the connection closed before the message ended
};

// One column of a row format as read back.
struct Column {
    std::string name, label, catalog, schema, table;
    uint32_t status = 0, userType = 0;
    uint8_t type = 0;
    Bytes lengthInfo;  // the length information bytes as sent
    int prefix = 0;    // value length prefix: 0 fixed, 1, 4, or -1 text pointer
    int fixedSize = 0;
};

struct Token {
    uint8_t byte = 0;
    Bytes body;                  // without token byte and length field
    std::vector<Column> columns; // ROWFMT / ROWFMT2
    std::vector<Bytes> values;   // ROW, PARAMS: each value as sent (prefix included)
    int32_t returnStatus = 0;    // RETURNSTATUS
    // ALTNAME, ALTFMT (columns hold the compute columns) and ALTROW.
    uint16_t computeId = 0;
    std::vector<std::string> altNames;
    std::vector<uint8_t> altOps, altOperands, altBy;
    // Decoded fields of DONE-family tokens and messages.
    uint16_t doneStatus = 0, doneTran = 0;
    int32_t doneCount = 0;
    int32_t msgNumber = 0;
    uint8_t msgSeverity = 0;
    std::string msgText, msgServer, msgProcedure;
    uint16_t msgLine = 0;
};

// Splits a reply into tokens; false (with the offset) on a token it cannot
// frame.
// `format` (when given) is the row format in force before the reply and
// afterwards the one in force at its end, so that rows of a cursor fetch
// can be read with the format its open sent.
bool parseTokens(const Bytes& payload, std::vector<Token>& out, std::string* error = nullptr,
                 std::vector<Column>* format = nullptr);

class Client {
public:
    Client() = default;
    ~Client();
    bool connect(int port);
    void close();
    // Sends a message cut into packets of the given size; with
    // emptyLastPacket its end is a packet of its own without payload.
    bool sendMessage(uint8_t type, const Bytes& payload, int packetSize = 512, bool emptyLastPacket = false);
    bool sendAttention();
    // Sends bytes as they are, in one write (packets built by the caller).
    bool sendRaw(const Bytes& bytes);
    // Reads one whole reply message (-1: no time limit).
    Reply readReply(int timeoutMs = 10000);
    // Reads one packet; false at end of stream.
    bool readPacket(Bytes& header, Bytes& body, int timeoutMs = 10000);
    // True when the peer has closed the connection (read answers 0).
    bool closedByPeer(int timeoutMs = 5000);

    // Login; answers the reply's tokens.
    bool login(const LoginOptions& o, std::vector<Token>& tokens);
    bool login(std::vector<Token>& tokens) { return login(LoginOptions(), tokens); }
    // A language request; answers the reply's tokens.
    std::vector<Token> query(const std::string& text);
    std::vector<Token> rpc(const std::string& name);
    // Any request message of tokens built above.
    std::vector<Token> request(const Bytes& tokens, int timeoutMs = 10000);
    int packetSize() const { return packetSize_; }

private:
    int fd_ = -1;
    int packetSize_ = 512;
    std::vector<Column> rowFormat_;
};

// Helpers over token lists.
const Token* findToken(const std::vector<Token>& t, uint8_t byte, int nth = 0);
int countTokens(const std::vector<Token>& t, uint8_t byte);
const Token* lastDone(const std::vector<Token>& t);
// The value bytes of ROW n, column c, without the length prefix.
Bytes valueData(const Column& col, const Bytes& value);
// Little-endian integer of value bytes (signed).
int64_t intValue(const Bytes& data);
// Text of the rows of a reply, one line per row, values separated by '|'
// (integers as numbers, character data as text, NULL as "NULL").
std::string rowsText(const std::vector<Token>& t);
// DONE-family tokens in order as "FD:0011:2" (token, status, count).
std::string doneTrail(const std::vector<Token>& t);

} // namespace tt
