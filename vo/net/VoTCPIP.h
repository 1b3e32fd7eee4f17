// The plain TCP/IP socket (VoTCPIP): connect by "host, port", whole-buffer
// sends, time-limited receives, and the socket options a connection asks for.
#pragma once

#include "vo/net/VoSock.h"

#include <cstddef>
#include <atomic>
#include <cstdint>

// Room for the host and port texts of a host specification (terminator
// included); longer texts are refused.
constexpr std::size_t VO_TCP_HOST_ROOM = 1024;
constexpr std::size_t VO_TCP_PORT_ROOM = 32;

class VoTCPIP : public VoSock {
public:
    VoTCPIP();
    ~VoTCPIP() override;

    int connect(const char* hostSpec) override;
    int close() override;
    int send(const void* buffer, std::size_t length, int outOfBand, uint64_t deadlineMs) override;
    int receive(void* buffer, std::size_t maximum, std::size_t* received, int alternate) override;
    void detach() override;
    bool inputWaiting() override;

    // 0 readable, -3 nothing within the alternate time-out, -13 gone (posted).
    int waitReadable();
    // Posts 7503 for -13 and 7500 (with the system error) for -1, SQLSTATE
    // 08S01, while errors are reported; other codes post nothing.
    void postSocketError(int code, int systemError);

    // Splits "host, port": blanks, tabs and commas before each part are
    // skipped; each part ends at a NUL, blank, tab, line feed or comma. The
    // port is the part's decimal value read as atoi reads it (0 when it is
    // not a number, or missing). False when a part does not fit its room or
    // the port is outside 0..65535.
    static bool splitHostSpec(const char* hostSpec, char* host, std::size_t hostRoom,
                              int* port);

    void setAlternateTimeout(uint32_t seconds, uint32_t microseconds)
    {
        m_altTimeoutSec = seconds;
        m_altTimeoutUsec = microseconds;
    }
    int timedOut() const { return m_timedOut.load(std::memory_order_relaxed); }
    void setKeepAlive(int32_t on) { m_keepAlive = on; }
    int32_t keepAlive() const { return m_keepAlive; }
    void setLinger(int32_t on) { m_linger = on; }
    void setWantedSendBufferSize(int32_t bytes) { m_wantedSendBuffer = bytes; }
    void setWantedReceiveBufferSize(int32_t bytes) { m_wantedReceiveBuffer = bytes; }
    int32_t wantedSendBufferSize() const { return m_wantedSendBuffer; }
    int32_t wantedReceiveBufferSize() const { return m_wantedReceiveBuffer; }
    int32_t sendBufferSize() const { return m_sendBuffer; }
    int32_t receiveBufferSize() const { return m_receiveBuffer; }
    void setMaxReadSize(int32_t bytes) { m_maxReadSize = bytes; }
    int32_t maxReadSize() const { return m_maxReadSize; }
    bool hasHolder() const { return m_hasHolder; }
    // The connected descriptor; -1 when none.
    int descriptor() const { return m_fd; }
    // Takes over a connected stream descriptor (one end of a socket pair, an
    // accepted connection); the socket then owns and closes it.
    void attachDescriptor(int fd);

    // Milliseconds of the monotonic clock the connect time-out runs on.
    static uint64_t clockMs();

protected:
    void postConnectError(uint16_t message, bool withSystemError, int32_t systemError);
    // "Cannot connect to the server at ADDRESS: REASON".
    void postConnectFailure(const char* address, const char* reason);
    // Waits for the descriptor with a time-out in seconds and microseconds;
    // 1 ready, 0 timed out, -1 failed.
    int waitFor(short events, uint32_t seconds, uint32_t microseconds);
    void applyOptions(int fd);
    void sizeBuffer(int fd, int option, int32_t wanted, int32_t* actual, int lineChanged);
    void dropHolder();
    // Makes the bound (microseconds) the descriptor's receive time-out.
    void applyBlockingBound(uint64_t boundUs);

    bool m_hasHolder = false;
    int m_fd = -1;
    uint32_t m_altTimeoutSec = 0;
    uint32_t m_altTimeoutUsec = 1;
    // Written by a receive while another thread may send on the same socket.
    std::atomic<int> m_timedOut{0};
    int32_t m_keepAlive = 0;
    int32_t m_linger = 1;
    int32_t m_wantedSendBuffer = 0;
    int32_t m_wantedReceiveBuffer = 0;
    int32_t m_sendBuffer = 0;
    int32_t m_receiveBuffer = 0;
    int32_t m_maxReadSize = 0;
    // The descriptor's receive time-out in microseconds (0: none), and the
    // bound of the last read; both belong to the reading thread.
    uint64_t m_blockingBoundUs = 0;
    uint64_t m_lastBoundUs = 0;
};
