// Small text helpers of the setup: connection-string pairs and the setup's
// own message numbers.
#pragma once

#include "vo/VoObject.h"
#include "vo/text/VoString.h"

// Messages of the setup (texts in the resource library).
constexpr uint16_t SETUP_MSG_SAVEFILE_REFUSED = 20190;
constexpr uint16_t SETUP_MSG_BAD_LIST = 20191;
constexpr uint16_t SETUP_MSG_NO_NAME = 20192;
constexpr uint16_t SETUP_MSG_BAD_NAME = 20193;          // the name
constexpr uint16_t SETUP_MSG_WRITE_FAILED = 20194;      // the name
constexpr uint16_t SETUP_MSG_REMOVE_FAILED = 20195;     // the name
constexpr uint16_t SETUP_MSG_NO_DIALOG = 20196;         // the name
constexpr uint16_t SETUP_MSG_NAME_TAKEN = 20197;        // the name

// Appends key=value; to a connection string. A value that holds ';', a
// brace or '=' or has blanks at either end goes in braces ("}" doubled),
// so the driver reads back exactly the value.
VoStatus setupAppendPair(VoStringW& out, const char16_t* key, const char16_t* value);
