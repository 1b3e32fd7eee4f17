// Shared pieces of the command, results and data-token tests: builders of
// the reply tokens a server sends, a fixture with a logged-in-looking
// session on a socket pair and a command attached to it, and a reader of
// the request the command sent.
#pragma once

#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/token/TDSDatatypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cmdtest {

using tdstest::Bytes;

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

inline void putText8(Bytes& b, const std::string& s)
{
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

inline Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// One column of a ROWFMT (or PARAMFMT) as the tests describe it.
struct Col {
    std::string name;
    uint8_t type;
    uint32_t length = 0;  // length information (1 or 4 bytes by type); ignored for fixed types
    uint8_t precision = 0;
    uint8_t scale = 0;
    uint32_t status = 0;
};

inline int prefixOf(uint8_t type)
{
    return tdsLengthPrefixSize(type);
}

inline void lengthInfo(Bytes& b, const Col& c, bool rowFormat)
{
    const int p = prefixOf(c.type);
    if (p == 1) {
        b.push_back(static_cast<uint8_t>(c.length));
        if (c.type == TDS_NUMN || c.type == TDS_DECN) {
            b.push_back(c.precision);
            b.push_back(c.scale);
        }
    } else if (p == 4) {
        put32(b, c.length);
        if (rowFormat && (c.type == TDS_TEXT || c.type == TDS_IMAGE || c.type == TDS_UNITEXT))
            put16(b, 0); // no table name
    }
}

// ROWFMT 0xEE (2-byte length) with the columns.
inline Bytes rowFormat(const std::vector<Col>& cols)
{
    Bytes body;
    put16(body, static_cast<uint32_t>(cols.size()));
    for (const Col& c : cols) {
        putText8(body, c.name);
        body.push_back(static_cast<uint8_t>(c.status));
        put32(body, 0); // user type
        body.push_back(c.type);
        lengthInfo(body, c, true);
        body.push_back(0); // locale
    }
    Bytes t{0xEE};
    put16(t, static_cast<uint32_t>(body.size()));
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// PARAMFMT 0xEC with the columns.
inline Bytes paramFormat(const std::vector<Col>& cols)
{
    Bytes body;
    put16(body, static_cast<uint32_t>(cols.size()));
    for (const Col& c : cols) {
        putText8(body, c.name);
        body.push_back(static_cast<uint8_t>(c.status));
        put32(body, 0);
        body.push_back(c.type);
        lengthInfo(body, c, false);
        body.push_back(0);
    }
    Bytes t{0xEC};
    put16(t, static_cast<uint32_t>(body.size()));
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// Values of a row: each already in its wire form.
inline Bytes row(std::initializer_list<Bytes> values, uint8_t tokenByte = TDS_TOKEN_ROW)
{
    Bytes t{tokenByte};
    for (const Bytes& v : values)
        t.insert(t.end(), v.begin(), v.end());
    return t;
}

inline Bytes int4(int32_t v)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(v));
    return b;
}

// A 1-byte-prefixed value; nullopt-like: empty text with isNull gives 0.
inline Bytes var1(const std::string& s)
{
    Bytes b{static_cast<uint8_t>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

inline Bytes null1()
{
    return Bytes{0};
}

// A text-pointer value: pointer length 16, pointer, timestamp, length, data.
inline Bytes textValue(const std::string& s, uint8_t pointerLength = 16)
{
    Bytes b{pointerLength};
    for (int i = 0; i < pointerLength; ++i)
        b.push_back(static_cast<uint8_t>(0xA0 + i));
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(0x50 + i));
    put32(b, static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

inline Bytes done(uint8_t token, uint16_t status, uint16_t tran, int32_t count)
{
    Bytes t{token};
    put16(t, status);
    put16(t, tran);
    put32(t, static_cast<uint32_t>(count));
    return t;
}

inline Bytes done(uint16_t status, int32_t count = 0)
{
    return done(TDS_TOKEN_DONE, status, 0, count);
}

// An EED server message.
inline Bytes eed(int32_t number, uint8_t severity, const std::string& text, uint8_t tokenByte = TDS_TOKEN_EED)
{
    Bytes body;
    put32(body, static_cast<uint32_t>(number));
    body.push_back(1);        // state
    body.push_back(severity);
    if (tokenByte == TDS_TOKEN_EED) {
        putText8(body, "ZZZZZ");
        body.push_back(0);    // status
        put16(body, 0);       // transaction state
    }
    put16(body, static_cast<uint32_t>(text.size()));
    body.insert(body.end(), text.begin(), text.end());
    putText8(body, "srv");
    putText8(body, "");
    put16(body, 1);
    Bytes t{tokenByte};
    put16(t, static_cast<uint32_t>(body.size()));
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

inline Bytes returnStatus(int32_t v)
{
    Bytes t{TDS_TOKEN_RETURNSTATUS};
    put32(t, static_cast<uint32_t>(v));
    return t;
}

// RETURNVALUE of an INTN(4) value.
inline Bytes returnValueInt(const std::string& name, int32_t v)
{
    Bytes body;
    putText8(body, name);
    body.push_back(1);      // status: output
    put32(body, 0);         // user type
    body.push_back(TDS_INTN);
    body.push_back(4);      // maximum length
    body.push_back(4);      // data length
    put32(body, static_cast<uint32_t>(v));
    Bytes t{0xAC};
    put16(t, static_cast<uint32_t>(body.size()));
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// A reply message of one packet (or several of at most `room` payload
// bytes each).
inline Bytes reply(const Bytes& payload, std::size_t room = 4088)
{
    Bytes all;
    std::size_t at = 0;
    uint8_t number = 1;
    do {
        std::size_t n = payload.size() - at < room ? payload.size() - at : room;
        Bytes part(payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + n));
        at += n;
        Bytes p = tdstest::packet(TDS_PKT_REPLY, at == payload.size() ? 1 : 0, part, number++);
        all.insert(all.end(), p.begin(), p.end());
    } while (at < payload.size());
    return all;
}

// The payload of one request message read from the peer (packets up to the
// one with the end-of-message status), with each packet's type.
struct Request {
    Bytes payload;
    std::vector<uint8_t> types;
    std::vector<uint8_t> statuses;
    std::vector<uint32_t> lengths;
};

inline Request readRequest(int fd)
{
    Request r;
    for (;;) {
        Bytes h = tdstest::readExactly(fd, 8);
        if (h.size() != 8)
            break;
        uint32_t len = (static_cast<uint32_t>(h[2]) << 8) | h[3];
        r.types.push_back(h[0]);
        r.statuses.push_back(h[1]);
        r.lengths.push_back(len);
        Bytes body = tdstest::readExactly(fd, len - 8);
        r.payload.insert(r.payload.end(), body.begin(), body.end());
        if ((h[1] & 1) != 0)
            break;
    }
    return r;
}

// A session on a socket pair with a command attached to it; the test plays
// the server.
class CommandFixture : public tdstest::PairFixture {
protected:
    void SetUp() override
    {
        // 4096-byte packets unless a test asks for others.
        session.packetSizeSetting = 8;
        tdstest::PairFixture::SetUp();
        session.tdsVersion[0] = 5;
        ASSERT_EQ(session.createCommand(&command), 0);
        command->attach(&session);
    }
    void TearDown() override
    {
        delete command;
        command = nullptr;
        tdstest::PairFixture::TearDown();
    }
    // Queues the reply on the wire before the command is sent.
    void serve(const Bytes& payload, std::size_t room = 4088) { tdstest::writeAll(peer, reply(payload, room)); }
    int execute(const char* sql) { return session.tdsExecute(command, sql); }
    // Reads a column into a string (the delivered bytes).
    int column(uint32_t n, std::string* out, uint32_t room = 4096)
    {
        std::string buf(room, '\0');
        uint32_t got = 0;
        int rc = session.tdsGetData(command, n, buf.data(), room, &got);
        buf.resize(got);
        *out = buf;
        return rc;
    }
    int32_t intColumn(uint32_t n)
    {
        int32_t v = 0;
        uint32_t got = 0;
        int rc = session.tdsGetData(command, n, &v, 4, &got);
        EXPECT_GE(rc, 0);
        return v;
    }

    TDSCMDStatement* command = nullptr;
};

} // namespace cmdtest
