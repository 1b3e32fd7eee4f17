// Request messages taken apart into commands: language text, procedure
// calls, options and logout, each with the parameters that follow it.
#pragma once

#include "testserver/PacketIO.h"
#include "testserver/Session.h"

#include <string>
#include <vector>

namespace ts {

struct Command {
    enum Kind { Language, Rpc, Option, Logout, Bad } kind = Bad;
    std::string text;      // language text, or procedure name
    uint32_t flags = 0;    // language status or RPC options
    uint8_t optionCommand = 0;
    uint8_t option = 0;
    Bytes argument;
    std::vector<Param> params;
    std::string error;     // for Bad: what was wrong
};

// Splits a request message into its commands. A malformed token ends the
// list with a Bad command.
std::vector<Command> parseRequest(const Message& m, bool latin1);
// One line for the command log.
std::string describeCommand(const Command& c);

} // namespace ts
