// Pool key, pooling decisions of the connect exports, and the seam to the
// pool manager. No pool manager exists in this build: a connect that asks
// for pooling opens a connection of its own and is told so (warning 01000,
// message 6182); the pool attributes 1068 and 1070 answer HYC00.
#include "base/BasePool.h"
#include "base/BaseStubConnection.h"

#include <cstring>

namespace {

// Decides whether a connect asks for pooling, builds the key that would identify its credentials,
// and answers the calls to the pool. The decision reads the connection string with
// baseConnectStringValue, while the key runs the data source, user and password through Sha256
// after measure has turned each ODBC length into a unit count. With basePoolGet answering that a
// new connection is needed, a pooling connect opens its own, and basePoolRefused then turns its
// success into one with a warning. No state is kept between calls.
int measure(const SQLWCHAR* text, SQLSMALLINT length)
{
    if (text == nullptr)
        return 0;
    if (length != SQL_NTS)
        return length < 0 ? 0 : length;
    int n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Digits come out lowest first and are then reversed: 120 is gathered as 0, 2, 1 and written as
// "120". The do loop makes zero give "0" instead of nothing. The count is returned and no
// terminator is written; n must not be negative, which measure guarantees.
int decimalUnits(int n, char16_t* out)
{
    char16_t digits[12];
    int d = 0;
    do {
        digits[d++] = static_cast<char16_t>(u'0' + n % 10);
        n /= 10;
    } while (n != 0);
    for (int i = 0; i < d; ++i)
        out[i] = digits[d - 1 - i];
    return d;
}

// Only a to z are changed, so the comparison does not depend on the locale and other letters must
// match exactly.
char16_t foldAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// The lengths must agree before any unit is compared, so "DSN" does not match a longer keyword
// such as "DSNX", and text needs no terminator.
bool sameKeyword(const SQLWCHAR* text, int units, const char16_t* keyword)
{
    int n = 0;
    while (keyword[n] != 0)
        ++n;
    if (n != units)
        return false;
    for (int i = 0; i < n; ++i)
        if (foldAscii(text[i]) != foldAscii(keyword[i]))
            return false;
    return true;
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

namespace {

// SHA-256 of a byte string (FIPS 180-4), for pool keys that must not hold
// a password.
class Sha256 {
public:
    // Input may arrive in pieces of any size; bytes gather in m_block and each full 64 are
    // compressed at once, so m_used is below 64 between calls.
    void update(const unsigned char* data, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            m_block[m_used++] = data[i];
            if (m_used == 64) {
                compress();
                m_used = 0;
            }
        }
        m_bits += static_cast<uint64_t>(n) * 8;
    }
    void finish(unsigned char out[32])
    {
        // The bit count is saved first because the padding below also goes through update, which
        // adds to m_bits.
        uint64_t bits = m_bits;
        unsigned char pad = 0x80;
        update(&pad, 1);
        unsigned char zero = 0;
        // The zeros leave exactly 8 bytes for the length. If 60 bytes are in use after the 0x80,
        // four zeros complete that block, it is compressed, and 56 more start the next one.
        while (m_used != 56)
            update(&zero, 1);
        unsigned char length[8];
        for (int i = 0; i < 8; ++i)
            length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        // These 8 bytes, highest first, fill the block to 64 and so trigger the last compress; m_h
        // is final only after this call. It is not reset, so one object serves one message.
        update(length, 8);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j)
                out[4 * i + j] = static_cast<unsigned char>(m_h[i] >> (24 - 8 * j));
        std::memset(m_block, 0, sizeof m_block);
    }

private:
    // n must lie between 1 and 31, since a shift by 32 would be undefined.
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void compress()
    {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
        };
        uint32_t w[64];
        // Bytes are read as big-endian words whatever the machine's order. The casts come before
        // the shifts so that a high byte of 0x80 or more does not overflow a signed int.
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<uint32_t>(m_block[4 * i]) << 24 | static_cast<uint32_t>(m_block[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(m_block[4 * i + 2]) << 8 | m_block[4 * i + 3];
        // Stretches the 16 words of the block to 64; each new word needs those 2, 7, 15 and 16
        // places back, so the order is fixed.
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6], h = m_h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The variables move down one place from h to a. The order matters: each must be
            // copied before it is overwritten, and e needs the old d.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adds the round result to the state from earlier blocks, modulo 2^32, which chains the
        // blocks together.
        m_h[0] += a;
        m_h[1] += b;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_h[5] += f;
        m_h[6] += g;
        m_h[7] += h;
    }

    uint32_t m_h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char m_block[64] = {};
    std::size_t m_used = 0;
    uint64_t m_bits = 0;
};

} // namespace

// The digest of the three fields, each fed as its length in decimal, ':'
// and its UTF-16 units, so that no choice of texts makes two different
// triples give the same input; the key is the digest in hexadecimal and
// holds no credential in clear.
char16_t* basePoolKey(const SQLWCHAR* dataSource, SQLSMALLINT dataSourceLength, const SQLWCHAR* user,
                      SQLSMALLINT userLength, const SQLWCHAR* password, SQLSMALLINT passwordLength)
{
    const SQLWCHAR* fields[3] = {dataSource, user, password};
    int lengths[3] = {measure(dataSource, dataSourceLength), measure(user, userLength),
                      measure(password, passwordLength)};
    // Room for 64 hexadecimal digits and a terminator. It is allocated before hashing, so a
    // failure leaves nothing to undo.
    auto* key = static_cast<char16_t*>(ramAlloc(65 * sizeof(char16_t)));
    if (key == nullptr) {
        if (BaseErrorList* list = BaseErrorList::current())
            list->postError(BASE_ERR_NO_MEMORY);
        return nullptr;
    }
    Sha256 digest;
    for (int i = 0; i < 3; ++i) {
        // Thirteen units are enough for the ten digits of the largest int and the colon.
        char16_t prefix[13];
        int n = decimalUnits(lengths[i], prefix);
        prefix[n++] = u':';
        // The length prefix marks where a field ends: "ab" with "c" feeds 2:ab1:c, while "a" with
        // "bc" feeds 1:a2:bc. A null field and an empty one both feed 0: and so give the same key.
        digest.update(reinterpret_cast<const unsigned char*>(prefix), static_cast<std::size_t>(n) * 2);
        if (lengths[i] > 0)
            digest.update(reinterpret_cast<const unsigned char*>(fields[i]), static_cast<std::size_t>(lengths[i]) * 2);
    }
    unsigned char hash[32];
    digest.finish(hash);
    static const char16_t hex[] = u"0123456789abcdef";
    // Each byte gives two digits, high half first: 0x3f becomes "3f".
    for (int i = 0; i < 32; ++i) {
        key[2 * i] = hex[hash[i] >> 4];
        key[2 * i + 1] = hex[hash[i] & 0xF];
    }
    key[64] = 0;
    std::memset(hash, 0, sizeof hash);
    return key;
}

bool baseConnectStringValue(const SQLWCHAR* text, int units, const char16_t* keyword, const SQLWCHAR** value,
                            int* valueUnits)
{
    // Each pass reads one pair and leaves i on its ';' or at the end. The first matching keyword
    // wins. On success value points into text, unterminated, so it lives only as long as the
    // string; on failure both outputs are left unset.
    int i = 0;
    while (i < units) {
        while (i < units && (isBlank(text[i]) || text[i] == u';'))
            ++i;
        int keyStart = i;
        while (i < units && text[i] != u'=' && text[i] != u';')
            ++i;
        int keyEnd = i;
        while (keyEnd > keyStart && isBlank(text[keyEnd - 1]))
            --keyEnd;
        // An entry without '=' is skipped; i then rests on ';' or the end, so the loop still
        // advances.
        if (i >= units || text[i] != u'=')
            continue;
        ++i;
        while (i < units && isBlank(text[i]))
            ++i;
        int valueStart = i;
        int valueEnd;
        if (i < units && text[i] == u'{') {
            // Inside braces ';' and blanks belong to the value. For {a}}b} the scan steps over the
            // doubled brace and stops at the last one, giving a}}b; the doubling is not undone.
            // Without a closing brace the value runs to the end of the text.
            valueStart = ++i;
            // A closing brace is doubled inside a braced value.
            while (i < units && !(text[i] == u'}' && (i + 1 >= units || text[i + 1] != u'}')))
                i += text[i] == u'}' ? 2 : 1;
            valueEnd = i < units ? i : units;
            if (i < units)
                ++i;
            // Anything between the closing brace and the next ';' is ignored.
            while (i < units && text[i] != u';')
                ++i;
        } else {
            while (i < units && text[i] != u';')
                ++i;
            valueEnd = i;
            while (valueEnd > valueStart && isBlank(text[valueEnd - 1]))
                --valueEnd;
        }
        if (sameKeyword(text + keyStart, keyEnd - keyStart, keyword)) {
            *value = text + valueStart;
            *valueUnits = valueEnd - valueStart;
            return true;
        }
    }
    return false;
}

// Data-source profiles are not read in this build: "Pooling" takes its
// default, "0".
bool baseDataSourcePools(const SQLWCHAR*, SQLSMALLINT)
{
    return false;
}

bool baseDriverConnectPools(const SQLWCHAR* text, int units, SQLUSMALLINT completion)
{
    // Only a connect that may not prompt can pool; every other completion mode answers false
    // before the string is read.
    if (completion != SQL_DRIVER_NOPROMPT || text == nullptr)
        return false;
    const SQLWCHAR* value;
    int n;
    // "Pooling" is tried first, and "POOL" only if it is absent, so with Pooling=0;POOL=1 the
    // answer is false. Only a lone 0 turns pooling off; an empty value or "00" counts as a
    // request.
    if (baseConnectStringValue(text, units, u"Pooling", &value, &n) ||
        baseConnectStringValue(text, units, u"POOL", &value, &n))
        return !(n == 1 && value[0] == u'0');
    // The data source's setting matters only when the string itself names neither keyword.
    if (baseConnectStringValue(text, units, u"DSN", &value, &n))
        return baseDataSourcePools(value, static_cast<SQLSMALLINT>(n));
    return false;
}

SQLRETURN basePoolGet(BaseStubConnection*, const char16_t*)
{
    return BASE_POOL_OPEN_NEW;
}

// Neither argument is kept, so the caller's hold on the connection and the key is unchanged.
VoStatus basePoolPut(BaseConnection*, const char16_t*)
{
    return VO_OK;
}

SQLRETURN basePoolRefused(BaseStubConnection* handle, SQLRETURN result)
{
    // A failed connect keeps its own diagnostics and gets no pooling warning. SQL_SUCCEEDED also
    // covers SQL_SUCCESS_WITH_INFO, so a connect that already had warnings gains one more.
    if (!SQL_SUCCEEDED(result) || handle == nullptr)
        return result;
    handle->diagnostics.postWarning(2, 6182);
    return SQL_SUCCESS_WITH_INFO;
}
