// The encrypted-password login, server side: FEAL-8 deciphering, the shared
// key table (made by the same fixed generator as the client's), the
// challenge and the reading of the answer.
#include "testserver/protocol/PasswordChallenge.h"

#include "testserver/protocol/TokenWriter.h"

#include <algorithm>
#include <random>
#include <vector>

namespace ts {

namespace {

// ---------------------------------------------------------------------------
// FEAL-8 (deciphering only; the key schedule is the cipher's own).

uint8_t rot2(uint8_t x) { return static_cast<uint8_t>((x << 2) | (x >> 6)); }
// Sums wrap at 256 before the rotation by two bits. For 0x30 and 0x15, s0 rotates 0x45 to 0x15,
// while s1 adds one more and rotates 0x46 to 0x19.
uint8_t s0(uint8_t a, uint8_t b) { return rot2(static_cast<uint8_t>(a + b)); }
uint8_t s1(uint8_t a, uint8_t b) { return rot2(static_cast<uint8_t>(a + b + 1)); }

// Bytes 0 to 15 hold two bytes for each of the eight rounds; 16 to 23 and 24 to 31 are XORed in
// outside the rounds, at the two ends of the block.
struct Subkeys {
    uint8_t k[32];  // sixteen 16-bit subkeys
};

// Expands an 8-byte key into the 32 subkey bytes, four per pass. a and b start as the key's
// halves, and d is the a of the pass before, zero at first.
Subkeys schedule(const uint8_t key[8])
{
    Subkeys out{};
    uint8_t a[4], b[4], d[4] = {0, 0, 0, 0};
    std::memcpy(a, key, 4);
    std::memcpy(b, key + 4, 4);
    for (int r = 0; r < 8; r++) {
        uint8_t t[4];
        for (int i = 0; i < 4; i++) t[i] = b[i] ^ d[i];
        uint8_t f1 = a[1] ^ a[0], f2 = a[2] ^ a[3];
        // f2 is computed from the new f1, so these two lines can't be swapped.
        f1 = s1(f1, f2 ^ t[0]);
        f2 = s0(f2, f1 ^ t[1]);
        uint8_t next[4] = {s0(a[0], f1 ^ t[2]), f1, f2, s1(a[3], f2 ^ t[3])};
        // The shift goes d from a, a from b, b from next; in another order a half would be
        // overwritten before it was copied.
        std::memcpy(d, a, 4);
        std::memcpy(a, b, 4);
        std::memcpy(b, next, 4);
        std::memcpy(out.k + 4 * r, next, 4);
    }
    return out;
}

// The round function: mixes a half block with the two subkey bytes at b. As in the key schedule,
// f1 must be renewed before f2 uses it.
void roundF(const uint8_t a[4], const uint8_t* b, uint8_t out[4])
{
    uint8_t f1 = a[1] ^ b[0] ^ a[0], f2 = a[2] ^ b[1] ^ a[3];
    f1 = s1(f1, f2);
    f2 = s0(f2, f1);
    out[0] = s0(a[0], f1);
    out[1] = f1;
    out[2] = f2;
    out[3] = s1(a[3], f2);
}

// Deciphers one block in place by undoing the enciphering from its end: first the outer subkeys 24
// to 31, then the rounds from 7 down to 0, then subkeys 16 to 23.
void decipher(const Subkeys& s, uint8_t block[8])
{
    const uint8_t* k = s.k;
    uint8_t r[4], l[4];
    for (int i = 0; i < 4; i++) {
        r[i] = block[i] ^ k[24 + i];
        // Needs r[i] with its subkey already removed, hence the order of the two lines.
        l[i] = block[4 + i] ^ k[28 + i] ^ r[i];
    }
    for (int round = 7; round >= 0; round--) {
        uint8_t f[4];
        roundF(l, k + 2 * round, f);
        for (int i = 0; i < 4; i++) {
            uint8_t prev = r[i] ^ f[i];
            r[i] = l[i];
            l[i] = prev;
        }
    }
    for (int i = 0; i < 4; i++) {
        // r must take in l before either half is written back with its subkey.
        r[i] ^= l[i];
        block[i] = l[i] ^ k[16 + i];
        block[4 + i] = r[i] ^ k[20 + i];
    }
}

// ---------------------------------------------------------------------------
// The key table: 254 rows of four keys, produced by a fixed generator and
// stored scrambled (each key enciphered under the table key after being
// combined with the key stored before it in the same column).

constexpr int kRows = 254;
// Seed and table key determine all 254 * 4 keys. A change to either, or to the generator's steps,
// yields a table that no longer matches the client's.
constexpr uint64_t kSeed = 0x3C6EF372FE94F82BULL;
const uint8_t kTableKey[8] = {0x4B, 0x1D, 0xE2, 0x90, 0x37, 0xA8, 0x5F, 0xC6};

// The finished keys, indexed by row, column and byte. The constructor generates the scrambled form
// and unscrambles it on the way, column by column.
struct KeyTable {
    uint8_t key[kRows][4][8];
    KeyTable()
    {
        Subkeys table = schedule(kTableKey);
        uint64_t state = kSeed;
        uint8_t previous[4][8] = {};
        for (int row = 0; row < kRows; row++) {
            for (int k = 0; k < 4; k++) {
                // One SplitMix64 step: the state advances by a fixed odd constant and the mixed
                // copy z supplies eight bytes.
                uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
                z ^= z >> 31;
                uint8_t stored[8];
                // Taken low byte first by shifting, so the table doesn't depend on the host's byte
                // order.
                for (int i = 0; i < 8; i++) stored[i] = static_cast<uint8_t>(z >> (8 * i));
                std::memcpy(key[row][k], stored, 8);
                decipher(table, key[row][k]);
                // The chaining uses the scrambled key of the row above, not the finished one,
                // which is why stored is kept apart from key[row][k]. Row 0 is combined with
                // zeros.
                for (int i = 0; i < 8; i++) key[row][k][i] ^= previous[k][i];
                std::memcpy(previous[k], stored, 8);
            }
        }
    }
};

// The table is built at the first call; initialization of a local static is thread-safe, so
// sessions may arrive here together and share it read-only.
const KeyTable& keyTable()
{
    static const KeyTable table;
    return table;
}

// ---------------------------------------------------------------------------
// The answer message: groups of MSG, PARAMFMT and PARAMS.

constexpr uint8_t kVarBinary = 0x25, kVarChar = 0x27;

struct Column {
    uint32_t userType = 0;
    uint8_t type = 0;
    uint32_t length = 0;
};

// One MSG with the format and values that follow it; values[i] belongs to columns[i].
struct Group {
    uint16_t msgId = 0;
    uint8_t status = 0;
    std::vector<Column> columns;
    std::vector<Bytes> values;
};

// Reads one PARAMFMT body into g. The inner reader is limited to the bytes really left, and the
// declared length must be used up exactly by the columns.
bool parseFormat(ByteReader& r, Group& g)
{
    uint32_t length = r.u16();
    ByteReader body(r.here(), std::min<std::size_t>(length, r.left()));
    r.skip(length);
    uint32_t count = body.u16();
    for (uint32_t i = 0; i < count && body.ok(); i++) {
        Column c;
        body.skip(body.u8());  // name
        body.u8();             // status
        c.userType = body.u32();
        c.type = static_cast<uint8_t>(body.u8());
        // Both accepted types have a one-byte length, which the read below and the reading of the
        // values in parseAnswer rely on.
        if (c.type != kVarBinary && c.type != kVarChar) return false;
        c.length = body.u8();
        body.skip(body.u8());  // locale
        g.columns.push_back(c);
    }
    return body.ok() && body.atEnd() && r.ok();
}

// Walks the tokens, attaching formats and values to the latest MSG. A second format or second set
// of values for the same MSG falls through to the unexpected-token branch. Whether the groups are
// the right ones is left to answerGroup.
bool parseAnswer(const Bytes& payload, std::vector<Group>& groups, std::string& why)
{
    ByteReader r(payload);
    while (!r.atEnd() && r.ok()) {
        uint32_t token = r.u8();
        if (token == TOK_MSG) {
            // Three bytes follow: one of status and two of id.
            if (r.u8() != 3) return why = "MSG length", false;
            Group g;
            g.status = static_cast<uint8_t>(r.u8());
            g.msgId = static_cast<uint16_t>(r.u16());
            groups.push_back(g);
        } else if (token == TOK_PARAMFMT && !groups.empty() && groups.back().columns.empty()) {
            if (!parseFormat(r, groups.back())) return why = "PARAMFMT", false;
        } else if (token == TOK_PARAMS && !groups.empty() && groups.back().values.empty()) {
            for (std::size_t i = 0; i < groups.back().columns.size(); i++)
                groups.back().values.push_back(r.bytes(r.u8()));
        } else if (token == TOK_DONE) {
            r.skip(8);
        } else {
            return why = "token " + std::to_string(token), false;
        }
    }
    if (!r.ok()) why = "answer cut short";
    return r.ok();
}

// A group as the answer must send it: its MSG id, one VARBINARY(255) of user
// type 0 after optional leading VARCHAR(255) columns.
bool answerGroup(const Group& g, uint16_t id, std::size_t columns)
{
    if (g.status != 1 || g.msgId != id || g.columns.size() != columns || g.values.size() != columns)
        return false;
    for (std::size_t i = 0; i < columns; i++) {
        const Column& c = g.columns[i];
        // With two columns, column 0 must be VARCHAR and column 1 VARBINARY; with one, column 0 is
        // the VARBINARY.
        uint8_t type = i + 1 == columns ? kVarBinary : kVarChar;
        if (c.type != type || c.userType != 0 || c.length != 255) return false;
    }
    return true;
}

} // namespace

bool decipherPassword(const uint8_t challenge[8], const uint8_t* value, std::size_t length,
                      std::string& password)
{
    // 32 bytes of block plus the length byte, which may say at most 30, so at least two padding
    // bytes are left to check.
    if (length != 33 || value[32] > 30) return false;
    const KeyTable& t = keyTable();
    uint8_t block[32];
    std::memcpy(block, value, 32);
    for (int part = 0; part < 4; part++) {
        uint8_t* b = block + 8 * part;
        // Each 8-byte quarter uses its own table column and is deciphered nine times, the order
        // being part of the scheme. For j = 7 and a challenge byte of 200 the row is 207 * 3 % 254
        // = 113.
        for (int j = 7; j >= 0; j--) decipher(schedule(t.key[((j + challenge[j]) * 3) % kRows][part]), b);
        decipher(schedule(t.key[challenge[0] % kRows][part]), b);
    }
    std::size_t n = value[32];
    password.clear();
    std::vector<bool> used(32, false);
    for (std::size_t i = 0; i < n; i++) {
        // The password starts at an offset given by the challenge and wraps around: with
        // challenge[0] = 30 and four characters it lies at 30, 31, 0 and 1.
        std::size_t at = (challenge[0] + i) % 32;
        password.push_back(static_cast<char>(block[at]));
        used[at] = true;
    }
    // Password is already filled here, so a caller must not use it when this check returns false.
    for (std::size_t i = 0; i < 32; i++)
        if (!used[i] && block[i] != 0x5C) return false;  // the padding must come back whole
    return true;
}

bool challengePassword(PacketChannel& ch, const uint8_t version[4], std::string& password, std::string& why)
{
    uint8_t challenge[8];
    std::random_device rd;
    for (uint8_t& b : challenge) b = static_cast<uint8_t>(rd());

    ReplyWriter out(&ch);
    TokenWriter tw(out);
    tw.loginAck(7, "tds-test-server", version);
    Bytes b;
    ByteWriter w(b);
    w.u8(TOK_MSG);
    w.u8(3);
    w.u8(1);
    w.u16(1);
    // The format of the challenge: one VARBINARY(8), user type 3.
    w.u8(TOK_PARAMFMT);
    // Length of what follows: count 2, name length 1, status 1, user type 4, type 1, length 1 and
    // locale 1 make 11.
    w.u16(11);
    w.u16(1);
    w.u8(0);
    w.u8(0);
    w.u32(3);
    w.u8(kVarBinary);
    w.u8(8);
    w.u8(0);
    w.u8(TOK_PARAMS);
    w.u8(8);
    w.raw(challenge, 8);
    out.put(b);
    tw.done(TOK_DONE, DONE_FINAL, TRAN_NONE, 0);
    // The message has to be ended before the answer is awaited, otherwise part of it could still
    // sit in a buffer while both sides wait.
    if (!out.finish()) return why = "connection lost", false;

    Message m;
    if (ch.next(m) != PacketChannel::Event::Request || m.type != PKT_REQUEST)
        return why = "no answer to the challenge", false;
    std::vector<Group> groups;
    if (!parseAnswer(m.payload, groups, why)) return false;
    if (!groups.empty() && groups[0].msgId == 1) {
        password.clear();  // the negotiation came back unanswered
        return true;
    }
    // The login password comes first, in one column; the remote password's group has a leading
    // name column, which must be empty.
    if (groups.size() != 2 || !answerGroup(groups[0], 2, 1) || !answerGroup(groups[1], 3, 2) ||
        !groups[1].values[0].empty())
        return why = "answer layout", false;
    std::string remote;
    const Bytes& v1 = groups[0].values[0];
    const Bytes& v2 = groups[1].values[1];
    if (!decipherPassword(challenge, v1.data(), v1.size(), password) ||
        !decipherPassword(challenge, v2.data(), v2.size(), remote))
        return why = "answer does not decipher", false;
    if (remote != password) return why = "remote password differs", false;
    return true;
}

} // namespace ts
