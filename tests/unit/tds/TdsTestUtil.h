// Shared pieces of the TDS library tests: a session whose reporting hook keeps
// the records, a packet layer wired to one end of a socket pair, and builders
// of raw reply packets.
#pragma once

#include "tds/TDSClientAPI.h"
#include "tds/TDSCommunication.h"
#include "tds/token/TDSCursorToken.h"
#include "vo/net/BaseSocket.h"
#include "vo/VoError.h"
#include "vo/net/VoTCPIP.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tdstest {

using Bytes = std::vector<uint8_t>;

// A session whose reporting hook leaves the records in place for the test.
class TestSession : public TDSClientAPI {
public:
    explicit TestSession(BaseSocketOwner* connection = nullptr) : TDSClientAPI(connection) {}
    void handleServerMessages(int) override { ++reports; }
    int reports = 0;
};

// A CURINFO that sets the cursor's rows per fetch, queued for the next send.
inline TDSCursorInfoArgs queuedSetRows(int32_t rows)
{
    return {.infoCommand = TDS_CURINFO_SET_ROWS, .status = TDS_CURINFO_ROW_COUNT, .rowCount = rows, .queueOnly = true};
}

// Records of one code in the session's error (or warning) list.
inline int countErrors(TDSClientAPI& s, int32_t code, int32_t warnings = 0)
{
    int n = 0;
    for (TDSErrorRecord* p = s.errors().newestRecord(warnings); p != nullptr; p = p->next())
        n += p->code() == code ? 1 : 0;
    return n;
}

// The newest record of a code, or null.
inline TDSErrorRecord* findError(TDSClientAPI& s, int32_t code, int32_t warnings = 0)
{
    for (TDSErrorRecord* p = s.errors().newestRecord(warnings); p != nullptr; p = p->next())
        if (p->code() == code)
            return p;
    return nullptr;
}

// A reply packet: header (type, status, big-endian length, channel 0,
// packet number, window 0) and payload.
inline Bytes packet(uint8_t type, uint8_t status, const Bytes& payload, uint8_t number = 1)
{
    Bytes p;
    uint32_t len = static_cast<uint32_t>(payload.size()) + 8;
    p.push_back(type);
    p.push_back(status);
    p.push_back(static_cast<uint8_t>(len >> 8));
    p.push_back(static_cast<uint8_t>(len));
    p.push_back(0);
    p.push_back(0);
    p.push_back(number);
    p.push_back(0);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& b : parts)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

inline void writeAll(int fd, const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

// Reads exactly n bytes (or until the peer closes / 2 s pass).
inline Bytes readExactly(int fd, std::size_t n)
{
    Bytes out;
    out.resize(n);
    std::size_t done = 0;
    while (done < n) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 2000) <= 0)
            break;
        ssize_t got = ::recv(fd, out.data() + done, n - done, 0);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return out;
}

// A session whose packet layer talks to one end of a socket pair; the test
// plays the server on the other end.
class PairFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(errors.list().count(), 0u);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        attach(fds[0]);
    }
    void TearDown() override
    {
        if (peer >= 0)
            ::close(peer);
    }
    // (Re)builds the buffers for the session's packet size and wires the
    // packet layer to fd.
    void attach(int fd)
    {
        ASSERT_EQ(session.initialize(), 0);
        // These tests queue each reply on the wire before its request.
        session.strayInputIsFault = 0;
        auto* holder = new BaseSocket(nullptr);
        ASSERT_EQ(holder->createSocket(), VO_OK);
        static_cast<VoTCPIP*>(holder->socket())->attachDescriptor(fd);
        comm().adoptSocketHolder(holder);
    }
    // A fresh socket pair and packet layer (stream state, buffers, pools).
    void reconnectPair()
    {
        comm().reset();
        if (peer >= 0)
            ::close(peer);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        attach(fds[0]);
    }
    // A protocol fault ended the session (it is dead, its link closed): it is
    // made usable again on a fresh pair, so that a table of faults runs on
    // one fixture.
    void reviveAfterFault()
    {
        EXPECT_NE(session.state & TDS_STATE_DEAD, 0u) << "a protocol fault left the session usable";
        session.state &= ~TDS_STATE_DEAD;
        reconnectPair();
    }
    TDSCommunication& comm() { return session.communication(); }
    VoTCPIP* sock() { return static_cast<VoTCPIP*>(comm().socket()); }
    void closePeer()
    {
        ::close(peer);
        peer = -1;
    }

    VoErrorListScope errors;
    TestSession session;
    int peer = -1;
};

} // namespace tdstest
