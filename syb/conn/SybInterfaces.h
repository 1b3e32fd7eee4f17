// The interfaces file: the directory of servers that maps a server name to
// its addresses ("QUERY=" entries) and its failover server ("HAFAILOVER=").
#pragma once

#include "vo/containers/VoArray.h"

#include <cstddef>
#include <string>

// Fills the primary and failover lists (SybServerAddress records, ramAlloc
// blocks appended to what the lists hold) with the section of serverName in
// the file's text. VO_FAIL with the error posted (error index 60, messages
// 1239, 1241, 1242, 1244, 1250).
VoStatus sybParseInterfaces(const char* text, std::size_t length, const char* serverName, VoArrayPVoid& primary,
                            VoArrayPVoid& failover);

// Whether a file's text is in the other form of interfaces file (a server
// name followed by "query tcp ether host port" lines), which is not read.
bool sybLooksLikeUnixInterfaces(const std::string& text);
