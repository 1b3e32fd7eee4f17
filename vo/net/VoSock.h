// The byte-stream transport of a connection (VoSock), its result codes, and
// the socket trace that dumps every send and receive to a numbered file.
#pragma once

#include "vo/VoObject.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Results of the socket operations.
enum : int {
    VO_SOCK_OK = 0,
    VO_SOCK_FAIL = -1,          // posted: 7500 (or a connect message)
    VO_SOCK_TIMEOUT = -2,       // a read outlasted the read time-out, a send its deadline, or a
                                // connect its connect time-out; not posted
    VO_SOCK_WAIT_TIMEOUT = -3,  // nothing arrived within the alternate time-out; not posted
    VO_SOCK_GONE = -13,         // the connection is gone; posted: 7503
};

// Kinds of socket, as reported by VoSock::kind().
enum : int32_t { VO_SOCK_KIND_TCP = 0, VO_SOCK_KIND_TLS = 2, VO_SOCK_KIND_BASE = 4 };

// Message numbers of the socket layer.
enum : uint16_t {
    VO_MSG_SOCK_ERROR = 7500,     // system error %d1
    VO_MSG_SOCK_GONE = 7503,      // the connection was lost
    VO_MSG_SOCK_CONNECT = 7505,   // cannot connect to the host
    VO_MSG_SOCK_NO_ADDRESS = 7508 // no host specification given
};

// Trace flag bits: any bit turns the trace on; this one leaves out the dumps.
constexpr uint16_t VO_TRACE_NO_DUMP = 0x2;

// Abstract transport. Operations post errors on the calling thread's list
// only while the report-errors flag is set; the results never change with it.
// A send may run on one thread while another waits in a receive: the
// connected flag is atomic, and the trace (its file, flags and send mask) is
// written under a lock of its own, so the two threads' lines never mix.
class VoSock : public VoObject {
public:
    VoSock();
    ~VoSock() override;

    // Host specification: the host, a comma, the port. 0, or -1 after posting.
    virtual int connect(const char* hostSpec) = 0;
    virtual int close() = 0;
    // Writes every byte. A deadline (milliseconds of VoTCPIP::clockMs, the
    // call's) bounds the whole send: waits for room share it, and -2 comes
    // once it has passed; the clock is read only when the send must wait, so
    // a send that finds room costs none. Without one, the read time-out in
    // force (the login's, the logout's) bounds the whole send from its first
    // wait; with neither it waits as long as the system lets it. 0, -2, -13
    // or -1.
    virtual int send(const void* buffer, std::size_t length, int outOfBand, uint64_t deadlineMs) = 0;
    // Reads at most maximum bytes; the alternate flag waits on the alternate
    // time-out instead of the read time-out. 0, -2, -3, -13 or -1.
    virtual int receive(void* buffer, std::size_t maximum, std::size_t* received,
                        int alternate) = 0;
    // Forgets the connection without using it further.
    virtual void detach() = 0;
    // Whether bytes of the peer wait to be read now, without reading them
    // (a closed connection has none). Sockets that cannot tell answer false.
    virtual bool inputWaiting() { return false; }
    // Adds option bits of the TLS library (TLS sockets only; others ignore them).
    virtual void addTlsOptions(uint32_t bits) {}

    // Trace: 0 closes the trace file; a nonzero value opens one (the first
    // free "%d.out" in the current directory) unless one is open already.
    void setTrace(uint16_t flags);
    uint16_t traceFlags() const { return m_traceFlags.load(std::memory_order_relaxed); }
    bool traceOpen() const { return m_traceFd.load(std::memory_order_acquire) >= 0; }
    // Whether writeTrace writes now (a trace file open with flags set).
    bool tracing() const { return traceOpen() && traceFlags() != 0; }
    // Number in the name of the open trace file; -1 when none is open.
    int traceFileNumber() const { return m_traceNumber.load(std::memory_order_acquire); }
    // One trace line of the given kind (0 send, 1 receive, 2..7 buffer
    // sizes), and for kinds 0 and 1 the dump of the bytes unless the flags
    // ask for lines only.
    void writeTrace(const void* buffer, std::size_t length, int lineKind,
                    uint64_t elapsedTicks, std::size_t requested);

    // Bytes of the next send that never reach the trace in clear (secrets
    // such as a password): each range is dumped as asterisks. The ranges
    // apply to one send and are dropped after it; at most 8 are kept.
    void maskNextSend(std::size_t offset, std::size_t length);
    void clearSendMask()
    {
        std::lock_guard<std::mutex> hold(m_traceLock);
        m_maskCount = 0;
    }

    // The reader sets the time-out for each read while another thread may
    // send an attention, whose send looks at it: the fields are atomic.
    void setReadTimeout(uint32_t seconds, uint32_t microseconds)
    {
        m_readTimeoutSec.store(seconds, std::memory_order_relaxed);
        m_readTimeoutUsec.store(microseconds, std::memory_order_relaxed);
    }
    uint32_t readTimeoutSeconds() const { return m_readTimeoutSec.load(std::memory_order_relaxed); }
    uint32_t readTimeoutMicroseconds() const { return m_readTimeoutUsec.load(std::memory_order_relaxed); }
    bool hasReadTimeout() const { return readTimeoutSeconds() != 0 || readTimeoutMicroseconds() != 0; }

    // Bound of one connect in milliseconds: every address the host name
    // gives and, on a TLS socket, the handshake share it; a connect that
    // outlasts it answers VO_SOCK_TIMEOUT. 0 leaves each address to the
    // system (about two minutes) and the handshake to its own time-out.
    void setConnectTimeout(uint32_t milliseconds) { m_connectTimeoutMs = milliseconds; }
    uint32_t connectTimeout() const { return m_connectTimeoutMs; }

    void setReportErrors(int on) { m_reportErrors = on; }
    int reportErrors() const { return m_reportErrors; }
    int connected() const { return m_connected.load(std::memory_order_acquire); }
    int32_t kind() const { return m_kind; }

protected:
    // The masked ranges as they apply to a dump of this buffer; called with
    // the trace lock held.
    bool isMasked(std::size_t offset) const;

    // Read without the lock to skip a trace that is off; changed only under
    // the trace lock.
    std::atomic<int> m_traceFd{-1};
    std::atomic<int> m_traceNumber{-1};
    std::atomic<uint16_t> m_traceFlags{0};
    std::atomic<uint32_t> m_readTimeoutSec{0};
    std::atomic<uint32_t> m_readTimeoutUsec{0};
    uint32_t m_connectTimeoutMs = 0;
    // When the time-out of the latest connect runs out (milliseconds of
    // VoTCPIP::clockMs); 0 when it had none.
    uint64_t m_connectDeadlineMs = 0;
    int m_reportErrors = 1;
    // Cleared by whichever thread finds the connection gone.
    std::atomic<int> m_connected{0};
    int32_t m_kind = VO_SOCK_KIND_BASE;

private:
    void openTraceFile();
    void closeTraceFile();
    void writeDump(const uint8_t* bytes, std::size_t length, bool masked);

    struct MaskRange {
        std::size_t offset;
        std::size_t length;
    };
    static constexpr int MASK_MAX = 8;
    MaskRange m_mask[MASK_MAX] = {};
    int m_maskCount = 0;
    // Guards the trace file, its number and the send mask.
    mutable std::mutex m_traceLock;
};

// The ASCII character shown in the trace for an EBCDIC byte.
char voEbcdicToAscii(uint8_t byte);
// Ticks for the trace's elapsed-time field (a monotonic clock, nanoseconds).
uint64_t voTraceTicks();
