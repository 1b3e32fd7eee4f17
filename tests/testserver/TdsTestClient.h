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
};

// The 568-byte login record followed by the capability token.
Bytes loginMessage(const LoginOptions& o);
Bytes languageToken(const std::string& text);
Bytes rpcToken(const std::string& name);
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
    std::string name, label, table;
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
    std::vector<Bytes> values;   // ROW: each value as sent (prefix included)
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
bool parseTokens(const Bytes& payload, std::vector<Token>& out, std::string* error = nullptr);

class Client {
public:
    Client() = default;
    ~Client();
    bool connect(int port);
    void close();
    // Sends a message cut into packets of the given size.
    bool sendMessage(uint8_t type, const Bytes& payload, int packetSize = 512);
    bool sendAttention();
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
    int packetSize() const { return packetSize_; }

private:
    int fd_ = -1;
    int packetSize_ = 512;
};

// Helpers over token lists.
const Token* findToken(const std::vector<Token>& t, uint8_t byte, int nth = 0);
int countTokens(const std::vector<Token>& t, uint8_t byte);
const Token* lastDone(const std::vector<Token>& t);
// The value bytes of ROW n, column c, without the length prefix.
Bytes valueData(const Column& col, const Bytes& value);

} // namespace tt
