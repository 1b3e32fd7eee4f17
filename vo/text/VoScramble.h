// Scrambling of the passwords a data source keeps in its profile section,
// and the stored form of such a password: the marker unit U+00FF followed
// by the scrambled units as hexadecimal text.
//
// This hides a password from a casual look at the profile file; it is no
// protection against anyone who can read the file and this program.
#pragma once

#include "vo/VoObject.h"
#include "vo/text/VoString.h"

#include <cstddef>
#include <cstdint>

// Modes.
enum : uint16_t {
    VO_CRYPT_INVERT = 1,        // every unit inverted
    VO_CRYPT_INVERT_TEXT = 2,   // every unit inverted but CR and LF
    VO_CRYPT_BLOCK = 3,         // a 32-round block cipher over pairs of units
};

// First unit of a stored (scrambled) password.
constexpr char16_t VO_CRYPT_STORED_MARK = 0x00FF;

// Transform units in place; the text need not be terminated. A key text (or
// null for the built-in key) replaces key words from the first one on: up
// to 14 of its units and its terminator. Any other mode leaves the text
// unchanged.
void cryptScramble(char16_t* text, std::size_t units, uint16_t mode, const char16_t* keyText);
void cryptUnscramble(char16_t* text, std::size_t units, uint16_t mode, const char16_t* keyText);

// Whether a profile value holds a stored password (begins with the marker).
bool cryptIsStoredPassword(const char16_t* value, std::size_t units);
// The stored form of a password: the marker, then each unit scrambled in
// mode 3 as four upper-case hex digits (low byte first, high nibble first).
// A value that already is a stored password is kept as it is. out is
// terminated.
VoStatus cryptStorePassword(const char16_t* password, std::size_t units, VoStringW& out);
// The plain password of a profile value: a stored password is decoded and
// unscrambled; any other value is clear text and copied unchanged. Hex text
// that is not four digits per unit, or holds a bad digit, posts 2708 and
// fails. out is terminated.
VoStatus cryptReadStoredPassword(const char16_t* value, std::size_t units, VoStringW& out);
