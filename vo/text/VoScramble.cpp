// The password scrambler (inversion modes and the block cipher over pairs of
// 16-bit units) and the stored hexadecimal form of a scrambled password.
#include "vo/text/VoScramble.h"

#include "vo/VoError.h"
#include "vo/profile/VoProfile.h"
#include "vo/text/VoNumber.h"
#include "vo/text/VoStr.h"

namespace {

// Storing copies the password, enciphers the copy pair by pair in place and writes each unit as
// hex behind a marker; reading checks the hex, rebuilds the units and undoes the pairs in reverse
// order. Both directions build their key words from the same optional key text, so a value reads
// back only under the text it was stored with. VoPasswordKey fetches that text from the driver's
// section, holds it for these calls and wipes it on destruction.
constexpr int kKeyWords = 16;
// Must stay below kKeyWords: makeKey writes a terminator after the text, at index 14 at the
// latest.
constexpr int kKeyTextUnits = static_cast<int>(VO_CRYPT_KEY_TEXT_UNITS);
constexpr int kRounds = 32;
// The round sum is 8 bits wide and grows by this step before each round.
constexpr uint8_t kRoundStep = 0x79;

struct Key {
    uint16_t k[kKeyWords];
};

// The built-in key words, made at run time from a seed so that they do not
// stand in the binary as one block; a key text replaces words from the
// first on.
Key makeKey(const char16_t* keyText)
{
    // The multiplication wraps modulo 2^32 and each word takes bits 13 to 28 of the state.
    // Changing the seed, the constants or the shift changes the built-in key, and passwords
    // already stored under it no longer read back.
    Key key{};
    uint32_t x = 0x6A09E667u;
    for (uint16_t& w : key.k) {
        x = x * 1103515245u + 12345u;
        w = static_cast<uint16_t>(x >> 13);
    }
    if (keyText != nullptr) {
        int i = 0;
        for (; i < kKeyTextUnits && keyText[i] != 0; ++i)
            key.k[i] = keyText[i];
        // The terminator counts as a key word: "AB" gives k[0] = 'A', k[1] = 'B', k[2] = 0, and
        // k[3] keeps its built-in value. An empty but non-null text therefore still clears k[0]
        // and is not the same as null.
        key.k[i] = 0;
    }
    return key;
}

// The operands are promoted to int, so each sum is masked back to 16 bits. Both cipher directions
// must get identical values from here.
inline uint16_t mix(uint16_t v, uint8_t sum, uint16_t ka, uint16_t kb)
{
    return static_cast<uint16_t>(((static_cast<uint16_t>(v << 4) + ka) & 0xFFFF) ^
                                 ((v + sum) & 0xFFFF) ^ (((v >> 5) + kb) & 0xFFFF));
}

void encipherPair(uint16_t& y, uint16_t& z, const Key& key)
{
    uint8_t sum = 0;
    for (int r = 0; r < kRounds; ++r) {
        sum = static_cast<uint8_t>(sum + kRoundStep);
        y = static_cast<uint16_t>(y + mix(z, sum, key.k[0], key.k[1]));
        z = static_cast<uint16_t>(z + mix(y, sum, key.k[2], key.k[3]));
    }
}

void decipherPair(uint16_t& y, uint16_t& z, const Key& key)
{
    // Starts at the sum encipherPair ends with: 32 * 0x79 = 0xF20, which is 0x20 in 8 bits. Each
    // round then undoes z before y and steps the sum down last, the exact reverse of enciphering.
    uint8_t sum = static_cast<uint8_t>(kRounds * kRoundStep);
    for (int r = 0; r < kRounds; ++r) {
        z = static_cast<uint16_t>(z - mix(y, sum, key.k[2], key.k[3]));
        y = static_cast<uint16_t>(y - mix(z, sum, key.k[0], key.k[1]));
        sum = static_cast<uint8_t>(sum - kRoundStep);
    }
}

// Pair i: (u[i], u[i+1]), or (u[n-1], u[0]) for the last of an odd count.
template <typename Cipher>
void runPair(char16_t* u, std::size_t n, std::size_t i, const Key& key, Cipher cipher)
{
    // With n = 5 the pairs are (0,1), (2,3) and (4,0), so unit 0 is enciphered twice and the order
    // of the pairs matters.
    std::size_t j = i + 1 < n ? i + 1 : 0;
    uint16_t y = u[i];
    uint16_t z = u[j];
    cipher(y, z, key);
    u[i] = y;
    u[j] = z;
}

void invert(char16_t* text, std::size_t units, bool keepLineEnds)
{
    for (std::size_t i = 0; i < units; ++i) {
        if (keepLineEnds && (text[i] == 13 || text[i] == 10))
            continue;
        text[i] = static_cast<char16_t>(~text[i]);
    }
}

VoStatus badHex()
{
    voPostError(VO_MSG_BAD_HEX_DIGIT);
    return VO_FAIL;
}

} // namespace

void cryptScramble(char16_t* text, std::size_t units, uint16_t mode, const char16_t* keyText)
{
    if (text == nullptr || units == 0)
        return;
    if (mode == VO_CRYPT_INVERT || mode == VO_CRYPT_INVERT_TEXT) {
        invert(text, units, mode == VO_CRYPT_INVERT_TEXT);
        return;
    }
    if (mode != VO_CRYPT_BLOCK)
        return;
    Key key = makeKey(keyText);
    // A lone unit would be paired with itself, so it is XORed with the first key word instead; the
    // same XOR restores it.
    if (units == 1) {
        text[0] = static_cast<char16_t>(text[0] ^ key.k[0]);
        return;
    }
    for (std::size_t i = 0; i < units; i += 2)
        runPair(text, units, i, key, encipherPair);
}

void cryptUnscramble(char16_t* text, std::size_t units, uint16_t mode, const char16_t* keyText)
{
    if (text == nullptr || units == 0)
        return;
    if (mode == VO_CRYPT_INVERT || mode == VO_CRYPT_INVERT_TEXT) {
        invert(text, units, mode == VO_CRYPT_INVERT_TEXT);
        return;
    }
    if (mode != VO_CRYPT_BLOCK)
        return;
    Key key = makeKey(keyText);
    if (units == 1) {
        text[0] = static_cast<char16_t>(text[0] ^ key.k[0]);
        return;
    }
    // Begins at the last even index (4 for 5 units, 2 for 4) because the wrapped pair of an odd
    // count must be undone first. The index is unsigned, so the loop leaves at 0 before the
    // subtraction could wrap.
    for (std::size_t i = (units - 1) & ~std::size_t{1};; i -= 2) {
        runPair(text, units, i, key, decipherPair);
        if (i == 0)
            break;
    }
}

bool cryptIsStoredPassword(const char16_t* value, std::size_t units)
{
    return value != nullptr && units != 0 && value[0] == VO_CRYPT_STORED_MARK;
}

VoStatus cryptStorePassword(const char16_t* password, std::size_t units, VoStringW& out,
                            const char16_t* keyText)
{
    if (password == nullptr)
        units = 0;
    // Keeps a value from being scrambled twice when it is saved again.
    if (cryptIsStoredPassword(password, units)) {
        if (out.assign(password, units) != VO_OK)
            return VO_FAIL;
        out.terminated();
        return VO_OK;
    }
    // The cipher works in place, so it runs on a copy and the caller's password stays unchanged.
    VoStringW work;
    if (work.assign(password, units) != VO_OK || out.reserve(1 + 4 * units) != VO_OK)
        return VO_FAIL;
    char16_t* scrambled = work.buffer();
    cryptScramble(scrambled, units, VO_CRYPT_BLOCK, keyText);
    char16_t* buf = out.buffer();
    buf[0] = VO_CRYPT_STORED_MARK;
    unsigned char bytes[2];
    for (std::size_t i = 0; i < units; ++i) {
        // Splitting by shifts fixes the low byte first on any platform: unit 0x1234 becomes
        // "3412".
        bytes[0] = static_cast<unsigned char>(scrambled[i] & 0xFF);
        bytes[1] = static_cast<unsigned char>(scrambled[i] >> 8);
        hexEncodeW(buf + 1 + 4 * i, bytes, 2);
    }
    memZero(scrambled, units * sizeof(char16_t));
    memZero(bytes, sizeof(bytes));
    out.setLength(static_cast<uint32_t>(1 + 4 * units));
    out.terminated();
    return VO_OK;
}

VoStatus cryptReadStoredPassword(const char16_t* value, std::size_t units, VoStringW& out,
                                 const char16_t* keyText)
{
    if (value == nullptr)
        units = 0;
    if (!cryptIsStoredPassword(value, units)) {
        if (out.assign(value != nullptr ? value : u"", units) != VO_OK)
            return VO_FAIL;
        out.terminated();
        return VO_OK;
    }
    std::size_t digits = units - 1;
    // The marker alone passes with no digits and yields an empty password, which is what storing
    // an empty one produces.
    if (digits % 4 != 0)
        return badHex();
    std::size_t n = digits / 4;
    if (out.reserve(n) != VO_OK)
        return VO_FAIL;
    char16_t* buf = out.buffer();
    unsigned char pair[2];
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t* d = value + 1 + 4 * i;
        for (int k = 0; k < 4; ++k)
            if (d[k] == 0)
                return badHex();   // the decoder would skip it and misalign
        if (hexDecodeW(pair, d, 4) != VO_OK) {
            // Wipes the units decoded so far; the length of out is set only after all of them have
            // been decoded.
            memZero(buf, n * sizeof(char16_t));
            return VO_FAIL;
        }
        buf[i] = static_cast<char16_t>(pair[0] | (pair[1] << 8));
    }
    memZero(pair, sizeof(pair));
    cryptUnscramble(buf, n, VO_CRYPT_BLOCK, keyText);
    out.setLength(static_cast<uint32_t>(n));
    out.terminated();
    return VO_OK;
}

VoPasswordKey::~VoPasswordKey()
{
    clear();
}

void VoPasswordKey::clear()
{
    memZero(m_text, sizeof(m_text));
    m_set = false;
}

void VoPasswordKey::read(const char16_t* driverSection)
{
    // Clearing first means the early return below leaves the built-in key in force, not the key of
    // an earlier read.
    clear();
    if (driverSection == nullptr || driverSection[0] == 0)
        return;
    // Room for more than a key text, so that a longer setting is cut here
    // rather than by the reader.
    char16_t buf[64];
    std::size_t n = voGetPrivateProfileStringW(driverSection, u"PasswordKey", u"", buf, 64, u"ODBCINST.INI", 0);
    if (n > VO_CRYPT_KEY_TEXT_UNITS)
        n = VO_CRYPT_KEY_TEXT_UNITS;
    for (std::size_t i = 0; i < n; ++i)
        m_text[i] = buf[i];
    m_text[n] = 0;
    // An empty setting leaves m_set false, so keyText() gives null and makeKey keeps all its
    // built-in words.
    m_set = n != 0;
    memZero(buf, sizeof(buf));
}
