// Builders of server replies for scripted-peer tests: tokens as a server
// writes them (little-endian), and the payload cut into reply packets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tdsreply {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
// A token with a 2-byte length field over its body.
inline Bytes token16(uint8_t byte, const Bytes& body, long length = -1)
{
    Bytes t{byte};
    put16(t, length < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(length));
    t.insert(t.end(), body.begin(), body.end());
    return t;
}
inline Bytes done(uint16_t status, uint32_t count = 0)
{
    Bytes t{0xFD};
    put16(t, status);
    put16(t, 0);
    put32(t, count);
    return t;
}
// A ROWFMT column: name, status, user type, datatype and length information.
inline Bytes column(const std::string& name, const Bytes& typeInfo, uint8_t status = 0x20)
{
    Bytes c{static_cast<uint8_t>(name.size())};
    c.insert(c.end(), name.begin(), name.end());
    c.push_back(status);
    put32(c, 0);
    c.insert(c.end(), typeInfo.begin(), typeInfo.end());
    c.push_back(0); // locale
    return c;
}
inline Bytes rowFormat(uint32_t count, const Bytes& columns)
{
    Bytes body;
    put16(body, count);
    body.insert(body.end(), columns.begin(), columns.end());
    return token16(0xEE, body);
}
// The payload as reply packets of at most 512 bytes, the last one ending
// the message.
inline Bytes reply(const Bytes& payload)
{
    Bytes all;
    std::size_t at = 0;
    uint8_t number = 1;
    do {
        std::size_t n = std::min<std::size_t>(payload.size() - at, 504);
        bool last = at + n == payload.size();
        all.insert(all.end(), {4, static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>((n + 8) >> 8),
                               static_cast<uint8_t>(n + 8), 0, 0, number++, 0});
        all.insert(all.end(), payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < payload.size());
    return all;
}

} // namespace tdsreply
