// Packet layer of one client connection: the session's thread reads its
// own requests; while a request runs long, waits or streams, the server's
// attention watcher reads the connection instead, so that an attention is
// seen at once; and the reply writer cuts token bytes into packets of the
// negotiated size.
#pragma once

#include "testserver/protocol/Bytes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

struct ssl_st;

namespace ts {

// Packet types and header status bits.
enum : uint8_t {
    PKT_LANGUAGE_4X = 1,
    PKT_LOGIN = 2,
    PKT_REPLY = 4,
    PKT_ATTENTION = 6,
    PKT_BULK = 7,
    PKT_REQUEST = 15,
};
enum : uint8_t { PKT_STATUS_EOM = 0x01, PKT_STATUS_ATTN_ACK = 0x02 };
constexpr std::size_t PACKET_HEADER = 8;
constexpr std::size_t PACKET_MIN = 512;
constexpr std::size_t PACKET_MAX = 32767;

// One request: the type of its first packet and the payloads of all its
// packets joined.
struct Message {
    uint8_t type = 0;
    Bytes payload;
    int packets = 0;
    bool tooLong = false;   // longer than the server keeps: the payload was dropped
    std::size_t length = 0; // bytes received
    bool lastPacketEmpty = false;  // its last packet had no payload (a bulk abort)
    // A long BULK message is kept in a temporary file instead of payload,
    // so one of any length takes bounded memory.
    std::shared_ptr<std::FILE> spill;
};

// Reads a message's bytes in order, from its payload or its spill file.
class MessageReader {
public:
    explicit MessageReader(const Message& m);
    // Exactly n bytes into out; false at the end or on a read failure.
    bool read(uint8_t* out, std::size_t n);
    bool atEnd();

private:
    const Message& m_;
    std::size_t pos_ = 0;
};

class PacketChannel {
public:
    enum class Event { Request, Attention, Closed };

    explicit PacketChannel(int fd);
    ~PacketChannel();
    // Makes the server's TLS context from a PEM certificate chain and key;
    // every channel made afterwards starts with a TLS handshake.
    static bool setUpTls(const std::string& cert, const std::string& key, std::string& error);
    PacketChannel(const PacketChannel&) = delete;
    PacketChannel& operator=(const PacketChannel&) = delete;

    // Ends the attention watcher's thread once every connection closed
    // (the server stops).
    static void stopWatcher();
    // The TLS handshake, when the server has TLS; false when it failed.
    bool start();
    // Reads the next request or attention on the calling thread (the
    // session's); Closed once the peer is gone. A request begins here: the
    // watch of the one before ends.
    Event next(Message& out);
    // Whether an attention was read (no read of the connection for it).
    bool attentionSeen() const { return attention_.load(std::memory_order_acquire); }
    // The same, for a request that may run long: once it has run a little
    // while the connection is watched, so that an attention arriving now is
    // seen. A short request is not watched: an attention that arrives during
    // it is read after its reply, and acknowledged in a message of its own.
    bool attentionPending();
    // Watches the connection for an attention from now on, until the next
    // request (a request that waits or sends a long reply).
    void watchForAttention();
    // Clears a pending attention; answers whether there was one.
    bool takeAttention();
    // Sleeps up to ms milliseconds; returns early (true) on an attention,
    // and at once (false) once the peer is gone.
    bool waitAttention(int ms);
    // The peer has gone (a read saw the connection close).
    bool closed();
    // What a running request asks before it goes on: an attention pending
    // (as attentionPending) or the peer gone, whose reply no one reads.
    bool stopAsked() { return attentionPending() || (watched_ && closed()); }

    // Sends one packet; false when the connection is (or was just) dropped.
    // Packets before the end of a message may wait in the output buffer.
    bool sendPacket(uint8_t type, uint8_t status, const uint8_t* payload, std::size_t n);
    // Writes the packets waiting in the output buffer.
    bool flushOutput();
    void setPacketSize(std::size_t bytes);
    std::size_t packetSize() const { return packetSize_; }
    // Closes the connection after n more packets (n < 0: never).
    void dropAfterPackets(long n) { dropCountdown_ = n; }
    // With the fault on, attentions are swallowed and never answered.
    void setIgnoreAttention(bool on);
    // Cuts the connection now, as a failing network would.
    void drop();
    bool dropped() const { return dropped_; }
    long packetsSent() const { return packetsSent_; }

    // The watcher's part (PacketIO.cpp): reads what the connection holds
    // without waiting, while the connection is watched. False once there is
    // nothing more to wait for (the peer gone, or no longer watched).
    bool readWhileWatched();

private:
    // Takes the complete packets the input buffer holds (rm_ held).
    void takeBufferedPackets();
    // One packet of a message, or an attention (rm_ held).
    void takePacket(const uint8_t* hdr, const uint8_t* body, std::size_t n);
    // Reads more bytes into the input buffer: waiting (the session's read)
    // or not (the watcher's). 0 when nothing came without waiting, -1 once
    // the connection closed or failed.
    long readMore(bool wait);
    void stopWatching();
    // One TLS call, repeated while the library waits for the socket; the
    // reader and the sender never call into the session at the same time.
    template <class Call>
    int tlsCall(Call call);
    bool writeFull(const uint8_t* p, std::size_t n);

    int fd_;
    ssl_st* tls_ = nullptr;
    std::mutex tlsLock_;
    // The input: owned by the session's thread while the connection is not
    // watched, by the watcher (under m_) while it is. Bytes received and not
    // yet taken: one receive takes what the socket holds (several packets of
    // a long request), not one packet's header and then its body. 64 KiB
    // holds the longest packet.
    static constexpr std::size_t kInputBatch = 64 * 1024;
    Bytes in_;
    std::size_t inAt_ = 0, inEnd_ = 0;
    Message cur_;  // the message being received
    // What was read, under m_: whole requests not yet taken, the attention,
    // the end of the connection.
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Message> inbox_;
    std::atomic<bool> attention_{false};
    bool ignoreAttention_ = false;
    bool closed_ = false;
    // Whether the watcher reads the connection (changed under m_ by the
    // session's thread alone), and when the running request began.
    bool watched_ = false;
    std::chrono::steady_clock::time_point requestStart_;
    uint64_t watchId_ = 0;  // the connection's entry with the watcher
    bool dropped_ = false;
    std::size_t packetSize_ = PACKET_MIN;
    long dropCountdown_ = -1;
    long packetsSent_ = 0;
    // Packets not yet written: a streamed result goes out in writes of
    // about this size instead of one system call per packet.
    static constexpr std::size_t kOutputBatch = 32 * 1024;
    Bytes out_;
};

// Collects the token bytes of one reply and sends them packet by packet.
// Once an attention is seen, output stops and the rest is discarded.
class ReplyWriter {
public:
    // Without a channel (the start-up script) the bytes are dropped.
    explicit ReplyWriter(PacketChannel* ch, uint8_t type = PKT_REPLY) : ch_(ch), type_(type) {}
    void put(const uint8_t* p, std::size_t n);
    void put(const Bytes& b) { put(b.data(), b.size()); }
    // Sends what is buffered without ending the message.
    bool flush();
    // Ends the message (last packet with the end-of-message status).
    bool finish();
    bool cancelled() const { return cancelled_; }
    bool failed() const { return failed_; }
    // No further output will reach the client (attention or broken link).
    bool stopped() const { return cancelled_ || failed_; }

private:
    bool sendFull();
    // Stops the reply at a pending attention; true when there was one.
    bool stopAtAttention();

    PacketChannel* ch_;
    uint8_t type_;
    Bytes buf_;
    // Bytes at the start of buf_ that end a token whose start went out.
    std::size_t owed_ = 0;
    bool cancelled_ = false;
    bool failed_ = false;
};

} // namespace ts
