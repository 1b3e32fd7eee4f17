// The server half of the encrypted-password login: the challenge, and the
// deciphering of the client's answer with the key table both sides share.
#pragma once

#include "testserver/protocol/Bytes.h"
#include "testserver/protocol/PacketIO.h"

#include <cstdint>
#include <string>

namespace ts {

// Sends the negotiation (LOGINACK status 7, MSG status 1 id 1 with a
// one-column VARBINARY format and an 8-byte challenge, DONE) and reads the
// client's answer: the login password (MSG id 2) and the remote password
// (MSG id 3), each an enciphered 32-byte block and its length. A client that
// sends the negotiation back unchanged has no password to give (empty).
// False with a reason when the answer is malformed or the two disagree.
bool challengePassword(PacketChannel& ch, const uint8_t version[4], std::string& password,
                       std::string& why);

// The deciphering on its own, for a given challenge: the 33-byte value
// (block and length) back to the password. False when malformed.
bool decipherPassword(const uint8_t challenge[8], const uint8_t* value, std::size_t length,
                      std::string& password);

} // namespace ts
