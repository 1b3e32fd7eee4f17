// The socket holder: which socket a connection's settings choose, and the
// settings the socket is given before it connects.
#include "vo/net/BaseSocket.h"
#include "vo/VoError.h"
#include "vo/net/VoTCPIP.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// A fake connection hands chosen settings to a BaseSocket holder, and the tests read back what the
// socket it created was given. The holder reaches the connection through the four overrides, so a
// test fills in the public fields first and then calls createSocket() or setReadTimeout(). The
// socket belongs to the holder and is looked at through a cast to VoTCPIP. Buffer size rounding is
// also checked by itself, without a connection.
class FakeConnection : public BaseSocketOwner {
public:
    const BaseSocketSettings& socketSettings() const override { return settings; }
    int32_t defaultSendBufferSize() const override { return defaultSend; }
    int32_t defaultReceiveBufferSize() const override { return defaultReceive; }
    uint32_t connectionFlags() const override { return flags; }

    BaseSocketSettings settings;
    // With -1 a size setting of 0 stays 0; a positive default takes the place of a setting of 0.
    int32_t defaultSend = -1;
    int32_t defaultReceive = -1;
    uint32_t flags = 0;
};

TEST(BaseSocketTest, WithoutAConnectionAPlainSocketWithNothingSet)
{
    VoErrorListScope scope;
    BaseSocket holder(nullptr);
    EXPECT_EQ(holder.phase(), BASE_SOCK_PHASE_NONE);
    ASSERT_EQ(holder.createSocket(), VO_OK);
    auto* tcp = static_cast<VoTCPIP*>(holder.socket());
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->kind(), VO_SOCK_KIND_TCP);
    EXPECT_EQ(tcp->wantedSendBufferSize(), 0);
    EXPECT_EQ(tcp->wantedReceiveBufferSize(), 0);
    EXPECT_EQ(tcp->maxReadSize(), 0);
    EXPECT_EQ(tcp->traceFlags(), 0);
    EXPECT_EQ(tcp->keepAlive(), 0);
    // A second call reuses the plain socket.
    ASSERT_EQ(holder.createSocket(), VO_OK);
    EXPECT_EQ(holder.socket(), tcp);
}

TEST(BaseSocketTest, BufferSizesAreRoundedUpToPagesOfTheSocket)
{
    struct Case { int32_t setting; int32_t fallback; int32_t wanted; };
    // Sizes go up to the next multiple of 4096, so 4097 becomes 8192 and a fallback of 5000 also
    // becomes 8192. INT32_MAX cannot be rounded up without overflow, so the largest whole page
    // below it is expected.
    const Case cases[] = {
        {1, -1, 4096}, {4096, -1, 4096}, {4097, -1, 8192}, {0, -1, 0},
        {0, 0, 0}, {0, 5000, 8192}, {0, 1, 4096}, {INT32_MAX, -1, INT32_MAX & ~4095},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BaseSocket::wantedBufferSize(c.setting, c.fallback), c.wanted) << c.setting << "/" << c.fallback;
}

TEST(BaseSocketTest, SettingsReachThePlainSocket)
{
    VoErrorListScope scope;
    FakeConnection conn;
    conn.settings.encryptionMethod = 2; // not TLS for this driver
    conn.settings.trustStore = "ignored.pem";
    conn.settings.sendBufferSize = 4097;
    conn.settings.receiveBufferSize = 0;
    // The setting above is 0, so this default is used and rounded up from 100 to 4096.
    conn.defaultReceive = 100;
    conn.settings.maxReadSize = 4096;
    conn.settings.packetLogging = 2;
    conn.settings.keepAlive = 1;
    char tmpl[] = "/tmp/basesockXXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    char old[PATH_MAX];
    std::string oldDir = ::getcwd(old, sizeof old);
    // Packet logging opens a trace file in the working directory, so the test moves to a directory
    // of its own before the socket is created.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    {
        // The inner scope ends the holder before the test leaves the directory and removes it.
        BaseSocket holder(&conn);
        ASSERT_EQ(holder.createSocket(), VO_OK);
        auto* tcp = static_cast<VoTCPIP*>(holder.socket());
        EXPECT_EQ(tcp->kind(), VO_SOCK_KIND_TCP);
        EXPECT_EQ(tcp->wantedSendBufferSize(), 8192);
        EXPECT_EQ(tcp->wantedReceiveBufferSize(), 4096);
        EXPECT_EQ(tcp->maxReadSize(), 4096);
        EXPECT_EQ(tcp->traceFlags(), 2);
        EXPECT_TRUE(tcp->traceOpen());
        EXPECT_EQ(tcp->keepAlive(), 1);
    }
    ASSERT_EQ(::chdir(oldDir.c_str()), 0);
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    EXPECT_EQ(scope.list().count(), 0u);
}

TEST(BaseSocketTest, ReadTimeOutOnlyWhenTheConnectionHasAQueryTimeOut)
{
    VoErrorListScope scope;
    FakeConnection conn;
    BaseSocket holder(&conn);
    ASSERT_EQ(holder.createSocket(), VO_OK);
    holder.setReadTimeout(30);
    EXPECT_EQ(holder.phase(), BASE_SOCK_PHASE_QUERY);
    // The phase changes even though the connection's flags keep the time-out from being set.
    EXPECT_FALSE(holder.socket()->hasReadTimeout());
    // The same holder and socket now take the time-out, so the flags are asked for at the call and
    // not kept from createSocket().
    conn.flags = BASE_CONN_QUERY_TIMEOUT;
    holder.setReadTimeout(30);
    EXPECT_EQ(holder.socket()->readTimeoutSeconds(), 30u);
    EXPECT_EQ(holder.socket()->readTimeoutMicroseconds(), 0u);
}

} // namespace
