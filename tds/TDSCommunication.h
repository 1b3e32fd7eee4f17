// TDSCommunication: the packet layer of one TDS session. It owns the
// session's socket holder, the send and receive packet buffers and the free
// pools of token objects; it frames outgoing bytes into TDS packets, turns
// reply packets back into a byte stream, and reads whole tokens from it.
#pragma once

#include "tds/command/TDSCursor.h"
#include "tds/TDSToken.h"
#include "vo/net/BaseSocket.h"
#include "vo/VoObject.h"
#include "vo/os/VoThread.h"

#include <atomic>
#include <cstdint>
#include <cstring>

class TDSClientAPI;

// Packet header size and the packet types of a session.
constexpr uint32_t TDS_HEADER_SIZE = 8;
enum : uint8_t {
    TDS_PKT_LANGUAGE_4X = 1, // SQL text of a language request on a TDS 4.x session
    TDS_PKT_LOGIN = 2,
    TDS_PKT_REPLY = 4,
    TDS_PKT_ATTENTION = 6,
    TDS_PKT_BULK = 7,
    TDS_PKT_TYPE_10 = 10,
    TDS_PKT_REPLY_11 = 11,
    TDS_PKT_NORMAL = 15,    // every other request of a TDS 5.0 session
};
// Packet status bits.
enum : uint8_t {
    TDS_STATUS_EOM = 0x01,       // last packet of the message
    TDS_STATUS_ATTN_ACK = 0x02,  // attention acknowledged (received only)
};

// Time-out code of a read: use the command's query time-out when it has one.
constexpr uint32_t TDS_TIMEOUT_DEFAULT = 65534;
// Answer of allocateBuffers when the buffers cannot be allocated.
constexpr int32_t TDS_E_OUTOFMEMORY = static_cast<int32_t>(0x8007000E);
// Largest packet the server may announce.
constexpr uint32_t TDS_MAX_PACKET_SIZE = 65535;
// Tokens kept in one free pool.
constexpr uint32_t TDS_POOL_DEPTH = 256;

// Replaces the calling thread's last error by the time-out error (HYT00).
void tdsPostTimeoutError();
// A connect that ran out of its time: the time-out error (HYT00) goes in
// front of what the earlier addresses posted, which it outranks.
void tdsPostConnectTimeoutError();

// Longest wait, in seconds, for the server once an attention is out: the
// whole drain up to its acknowledgement, and any read that waits on after
// it was sent. Past it the session is lost.
constexpr uint32_t TDS_ATTENTION_WAIT_SECONDS = 5;

// What a read needs of the command it belongs to: the owning statement's
// query time-out and the way to cancel that statement. The command object
// derives from it.
class TDSCommandBase : public VoObject {
public:
    virtual bool hasOwningStatement() const { return false; }
    // Seconds; 0 for none.
    virtual uint32_t queryTimeoutSeconds() const { return 0; }
    // When the owning statement's running call times out
    // (baseSocketClockMs); 0 for no time-out. Every read of the call is
    // bounded by it together.
    virtual uint64_t queryDeadlineMs() { return 0; }
    // Called when a read of this command timed out.
    virtual void cancelOwningStatement() {}
    // The row format the command holds when its bytes are those of read (a
    // format token read whole, not parsed yet): the same format again, as a
    // cursor's every fetch answer brings it. Null otherwise.
    virtual TDSToken* heldFormatLike(const TDSToken* read) const
    {
        (void)read;
        return nullptr;
    }
};

class TDSCommunication : public VoObject {
public:
    TDSCommunication();
    ~TDSCommunication() override;
    TDSCommunication(const TDSCommunication&) = delete;
    TDSCommunication& operator=(const TDSCommunication&) = delete;

    // Replaces both buffers, sized by the packet size. 0, or
    // TDS_E_OUTOFMEMORY after posting 1310.
    virtual int32_t allocateBuffers();
    // Drops the socket, the buffers, the stream state and every pooled token.
    void reset();

    void setSession(TDSClientAPI* session) { m_session = session; }
    TDSClientAPI* session() const { return m_session; }

    // Connects to the current address of the primary list (or of the
    // failover list). startTime receives the time in seconds. 0 or -1.
    int openSocket(uint32_t* startTime, int useFailoverList);
    int closeSocket();
    // Closes the link after a fault (under the send lock, so that an
    // attention from another thread never meets a socket being closed) and
    // drops every byte buffered from it.
    void dropLink();

    // Ends the packet being written with this status: a packet before the
    // end of its message waits (up to 32 KB of them) for the ones after it,
    // and the one that ends the message goes out with them in one send. The
    // length of the packet, -1 (dead), or -6 (the connection was
    // re-established and the request lost).
    int sendPacket(uint8_t status);
    // Sends the whole packets that wait for the rest of their message. 0 or
    // -1.
    int flushUnsent();
    // Bytes of the packet being written (from its header) that never reach
    // the socket trace in clear: that packet then goes out in a send of its
    // own, the ranges counted from its start. At most 8 ranges a packet.
    void maskInPacket(uint32_t offset, uint32_t length);
    // Clears every byte of the send buffer written since it was allocated
    // (a login, a password, a request's text), not the rest; the buffers'
    // release does it first. The buffer and the extent, for a check.
    void wipeStage();
    const uint8_t* stageBuffer() const { return m_stage; }
    uint32_t stageBytesWritten() const { return m_stageWritten; }
    // The free room of the packet being written, for a writer that fills it
    // in place (bulk rows read from their store): it starts a message of the
    // type when none is open and sends the packet when it is full. Its
    // address and size (0 when there is no buffer), or null after a failed
    // send; commitPayload counts the bytes written there.
    uint8_t* payloadSpace(uint8_t packetType, uint32_t* room, int* rc);
    void commitPayload(uint32_t count) { m_sendFill += count; }
    // Appends bytes to the message being written, sending each packet that
    // fills. 0, -1 or -6.
    int writeBytes(const uint8_t* data, uint32_t length, uint8_t packetType);
    // Writes the login record. 0 or -1.
    int writeToken(TDSToken*& token);
    // Writes a token and, when it has send flags, ends the packet with them.
    int sendToken(TDSToken*& token);

    // Delivers count bytes of the reply (null destination: drops them). A
    // read stops short at the end of the message; delivered receives the
    // bytes delivered. 0 or -1.
    int readBytes(uint32_t timeoutCode, uint32_t count, void* destination,
                  uint32_t* delivered, TDSCommandBase* command);
    // readBytes for the row readers: inline while the bytes are in the
    // current packet and no read is half done, readBytes otherwise.
    int readBytesInline(uint32_t timeoutCode, uint32_t count, void* destination, uint32_t* delivered,
                        TDSCommandBase* command)
    {
        if (readInPacket(count, destination, delivered))
            return 0;
        return readBytes(timeoutCode, count, destination, delivered, command);
    }
    // The unread bytes of the current packet, for readers that walk a row
    // in place: their address and count, or null (count 0) when there is no
    // packet or a read is half done. Nothing is consumed and no socket is
    // read, so the bytes stay where they are until the next read that has
    // to fetch a packet.
    const uint8_t* packetBytes(uint32_t* available) const
    {
        if (m_packetLength == 0 || m_deliveredTotal != m_accountedTotal) {
            *available = 0;
            return nullptr;
        }
        *available = m_payloadPresent - m_readPos;
        return m_recv + m_cur + TDS_HEADER_SIZE + m_readPos;
    }
    // Consumes count of the bytes packetBytes answered (count <= available).
    // (Only the difference of the delivered and accounted totals tells a
    // read that failed part-way; a whole read leaves it at 0.)
    void consumePacketBytes(uint32_t count) { m_readPos += count; }
    // Drops the rest of the reply message: 0, -11 when it acknowledged an
    // attention, -1 when a read failed.
    int skipToEndOfMessage();
    // Drops the rest of the reply to the last request sent, up to its last
    // packet, even when none of it has been read yet: 0, -11 when it
    // acknowledged an attention, -1 when a read failed.
    int skipAwaitedReply();

    // Sends an attention packet from a buffer of its own under the send
    // lock, touching no other state of the packet layer: any thread may
    // call it while another waits in a read. 0, or -1 when there is no
    // connection or the send failed (the reader finds out for itself).
    int sendAttention();
    // The same for a cancel from a thread that does not read the session:
    // the attention goes only while the request numbered `request` is the
    // last one out and the last packet of its reply has not come in, so
    // that it always follows that request on the wire and the server
    // acknowledges it in or after that reply, never in place of the reply
    // to another request (a statement cancelled while another statement's
    // request is out cuts nothing). 1 when nothing was sent for it.
    int sendAttentionIfAwaiting(uint32_t request);
    // While set (baseSocketClockMs), every read ends by this moment, in
    // place of the socket's time-out: the drain of a reply up to an
    // attention's acknowledgement has one bound, however the server spaces
    // its packets. 0 turns it off.
    void setDrainDeadline(uint64_t ms) { m_drainDeadlineMs = ms; }
    // While set (baseSocketClockMs), every send of a request's packets ends
    // by this moment (the deadline of the call that sends it): a server
    // that stops reading fails the send with the time-out error then, and
    // the session is lost. 0 turns it off.
    void setSendDeadline(uint64_t ms) { m_sendDeadlineMs = ms; }
    uint64_t drainDeadline() const { return m_drainDeadlineMs; }
    // The number of the last request message sent on this session (every
    // message whose last packet went out counts; attentions do not). Only
    // the thread that sends requests changes it, so that thread knows the
    // number its next request gets: requestSerial() + 1.
    uint32_t requestSerial() const { return m_requestSerial.load(std::memory_order_acquire); }
    // Nothing of any reply is left to read: no request is out without the
    // last packet of its reply in, and every byte received has been read.
    // Bytes of the server are in or waiting while no reply is outstanding.
    bool strayInput();
    bool replyDrained() const
    {
        return !m_awaitingReply.load(std::memory_order_acquire) && m_surplus == 0 &&
               m_deliveredTotal == m_accountedTotal &&
               (m_packetLength == 0 || ((m_curStatus & TDS_STATUS_EOM) != 0 && m_readPos >= m_payloadPresent));
    }
    // More of the reply can be read without waiting: bytes received beyond
    // the current packet, or bytes readable on the socket now (a socket
    // this cannot tell, a TLS one, counts as ready).
    bool replyBytesWaiting() const;
    // The thread that called readBytes last (0 before the first read).
    uintptr_t lastReaderThread() const { return m_readerThread.load(std::memory_order_relaxed); }
    // Copies count bytes from an in-memory position and advances it. 0; -10
    // after posting 1321 for a position without bytes or too few of them.
    int copyFromCursor(TDSCursor& cursor, int32_t count, void* destination);

    // While set, a read never goes on into the next reply message: it is
    // the rest of an item (a token, a row) whose first bytes were read, and a
    // message that ends inside it ends the read short. readToken sets it
    // around a token's header and body; row readers set it around a row.
    void setWithinItem(bool on) { m_withinItem = on; }
    bool withinItem() const { return m_withinItem; }

    // Tokens.
    int readToken(uint32_t timeoutCode, TDSToken*& token, TDSCommandBase* command);
    int readLengthField(uint8_t tokenByte, uint32_t timeoutCode, uint32_t* length,
                        TDSCommandBase* command);
    TDSToken* createToken(uint32_t classIndex, uint8_t tokenByte);
    void putToken(uint32_t classIndex, TDSToken* token);
    static void returnTokenToPool(TDSCommunication* owner, uint32_t classIndex, TDSToken* token);
    // The process's shelf of token objects that packet layers give up when
    // they reset (a few of each class, small buffers only, nothing secret),
    // from which a packet layer whose own pool is empty takes before it
    // builds one: a connect would otherwise build and free the same tokens
    // every time. Offering answers whether the shelf took the token (else
    // the caller deletes it); the count is for a check.
    static bool shelveToken(uint32_t classIndex, TDSToken* token);
    // Offers every token of the own pools to the shelf under one hold of its
    // lock and deletes what it does not take; the pools are left empty.
    void shelvePools();
    static uint32_t shelvedTokens(uint32_t classIndex);
    uint32_t poolCount(uint32_t classIndex) const
    {
        return classIndex < TDS_CLASS_COUNT ? m_poolCount[classIndex] : 0;
    }
    // A token the next readToken hands out before reading anything.
    void pushBackToken(TDSToken* token) { m_pushedBack = token; }
    TDSToken* pushedBackToken() const { return m_pushedBack; }

    // Takes the packet size the server announced (bytes, 512 to 65535): new
    // buffers of that size, with the current packet and every byte after it
    // moved into the new receive buffer. 0, -1 (refused, 1329 posted) or -2.
    int changePacketSize(uint32_t bytes);
    // Packet size in force, in bytes.
    uint32_t packetSize() const;
    // The packet size of a packet-size setting in 512-byte units.
    static uint32_t packetSizeOfSetting(int32_t setting);

    BaseSocket* socketHolder() const { return m_socket; }
    VoSock* socket() const { return m_socket != nullptr ? m_socket->socket() : nullptr; }
    // For tests and for a session that brings its own holder.
    void adoptSocketHolder(BaseSocket* holder);

    int reconnectAllowed() const { return m_reconnectAllowed; }
    void setReconnectAllowed(int allowed) { m_reconnectAllowed = allowed; }
    // Login split mode: writeToken turns it on when it wrote the record as a
    // 512-byte packet and a second packet in one buffer; the login code turns
    // it off once the login message is sent.
    int loginSplitMode() const { return m_loginSplitMode; }
    void setLoginSplitMode(int on) { m_loginSplitMode = on; }
    uint16_t receivePacketCount() const { return m_receivePacketCount; }
    void setReceivePacketCount(uint16_t count) { m_receivePacketCount = count != 0 ? count : 1; }

    // Stream state, for the token reader of rows and for tests.
    uint32_t payloadPresent() const { return m_payloadPresent; }
    uint32_t readPosition() const { return m_readPos; }
    uint32_t surplus() const { return m_surplus; }
    uint32_t sendFill() const { return m_sendFill; }
    uint32_t packetLength() const { return m_packetLength; }
    uint8_t currentPacketType() const { return m_curType; }
    uint8_t currentPacketStatus() const { return m_curStatus; }
    uint32_t receiveCapacity() const { return m_recvCapacity; }
    uint32_t sendCapacity() const { return m_sendCapacity; }
    uint32_t currentPacketOffset() const { return m_cur; }

private:
    // The common case of a read: the bytes are in the current packet and no
    // read is half done. No socket read, so no time-out to arm. False, with
    // nothing read, otherwise.
    bool readInPacket(uint32_t count, void* destination, uint32_t* delivered)
    {
        if (m_packetLength == 0 || m_deliveredTotal != m_accountedTotal || count - 1 >= m_payloadPresent - m_readPos)
            return false;
        if (destination != nullptr)
            std::memcpy(destination, m_recv + m_cur + TDS_HEADER_SIZE + m_readPos, count);
        m_readPos += count;
        if (delivered != nullptr)
            *delivered = count;
        return true;
    }
    int fetchPacket(uint32_t timeoutCode, TDSCommandBase* command);
    // The next packet made current when it is whole in the buffer behind
    // the current one, which it follows in the same message, and of a reply
    // type, no longer than limit: fetchPacket's work for the packets of a
    // long value without the look at the socket. False, with nothing
    // changed, for anything else.
    bool takeBufferedPacket(uint32_t limit);
    // The current packet's place and what it holds, as the fields below
    // keep them.
    struct PacketState {
        uint32_t cur;
        uint32_t readPos;
        uint32_t payload;
        uint32_t packetLength;
        uint32_t surplus;
        uint8_t type;
        uint8_t status;
    };
    PacketState packetState() const;
    void setPacketState(const PacketState& p);
    // takeBufferedPacket's step on a state apart from the fields, from a
    // current packet (recv: the receive buffer).
    bool stepToBufferedPacket(PacketState& p, const uint8_t* recv, uint32_t limit);
    // Copies from the current packet, and from each next one taken as
    // takeBufferedPacket takes it, until count bytes are in (consumed are
    // already), the message ends or no next packet is whole in the buffer;
    // answers the bytes in. stop: a type 11 packet that ends the message
    // was taken (it is left for the next call).
    uint32_t copyBufferedPackets(uint8_t* out, uint32_t consumed, uint32_t count, uint32_t limit, bool* stop);
    int readStream(uint32_t timeoutCode, uint32_t count, void* destination, uint32_t* delivered,
                   TDSCommandBase* command);
    int readTokenBody(uint32_t timeoutCode, TDSToken*& token, TDSCommandBase* command, uint8_t b);
    int receiveMore(uint32_t* have, uint32_t timeoutCode, TDSCommandBase* command);
    // The call's time-out met inside an item: the error posted, the
    // statement's cancel deferred until the read returns; -1.
    int endLateRead(TDSCommandBase* command);
    // A read that the end of a message leaves short while an attention is
    // out or past the call's deadline: the server stopped its reply where
    // the attention met it. The call ends as that time-out or cancel (its
    // error posted, the statement's cancel deferred to read up to the
    // acknowledgement); -1. Without either it is a broken reply: false.
    bool replyStoppedByAttention();
    int endStoppedReply(TDSCommandBase* command);
    // A DONE or DONEPROC just read: false, after posting the protocol fault
    // (the session is lost), when it acknowledges an attention that is not
    // out, or when it ends the reply and its message goes on behind it.
    bool endsReplyCleanly(TDSToken* done);
    // An attention out on the session, as a read begins.
    struct Attention {
        bool pending = false;
        uint64_t sentMs = 0;
        uint64_t spentMs = 0;   // of its wait, by the reads since it went out
    };
    // One socket read into the receive buffer at offset have, ended by limit
    // (0: none) and by an attention's wait; unanswered tells the latter.
    int receiveBounded(VoSock* sock, uint32_t have, std::size_t* got, uint64_t start, uint64_t limit,
                       Attention attention, bool* unanswered);
    int brokenConnection(bool fromSend);
    // One socket send, bounded by the send deadline when one is set.
    int sendBounded(VoSock* sock, const uint8_t* bytes, uint32_t count);
    // Closes the socket, or only detaches this process's copy of it when the
    // session belongs to another process (a child after fork).
    int releaseSocket(VoSock* sock);
    void startMessage(uint8_t packetType);
    // The packet being written back to the start of the stage (nothing
    // waits in front of it), its header cleared but for the type.
    void restartStage();
    uint32_t payloadRoom() const;
    void rollTail();
    // The message's last token acknowledges an attention; its completion
    // status goes to status when given.
    bool tailIsAttentionDone(uint16_t* status = nullptr) const;
    void failPacketLength(uint32_t length);
    void rejectToken(uint32_t classIndex, TDSToken* token, bool pooled);
    void postMalformed(int32_t native);
    void maskLoginSecrets(uint32_t recordOffset, uint32_t count, uint32_t bufferOffset);
    void freeBuffers();
    // Raises m_stageWritten to the end of the packet being written, its
    // header and fill (plus extra bytes handed out to be filled in place).
    void noteStageWritten(uint32_t extra = 0)
    {
        const uint32_t end = static_cast<uint32_t>(m_send - m_stage) + TDS_HEADER_SIZE + m_sendFill + extra;
        if (end > m_stageWritten)
            m_stageWritten = end;
    }

    // Taken around every write to the socket and around replacing it, so
    // that an attention from another thread never interleaves with a packet.
    // A request's last packet went out and its reply's last packet has not
    // come in; set and read under m_sendLock, cleared by the reader.
    std::atomic<bool> m_awaitingReply{false};
    std::atomic<uint32_t> m_requestSerial{0};
    VoCriticalSection m_sendLock;
    std::atomic<uintptr_t> m_readerThread{0};
    // Reads nested inside a read (the outermost one runs the deferred work).
    uint32_t m_readDepth = 0;
    // A read of this command timed out: its statement is told once the read
    // has returned, never from inside the packet reader.
    TDSCommandBase* m_deferredCancel = nullptr;
    uint64_t m_drainDeadlineMs = 0;
    uint64_t m_sendDeadlineMs = 0;
    // The deadline of the statement call the current read belongs to
    // (baseSocketClockMs; 0: none), set by each read from its command.
    uint64_t m_callDeadlineMs = 0;

    // Slots at and above a class's count are never read, so the 73 KB of
    // them are not cleared when a session is made.
    TDSToken* m_pools[TDS_CLASS_COUNT][TDS_POOL_DEPTH];
    uint32_t m_poolCount[TDS_CLASS_COUNT] = {};
    TDSToken* m_pushedBack = nullptr;
    TDSClientAPI* m_session = nullptr;
    BaseSocket* m_socket = nullptr;

    uint8_t* m_recv = nullptr;
    uint32_t m_recvCapacity = 0;
    uint32_t m_cur = 0;          // offset of the current packet's header
    // The send side: whole packets of the message being written that have
    // not gone out yet lie at the start of m_stage, and the packet being
    // written (m_send) right behind them, so that a long message goes in
    // sends of several packets straight from where they were written, and a
    // one-packet request from its buffer. [m_stagedFrom, m_staged) waits;
    // both are changed under m_sendLock, so that an attention goes out
    // behind the waiting packets.
    uint8_t* m_stage = nullptr;
    uint8_t* m_send = nullptr;
    uint32_t m_sendCapacity = 0;   // one packet
    // The end of the bytes of m_stage ever written since it was allocated:
    // what freeBuffers wipes, so that a buffer that held a login or a secret
    // does not keep it, without clearing the whole stage for one short
    // request.
    uint32_t m_stageWritten = 0;
    uint32_t m_staged = 0;
    uint32_t m_stagedFrom = 0;
    uint32_t m_payloadPresent = 0;
    uint32_t m_surplus = 0;
    uint32_t m_sendFill = 0;
    uint32_t m_readPos = 0;
    uint32_t m_deliveredTotal = 0;
    uint32_t m_accountedTotal = 0;
    // Destination and count of the last read, which a read that failed
    // part-way resumes only when called again with both.
    const void* m_pendingDestination = nullptr;
    uint32_t m_pendingCount = 0;
    uint32_t m_packetLength = 0;
    uint8_t m_curType = 0;
    uint8_t m_curStatus = 0;
    bool m_eomThisCall = false;   // a packet ending the message was fetched in this read
    bool m_withinItem = false;
    bool m_atTokenStart = false;  // the read is for the first byte of a token
    bool m_skipping = false;      // the rest of the message is being discarded
    bool m_ackInMessage = false;  // the current message acknowledged an attention
    uint32_t m_generation = 0;    // counts resets, so a read can tell it lost its buffers
    int m_reconnectAllowed = 1;
    int m_loginSplitMode = 0;
    uint16_t m_receivePacketCount = 1;
    uint32_t m_announcedSize = 0; // packet size announced by the server, 0 for none

    // The message being written: open from its first byte until its last
    // packet is sent; every packet of it keeps the type it started with.
    bool m_messageOpen = false;
    uint8_t m_messageType = TDS_PKT_NORMAL;
    uint32_t m_messagePacketCap = 0; // 0: the packet size
    uint8_t m_packetNumber = 0;

    // Bytes of the send buffer kept out of the socket trace.
    struct Secret {
        uint32_t offset;
        uint32_t length;
    };
    static constexpr int SECRET_MAX = 8;
    Secret m_secrets[SECRET_MAX] = {};
    int m_secretCount = 0;

    // The last payload bytes of the reply message before the current packet.
    uint8_t m_tail[9] = {};
    uint32_t m_tailLength = 0;
};
