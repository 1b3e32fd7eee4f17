// The packet layer: buffers and packet size, the socket, framing of outgoing
// messages into packets, the reply byte stream with its resumable reads, and
// the broken-connection path.
#include "tds/TDSCommunication.h"
#include "tds/TDSClientAPI.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSErrorHandler.h"
#include "vo/VoError.h"
#include "vo/text/VoStr.h"
#include "vo/os/VoThread.h"
#include "vo/net/VoTCPIP.h"

#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>

namespace {

// Fields of the login record that never reach a socket trace in clear: the
// password with its length byte, and the remote-password block (password
// length, password, block length).
struct SecretField {
    uint32_t offset;
    uint32_t length;
};
constexpr SecretField kLoginSecrets[] = {{62, 31}, {203, 255}};
// A login record is at least this long (both forms carry the fields above).
constexpr uint32_t LOGIN_RECORD_MIN = 458;
// Record bytes in the first, 512-byte login packet.
constexpr uint32_t LOGIN_FIRST_PAYLOAD = 504;
constexpr uint32_t LOGIN_PACKET = 512;
// Room kept behind the record for the capability token when the record and
// its second packet share one buffer.
constexpr uint32_t LOGIN_TAIL_ROOM = 64;

constexpr uint32_t PACKET_SIZE_CAP = 65024;
constexpr uint32_t PACKET_SIZE_FALLBACK = 5120;

uint32_t monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec);
}

void putBE16(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

uint32_t getBE16(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

} // namespace

namespace {

// The error of the index (HYT00, HY008) appended to a list.
void addIndexedError(VoErrorList* list, uint16_t index)
{
    char16_t text[VO_MESSAGE_MAX];
    voLoadMessageW(index + 149, text, VO_MESSAGE_MAX);
    voAddError(list->newErrorW(0, text, 0, index, 0));
}

void addTimeoutError(VoErrorList* list)
{
    addIndexedError(list, VO_ERR_TIMED_OUT);
}

} // namespace

void tdsPostTimeoutError()
{
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr)
        return;
    if (list->count() != 0 || list->outOfMemoryPending())
        voDropLastError();
    addTimeoutError(list);
}

void tdsPostConnectTimeoutError()
{
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr)
        return;
    const uint32_t before = list->count();
    addTimeoutError(list);
    if (list->count() > before)
        list->moveLastTo(0);
}

TDSCommunication::TDSCommunication() = default;

TDSCommunication::~TDSCommunication()
{
    // The pushed-back token goes back to its pool before the pools are
    // emptied, so that it is freed with them.
    if (m_pushedBack != nullptr) {
        TDSToken* t = m_pushedBack;
        m_pushedBack = nullptr;
        t->release();
    }
    reset();
}

namespace {
// The most bytes of whole packets that wait for the rest of their message.
constexpr uint32_t kUnsentBytes = 32 * 1024;
// The least room for received bytes: one read takes every packet of a
// reply already waiting (up to this much), not one packet a read.
constexpr std::size_t kReceiveAheadBytes = 32 * 1024;

// Room for the packets of a receive buffer: the packets asked for, and at
// least as many whole packets as kReceiveAheadBytes holds.
std::size_t receiveRoom(uint16_t packets, uint32_t packetBytes)
{
    std::size_t bytes = static_cast<std::size_t>(packets) * packetBytes;
    if (bytes < kReceiveAheadBytes && packetBytes != 0)
        bytes = (kReceiveAheadBytes + packetBytes - 1) / packetBytes * packetBytes;
    return bytes;
}
} // namespace

void TDSCommunication::wipeStage()
{
    if (m_stage == nullptr)
        return;
    noteStageWritten();
    const uint32_t size = kUnsentBytes + m_sendCapacity;
    memWipe(m_stage, m_stageWritten < size ? m_stageWritten : size);
    m_stageWritten = 0;
}

void TDSCommunication::freeBuffers()
{
    // The send side may still hold what a failed login left unsent: the
    // bytes written are cleared, the rest of the buffer never held any.
    wipeStage();
    ramFree(m_recv);
    ramFree(m_stage);
    m_recv = nullptr;
    m_stage = nullptr;
    m_send = nullptr;
    m_recvCapacity = 0;
    m_sendCapacity = 0;
    m_stageWritten = 0;
    m_staged = 0;
    m_stagedFrom = 0;
}

void TDSCommunication::reset()
{
    m_payloadPresent = 0;
    m_surplus = 0;
    m_sendFill = 0;
    m_readPos = 0;
    m_deliveredTotal = 0;
    m_accountedTotal = 0;
    m_packetLength = 0;
    m_cur = 0;
    m_curType = 0;
    m_curStatus = 0;
    m_messageOpen = false;
    m_messagePacketCap = 0;
    m_secretCount = 0;
    m_tailLength = 0;
    m_announcedSize = 0;
    ++m_generation;
    m_deferredCancel = nullptr;
    {
        VoLockGuard hold(m_sendLock);
        m_stagedFrom = m_staged;
        delete m_socket;
        m_socket = nullptr;
    }
    freeBuffers();
    shelvePools();
}

uint32_t TDSCommunication::packetSizeOfSetting(int32_t setting)
{
    if (setting == 0)
        return 512;
    if (setting < 0)
        return PACKET_SIZE_FALLBACK;
    // 1 to 511 count 512-byte units; a larger setting is a byte count, cut
    // down to a multiple of 512. The packet's 2-byte length field carries at
    // most 65535, so the size stops at the largest multiple of 512 below it.
    int64_t bytes = setting <= 511 ? static_cast<int64_t>(setting) * 512 : static_cast<int64_t>(setting) / 512 * 512;
    return bytes > PACKET_SIZE_CAP ? PACKET_SIZE_CAP : static_cast<uint32_t>(bytes);
}

uint32_t TDSCommunication::packetSize() const
{
    if (m_announcedSize != 0)
        return m_announcedSize;
    return packetSizeOfSetting(m_session != nullptr ? m_session->packetSizeSetting : 1);
}

// Largest reply packet accepted: the packet size, never more than the buffer.
static uint32_t limitTo(uint32_t size, uint32_t capacity)
{
    return size < capacity ? size : capacity;
}

int32_t TDSCommunication::allocateBuffers()
{
    uint32_t size = packetSize();
    freeBuffers();
    std::size_t receiveBytes = receiveRoom(m_receivePacketCount, size);
    m_recv = static_cast<uint8_t*>(ramAlloc(receiveBytes));
    m_stage = static_cast<uint8_t*>(ramAlloc(kUnsentBytes + size));
    m_send = m_stage;
    if (m_recv == nullptr || m_stage == nullptr) {
        freeBuffers();
        if (m_session != nullptr)
            m_session->postError(TDS_ERR_NO_MEMORY, 0, nullptr, 0);
        return TDS_E_OUTOFMEMORY;
    }
    std::memset(m_recv, 0, size);
    std::memset(m_send, 0, size);
    m_recvCapacity = static_cast<uint32_t>(receiveBytes);
    m_sendCapacity = size;
    m_stageWritten = 0;
    m_cur = 0;
    m_packetLength = 0;
    m_payloadPresent = 0;
    m_readPos = 0;
    m_surplus = 0;
    m_sendFill = 0;
    m_messageOpen = false;
    return 0;
}

int TDSCommunication::changePacketSize(uint32_t bytes)
{
    if (bytes < 512 || bytes > TDS_MAX_PACKET_SIZE) {
        if (m_session != nullptr)
            m_session->postError(TDS_ERR_PACKET_SIZE, 0, nullptr, 0)
                ->setNativeError(static_cast<int32_t>(bytes));
        return -1;
    }
    // The current packet and every byte received behind it move over.
    uint32_t held = m_packetLength != 0 ? m_packetLength + m_surplus : m_surplus;
    std::size_t receiveBytes = receiveRoom(m_receivePacketCount, bytes);
    if (receiveBytes < held)
        receiveBytes = held;
    auto* recv = static_cast<uint8_t*>(ramAlloc(receiveBytes));
    auto* stage = static_cast<uint8_t*>(ramAlloc(kUnsentBytes + bytes));
    if (recv == nullptr || stage == nullptr) {
        ramFree(recv);
        ramFree(stage);
        return -2;
    }
    std::memset(recv, 0, receiveBytes < bytes ? receiveBytes : bytes);
    std::memset(stage, 0, bytes);
    if (held != 0 && m_recv != nullptr)
        std::memmove(recv, m_recv + m_cur, held);
    // The packets waiting and the one being written move over as they are.
    VoLockGuard hold(m_sendLock);
    const uint32_t waiting = m_staged - m_stagedFrom;
    const uint32_t keep = TDS_HEADER_SIZE + m_sendFill;
    if (m_stage != nullptr && waiting != 0)
        std::memcpy(stage, m_stage + m_stagedFrom, waiting);
    if (m_send != nullptr && keep <= bytes)
        std::memcpy(stage + waiting, m_send, keep);
    else
        m_sendFill = 0;
    freeBuffers();
    m_recv = recv;
    m_stage = stage;
    m_staged = waiting;
    m_send = stage + waiting;
    m_recvCapacity = static_cast<uint32_t>(receiveBytes);
    m_sendCapacity = bytes;
    noteStageWritten();
    m_cur = 0;
    m_announcedSize = bytes;
    return 0;
}

void TDSCommunication::adoptSocketHolder(BaseSocket* holder)
{
    VoLockGuard hold(m_sendLock);
    delete m_socket;
    m_socket = holder;
}

// ---------------------------------------------------------------------------
// Socket

int TDSCommunication::openSocket(uint32_t* startTime, int useFailoverList)
{
    if (startTime != nullptr)
        *startTime = monotonicSeconds();
    TDSClientAPI* s = m_session;
    if (s == nullptr)
        return -1;
    VoArrayPVoid& list = useFailoverList != 0 ? s->failoverAddresses() : s->primaryAddresses();
    uint32_t index = useFailoverList != 0 ? s->failoverIndex : s->primaryIndex;
    const char* address = index < list.count() ? static_cast<const char*>(list.at(index)) : nullptr;
    if (address == nullptr) {
        s->postError(TDS_ERR_NO_ADDRESS, 0, nullptr, 0);
        return -1;
    }
    {
        VoLockGuard hold(m_sendLock);
        delete m_socket;
        m_socket = new BaseSocket(s->connection());
    }
    if (m_socket == nullptr || m_socket->createSocket() != VO_OK)
        return -1;
    VoSock* sock = m_socket->socket();
    if (sock->kind() == VO_SOCK_KIND_TLS)
        sock->addTlsOptions(0xFFF);
    if (s->socketTrace != 0)
        sock->setTrace(1);
    if (s->failoverAddresses().count() != 0)
        sock->setReportErrors(0);
    int rc = sock->connect(address);
    sock->setReportErrors(1);
    // The login time-out ran out in the TCP connect or the TLS handshake.
    if (rc == VO_SOCK_TIMEOUT)
        tdsPostConnectTimeoutError();
    return rc == 0 ? 0 : -1;
}

int TDSCommunication::closeSocket()
{
    VoSock* sock = socket();
    if (sock == nullptr)
        return 0;
    return releaseSocket(sock);
}

int TDSCommunication::releaseSocket(VoSock* sock)
{
    // A child after fork() shares the parent's connection: it lets go of its
    // copy of the descriptor without a word on the wire (no TLS close
    // notice), so the parent's session goes on.
    if (m_session != nullptr && !m_session->ownedByThisProcess()) {
        sock->detach();
        return 0;
    }
    return sock->close() == 0 ? 0 : -1;
}

void TDSCommunication::dropLink()
{
    {
        VoLockGuard hold(m_sendLock);
        m_awaitingReply.store(false, std::memory_order_release);
        m_stagedFrom = m_staged;
        if (VoSock* sock = socket())
            releaseSocket(sock);
    }
    m_payloadPresent = 0;
    m_packetLength = 0;
    m_surplus = 0;
    m_cur = 0;
    m_readPos = 0;
    m_curType = 0;
    m_curStatus = 0;
    m_tailLength = 0;
    m_accountedTotal = m_deliveredTotal;
}

int TDSCommunication::brokenConnection(bool fromSend)
{
    TDSClientAPI* s = m_session;
    if (s == nullptr)
        return -1;
    // A session given up on (a protocol fault) is not connected again here.
    if ((s->state & TDS_STATE_DEAD) != 0)
        return -1;
    if (s->failoverAddresses().count() == 0) {
        s->state |= TDS_STATE_DEAD;
        return -1;
    }
    if (m_reconnectAllowed == 0)
        return fromSend ? -6 : -1;
    reset();
    if (allocateBuffers() != 0 || s->tdsConnect(0, 1) != 0)
        s->state |= TDS_STATE_DEAD;
    return fromSend ? -6 : -1;
}

// ---------------------------------------------------------------------------
// Sending

uint32_t TDSCommunication::payloadRoom() const
{
    uint32_t cap = m_messagePacketCap != 0 ? m_messagePacketCap : packetSize();
    cap = limitTo(cap, m_sendCapacity);
    return cap > TDS_HEADER_SIZE ? cap - TDS_HEADER_SIZE : 0;
}

void TDSCommunication::startMessage(uint8_t packetType)
{
    if (m_staged != 0) {
        // Packets of a message given up on do not go out before this one.
        VoLockGuard hold(m_sendLock);
        restartStage();
    }
    std::memset(m_send, 0, TDS_HEADER_SIZE);
    m_send[0] = packetType;
    m_messageOpen = true;
    m_messageType = packetType;
    m_packetNumber = 0;
    m_sendFill = 0;
}

void TDSCommunication::restartStage()
{
    m_staged = 0;
    m_stagedFrom = 0;
    if (m_send != m_stage) {
        m_send = m_stage;
        std::memset(m_send, 0, TDS_HEADER_SIZE);
        m_send[0] = m_messageType;
    }
}

void TDSCommunication::maskInPacket(uint32_t offset, uint32_t length)
{
    if (length == 0)
        return;
    if (m_secretCount == SECRET_MAX) {
        // Merged into the last range, so that nothing secret goes out in
        // clear.
        Secret& last = m_secrets[SECRET_MAX - 1];
        const uint32_t end = offset + length > last.offset + last.length ? offset + length : last.offset + last.length;
        if (offset < last.offset)
            last.offset = offset;
        last.length = end - last.offset;
        return;
    }
    m_secrets[m_secretCount++] = Secret{offset, length};
}

int TDSCommunication::flushUnsent()
{
    VoLockGuard hold(m_sendLock);
    if (m_staged == m_stagedFrom)
        return 0;
    VoSock* sock = socket();
    const int rc = sock != nullptr ? sendBounded(sock, m_stage + m_stagedFrom, m_staged - m_stagedFrom) : VO_SOCK_GONE;
    // The packet being written moves to the start with what it holds.
    if (m_send != m_stage)
        std::memmove(m_stage, m_send, TDS_HEADER_SIZE + m_sendFill);
    m_staged = 0;
    m_stagedFrom = 0;
    m_send = m_stage;
    return rc == VO_SOCK_OK ? 0 : -1;
}

int TDSCommunication::sendBounded(VoSock* sock, const uint8_t* bytes, uint32_t count)
{
    // The socket reads the clock only when it has to wait for room: a send
    // past the deadline that finds room goes out, and the read of its reply
    // meets the deadline at once.
    return sock->send(bytes, count, 0, m_sendDeadlineMs);
}

bool TDSCommunication::strayInput()
{
    // Only between replies: every reply read to its last packet and no
    // attention waiting for its acknowledgement.
    if (m_awaitingReply.load(std::memory_order_acquire) || m_requestSerial.load(std::memory_order_acquire) == 0)
        return false;
    if (m_packetLength != 0 && !((m_curStatus & TDS_STATUS_EOM) != 0 && m_readPos >= m_payloadPresent))
        return false;
    if (m_session != nullptr && m_session->strayInputIsFault == 0)
        return false;
    if (m_surplus == 0) {
        VoSock* sock = socket();
        if (sock == nullptr || !sock->inputWaiting())
            return false;
    }
    // Input there is: an attention's acknowledgement, when one is awaited.
    // (The lock only then: a request's send finds a quiet wire.)
    if (m_session != nullptr) {
        VoLockGuard guard(m_session->timeoutLock);
        if (m_session->attentionPending != 0)
            return false;
    }
    return true;
}

int TDSCommunication::sendPacket(uint8_t status)
{
    TDSClientAPI* s = m_session;
    if ((s != nullptr && (s->state & TDS_STATE_DEAD) != 0) || m_send == nullptr)
        return -1;
    // A request goes out only onto a quiet wire: bytes the server sent after
    // the last reply ended (a second reply, data no request asked for) would
    // be read as this request's answer.
    if (m_packetNumber == 0 && m_loginSplitMode == 0 && m_messageType != TDS_PKT_LOGIN && s != nullptr &&
        strayInput()) {
        s->postProtocolFault(TDS_ERR_UNREQUESTED_DATA);
        return -1;
    }
    noteStageWritten();
    uint32_t total = m_sendFill + TDS_HEADER_SIZE;
    if (m_loginSplitMode == 0) {
        m_send[0] = m_messageType;
        m_send[1] = status;
        putBE16(m_send + 2, total);
        // Bulk rows go in packets without a number.
        m_send[6] = m_messageType == TDS_PKT_BULK ? 0 : ++m_packetNumber;
    } else {
        putBE16(m_send + LOGIN_PACKET + 2, total - LOGIN_PACKET);
    }
    const bool last = (status & TDS_STATUS_EOM) != 0;
    int rc = VO_SOCK_GONE;
    {
        VoLockGuard hold(m_sendLock);
        VoSock* sock = socket();
        // A packet before the end of a message waits behind the ones before
        // it (up to kUnsentBytes) where it was written; a packet with bytes
        // the trace masks, and the login's, go in sends of their own.
        const bool plain = m_secretCount == 0 && m_loginSplitMode == 0 && m_messageType != TDS_PKT_LOGIN;
        if (sock != nullptr && plain && !last && m_staged + total <= kUnsentBytes) {
            m_staged += total;
            m_send = m_stage + m_staged;
            std::memset(m_send, 0, TDS_HEADER_SIZE);
            m_send[0] = m_messageType;
            m_sendFill = 0;
            return static_cast<int>(total);
        }
        if (sock != nullptr && plain) {
            rc = sendBounded(sock, m_stage + m_stagedFrom, m_staged - m_stagedFrom + total);
        } else if (sock != nullptr) {
            rc = m_staged == m_stagedFrom ? VO_SOCK_OK : sendBounded(sock, m_stage + m_stagedFrom, m_staged - m_stagedFrom);
            for (int i = 0; rc == VO_SOCK_OK && i < m_secretCount; ++i)
                sock->maskNextSend(m_secrets[i].offset, m_secrets[i].length);
            if (rc == VO_SOCK_OK)
                rc = sendBounded(sock, m_send, total);
            // A packet with a secret (the login's password, the encrypted
            // one) does not stay in the buffer once it went.
            if (m_secretCount != 0 || m_messageType == TDS_PKT_LOGIN)
                memWipe(m_send, total);
        }
        restartStage();
        if (sock != nullptr && rc == VO_SOCK_OK && last) {
            m_requestSerial.fetch_add(1, std::memory_order_acq_rel);
            m_awaitingReply.store(true, std::memory_order_release);
        }
    }
    m_secretCount = 0;
    m_sendFill = 0;
    if (rc == VO_SOCK_OK) {
        if (last) {
            m_messageOpen = false;
            m_messagePacketCap = 0;
        }
        return static_cast<int>(total);
    }
    // A send that failed or timed out may have left part of a packet on the
    // wire: the stream can no longer be trusted.
    m_messageOpen = false;
    m_messagePacketCap = 0;
    if (rc == VO_SOCK_TIMEOUT) {
        tdsPostTimeoutError();
    } else {
        m_send[6] = 0;
        m_packetNumber = 0;
    }
    return brokenConnection(true);
}

uint8_t* TDSCommunication::payloadSpace(uint8_t packetType, uint32_t* room, int* rc)
{
    *rc = 0;
    *room = 0;
    if (m_send == nullptr)
        return nullptr;
    if (m_loginSplitMode == 0 && !m_messageOpen)
        startMessage(packetType);
    uint32_t size = payloadRoom();
    if (m_sendFill >= size) {
        *rc = sendPacket(0);
        if (*rc < 0)
            return nullptr;
        *rc = 0;
        size = payloadRoom();
    }
    *room = size - m_sendFill;
    // The caller writes there before it counts what it wrote.
    noteStageWritten(*room);
    return m_send + TDS_HEADER_SIZE + m_sendFill;
}

int TDSCommunication::writeBytes(const uint8_t* data, uint32_t length, uint8_t packetType)
{
    if (m_send == nullptr)
        return -1;
    if (data == nullptr)
        length = 0;
    bool startedHere = false;
    if (m_loginSplitMode == 0 && !m_messageOpen) {
        startMessage(packetType);
        startedHere = true;
    }
    const uint8_t* src = data;
    uint32_t left = length;
    if (length >= 1 && data[0] == TDS_TOKEN_LANGUAGE) {
        // Token byte, 4-byte length L, status, then the address of the text:
        // the L - 1 text bytes are sent from there.
        const uint8_t* text = nullptr;
        uint32_t declared = length >= 6 ? tdsGetInt4(data + 1) : 0;
        if (length < 6 + sizeof text || declared == 0) {
            m_session->postError(TDS_ERR_INVALID, 0, nullptr, 0);
            return -1;
        }
        std::memcpy(&text, data + 6, sizeof text);
        left = declared - 1;
        if (left != 0 && text == nullptr) {
            m_session->postError(TDS_ERR_INVALID, 0, nullptr, 0);
            return -1;
        }
        if (m_session->tdsMajorVersion() < 5 && packetType == TDS_PKT_NORMAL) {
            if (startedHere) {
                m_messageType = TDS_PKT_LANGUAGE_4X;
                m_send[0] = TDS_PKT_LANGUAGE_4X;
            }
        } else {
            uint32_t room = payloadRoom();
            uint32_t free = room > m_sendFill ? room - m_sendFill : 0;
            if (free < 6) {
                m_session->postError(TDS_ERR_LANGUAGE_ROOM, 0, nullptr, 0)
                    ->setNativeError(static_cast<int32_t>(free));
                return -1;
            }
            std::memcpy(m_send + TDS_HEADER_SIZE + m_sendFill, data, 6);
            m_sendFill += 6;
        }
        src = text;
    }
    while (left > 0) {
        uint32_t room = payloadRoom();
        if (m_sendFill >= room) {
            if (m_loginSplitMode != 0) {
                // The login message must fit the two packets of the buffer.
                m_session->postError(TDS_ERR_INVALID, 0, nullptr, 0);
                return -1;
            }
            int rc = sendPacket(0);
            if (rc < 0)
                return rc;
            continue;
        }
        uint32_t n = left < room - m_sendFill ? left : room - m_sendFill;
        std::memcpy(m_send + TDS_HEADER_SIZE + m_sendFill, src, n);
        m_sendFill += n;
        src += n;
        left -= n;
    }
    noteStageWritten();
    return 0;
}

void TDSCommunication::maskLoginSecrets(uint32_t recordOffset, uint32_t count, uint32_t bufferOffset)
{
    for (const SecretField& f : kLoginSecrets) {
        uint32_t start = f.offset > recordOffset ? f.offset : recordOffset;
        uint32_t end = f.offset + f.length < recordOffset + count ? f.offset + f.length
                                                                  : recordOffset + count;
        if (start >= end || m_secretCount == SECRET_MAX)
            continue;
        m_secrets[m_secretCount++] = Secret{bufferOffset + (start - recordOffset), end - start};
    }
}

int TDSCommunication::writeToken(TDSToken*& token)
{
    if (m_send == nullptr || token == nullptr)
        return -1;
    const uint8_t* record = token->buffer();
    uint32_t left = record != nullptr ? token->wireLength() : 0;
    const bool secret = token->tokenByte() == 0 && token->packetType() == TDS_PKT_LOGIN &&
                        left >= LOGIN_RECORD_MIN;
    startMessage(token->packetType());
    putBE16(m_send + 2, LOGIN_PACKET);
    uint32_t room = limitTo(packetSize(), m_sendCapacity);
    bool split = packetSize() > LOGIN_PACKET && left > LOGIN_FIRST_PAYLOAD &&
                 2 * TDS_HEADER_SIZE + left + LOGIN_TAIL_ROOM <= room;
    if (split) {
        // One buffer: a 512-byte first packet and a second packet with the
        // rest; the second header ends the message.
        uint8_t* second = m_send + LOGIN_PACKET;
        std::memcpy(m_send + TDS_HEADER_SIZE, record, LOGIN_FIRST_PAYLOAD);
        std::memset(second, 0, TDS_HEADER_SIZE);
        second[0] = token->packetType();
        second[1] = TDS_STATUS_EOM;
        putBE16(second + 2, left - LOGIN_FIRST_PAYLOAD + TDS_HEADER_SIZE);
        std::memcpy(second + TDS_HEADER_SIZE, record + LOGIN_FIRST_PAYLOAD, left - LOGIN_FIRST_PAYLOAD);
        if (secret) {
            maskLoginSecrets(0, LOGIN_FIRST_PAYLOAD, TDS_HEADER_SIZE);
            maskLoginSecrets(LOGIN_FIRST_PAYLOAD, left - LOGIN_FIRST_PAYLOAD,
                             LOGIN_PACKET + TDS_HEADER_SIZE);
        }
        m_sendFill = left + TDS_HEADER_SIZE;
        m_loginSplitMode = 1;
    } else {
        // The login travels in 512-byte packets when it cannot share one buffer.
        if (packetSize() > LOGIN_PACKET)
            m_messagePacketCap = LOGIN_PACKET;
        uint32_t done = 0;
        while (done < left) {
            uint32_t max = payloadRoom();
            if (m_sendFill >= max) {
                int rc = sendPacket(0);
                if (rc < 0)
                    return rc;
                continue;
            }
            uint32_t n = left - done < max - m_sendFill ? left - done : max - m_sendFill;
            if (secret)
                maskLoginSecrets(done, n, TDS_HEADER_SIZE + m_sendFill);
            std::memcpy(m_send + TDS_HEADER_SIZE + m_sendFill, record + done, n);
            m_sendFill += n;
            done += n;
        }
    }
    noteStageWritten();
    if (token->held() != 0) {
        token->resetBody();
    } else {
        token->release();
        token = nullptr;
    }
    return 0;
}

int TDSCommunication::sendToken(TDSToken*& token)
{
    if (token == nullptr)
        return -1;
    int rc = writeBytes(token->buffer(), token->buffer() != nullptr ? token->wireLength() : 0,
                        token->packetType());
    if (rc == 0 && token->sendFlags() != 0) {
        rc = sendPacket(token->sendFlags());
        token->setSendFlags(0);
    }
    if (token->held() != 0) {
        token->resetBody();
    } else if (token->release() == 0) {
        token = nullptr;
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Receiving

namespace {
// How long after a call's deadline a read watched by the watchdog gives up
// by itself, should the watchdog's attention not have ended it.
constexpr uint64_t CALL_DEADLINE_GRACE_MS = 250;
} // namespace

int TDSCommunication::receiveMore(uint32_t* have, uint32_t timeoutCode, TDSCommandBase* command)
{
    TDSClientAPI* s = m_session;
    VoSock* sock = socket();
    if (s == nullptr || sock == nullptr || m_recv == nullptr || *have >= m_recvCapacity)
        return brokenConnection(false);
    bool armed = false;
    TDSReadWatch* watch = nullptr;
    const bool watched = s->asyncCall == nullptr && timeoutCode != TDS_TIMEOUT_DEFAULT;
    if (watched) {
        if (s->ensureCancelWorker() != 0)
            return -1;
        watch = s->cancelWorker;
        if (watch != nullptr) {
            watch->setCommand(command);
            if (!watch->isRunning())
                watch->start();
            if (watch->isRunning()) {
                const uint64_t now = baseSocketClockMs();
                const uint64_t left = m_callDeadlineMs > now ? m_callDeadlineMs - now : 1;
                uintptr_t words[3] = {timeoutCode, reinterpret_cast<uintptr_t>(s),
                                      static_cast<uintptr_t>(m_callDeadlineMs != 0 ? left : 0)};
                armed = watch->post(0, m_callDeadlineMs != 0 ? 3 : 2, words) == 0;
            }
        }
    }
    // The read's own bound: what is left of a connect's deadline and of a
    // drain's, else the socket's time-out (none: the read waits until an
    // attention bounds it).
    const BaseSocketOwner* owner = s->connection();
    const uint64_t deadline = owner != nullptr ? owner->connectDeadlineMs() : 0;
    const uint64_t start = baseSocketClockMs();
    if (deadline != 0 && start >= deadline) {
        tdsPostTimeoutError();
        return brokenConnection(false);
    }
    uint64_t limit = deadline;
    if (m_drainDeadlineMs != 0 && (limit == 0 || m_drainDeadlineMs < limit))
        limit = m_drainDeadlineMs;
    // A statement's query time-out is one deadline for its whole call, not a
    // wait per read: packets trickled within it do not stretch it. With the
    // watchdog armed its attention ends the read at the deadline, and the
    // read's own bound comes a little later, should that attention never go
    // out. A drain up to an attention's acknowledgement has its own bound,
    // which follows the deadline.
    uint64_t callDeadline = m_drainDeadlineMs == 0 ? m_callDeadlineMs : 0;
    if (callDeadline != 0 && armed)
        callDeadline += CALL_DEADLINE_GRACE_MS;
    if (callDeadline != 0 && (limit == 0 || callDeadline < limit))
        limit = callDeadline;
    if (limit == 0 && sock->hasReadTimeout())
        limit = start + static_cast<uint64_t>(sock->readTimeoutSeconds()) * 1000u +
                (sock->readTimeoutMicroseconds() + 999u) / 1000u;
    Attention attention;
    {
        VoLockGuard guard(s->timeoutLock);
        if (!watched)
            s->attentionSent = 0;
        s->reading = 1;
        attention.pending = s->attentionPending != 0;
        attention.sentMs = s->attentionSentMs;
        attention.spentMs = s->attentionSpentMs;
    }
    std::size_t got = 0;
    bool unanswered = false;
    int rc = receiveBounded(sock, *have, &got, start, limit, attention, &unanswered);
    int32_t phase = m_socket->phase();
    if (rc == VO_SOCK_TIMEOUT && !unanswered &&
        (phase == BASE_SOCK_PHASE_QUERY || phase == BASE_SOCK_PHASE_LOGIN || deadline != 0 || callDeadline != 0))
        tdsPostTimeoutError();
    {
        VoLockGuard guard(s->timeoutLock);
        s->reading = 0;
        if (armed && s->workerWaitExpired == 0)
            watch->readDone();
    }
    if (rc == VO_SOCK_GONE || rc == VO_SOCK_FAIL)
        return brokenConnection(false);
    if (unanswered) {
        // An attention went out and the server let its wait pass without a
        // word: where its reply would go on cannot be known any more, so
        // the session is lost. The attention of a query time-out (the
        // watchdog's) leaves the time-out error; a cancel's, the lost link.
        bool expired = false;
        {
            VoLockGuard guard(s->timeoutLock);
            expired = s->timedOut != 0;
            s->timedOut = 0;
        }
        if (expired)
            tdsPostTimeoutError();
        else
            s->postError(TDS_ERR_DEAD_SESSION, 0, nullptr, 0);
        s->loseSession();
        return -1;
    }
    *have += static_cast<uint32_t>(got);
    // The rest of an item (a token, a row) that comes once the call's
    // deadline has passed is not the call's to read on: the server may have
    // cut the item where the watchdog's attention met it, and the rest would
    // read as a broken token and lose the session. The call ends with the
    // time-out as if the read had found nothing, and the bytes stay for the
    // drain up to the acknowledgement. A read for the next token goes on:
    // the results meet the acknowledgement themselves.
    const bool late =
        rc == VO_SOCK_OK && callDeadline != 0 && !m_atTokenStart && baseSocketClockMs() >= m_callDeadlineMs;
    if (late)
        return endLateRead(command);
    if (rc != VO_SOCK_OK) {
        if (command != nullptr && command->hasOwningStatement()) {
            m_socket->setPhase(BASE_SOCK_PHASE_NONE);
            sock->setReadTimeout(0, 0);
            // The statement cancels once the read has returned.
            m_deferredCancel = command;
        }
        return -1;
    }
    return 0;
}

int TDSCommunication::endLateRead(TDSCommandBase* command)
{
    tdsPostTimeoutError();
    if (command != nullptr && command->hasOwningStatement()) {
        m_socket->setPhase(BASE_SOCK_PHASE_NONE);
        if (VoSock* sock = socket())
            sock->setReadTimeout(0, 0);
        // The statement cancels once the read has returned.
        m_deferredCancel = command;
    }
    return -1;
}

bool TDSCommunication::replyStoppedByAttention()
{
    if (m_session == nullptr)
        return false;
    if (m_callDeadlineMs != 0 && baseSocketClockMs() >= m_callDeadlineMs)
        return true;
    VoLockGuard guard(m_session->timeoutLock);
    return m_session->attentionPending != 0;
}

int TDSCommunication::endStoppedReply(TDSCommandBase* command)
{
    bool expired = m_callDeadlineMs != 0 && baseSocketClockMs() >= m_callDeadlineMs;
    if (!expired) {
        // The watchdog's attention is the time-out's; any other a cancel's.
        VoLockGuard guard(m_session->timeoutLock);
        expired = m_session->timedOut != 0;
    }
    if (expired)
        return endLateRead(command);
    if (VoErrorList* list = VoErrorList::current())
        addIndexedError(list, VO_ERR_CANCELLED);
    if (command != nullptr && command->hasOwningStatement()) {
        // The statement's cancel reads up to the acknowledgement once the
        // read has returned; without one the next request reads it first.
        m_deferredCancel = command;
    }
    return -1;
}

int TDSCommunication::receiveBounded(VoSock* sock, uint32_t have, std::size_t* got, uint64_t start,
                                     uint64_t limit, Attention attention, bool* unanswered)
{
    // The socket waits in slices no longer than an attention's wait, so an
    // attention that another thread sends while this read waits bounds the
    // read too, whatever time-out (or none) it started with. A read bounded
    // by the socket's own time-out waits it whole in its first slice (the
    // read has just begun), so that the socket sees the same bound read
    // after read; the socket's time-out is changed only for another wait.
    //
    // Once an attention is out, the time reads spend waiting for the server
    // counts against its wait, read after read: a read that brings data but
    // no acknowledgement does not give the next one a fresh wait, so a
    // server that goes on sending rows and never acknowledges is given up
    // within the bound. Time spent between reads (the application's, between
    // calls) does not count; a read that begins with the wait used up still
    // takes what has already arrived (the acknowledgement may be there).
    constexpr uint64_t slice = static_cast<uint64_t>(TDS_ATTENTION_WAIT_SECONDS) * 1000u;
    constexpr uint64_t pollUs = 1000u;
    TDSClientAPI* s = m_session;
    const uint32_t seconds = sock->readTimeoutSeconds();
    const uint32_t microseconds = sock->readTimeoutMicroseconds();
    const uint64_t ownUs = static_cast<uint64_t>(seconds) * 1000000u + microseconds;
    const bool ownBound = ownUs != 0 && limit == start + (ownUs + 999u) / 1000u;
    uint64_t appliedUs = ownUs;
    uint64_t now = start;
    bool polled = false;
    int rc = VO_SOCK_TIMEOUT;
    for (bool first = true;; first = false) {
        if (!first) {
            VoLockGuard guard(s->timeoutLock);
            attention.pending = s->attentionPending != 0;
            attention.sentMs = s->attentionSentMs;
            attention.spentMs = s->attentionSpentMs;
        }
        uint64_t until = limit;
        bool cut = false;
        if (attention.pending) {
            // From the attention, or from this read when it began later,
            // for what earlier reads left of the wait.
            const uint64_t from = attention.sentMs > start ? attention.sentMs : start;
            const uint64_t left = attention.spentMs < slice ? slice - attention.spentMs : 0;
            if (until == 0 || from + left < until) {
                until = from + left;
                cut = true;
            }
        }
        if (!first)
            now = baseSocketClockMs();
        uint64_t waitUs = 0;
        if (until != 0 && now >= until) {
            if (!cut || polled) {
                *unanswered = cut;
                rc = VO_SOCK_TIMEOUT;
                break;
            }
            // The attention's wait is used up: only what is already here.
            polled = true;
            waitUs = pollUs;
        } else {
            const uint64_t waitMs = until != 0 && until - now < slice ? until - now : slice;
            waitUs = first && ownBound && !cut && waitMs == limit - start ? ownUs : waitMs * 1000u;
        }
        if (waitUs != appliedUs) {
            sock->setReadTimeout(static_cast<uint32_t>(waitUs / 1000000u), static_cast<uint32_t>(waitUs % 1000000u));
            appliedUs = waitUs;
        }
        rc = sock->receive(m_recv + have, m_recvCapacity - have, got, 0);
        if (rc != VO_SOCK_TIMEOUT)
            break;
    }
    if (appliedUs != ownUs)
        sock->setReadTimeout(seconds, microseconds);
    if (attention.pending) {
        // This read's wait counts against the attention that was out.
        const uint64_t end = baseSocketClockMs();
        const uint64_t from = attention.sentMs > start ? attention.sentMs : start;
        VoLockGuard guard(s->timeoutLock);
        if (s->attentionPending != 0 && s->attentionSentMs == attention.sentMs && end > from)
            s->attentionSpentMs += end - from;
    }
    return rc;
}

void TDSCommunication::rollTail()
{
    if (m_packetLength == 0)
        return;
    if ((m_curStatus & TDS_STATUS_EOM) != 0) {
        m_tailLength = 0;
        return;
    }
    const uint8_t* payload = m_recv + m_cur + TDS_HEADER_SIZE;
    if (m_payloadPresent >= 9) {
        // The packet alone holds the last 9 bytes.
        std::memcpy(m_tail, payload + (m_payloadPresent - 9), 9);
        m_tailLength = 9;
        return;
    }
    uint8_t window[18];
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_tailLength; ++i)
        window[n++] = m_tail[i];
    uint32_t take = m_payloadPresent < 9 ? m_payloadPresent : 9;
    for (uint32_t i = m_payloadPresent - take; i < m_payloadPresent; ++i)
        window[n++] = payload[i];
    uint32_t keep = n < 9 ? n : 9;
    std::memcpy(m_tail, window + (n - keep), keep);
    m_tailLength = keep;
}

// The last 9 payload bytes of the message are a DONE-family token whose
// status has the attention-acknowledged bit.
bool TDSCommunication::tailIsAttentionDone(uint16_t* status) const
{
    if (m_packetLength == 0 || m_recv == nullptr)
        return false;
    const uint8_t* payload = m_recv + m_cur + TDS_HEADER_SIZE;
    uint8_t window[9];
    uint32_t fromPacket = m_payloadPresent < 9 ? m_payloadPresent : 9;
    uint32_t fromTail = 9 - fromPacket;
    if (fromTail > m_tailLength)
        return false;
    std::memcpy(window, m_tail + (m_tailLength - fromTail), fromTail);
    std::memcpy(window + fromTail, payload + (m_payloadPresent - fromPacket), fromPacket);
    bool done = window[0] == TDS_TOKEN_DONE || window[0] == TDS_TOKEN_DONEPROC ||
                window[0] == TDS_TOKEN_DONEINPROC;
    const uint16_t bits = tdsGetInt2(window + 1);
    if (done && status != nullptr)
        *status = bits;
    return done && (bits & TDS_DONE_ATTN) != 0;
}

void TDSCommunication::failPacketLength(uint32_t length)
{
    // The framing is lost: nothing buffered can be read as packets any more,
    // nor anything that follows on the link.
    m_payloadPresent = 0;
    m_packetLength = 0;
    m_surplus = 0;
    m_cur = 0;
    m_readPos = 0;
    m_accountedTotal = m_deliveredTotal;
    if (m_session != nullptr)
        m_session->postProtocolFault(TDS_ERR_PACKET_LENGTH)->setNativeError(static_cast<int32_t>(length));
}

namespace {

// The length of the packet whose header is at header when the packet is
// whole in the surplus bytes, no longer than limit and of a reply type; 0
// for anything else (fetchPacket's way then reports or waits).
[[gnu::always_inline]] inline uint32_t wholeReplyPacket(const uint8_t* header, uint32_t surplus, uint32_t limit)
{
    if (surplus < TDS_HEADER_SIZE)
        return 0;
    const uint32_t length = getBE16(header + 2);
    const uint8_t type = header[0];
    if (length < TDS_HEADER_SIZE || length > surplus || length > limit ||
        (type != TDS_PKT_REPLY && type != 5 && type != TDS_PKT_NORMAL && type != TDS_PKT_REPLY_11))
        return 0;
    return length;
}

} // namespace

[[gnu::always_inline]] inline bool TDSCommunication::stepToBufferedPacket(PacketState& p, const uint8_t* recv,
                                                                             uint32_t limit)
{
    if ((p.status & TDS_STATUS_EOM) != 0 || p.payload < 9)
        return false;
    const uint32_t next = p.cur + p.packetLength;
    if ((next & 1) != 0)
        return false;
    const uint8_t* header = recv + next;
    const uint32_t length = wholeReplyPacket(header, p.surplus, limit);
    if (length == 0)
        return false;
    // The packet going out of view keeps its last 9 payload bytes, as
    // fetchPacket keeps them, where the next packet holds fewer: only then
    // are they read (the attention check, the next tail's window).
    if (length < TDS_HEADER_SIZE + 9) {
        std::memcpy(m_tail, recv + p.cur + TDS_HEADER_SIZE + (p.payload - 9), 9);
        m_tailLength = 9;
    }
    p.cur = next;
    p.readPos = 0;
    p.packetLength = length;
    p.payload = length - TDS_HEADER_SIZE;
    p.surplus -= length;
    p.type = header[0];
    p.status = header[1];
    if ((p.status & TDS_STATUS_EOM) != 0) {
        m_eomThisCall = true;
        m_awaitingReply.store(false, std::memory_order_release);
    }
    return true;
}

[[gnu::always_inline]] inline TDSCommunication::PacketState TDSCommunication::packetState() const
{
    return PacketState{m_cur, m_readPos, m_payloadPresent, m_packetLength, m_surplus, m_curType, m_curStatus};
}

[[gnu::always_inline]] inline void TDSCommunication::setPacketState(const PacketState& p)
{
    m_cur = p.cur;
    m_readPos = p.readPos;
    m_payloadPresent = p.payload;
    m_packetLength = p.packetLength;
    m_surplus = p.surplus;
    m_curType = p.type;
    m_curStatus = p.status;
}

[[gnu::always_inline]] inline bool TDSCommunication::takeBufferedPacket(uint32_t limit)
{
    PacketState p = packetState();
    if (p.packetLength == 0 || !stepToBufferedPacket(p, m_recv, limit))
        return false;
    setPacketState(p);
    return true;
}

[[gnu::always_inline]] inline uint32_t TDSCommunication::copyBufferedPackets(uint8_t* out, uint32_t consumed,
                                                                             uint32_t count, uint32_t limit,
                                                                             bool* stop)
{
    // The packet layer's state held in a local, written back once: the
    // copies cannot touch it.
    PacketState p = packetState();
    const uint8_t* const recv = m_recv;
    const uint32_t start = consumed;
    for (;;) {
        uint32_t n = count - consumed;
        if (n > p.payload - p.readPos)
            n = p.payload - p.readPos;
        if (out != nullptr)
            std::memcpy(out + consumed, recv + p.cur + TDS_HEADER_SIZE + p.readPos, n);
        p.readPos += n;
        consumed += n;
        if (consumed >= count || !stepToBufferedPacket(p, recv, limit))
            break;
        // A type 11 packet that ends the message is left for the next call.
        if (p.type == TDS_PKT_REPLY_11 && (p.status & TDS_STATUS_EOM) != 0) {
            *stop = true;
            break;
        }
    }
    setPacketState(p);
    m_deliveredTotal += consumed - start;
    return consumed;
}

// Makes the next reply packet current, whole in the buffer.
int TDSCommunication::fetchPacket(uint32_t timeoutCode, TDSCommandBase* command)
{
    if (takeBufferedPacket(limitTo(packetSize(), m_recvCapacity)))
        return 0;
    // The packet going out of view keeps its last 9 payload bytes (a DONE
    // cut between it and the next): most packets hold them and do not end
    // their message, taken here without the call.
    if (m_packetLength != 0 && (m_curStatus & TDS_STATUS_EOM) == 0 && m_payloadPresent >= 9) {
        std::memcpy(m_tail, m_recv + m_cur + TDS_HEADER_SIZE + (m_payloadPresent - 9), 9);
        m_tailLength = 9;
    } else {
        rollTail();
    }
    if (m_packetLength == 0 || (m_curStatus & TDS_STATUS_EOM) != 0)
        m_ackInMessage = false;   // a new message begins
    uint32_t pos = m_packetLength != 0 ? m_cur + m_packetLength : m_cur;
    uint32_t have = m_surplus;
    if (have == 0)
        pos = 0;
    if ((pos & 1) != 0) {
        std::memmove(m_recv, m_recv + pos, have);
        pos = 0;
    }
    m_cur = pos;
    m_readPos = 0;
    m_payloadPresent = 0;
    m_surplus = 0;
    m_packetLength = 0;
    m_curType = 0;
    m_curStatus = 0;
    const uint32_t limit = limitTo(packetSize(), m_recvCapacity);
    uint32_t length = 0;
    for (;;) {
        if (have >= TDS_HEADER_SIZE) {
            length = getBE16(m_recv + m_cur + 2);
            if (length > limit || length < TDS_HEADER_SIZE) {
                failPacketLength(length);
                return -1;
            }
            if (have >= length)
                break;
        }
        if (m_cur != 0) {
            std::memmove(m_recv, m_recv + m_cur, have);
            m_cur = 0;
        }
        uint32_t generation = m_generation;
        int rc = receiveMore(&have, timeoutCode, command);
        if (rc != 0) {
            if (generation == m_generation)
                m_surplus = have; // partial bytes stay for a later read
            return rc;
        }
    }
    m_packetLength = length;
    m_payloadPresent = length - TDS_HEADER_SIZE;
    m_surplus = have - length;
    m_curType = m_recv[m_cur];
    m_curStatus = m_recv[m_cur + 1];
    if ((m_curStatus & TDS_STATUS_EOM) != 0) {
        m_eomThisCall = true;
        m_awaitingReply.store(false, std::memory_order_release);
    }
    switch (m_curType) {
    case TDS_PKT_REPLY: case 5: case TDS_PKT_NORMAL: case TDS_PKT_REPLY_11:
        return 0;
    default:
        break;
    }
    // While a message is being discarded its packets are dropped whatever
    // their type; the first bad packet has been reported.
    if (m_skipping)
        return 0;
    m_accountedTotal = m_deliveredTotal;
    if (m_session != nullptr) {
        // The session ends here: its link is closed and the buffered packet
        // dropped, so nothing of this message is left to skip.
        const uint8_t type = m_curType;
        if (type == TDS_PKT_TYPE_10)
            m_session->postProtocolFault(TDS_ERR_PACKET_TYPE_10);
        else
            m_session->postProtocolFault(TDS_ERR_PACKET_TYPE)->setNativeError(type);
    } else {
        skipToEndOfMessage();
    }
    return -1;
}

int TDSCommunication::readBytes(uint32_t timeoutCode, uint32_t count, void* destination,
                                uint32_t* delivered, TDSCommandBase* command)
{
    if (readInPacket(count, destination, delivered))
        return 0;
    const uintptr_t self = static_cast<uintptr_t>(pthread_self());
    if (m_readerThread.load(std::memory_order_relaxed) != self)
        m_readerThread.store(self, std::memory_order_relaxed);
    ++m_readDepth;
    int rc = readStream(timeoutCode, count, destination, delivered, command);
    if (--m_readDepth == 0 && m_deferredCancel != nullptr) {
        TDSCommandBase* timedOut = m_deferredCancel;
        m_deferredCancel = nullptr;
        timedOut->cancelOwningStatement();
    }
    return rc;
}

int TDSCommunication::readStream(uint32_t timeoutCode, uint32_t count, void* destination,
                                 uint32_t* delivered, TDSCommandBase* command)
{
    if (delivered != nullptr)
        *delivered = 0;
    m_callDeadlineMs = 0;
    if (timeoutCode == TDS_TIMEOUT_DEFAULT && command != nullptr && command->hasOwningStatement()) {
        // The statement's time-out is the deadline of its running call
        // (none: 0), which bounds every read of the call together; a
        // time-out left on the socket by an earlier statement does not
        // outlive it. The watchdog is given what is left of it.
        m_callDeadlineMs = command->queryDeadlineMs();
        if (m_callDeadlineMs != 0) {
            const uint64_t now = baseSocketClockMs();
            const uint64_t left = m_callDeadlineMs > now ? m_callDeadlineMs - now : 0;
            if (left != 0)
                timeoutCode = static_cast<uint32_t>((left + 999u) / 1000u);
        }
        if (m_socket != nullptr)
            m_socket->setReadTimeout(0);
    }
    uint32_t consumed = m_deliveredTotal - m_accountedTotal;
    if (consumed != 0 && (destination != m_pendingDestination || count != m_pendingCount)) {
        // Bytes of a read that failed part-way belong to that read alone: a
        // different read does not count them as its own.
        m_accountedTotal = m_deliveredTotal;
        consumed = 0;
    }
    m_pendingDestination = destination;
    m_pendingCount = count;
    auto* out = static_cast<uint8_t*>(destination);
    m_eomThisCall = false;
    bool stop = false;
    const uint32_t limit = limitTo(packetSize(), m_recvCapacity);
    while (consumed < count && !stop) {
        if (m_packetLength != 0 && m_readPos < m_payloadPresent) {
            // A long read goes on into the packets already whole in the
            // buffer at once when the call has no deadline to look at.
            if (m_callDeadlineMs == 0) {
                consumed = copyBufferedPackets(out, consumed, count, limit, &stop);
                continue;
            }
            uint32_t n = count - consumed;
            if (n > m_payloadPresent - m_readPos)
                n = m_payloadPresent - m_readPos;
            if (out != nullptr)
                std::memcpy(out + consumed, m_recv + m_cur + TDS_HEADER_SIZE + m_readPos, n);
            m_readPos += n;
            consumed += n;
            m_deliveredTotal += n;
            continue;
        }
        // The message ends here: a read that reached its end stops short.
        // A server that stops its reply at an attention may end the message
        // inside an item (a row cut in a value): a command's read then ends
        // as the time-out or the cancel, not as a broken token. (The drains
        // up to an acknowledgement read without a command and take short
        // reads as they come.)
        bool last = m_packetLength != 0 && (m_curStatus & TDS_STATUS_EOM) != 0;
        if (last && (m_eomThisCall || consumed > 0 || m_withinItem)) {
            if (!m_skipping && command != nullptr && replyStoppedByAttention())
                return endStoppedReply(command);
            break;
        }
        if (m_recv == nullptr)
            return -1;
        // A packet already received behind this one (the attention's
        // acknowledgement, a message of its own) is no more the rest of an
        // item cut at the deadline than bytes still to come off the socket.
        if (m_packetLength != 0 && m_callDeadlineMs != 0 && !m_atTokenStart &&
            baseSocketClockMs() >= m_callDeadlineMs)
            return endLateRead(command);
        if (!takeBufferedPacket(limit)) {
            int rc = fetchPacket(timeoutCode, command);
            if (rc != 0)
                return rc;
        }
        // A type 11 packet that ends the message is left for the next call.
        stop = m_curType == TDS_PKT_REPLY_11 && (m_curStatus & TDS_STATUS_EOM) != 0;
    }
    uint32_t n = consumed < count ? consumed : count;
    if (delivered != nullptr)
        *delivered = n;
    m_accountedTotal += n;
    return 0;
}

int TDSCommunication::skipToEndOfMessage()
{
    TDSClientAPI* s = m_session;
    m_accountedTotal = m_deliveredTotal;
    if (m_packetLength == 0) {
        if (s != nullptr)
            s->state &= ~TDS_STATE_RESULTS_PENDING;
        return 0;
    }
    int answer = (m_curStatus & TDS_STATUS_ATTN_ACK) != 0 ? -11 : 0;
    const bool outer = m_skipping;
    m_skipping = true;
    while ((m_curStatus & TDS_STATUS_EOM) == 0) {
        m_readPos = m_payloadPresent;
        if (s != nullptr && s->asyncCall != nullptr)
            s->asyncCall->waitUntilFree();
        if (readBytes(TDS_TIMEOUT_DEFAULT, 9, nullptr, nullptr, nullptr) != 0 || m_packetLength == 0) {
            m_skipping = outer;
            return -1;
        }
        m_accountedTotal = m_deliveredTotal;
        if ((m_curStatus & TDS_STATUS_ATTN_ACK) != 0)
            answer = -11;
    }
    m_skipping = outer;
    uint16_t tailStatus = 0;
    if (tailIsAttentionDone(&tailStatus))
        answer = -11;
    // The rest of the last packet is dropped; packets received behind it
    // (the next message) stay for the next read.
    m_cur += m_packetLength;
    m_packetLength = 0;
    m_payloadPresent = 0;
    m_readPos = 0;
    m_curType = 0;
    m_curStatus = 0;
    m_tailLength = 0;
    if (m_surplus == 0)
        m_cur = 0;
    m_accountedTotal = m_deliveredTotal;
    if (s != nullptr) {
        s->state &= ~TDS_STATE_RESULTS_PENDING;
        if (answer == -11) {
            {
                VoLockGuard guard(s->timeoutLock);
                s->attentionPending = 0;
            }
            // An acknowledgement read away unparsed still tells, as the
            // results would note it, whether the cut text left a
            // transaction open: its completion's transaction bit.
            if ((tailStatus & TDS_DONE_ATTN) != 0)
                s->serverTransactionOpen = (tailStatus & TDS_DONE_INXACT) != 0 ? 1 : 0;
            s->attentionAcknowledged();
        }
    }
    return answer;
}

bool TDSCommunication::replyBytesWaiting() const
{
    if (m_surplus != 0)
        return true;
    auto* tcp = dynamic_cast<VoTCPIP*>(socket());
    if (tcp == nullptr || tcp->descriptor() < 0)
        return true;
    pollfd p{tcp->descriptor(), POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

int TDSCommunication::skipAwaitedReply()
{
    int answer = 0;
    for (;;) {
        const int rc = skipToEndOfMessage();
        if (rc == -11)
            answer = -11;
        else if (rc != 0)
            return -1;
        if (!m_awaitingReply.load(std::memory_order_acquire))
            return answer;
        // Nothing of the reply's next packet is in: its first byte is read,
        // the rest goes with the message.
        uint32_t got = 0;
        if (readBytes(TDS_TIMEOUT_DEFAULT, 1, nullptr, &got, nullptr) != 0 || m_packetLength == 0)
            return -1;
    }
}

int TDSCommunication::sendAttentionIfAwaiting(uint32_t request)
{
    VoLockGuard hold(m_sendLock);
    if (!m_awaitingReply.load(std::memory_order_acquire) ||
        m_requestSerial.load(std::memory_order_acquire) != request)
        return 1;
    return sendAttention();
}

int TDSCommunication::sendAttention()
{
    // Type 6, the attention status, an 8-byte packet without payload.
    static const uint8_t kAttention[TDS_HEADER_SIZE] = {TDS_PKT_ATTENTION, 0x07, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00};
    VoLockGuard hold(m_sendLock);
    VoSock* sock = socket();
    // A child after fork() never writes on its parent's link: the attention
    // would cut the request the parent has out there.
    if (sock == nullptr || (m_session != nullptr && !m_session->ownedByThisProcess()))
        return -1;
    // The attention's own bound: a server that stopped reading does not
    // hold the thread that sends it (the watchdog's, a cancel's).
    const uint64_t deadline = baseSocketClockMs() + static_cast<uint64_t>(TDS_ATTENTION_WAIT_SECONDS) * 1000u;
    // Packets of the message cut short go first, as they would have.
    if (m_staged != m_stagedFrom) {
        const int rc = sock->send(m_stage + m_stagedFrom, m_staged - m_stagedFrom, 0, deadline);
        m_stagedFrom = m_staged;
        if (rc != VO_SOCK_OK)
            return -1;
    }
    return sock->send(kAttention, sizeof kAttention, 0, deadline) == VO_SOCK_OK ? 0 : -1;
}

int TDSCommunication::copyFromCursor(TDSCursor& cursor, int32_t count, void* destination)
{
    if (count <= 0)
        return 0;
    if (cursor.begin() == nullptr || !cursor.copyOut(destination, static_cast<std::size_t>(count))) {
        if (m_session != nullptr)
            m_session->postError(TDS_ERR_INVALID, 0, nullptr, 0);
        if (destination != nullptr && cursor.begin() == nullptr)
            std::memset(destination, 0, count < 4 ? static_cast<std::size_t>(count) : 4);
        return -10;
    }
    return 0;
}
