// The encrypted-password answer of a login: FEAL-8, the key table both sides
// share, the answer value, and the tokens that send it.
//
// FEAL-8 is a weak cipher and the key table is known to both ends, so the
// answer hides the password from a casual look at the wire only. TLS is the
// protection of the connection.
//
// The key table below is generated here; it is not a real server's table.
// The answer is therefore understood only by a peer that holds this same
// table (the project's test server): against a real server, encrypted
// password login does not work until the server's table is configured.
#include "tds/TDSPasswordEncryption.h"
#include "tds/TDSClientAPI.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSErrorHandler.h"
#include "vo/net/VoSock.h"

#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// The key table as stored: the rows come from a fixed generator (seed below)
// and are kept scrambled: each stored key is the FEAL-8 encryption, under the
// table key, of the real key combined by exclusive-or with the same key of the
// row stored before it (zero before row 0). Only a peer holding this same
// generated table can check the answer.

constexpr uint64_t KEY_TABLE_SEED = 0x3C6EF372FE94F82BULL;
constexpr uint8_t kTableKey[FEAL_BLOCK_SIZE] = {0x4B, 0x1D, 0xE2, 0x90, 0x37, 0xA8, 0x5F, 0xC6};

// The generator of the stored rows.
uint64_t nextStoredWord(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void storedRow(uint64_t& state, uint8_t row[TDS_KEY_TABLE_ROW_SIZE])
{
    for (std::size_t k = 0; k < TDS_KEY_TABLE_ROW_SIZE / FEAL_BLOCK_SIZE; ++k) {
        uint64_t w = nextStoredWord(state);
        for (std::size_t i = 0; i < FEAL_BLOCK_SIZE; ++i)
            row[k * FEAL_BLOCK_SIZE + i] = static_cast<uint8_t>(w >> (8 * i));
    }
}

// ---------------------------------------------------------------------------
// FEAL-8 helpers.

inline uint8_t rot2(uint8_t x)
{
    return static_cast<uint8_t>((x << 2) | (x >> 6));
}

inline uint8_t s0(uint8_t a, uint8_t b)
{
    return rot2(static_cast<uint8_t>(a + b));
}

inline uint8_t s1(uint8_t a, uint8_t b)
{
    return rot2(static_cast<uint8_t>(a + b + 1));
}

inline void xor4(uint8_t* out, const uint8_t* a, const uint8_t* b)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

// Wipes a secret the optimiser must not drop.
void wipe(void* p, std::size_t n)
{
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n-- != 0)
        *v++ = 0;
}

// Wire layout of the answer's parameter formats.
constexpr uint8_t ANSWER_VALUE_LENGTH = 33;
constexpr uint32_t ANSWER_COLUMN_LENGTH = 255;
constexpr uint16_t MSG_ID_PASSWORD = 2;
constexpr uint16_t MSG_ID_REMOTE_PASSWORD = 3;

} // namespace

// ---------------------------------------------------------------------------
// FEAL-8

void fealKeyFunction(const uint8_t a[4], const uint8_t b[4], uint8_t out[4])
{
    uint8_t f1 = static_cast<uint8_t>(a[1] ^ a[0]);
    uint8_t f2 = static_cast<uint8_t>(a[2] ^ a[3]);
    f1 = s1(f1, static_cast<uint8_t>(f2 ^ b[0]));
    f2 = s0(f2, static_cast<uint8_t>(f1 ^ b[1]));
    out[0] = s0(a[0], static_cast<uint8_t>(f1 ^ b[2]));
    out[3] = s1(a[3], static_cast<uint8_t>(f2 ^ b[3]));
    out[1] = f1;
    out[2] = f2;
}

void fealRoundFunction(const uint8_t a[4], const uint8_t b[2], uint8_t out[4])
{
    uint8_t f1 = static_cast<uint8_t>(a[1] ^ b[0] ^ a[0]);
    uint8_t f2 = static_cast<uint8_t>(a[2] ^ b[1] ^ a[3]);
    f1 = s1(f1, f2);
    f2 = s0(f2, f1);
    out[0] = s0(a[0], f1);
    out[3] = s1(a[3], f2);
    out[1] = f1;
    out[2] = f2;
}

void fealKeySchedule(const uint8_t key[FEAL_BLOCK_SIZE], uint8_t subkeys[FEAL_SUBKEY_BYTES])
{
    uint8_t a[4];
    uint8_t b[4];
    uint8_t d[4] = {};
    std::memcpy(a, key, 4);
    std::memcpy(b, key + 4, 4);
    for (int r = 0; r < 8; ++r) {
        uint8_t t[4];
        uint8_t next[4];
        xor4(t, b, d);
        fealKeyFunction(a, t, next);
        std::memcpy(d, a, 4);
        std::memcpy(a, b, 4);
        std::memcpy(b, next, 4);
        std::memcpy(subkeys + 4 * r, next, 4);
    }
}

void fealEncrypt8(const uint8_t k[FEAL_SUBKEY_BYTES], const uint8_t in[FEAL_BLOCK_SIZE],
                  uint8_t out[FEAL_BLOCK_SIZE])
{
    uint8_t l[4];
    uint8_t r[4];
    xor4(l, in, k + 16);     // subkeys 8 and 9
    xor4(r, in + 4, k + 20); // subkeys 10 and 11
    xor4(r, r, l);
    for (int i = 0; i < 8; ++i) {
        uint8_t f[4];
        fealRoundFunction(r, k + 2 * i, f);
        uint8_t next[4];
        xor4(next, l, f);
        std::memcpy(l, r, 4);
        std::memcpy(r, next, 4);
    }
    xor4(l, l, r);
    xor4(out, r, k + 24);     // subkeys 12 and 13
    xor4(out + 4, l, k + 28); // subkeys 14 and 15
}

void fealDecrypt8(const uint8_t k[FEAL_SUBKEY_BYTES], const uint8_t in[FEAL_BLOCK_SIZE],
                  uint8_t out[FEAL_BLOCK_SIZE])
{
    uint8_t r[4];
    uint8_t l[4];
    xor4(r, in, k + 24);
    xor4(l, in + 4, k + 28);
    xor4(l, l, r);
    for (int i = 7; i >= 0; --i) {
        uint8_t f[4];
        fealRoundFunction(l, k + 2 * i, f);
        uint8_t previous[4];
        xor4(previous, r, f);
        std::memcpy(r, l, 4);
        std::memcpy(l, previous, 4);
    }
    xor4(r, r, l);
    xor4(out, l, k + 16);
    xor4(out + 4, r, k + 20);
}

// ---------------------------------------------------------------------------
// TDSStringEncryption

TDSStringEncryption::TDSStringEncryption() = default;

TDSStringEncryption::~TDSStringEncryption() = default;

void TDSStringEncryption::prepareKeyTable()
{
    if (m_prepared == 1)
        return;
    uint8_t subkeys[FEAL_SUBKEY_BYTES];
    fealKeySchedule(kTableKey, subkeys);
    uint64_t state = KEY_TABLE_SEED;
    uint8_t previous[TDS_KEY_TABLE_ROW_SIZE] = {};
    uint8_t stored[TDS_KEY_TABLE_ROW_SIZE];
    for (std::size_t row = 0; row < TDS_KEY_TABLE_ROWS; ++row) {
        storedRow(state, stored);
        for (std::size_t at = 0; at < TDS_KEY_TABLE_ROW_SIZE; at += FEAL_BLOCK_SIZE) {
            uint8_t* key = m_keyTable[row] + at;
            fealDecrypt8(subkeys, stored + at, key);
            for (std::size_t i = 0; i < FEAL_BLOCK_SIZE; ++i)
                key[i] = static_cast<uint8_t>(key[i] ^ previous[at + i]);
        }
        std::memcpy(previous, stored, sizeof previous);
    }
    m_prepared = 1;
}

const uint8_t* TDSStringEncryption::key(std::size_t row, int k) const
{
    if (m_prepared != 1 || row >= TDS_KEY_TABLE_ROWS || k < 0 || k > 3)
        return nullptr;
    return m_keyTable[row] + FEAL_BLOCK_SIZE * static_cast<std::size_t>(k);
}

void TDSStringEncryption::padPassword(const uint8_t challenge[TDS_CHALLENGE_SIZE], const char* password,
                                      std::size_t length, uint8_t block[TDS_PASSWORD_BLOCK_SIZE])
{
    std::memset(block, 0x5C, TDS_PASSWORD_BLOCK_SIZE);
    if (length > TDS_ENCRYPTED_PASSWORD_MAX)
        length = TDS_ENCRYPTED_PASSWORD_MAX;
    for (std::size_t i = 0; i < length; ++i)
        block[(challenge[0] + i) % TDS_PASSWORD_BLOCK_SIZE] = static_cast<uint8_t>(password[i]);
}

void TDSStringEncryption::encryptBlock(const uint8_t challenge[TDS_CHALLENGE_SIZE], int part,
                                       uint8_t data[FEAL_BLOCK_SIZE])
{
    uint8_t subkeys[FEAL_SUBKEY_BYTES];
    fealKeySchedule(key(challenge[0] % TDS_KEY_TABLE_ROWS, part), subkeys);
    fealEncrypt8(subkeys, data, data);
    for (std::size_t j = 0; j < TDS_CHALLENGE_SIZE; ++j) {
        std::size_t row = ((j + challenge[j]) * 3) % TDS_KEY_TABLE_ROWS;
        fealKeySchedule(key(row, part), subkeys);
        fealEncrypt8(subkeys, data, data);
    }
    wipe(subkeys, sizeof subkeys);
}

void TDSStringEncryption::encipherPassword(const uint8_t challenge[TDS_CHALLENGE_SIZE],
                                           uint8_t block[TDS_PASSWORD_BLOCK_SIZE])
{
    prepareKeyTable();
    for (int part = 0; part < 4; ++part)
        encryptBlock(challenge, part, block + FEAL_BLOCK_SIZE * static_cast<std::size_t>(part));
}

int TDSStringEncryption::encrypt(const uint8_t* challenge, std::size_t challengeLength, const char* password,
                                 std::size_t passwordLength, uint8_t answer[TDS_PASSWORD_ANSWER_SIZE])
{
    if (answer == nullptr)
        return -1;
    if (challenge == nullptr || password == nullptr || challengeLength != TDS_CHALLENGE_SIZE) {
        answer[0] = 0;
        return -1;
    }
    std::size_t n = passwordLength < TDS_ENCRYPTED_PASSWORD_MAX ? passwordLength : TDS_ENCRYPTED_PASSWORD_MAX;
    uint8_t block[TDS_PASSWORD_BLOCK_SIZE];
    padPassword(challenge, password, n, block);
    encipherPassword(challenge, block);
    answer[0] = ANSWER_VALUE_LENGTH;
    std::memcpy(answer + 1, block, sizeof block);
    answer[1 + TDS_PASSWORD_BLOCK_SIZE] = static_cast<uint8_t>(n);
    wipe(block, sizeof block);
    return 0;
}

// ---------------------------------------------------------------------------
// The answer on the wire

namespace {

// The challenge of the server's PARAMS row: one length byte and 8 bytes.
const uint8_t* challengeOf(TDSToken* params)
{
    if (params == nullptr || params->bodyStart() == nullptr || params->bodyLength() != 1 + TDS_CHALLENGE_SIZE)
        return nullptr;
    const uint8_t* body = params->bodyStart();
    return body[0] == TDS_CHALLENGE_SIZE ? body + 1 : nullptr;
}

// The server's one-column format, its user type and length made those of
// the answer. False when its first column has no 1-byte length to set.
bool patchFormat(TDSDataFmtToken* format)
{
    const TDSColumnFormat* c = format->column(0);
    if (c == nullptr || c->userType == nullptr || c->datatype == nullptr || c->lengthInfo == nullptr ||
        tdsFormatClass(*c->datatype) != TDS_FMT_VAR1)
        return false;
    uint8_t* buffer = format->buffer();
    std::memset(buffer + (c->userType - buffer), 0, 4);
    buffer[c->lengthInfo - buffer] = static_cast<uint8_t>(ANSWER_COLUMN_LENGTH);
    return true;
}

// The remote-password format: a VARCHAR (the server name, empty) and a
// VARBINARY (the answer value).
int rebuildFormat(TDSDataFmtToken* format)
{
    TDSParamFormat name;
    name.datatype = TDS_VARCHAR;
    name.length = ANSWER_COLUMN_LENGTH;
    TDSParamFormat value;
    value.datatype = TDS_VARBINARY;
    value.length = ANSWER_COLUMN_LENGTH;
    int rc = format->setColumnCount(2);
    if (rc == 0)
        rc = format->addColumn(1, name);
    if (rc == 0)
        rc = format->addColumn(2, value);
    return rc;
}

// The PARAMS body: the prefix bytes, then the answer value.
int fillParams(TDSToken* params, const uint8_t* prefix, uint32_t prefixLength,
               const uint8_t answer[TDS_PASSWORD_ANSWER_SIZE])
{
    if (params->bodyStart() != nullptr)
        wipe(params->bodyStart(), params->bodyLength());
    if (params->setBodyLength(prefixLength + TDS_PASSWORD_ANSWER_SIZE) != 0)
        return -2;
    if (prefixLength != 0)
        std::memcpy(params->bodyStart(), prefix, prefixLength);
    std::memcpy(params->bodyStart() + prefixLength, answer, TDS_PASSWORD_ANSWER_SIZE);
    params->setBodyStart();
    return 0;
}

// Sends the PARAMS token whole inside one packet, with its body kept out of
// the socket trace.
int sendSecretToken(TDSCommunication& comm, TDSToken* params)
{
    uint32_t size = comm.packetSize() < comm.sendCapacity() ? comm.packetSize() : comm.sendCapacity();
    uint32_t room = size > TDS_HEADER_SIZE ? size - TDS_HEADER_SIZE : 0;
    if (comm.sendFill() != 0 && comm.sendFill() + params->wireLength() > room) {
        int rc = comm.sendPacket(0);
        if (rc < 0)
            return rc;
    }
    // The masked packet goes out alone, its ranges counted from its start.
    comm.maskInPacket(TDS_HEADER_SIZE + comm.sendFill() + static_cast<uint32_t>(params->headerSize()),
                      params->bodyLength());
    TDSToken* t = params;
    int rc = comm.sendToken(t);
    return rc < 0 ? rc : 0;
}

int sendGroup(TDSCommunication& comm, TDSToken* message, TDSToken* format, TDSToken* params)
{
    for (TDSToken* t : {message, format, params})
        t->setHeld(1);
    TDSToken* m = message;
    int rc = comm.sendToken(m);
    if (rc >= 0) {
        TDSToken* f = format;
        rc = comm.sendToken(f);
    }
    if (rc >= 0)
        rc = sendSecretToken(comm, params);
    return rc < 0 ? rc : 0;
}

} // namespace

int tdsEncryptPassword(TDSStringEncryption& encryption, TDSClientAPI& session, TDSToken* message,
                       TDSToken* format, TDSToken* params)
{
    auto* msg = dynamic_cast<TDSMSGToken*>(message);
    auto* fmt = dynamic_cast<TDSDataFmtToken*>(format);
    const uint8_t* challenge = challengeOf(params);
    const char* password = session.password;
    uint8_t answer[TDS_PASSWORD_ANSWER_SIZE];
    if (msg == nullptr || fmt == nullptr || fmt->tokenByte() != TDS_TOKEN_PARAMFMT || challenge == nullptr ||
        password == nullptr ||
        encryption.encrypt(challenge, TDS_CHALLENGE_SIZE, password, std::strlen(password), answer) != 0) {
        session.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return -1;
    }
    if (!patchFormat(fmt)) {
        wipe(answer, sizeof answer);
        session.postProtocolFault(TDS_ERR_MALFORMED_TOKEN)->setNativeError(TDS_TOKEN_PARAMFMT);
        return -1;
    }
    TDSCommunication& comm = session.communication();
    int rc = msg->setMessage(1, MSG_ID_PASSWORD);
    if (rc == 0)
        rc = fillParams(params, nullptr, 0, answer);
    if (rc == 0)
        rc = sendGroup(comm, msg, fmt, params);
    if (rc == 0)
        rc = msg->setMessage(1, MSG_ID_REMOTE_PASSWORD);
    if (rc == 0)
        rc = rebuildFormat(fmt);
    if (rc == 0) {
        const uint8_t noServerName = 0;
        rc = fillParams(params, &noServerName, 1, answer);
    }
    if (rc == 0) {
        params->setSendFlags(TDS_STATUS_EOM);
        rc = sendGroup(comm, msg, fmt, params);
    }
    wipe(answer, sizeof answer);
    if (params->bodyStart() != nullptr)
        wipe(params->bodyStart(), params->bodyLength());
    if (rc == -10) {
        session.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        rc = -1;
    }
    return rc;
}
