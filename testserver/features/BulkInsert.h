// The server's bulk insert: "insert bulk <table>" answered with the table's
// column layout, the probe of sysobjects that comes before it, and the BULK
// message that follows, its rows decoded and stored through one prepared
// statement.
#pragma once

#include "testserver/sql/Commands.h"
#include "testserver/protocol/PacketIO.h"

#include <string>

namespace ts {

// Answers the statement when it is one of the bulk forms; false otherwise.
bool runBulkLanguage(ExecContext& cx, const std::string& text, bool last);
// A BULK message of the session's pending bulk insert.
void runBulkMessage(ExecContext& cx, const Message& m);

} // namespace ts
