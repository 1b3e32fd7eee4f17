// Request messages taken apart into commands: language text, procedure
// calls, options and logout, each with the parameters that follow it.
#pragma once

#include "testserver/protocol/PacketIO.h"
#include "testserver/protocol/Session.h"

#include <span>
#include <string>
#include <vector>

namespace ts {

struct Command {
    enum Kind {
        Language, Rpc, Option, Logout, Bad, CurDeclare, CurOpen, CurFetch, CurInfo, CurClose, CurDelete, CurUpdate,
        Dynamic,
    } kind = Bad;
    std::string text;      // language text, or procedure name
    uint32_t flags = 0;    // language status or RPC options
    uint8_t optionCommand = 0;
    uint8_t option = 0;
    Bytes argument;
    std::vector<Param> params;
    std::string error;     // for Bad: what was wrong
    // Cursor commands: the cursor by id (0: by name), the fetch, info and
    // close fields, the table of a positioned change, the update columns.
    uint32_t cursorId = 0;
    std::string cursorName;
    uint8_t fetchType = 0;
    int32_t rowNumber = 0;
    uint8_t infoCommand = 0;
    uint16_t cursorStatus = 0;
    int32_t rowCount = -1;
    std::string table;
    std::vector<std::string> updateColumns;
    // Dynamic statements: the operation and the statement's id; the
    // statement text goes in `text`.
    uint8_t dynamicOp = 0;
    std::string dynamicId;
    bool wide = false;  // CURDECLARE2, DYNAMIC2
};

// Splits a request message into its commands. A malformed token ends the
// list with a Bad command.
std::vector<Command> parseRequest(const Message& m, bool latin1);
// UTF-16LE value bytes as UTF-8; false on an odd length or an unpaired
// surrogate.
bool wireUtf16ToUtf8(const Bytes& v, std::string& out);
// The decimal text of a NUMERIC value (sign byte, big-endian magnitude).
std::string wireDecimalText(std::span<const uint8_t> v, int scale);
// One line for the command log.
// The values of the first kLoggedParams parameters are shown, with the
// count of the others; maxParams raises the limit.
constexpr std::size_t kLoggedParams = 16;
std::string describeCommand(const Command& c, std::size_t maxParams = kLoggedParams);

} // namespace ts
