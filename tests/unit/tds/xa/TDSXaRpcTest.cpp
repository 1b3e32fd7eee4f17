// The DTM procedure call of the XA layer against canned replies: what is
// sent (the procedure, the XID text and the flags) and how return status
// and output parameters become an XA code, hostile answers included.
#include "tests/unit/tds/TDSCommandTestUtil.h"

#include "tds/xa/TDSXa.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace cmdtest;
using tdstest::cat;

// Joins an XA connection to the session of CommandFixture, whose peer end plays the server: a test
// serves a canned reply, makes the call, then reads the request that was sent.
class XaRpcTest : public CommandFixture {
protected:
    void SetUp() override
    {
        CommandFixture::SetUp();
        // The name given here, "dsn", returns as the end of the XID text in the first test.
        ASSERT_EQ(xa.parseOpenString("-Ndsn"), 0);
        xa.setClientAPI(1, &session);
        xid.formatID = 0x1234;
        xid.gtridLength = 3;
        xid.bqualLength = 0;
        std::memcpy(xid.data, "\x01\x02\x03", 3);
    }
    void TearDown() override
    {
        // Detaches the session before the base class takes its connection down, so xa does not
        // keep a pointer to a session that is going away.
        xa.setClientAPI(0, nullptr);
        CommandFixture::TearDown();
    }
    static Bytes rpcParam(const std::string& label, int32_t value)
    {
        // One output parameter is a format of one column followed by its row; the single byte 4
        // ahead of the value is the value's length.
        return cat({paramFormat({{label, TDS_INTN, 4}}), row({Bytes{4}, int4(value)}, TDS_TOKEN_PARAMS)});
    }
    TDSXaConn xa;
    TDSXid xid{};
};

TEST_F(XaRpcTest, SendsTheProcedureWithTheXidTextAndFlags)
{
    // The reply is served before the call, so it is already waiting when callDtm() reads its
    // answer; the request is read only afterwards.
    serve(cat({returnStatus(0), done(TDS_TOKEN_DONEPROC, 0, 0, 0)}));
    EXPECT_EQ(xa.callDtm(TDSDtmOp::Begin, &xid, 1, TDSXaList::Begin), 0);
    const Request r = readRequest(peer);
    const std::string sent(r.payload.begin(), r.payload.end());
    EXPECT_NE(sent.find("$beginSybDtmXact"), std::string::npos);
    // Bytes 01 02 03 split into six-bit groups 0, 16, 8 and 3, written "0g83". The second part is
    // empty, hence the two underscores in a row.
    EXPECT_NE(sent.find("1234_0g83__:dsn"), std::string::npos);
    EXPECT_NE(sent.find("@mode"), std::string::npos);
    EXPECT_NE(sent.find("@flags"), std::string::npos);
}

TEST_F(XaRpcTest, AnswersBecomeXaCodes)
{
    const struct {
        const char* what;
        TDSDtmOp op;
        TDSXaList list;
        Bytes answer;
        int expected;
    } cases[] = {
        {"prepared", TDSDtmOp::Prepare, TDSXaList::Prepare, returnStatus(0), 0},
        {"read-only", TDSDtmOp::Prepare, TDSXaList::Prepare, returnStatus(-256), 3},
        {"unknown XID", TDSDtmOp::Commit, TDSXaList::Commit, returnStatus(-2), -4},
        {"duplicate", TDSDtmOp::Begin, TDSXaList::Begin, returnStatus(-3), -8},
        {"protocol", TDSDtmOp::Commit, TDSXaList::Commit, returnStatus(-4), -6},
        // A transaction status beside the return status makes rpcret 1:
        // no row of the end list takes it.
        {"state with xactstatus", TDSDtmOp::Detach, TDSXaList::End, cat({returnStatus(0), rpcParam("@xactstatus", 1)}),
         -3},
        {"rpc error", TDSDtmOp::Commit, TDSXaList::Commit, cat({returnStatus(1), rpcParam("@$rpcerror", -2)}), -3},
        {"rpc error twice", TDSDtmOp::Commit, TDSXaList::Commit,
         cat({returnStatus(1), rpcParam("@$rpcerror", 0), rpcParam("@$rpcerror", 0)}), -3},
        {"another label", TDSDtmOp::Commit, TDSXaList::Commit, cat({returnStatus(0), rpcParam("@other", 0)}), -3},
        {"no return status", TDSDtmOp::Commit, TDSXaList::Commit, Bytes{}, -3},
        {"two return statuses", TDSDtmOp::Commit, TDSXaList::Commit, cat({returnStatus(0), returnStatus(0)}), -3},
    };
    for (const auto& c : cases) {
        serve(cat({c.answer, done(TDS_TOKEN_DONEPROC, 0, 0, 0)}));
        EXPECT_EQ(xa.callDtm(c.op, &xid, 100, c.list), c.expected) << c.what;
        // Takes this round's request off the peer, so the next round does not find it still
        // unread.
        readRequest(peer);
    }
}

} // namespace
