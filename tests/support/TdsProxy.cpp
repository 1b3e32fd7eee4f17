// The scripted TDS peer: a loopback proxy with per-connection pump threads
// that read the TDS packet framing of both directions.
#include "tests/support/TdsProxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool sendAll(int fd, const uint8_t* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool holds(const std::vector<uint8_t>& message, const std::string& marker)
{
    return !marker.empty() &&
           std::search(message.begin(), message.end(), marker.begin(), marker.end()) != message.end();
}

// Splits a byte stream into TDS packets: header byte 1 is the status (bit 0
// ends a message), bytes 2-3 the packet length, big-endian, header included.
struct Framer {
    std::vector<uint8_t> pending;
    // The next whole packet, or false when it has not all come.
    bool next(std::vector<uint8_t>& packet)
    {
        if (pending.size() < 8)
            return false;
        std::size_t length = (static_cast<std::size_t>(pending[2]) << 8) | pending[3];
        if (length < 8)
            length = 8;   // a broken header still moves the stream on
        if (pending.size() < length)
            return false;
        packet.assign(pending.begin(), pending.begin() + static_cast<long>(length));
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
        return true;
    }
};

} // namespace

TdsProxy::~TdsProxy()
{
    stop();
}

bool TdsProxy::start(int upstreamPort)
{
    upstream_ = upstreamPort;
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return false;
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void TdsProxy::stop()
{
    if (listen_ < 0)
        return;
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    ::close(listen_);
    listen_ = -1;
    std::vector<std::thread> pumps;
    {
        std::lock_guard<std::mutex> hold(lock_);
        pumps.swap(pumps_);
    }
    for (std::thread& t : pumps)
        t.join();
}

void TdsProxy::setCut(long packets, long bytes, const std::string& armMarker, bool freeze)
{
    std::lock_guard<std::mutex> hold(lock_);
    plan_.packets = packets;
    plan_.bytes = bytes;
    plan_.armMarker = armMarker;
    plan_.freeze = freeze;
}

void TdsProxy::setCrafted(const std::string& marker, std::vector<uint8_t> reply, bool closeAfter)
{
    std::lock_guard<std::mutex> hold(lock_);
    plan_.craftedMarker = marker;
    plan_.crafted = std::move(reply);
    plan_.closeAfter = closeAfter;
}

void TdsProxy::setTrickle(const std::string& marker, std::vector<uint8_t> packet, int intervalMs, int count,
                          std::vector<uint8_t> head, std::size_t chunk)
{
    std::lock_guard<std::mutex> hold(lock_);
    plan_.trickleMarker = marker;
    plan_.trickle = std::move(packet);
    plan_.trickleHead = std::move(head);
    plan_.trickleChunk = chunk;
    plan_.trickleIntervalMs = intervalMs;
    plan_.trickleCount = count;
}

void TdsProxy::setDropAttentions(bool on)
{
    std::lock_guard<std::mutex> hold(lock_);
    plan_.dropAttentions = on;
}

void TdsProxy::acceptLoop()
{
    while (!stopping_) {
        int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::lock_guard<std::mutex> hold(lock_);
        pumps_.emplace_back([this, client, plan = plan_] { pump(client, plan); });
    }
}

void TdsProxy::pump(int client, Plan plan)
{
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(upstream_));
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (server >= 0)
            ::close(server);
        ::close(client);
        return;
    }
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    const bool cutting = plan.packets >= 0;
    bool armed = cutting && plan.armMarker.empty();
    if (armed) {
        armedPackets_ = 0;
        cutHappened_ = false;
    }
    long passed = 0;
    Framer fromClient, fromServer;
    std::vector<uint8_t> message, packet;
    uint8_t buffer[16384];
    bool open = true;
    using Clock = std::chrono::steady_clock;
    int trickleLeft = 0;
    std::size_t trickleAt = 0;
    Clock::time_point nextTrickle;
    while (open && !stopping_) {
        int wait = 200;
        if (trickleLeft > 0) {
            const auto now = Clock::now();
            if (now >= nextTrickle) {
                if (plan.trickleChunk == 0 || plan.trickle.empty()) {
                    open = sendAll(client, plan.trickle.data(), plan.trickle.size());
                } else {
                    const std::size_t n = std::min(plan.trickleChunk, plan.trickle.size() - trickleAt);
                    open = sendAll(client, plan.trickle.data() + trickleAt, n);
                    trickleAt = (trickleAt + n) % plan.trickle.size();
                }
                --trickleLeft;
                nextTrickle = now + std::chrono::milliseconds(plan.trickleIntervalMs);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTrickle - now).count();
            wait = static_cast<int>(std::min<long long>(wait, left + 1));
        }
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        int n = ::poll(fds, 2, wait);
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            fromClient.pending.insert(fromClient.pending.end(), buffer, buffer + got);
            while (open && fromClient.next(packet)) {
                if (plan.dropAttentions && packet[0] == 6)
                    continue;
                message.insert(message.end(), packet.begin(), packet.end());
                if ((packet[1] & 1) == 0)
                    continue;
                if (holds(message, plan.trickleMarker)) {
                    if (!plan.trickleHead.empty())
                        open = sendAll(client, plan.trickleHead.data(), plan.trickleHead.size());
                    trickleLeft = plan.trickleCount;
                    trickleAt = 0;
                    nextTrickle = Clock::now() + std::chrono::milliseconds(plan.trickleIntervalMs);
                } else if (holds(message, plan.craftedMarker)) {
                    open = sendAll(client, plan.crafted.data(), plan.crafted.size()) && !plan.closeAfter;
                } else {
                    if (cutting && !armed && holds(message, plan.armMarker)) {
                        armed = true;
                        armedPackets_ = 0;
                        cutHappened_ = false;
                    }
                    open = sendAll(server, message.data(), message.size());
                }
                message.clear();
            }
        }
        if (open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            fromServer.pending.insert(fromServer.pending.end(), buffer, buffer + got);
            while (open && fromServer.next(packet)) {
                if (armed && passed == plan.packets && plan.freeze) {
                    // Silent from here on, the connection kept.
                    cutHappened_ = true;
                    continue;
                }
                if (armed && passed == plan.packets) {
                    // The cut: part of this packet, then nothing.
                    std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(plan.bytes), packet.size());
                    sendAll(client, packet.data(), keep);
                    cutHappened_ = true;
                    open = false;
                    break;
                }
                open = sendAll(client, packet.data(), packet.size());
                if (armed) {
                    ++passed;
                    armedPackets_ = passed;
                }
            }
        }
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    ::close(server);
}
