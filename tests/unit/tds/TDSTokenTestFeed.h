// Test helpers of the token class tests: a fresh token of a byte's class fed
// a body as the reader would leave it (received layout, a buffer of exactly
// header + body bytes, so a read past the body trips AddressSanitizer), and
// the bytes of a built token as they go on the wire.
#pragma once

#include "tds/token/TDSDatatypes.h"
#include "tds/TDSToken.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tokentest {

using Bytes = std::vector<uint8_t>;

struct TokenDeleter {
    void operator()(TDSToken* t) const { delete t; }
};
using TokenPtr = std::unique_ptr<TDSToken, TokenDeleter>;

// A new token of the receive class of a byte (null when it has none).
inline TokenPtr newTokenFor(uint8_t b)
{
    return TokenPtr(tdsNewToken(tdsReceiveClassIndex(b), b));
}

// Lays the body into the token as readToken does and parses it.
// The body in the token as received, not parsed yet: 0, or -2 without memory.
inline int place(TDSToken& t, uint8_t b, const Bytes& body)
{
    const int width = tdsLengthFieldWidth(b);
    t.setReceivedLayout(b, 1 + width);
    if (t.setBodyLength(static_cast<uint32_t>(body.size())) != 0)
        return -2;
    for (int i = 0; i < width; ++i)
        t.buffer()[1 + i] = static_cast<uint8_t>(body.size() >> (8 * i));
    if (!body.empty())
        std::memcpy(t.bodyStart(), body.data(), body.size());
    t.setBodyStart();
    return 0;
}

inline int feed(TDSToken& t, uint8_t b, const Bytes& body)
{
    const int rc = place(t, b, body);
    return rc != 0 ? rc : t.parse();
}

// The token's bytes as sent: header and body.
inline Bytes wire(const TDSToken& t)
{
    if (t.buffer() == nullptr)
        return {};
    return Bytes(t.buffer(), t.buffer() + t.wireLength());
}

inline Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& b : parts)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

inline std::string str(const uint8_t* p, std::size_t n)
{
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

} // namespace tokentest
