// A scripted TDS peer between the driver and the test server, for the
// hostile-server and fault tests: it passes packets through, and on demand
// answers a request with crafted bytes of its own (a hostile server) or cuts
// the connection after packet k of the server's reply, or after byte k of
// the packet that follows (a server or network that goes away).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TdsProxy {
public:
    TdsProxy() = default;
    ~TdsProxy();
    TdsProxy(const TdsProxy&) = delete;
    TdsProxy& operator=(const TdsProxy&) = delete;

    // Listens on an ephemeral loopback port and passes every connection on
    // to the upstream port. False when the port cannot be opened.
    bool start(int upstreamPort);
    int port() const { return port_; }
    void stop();

    // What the next connections meet, counted per connection. The cut is
    // armed from the connection's start when the marker is empty, else from
    // the first request holding it: after `packets` whole server packets
    // and `bytes` bytes of the next one the proxy closes both sides.
    // packets < 0 turns the cut off. With freeze the proxy closes nothing:
    // from that point it passes no more of the server's bytes (a server that
    // falls silent in the middle of a reply, attentions' answers included).
    void setCut(long packets, long bytes, const std::string& armMarker = "", bool freeze = false);
    // A request holding the marker is not passed on: the proxy answers it
    // with the bytes (whole packets, written as they are), then closes the
    // connection when closeAfter is set. An empty marker turns it off.
    void setCrafted(const std::string& marker, std::vector<uint8_t> reply, bool closeAfter = false);
    // A request holding the marker is not passed on: the proxy answers it
    // with the head at once (when given), then with the packet again every
    // intervalMs (the first after one interval), `count` times, then falls
    // silent; a server that trickles a reply without ever ending it. With a
    // chunk size the packet's bytes go `chunk` at a time instead, one piece
    // an interval (a reply dribbled byte by byte: chunk 1, count its
    // size). An empty marker turns it off.
    void setTrickle(const std::string& marker, std::vector<uint8_t> packet, int intervalMs, int count,
                    std::vector<uint8_t> head = {}, std::size_t chunk = 0);
    // A slow server: from the reply to the first request holding the
    // marker on, the server's bytes reach the client bytesPerSecond at a
    // time (a piece every 100 ms), whatever requests follow. With
    // untilAttention the client's attention ends it (a server that stops
    // its slow work and acknowledges): the packet on its way goes out
    // whole, the packets behind it never, everything after at full speed;
    // else the acknowledgement waits behind the trickle like any byte. An
    // empty marker turns it off.
    void setSlowReply(const std::string& marker, int bytesPerSecond, bool untilAttention);
    // A server that stops its reply at an attention in the middle of a row:
    // after `packets` server packets of the reply to the first request
    // holding the marker (and of the replies after it) the proxy holds the
    // server's bytes back, a reply that stalls inside a value. When the
    // client's attention comes, the held packet goes out cut to `bytes` bytes
    // of its payload and with the end-of-message status (the message ends
    // inside the row), then an acknowledgement of the attention as a message
    // of its own. That attention never reaches the server, whose rest of the
    // reply is dropped. Once per connection; an empty marker turns it off.
    void setCutAtAttention(const std::string& marker, long packets, long bytes);
    // Attentions of the next connections are dropped, never passed on: the
    // server never acknowledges them.
    void setDropAttentions(bool on);
    // The server's reply is passed on, and then more bytes no request asked
    // for: after the last packet of the reply to the first request holding
    // the marker (an empty marker: to the first attention, after the packet
    // that acknowledges it), the bytes go out at once, in the same send as
    // that packet when together is set, or delayMs later (after the
    // client's next request, when it calls at once). Once per connection.
    // An empty bytes turns it off.
    void setAppend(const std::string& marker, std::vector<uint8_t> bytes, bool together = false, int delayMs = 0);
    // In the reply to the first request holding the marker, a cursor's
    // CURINFO token naming cursor `from` names cursor `to` instead (a
    // server that hands out an id it gave another cursor).
    void setCursorIdRewrite(const std::string& marker, uint32_t from, uint32_t to);
    // A server that stops reading: from the first client packet holding
    // the marker (afterReply: once the request holding it was passed on and
    // its reply came back) nothing more of the client is read, so that its
    // sends fill the socket's buffers and block. Bulk-row packets are read
    // and dropped, never passed on, when swallowBulk is set (a server that
    // takes the rows and never answers). An empty marker turns it off.
    void setStopReading(const std::string& marker, bool afterReply, bool swallowBulk = false);
    // Attentions of the next connections are not passed on: the proxy
    // acknowledges each itself with the bytes, delayMs after it came (a
    // server that acknowledges late). An empty bytes turns it off.
    void setAttentionAnswer(std::vector<uint8_t> bytes, int delayMs);
    // Server packets passed on after the cut's arming on the last
    // connection that armed it (so a test learns the range to sweep), and
    // whether a cut happened.
    long packetsAfterArming() const { return armedPackets_.load(); }
    bool cutHappened() const { return cutHappened_.load(); }
    // Client requests (whole messages, attentions aside) passed on to the
    // server over every connection so far: round trips, for a test of how
    // many an operation takes.
    long requests() const { return requests_.load(); }

private:
    struct Plan {
        long packets = -1;
        long bytes = 0;
        std::string armMarker;
        bool freeze = false;
        std::string craftedMarker;
        std::vector<uint8_t> crafted;
        bool closeAfter = false;
        bool dropAttentions = false;
        std::string trickleMarker;
        std::vector<uint8_t> trickle;
        std::vector<uint8_t> trickleHead;
        std::size_t trickleChunk = 0;
        int trickleIntervalMs = 0;
        int trickleCount = 0;
        std::string appendMarker;
        std::vector<uint8_t> append;
        bool appendTogether = false;
        int appendDelayMs = 0;
        std::string stopMarker;
        bool stopAfterReply = false;
        bool swallowBulk = false;
        std::string rewriteMarker;
        uint32_t rewriteFrom = 0;
        uint32_t rewriteTo = 0;
        std::vector<uint8_t> attentionAnswer;
        int attentionAnswerDelayMs = 0;
        std::string slowMarker;
        int slowBytesPerSecond = 0;
        bool slowUntilAttention = false;
        std::string attentionCutMarker;
        long attentionCutPackets = 0;
        long attentionCutBytes = 0;
    };
    void acceptLoop();
    void pump(int client, Plan plan);

    int listen_ = -1;
    int port_ = 0;
    int upstream_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex lock_;
    Plan plan_;
    std::vector<std::thread> pumps_;
    std::atomic<long> armedPackets_{0};
    std::atomic<bool> cutHappened_{false};
    std::atomic<long> requests_{0};
};
