// Shared constants of the server-specific driver: its message numbers and
// the version text it reports.
#pragma once

#include <cstdint>

// Message numbers of the driver's own errors (texts in the resource library).
constexpr uint16_t SYB_MSG_NO_ADDRESS = 1228;          // no server address was given
constexpr uint16_t SYB_MSG_NAMED_PIPES = 1244;         // named pipes are not available
constexpr uint16_t SYB_MSG_INCOMPLETE_CONNECT = 6013;  // a connect without prompting lacks values
constexpr uint16_t SYB_MSG_DBMS_NAME = 20101;          // the server product's name

// The driver's version text.
extern const char16_t sybDriverVersionW[];

// Room of a server address text, terminator included.
constexpr uint32_t SYB_ADDRESS_ROOM = 1024;
