// Packet layer of one client connection: the session's own reads, the
// attention watcher, packet sending.
#include "testserver/protocol/PacketIO.h"

#include <algorithm>
#include "testserver/storage/Locks.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unordered_map>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ts {

namespace {
SSL_CTX* g_tlsContext = nullptr;
}

bool PacketChannel::setUpTls(const std::string& cert, const std::string& key, std::string& error)
{
    // The library writes to its sockets with write(): a client that has gone
    // must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        if (ctx != nullptr) SSL_CTX_free(ctx);
        error = "cannot use the TLS certificate " + cert + " with the key " + key;
        return false;
    }
    g_tlsContext = ctx;
    return true;
}

// Largest request message kept; a longer one is answered with an error.
// BULK messages have no limit: past kSpillAt their bytes go to a file.
constexpr std::size_t kMaxMessage = 64u << 20;
constexpr std::size_t kSpillAt = 4u << 20;

MessageReader::MessageReader(const Message& m) : m_(m)
{
    if (m_.spill) std::rewind(m_.spill.get());
}

bool MessageReader::read(uint8_t* out, std::size_t n)
{
    if (m_.spill) {
        if (n == 0) return true;
        if (std::fread(out, 1, n, m_.spill.get()) != n) return false;
        pos_ += n;
        return true;
    }
    if (m_.payload.size() - pos_ < n) return false;
    if (n != 0) std::memcpy(out, m_.payload.data() + pos_, n);
    pos_ += n;
    return true;
}

bool MessageReader::atEnd() { return pos_ >= m_.length; }

namespace {

// How long a request runs before its connection is watched for an
// attention: a short one is not (watching costs two system calls), and an
// attention that arrives during it is read after its reply.
constexpr auto kWatchAfter = std::chrono::milliseconds(2);

// The server's attention watcher: one thread that waits, for every watched
// connection at once, for bytes to arrive, and reads them for the
// connection's session (PacketChannel::readWhileWatched). Connections are
// known by an id, so that an event of a connection just closed finds
// nothing.
struct Watcher {
    std::mutex m;
    std::unordered_map<uint64_t, PacketChannel*> live;
    uint64_t lastId = 0;  // ids from 1; 0 is the stop
    int ep = -1;
    int stopFd = -1;
    std::thread thread;
};

void watch(Watcher& w);

std::mutex g_watcherLock;
Watcher* g_watcher = nullptr;

Watcher& watcher()
{
    // (Made by the first connection, for the server's life.)
    static Watcher* w = [] {
        auto* made = new Watcher;
        made->ep = ::epoll_create1(EPOLL_CLOEXEC);
        made->stopFd = ::eventfd(0, EFD_CLOEXEC);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = 0;
        ::epoll_ctl(made->ep, EPOLL_CTL_ADD, made->stopFd, &e);
        made->thread = std::thread([made] { watch(*made); });
        std::lock_guard<std::mutex> g(g_watcherLock);
        g_watcher = made;
        return made;
    }();
    return *w;
}

// Arms (EPOLLIN) or disarms the connection's one event.
void armWatch(int fd, uint64_t id, bool on)
{
    epoll_event e{};
    e.events = EPOLLONESHOT | (on ? EPOLLIN : 0u);
    e.data.u64 = id;
    ::epoll_ctl(watcher().ep, EPOLL_CTL_MOD, fd, &e);
}

void watch(Watcher& w)
{
    // Signals are the main thread's (it reads SIGTERM and SIGINT from a
    // descriptor): none is delivered here.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    epoll_event ev[64];
    for (;;) {
        int n = ::epoll_wait(w.ep, ev, 64, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Under the lock of the list: a connection's close waits for its
        // reading to end.
        std::lock_guard<std::mutex> g(w.m);
        for (int i = 0; i < n; i++) {
            if (ev[i].data.u64 == 0) return;  // the server stops
            auto it = w.live.find(ev[i].data.u64);
            if (it != w.live.end()) it->second->readWhileWatched();
        }
    }
}

} // namespace

void PacketChannel::stopWatcher()
{
    std::lock_guard<std::mutex> g(g_watcherLock);
    if (g_watcher == nullptr || !g_watcher->thread.joinable()) return;
    const uint64_t one = 1;
    if (::write(g_watcher->stopFd, &one, sizeof one) == sizeof one) g_watcher->thread.join();
}

PacketChannel::PacketChannel(int fd) : fd_(fd)
{
    if (g_tlsContext != nullptr) {
        tls_ = SSL_new(g_tlsContext);
        if (tls_ != nullptr) SSL_set_fd(tls_, fd_);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    Watcher& w = watcher();
    std::lock_guard<std::mutex> g(w.m);
    watchId_ = ++w.lastId;
    w.live[watchId_] = this;
    epoll_event e{};
    e.events = EPOLLONESHOT;  // not armed
    e.data.u64 = watchId_;
    ::epoll_ctl(w.ep, EPOLL_CTL_ADD, fd_, &e);
}

PacketChannel::~PacketChannel()
{
    ::shutdown(fd_, SHUT_RDWR);
    {
        Watcher& w = watcher();
        std::lock_guard<std::mutex> g(w.m);
        w.live.erase(watchId_);
        ::epoll_ctl(w.ep, EPOLL_CTL_DEL, fd_, nullptr);
    }
    if (tls_ != nullptr) SSL_free(tls_);
    ::close(fd_);
}

// The socket is non-blocking under TLS: waits happen outside the lock, so a
// reply goes out while the watcher waits for the next packet.
template <class Call>
int PacketChannel::tlsCall(Call call)
{
    for (;;) {
        int r, e;
        {
            std::lock_guard<std::mutex> g(tlsLock_);
            ERR_clear_error();
            r = call();
            e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(tls_, r);
        }
        if (r > 0) return r;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return -1;
        pollfd pf{fd_, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (::poll(&pf, 1, -1) < 0 && errno != EINTR) return -1;
    }
}

bool PacketChannel::writeFull(const uint8_t* p, std::size_t left)
{
    while (left > 0) {
        ssize_t k;
        if (tls_ != nullptr)
            k = tlsCall([&] { return SSL_write(tls_, p, static_cast<int>(left)); });
        else
            k = ::send(fd_, p, left, MSG_NOSIGNAL);
        if (k < 0 && tls_ == nullptr && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        left -= static_cast<std::size_t>(k);
    }
    return true;
}

bool PacketChannel::start()
{
    if (g_tlsContext == nullptr) return true;
    bool ok = tls_ != nullptr && tlsCall([this] { return SSL_accept(tls_); }) == 1;
    if (!ok) {
        std::lock_guard<std::mutex> g(m_);
        closed_ = true;
    }
    return ok;
}

long PacketChannel::readMore(bool wait)
{
    // The unfinished packet moves to the front: the buffer holds the
    // longest packet whole.
    if (inAt_ == inEnd_) {
        inAt_ = inEnd_ = 0;
    } else if (inAt_ > 0) {
        std::memmove(in_.data(), in_.data() + inAt_, inEnd_ - inAt_);
        inEnd_ -= inAt_;
        inAt_ = 0;
    }
    if (in_.size() != kInputBatch) in_.resize(kInputBatch);
    uint8_t* into = in_.data() + inEnd_;
    const std::size_t room = in_.size() - inEnd_;
    long k;
    if (tls_ != nullptr) {
        if (wait) {
            k = tlsCall([&] { return SSL_read(tls_, into, static_cast<int>(room)); });
        } else {
            std::lock_guard<std::mutex> g(tlsLock_);
            ERR_clear_error();
            k = SSL_read(tls_, into, static_cast<int>(room));
            if (k <= 0) {
                int e = SSL_get_error(tls_, static_cast<int>(k));
                return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
            }
        }
    } else {
        do {
            k = ::recv(fd_, into, room, wait ? 0 : MSG_DONTWAIT);
        } while (k < 0 && errno == EINTR);
        if (k < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    }
    if (k <= 0) return -1;
    inEnd_ += static_cast<std::size_t>(k);
    return k;
}

void PacketChannel::takeBufferedPackets()
{
    while (!closed_ && inEnd_ - inAt_ >= PACKET_HEADER) {
        const uint8_t* h = in_.data() + inAt_;
        std::size_t len = (static_cast<std::size_t>(h[2]) << 8) | h[3];
        if (len < PACKET_HEADER) {
            closed_ = true;  // no packet can follow: the link is given up
            cv_.notify_all();
            return;
        }
        if (inEnd_ - inAt_ < len) return;
        takePacket(h, h + PACKET_HEADER, len - PACKET_HEADER);
        inAt_ += len;
    }
}

// Packets are taken as they are read, so an attention read behind a request
// not yet begun drops that request.
void PacketChannel::takePacket(const uint8_t* hdr, const uint8_t* body, std::size_t n)
{
    Message& cur = cur_;
    uint8_t type = hdr[0];
    if (type == PKT_ATTENTION) {
        if (ignoreAttention_) return;
        attention_ = true;
        inbox_.clear();
        cur = Message();
        cv_.notify_all();
        return;
    }
    if (cur.packets == 0) cur.type = type;
    cur.length += n;
    if (cur.type == PKT_BULK && !cur.tooLong && (cur.spill || cur.length > kSpillAt)) {
        // A long BULK message goes to a temporary file, as the server
        // takes bulk rows of any number.
        if (!cur.spill) {
            std::FILE* f = std::tmpfile();
            if (f != nullptr) cur.spill.reset(f, [](std::FILE* x) { std::fclose(x); });
            if (cur.spill && !cur.payload.empty() &&
                std::fwrite(cur.payload.data(), 1, cur.payload.size(), f) != cur.payload.size())
                cur.spill.reset();
            Bytes().swap(cur.payload);
            if (!cur.spill) cur.tooLong = true;
        }
        if (cur.spill && n != 0 && std::fwrite(body, 1, n, cur.spill.get()) != n) {
            cur.spill.reset();
            cur.tooLong = true;
        }
    } else if (cur.tooLong || cur.length > kMaxMessage) {
        // A runaway request is read to its end and answered with an
        // error; its bytes are not kept.
        cur.tooLong = true;
        Bytes().swap(cur.payload);
    } else {
        cur.payload.insert(cur.payload.end(), body, body + n);
    }
    cur.packets++;
    cur.lastPacketEmpty = n == 0;
    if (hdr[1] & PKT_STATUS_EOM) {
        inbox_.push_back(std::move(cur));
        cur = Message();
        cv_.notify_all();
    }
}

PacketChannel::Event PacketChannel::next(Message& out)
{
    stopWatching();
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_);
            takeBufferedPackets();
            // An attention drops what is queued (takePacket): a request
            // received before it and not yet begun is answered by the
            // acknowledgement alone, as by a server that meets the attention
            // before it starts the request; one under way stops, and its
            // reply carries the acknowledgement.
            if (!inbox_.empty()) {
                out = std::move(inbox_.front());
                inbox_.pop_front();
                requestStart_ = std::chrono::steady_clock::now();
                return Event::Request;
            }
            if (attention_) return Event::Attention;
            if (closed_) return Event::Closed;
        }
        // The input is the session's while the connection is not watched.
        if (readMore(true) < 0) {
            std::lock_guard<std::mutex> g(m_);
            closed_ = true;
        }
    }
}

bool PacketChannel::readWhileWatched()
{
    bool attention = false;
    bool more = false;
    {
        std::lock_guard<std::mutex> g(m_);
        if (!watched_ || closed_) return false;
        const bool before = attention_;
        // A few reads at most, then the other connections' turn (the
        // connection's event comes again while bytes wait).
        for (int round = 0; round < 4; round++) {
            long k = readMore(false);
            if (k < 0) {
                closed_ = true;
                cv_.notify_all();
                break;
            }
            takeBufferedPackets();
            if (k == 0 || closed_) {
                more = !closed_;
                break;
            }
            more = true;
        }
        attention = attention_ && !before;
    }
    if (more) armWatch(fd_, watchId_, true);
    // A statement waiting for a lock ends at once (outside the
    // connection's lock: a lock waiter asks attentionPending holding the
    // lock table's).
    if (attention) wakeLockWaiters();
    return more;
}

void PacketChannel::watchForAttention()
{
    if (watched_) return;
    {
        std::lock_guard<std::mutex> g(m_);
        watched_ = true;
        // What TLS decrypted already is read now: the socket shows nothing
        // for it.
        if (tls_ != nullptr && SSL_pending(tls_) > 0) readMore(false);
        takeBufferedPackets();
    }
    armWatch(fd_, watchId_, true);
}

void PacketChannel::stopWatching()
{
    if (!watched_) return;
    {
        std::lock_guard<std::mutex> g(m_);
        watched_ = false;
    }
    armWatch(fd_, watchId_, false);
}

bool PacketChannel::attentionPending()
{
    if (!watched_ && std::chrono::steady_clock::now() - requestStart_ >= kWatchAfter) watchForAttention();
    return attention_.load(std::memory_order_acquire);
}

bool PacketChannel::closed()
{
    std::lock_guard<std::mutex> g(m_);
    return closed_;
}

bool PacketChannel::takeAttention()
{
    std::lock_guard<std::mutex> g(m_);
    bool was = attention_.exchange(false);
    return was;
}

bool PacketChannel::waitAttention(int ms)
{
    // What is ready reaches the client before the wait.
    flushOutput();
    watchForAttention();
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return attention_ || closed_; }) &&
           attention_;
}

void PacketChannel::setPacketSize(std::size_t bytes)
{
    if (bytes < PACKET_MIN) bytes = PACKET_MIN;
    if (bytes > PACKET_MAX) bytes = PACKET_MAX;
    packetSize_ = bytes;
}

void PacketChannel::setIgnoreAttention(bool on)
{
    std::lock_guard<std::mutex> g(m_);
    ignoreAttention_ = on;
}

void PacketChannel::drop()
{
    if (dropped_) return;
    flushOutput();
    dropped_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

bool PacketChannel::sendPacket(uint8_t type, uint8_t status, const uint8_t* payload, std::size_t n)
{
    if (dropped_) return false;
    if (dropCountdown_ == 0) {
        drop();
        return false;
    }
    ByteWriter w(out_);
    w.u8(type);
    w.u8(status);
    w.u16be(static_cast<uint32_t>(n + PACKET_HEADER));
    w.u16(0);  // channel
    w.u8(0);   // packet number
    w.u8(0);   // window
    w.raw(payload, n);
    packetsSent_++;
    if (dropCountdown_ > 0) dropCountdown_--;
    // Packets of a long reply go out several to a write; the last packet of
    // a message, a full buffer and a wait (flushOutput) send them.
    if (status & PKT_STATUS_EOM) return flushOutput();
    if (out_.size() >= kOutputBatch || dropCountdown_ == 0) {
        // A long reply: an attention must be seen while it goes out.
        watchForAttention();
        return flushOutput();
    }
    return true;
}

bool PacketChannel::flushOutput()
{
    if (out_.empty()) return !dropped_;
    if (dropped_) {
        out_.clear();
        return false;
    }
    bool ok = writeFull(out_.data(), out_.size());
    out_.clear();
    if (!ok) dropped_ = true;
    return ok;
}

// An attention stops the reply at a token boundary, as the real server's
// does: every put is whole tokens, so the check comes before a put, never
// inside one. Of what is buffered only the end of a token whose start went
// out in a full packet is sent (without the end of the message); the
// acknowledgement that follows ends the same message. A reply that went out
// whole before the attention ends as usual, and the acknowledgement follows
// as a message of its own.
bool ReplyWriter::stopAtAttention()
{
    if (!ch_ || !ch_->attentionSeen()) return false;
    cancelled_ = true;
    if (owed_ > 0 && !ch_->sendPacket(type_, 0, buf_.data(), owed_)) failed_ = true;
    buf_.clear();
    owed_ = 0;
    return true;
}

void ReplyWriter::put(const uint8_t* p, std::size_t n)
{
    if (stopped() || stopAtAttention()) return;
    std::size_t room = (ch_ ? ch_->packetSize() : PACKET_MIN) - PACKET_HEADER;
    // A packet's room at once: the reply's tokens do not grow it step by step.
    if (buf_.capacity() < room) buf_.reserve(room);
    bool split = false;
    while (n > 0 && !stopped()) {
        std::size_t take = room - buf_.size();
        if (take > n) take = n;
        buf_.insert(buf_.end(), p, p + take);
        p += take;
        n -= take;
        // A full packet is sent only once more bytes follow, so that the
        // last packet of a reply always carries the end-of-message status.
        if (buf_.size() == room && n > 0) {
            sendFull();
            split = true;
        }
    }
    if (split) owed_ = buf_.size();
}

bool ReplyWriter::sendFull()
{
    if (!ch_) {
        buf_.clear();
        return true;
    }
    if (!ch_->sendPacket(type_, 0, buf_.data(), buf_.size())) failed_ = true;
    buf_.clear();
    owed_ = 0;
    return !failed_;
}

bool ReplyWriter::flush()
{
    if (stopped()) return false;
    if (ch_) ch_->watchForAttention();  // the reply goes on after this
    if (!buf_.empty() && !sendFull()) return false;
    if (ch_ && !ch_->flushOutput()) failed_ = true;
    return !failed_;
}

bool ReplyWriter::finish()
{
    if (stopped()) return false;
    if (!ch_) {
        buf_.clear();
        return true;
    }
    // An attention before the end of the message stops the reply here as
    // well (a request the attention interrupted before it wrote anything
    // would otherwise end in an empty message of its own): the
    // acknowledgement that follows ends this message.
    if (stopAtAttention()) return false;
    if (!ch_->sendPacket(type_, PKT_STATUS_EOM, buf_.data(), buf_.size())) failed_ = true;
    buf_.clear();
    return !failed_;
}

} // namespace ts
