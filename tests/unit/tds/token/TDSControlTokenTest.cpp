// Control and information tokens: what each parse records, the builders of
// the tokens the session sends, name lists stepped inside their body, and
// tokens read off the wire into their classes.
#include "tests/unit/tds/TDSTokenTestFeed.h"
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSInfoToken.h"
#include "tds/token/TDSNameToken.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tokentest;

// The returned pointer is borrowed: the TokenPtr still owns the object, so the pointer is valid
// only as long as t is. EXPECT is used because gtest's ASSERT macros need a function that returns
// void; a wrong class therefore records a failure and hands back null, which a caller would then
// dereference.
template <typename T>
T* as(const TokenPtr& t)
{
    auto* p = dynamic_cast<T*>(t.get());
    EXPECT_NE(p, nullptr);
    return p;
}

TEST(TDSControlTokenTest, DoneFamily)
{
    // The three token bytes share one class and one layout, so the object has to remember which
    // byte it was read under.
    for (uint8_t b : {uint8_t{0xFD}, uint8_t{0xFE}, uint8_t{0xFF}}) {
        TokenPtr t = newTokenFor(b);
        auto* d = as<TDSDoneToken>(t);
        // The body is little-endian: two bytes of status (0x11), two of transaction state (3),
        // four of row count. FE FF FF FF must come out as -2, so the count is signed.
        ASSERT_EQ(feed(*t, b, {0x11, 0x00, 0x03, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}), 0);
        EXPECT_EQ(d->tokenByte(), b);
        EXPECT_EQ(d->status(), 0x11);
        EXPECT_EQ(d->transactionState(), TDS_DONE_TRAN_ABORTED);
        EXPECT_EQ(d->rowCount(), -2);
    }
    // Built: the token byte and eight bytes, no length field.
    TDSDoneToken done;
    ASSERT_EQ(done.setDone(0, 0, 0), 0);
    EXPECT_EQ(wire(done), (Bytes{0xFD, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The same object is built a second time, so the new fields have to replace the old ones. The
    // flag 0x10 and the count 7 each sit in the low byte of their field.
    ASSERT_EQ(done.setDone(TDS_DONE_COUNT, 0, 7), 0);
    EXPECT_EQ(wire(done), (Bytes{0xFD, 0x10, 0, 0, 0, 7, 0, 0, 0}));
    EXPECT_EQ(done.rowCount(), 7);
}

TEST(TDSControlTokenTest, ServerMessagesEedVersusError)
{
    // The tail is common to both forms: a two-byte text length (11), the text, the server name and
    // the procedure name each behind a one-byte length, and a two-byte line number. The zero
    // length for the procedure makes its pointer null rather than an empty string.
    const Bytes tail = cat({{11, 0}, text("no such tab"), {3}, text("srv"), {0}, {42, 0}});
    // D0 00 00 00 is message 208, followed by state 1, class 16 and a five-byte SQL state. The
    // status byte and the two-byte transaction state stand between that and the tail.
    const Bytes eed = cat({{0xD0, 0, 0, 0, 1, 16, 5}, text("42S02"), {0x01, 0x00, 0x00}, tail});
    const Bytes error = cat({{0xD0, 0, 0, 0, 1, 16}, tail});
    for (uint8_t b : {uint8_t{0xE5}, uint8_t{0xAA}, uint8_t{0xAB}}) {
        TokenPtr t = newTokenFor(b);
        auto* m = as<TDSEEDToken>(t);
        ASSERT_EQ(feed(*t, b, b == 0xE5 ? eed : error), 0) << std::hex << int(b);
        EXPECT_EQ(m->form(), b == 0xE5 ? 0 : 1);
        EXPECT_EQ(m->messageNumber(), 208);
        EXPECT_EQ(m->state(), 1);
        EXPECT_EQ(m->messageClass(), 16);
        EXPECT_EQ(str(m->text(), m->textLength()), "no such tab");
        EXPECT_EQ(str(m->message().serverName, m->message().serverNameLength), "srv");
        EXPECT_EQ(m->message().procedureName, nullptr);
        EXPECT_EQ(m->message().line, 42);
        // The three fields only the EED form has.
        EXPECT_EQ(str(m->message().sqlState, m->message().sqlStateLength), b == 0xE5 ? "42S02" : "");
        EXPECT_EQ(m->message().status, b == 0xE5 ? 1 : 0);
    }
    // Read with the other form's layout, each body is malformed.
    EXPECT_EQ(feed(*newTokenFor(0xAA), 0xAA, eed), -1);
    // Here the text length 11 is taken for the SQL state's length, which swallows the zero and "no
    // such ta". The status becomes 'b', the next two bytes go to the transaction state, and "rv"
    // is read as a text length of 30322, far past the body. In the opposite mix-up above, 5 and
    // '4' form the length 13317.
    EXPECT_EQ(feed(*newTokenFor(0xE5), 0xE5, error), -1);
}

TEST(TDSControlTokenTest, EnvChangeWithTwoEntries)
{
    // Each entry is a type byte, then the new value and then the old one, both behind a one-byte
    // length. The new value comes first, so swapping the two would report "master" as the database
    // just entered.
    const Bytes body = cat({{1, 5}, text("pubs2"), {6}, text("master"), {4, 4}, text("2048"), {3}, text("512")});
    TokenPtr t = newTokenFor(TDS_TOKEN_ENVCHANGE);
    auto* e = as<TDSENVChangeToken>(t);
    ASSERT_EQ(feed(*t, TDS_TOKEN_ENVCHANGE, body), 0);
    EXPECT_EQ(e->entryCount(), 2u);
    // Parsing counts the entries but selects none: nextEntry has to be called before the type and
    // values are read. The flag stays 1 while an entry is still ahead and drops to 0 once the last
    // one is selected.
    EXPECT_EQ(e->moreEntries(), 1);
    ASSERT_EQ(e->nextEntry(), 1);
    EXPECT_EQ(e->entryType(), TDS_ENV_DATABASE);
    EXPECT_EQ(str(e->newValue(), e->newValueLength()), "pubs2");
    EXPECT_EQ(str(e->oldValue(), e->oldValueLength()), "master");
    EXPECT_EQ(e->moreEntries(), 1);
    ASSERT_EQ(e->nextEntry(), 1);
    EXPECT_EQ(e->entryType(), TDS_ENV_PACKET_SIZE);
    EXPECT_EQ(str(e->newValue(), e->newValueLength()), "2048");
    EXPECT_EQ(str(e->oldValue(), e->oldValueLength()), "512");
    EXPECT_EQ(e->moreEntries(), 0);
    EXPECT_EQ(e->nextEntry(), 0);

    // An old value that reaches past the body fails the parse; an empty
    // body has no entries; reinit restores the flag.
    EXPECT_EQ(feed(*t, TDS_TOKEN_ENVCHANGE, {1, 1, 'a', 9, 'b'}), -1);
    // The type and the new value "a" were readable, but the old value claims nine bytes where one
    // is left. The failure voids the whole list, so nothing can be stepped to.
    EXPECT_EQ(e->nextEntry(), 0);
    ASSERT_EQ(feed(*t, TDS_TOKEN_ENVCHANGE, {}), 0);
    EXPECT_EQ(e->moreEntries(), 0);
    // After reinit the flag is 1 although there is no entry, so it does not prove that one exists.
    // Only the result of nextEntry tells.
    e->reinit();
    EXPECT_EQ(e->moreEntries(), 1);
    EXPECT_EQ(e->nextEntry(), 0);
}

TEST(TDSControlTokenTest, LoginAckAndCapability)
{
    TokenPtr t = newTokenFor(0xAD);
    auto* ack = as<TDSLoginAckToken>(t);
    // The layout is status, four version bytes, a name behind its length byte, then four bytes of
    // program version. The name's length decides where the program version starts.
    ASSERT_EQ(feed(*t, 0xAD, cat({{5, 5, 0, 0, 0, 7}, text("testsrv"), {15, 7, 0, 1}})), 0);
    EXPECT_EQ(ack->status(), 5);
    EXPECT_EQ(ack->tdsVersion()[0], 5);
    EXPECT_EQ(str(ack->programName(), ack->programNameLength()), "testsrv");
    EXPECT_EQ(Bytes(ack->programVersion(), ack->programVersion() + 4), (Bytes{15, 7, 0, 1}));

    const uint8_t request[12] = {0x60, 0x09, 0x01, 0x87, 0xE9, 0x08, 0x01, 0xBE, 0x49, 0x0C, 0x22, 0x16};
    const uint8_t response[12] = {};
    TDSCapabilityToken cap;
    ASSERT_EQ(cap.setBitmaps(1, request, 2, response), 0);
    // The body length 28 is two blocks of 14, each a type byte, a length byte and 12 bitmap bytes.
    EXPECT_EQ(wire(cap), cat({{0xE2, 28, 0, 1, 12}, Bytes(request, request + 12), {2, 12}, Bytes(12, 0)}));
    EXPECT_EQ(cap.requestLength(), 12);
    EXPECT_EQ(cap.responseType(), 2);
    // Bit n is bit n % 8 of byte 11 - n / 8.
    EXPECT_EQ(cap.hasRequestBit(59), 1); // 0xE9, bit 3
    EXPECT_EQ(cap.hasRequestBit(0), 0);  // 0x16, bit 0
    EXPECT_EQ(cap.hasRequestBit(1), 1);
    // Bits 93 to 95 fall in byte 11 - 11 = 0, which is 0x60: bits 5 and 6 are set, bit 7 is not.
    // Bit 96 would fall in byte -1, so the lookup has to be bounded by the bitmap's length.
    EXPECT_EQ(cap.hasRequestBit(93), 1); // bigdatetime
    EXPECT_EQ(cap.hasRequestBit(94), 1); // bigtime
    EXPECT_EQ(cap.hasRequestBit(95), 0);
    EXPECT_EQ(cap.hasRequestBit(96), 0); // beyond the bitmap
    EXPECT_EQ(cap.hasResponseBit(1), 0);
    // The response bitmap is optional: with null its whole block is left out, and 1 + 1 + 12 = 14
    // bytes remain. The request bitmap is required, and null for it answers -10.
    ASSERT_EQ(cap.setBitmaps(1, request, 2, nullptr), 0);
    EXPECT_EQ(cap.bodyLength(), 14u);
    EXPECT_EQ(cap.responseBitmap(), nullptr);
    EXPECT_EQ(cap.setBitmaps(1, nullptr, 2, nullptr), -10);

    // A server's bitmap of another length is read from its own last byte.
    TokenPtr s = newTokenFor(TDS_TOKEN_CAPABILITY);
    auto* sc = as<TDSCapabilityToken>(s);
    // The response block (type 2) comes first here, so blocks are told apart by type and not by
    // position. In the three-byte request map, bit 0 is in the last byte (0x01) and bit 23 is the
    // top bit of the first (0x80).
    ASSERT_EQ(feed(*s, TDS_TOKEN_CAPABILITY, {2, 2, 0, 0, 1, 3, 0x80, 0x00, 0x01}), 0);
    EXPECT_EQ(sc->hasRequestBit(0), 1);
    EXPECT_EQ(sc->hasRequestBit(23), 1);
    EXPECT_EQ(sc->hasRequestBit(22), 0);
    // The block announces 14 bitmap bytes and only two follow.
    EXPECT_EQ(feed(*s, TDS_TOKEN_CAPABILITY, {1, 14, 0, 0}), -1);
}

TEST(TDSControlTokenTest, MessageOptionLogoutAndReturnStatus)
{
    TDSMSGToken msg;
    ASSERT_EQ(msg.setMessage(1, TDS_MSG_ID_SECURITY_SESSION), 0);
    EXPECT_EQ(wire(msg), (Bytes{0x65, 3, 1, 11, 0}));
    EXPECT_EQ(msg.messageId(), 11);
    // The parameter tokens it holds are released by clear.
    auto* fmt = new TDSDataFmtToken(0xEC);
    // One reference is for the test and one for the message. setParamFormat takes over the
    // caller's reference without adding its own, so the count stays 2; clear gives that one back,
    // and the test's release is the last.
    fmt->addRef();
    fmt->addRef();
    msg.setParamFormat(fmt);
    EXPECT_EQ(fmt->refCount(), 2u);
    msg.clear();
    EXPECT_EQ(msg.paramFormat(), nullptr);
    EXPECT_EQ(fmt->release(), 0u); // the last reference deletes it

    TDSOptionCMDToken opt;
    const uint8_t arg[4] = {0x00, 0x80, 0x00, 0x00};
    ASSERT_EQ(opt.setOption(1, 2, 4, arg), 0);
    // The length 7 is three fixed bytes (command, option, argument length) plus the four argument
    // bytes.
    EXPECT_EQ(wire(opt), (Bytes{0xA6, 7, 0, 1, 2, 4, 0x00, 0x80, 0x00, 0x00}));
    EXPECT_EQ(opt.command(), 1);
    EXPECT_EQ(opt.option(), 2);
    EXPECT_EQ(opt.argumentLength(), 4);
    ASSERT_EQ(opt.setOption(3, 4, 0, nullptr), 0);
    EXPECT_EQ(wire(opt), (Bytes{0xA6, 3, 0, 3, 4, 0}));
    EXPECT_EQ(opt.argument(), nullptr);
    const Bytes big(256, 1);
    // The argument's length travels in a single byte, so 255 is the most it can state. The buffer
    // really holds 256 bytes, so the length alone causes the refusal.
    EXPECT_EQ(opt.setOption(3, 4, 256, big.data()), -10);
    opt.reinit();
    EXPECT_EQ(opt.fixedBodyLength(), 3u);
    EXPECT_EQ(TDSOptionCMDToken().parse(), -1); // no buffer

    TDSLogoutToken logout;
    ASSERT_EQ(logout.setOption(), 0);
    EXPECT_EQ(wire(logout), (Bytes{0x71, 0}));

    TokenPtr rs = newTokenFor(TDS_TOKEN_RETURNSTATUS);
    // The value is a signed little-endian integer with no length field before it: FA FF FF FF is
    // -6.
    ASSERT_EQ(feed(*rs, TDS_TOKEN_RETURNSTATUS, {0xFA, 0xFF, 0xFF, 0xFF}), 0);
    EXPECT_EQ(as<TDSReturnStatusToken>(rs)->value(), -6);
}

TEST(TDSControlTokenTest, ReturnValues)
{
    // For a refused body the expected name, type, lengths and value are all empty or zero, even
    // where the parse got past the datatype before it failed, as with 0x27 and its length 30.
    struct Case {
        const char* name;
        Bytes body;
        int rc;
        std::string param;
        uint8_t type;
        uint32_t maxLength;
        uint32_t dataLength;
        Bytes value;
    };
    // A body starts with the name behind its length byte, then five bytes, then the datatype,
    // which decides what follows. For NUMN, 17, 38, 2, 3 are maximum length, precision, scale and
    // data length, so three value bytes remain. For TEXT, 0, 1, 0, 0 is the maximum 256.
    const std::vector<Case> cases = {
        {"INTN: a length byte and a data-length byte",
         cat({{3}, text("@rc"), {1, 0, 0, 0, 0, 0x26, 4, 4, 0x2A, 0, 0, 0}}), 0, "@rc", 0x26, 4, 4,
         {0x2A, 0, 0, 0}},
        {"INTN NULL", {0, 1, 0, 0, 0, 0, 0x26, 4, 0}, 0, "", 0x26, 4, 0, {}},
        {"INT4: neither", {0, 1, 7, 0, 0, 0, 0x38, 0x2A, 0, 0, 0}, 0, "", 0x38, 4, 4, {0x2A, 0, 0, 0}},
        {"NUMN: length, precision, scale, data length",
         {0, 1, 0, 0, 0, 0, 0x6C, 17, 38, 2, 3, 0, 0x01, 0x02}, 0, "", 0x6C, 17, 3, {0, 1, 2}},
        {"TEXT: 4-byte lengths", {0, 0, 0, 0, 0, 0, 0x23, 0, 1, 0, 0, 2, 0, 0, 0, 'h', 'i'}, 0, "", 0x23, 256, 2,
         text("hi")},
        {"0x24: the position alone", {0, 0, 0, 0, 0, 0, 0x24}, 0, "", 0x24, 0, 0, {}},
        {"an unlisted datatype", {0, 0, 0, 0, 0, 0, 0x2A, 1, 1, 0}, -1, "", 0, 0, 0, {}},
        {"a data length past the body", {0, 0, 0, 0, 0, 0, 0x27, 30, 9, 'a'}, -1, "", 0, 0, 0, {}},
        {"a fixed value cut short", {0, 0, 0, 0, 0, 0, 0x3D, 1, 2, 3}, -1, "", 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        // A fresh token per case keeps one case's fields from passing as the result of the next.
        TokenPtr t = newTokenFor(0xAC);
        auto* rv = as<TDSReturnValueToken>(t);
        ASSERT_EQ(feed(*t, 0xAC, c.body), c.rc) << c.name;
        EXPECT_EQ(str(rv->name(), rv->nameLength()), c.param) << c.name;
        EXPECT_EQ(rv->datatype(), c.type) << c.name;
        EXPECT_EQ(rv->getMaxLength(), c.maxLength) << c.name;
        EXPECT_EQ(rv->getDataLength(), c.dataLength) << c.name;
        // value() may be null, as for a NULL; the check avoids building a range from it and
        // compares as empty instead.
        Bytes got = rv->value() != nullptr ? Bytes(rv->value(), rv->value() + rv->getDataLength()) : Bytes{};
        EXPECT_EQ(got, c.value) << c.name;
    }
}

TEST(TDSControlTokenTest, NameListsAndControl)
{
    TokenPtr t = newTokenFor(0xA0);
    auto* names = as<TDSCOLNameToken>(t);
    ASSERT_EQ(feed(*t, 0xA0, {1, 'a', 0, 2, 'b', 'c'}), 0);
    EXPECT_EQ(names->nameCount(), 3);
    // Names are numbered from 1, and selectName answers 1 when the name exists and 0 when it does
    // not.
    ASSERT_EQ(names->selectName(2), 1);
    EXPECT_EQ(names->selectedName(), nullptr); // the empty name is still counted
    EXPECT_EQ(names->selectedNameLength(), 0);
    ASSERT_EQ(names->selectName(3), 1);
    EXPECT_EQ(str(names->selectedName(), names->selectedNameLength()), "bc");
    EXPECT_EQ(names->selectName(4), 0);
    // A length byte that jumps past the end of the body.
    EXPECT_EQ(feed(*t, 0xA0, {1, 'a', 5, 'x'}), -1);
    // The first name "a" was well formed and the parse before had found three names, yet a failed
    // parse leaves none of either.
    EXPECT_EQ(names->nameCount(), 0);
    EXPECT_EQ(names->selectName(1), 0);

    TokenPtr tab = newTokenFor(0xA4);
    ASSERT_EQ(feed(*tab, 0xA4, {2, 't', '1'}), 0);
    uint8_t n = 0;
    // The name lies inside the token's body with no terminator, so it can be used only together
    // with the length written to n.
    const uint8_t* tabName = as<TDSTabNameToken>(tab)->name(1, &n);
    EXPECT_EQ(str(tabName, n), "t1");

    TokenPtr alt = newTokenFor(0xA7);
    auto* an = as<TDSALTNameToken>(alt);
    // The two-byte compute id comes before the names. An id with no names is valid, but a body of
    // one byte is too short for the id.
    ASSERT_EQ(feed(*alt, 0xA7, {3, 0}), 0);
    EXPECT_EQ(an->computeId(), 3);
    EXPECT_EQ(an->nameCount(), 0);
    ASSERT_EQ(feed(*alt, 0xA7, {4, 0, 3, 's', 'u', 'm'}), 0);
    EXPECT_EQ(an->computeId(), 4);
    EXPECT_EQ(an->nameCount(), 1);
    EXPECT_EQ(feed(*alt, 0xA7, {4}), -1);

    // CONTROL and ALTCONTROL parse alike.
    for (uint8_t b : {uint8_t{0xAE}, uint8_t{0xAF}}) {
        TokenPtr c = newTokenFor(b);
        auto* ctl = as<TDSControlToken>(c);
        ASSERT_EQ(feed(*c, b, {2, 'f', 'm', 0}), 0);
        // "fm" and the empty format after it both count. firstFormat points past the length byte,
        // while body still points at it.
        EXPECT_EQ(ctl->formatCount(), 2u);
        EXPECT_EQ(ctl->body(), ctl->bodyStart());
        EXPECT_EQ(ctl->firstFormat(), ctl->bodyStart() + 1);
        EXPECT_EQ(feed(*c, b, {3, 'f'}), -1);
    }
}

// Tokens read off the wire land in their classes, parsed; a malformed body
// is refused by the reader and the object goes back to its pool.
class WireTokenTest : public tdstest::PairFixture {};

TEST_F(WireTokenTest, ReadTokensArriveParsedInTheirClasses)
{
    const Bytes reply = cat({{0xE3, 9, 0, 1, 3}, text("db1"), {3}, text("old"),
                             {0xAD, 11, 0, 5, 5, 0, 0, 0, 1, 'x', 15, 0, 0, 0},
                             {0xFD, 0x10, 0, 0, 0, 2, 0, 0, 0}});
    // All three tokens go out in one packet, so each read has to stop exactly at its token's end.
    // The first two carry their length (9 and 11), while DONE has none and is sized by its type.
    tdstest::writeAll(peer, tdstest::packet(4, 1, reply));
    TDSToken* t = nullptr;
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, t, nullptr), 0);
    auto* env = dynamic_cast<TDSENVChangeToken*>(t);
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(env->nextEntry(), 1);
    EXPECT_EQ(str(env->newValue(), env->newValueLength()), "db1");
    // env points to the same object as t, so it must not be used after this release. The reference
    // that readToken hands out is the caller's to give back.
    t->release();
    t = nullptr;
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, t, nullptr), 0);
    auto* ack = dynamic_cast<TDSLoginAckToken*>(t);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->programVersion()[0], 15);
    t->release();
    t = nullptr;
    ASSERT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, t, nullptr), 0);
    auto* done = dynamic_cast<TDSDoneToken*>(t);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->rowCount(), 2);
    t->release();

    // A name list whose length byte jumps past its body.
    tdstest::writeAll(peer, tdstest::packet(4, 1, Bytes{0xA0, 3, 0, 1, 'a', 7}));
    t = nullptr;
    EXPECT_EQ(comm().readToken(TDS_TIMEOUT_DEFAULT, t, nullptr), -1);
    // On failure the caller gets no token and so has nothing to release. The error record carries
    // the offending token byte as its native error, and the pool count of 1 shows that the reader
    // returned the object itself.
    EXPECT_EQ(t, nullptr);
    TDSErrorRecord* r = tdstest::findError(session, TDS_ERR_MALFORMED_TOKEN);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->nativeError(), 0xA0);
    EXPECT_EQ(comm().poolCount(TDS_CLASS_COLNAME), 1u);
}

} // namespace
