// The PRELOGIN-wrapping TLS socket: its channel gathers the records the TLS
// library writes into PRELOGIN packets and strips packet headers on reading.
#include "vo/net/VoSSLSS.h"
#include "vo/VoError.h"

#include <openssl/bio.h>

#include <cstring>
#include <poll.h>

namespace {

void putLength(uint8_t* header, std::size_t length)
{
    header[2] = static_cast<uint8_t>(length >> 8);
    header[3] = static_cast<uint8_t>(length);
}

void startHeader(uint8_t* header)
{
    std::memset(header, 0, VO_SSLSS_HEADER);
    header[0] = VO_SSLSS_PACKET_TYPE;
    header[1] = VO_SSLSS_STATUS_EOM;
}

} // namespace

VoSSLSS::~VoSSLSS()
{
    ramFree(m_outPacket);
    m_outPacket = nullptr;
}

int VoSSLSS::connect(const char* hostSpec)
{
    if (keepHostSpec(hostSpec) != VO_OK || setUpLibraries() != 0)
        return VO_SOCK_FAIL;
    return VoTCPIP::connect(hostSpec);
}

int VoSSLSS::startHandshake()
{
    if (handshake() != 0) {
        close();
        return VO_SOCK_FAIL;
    }
    return VO_SOCK_OK;
}

int VoSSLSS::send(const void* buffer, std::size_t length, int outOfBand, uint64_t deadlineMs)
{
    if (m_mode == VO_SSLSS_MODE_PLAIN)
        return VoTCPIP::send(buffer, length, outOfBand, deadlineMs);
    return VoSSLSock::send(buffer, length, outOfBand, deadlineMs);
}

int VoSSLSS::receive(void* buffer, std::size_t maximum, std::size_t* received, int alternate)
{
    if (m_mode == VO_SSLSS_MODE_PLAIN)
        return VoTCPIP::receive(buffer, maximum, received, alternate);
    return VoSSLSock::receive(buffer, maximum, received, alternate);
}

int VoSSLSS::close()
{
    int rc = VoSSLSock::close();
    ramFree(m_outPacket);
    m_outPacket = nullptr;
    m_outLength = 0;
    m_incomingLeft = 0;
    m_headerHave = 0;
    m_changeCipherSpecSeen = 0;
    return rc;
}

// Sends the gathered packet up to end (its header already counts what is
// to follow it) and drops it.
int VoSSLSS::sendGathered(std::size_t end)
{
    int rc = VoTCPIP::send(m_outPacket, end, 0, 0);
    ramFree(m_outPacket);
    m_outPacket = nullptr;
    m_outLength = 0;
    return rc == VO_SOCK_OK ? 0 : -1;
}

// The library may hand several records to one write (a change-cipher-spec
// record and the Finished behind it): each is wrapped by its own type. A
// write always starts at a record's first byte; a record whose stated length
// runs past the write is taken as the rest of it.
int VoSSLSS::wrapWrite(const uint8_t* data, std::size_t length)
{
    if (m_mode != VO_SSLSS_MODE_WRAPPED)
        return VoTCPIP::send(data, length, 0, 0) == VO_SOCK_OK ? static_cast<int>(length) : -1;
    std::size_t at = 0;
    while (at < length) {
        std::size_t left = length - at;
        std::size_t n = left;
        if (left >= VO_TLS_RECORD_HEADER && data[at] < VO_TLS_RECORD_SSL2_HELLO) {
            std::size_t stated = VO_TLS_RECORD_HEADER +
                                 ((static_cast<std::size_t>(data[at + 3]) << 8) | data[at + 4]);
            if (stated < left)
                n = stated;
        }
        if (wrapRecord(data + at, n) != 0)
            return -1;
        at += n;
    }
    return static_cast<int>(length);
}

// Alerts, handshake records, application data and an old-format hello end
// the packet: it goes out with the record behind it, in two sends that form
// one packet. A change-cipher-spec record (and any other) is gathered.
int VoSSLSS::wrapRecord(const uint8_t* record, std::size_t length)
{
    if (m_outPacket == nullptr) {
        m_outPacket = static_cast<uint8_t*>(ramAlloc(VO_SSLSS_PACKET_ROOM));
        if (m_outPacket == nullptr)
            return -1;
        startHeader(m_outPacket);
        m_outLength = VO_SSLSS_HEADER;
    }
    const uint8_t type = record[0];
    const bool ends = type == VO_TLS_RECORD_SSL2_HELLO || type == VO_TLS_RECORD_ALERT ||
                      type == VO_TLS_RECORD_HANDSHAKE || type == VO_TLS_RECORD_APPLICATION;
    if (ends) {
        std::size_t gathered = m_outLength;
        if (gathered + length > 0xFFFF) {
            // The packet length cannot count both: what is gathered (more
            // than a header, as the record alone fits) goes out first.
            if (VO_SSLSS_HEADER + length > 0xFFFF)
                return -1;
            putLength(m_outPacket, gathered);
            if (sendGathered(gathered) != 0)
                return -1;
            return wrapRecord(record, length);
        }
        putLength(m_outPacket, gathered + length);
        if (sendGathered(gathered) != 0)
            return -1;
        return VoTCPIP::send(record, length, 0, 0) == VO_SOCK_OK ? 0 : -1;
    }
    if (type == VO_TLS_RECORD_CHANGE_CIPHER_SPEC)
        m_changeCipherSpecSeen = 1;
    if (m_outLength + length > VO_SSLSS_PACKET_ROOM) {
        // It does not fit behind what is gathered: what is gathered goes out
        // as a packet of its own, and the record starts the next one (or,
        // larger than a packet, goes out as one on its own).
        if (m_outLength > VO_SSLSS_HEADER && sendGathered(m_outLength) != 0)
            return -1;
        if (VO_SSLSS_HEADER + length > VO_SSLSS_PACKET_ROOM) {
            if (VO_SSLSS_HEADER + length > 0xFFFF)
                return -1;
            uint8_t header[VO_SSLSS_HEADER];
            startHeader(header);
            putLength(header, VO_SSLSS_HEADER + length);
            if (VoTCPIP::send(header, sizeof header, 0, 0) != VO_SOCK_OK ||
                VoTCPIP::send(record, length, 0, 0) != VO_SOCK_OK)
                return -1;
            return 0;
        }
        if (m_outPacket == nullptr) {
            m_outPacket = static_cast<uint8_t*>(ramAlloc(VO_SSLSS_PACKET_ROOM));
            if (m_outPacket == nullptr)
                return -1;
            startHeader(m_outPacket);
        }
        m_outLength = VO_SSLSS_HEADER;
    }
    std::memcpy(m_outPacket + m_outLength, record, length);
    m_outLength += length;
    putLength(m_outPacket, m_outLength);
    return 0;
}

bool VoSSLSS::readableNow()
{
    return waitFor(POLLIN | POLLPRI, 0, 0) != 0;
}

// In mode 1 a read never runs past the payload of the current packet, so the
// next header is always read as a header.
int VoSSLSS::wrapRead(uint8_t* buffer, std::size_t size, bool mayBlock)
{
    if (m_mode == VO_SSLSS_MODE_WRAPPED) {
        while (m_incomingLeft == 0) {
            while (m_headerHave < VO_SSLSS_HEADER) {
                if (!mayBlock && !readableNow())
                    return VO_SSLSS_WOULD_BLOCK;
                std::size_t got = 0;
                if (VoTCPIP::receive(m_header + m_headerHave, VO_SSLSS_HEADER - m_headerHave, &got, 0) !=
                    VO_SOCK_OK)
                    return -1;
                m_headerHave += got;
            }
            m_headerHave = 0;
            uint32_t length = (static_cast<uint32_t>(m_header[2]) << 8) | m_header[3];
            if (length < VO_SSLSS_HEADER)
                return -1;
            m_incomingLeft = length - static_cast<uint32_t>(VO_SSLSS_HEADER);
        }
        if (size > m_incomingLeft)
            size = m_incomingLeft;
    }
    if (size == 0)
        return 0;
    if (!mayBlock && !readableNow())
        return VO_SSLSS_WOULD_BLOCK;
    std::size_t got = 0;
    if (VoTCPIP::receive(buffer, size, &got, 0) != VO_SOCK_OK)
        return -1;
    if (m_mode == VO_SSLSS_MODE_WRAPPED)
        m_incomingLeft -= static_cast<uint32_t>(got);
    return static_cast<int>(got);
}

int VoSSLSS::channelRead(BIO* channel, char* buffer, int size)
{
    VO_CRYPTO_CALL(m_crypto, BIO_clear_flags)(channel, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    if (size <= 0)
        return 0;
    int rc = wrapRead(reinterpret_cast<uint8_t*>(buffer), static_cast<std::size_t>(size), false);
    if (rc == VO_SSLSS_WOULD_BLOCK) {
        channelRetry(channel, true);
        return -1;
    }
    return rc;
}

int VoSSLSS::channelWrite(BIO* channel, const char* data, int length)
{
    VO_CRYPTO_CALL(m_crypto, BIO_clear_flags)(channel, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    if (length <= 0)
        return 0;
    return wrapWrite(reinterpret_cast<const uint8_t*>(data), static_cast<std::size_t>(length));
}
