// The TLS socket whose records can travel inside PRELOGIN packets (VoSSLSS):
// a channel of its own between the TLS library and the TCP stream gathers
// each record written into a PRELOGIN packet and strips the packet headers
// on reading, while wrapping is on.
#pragma once

#include "vo/net/VoSSLSock.h"

#include <cstddef>
#include <cstdint>

// PRELOGIN packet header: type, status (end of message), length in bytes
// with the header (most significant byte first), four zero bytes.
constexpr uint8_t VO_SSLSS_PACKET_TYPE = 0x12;
constexpr uint8_t VO_SSLSS_STATUS_EOM = 0x01;
constexpr std::size_t VO_SSLSS_HEADER = 8;
// Room of the packet in which records are gathered, header included.
constexpr std::size_t VO_SSLSS_PACKET_ROOM = 8192;

// Modes: plain TCP; TLS with every record wrapped in PRELOGIN packets; any
// other nonzero value TLS without wrapping.
enum : int32_t { VO_SSLSS_MODE_PLAIN = 0, VO_SSLSS_MODE_WRAPPED = 1, VO_SSLSS_MODE_TLS = 2 };

// TLS record types that the wrapping channel tells apart.
enum : uint8_t {
    VO_TLS_RECORD_CHANGE_CIPHER_SPEC = 0x14,
    VO_TLS_RECORD_ALERT = 0x15,
    VO_TLS_RECORD_HANDSHAKE = 0x16,
    VO_TLS_RECORD_APPLICATION = 0x17,
    VO_TLS_RECORD_SSL2_HELLO = 0x80,
};
// Bytes of a record's header: type, version, length of the body.
constexpr std::size_t VO_TLS_RECORD_HEADER = 5;

class VoSSLSS : public VoSSLSock {
public:
    VoSSLSS() = default;
    ~VoSSLSS() override;

    // Library set-up and the TCP connect; no handshake.
    int connect(const char* hostSpec) override;
    // Mode 0: the plain TCP operations; any other mode: the TLS operations.
    int send(const void* buffer, std::size_t length, int outOfBand, uint64_t deadlineMs) override;
    int receive(void* buffer, std::size_t maximum, std::size_t* received, int alternate) override;
    // The TLS close; the packet state starts afresh.
    int close() override;

    // The TLS handshake on the connected stream, for the protocol layer that
    // runs the pre-login exchange (it sets mode 1 before and another nonzero
    // mode after). 0, or -1 after posting; a failure closes the socket.
    int startHandshake();

    void setMode(int32_t mode) { m_mode = mode; }
    int32_t mode() const { return m_mode; }
    int changeCipherSpecSeen() const { return m_changeCipherSpecSeen; }
    uint32_t incomingPayloadLeft() const { return m_incomingLeft; }
    std::size_t outgoingLength() const { return m_outLength; }

    // The channel's work on what the library writes (one or more whole
    // records): the length, or -1 after a failed send (or out of memory,
    // posted).
    int wrapWrite(const uint8_t* data, std::size_t length);
    // Reads up to size bytes of TLS data, stripping packet headers in mode 1:
    // the bytes read, -1 on failure, VO_SSLSS_WOULD_BLOCK when nothing can be
    // read without waiting (only when mayBlock is false).
    int wrapRead(uint8_t* buffer, std::size_t size, bool mayBlock);
    static constexpr int VO_SSLSS_WOULD_BLOCK = -2;

protected:
    const char* channelName() const override { return "sslss"; }
    int channelRead(BIO* channel, char* buffer, int size) override;
    int channelWrite(BIO* channel, const char* data, int length) override;

private:
    int wrapRecord(const uint8_t* record, std::size_t length);
    int sendGathered(std::size_t end);
    bool readableNow();

    int32_t m_mode = VO_SSLSS_MODE_PLAIN;
    int m_changeCipherSpecSeen = 0;
    uint32_t m_incomingLeft = 0;
    std::size_t m_outLength = 0;
    uint8_t* m_outPacket = nullptr;
    uint8_t m_header[VO_SSLSS_HEADER] = {};
    std::size_t m_headerHave = 0;
};
