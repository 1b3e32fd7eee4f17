// The plain TCP/IP socket over POSIX sockets: getaddrinfo, poll for the
// time-outs, and MSG_NOSIGNAL so that a peer reset never raises SIGPIPE.
#include "vo/net/VoTCPIP.h"
#include "vo/VoError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SQLSTATEs of the socket errors: explicit text and resource id.
const char kStateConnect[] = "08001";
constexpr uint16_t STATE_ID_CONNECT = 21;
const char kStateLink[] = "08S01";
constexpr uint16_t STATE_ID_LINK = 27;

bool isDelimiter(char c)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == ',';
}

const char* skipSeparators(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == ',')
        ++p;
    return p;
}

// Copies one part of a host specification; false when it does not fit.
bool copyPart(const char** cursor, char* out, std::size_t room)
{
    const char* p = *cursor;
    std::size_t n = 0;
    while (!isDelimiter(p[n]))
        ++n;
    if (n >= room)
        return false;
    std::memcpy(out, p, n);
    out[n] = '\0';
    *cursor = p + n;
    return true;
}

// The port text read the way atoi reads it: optional sign, then digits up to
// the first other character; no digits gives 0. False outside 0..65535.
bool portValue(const char* text, int* port)
{
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > 65535)
            return false;
    }
    if (negative && value != 0)
        return false;
    *port = static_cast<int>(value);
    return true;
}

// Errors that mean the connection is gone.
bool isConnectionGone(int error)
{
    switch (error) {
    case ENOTSOCK: case ECONNABORTED: case ECONNRESET: case ESHUTDOWN:
    case ENOTCONN: case EPIPE: case EBADF:
        return true;
    default:
        return false;
    }
}

uint64_t monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Waits up to limit milliseconds (UINT64_MAX: no bound) for the events on
// the descriptor, across interruptions: 1 ready, 0 timed out, -1 failed.
int pollFor(int fd, short events, uint64_t limit)
{
    uint64_t start = monotonicMs();
    for (;;) {
        uint64_t spent = monotonicMs() - start;
        uint64_t left = spent >= limit ? 0 : limit - spent;
        pollfd pfd{fd, events, 0};
        int rc = ::poll(&pfd, 1, limit == UINT64_MAX ? -1 : left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc > 0 && (pfd.revents & POLLNVAL) != 0) {
            errno = EBADF;
            return -1;
        }
        if (rc == 0 && left > INT_MAX)
            continue;
        return rc > 0 ? 1 : rc;
    }
}

} // namespace

VoTCPIP::VoTCPIP()
{
    setTrace(0);
    m_kind = VO_SOCK_KIND_TCP;
}

// The descriptor is closed here: nothing else holds it, and leaving it open
// would leak it for the life of the process.
VoTCPIP::~VoTCPIP()
{
    dropHolder();
}

void VoTCPIP::dropHolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_hasHolder = false;
    m_connected = 0;
    m_blockingBoundUs = 0;
    m_lastBoundUs = 0;
}

void VoTCPIP::attachDescriptor(int fd)
{
    dropHolder();
    m_hasHolder = true;
    m_fd = fd;
    m_connected = fd >= 0 ? 1 : 0;
}

void VoTCPIP::detach()
{
    dropHolder();
}

void VoTCPIP::postSocketError(int code, int systemError)
{
    if (m_reportErrors == 0)
        return;
    if (code == VO_SOCK_GONE)
        voPostError(VO_MSG_SOCK_GONE)->setSqlState(kStateLink)->setSqlStateId(STATE_ID_LINK);
    else if (code == VO_SOCK_FAIL)
        voPostError(VO_MSG_SOCK_ERROR)
            ->addParamSigned(systemError)
            ->setSqlState(kStateLink)
            ->setSqlStateId(STATE_ID_LINK);
}

void VoTCPIP::postConnectError(uint16_t message, bool withSystemError, int32_t systemError)
{
    if (m_reportErrors == 0)
        return;
    VoError* e = voPostError(message);
    if (withSystemError)
        e = e->addParamSigned(systemError);
    e->setSqlState(kStateConnect)->setSqlStateId(STATE_ID_CONNECT);
}

void VoTCPIP::postConnectFailure(const char* address, const char* reason)
{
    if (m_reportErrors == 0)
        return;
    voPostError(VO_MSG_SOCK_CONNECT)
        ->addParam(address)
        ->addParam(reason)
        ->setSqlState(kStateConnect)
        ->setSqlStateId(STATE_ID_CONNECT);
}

bool VoTCPIP::splitHostSpec(const char* hostSpec, char* host, std::size_t hostRoom, int* port)
{
    char portText[VO_TCP_PORT_ROOM];
    const char* p = skipSeparators(hostSpec);
    if (!copyPart(&p, host, hostRoom))
        return false;
    p = skipSeparators(p);
    if (!copyPart(&p, portText, sizeof portText))
        return false;
    return portValue(portText, port);
}

int VoTCPIP::waitFor(short events, uint32_t seconds, uint32_t microseconds)
{
    return pollFor(m_fd, events, static_cast<uint64_t>(seconds) * 1000u + (microseconds + 999u) / 1000u);
}

void VoTCPIP::sizeBuffer(int fd, int option, int32_t wanted, int32_t* actual, int lineChanged)
{
    // Line kinds: lineChanged worked, lineChanged + 1 failed, lineChanged + 2
    // the size in force when none was asked.
    int current = 0;
    socklen_t len = sizeof current;
    if (wanted > 0 && ::getsockopt(fd, SOL_SOCKET, option, &current, &len) == 0 && current < wanted) {
        int ok = ::setsockopt(fd, SOL_SOCKET, option, &wanted, sizeof wanted) == 0;
        writeTrace(nullptr, static_cast<std::size_t>(current), ok ? lineChanged : lineChanged + 1,
                   0, static_cast<std::size_t>(wanted));
    }
    int size = 0;
    len = sizeof size;
    *actual = ::getsockopt(fd, SOL_SOCKET, option, &size, &len) == 0 ? size : 0;
    if (wanted <= 0)
        writeTrace(nullptr, static_cast<std::size_t>(*actual), lineChanged + 2, 0, 0);
}

void VoTCPIP::applyOptions(int fd)
{
    linger lg{};
    lg.l_onoff = m_linger == 1 ? 1 : 0;
    lg.l_linger = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    int keepAlive = m_keepAlive != 0 ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, sizeof keepAlive);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sizeBuffer(fd, SO_RCVBUF, m_wantedReceiveBuffer, &m_receiveBuffer, 2);
    sizeBuffer(fd, SO_SNDBUF, m_wantedSendBuffer, &m_sendBuffer, 5);
}

enum class ConnectResult { Connected, Failed, TimedOut };

// A connect bounded by the time-out (0: by the system): the descriptor is
// made non-blocking for the connect and blocking again once it is made.
static ConnectResult connectOne(int fd, const sockaddr* address, socklen_t length, uint64_t timeoutMs)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (timeoutMs != 0 && flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool done = ::connect(fd, address, length) == 0;
    if (!done) {
        if (errno != EINTR && errno != EINPROGRESS)
            return ConnectResult::Failed;
        int w = pollFor(fd, POLLOUT, timeoutMs != 0 ? timeoutMs : UINT64_MAX);
        if (w == 0)
            return ConnectResult::TimedOut;
        if (w < 0)
            return ConnectResult::Failed;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            return ConnectResult::Failed;
        if (error != 0) {
            errno = error;
            return ConnectResult::Failed;
        }
    }
    if (timeoutMs != 0 && flags >= 0)
        ::fcntl(fd, F_SETFL, flags);
    return ConnectResult::Connected;
}

uint64_t VoTCPIP::clockMs()
{
    return monotonicMs();
}

int VoTCPIP::connect(const char* hostSpec)
{
    if (hostSpec == nullptr) {
        postConnectError(VO_MSG_SOCK_NO_ADDRESS, false, 0);
        return VO_SOCK_FAIL;
    }
    // One time-out for the whole connect, the name look-up included: an
    // address that hangs leaves the next ones only what is left of it, and a
    // connect whose time ran out answers VO_SOCK_TIMEOUT, for the caller to
    // report as a time-out.
    m_connectDeadlineMs = m_connectTimeoutMs != 0 ? monotonicMs() + m_connectTimeoutMs : 0;
    dropHolder();
    m_hasHolder = true;
    char host[VO_TCP_HOST_ROOM];
    int port = 0;
    if (!splitHostSpec(hostSpec, host, sizeof host, &port) || host[0] == '\0') {
        postConnectFailure(hostSpec, "the address is not a host name and a port between 1 and 65535");
        return VO_SOCK_FAIL;
    }
    // "host,port" as the user wrote it in the data source, for the messages
    // of a connect that fails.
    char address[VO_TCP_HOST_ROOM + VO_TCP_PORT_ROOM + 2];
    auto shownAddress = [&]() -> const char* {
        std::snprintf(address, sizeof address, "%s,%d", host, port);
        return address;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int gai = ::getaddrinfo(host, nullptr, &hints, &list);
    if (gai != 0 || list == nullptr) {
        if (list != nullptr)
            ::freeaddrinfo(list);
        char reason[160];
        std::snprintf(reason, sizeof reason, "the host name cannot be resolved (%s)",
                      gai == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(gai));
        postConnectFailure(shownAddress(), reason);
        return VO_SOCK_FAIL;
    }
    int lastError = 0;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6)
            continue;
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        applyOptions(fd);
        if (a->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_port = htons(static_cast<uint16_t>(port));
        else
            reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_port = htons(static_cast<uint16_t>(port));
        m_fd = fd;
        uint64_t left = 0;
        if (m_connectDeadlineMs != 0) {
            const uint64_t now = monotonicMs();
            left = m_connectDeadlineMs > now ? m_connectDeadlineMs - now : 0;
        }
        const ConnectResult r = m_connectDeadlineMs != 0 && left == 0
                                    ? ConnectResult::TimedOut
                                    : connectOne(fd, a->ai_addr, a->ai_addrlen, left);
        if (r == ConnectResult::Connected) {
            ::freeaddrinfo(list);
            m_connected = 1;
            return VO_SOCK_OK;
        }
        lastError = errno;
        ::close(fd);
        m_fd = -1;
        if (r == ConnectResult::TimedOut) {
            ::freeaddrinfo(list);
            return VO_SOCK_TIMEOUT;
        }
    }
    ::freeaddrinfo(list);
    postConnectFailure(shownAddress(), lastError != 0 ? std::strerror(lastError) : "no usable address");
    return VO_SOCK_FAIL;
}

int VoTCPIP::close()
{
    m_timedOut = 0;
    if (m_hasHolder && m_fd >= 0) {
        if (::close(m_fd) != 0 && errno != EINTR) {
            postSocketError(VO_SOCK_FAIL, errno);
            return VO_SOCK_FAIL;
        }
        m_fd = -1;
    }
    m_hasHolder = false;
    m_connected = 0;
    m_blockingBoundUs = 0;
    m_lastBoundUs = 0;
    return VO_SOCK_OK;
}

// Every byte is written; the deadline (else a read time-out in force) bounds
// the whole send: the waits for room in the send buffer share it, so that a
// peer that reads a little now and then does not stretch the send.
int VoTCPIP::send(const void* buffer, std::size_t length, int outOfBand, uint64_t deadlineMs)
{
    m_timedOut = 0;
    if (!m_hasHolder || m_fd < 0) {
        postSocketError(VO_SOCK_GONE, 0);
        m_connected = 0;
        clearSendMask();
        return VO_SOCK_GONE;
    }
    const bool timed = deadlineMs != 0 || hasReadTimeout();
    int flags = MSG_NOSIGNAL | (outOfBand != 0 ? MSG_OOB : 0) | (timed ? MSG_DONTWAIT : 0);
    const auto* p = static_cast<const uint8_t*>(buffer);
    std::size_t left = length;
    int result = VO_SOCK_OK;
    int error = 0;
    // The clock is read at a wait only: a send that finds room at once
    // (nearly every one) reads none. A read time-out's bound starts at the
    // first wait. The trace's elapsed time is read only for a trace.
    const bool traced = tracing();
    const uint64_t before = traced ? voTraceTicks() : 0;
    uint64_t until = deadlineMs;
    while (left > 0) {
        ssize_t n = ::send(m_fd, p, left, flags);
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && timed) {
            const uint64_t now = monotonicMs();
            if (until == 0)
                until = now + static_cast<uint64_t>(m_readTimeoutSec) * 1000u + (m_readTimeoutUsec + 999u) / 1000u;
            int w = now >= until ? 0 : pollFor(m_fd, POLLOUT, until - now);
            if (w > 0)
                continue;
            if (w == 0) {
                result = VO_SOCK_TIMEOUT;
                break;
            }
        }
        error = n < 0 ? errno : EPIPE;
        result = isConnectionGone(error) ? VO_SOCK_GONE : VO_SOCK_FAIL;
        break;
    }
    if (traced)
        writeTrace(buffer, length, 0, voTraceTicks() - before, 0);
    clearSendMask();
    if (result == VO_SOCK_GONE) {
        m_connected = 0;
        postSocketError(VO_SOCK_GONE, 0);
    } else if (result == VO_SOCK_FAIL) {
        postSocketError(VO_SOCK_FAIL, error);
    }
    return result;
}

// A read bound that the socket sees twice running (the untimed read's slice
// is one) becomes the socket's own receive time-out, set once, and later
// reads with it block in recv alone; other bounds wait in poll first.
int VoTCPIP::receive(void* buffer, std::size_t maximum, std::size_t* received, int alternate)
{
    m_timedOut = 0;
    if (received != nullptr)
        *received = 0;
    if (!m_hasHolder || m_fd < 0) {
        postSocketError(VO_SOCK_GONE, 0);
        m_connected = 0;
        return VO_SOCK_GONE;
    }
    std::size_t asked = maximum;
    if (m_maxReadSize >= 1 && asked > static_cast<std::size_t>(m_maxReadSize))
        asked = static_cast<std::size_t>(m_maxReadSize);
    if (asked == 0)
        return VO_SOCK_OK;
    const uint64_t boundUs = alternate != 0 ? 0
                                            : static_cast<uint64_t>(readTimeoutSeconds()) * 1000000u +
                                                  readTimeoutMicroseconds();
    bool blocking = false;
    if (boundUs != 0) {
        if (boundUs != m_blockingBoundUs && boundUs == m_lastBoundUs)
            applyBlockingBound(boundUs);
        m_lastBoundUs = boundUs;
        blocking = boundUs == m_blockingBoundUs;
    }
    const int timeoutCode = alternate != 0 ? VO_SOCK_WAIT_TIMEOUT : VO_SOCK_TIMEOUT;
    if (!blocking && (boundUs != 0 || alternate != 0)) {
        int w = alternate != 0 ? waitFor(POLLIN | POLLPRI, m_altTimeoutSec, m_altTimeoutUsec)
                               : waitFor(POLLIN | POLLPRI, readTimeoutSeconds(), readTimeoutMicroseconds());
        if (w == 0) {
            if (alternate != 0)
                m_timedOut = 1;
            return timeoutCode;
        }
        if (w < 0) {
            postSocketError(VO_SOCK_GONE, 0);
            m_connected = 0;
            return VO_SOCK_GONE;
        }
    }
    // The clock is read for a trace, and for a blocking read's bound (an
    // interrupted read waits what is left of it).
    const bool traced = tracing();
    const uint64_t before = traced || blocking ? voTraceTicks() : 0;
    ssize_t n;
    for (;;) {
        n = ::recv(m_fd, buffer, asked, 0);
        if (n >= 0)
            break;
        const int error = errno;
        // EAGAIN from a blocking descriptor: its receive time-out ran out.
        const bool ranOut = (error == EAGAIN || error == EWOULDBLOCK) && m_blockingBoundUs != 0;
        if (error != EINTR && !ranOut)
            break;
        if (boundUs == 0 && alternate == 0)
            continue; // no bound asked: the socket's own time-out only ends one wait
        if (!blocking) {
            if (error == EINTR)
                continue;
            // A poll that found only urgent data, and nothing came since.
            if (alternate != 0)
                m_timedOut = 1;
            return timeoutCode;
        }
        if (ranOut)
            return VO_SOCK_TIMEOUT;
        // Interrupted in a blocking read: what is left of the bound is
        // waited in poll, as a restarted recv would wait the whole of it again.
        const uint64_t spentUs = (voTraceTicks() - before) / 1000u;
        if (spentUs >= boundUs)
            return VO_SOCK_TIMEOUT;
        const uint64_t leftUs = boundUs - spentUs;
        int w = waitFor(POLLIN | POLLPRI, static_cast<uint32_t>(leftUs / 1000000u),
                        static_cast<uint32_t>(leftUs % 1000000u));
        if (w == 0)
            return VO_SOCK_TIMEOUT;
        if (w < 0) {
            postSocketError(VO_SOCK_GONE, 0);
            m_connected = 0;
            return VO_SOCK_GONE;
        }
    }
    const uint64_t ticks = traced ? voTraceTicks() - before : 0;
    if (n == 0) {
        postSocketError(VO_SOCK_GONE, 0);
        m_connected = 0;
        return VO_SOCK_GONE;
    }
    if (n < 0) {
        int error = errno;
        if (isConnectionGone(error)) {
            m_connected = 0;
            postSocketError(VO_SOCK_GONE, 0);
            return VO_SOCK_GONE;
        }
        postSocketError(VO_SOCK_FAIL, error);
        return VO_SOCK_FAIL;
    }
    if (received != nullptr)
        *received = static_cast<std::size_t>(n);
    if (traced)
        writeTrace(buffer, static_cast<std::size_t>(n), 1, ticks, asked);
    return VO_SOCK_OK;
}

void VoTCPIP::applyBlockingBound(uint64_t boundUs)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(boundUs / 1000000u);
    tv.tv_usec = static_cast<suseconds_t>(boundUs % 1000000u);
    // Failing, the reads go on waiting in poll.
    m_blockingBoundUs = ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? boundUs : 0;
}

bool VoTCPIP::inputWaiting()
{
    if (!m_hasHolder || m_fd < 0)
        return false;
    char byte = 0;
    return ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

int VoTCPIP::waitReadable()
{
    if (!m_hasHolder || m_fd < 0) {
        postSocketError(VO_SOCK_GONE, 0);
        m_connected = 0;
        return VO_SOCK_GONE;
    }
    int w = waitFor(POLLIN | POLLPRI, m_altTimeoutSec, m_altTimeoutUsec);
    if (w == 0)
        return VO_SOCK_WAIT_TIMEOUT;
    if (w > 0)
        return VO_SOCK_OK;
    postSocketError(VO_SOCK_GONE, 0);
    m_connected = 0;
    return VO_SOCK_GONE;
}
