// The packet layer over a socket pair: packet framing in both directions,
// short and resumed reads, reply packet checks, the attention test, the login
// packets, the trace of a login, send failures and packet-size changes.
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/TDSClientAPI.h"
#include "tds/TDSCommunication.h"
#include "tds/TDSErrorHandler.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <fstream>
#include <functional>
#include <algorithm>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tdstest;

// Takes the length from the string, so no terminating zero gets into a payload.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The tests play the server: they write reply packets to peer and read there what comm() sent. In
// packet(), the second argument is the status byte of the header, where 1 ends the message.
class PacketTest : public PairFixture {};

// The three packets take 11 + 12 + 10 = 33 bytes with their headers. The first read asks for two
// payload bytes but has to take in all 33.
TEST_F(PacketTest, ThreePacketsInOneWriteAreReadWithoutFurtherReads)
{
    writeAll(peer, cat({packet(4, 0, text("abc")), packet(4, 0, text("defg")), packet(4, 1, text("hi"))}));
    char out[9] = {};
    uint32_t got = 0;
    ASSERT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 2, out, &got, nullptr), 0);
    EXPECT_EQ(got, 2u);
    // The peer is gone now: every further byte must come from the buffer.
    closePeer();
    // Seven bytes cross two packet borders: c, then defg, then hi. The headers between them must
    // not show up in the output.
    ASSERT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 7, out + 2, &got, nullptr), 0);
    EXPECT_EQ(got, 7u);
    EXPECT_EQ(std::string(out, 9), "abcdefghi");
    // The close must stay unnoticed, since no read had to go back to the socket.
    EXPECT_EQ(session.state & TDS_STATE_DEAD, 0u);
}

// A header takes 8 bytes, so the second packet starts at offset 11 and the third, counted from the
// moved second, at 12. An odd start makes the layer move the packet to the front of the buffer; an
// even one is left where it is.
TEST_F(PacketTest, APacketAtAnOddOffsetMovesToTheStart)
{
    writeAll(peer, cat({packet(4, 0, text("abc")), packet(4, 0, text("defg")), packet(4, 1, text("hijk"))}));
    char out[11];
    ASSERT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 3, out, nullptr, nullptr), 0);
    // Taking the last byte of a packet does not step to the next one. That happens when a further
    // byte is asked for, hence the one-byte read below.
    EXPECT_EQ(comm().currentPacketOffset(), 0u);
    ASSERT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 1, out + 3, nullptr, nullptr), 0);
    EXPECT_EQ(comm().currentPacketOffset(), 0u); // was 11
    ASSERT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 7, out + 4, nullptr, nullptr), 0);
    EXPECT_EQ(comm().currentPacketOffset(), 12u); // even: read in place
    EXPECT_EQ(std::string(out, 11), "abcdefghijk");
}

// Reaching the end of the message early is a success: the return code is 0, and only the count
// tells that 5 of the 10 bytes came. A caller has to look at both.
TEST_F(PacketTest, ShortReadAtTheEndOfTheMessage)
{
    writeAll(peer, packet(4, 1, text("12345")));
    char out[10] = {};
    // Starts at a value no read here can give, so a count that was never written shows up.
    uint32_t got = 99;
    ASSERT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 10, out, &got, nullptr), 0);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string(out, 5), "12345");
    // The next read starts the next message.
    writeAll(peer, packet(4, 1, text("xy")));
    ASSERT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 2, out, &got, nullptr), 0);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::string(out, 2), "xy");
}

// The first packet does not end its message, so the read waits for more and times out after
// delivering four bytes. Repeating the same call, with the same destination and count, adds the
// six missing ones and reports all ten.
TEST_F(PacketTest, AReadThatFailedPartWayResumesBehindWhatItDelivered)
{
    // Without a time-out the read would wait for a packet that this same thread writes later.
    sock()->setReadTimeout(0, 50000);
    writeAll(peer, packet(4, 0, text("abcd")));
    char out[10] = {};
    uint32_t got = 0;
    EXPECT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 10, out, &got, nullptr), -1);
    // No time-out is in force for the session (phase 3): nothing is posted.
    EXPECT_EQ(errors.list().count(), 0u);
    writeAll(peer, packet(4, 1, text("efghij")));
    ASSERT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 10, out, &got, nullptr), 0);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(out, 10), "abcdefghij");
}

// The counterpart of the resumed read: abcd has left the stream with the failed call, so a new
// destination and count begin at e. The progress remembered for the old call must not be added, or
// the count would be 5.
TEST_F(PacketTest, BytesOfAFailedReadAreNotCountedForADifferentRead)
{
    sock()->setReadTimeout(0, 50000);
    writeAll(peer, packet(4, 0, text("abcd")));
    char out[10] = {};
    uint32_t got = 0;
    EXPECT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 10, out, &got, nullptr), -1);
    // Another read (another destination and count) gets the next byte of
    // the stream, not a count of bytes it never received.
    writeAll(peer, packet(4, 1, text("efghij")));
    char one = 0;
    ASSERT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 1, &one, &got, nullptr), 0);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(one, 'e');
}

// No expectation follows the delete: a leaked token or a use of freed memory shows up only when
// the test runs under a sanitizer.
TEST(PacketPools, APushedBackTokenIsFreedWithThePacketLayer)
{
    // Under LeakSanitizer: the token goes back to its pool before the
    // pools are emptied.
    auto* comm = new TDSCommunication();
    TDSToken* t = comm->createToken(TDS_CLASS_PARAMS, TDS_TOKEN_PARAMS);
    ASSERT_NE(t, nullptr);
    t->addRef();
    comm->pushBackToken(t);
    delete comm;
}

// The same silence from the peer posts nothing in the resumed-read test above. It is the query
// phase, set here, that turns it into an error with state 103.
TEST_F(PacketTest, AReadTimeOutUnderAQueryTimeOutPostsTheTimeOutError)
{
    sock()->setReadTimeout(0, 20000);
    comm().socketHolder()->setPhase(BASE_SOCK_PHASE_QUERY);
    char out[4];
    EXPECT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 4, out, nullptr, nullptr), -1);
    ASSERT_EQ(errors.list().count(), 1u);
    EXPECT_EQ(errors.list().element(0)->sqlStateId(), 103);
}

// The valid range runs from the 8-byte header to the packet size in force, 512 here, so 7 and 513
// lie just outside it at either end. The error carries the rejected length as its native error.
TEST_F(PacketTest, ReplyPacketLengthsOutOfRangePost1314)
{
    for (uint32_t bad : {7u, 513u}) {
        // The length is stored high byte first: 513 is 2, 1. No payload follows, so the header
        // alone has to fail the read.
        Bytes header = {4, 1, static_cast<uint8_t>(bad >> 8), static_cast<uint8_t>(bad), 0, 0, 1, 0};
        writeAll(peer, header);
        char out[4];
        EXPECT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 4, out, nullptr, nullptr), -1);
        TDSErrorRecord* r = findError(session, TDS_ERR_PACKET_LENGTH);
        ASSERT_NE(r, nullptr) << bad;
        EXPECT_EQ(r->nativeError(), static_cast<int32_t>(bad));
        session.errors().clear();
        // A bad header ends the session, so the next length needs it brought back to life.
        reviveAfterFault();
    }
}

// Type 10 has an error code of its own. Other wrong types share one code and carry the type as the
// native error.
TEST_F(PacketTest, ReplyPacketTypes)
{
    struct Case { uint8_t type; int32_t code; };
    for (const Case& c : {Case{10, TDS_ERR_PACKET_TYPE_10}, Case{3, TDS_ERR_PACKET_TYPE}, Case{2, TDS_ERR_PACKET_TYPE}}) {
        writeAll(peer, cat({packet(c.type, 0, text("ab")), packet(c.type, 0, text("cd")),
                            packet(c.type, 1, text("ef"))}));
        char out[4];
        // Four bytes need two packets, ab and cd, so the read could run into a second bad header
        // and post the error twice.
        EXPECT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 4, out, nullptr, nullptr), -1) << int(c.type);
        // One diagnostic for the message, however many of its packets are bad.
        EXPECT_EQ(countErrors(session, c.code), 1) << int(c.type);
        TDSErrorRecord* r = findError(session, c.code);
        ASSERT_NE(r, nullptr) << int(c.type);
        if (c.code == TDS_ERR_PACKET_TYPE) {
            EXPECT_EQ(r->nativeError(), c.type);
        }
        session.errors().clear();
        // The framing cannot be trusted: the session ends, and nothing more
        // is read from it.
        uint32_t got = 0;
        EXPECT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 2, out, &got, nullptr), -1);
        session.errors().clear();
        reviveAfterFault();
    }
}

// Nine bytes: the token, the status low byte first, and six zero bytes for the transaction state
// and the count. Status 0x20 therefore lands directly behind the token.
Bytes done(uint8_t tokenByte, uint16_t status)
{
    return {tokenByte, static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8), 0, 0, 0, 0, 0, 0};
}

// An acknowledgement is looked for in the last nine bytes of the message, the size of a DONE: its
// first byte must be 0xFD or 0xFE, and the status behind it must have bit 0x20. Bit 2 in the
// packet status also counts, hence the packet with status 3. The result -11 means acknowledged, 0
// not.
TEST_F(PacketTest, AttentionAcknowledgedOnlyForARealDoneWithTheBit)
{
    struct Case {
        const char* name;
        Bytes stream;
        int expected;
    };
    // The split cases put two bytes of the DONE in one packet and seven in the next, so the skip
    // has to carry the tail of a packet over the border. The second of them has a first packet of
    // twelve bytes, longer than a DONE by itself.
    const std::vector<Case> cases = {
        {"DONE attention", packet(4, 1, cat({text("row"), done(0xFD, 0x20)})), -11},
        {"DONEPROC attention", packet(4, 1, done(0xFE, 0x21)), -11},
        {"DONE without the bit", packet(4, 1, done(0xFD, 0x01)), 0},
        {"another byte with the bit", packet(4, 1, done(0x01, 0x20)), 0},
        {"MSG byte with the bit", packet(4, 1, done(0x65, 0x20)), 0},
        {"packet status bit", packet(4, 3, text("abc")), -11},
        {"DONE across two packets",
         cat({packet(4, 0, Bytes{'x', 0xFD, 0x20}), packet(4, 1, Bytes{0, 0, 0, 0, 0, 0, 0})}), -11},
        {"DONE across two packets, the first holding nine bytes and more",
         cat({packet(4, 0, Bytes{'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 0xFD, 0x20}),
              packet(4, 1, Bytes{0, 0, 0, 0, 0, 0, 0})}),
         -11},
        {"too short for a DONE", packet(4, 1, Bytes{0x20, 0}), 0},
    };
    for (const Case& c : cases) {
        writeAll(peer, c.stream);
        char first;
        // A message has to be begun before there is anything to skip. In the DONEPROC case this
        // read takes the token byte itself, so the check must also see bytes that were already
        // delivered.
        ASSERT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 1, &first, nullptr, nullptr), 0) << c.name;
        EXPECT_EQ(comm().skipToEndOfMessage(), c.expected) << c.name;
        EXPECT_EQ(comm().skipToEndOfMessage(), 0) << c.name; // nothing left to skip
    }
}

// A login record of 568 bytes with a host name and a password in both places.
TDSToken* loginRecord(const std::string& password)
{
    // The password must be at most 30 bytes long: it starts at 62, and its length at 92 would
    // overwrite a longer one. The second copy starts at 204, behind its length at 203. The caller
    // owns the token until writeToken takes it.
    auto* t = new TDSToken();
    t->setPacketType(TDS_PKT_LOGIN);
    EXPECT_EQ(t->setBodyLength(568), 0);
    uint8_t* r = t->bodyStart();
    std::memset(r, 0, 568);
    std::memcpy(r, "myhost", 6);
    r[30] = 6;
    std::memcpy(r + 62, password.data(), password.size());
    r[92] = static_cast<uint8_t>(password.size());
    r[203] = static_cast<uint8_t>(password.size());
    std::memcpy(r + 204, password.data(), password.size());
    r[457] = static_cast<uint8_t>(password.size() + 2);
    // Filled with a running pattern, so that bytes shifted or lost where the record is split at
    // 504 show up in a comparison.
    for (int i = 462; i < 568; ++i)
        r[i] = static_cast<uint8_t>(i);
    return t;
}

// Takes 16 bytes on the wire: the token byte, two length bytes and the 13 of the body. Its
// end-of-message flag makes it the close of the login.
TDSToken* capability()
{
    auto* t = new TDSToken(TDS_TOKEN_CAPABILITY);
    EXPECT_EQ(t->setBodyLength(13), 0);
    const uint8_t body[13] = {1, 11, 9, 1, 0x87, 0xE9, 8, 1, 0xBE, 0x49, 0x0C, 0x22, 0x16};
    std::memcpy(t->bodyStart(), body, 13);
    t->setSendFlags(TDS_STATUS_EOM);
    return t;
}

// A 512-byte packet carries 504 bytes of the record, and the other 64 go with the capability token
// into a second one of 8 + 64 + 16 = 88 bytes. Both have type 2 and packet number 0, unlike the
// login over 512-byte packets, whose packets are numbered 1 and 2.
TEST_F(PacketTest, ALoginOver2048BytePacketsIsA512BytePacketAndASecondType2Packet)
{
    session.packetSizeSetting = 4;
    // Applies the new setting: the buffers were sized for the old one when the fixture was set up.
    ASSERT_EQ(comm().allocateBuffers(), 0);
    TDSToken* record = loginRecord("pw");
    // Copied beforehand, because writeToken takes the token over and sets the pointer to null.
    Bytes recordBytes(record->bodyStart(), record->bodyStart() + 568);
    ASSERT_EQ(comm().writeToken(record), 0);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(comm().loginSplitMode(), 1);
    TDSToken* cap = capability();
    ASSERT_GT(comm().sendToken(cap), 0);
    // The mode is ended by the caller once the login is out, since it applies to the login packets
    // alone.
    comm().setLoginSplitMode(0);

    const uint32_t total = 512 + 8 + (568 - 504) + 16;
    Bytes wire = readExactly(peer, total);
    ASSERT_EQ(wire.size(), total);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), (Bytes{2, 0, 0x02, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(wire.begin() + 8, wire.begin() + 512), Bytes(recordBytes.begin(), recordBytes.begin() + 504));
    const uint32_t second = total - 512;
    EXPECT_EQ(Bytes(wire.begin() + 512, wire.begin() + 520),
              (Bytes{2, 1, static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second), 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(wire.begin() + 520, wire.begin() + 584), Bytes(recordBytes.begin() + 504, recordBytes.end()));
    EXPECT_EQ(wire[584], TDS_TOKEN_CAPABILITY);
}

// Here the packet size is 512 anyway, so the record splits at 504 without the special mode and the
// packets get the usual numbers.
TEST_F(PacketTest, EveryPacketOfA512ByteLoginKeepsType2)
{
    TDSToken* record = loginRecord("pw");
    ASSERT_EQ(comm().writeToken(record), 0);
    EXPECT_EQ(comm().loginSplitMode(), 0);
    TDSToken* cap = capability();
    ASSERT_GT(comm().sendToken(cap), 0);
    Bytes first = readExactly(peer, 512);
    ASSERT_EQ(first.size(), 512u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), (Bytes{2, 0, 0x02, 0x00, 0, 0, 1, 0}));
    const uint32_t rest = 8 + 64 + 16;
    Bytes second = readExactly(peer, rest);
    ASSERT_EQ(second.size(), rest);
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 8),
              (Bytes{2, 1, 0, static_cast<uint8_t>(rest), 0, 0, 2, 0}));
}

// The wipe before the buffers go clears every byte a request left in the
// send buffer, whichever way it was written, though it clears only what was
// written: a login that never went, a message whose last packet never came,
// bulk rows filled in place.
TEST_F(PacketTest, TheWipeOfTheSendBufferClearsEveryByteWritten)
{
    // The write function leaves data in the send buffer without ending the message, so there is
    // something to wipe when it returns.
    struct Case {
        const char* name;
        int32_t packetSizeSetting;
        std::function<void(TDSCommunication&)> write;
        uint32_t extent; // bytes from the start of the buffer the writes reach
    };
    const Bytes data(1200, 'q');
    // The extents include the headers. 1200 bytes fill two packets of 504 and leave 192, so the
    // third ends at 512 + 512 + 8 + 192 = 1224. The login ends at 512 + 8 + 64 = 584.
    const Case cases[] = {
        {"three packets of a message, the last unsent", 1,
         [&](TDSCommunication& c) { ASSERT_EQ(c.writeBytes(data.data(), 1200, TDS_PKT_NORMAL), 0); },
         512 + 512 + 8 + (1200 - 2 * 504)},
        {"a login in one buffer of two packets, unsent", 4,
         [](TDSCommunication& c) {
             TDSToken* record = loginRecord("secretpw");
             ASSERT_EQ(c.writeToken(record), 0);
             c.setLoginSplitMode(0);
         },
         512 + 8 + (568 - 504)},
        {"bulk rows written in place, half counted", 1,
         [](TDSCommunication& c) {
             // The caller fills the space directly and reports afterwards how much it used. Here
             // all 504 bytes are written but 252 are reported, so the wipe has to cover the whole
             // room handed out and not just the reported part.
             uint32_t room = 0;
             int rc = 0;
             uint8_t* space = c.payloadSpace(TDS_PKT_BULK, &room, &rc);
             ASSERT_NE(space, nullptr);
             ASSERT_EQ(room, 504u);
             std::memset(space, 'b', room);
             c.commitPayload(room / 2);
         },
         512},
    };
    for (const Case& c : cases) {
        session.packetSizeSetting = c.packetSizeSetting;
        // Sizes the buffer for the packet size of this case, as the cases differ in it.
        ASSERT_EQ(comm().allocateBuffers(), 0) << c.name;
        c.write(comm());
        const uint8_t* stage = comm().stageBuffer();
        ASSERT_NE(stage, nullptr) << c.name;
        EXPECT_GE(comm().stageBytesWritten(), c.extent) << c.name;
        // Makes sure that something other than zeros is there first; otherwise the check after the
        // wipe would pass on an untouched buffer. It starts at 8 so that the first header cannot
        // satisfy it.
        EXPECT_NE(std::count(stage + 8, stage + c.extent, 0), static_cast<std::ptrdiff_t>(c.extent - 8)) << c.name;
        comm().wipeStage();
        // The buffer is still allocated after the wipe, so the same pointer can be read again.
        // This time the header counts too.
        EXPECT_EQ(std::count(stage, stage + c.extent, 0), static_cast<std::ptrdiff_t>(c.extent)) << c.name;
        EXPECT_EQ(comm().stageBytesWritten(), 0u) << c.name;
        // Each case leaves a message without its end, which must not run into the next case.
        reconnectPair();
    }
}

// 1200 bytes split into 504 + 504 + 192. The headers show type 15, status, length high byte first,
// and the number in the seventh byte: two full packets of 0x0200 and a last one of 200 with status
// 1.
TEST_F(PacketTest, MessagePacketsAreNumberedAndOnlyTheLastEndsTheMessage)
{
    Bytes data(1200, 'q');
    ASSERT_EQ(comm().writeBytes(data.data(), 1200, TDS_PKT_NORMAL), 0);
    ASSERT_GT(comm().sendPacket(TDS_STATUS_EOM), 0);
    Bytes wire = readExactly(peer, 1200 + 3 * 8);
    ASSERT_EQ(wire.size(), 1224u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), (Bytes{15, 0, 2, 0, 0, 0, 1, 0}));
    EXPECT_EQ(Bytes(wire.begin() + 512, wire.begin() + 520), (Bytes{15, 0, 2, 0, 0, 0, 2, 0}));
    EXPECT_EQ(Bytes(wire.begin() + 1024, wire.begin() + 1032), (Bytes{15, 1, 0, 200, 0, 0, 3, 0}));
}

// Bytes the peer can read now, without waiting.
std::size_t waitingBytes(int fd)
{
    // Looks without waiting. A failed poll or a silent peer counts as no bytes, and n stays 0 if
    // the ioctl fails.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return 0;
    int n = 0;
    ::ioctl(fd, FIONREAD, &n);
    return static_cast<std::size_t>(n);
}

TEST_F(PacketTest, APacketBeforeTheEndGoesOutWithTheRestOfItsMessage)
{
    // A short message: nothing on the wire until its last packet, then all
    // of it in order.
    Bytes data(1200, 'q');
    ASSERT_EQ(comm().writeBytes(data.data(), 1200, TDS_PKT_NORMAL), 0);
    // Even the two full packets are held back, though they could have gone out already.
    EXPECT_EQ(waitingBytes(peer), 0u);
    ASSERT_GT(comm().sendPacket(TDS_STATUS_EOM), 0);
    Bytes wire = readExactly(peer, 1224);
    EXPECT_EQ(Bytes(wire.begin() + 1024, wire.begin() + 1032), (Bytes{15, 1, 0, 200, 0, 0, 3, 0}));
    // A long one does not wait whole: its first packets are out before its
    // end, each packet whole.
    Bytes big(100 * 504, 'b');
    // 100 packets make 51200 bytes with their headers, too much to be kept until the end. The test
    // reads them only after the last send, so the socket pair has to hold them all.
    ASSERT_EQ(comm().writeBytes(big.data(), static_cast<uint32_t>(big.size()), TDS_PKT_NORMAL), 0);
    std::size_t early = waitingBytes(peer);
    EXPECT_GT(early, 0u);
    // A remainder would mean that a packet had been cut in the middle.
    EXPECT_EQ(early % 512, 0u);
    ASSERT_GT(comm().sendPacket(TDS_STATUS_EOM), 0);
    Bytes all = readExactly(peer, 100 * 512);
    for (std::size_t k = 0; k < 100; ++k)
        EXPECT_EQ(all[512 * k + 1], k == 99 ? 1 : 0) << "packet " << k;  // only the last ends the message
}

// The two full packets go out first, so the server sees the attention at a packet border. The 192
// bytes of the unfinished third packet are not sent ahead of it: the attention, a bare 8-byte
// header of type 6, comes directly behind byte 1024.
TEST_F(PacketTest, AnAttentionGoesBehindThePacketsWrittenBeforeIt)
{
    Bytes data(1200, 'q');
    ASSERT_EQ(comm().writeBytes(data.data(), 1200, TDS_PKT_NORMAL), 0);
    ASSERT_EQ(comm().sendAttention(), 0);
    Bytes wire = readExactly(peer, 1024 + 8);
    EXPECT_EQ(Bytes(wire.begin() + 512, wire.begin() + 520), (Bytes{15, 0, 2, 0, 0, 0, 2, 0}));
    EXPECT_EQ(Bytes(wire.begin() + 1024, wire.end()), (Bytes{6, 7, 0, 8, 0, 0, 1, 0}));
}

// In memory the token ends with a pointer to the text; on the wire the text itself stands in its
// place. The address must never go out, and the text has to stay valid until it has been written.
TEST_F(PacketTest, LanguageTokenSendsTheTextFromItsAddress)
{
    static const char sql[] = "select 1";
    // The length 9 counts the status byte and the eight characters of the text, not the pointer
    // that follows here.
    uint8_t token[6 + sizeof(const char*)] = {TDS_TOKEN_LANGUAGE, 9, 0, 0, 0, 0};
    const char* address = sql;
    std::memcpy(token + 6, &address, sizeof address);
    session.tdsVersion[0] = 5;
    ASSERT_EQ(comm().writeBytes(token, sizeof token, TDS_PKT_NORMAL), 0);
    ASSERT_GT(comm().sendPacket(TDS_STATUS_EOM), 0);
    Bytes wire = readExactly(peer, 8 + 6 + 8);
    ASSERT_EQ(wire.size(), 22u);
    EXPECT_EQ(wire[0], TDS_PKT_NORMAL);
    EXPECT_EQ(Bytes(wire.begin() + 8, wire.begin() + 14), (Bytes{0x21, 9, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(wire.begin() + 14, wire.end()), "select 1");

    // A TDS 4.x session sends the bare text as packet type 1.
    session.tdsVersion[0] = 4;
    // The same token serves both versions. For 4.x the six bytes in front of the text are left
    // out, so the packet is 8 + 8 = 16 bytes.
    ASSERT_EQ(comm().writeBytes(token, sizeof token, TDS_PKT_NORMAL), 0);
    ASSERT_GT(comm().sendPacket(TDS_STATUS_EOM), 0);
    wire = readExactly(peer, 16);
    ASSERT_EQ(wire.size(), 16u);
    EXPECT_EQ(wire[0], TDS_PKT_LANGUAGE_4X);
    EXPECT_EQ(std::string(wire.begin() + 8, wire.end()), "select 1");
}

// Runs a test body in a fresh temporary directory, restoring the old one.
class TempDir {
public:
    // The trace goes to a relative file name, so the working directory decides where it lands.
    // That directory belongs to the whole process, which is why the destructor must put the old
    // one back.
    TempDir()
    {
        // Has to be a writable array, as mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/tdstraceXXXXXX";
        m_dir = ::mkdtemp(tmpl);
        char old[PATH_MAX];
        m_old = ::getcwd(old, sizeof old);
        EXPECT_EQ(::chdir(m_dir.c_str()), 0);
    }
    ~TempDir()
    {
        // Leaves the directory before it is removed.
        EXPECT_EQ(::chdir(m_old.c_str()), 0);
        std::string cmd = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // A file that is missing gives an empty string, so callers check for that before they search
    // the text.
    std::string read(const std::string& name) const
    {
        std::ifstream in(m_dir + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
    std::string m_old;
};

// The record holds the password twice, and the dump shows bytes both as hex pairs and as spaced
// characters. All of these forms are searched. Finding the mask and the host name proves that the
// record was dumped at all, without which the searches for the password would pass for nothing.
TEST_F(PacketTest, TheTraceOfALoginMasksThePasswordAndIsPrivate)
{
    TempDir dir;
    sock()->setTrace(1);
    TDSToken* record = loginRecord("Secret!");
    ASSERT_EQ(comm().writeToken(record), 0);
    TDSToken* cap = capability();
    ASSERT_GT(comm().sendToken(cap), 0);
    readExactly(peer, 512 + 88);
    // Tracing is switched off before the file is read back.
    sock()->setTrace(0);
    std::string trace = dir.read("0.out");
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.find("53 65 63 72 65 74"), std::string::npos); // "Secret" in hex
    EXPECT_EQ(trace.find("S e c r e t"), std::string::npos);
    EXPECT_EQ(trace.find("Secret"), std::string::npos);
    EXPECT_NE(trace.find("** ** ** **"), std::string::npos);
    EXPECT_NE(trace.find("m y h o s t"), std::string::npos); // the rest is dumped
    struct stat st{};
    ASSERT_EQ(::stat(dir.path("0.out").c_str(), &st), 0);
    // Owner read and write only, since a trace holds session data.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Nobody reads at the peer, so the small socket buffers fill up and the send stalls. The limit set
// with setReadTimeout holds for sends as well. A packet may have gone out in part by then, so the
// stream cannot be continued and the session is marked dead.
TEST_F(PacketTest, ASendThatTimesOutFailsWith103AndBreaksTheStream)
{
    int small = 4096;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(sock()->descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sock()->setReadTimeout(0, 50000);
    Bytes data(4 * 1024 * 1024, 'x'); // far more than the socket buffers hold
    int rc = comm().writeBytes(data.data(), static_cast<uint32_t>(data.size()), TDS_PKT_NORMAL);
    EXPECT_EQ(rc, -1);
    EXPECT_NE(session.state & TDS_STATE_DEAD, 0u);
    bool timeout = false;
    // Searches the whole list, so the time-out may stand behind other errors.
    for (uint32_t i = 0; i < errors.list().count(); ++i)
        timeout = timeout || errors.list().element(i)->sqlStateId() == 103;
    EXPECT_TRUE(timeout);
    // Later sends fail at once, and checkAlive turns the next operation away with the dead-session
    // error.
    EXPECT_EQ(comm().sendPacket(TDS_STATUS_EOM), -1);
    EXPECT_EQ(session.checkAlive(), -1);
    EXPECT_EQ(countErrors(session, TDS_ERR_DEAD_SESSION), 1);
}

// Unlike a read that times out, a closed connection cannot be resumed, so the dead bit is set
// along with error 7503.
TEST_F(PacketTest, APeerThatClosedMarksTheSessionDead)
{
    closePeer();
    char out[4];
    EXPECT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 4, out, nullptr, nullptr), -1);
    EXPECT_NE(session.state & TDS_STATE_DEAD, 0u);
    ASSERT_GE(errors.list().count(), 1u);
    EXPECT_EQ(errors.list().element(0)->messageNumber(), 7503);
}

// A session with a failover list whose reconnect the test controls.
class FailoverSession : public TestSession {
public:
    // Stands in for the real connect: it opens nothing, records how it was called and returns what
    // the test put into result.
    int tdsConnect(int announce, int useFailover) override
    {
        ++connects;
        lastAnnounce = announce;
        lastUseFailover = useFailover;
        return result;
    }
    int connects = 0;
    // Starts at -1, which differs from the 0 and 1 expected later, so an argument that was never
    // passed on is noticed.
    int lastAnnounce = -1;
    int lastUseFailover = -1;
    int result = 0;
};

// Runs the four combinations of reconnecting allowed or not and the reconnect succeeding or
// failing. The send returns -6 in all of them, because the request is lost even over a new
// connection and has to be issued again. The return code does not tell whether the session lives;
// the dead bit does.
TEST(PacketFailover, ABrokenSendWithFailoverReconnectsAndLosesTheRequest)
{
    VoErrorListScope scope;
    for (int allowed : {0, 1}) {
        for (int reconnect : {0, -1}) {
            FailoverSession s;
            ASSERT_EQ(s.addFailoverAddress("127.0.0.1,1"), VO_OK);
            ASSERT_EQ(s.initialize(), 0);
            int fds[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            auto* holder = new BaseSocket(nullptr);
            ASSERT_EQ(holder->createSocket(), VO_OK);
            static_cast<VoTCPIP*>(holder->socket())->attachDescriptor(fds[0]);
            // Hands the holder over to the packet layer; the test does not delete it.
            s.communication().adoptSocketHolder(holder);
            ::close(fds[1]);
            s.communication().setReconnectAllowed(allowed);
            s.result = reconnect;
            Bytes data(10, 'x');
            // Ten bytes stay in the send buffer, so the closed peer is not noticed until the send
            // below.
            ASSERT_EQ(s.communication().writeBytes(data.data(), 10, TDS_PKT_NORMAL), 0);
            EXPECT_EQ(s.communication().sendPacket(TDS_STATUS_EOM), -6);
            EXPECT_EQ(s.connects, allowed);
            if (allowed != 0) {
                EXPECT_EQ(s.lastAnnounce, 0);
                EXPECT_EQ(s.lastUseFailover, 1);
            }
            bool dead = (s.state & TDS_STATE_DEAD) != 0;
            // The session is dead only when a reconnect was tried and failed. With reconnecting
            // off, the bit stays clear in spite of the broken connection.
            EXPECT_EQ(dead, allowed != 0 && reconnect != 0);
        }
    }
}

// ENVCHANGE packet-size entry ("new", "old").
Bytes envChange(std::initializer_list<std::pair<int, std::string>> entries)
{
    // An entry gets its type, the new value behind a length byte, and a zero for an empty old
    // value. The result is the token as it stands on the wire, with a two-byte length, low byte
    // first.
    Bytes body;
    for (const auto& e : entries) {
        body.push_back(static_cast<uint8_t>(e.first));
        body.push_back(static_cast<uint8_t>(e.second.size()));
        body.insert(body.end(), e.second.begin(), e.second.end());
        body.push_back(0);
    }
    Bytes t = {TDS_TOKEN_ENVCHANGE, static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size() >> 8)};
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// The size change arrives while later bytes are already buffered: the first three bytes of a DONE
// in the same packet, its other six in the next, and a further message behind that. Changing the
// buffers has to carry all of it over and keep the read position.
TEST_F(PacketTest, APacketSizeChangeKeepsTheCurrentPacketAndWhatFollows)
{
    Bytes env = envChange({{1, "pubs2"}, {4, "2048"}});
    Bytes doneToken = done(0xFD, 0x10);
    Bytes first = cat({env, Bytes(doneToken.begin(), doneToken.begin() + 3)});
    Bytes second(doneToken.begin() + 3, doneToken.end());
    writeAll(peer, cat({packet(4, 0, first), packet(4, 1, second), packet(4, 1, text("zz"))}));
    TDSToken* t = nullptr;
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, t, nullptr), 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tokenByte(), TDS_TOKEN_ENVCHANGE);
    ASSERT_EQ(session.handleEnvChange(t), 0);
    t->release();
    EXPECT_STREQ(session.databaseName, "pubs2");
    // The setting follows the announced size in units of 512: 2048 / 512 = 4. The receive buffer
    // becomes 16 packets, again 32768 bytes.
    EXPECT_EQ(session.packetSizeSetting, 4);
    EXPECT_EQ(comm().packetSize(), 2048u);
    EXPECT_EQ(comm().receiveCapacity(), 16u * 2048u);
    EXPECT_EQ(comm().sendCapacity(), 2048u);
    TDSToken* d = nullptr;
    closePeer(); // everything left is already in the buffer
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, d, nullptr), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tokenByte(), TDS_TOKEN_DONE);
    // The eight body bytes come from both packets, so a match proves that neither the buffered
    // tail nor the next header was mistaken for data.
    EXPECT_EQ(Bytes(d->bodyStart(), d->bodyStart() + 8), Bytes(doneToken.begin() + 1, doneToken.end()));
    d->release();
    char zz[2];
    uint32_t got = 0;
    // DONE ended its message, so this read starts the next one, which was buffered before the
    // change as well.
    ASSERT_EQ(comm().readBytes(TDS_TIMEOUT_DEFAULT, 2, zz, &got, nullptr), 0);
    EXPECT_EQ(std::string(zz, got), "zz");
}

// An accepted size is used exactly, while the setting is rounded down to units of 512: 1000 gives
// 1, and 65535 gives 127. Text that is empty, has trailing letters or lies out of range fails with
// one error and leaves size and setting as they were.
TEST_F(PacketTest, AnnouncedPacketSizes)
{
    struct Case { const char* text; int rc; int32_t setting; uint32_t size; };
    const Case cases[] = {
        {"1000", 0, 1, 1000},       // the buffers hold what the server sends
        {"65535", 0, 127, 65535},
        {"512", 0, 1, 512},
        {"70000", -1, 1, 512},
        {"100", -1, 1, 512},
        {"12ab", -1, 1, 512},
        {"", -1, 1, 512},
    };
    for (const Case& c : cases) {
        // An earlier case may have changed the setting (65535 leaves 127), so it goes back to
        // 512-byte packets before the new connection.
        session.packetSizeSetting = 1;
        reconnectPair();
        writeAll(peer, packet(4, 1, envChange({{4, c.text}})));
        TDSToken* t = nullptr;
        ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, t, nullptr), 0) << c.text;
        EXPECT_EQ(session.handleEnvChange(t), c.rc) << c.text;
        t->release();
        EXPECT_EQ(session.packetSizeSetting, c.setting) << c.text;
        EXPECT_EQ(comm().packetSize(), c.size) << c.text;
        EXPECT_EQ(countErrors(session, TDS_ERR_PACKET_SIZE), c.rc == 0 ? 0 : 1) << c.text;
        session.errors().clear();
    }
}

// A copy that asks for more than the cursor holds fails with -10, posts an error and consumes
// nothing.
TEST_F(PacketTest, CopyFromCursorIsBounded)
{
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    TDSCursor none;
    EXPECT_EQ(comm().copyFromCursor(none, 6, out), -10);
    // The failed copy zeroed the first four bytes of the output and no more, though six were asked
    // for; the nines behind them are untouched.
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0, 0, 0, 0, 9, 9}));
    const uint8_t data[3] = {1, 2, 3};
    TDSCursor c(data, 3);
    EXPECT_EQ(comm().copyFromCursor(c, 4, out), -10);
    // Copying nothing is a success and posts no error, so the count at the end is 2, from the two
    // oversized requests.
    EXPECT_EQ(comm().copyFromCursor(c, 0, out), 0);
    EXPECT_EQ(comm().copyFromCursor(c, 2, out), 0);
    // The failed request for four bytes did not move the cursor, so this copy starts at the first
    // byte and leaves one of the three.
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(c.remaining(), 1u);
    EXPECT_EQ(countErrors(session, TDS_ERR_INVALID), 2);
}

} // namespace
