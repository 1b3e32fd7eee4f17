// The encrypted-password answer of a login: the FEAL-8 block cipher, the
// shared key table, the enciphered password value, and the two groups of
// tokens that carry it to the server in place of the clear password.
#pragma once

#include "tds/TDSToken.h"
#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

class TDSClientAPI;

// FEAL-8: 64-bit blocks, 64-bit keys, eight rounds and sixteen 16-bit
// subkeys (32 bytes: subkey i is bytes 2i and 2i + 1).
constexpr std::size_t FEAL_BLOCK_SIZE = 8;
constexpr std::size_t FEAL_SUBKEY_BYTES = 32;
// Expands a key into its sixteen subkeys.
void fealKeySchedule(const uint8_t key[FEAL_BLOCK_SIZE], uint8_t subkeys[FEAL_SUBKEY_BYTES]);
// The key-schedule function fK(a, b) of two 32-bit halves.
void fealKeyFunction(const uint8_t a[4], const uint8_t b[4], uint8_t out[4]);
// The round function f(a, b) of a 32-bit half and a 16-bit subkey.
void fealRoundFunction(const uint8_t a[4], const uint8_t b[2], uint8_t out[4]);
// One block under prepared subkeys; in and out may be the same block.
void fealEncrypt8(const uint8_t subkeys[FEAL_SUBKEY_BYTES], const uint8_t in[FEAL_BLOCK_SIZE],
                  uint8_t out[FEAL_BLOCK_SIZE]);
void fealDecrypt8(const uint8_t subkeys[FEAL_SUBKEY_BYTES], const uint8_t in[FEAL_BLOCK_SIZE],
                  uint8_t out[FEAL_BLOCK_SIZE]);

// Sizes of the exchange: the challenge, the padded password block, the
// longest password it carries, and the answer value (the length byte 33,
// the 32 enciphered bytes, the password length).
constexpr std::size_t TDS_CHALLENGE_SIZE = 8;
constexpr std::size_t TDS_PASSWORD_BLOCK_SIZE = 32;
constexpr std::size_t TDS_ENCRYPTED_PASSWORD_MAX = 30;
constexpr std::size_t TDS_PASSWORD_ANSWER_SIZE = 34;
// The key table: rows of four 8-byte keys.
constexpr std::size_t TDS_KEY_TABLE_ROWS = 254;
constexpr std::size_t TDS_KEY_TABLE_ROW_SIZE = 32;

// The encryption state of a session: the key table, unscrambled from its
// stored form on first use.
class TDSStringEncryption : public VoObject {
public:
    TDSStringEncryption();
    ~TDSStringEncryption() override;
    TDSStringEncryption(const TDSStringEncryption&) = delete;
    TDSStringEncryption& operator=(const TDSStringEncryption&) = delete;

    // Writes the 34-byte answer value for a challenge. 0; -1 when the
    // challenge, password or answer is missing or the challenge is not 8
    // bytes (the answer's first byte is then 0 when there is an answer).
    // Passwords longer than 30 bytes are cut to 30.
    int encrypt(const uint8_t* challenge, std::size_t challengeLength, const char* password,
                std::size_t passwordLength, uint8_t answer[TDS_PASSWORD_ANSWER_SIZE]);

    // The steps of encrypt: the password placed in its padded block, the
    // block enciphered part by part, one part of it through its nine passes.
    static void padPassword(const uint8_t challenge[TDS_CHALLENGE_SIZE], const char* password,
                            std::size_t length, uint8_t block[TDS_PASSWORD_BLOCK_SIZE]);
    void encipherPassword(const uint8_t challenge[TDS_CHALLENGE_SIZE], uint8_t block[TDS_PASSWORD_BLOCK_SIZE]);
    void encryptBlock(const uint8_t challenge[TDS_CHALLENGE_SIZE], int part, uint8_t data[FEAL_BLOCK_SIZE]);
    // Unscrambles the stored key table once.
    void prepareKeyTable();

    int prepared() const { return m_prepared; }
    // Key k (0 to 3) of a row, once prepared; null otherwise.
    const uint8_t* key(std::size_t row, int k) const;

private:
    int m_prepared = -1;
    uint8_t m_keyTable[TDS_KEY_TABLE_ROWS][TDS_KEY_TABLE_ROW_SIZE] = {};
};

// Answers the server's password challenge: the negotiation MSG, its PARAMFMT
// and its PARAMS (one VARBINARY value: the 8 challenge bytes) go back twice,
// changed to carry the enciphered session password, first as the login
// password (message id 2), then as the remote password (message id 3, which
// ends the message). 0; -1 for a missing or malformed negotiation or a
// challenge that is not 8 bytes (posted, nothing sent); -2 out of memory;
// or the failure of a send.
int tdsEncryptPassword(TDSStringEncryption& encryption, TDSClientAPI& session, TDSToken* message,
                       TDSToken* format, TDSToken* params);
