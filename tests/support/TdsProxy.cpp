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
    // send may take just part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
    // peer that has gone into an error return instead of a SIGPIPE that would end the test
    // program. With n = 0 the result is true.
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
    // std::search finds an empty marker in any message, so the test for empty is what keeps a
    // feature without a marker turned off.
    return !marker.empty() &&
           std::search(message.begin(), message.end(), marker.begin(), marker.end()) != message.end();
}

// Splits a byte stream into TDS packets: header byte 1 is the status (bit 0
// ends a message), bytes 2-3 the packet length, big-endian, header included.
struct Framer {
    // Bytes stay here between reads, because a TCP read can end in the middle of a packet or bring
    // several at once.
    std::vector<uint8_t> pending;
    // The next whole packet, or false when it has not all come.
    bool next(std::vector<uint8_t>& packet)
    {
        if (pending.size() < 8)
            return false;
        // Bytes 02 00 give 512, the header's 8 bytes among them.
        std::size_t length = (static_cast<std::size_t>(pending[2]) << 8) | pending[3];
        // A length of 0 would take nothing out of pending and still report a packet, and the
        // caller's loop would never end.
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
    // A std::thread destroyed while joinable ends the program, so the threads are joined before
    // the members go.
    stop();
}

bool TdsProxy::start(int upstreamPort)
{
    upstream_ = upstreamPort;
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0)
        return false;
    // The port stays zero, so the system picks a free one; getsockname then reads back which it
    // was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return false;
    port_ = ntohs(a.sin_port);
    // The thread starts last, when the listening socket and the upstream port it uses are set.
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void TdsProxy::stop()
{
    // Makes a second stop() do nothing, such as the destructor's after an explicit one. After a
    // start() that failed past the socket call, listen_ is still set and gets closed here.
    if (listen_ < 0)
        return;
    // Set before the shutdown, which wakes the blocked accept, so that the acceptor and the pumps
    // find it. It is never cleared: one proxy object serves one start.
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    ::close(listen_);
    listen_ = -1;
    // With the acceptor joined no pump can be added any more. The threads are moved out under the
    // lock and joined without it.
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
    // The setters change just the plan that later connections copy; a connection already accepted
    // keeps the one it began with. So a test sets its plan before it connects.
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

void TdsProxy::setAppend(const std::string& marker, std::vector<uint8_t> bytes, bool together, int delayMs)
{
    std::lock_guard<std::mutex> hold(lock_);
    plan_.appendMarker = marker;
    plan_.append = std::move(bytes);
    plan_.appendTogether = together;
    plan_.appendDelayMs = delayMs;
}

void TdsProxy::setStopReading(const std::string& marker, bool afterReply, bool swallowBulk)
{
    std::lock_guard<std::mutex> hold(lock_);
    plan_.stopMarker = marker;
    plan_.stopAfterReply = afterReply;
    plan_.swallowBulk = swallowBulk;
}

void TdsProxy::setCursorIdRewrite(const std::string& marker, uint32_t from, uint32_t to)
{
    std::lock_guard<std::mutex> hold(lock_);
    plan_.rewriteMarker = marker;
    plan_.rewriteFrom = from;
    plan_.rewriteTo = to;
}

void TdsProxy::setSlowReply(const std::string& marker, int bytesPerSecond, bool untilAttention)
{
    std::lock_guard<std::mutex> hold(lock_);
    plan_.slowMarker = marker;
    plan_.slowBytesPerSecond = bytesPerSecond;
    plan_.slowUntilAttention = untilAttention;
}

void TdsProxy::setCutAtAttention(const std::string& marker, long packets, long bytes)
{
    std::lock_guard<std::mutex> hold(lock_);
    plan_.attentionCutMarker = marker;
    plan_.attentionCutPackets = packets;
    plan_.attentionCutBytes = bytes;
}

void TdsProxy::setAttentionAnswer(std::vector<uint8_t> bytes, int delayMs)
{
    std::lock_guard<std::mutex> hold(lock_);
    plan_.attentionAnswer = std::move(bytes);
    plan_.attentionAnswerDelayMs = delayMs;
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
            // An interrupted call, or a client that gave up before it was accepted, does not end
            // the proxy. Other errors do, among them the one that follows the shutdown in stop().
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // The lock covers the copy of the plan as well as the list, so a setter on the test's
        // thread cannot change the plan halfway through the copy.
        std::lock_guard<std::mutex> hold(lock_);
        pumps_.emplace_back([this, client, plan = plan_] { pump(client, plan); });
    }
}

// One thread serves both directions of a connection, so its state is in plain locals without a
// lock; just the atomic members are shared. It owns both sockets and closes them on the way out.
void TdsProxy::pump(int client, Plan plan)
{
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(upstream_));
    // When the upstream server cannot be reached the client has already been accepted, so it sees
    // its connection close rather than a refusal.
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (server >= 0)
            ::close(server);
        ::close(client);
        return;
    }
    // Without TCP_NODELAY the system could hold small writes back and join them, which would blur
    // the timing of trickled and slow replies.
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // Zero packets is a valid cut, inside the first server packet; just a negative number means
    // none.
    const bool cutting = plan.packets >= 0;
    bool armed = cutting && plan.armMarker.empty();
    // The counters are shared by all connections, so they are reset by the connection that arms
    // the cut and not by each new one.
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
    // The appended bytes: armed by the request (or the attention), sent
    // behind the server packet that ends its reply (acknowledges it).
    bool appendArmed = false;
    // Nothing to append counts as already sent, so the append is never armed.
    bool appendSent = plan.append.empty();
    auto acknowledges = [](const std::vector<uint8_t>& p) {
        // An acknowledgement shows either in the packet's status byte or in a closing DONE,
        // DONEPROC or DONEINPROC token whose status has the attention bit.
        if ((p[1] & 2) != 0)
            return true;
        // Room for the 8-byte header and the 9 bytes of a DONE token, 17 in all; a shorter packet
        // would be read before its start.
        if (p.size() < 8 + 9)
            return false;
        const uint8_t* done = p.data() + p.size() - 9;
        return (done[0] == 0xFD || done[0] == 0xFE || done[0] == 0xFF) && (done[1] & 0x20) != 0;
    };
    int trickleLeft = 0;
    std::size_t trickleAt = 0;
    Clock::time_point nextTrickle;
    // The client is read (until a stop), and the stop waits for a reply.
    bool readingClient = true;
    bool stopAtReply = false;
    // The reply whose CURINFO ids are rewritten is being passed on.
    bool rewriting = false;
    // Doubles as the off switch: an empty marker counts as done from the start, as with slowDone
    // and stopDone below.
    bool rewritten = plan.rewriteMarker.empty();
    // Bytes to send at a time of their own (a delayed append, an
    // attention's late acknowledgement), in the order they were planned.
    std::vector<std::pair<Clock::time_point, const std::vector<uint8_t>*>> scheduled;
    // The slow server: armed by the marked request, the server's bytes wait
    // here and go out a piece a tick.
    constexpr int kSlowTickMs = 100;
    bool slow = false;
    bool slowDone = plan.slowMarker.empty();
    // Whole server packets that wait, and how much of the first went out.
    std::vector<std::vector<uint8_t>> slowQueue;
    // Not zero means the client holds the beginning of a packet, which has to be completed before
    // anything else is sent.
    std::size_t slowSent = 0;
    Clock::time_point nextSlow;
    // The reply stopped inside a row at the attention: armed by the marked
    // request, the server's packets are counted, then held back until the
    // attention; the server's rest of that reply is dropped after the cut.
    bool stopArmed = false;
    bool stopDone = plan.attentionCutMarker.empty();
    long stopPassed = 0;
    std::vector<std::vector<uint8_t>> stopHeld;
    bool stopDropping = false;
    auto endsMessage = [](const std::vector<uint8_t>& p) { return (p[1] & 1) != 0; };
    auto stopAtAttention = [&] {
        // Needs at least one held packet. Framer gives none under 8 bytes, so the subtraction
        // below cannot wrap.
        std::vector<uint8_t> cut = stopHeld.front();
        const std::size_t keep =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(0L, plan.attentionCutBytes)), cut.size() - 8);
        // A held packet of 512 bytes cut to 100 keeps 108 bytes with the header. The length field
        // is rewritten to 00 6C, or the client would wait for the missing 404.
        cut.resize(8 + keep);
        cut[1] |= 1;
        cut[2] = static_cast<uint8_t>(cut.size() >> 8);
        cut[3] = static_cast<uint8_t>(cut.size());
        // DONE with the attention bit, count 0.
        static const uint8_t kAcknowledgement[] = {4, 1, 0, 17, 0, 0, 0, 0, 0xFD, 0x20, 0, 0, 0, 0, 0, 0, 0};
        // If the end of the reply is already among the held packets, nothing more of it will come,
        // and dropping on would swallow the next reply.
        bool ended = false;
        for (const std::vector<uint8_t>& p : stopHeld)
            ended = ended || endsMessage(p);
        stopHeld.clear();
        stopDropping = !ended;
        stopArmed = false;
        stopDone = true;
        return sendAll(client, cut.data(), cut.size()) &&
               sendAll(client, kAcknowledgement, sizeof kAcknowledgement);
    };
    while (open && !stopping_) {
        // The upper limit of an idle wait, so that stopping_ is seen soon after stop() sets it.
        int wait = 200;
        if (slow && !slowQueue.empty()) {
            const auto now = Clock::now();
            if (now >= nextSlow) {
                // 1000 bytes a second make 100 a tick. 5 a second would round down to 0 and never
                // move, so at least one byte goes out.
                std::size_t piece = static_cast<std::size_t>(std::max(1, plan.slowBytesPerSecond * kSlowTickMs / 1000));
                // A piece may run over a packet's end: with 100 to send and 30 left of the first
                // packet, 70 come from the next.
                while (open && piece > 0 && !slowQueue.empty()) {
                    const std::vector<uint8_t>& front = slowQueue.front();
                    const std::size_t n = std::min(piece, front.size() - slowSent);
                    open = sendAll(client, front.data() + slowSent, n);
                    piece -= n;
                    slowSent += n;
                    if (slowSent == front.size()) {
                        slowQueue.erase(slowQueue.begin());
                        slowSent = 0;
                    }
                }
                nextSlow = now + std::chrono::milliseconds(kSlowTickMs);
                continue;
            }
            // The cast drops fractions, so 0.6 ms would become 0 and poll would spin; the added
            // millisecond prevents that.
            wait = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(nextSlow - now).count() + 1);
        }
        if (!scheduled.empty()) {
            const auto now = Clock::now();
            // Just the front entry is looked at, so the sends keep the order they were planned in.
            // The entries point into this pump's own plan, which outlives them.
            if (now >= scheduled.front().first) {
                open = sendAll(client, scheduled.front().second->data(), scheduled.front().second->size());
                scheduled.erase(scheduled.begin());
                continue;
            }
            wait = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(scheduled.front().first - now).count() + 1);
        }
        if (trickleLeft > 0) {
            const auto now = Clock::now();
            if (now >= nextTrickle) {
                if (plan.trickleChunk == 0 || plan.trickle.empty()) {
                    open = sendAll(client, plan.trickle.data(), plan.trickle.size());
                } else {
                    const std::size_t n = std::min(plan.trickleChunk, plan.trickle.size() - trickleAt);
                    open = sendAll(client, plan.trickle.data() + trickleAt, n);
                    // Starts over at the packet's end: 10 bytes with a chunk of 4 go out as 4, 4
                    // and 2, then from the first byte again.
                    trickleAt = (trickleAt + n) % plan.trickle.size();
                }
                --trickleLeft;
                nextTrickle = now + std::chrono::milliseconds(plan.trickleIntervalMs);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTrickle - now).count();
            // Takes the smaller value, so an earlier time set above is not overslept.
            wait = static_cast<int>(std::min<long long>(wait, left + 1));
        }
        // Even with no events asked for, poll reports POLLHUP and POLLERR, so a client whose
        // connection breaks is noticed after reading has stopped.
        pollfd fds[2] = {{client, static_cast<short>(readingClient ? POLLIN : 0), 0}, {server, POLLIN, 0}};
        int n = ::poll(fds, 2, wait);
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            // The end of either side ends the pump, and both sockets are closed together.
            if (got <= 0)
                break;
            fromClient.pending.insert(fromClient.pending.end(), buffer, buffer + got);
            while (open && readingClient && fromClient.next(packet)) {
                // Needs a stop marker to be set, but not to have been seen: bulk packets are
                // dropped from the connection's start.
                if (plan.swallowBulk && !stopAtReply && !plan.stopMarker.empty() && packet[0] == 7) {
                    // Bulk rows taken and never answered: nothing of them goes on.
                    continue;
                }
                // Looks at one packet rather than the whole message, and the packet with the
                // marker is itself not passed on.
                if (!plan.stopMarker.empty() && !plan.stopAfterReply && holds(packet, plan.stopMarker)) {
                    readingClient = false;
                    break;
                }
                if (slow && plan.slowUntilAttention && packet[0] == 6) {
                    // The server stops where it is: the packet on its way
                    // ends, the rest of the reply is never sent, and the
                    // acknowledgement follows at full speed.
                    slow = false;
                    if (!slowQueue.empty() && slowSent != 0)
                        open = sendAll(client, slowQueue.front().data() + slowSent, slowQueue.front().size() - slowSent);
                    // With slow off and the queue empty, the server's next packets, the
                    // acknowledgement among them, go straight to the client.
                    slowQueue.clear();
                    slowSent = 0;
                }
                // Applies once a packet is held; an attention that comes earlier takes the
                // ordinary way below.
                if (!stopHeld.empty() && packet[0] == 6) {
                    open = stopAtAttention();
                    continue;
                }
                // Stands before the proxy's own answer, so when both are set the attention is
                // dropped without one.
                if (plan.dropAttentions && packet[0] == 6)
                    continue;
                if (!plan.attentionAnswer.empty() && packet[0] == 6) {
                    scheduled.emplace_back(Clock::now() + std::chrono::milliseconds(plan.attentionAnswerDelayMs),
                                           &plan.attentionAnswer);
                    continue;
                }
                // An append without a marker is armed by the attention, which still goes on to the
                // server because its acknowledgement is what the bytes follow.
                if (!appendSent && plan.appendMarker.empty() && packet[0] == 6)
                    appendArmed = true;
                // The packets keep their headers, so the message can be passed on unchanged. A
                // marker that runs over a packet's end has the next header in its middle and is
                // not found.
                message.insert(message.end(), packet.begin(), packet.end());
                if ((packet[1] & 1) == 0)
                    continue;
                // A request answered here or by the crafted reply reaches neither the server nor
                // the requests_ count, and arms nothing. The trickle wins when both markers match.
                if (holds(message, plan.trickleMarker)) {
                    if (!plan.trickleHead.empty())
                        open = sendAll(client, plan.trickleHead.data(), plan.trickleHead.size());
                    trickleLeft = plan.trickleCount;
                    trickleAt = 0;
                    nextTrickle = Clock::now() + std::chrono::milliseconds(plan.trickleIntervalMs);
                } else if (holds(message, plan.craftedMarker)) {
                    // With closeAfter, open turns false even after a good send, which ends both
                    // loops and closes the connection.
                    open = sendAll(client, plan.crafted.data(), plan.crafted.size()) && !plan.closeAfter;
                } else {
                    if (!appendSent && holds(message, plan.appendMarker))
                        appendArmed = true;
                    if (plan.stopAfterReply && !plan.swallowBulk && holds(message, plan.stopMarker))
                        stopAtReply = true;
                    // Both flags are set at the first match, so a later request with the same
                    // marker keeps its reply unchanged.
                    if (!rewritten && holds(message, plan.rewriteMarker)) {
                        rewriting = true;
                        rewritten = true;
                    }
                    if (!stopDone && !stopArmed && holds(message, plan.attentionCutMarker))
                        stopArmed = true;
                    if (!slowDone && holds(message, plan.slowMarker)) {
                        slowDone = true;
                        slow = true;
                        nextSlow = Clock::now() + std::chrono::milliseconds(kSlowTickMs);
                    }
                    // Armed before the request goes to the server, so the first packet of its
                    // reply is already counted.
                    if (cutting && !armed && holds(message, plan.armMarker)) {
                        armed = true;
                        armedPackets_ = 0;
                        cutHappened_ = false;
                    }
                    if (message[0] != 6)
                        requests_.fetch_add(1);
                    // The server gets a message when its last packet has come, not packet by
                    // packet.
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
                // The order of the checks from here on matters: a packet that is dropped, held or
                // queued does not reach the later ones, so it is not counted towards the cut.
                if (stopDropping) {
                    stopDropping = !endsMessage(packet);
                    continue;
                }
                // With attentionCutPackets = 2 the first two packets pass and the third is held.
                // From then on the list is not empty, which holds back those that follow.
                if (stopArmed && (!stopHeld.empty() || stopPassed == plan.attentionCutPackets)) {
                    stopHeld.push_back(packet);
                    continue;
                }
                if (stopArmed)
                    ++stopPassed;
                if (slow) {
                    slowQueue.push_back(packet);
                    continue;
                }
                // passed no longer grows here, so each later packet ends up in this branch too.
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
                // The packet that ends the reply is still passed on below; just the reading of the
                // client stops.
                if (stopAtReply && (packet[1] & 1) != 0) {
                    stopAtReply = false;
                    readingClient = false;
                }
                if (rewriting) {
                    // CURINFO: token byte, 2-byte length, 4-byte cursor id.
                    for (std::size_t i = 8; i + 7 <= packet.size(); ++i) {
                        // The tokens are not parsed: each offset is tried for the token byte with
                        // the id, low byte first, three bytes on. Id 5 matches 83, any two bytes,
                        // then 05 00 00 00, all 7 within one packet.
                        uint32_t id = 0;
                        for (int k = 0; k < 4; ++k)
                            id |= static_cast<uint32_t>(packet[i + 3 + k]) << (8 * k);
                        if (packet[i] == 0x83 && id == plan.rewriteFrom)
                            for (int k = 0; k < 4; ++k)
                                packet[i + 3 + k] = static_cast<uint8_t>(plan.rewriteTo >> (8 * k));
                    }
                    rewriting = (packet[1] & 1) == 0;
                }
                // With a marker the end of the reply is enough; without one the packet must also
                // acknowledge the attention, so that a reply still on its way does not set it off.
                if (appendArmed && (packet[1] & 1) != 0 && (!plan.appendMarker.empty() || acknowledges(packet))) {
                    appendArmed = false;
                    appendSent = true;
                    if (plan.appendDelayMs > 0) {
                        open = sendAll(client, packet.data(), packet.size());
                        scheduled.emplace_back(Clock::now() + std::chrono::milliseconds(plan.appendDelayMs),
                                               &plan.append);
                    } else if (plan.appendTogether) {
                        // The packet's header keeps its own length, so the client finds the added
                        // bytes behind the packet, not as part of it.
                        packet.insert(packet.end(), plan.append.begin(), plan.append.end());
                        open = sendAll(client, packet.data(), packet.size());
                    } else {
                        open = sendAll(client, packet.data(), packet.size()) &&
                               sendAll(client, plan.append.data(), plan.append.size());
                    }
                    continue;
                }
                open = sendAll(client, packet.data(), packet.size());
                // Just packets sent whole after the arming count. A run whose cut lies beyond the
                // reply's end therefore leaves the number of packets to sweep in armedPackets_.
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
