// The socket holder: which socket a connection gets, and the settings it is
// given before the protocol library connects it.
#include "vo/net/BaseSocket.h"

#include <ctime>
#include "vo/net/VoTCPIP.h"

#include <cstdint>

// Owns one socket and sets it up from the settings of a connection it only borrows, which must
// stay alive while the holder is used. createSocket either hands over to configureTls or prepares
// a plain TCP socket itself, and both paths end up in applyConnectTimeout, which needs the socket
// to exist. setReadTimeout comes into play later, for query reads.
BaseSocket::BaseSocket(BaseSocketOwner* connection) : m_connection(connection) {}

BaseSocket::~BaseSocket()
{
    delete m_socket;
}

// A setting other than 0 wins over the fallback. For example, 5000 gives 8192, while setting 0
// with fallback -1 gives 0. The sum is done in 64 bits, and a result above the int32_t range is
// cut to its largest multiple of 4096.
int32_t BaseSocket::wantedBufferSize(int32_t setting, int32_t fallback)
{
    int64_t size = setting != 0 ? setting : fallback;
    if (setting == 0 && fallback < 1)
        return 0;
    size = (size + 4095) & ~int64_t{4095};
    if (size > INT32_MAX)
        size = INT32_MAX & ~int32_t{4095};
    return static_cast<int32_t>(size);
}

VoStatus BaseSocket::createSocket()
{
    const BaseSocketSettings* s = m_connection != nullptr ? &m_connection->socketSettings() : nullptr;
    // Methods 0 and 2 both take the plain TCP path below.
    if (s != nullptr && s->encryptionMethod != 0 && s->encryptionMethod != 2) {
        return configureTls(s->trustStore, s->trustStorePassword, s->keyStore,
                            s->keyStorePassword, s->keyPassword, s->hostNameInCertificate,
                            s->validateServerCertificate, s->sslLibName, s->cryptoLibName,
                            s->encryptionMethod);
    }
    // The kind check also guards the cast to VoTCPIP further down: a socket of another kind is
    // replaced, not reused.
    if (m_socket != nullptr && m_socket->kind() == VO_SOCK_KIND_TCP) {
        m_socket->detach();
    } else {
        delete m_socket;
        m_socket = new VoTCPIP();
        if (m_socket == nullptr)
            return VO_FAIL;
    }
    if (s == nullptr)
        return VO_OK;
    applyConnectTimeout();
    auto* tcp = static_cast<VoTCPIP*>(m_socket);
    tcp->setWantedSendBufferSize(
        wantedBufferSize(s->sendBufferSize, m_connection->defaultSendBufferSize()));
    tcp->setWantedReceiveBufferSize(
        wantedBufferSize(s->receiveBufferSize, m_connection->defaultReceiveBufferSize()));
    if (s->maxReadSize != 0)
        tcp->setMaxReadSize(s->maxReadSize);
    tcp->setTrace(s->packetLogging);
    tcp->setKeepAlive(s->keepAlive);
    return VO_OK;
}

// Values are only comparable with each other, not with the time of day; connect deadlines must
// come from this same clock.
uint64_t baseSocketClockMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

// A login time-out bounds the TCP connect as well as the login's reads: the
// connect gets what is left of the connect's deadline (at least 1 ms, since
// 0 would leave it to the system).
void BaseSocket::applyConnectTimeout()
{
    if (m_socket == nullptr || m_connection == nullptr)
        return;
    uint32_t seconds = (m_connection->connectionFlags() & BASE_CONN_LOGIN_TIMEOUT) != 0
                           ? m_connection->loginTimeoutSeconds()
                           : 0;
    uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
    // A running deadline replaces the full login time-out: with the deadline at 15000 and the
    // clock at 12500, the connect gets 2500 ms.
    if (const uint64_t deadline = m_connection->connectDeadlineMs(); deadline != 0) {
        const uint64_t now = baseSocketClockMs();
        ms = deadline > now ? deadline - now : 1;
    }
    m_socket->setConnectTimeout(static_cast<uint32_t>(ms > UINT32_MAX ? UINT32_MAX : ms));
}

// The phase changes even without a socket or the query time-out bit; in those cases no read
// time-out is passed on.
void BaseSocket::setReadTimeout(uint32_t seconds)
{
    m_phase = BASE_SOCK_PHASE_QUERY;
    if (m_socket != nullptr && m_connection != nullptr &&
        (m_connection->connectionFlags() & BASE_CONN_QUERY_TIMEOUT) != 0)
        m_socket->setReadTimeout(seconds, 0);
}
