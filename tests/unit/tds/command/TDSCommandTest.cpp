// Building and sending commands over a socket pair: the LANGUAGE and DBRPC
// wire forms with and without parameters, option commands, the outgoing
// token list, the send of an empty queue, packet sizes, bad arguments and
// a dead session.
#include "tests/unit/tds/TDSCommandTestUtil.h"

#include "tds/TDSCapability.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSDBRPCToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDataToken.h"
#include "tds/token/TDSLanguageToken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace cmdtest;
using tdstest::cat;
using tdstest::countErrors;

// Each wire test queues the canned reply with serve before anything is sent, since the same thread
// executes the command and would otherwise have no answer to read. It then takes the request off
// the peer end with readRequest and compares it with bytes built by hand. The fixture's helpers
// put two parameters on the command and build the format and value tokens expected for them, so
// that both sides of the comparison come from separate code. The later CommandObjectTest cases use
// statements and tokens directly, with no session, to check reference counts, slots and body
// bytes.
class CommandTest : public CommandFixture {
protected:
    // Adds an INTN(4) and a VARCHAR(10) parameter, bound by name.
    void addTwoParameters(int32_t value, const char* text)
    {
        // A failed ASSERT here returns from this helper only, not from the test that called it.
        // The first two tdsParam arguments are the number of parameters and the position, counted
        // from 1.
        TDSParamFormat f1;
        f1.name = "@0001";
        f1.datatype = TDS_INTN;
        f1.length = 4;
        ASSERT_EQ(session.tdsParam(2, 1, command, &f1, TDS_INTN, &value, 4, 0), 0);
        TDSParamFormat f2;
        f2.name = "@0002";
        f2.datatype = TDS_VARCHAR;
        f2.length = 10;
        ASSERT_EQ(session.tdsParam(2, 2, command, &f2, TDS_VARCHAR, text, static_cast<uint32_t>(std::strlen(text)), 0),
                  0);
        // Building the parameters is not enough: with this count at zero the text goes out alone,
        // as a later test checks.
        command->parameterCount = 2;
    }
    static Bytes narrowFormatOfTwo()
    {
        // The body is built first because the token's length field counts only the bytes that
        // follow it.
        Bytes body;
        put16(body, 2);
        for (const char* n : {"@0001", "@0002"}) {
            putText8(body, n);
            body.push_back(0);      // status
            put32(body, 0);         // user type
            // Index 4 is the last character of the name, so "@0001" picks the integer and "@0002"
            // the VARCHAR.
            body.push_back(n[4] == '1' ? TDS_INTN : TDS_VARCHAR);
            body.push_back(n[4] == '1' ? 4 : 10);
            body.push_back(0);      // locale
        }
        Bytes t{0xEC};
        put16(t, static_cast<uint32_t>(body.size()));
        t.insert(t.end(), body.begin(), body.end());
        return t;
    }
    static Bytes valuesOfTwo(int32_t value, const std::string& text)
    {
        // A PARAMS token has no length field of its own; only the values carry prefixes. For -7
        // and "abc" the bytes after the token are 4, F9 FF FF FF, 3, 'a', 'b', 'c'.
        Bytes t{TDS_TOKEN_PARAMS, 4};
        put32(t, static_cast<uint32_t>(value));
        t.push_back(static_cast<uint8_t>(text.size()));
        t.insert(t.end(), text.begin(), text.end());
        return t;
    }
};

TEST_F(CommandTest, LanguageGoesOutAsTokenLengthStatusAndText)
{
    serve(done(0));
    EXPECT_EQ(execute("select 1"), TDS_END);
    Request r = readRequest(peer);
    // The four-byte length counts the status byte and the text, 1 + 8 = 9. The final 0 is the
    // status: no parameters follow.
    Bytes expected{0x21, 9, 0, 0, 0, 0};
    Bytes text = bytesOf("select 1");
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(r.payload, expected);
    // An ASSERT, because the next lines index the first packet.
    ASSERT_EQ(r.types.size(), 1u);
    EXPECT_EQ(r.types[0], TDS_PKT_NORMAL);
    EXPECT_EQ(r.statuses[0], TDS_STATUS_EOM);
    EXPECT_EQ(errors.list().count(), 0u);
}

TEST_F(CommandTest, LanguageKeepsItsOwnCopyOfTheText)
{
    // The caller's text is overwritten and freed between queuing and the
    // send (as an asynchronous statement may): the wire carries the text
    // as it was when queued.
    std::string* text = new std::string("select 42");
    // The last argument 0 queues without sending, which leaves a gap in which the text can be
    // destroyed. The text length 0 has the string measured up to its terminator.
    ASSERT_EQ(session.tdsCommand(command, text->c_str(), 0, TDS_TOKEN_LANGUAGE, 0, 0), 0);
    std::fill(text->begin(), text->end(), 'X');
    delete text;
    serve(done(0));
    EXPECT_EQ(session.tdsExecuteCommands(command, TDS_RESULTS_FRESH), TDS_END);
    Request r = readRequest(peer);
    Bytes expected{0x21, 10, 0, 0, 0, 0};
    Bytes sent = bytesOf("select 42");
    expected.insert(expected.end(), sent.begin(), sent.end());
    EXPECT_EQ(r.payload, expected);
}

TEST_F(CommandTest, LanguageWithParametersCarriesTheFormatAndTheValues)
{
    addTwoParameters(-7, "abc");
    serve(done(0));
    // Type 33 is 0x21, the language token that opens the payload, and the last argument 1 sends
    // and reads the reply within this call.
    EXPECT_EQ(session.tdsCommand(command, "select @0001, @0002", 33, 0, 1), TDS_END);
    Request r = readRequest(peer);
    // The length is 1 + 19 = 20: it covers the status and the text but not the format and value
    // tokens behind them. Status 1 announces those parameters.
    Bytes expected{0x21, 20, 0, 0, 0, 1};
    Bytes text = bytesOf("select @0001, @0002");
    expected.insert(expected.end(), text.begin(), text.end());
    Bytes fmt = narrowFormatOfTwo();
    Bytes vals = valuesOfTwo(-7, "abc");
    expected.insert(expected.end(), fmt.begin(), fmt.end());
    expected.insert(expected.end(), vals.begin(), vals.end());
    EXPECT_EQ(r.payload, expected);

    // Executed again with new values: the values start over, the format is
    // built anew.
    addTwoParameters(9, "xy");
    serve(done(0));
    EXPECT_EQ(session.tdsCommand(command, "select @0001, @0002", 33, 0, 1), TDS_END);
    r = readRequest(peer);
    Bytes again{0x21, 20, 0, 0, 0, 1};
    again.insert(again.end(), text.begin(), text.end());
    // Only the values are rebuilt. The format bytes must match the first run exactly, so a
    // leftover from the earlier parameters would show up here.
    vals = valuesOfTwo(9, "xy");
    again.insert(again.end(), fmt.begin(), fmt.end());
    again.insert(again.end(), vals.begin(), vals.end());
    EXPECT_EQ(r.payload, again);
}

TEST_F(CommandTest, ParameterCountZeroSendsTheTextAloneEvenWithParametersBuilt)
{
    addTwoParameters(1, "a");
    command->parameterCount = 0;
    serve(done(0));
    EXPECT_EQ(session.tdsCommand(command, "select 2", 33, 0, 1), TDS_END);
    Request r = readRequest(peer);
    // Six bytes of token, length and status, then the eight characters of "select 2"; any
    // parameter token would make the payload longer.
    ASSERT_EQ(r.payload.size(), 6u + 8u);
    EXPECT_EQ(r.payload[5], 0); // status
}

TEST_F(CommandTest, RpcWithParametersSendsDbrpcThenWideFormatThenValuesLastWithEndOfMessage)
{
    // This flag switches the format token from 0xEC with a two-byte length to 0x20 with a
    // four-byte length and a wider status.
    session.serverCapabilityFlags[TDS_SCAP_WIDE_TOKENS] = 1;
    int32_t v = 5;
    TDSParamFormat f;
    f.name = "@p";
    f.datatype = TDS_INTN;
    f.length = 4;
    f.status = 1;
    ASSERT_EQ(session.tdsParam(1, 1, command, &f, TDS_INTN, &v, 4, 0), 0);
    command->parameterCount = 1;
    // The return status in the reply is what sets hasReturnStatus, checked at the end.
    serve(cat({returnStatus(0), done(TDS_TOKEN_DONEPROC, 0, 0, 0)}));
    EXPECT_EQ(session.tdsCommand(command, "sp_x", 230, TDS_RPC_HAS_PARAMS, 1), TDS_END);
    Request r = readRequest(peer);
    // The two-byte length is 7: one byte of name length, four of name and two of options. The
    // closing 2, 0 are the options that announce parameters.
    Bytes expected{0xE6, 7, 0, 4, 's', 'p', '_', 'x', 2, 0};
    Bytes fmtBody;
    put16(fmtBody, 1);
    putText8(fmtBody, "@p");
    put32(fmtBody, 1);          // status, 4 bytes in the wide form
    put32(fmtBody, 0);
    fmtBody.push_back(TDS_INTN);
    fmtBody.push_back(4);
    fmtBody.push_back(0);
    expected.push_back(0x20);
    put32(expected, static_cast<uint32_t>(fmtBody.size()));
    expected.insert(expected.end(), fmtBody.begin(), fmtBody.end());
    expected.push_back(TDS_TOKEN_PARAMS);
    expected.push_back(4);
    put32(expected, 5);
    EXPECT_EQ(r.payload, expected);
    EXPECT_EQ(r.statuses.back(), TDS_STATUS_EOM);
    EXPECT_EQ(command->hasReturnStatus, 1);
}

TEST_F(CommandTest, ProcedureNamesUpTo255BytesAreSentAndLongerOnesRefused)
{
    // 255 is the largest length that the one-byte name prefix can state.
    std::string name(255, 'p');
    serve(done(TDS_TOKEN_DONEPROC, 0, 0, 0));
    EXPECT_EQ(session.tdsCommand(command, name.c_str(), 230, 0, 1), TDS_END);
    Request r = readRequest(peer);
    ASSERT_GE(r.payload.size(), 4u);
    EXPECT_EQ(r.payload[0], 0xE6);
    // The sum is 258, sent low byte first as 2, 1, so both length bytes have to be combined.
    EXPECT_EQ(r.payload[1] | (r.payload[2] << 8), 1 + 255 + 2);
    EXPECT_EQ(r.payload[3], 255);

    std::string tooLong(256, 'p');
    EXPECT_LT(session.tdsCommand(command, tooLong.c_str(), 230, 0, 1), 0);
    EXPECT_EQ(countErrors(session, TDS_ERR_INVALID), 1);
    EXPECT_EQ(command->queuedCount(), 0u);
}

TEST_F(CommandTest, OptionCommandIsSentAndExecutedAtOnce)
{
    const uint8_t arg[4] = {0x00, 0x10, 0, 0};
    serve(done(0));
    EXPECT_EQ(session.tdsSetOption(command, 1, 2, 4, arg), TDS_END);
    Request r = readRequest(peer);
    // The length 7 is made of the command, the option and the argument length, one byte each, plus
    // the four argument bytes.
    EXPECT_EQ(r.payload, (Bytes{0xA6, 7, 0, 1, 2, 4, 0x00, 0x10, 0, 0}));
}

TEST_F(CommandTest, LongTextTravelsAcrossPackets)
{
    std::string sql = "select '" + std::string(9000, 'x') + "'";
    serve(done(0));
    EXPECT_EQ(execute(sql.c_str()), TDS_END);
    Request r = readRequest(peer);
    EXPECT_EQ(r.types.size(), 3u);
    // The statement has 8 + 9000 + 1 = 9009 characters, so the joined payload is 9015 bytes once
    // the packet headers are gone.
    ASSERT_EQ(r.payload.size(), 6 + sql.size());
    EXPECT_EQ(std::string(r.payload.begin() + 6, r.payload.end()), sql);
    // The last packet is left out, as it is the one to carry the end-of-message status. Writing i
    // + 1 < size also avoids wrapping below zero on an empty list.
    for (std::size_t i = 0; i + 1 < r.statuses.size(); ++i)
        EXPECT_EQ(r.statuses[i], 0);
}

TEST_F(CommandTest, AnEmptyQueueSendsNothingAndAnswersCancelled)
{
    EXPECT_EQ(session.sendCommand(command), TDS_CANCELLED);
    pollfd pfd{peer, POLLIN, 0};
    // Zero means that poll timed out after 50 ms with nothing to read on the peer's end.
    EXPECT_EQ(::poll(&pfd, 1, 50), 0);
}

TEST_F(CommandTest, PacketSizeInBytesOfTheSetting)
{
    struct Case {
        int32_t setting;
        uint32_t bytes;
    };
    // The setting counts units of 512 bytes: 4 gives 2048. Zero is raised to one unit, and 200 is
    // held at 127 units, 65024 bytes, because one more would be 65536 and overflow the 16-bit
    // length in a packet header.
    for (Case c : {Case{0, 512}, Case{1, 512}, Case{4, 2048}, Case{63, 32256}, Case{64, 32768}, Case{200, 65024}}) {
        session.packetSizeSetting = c.setting;
        EXPECT_EQ(session.packetSizeBytes(), c.bytes) << c.setting;
    }
}

TEST_F(CommandTest, BadArgumentsArePostedAndNothingIsQueued)
{
    EXPECT_EQ(session.tdsCommand(nullptr, "x", 33, 0, 0), TDS_FAIL);
    EXPECT_EQ(session.tdsCommand(command, nullptr, 33, 0, 0), TDS_FAIL);
    EXPECT_EQ(session.tdsCommand(command, "x", 99, 0, 0), TDS_FAIL);
    EXPECT_EQ(countErrors(session, TDS_ERR_INVALID), 3);
    // Parameters: a value pointer missing for a length, a value its length
    // prefix cannot carry, a fixed type of the wrong size.
    EXPECT_EQ(session.tdsParam(1, 1, command, nullptr, TDS_INTN, nullptr, 4, 0), TDS_FAIL);
    TDSParamFormat f;
    f.name = "@0001";
    f.datatype = TDS_VARCHAR;
    f.length = 255;
    // 300 bytes do not fit the one-byte length prefix of a VARCHAR, whose limit is 255.
    std::string big(300, 'v');
    EXPECT_LT(session.tdsParam(1, 1, command, &f, TDS_VARCHAR, big.data(), 300, 0), 0);
    int16_t small = 1;
    EXPECT_LT(session.tdsParam(1, 1, command, nullptr, TDS_INT4, &small, 2, 0), 0);
    EXPECT_EQ(countErrors(session, TDS_ERR_INVALID_PARAM), 3);
    // A parameter count without parameters built.
    TDSCMDStatement* other = nullptr;
    // A fresh statement is used so that no parameter tokens can be left from the calls above; its
    // count then claims a parameter that was never built.
    ASSERT_EQ(session.createCommand(&other), 0);
    other->attach(&session);
    other->parameterCount = 1;
    EXPECT_EQ(session.tdsCommand(other, "select @0001", 33, 0, 0), TDS_FAIL);
    EXPECT_EQ(other->queuedCount(), 0u);
    delete other;
    EXPECT_EQ(command->queuedCount(), 0u);
}

TEST_F(CommandTest, ADeadSessionRefusesAndDropsTheQueue)
{
    // Queued while the session is still alive, so the refusal below has something to drop.
    ASSERT_EQ(session.tdsCommand(command, "select 1", 33, 0, 0), 0);
    EXPECT_EQ(command->queuedCount(), 1u);
    session.state |= TDS_STATE_DEAD;
    EXPECT_EQ(session.tdsExecuteCommands(command, 0), TDS_FAIL);
    EXPECT_EQ(command->queuedCount(), 0u);
    EXPECT_EQ(countErrors(session, TDS_ERR_DEAD_SESSION), 1);
}

TEST_F(CommandTest, ABrokenSendWithoutFailoverFailsAndTheSessionIsDead)
{
    closePeer();
    EXPECT_LT(execute("select 1"), 0);
    EXPECT_NE(session.state & TDS_STATE_DEAD, 0u);
}

// ---------------------------------------------------------------------------
// The outgoing list and the token slots, without a wire

TEST(CommandObjectTest, QueueingATokenTwiceLeavesItOnceAtTheEnd)
{
    TDSCMDStatement c;
    auto* a = new TDSDoneToken();
    auto* b = new TDSDoneToken();
    // The test holds its own references, so the tokens outlive the list and their counts can still
    // be read after clearOutgoing.
    a->addRef();
    b->addRef();
    c.appendToken(a);
    c.appendToken(b);
    // Appending again moves the token from the front to the end, giving the order b, a, and must
    // not take a second list reference.
    c.appendToken(a);
    EXPECT_EQ(c.queuedCount(), 2u);
    EXPECT_EQ(c.oldestToken(), b);
    EXPECT_EQ(c.newestToken(), a);
    EXPECT_EQ(a->refCount(), 2u); // the caller's and the list's
    c.clearOutgoing();
    EXPECT_EQ(c.queuedCount(), 0u);
    EXPECT_EQ(a->refCount(), 1u);
    a->release();
    b->release();
}

TEST(CommandObjectTest, ConstructedAndResetStateAndSlotsReleaseTheirReferences)
{
    TDSCMDStatement c;
    EXPECT_EQ(c.state, TDS_CMD_READY);
    EXPECT_EQ(c.formatChanged, 1);
    EXPECT_EQ(c.fetchMode, TDS_FETCH_SESSION_DEFAULT);
    EXPECT_EQ(c.rowCount, -1);
    // The stored mode is still the session default; with no session attached the getter resolves
    // it to inline.
    EXPECT_EQ(c.getFetchMode(), TDS_FETCH_INLINE);
    EXPECT_EQ(c.getRowsPerBlock(), 50);
    EXPECT_EQ(c.getLastMessageNumber(), -1);
    EXPECT_EQ(c.getCursorStatus(), TDS_CURSOR_DEALLOCATED);

    auto* rs = new TDSReturnStatusToken();
    rs->addRef();           // the test's own
    rs->addRef();           // the slot's
    c.setReturnStatusToken(rs);
    rs->addRef();           // stored again: the slot keeps one reference
    // The slot takes over the caller's reference instead of adding one. The count is 3 before this
    // call, and letting go of the old occupant, here the same token, brings it to 2.
    c.setReturnStatusToken(rs);
    EXPECT_EQ(rs->refCount(), 2u);
    c.fetchMode = TDS_FETCH_CURSOR;
    c.rowCount = 5;
    c.state = TDS_CMD_FAILED;
    c.reset();
    EXPECT_EQ(rs->refCount(), 1u);
    EXPECT_EQ(c.returnStatusToken(), nullptr);
    EXPECT_EQ(c.state, TDS_CMD_READY);
    EXPECT_EQ(c.rowCount, -1);
    EXPECT_EQ(c.fetchMode, TDS_FETCH_SESSION_DEFAULT);
    rs->release();
}

TEST(CommandObjectTest, LanguageAndRpcTokensReadBack)
{
    TDSLanguageToken lang;
    const char* text = "select 1";
    ASSERT_EQ(lang.setText(1, text, 0), 0);
    EXPECT_EQ(lang.status(), 1);
    // The token reads back its own copy of the text.
    EXPECT_NE(lang.text(), text);
    EXPECT_EQ(std::string(lang.text(), lang.textLength()), "select 1");
    EXPECT_EQ(lang.textLength(), 8u);
    EXPECT_EQ(lang.setText(0, nullptr, 0), TDS_BAD_ARGUMENT);
    // A text taken over is read where it stands, and let go on clear (the
    // leak check sees it freed).
    char* owned = static_cast<char*>(ramAlloc(9));
    std::memcpy(owned, "select 2", 9);
    ASSERT_EQ(lang.adoptText(0, owned, 8), 0);
    EXPECT_EQ(lang.text(), owned);
    EXPECT_EQ(std::string(lang.text(), lang.textLength()), "select 2");
    lang.clear();
    EXPECT_EQ(lang.adoptText(0, nullptr, 0), TDS_BAD_ARGUMENT);

    TDSDBRPCToken rpc;
    ASSERT_EQ(rpc.setProcedure("sp_who", 0, TDS_RPC_HAS_PARAMS), 0);
    EXPECT_EQ(rpc.nameLength(), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rpc.name()), 6), "sp_who");
    EXPECT_EQ(rpc.options(), TDS_RPC_HAS_PARAMS);
    EXPECT_EQ(rpc.bodyLength(), 1u + 6u + 2u);
    EXPECT_EQ(rpc.setProcedure("", 0, 0), TDS_BAD_ARGUMENT);
}

TEST(CommandObjectTest, ParameterValuesTakeTheirLengthPrefixes)
{
    TDSDataToken p(TDS_TOKEN_PARAMS);
    // Four different bytes make the byte order visible: the body must start 4, 3, 2, 1.
    int32_t i = 0x01020304;
    ASSERT_EQ(p.writeValue(TDS_INT4, 0, &i), 0);               // fixed: its size, no prefix
    ASSERT_EQ(p.writeValue(TDS_VARCHAR, 2, "ok"), 0);          // 1-byte prefix
    ASSERT_EQ(p.writeValue(TDS_VARCHAR, 0, nullptr), 0);       // NULL
    ASSERT_EQ(p.writeValue(TDS_TEXT, 3, "abc"), 0);            // 4-byte prefix
    Bytes body(p.bodyStart(), p.bodyStart() + p.bodyLength());
    EXPECT_EQ(body, (Bytes{4, 3, 2, 1, 2, 'o', 'k', 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
    EXPECT_EQ(p.buffer()[0], TDS_TOKEN_PARAMS);
    // The 15 body bytes and the token byte make 16, with no length field between them.
    EXPECT_EQ(p.wireLength(), 1u + body.size());
    std::string big(256, 'b');
    EXPECT_EQ(p.writeValue(TDS_VARCHAR, 256, big.data()), TDS_BAD_ARGUMENT);
    EXPECT_EQ(p.writeValue(TDS_INT4, 2, &i), TDS_BAD_ARGUMENT);
    EXPECT_EQ(p.writeValue(TDS_VOID, 0, &i), TDS_BAD_ARGUMENT);
    EXPECT_EQ(p.writeValue(TDS_VARCHAR, 3, nullptr), TDS_BAD_ARGUMENT);
    // The refused writes must leave the body as it was, with no half-written prefix.
    EXPECT_EQ(p.bodyLength(), body.size());
    // After a send the held token is emptied for the next values.
    p.resetBody();
    EXPECT_EQ(p.bodyLength(), 0u);
    // Resetting empties the body but still remembers the 15 bytes it held.
    EXPECT_EQ(p.savedBodyLength(), body.size());
}

} // namespace
