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

// Units of a key text that the block mode uses.
constexpr std::size_t VO_CRYPT_KEY_TEXT_UNITS = 14;

// Transform units in place; the text need not be terminated. A key text (or
// null for the built-in key) replaces key words from the first one on: up
// to 14 of its units and its terminator. Any other mode leaves the text
// unchanged.
void cryptScramble(char16_t* text, std::size_t units, uint16_t mode, const char16_t* keyText);
void cryptUnscramble(char16_t* text, std::size_t units, uint16_t mode, const char16_t* keyText);

// Whether a profile value holds a stored password (begins with the marker).
bool cryptIsStoredPassword(const char16_t* value, std::size_t units);
// The stored form of a password: the marker, then each unit scrambled in
// mode 3 under keyText (null: the built-in key) as four upper-case hex
// digits (low byte first, high nibble first). A value that already is a
// stored password is kept as it is. out is terminated.
VoStatus cryptStorePassword(const char16_t* password, std::size_t units, VoStringW& out,
                            const char16_t* keyText);
// The plain password of a profile value: a stored password is decoded and
// unscrambled under keyText (null: the built-in key); any other value is
// clear text and copied unchanged. Hex text that is not four digits per
// unit, or holds a bad digit, posts 2708 and fails. out is terminated.
// Under another key than the one it was stored with, a stored password
// reads back as some other text.
VoStatus cryptReadStoredPassword(const char16_t* value, std::size_t units, VoStringW& out,
                                 const char16_t* keyText);

// The key of a driver's stored passwords: the "PasswordKey" keyword of its
// section in "ODBCINST.INI". Absent or empty, the built-in key stays, so
// passwords stored without the setting read back unchanged; a longer text
// gives its first 14 units. Read it once per connect or setup and keep it:
// the holder wipes the text when it goes.
class VoPasswordKey {
public:
    VoPasswordKey() = default;
    ~VoPasswordKey();
    VoPasswordKey(const VoPasswordKey&) = delete;
    VoPasswordKey& operator=(const VoPasswordKey&) = delete;

    // Reads the setting of driverSection (null or empty: the built-in key).
    void read(const char16_t* driverSection);
    // Back to the built-in key.
    void clear();
    // The key text for the functions above; null for the built-in key.
    const char16_t* keyText() const { return m_set ? m_text : nullptr; }

private:
    char16_t m_text[VO_CRYPT_KEY_TEXT_UNITS + 1] = {};
    bool m_set = false;
};
