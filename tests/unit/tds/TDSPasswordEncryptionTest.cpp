// The encrypted-password answer: FEAL-8 against its published values, the
// answer value for the password edge cases (read back by deciphering it),
// the bytes of the two token groups sent, refused challenges, the socket
// trace, and logins against the test server's password challenge.
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSLogin.h"
#include "tds/TDSPasswordEncryption.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace tdstest;

TEST(FealTest, MatchesThePublishedSubkeysAndCiphertext)
{
    const uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const uint8_t subkeys[32] = {0xDF, 0x3B, 0xCA, 0x36, 0xF1, 0x7C, 0x1A, 0xEC, 0x45, 0xA5, 0xB9,
                                 0xC7, 0x26, 0xEB, 0xAD, 0x25, 0x8B, 0x2A, 0xEC, 0xB7, 0xAC, 0x50,
                                 0x9D, 0x4C, 0x22, 0xCD, 0x47, 0x9B, 0xA8, 0xD5, 0x0C, 0xB5};
    const uint8_t cipher[8] = {0xCE, 0xEF, 0x2C, 0x86, 0xF2, 0x49, 0x07, 0x52};
    uint8_t k[32];
    // The schedule expands the 8-byte key into 32 bytes of subkeys, and the same schedule serves
    // both directions.
    fealKeySchedule(key, k);
    EXPECT_EQ(Bytes(k, k + 32), Bytes(subkeys, subkeys + 32));
    // The published ciphertext belongs to an all-zero plaintext. Input and output are the same
    // buffer, so the test also covers working in place.
    uint8_t block[8] = {};
    fealEncrypt8(k, block, block);
    EXPECT_EQ(Bytes(block, block + 8), Bytes(cipher, cipher + 8));
    fealDecrypt8(k, block, block);
    EXPECT_EQ(Bytes(block, block + 8), Bytes(8, 0));
}

// Reads an answer back into the padded block by undoing the passes: the
// first pass under the given row, then the eight passes of the challenge.
Bytes decipherAnswer(const TDSStringEncryption& e, const uint8_t c[8], std::size_t firstRow, const uint8_t* answer)
{
    // Skips the leading length byte and takes the 32 enciphered bytes; the password length in
    // answer[33] is not part of the block.
    Bytes block(answer + 1, answer + 33);
    for (int part = 0; part < 4; ++part) {
        // The block is four independent 8-byte parts, each with its own key out of every row used.
        uint8_t* b = block.data() + 8 * part;
        uint8_t k[32];
        // The passes come off in reverse, last applied first; any other order would leave garbage.
        for (int j = 7; j >= 0; --j) {
            // The row depends on the position and the challenge byte. For j = 1 and c[1] = 0x11 it
            // is (1 + 17) * 3 = 54; for j = 5 and c[5] = 0xFF it is 780 % 254 = 18.
            fealKeySchedule(e.key(((j + c[j]) * 3) % 254, part), k);
            fealDecrypt8(k, b, b);
        }
        fealKeySchedule(e.key(firstRow, part), k);
        fealDecrypt8(k, b, b);
    }
    return block;
}

struct AnswerCase {
    const char* name;
    // The first challenge byte does two jobs: it picks the key row of the first pass and, modulo
    // 32, the place in the block where the password starts.
    uint8_t c0;
    // c0 modulo 254, written out so that the test does not repeat the calculation it checks.
    std::size_t firstRow;
    std::string password;
    std::size_t sent; // password bytes carried
};

TEST(StringEncryptionTest, AnswerCarriesThePasswordInItsPaddedBlock)
{
    const AnswerCase cases[] = {
        {"plain", 5, 5, "secret", 6},
        {"31 characters cut to 30", 9, 9, std::string(31, 'p'), 30},
        {"empty", 17, 17, "", 0},
        {"wraps past the block end", 30, 30, "abcd", 4},
        {"challenge byte 254 is row 0", 254, 0, "pw", 2},
        {"challenge byte 255 is row 1", 255, 1, "pw", 2},
    };
    TDSStringEncryption e;
    // The answer is -1 until the first encrypt call and 1 afterwards, so preparation happens on
    // first use and the object can then serve every case.
    EXPECT_EQ(e.prepared(), -1);
    for (const AnswerCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Only the first byte changes between cases. The fixed bytes include 0x00 and 0xFF, so the
        // row calculation is also tried at both ends of the range.
        const uint8_t c[8] = {tc.c0, 0x11, 0xF0, 0x00, 0x7E, 0xFF, 0x42, 0x99};
        uint8_t answer[TDS_PASSWORD_ANSWER_SIZE];
        ASSERT_EQ(e.encrypt(c, 8, tc.password.data(), tc.password.size(), answer), 0);
        EXPECT_EQ(e.prepared(), 1);
        // The length byte counts what follows it: 32 block bytes and the password length, 33 in
        // all.
        EXPECT_EQ(answer[0], 33);
        EXPECT_EQ(answer[33], tc.sent);
        // Every position the password does not cover holds the filler 0x5C, so an empty password
        // gives a block of filler alone.
        Bytes expected(32, 0x5C);
        // Positions wrap at 32: with c0 = 30, "abcd" lands at 30, 31, 0 and 1. With c0 = 255 the
        // start is 255 % 32 = 31, so "pw" takes 31 and 0.
        for (std::size_t i = 0; i < tc.sent; ++i)
            expected[(tc.c0 + i) % 32] = static_cast<uint8_t>(tc.password[i]);
        EXPECT_EQ(decipherAnswer(e, c, tc.firstRow, answer), expected);
        EXPECT_NE(Bytes(answer + 1, answer + 33), expected); // never sent in clear
    }
}

TEST(StringEncryptionTest, AnswerDependsOnTheWholeChallenge)
{
    TDSStringEncryption e;
    uint8_t c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t a[TDS_PASSWORD_ANSWER_SIZE];
    uint8_t b[TDS_PASSWORD_ANSWER_SIZE];
    ASSERT_EQ(e.encrypt(c, 8, "pw", 2, a), 0);
    ASSERT_EQ(e.encrypt(c, 8, "pw", 2, b), 0);
    // Equal input gives equal output; nothing random enters the answer. The message test below
    // relies on this when it computes the expected bytes itself.
    EXPECT_EQ(Bytes(a, a + 34), Bytes(b, b + 34));
    c[7] = 9; // the last byte picks the key of the last pass
    ASSERT_EQ(e.encrypt(c, 8, "pw", 2, b), 0);
    // The last pass moves from row (7 + 8) * 3 = 45 to row (7 + 9) * 3 = 48, which is enough to
    // change the result.
    EXPECT_NE(Bytes(a, a + 34), Bytes(b, b + 34));
}

TEST(StringEncryptionTest, MissingArgumentsAndShortChallengesAreRefused)
{
    TDSStringEncryption e;
    const uint8_t c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t answer[TDS_PASSWORD_ANSWER_SIZE];
    // The marker 0xAA makes the later 0 meaningful: a refused call has to overwrite the length
    // byte, so the buffer cannot pass for an answer.
    answer[0] = 0xAA;
    EXPECT_EQ(e.encrypt(c, 7, "pw", 2, answer), -1);
    EXPECT_EQ(answer[0], 0);
    answer[0] = 0xAA;
    EXPECT_EQ(e.encrypt(c, 9, "pw", 2, answer), -1);
    EXPECT_EQ(answer[0], 0);
    EXPECT_EQ(e.encrypt(nullptr, 8, "pw", 2, answer), -1);
    // A null password is refused even with length 0. An empty password is valid, but has to come
    // as a non-null pointer, as in the "empty" case above.
    EXPECT_EQ(e.encrypt(c, 8, nullptr, 0, answer), -1);
    EXPECT_EQ(e.encrypt(c, 8, "pw", 2, nullptr), -1);
}

// ---------------------------------------------------------------------------
// The tokens sent

constexpr uint8_t kChallenge[8] = {0x21, 0x9A, 0x03, 0xC4, 0x55, 0x06, 0xE7, 0x18};

// The negotiation as the login keeps it: MSG status 1 id 1, a PARAMFMT of
// one column and the PARAMS row of the challenge.
struct Negotiation {
    explicit Negotiation(uint8_t datatype = TDS_VARBINARY, std::size_t challengeLength = 8)
    {
        // Takes a reference on each token for as long as this object lives; the destructor gives
        // it back. The members are created by their initializers before this body runs.
        msg->addRef();
        fmt->addRef();
        params->addRef();
        EXPECT_EQ(msg->setMessage(1, 1), 0);
        TDSParamFormat column;
        column.datatype = datatype;
        // User type 3 and length 8 differ from the 0 and 255 expected on the wire, so the message
        // test shows that the call replaces both.
        column.userType = 3;
        column.length = 8;
        EXPECT_EQ(fmt->setColumnCount(1), 0);
        EXPECT_EQ(fmt->addColumn(1, column), 0);
        EXPECT_EQ(params->setBodyLength(static_cast<uint32_t>(1 + challengeLength)), 0);
        params->bodyStart()[0] = static_cast<uint8_t>(challengeLength);
        // kChallenge has 8 bytes, so the copy is capped there. For the 9-byte case it is the
        // length byte that gets the challenge refused, whatever the extra byte holds.
        std::memcpy(params->bodyStart() + 1, kChallenge, challengeLength < 8 ? challengeLength : 8);
    }
    ~Negotiation()
    {
        // The casts bring the three pointers to one type, which the braced list needs. The held
        // mark is cleared before each release.
        for (TDSToken* t : {static_cast<TDSToken*>(msg), static_cast<TDSToken*>(fmt), params}) {
            t->setHeld(0);
            t->release();
        }
    }
    TDSMSGToken* msg = new TDSMSGToken();
    TDSDataFmtToken* fmt = new TDSDataFmtToken(0xEC);
    TDSToken* params = new TDSToken(TDS_TOKEN_PARAMS);
};

class EncryptPasswordTest : public PairFixture {
protected:
    void SetUp() override
    {
        PairFixture::SetUp();
        ASSERT_EQ(session.setText(&session.password, "Tiger!"), VO_OK);
    }
    // Polls with a zero time-out, so it answers at once. A closed link also counts as readable for
    // poll, which is why the case that closes the link is checked with recv instead.
    bool peerHasData()
    {
        pollfd pfd{peer, POLLIN, 0};
        return ::poll(&pfd, 1, 0) > 0;
    }
    TDSStringEncryption encryption;
};

TEST_F(EncryptPasswordTest, SendsThePasswordAndTheRemotePasswordInOneMessage)
{
    Negotiation n;
    ASSERT_EQ(tdsEncryptPassword(encryption, session, n.msg, n.fmt, n.params), 0);
    uint8_t answer[TDS_PASSWORD_ANSWER_SIZE];
    // Works out the expected answer separately from the same challenge and password. Its leading
    // 33 doubles as the length byte of the column value, so the 34 bytes can follow the PARAMS
    // token as they are.
    ASSERT_EQ(encryption.encrypt(kChallenge, 8, "Tiger!", 6, answer), 0);
    const Bytes value(answer, answer + sizeof answer);
    // The format lengths follow from the columns: 2 bytes of column count and 9 per column, so
    // 0x0B = 11 for one column and 0x14 = 20 for two.
    const Bytes payload = cat({
        {0x65, 0x03, 0x01, 0x02, 0x00},                                     // MSG id 2
        {0xEC, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x25, 0xFF, 0x00}, // user type 0, length 255
        {0xD7}, value,                                                      // the login password
        {0x65, 0x03, 0x01, 0x03, 0x00},                                     // MSG id 3
        {0xEC, 0x14, 0x00, 0x02, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x27, 0xFF, 0x00,
         0x00, 0x00, 0, 0, 0, 0, 0x25, 0xFF, 0x00},
        {0xD7, 0x00}, value,                                                // no server name, the remote password
    });
    Bytes expected = packet(TDS_PKT_NORMAL, TDS_STATUS_EOM, payload);
    EXPECT_EQ(readExactly(peer, expected.size()), expected);
    // Both groups fit the one packet marked as end of message, so anything further would be an
    // unwanted second send.
    EXPECT_FALSE(peerHasData());
    EXPECT_EQ(session.errors().count(0), 0u);
}

TEST_F(EncryptPasswordTest, ABadChallengeOrFormatSendsNothing)
{
    struct Case {
        const char* name;
        uint8_t datatype;
        std::size_t challengeLength;
        int32_t code;
    } cases[] = {
        {"7-byte challenge", TDS_VARBINARY, 7, TDS_ERR_INVALID},
        {"9-byte challenge", TDS_VARBINARY, 9, TDS_ERR_INVALID},
        {"format without a length to set", TDS_INT4, 8, TDS_ERR_MALFORMED_TOKEN},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each case counts its own error, so entries left by the case before have to go.
        session.errors().clear();
        Negotiation n(tc.datatype, tc.challengeLength);
        EXPECT_EQ(tdsEncryptPassword(encryption, session, n.msg, n.fmt, n.params), -1);
        EXPECT_EQ(countErrors(session, tc.code), 1);
        // Nothing may stay in the send buffer either, or it would go out at the front of the next
        // request.
        EXPECT_EQ(comm().sendFill(), 0u);
        if (tc.code == TDS_ERR_MALFORMED_TOKEN) {
            // A malformed format is a protocol fault: the link is closed
            // (the peer reads its end), nothing was sent on it.
            char byte = 0;
            // An answer of 0 means the other end closed in order; an open but silent link would
            // give -1, and sent data a positive count.
            EXPECT_EQ(::recv(peer, &byte, 1, MSG_DONTWAIT), 0);
            // The fault closed the link, and the null-token check after the loop still needs a
            // working pair.
            reviveAfterFault();
        } else {
            EXPECT_FALSE(peerHasData());
        }
    }
    session.errors().clear();
    Negotiation n;
    EXPECT_EQ(tdsEncryptPassword(encryption, session, nullptr, n.fmt, n.params), -1);
    EXPECT_EQ(countErrors(session, TDS_ERR_INVALID), 1);
    EXPECT_FALSE(peerHasData());
}

TEST_F(EncryptPasswordTest, TheTraceShowsNeitherAnswer)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/tdspwtrace-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // The trace file 0.out appears in the current directory, so the test moves into a directory of
    // its own and returns before it reads the file.
    ASSERT_EQ(::chdir(dir), 0);
    sock()->setTrace(1);
    Negotiation n;
    EXPECT_EQ(tdsEncryptPassword(encryption, session, n.msg, n.fmt, n.params), 0);
    sock()->setTrace(0);
    ASSERT_EQ(::chdir(old), 0);
    std::ifstream in(std::string(dir) + "/0.out", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string trace = ss.str();
    ASSERT_FALSE(trace.empty());
    int hidden = 0;
    // Each hidden byte prints as "** ". Stepping 3 characters past a match counts each one once.
    for (std::size_t p = trace.find("** "); p != std::string::npos; p = trace.find("** ", p + 3))
        ++hidden;
    // The first PARAMS body is the 34-byte answer; the second has one more byte in front, the zero
    // length of the missing server name.
    EXPECT_EQ(hidden, 34 + 35); // both PARAMS bodies, the rest in hexadecimal
    EXPECT_NE(trace.find("65 03 01 02 00"), std::string::npos);
    std::system(("rm -rf " + std::string(dir)).c_str());
}

// ---------------------------------------------------------------------------
// Against the test server

class EncryptedLoginTest : public ::testing::Test {
protected:
    void start(const std::string& serverPassword, const std::string& log)
    {
        std::string why;
        ASSERT_TRUE(server.start({"--encrypt-password", "--user", "sa", "--password", serverPassword, "--log", log},
                                 &why))
            << why;
    }
    // The flag and the texts have to be set before tdsConnect, which builds the login from them.
    // Checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    int login(TestSession& s, const std::string& password)
    {
        s.setText(&s.userName, "sa");
        s.setText(&s.password, password.c_str());
        s.setText(&s.hostName, "pwhost");
        s.setText(&s.applicationName, "pwtest");
        s.encryptPassword = 1;
        std::string address = "127.0.0.1," + std::to_string(server.port());
        EXPECT_EQ(s.addPrimaryAddress(address.c_str()), VO_OK);
        EXPECT_EQ(s.initialize(), 0);
        return s.tdsConnect(1, 0);
    }
    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string logPath(const char* name)
    {
        return "/tmp/tdspw-" + std::string(name) + "-" + std::to_string(getpid()) + ".log";
    }
    VoErrorListScope errors;
    TestServer server;
};

TEST_F(EncryptedLoginTest, TheServerDeciphersThePasswordAndLetsTheLoginIn)
{
    const std::string log = logPath("ok");
    start("s3cret-Pw", log);
    TestSession s;
    ASSERT_EQ(login(s, "s3cret-Pw"), 0);
    EXPECT_NE(s.state & TDS_STATE_LOGGED_IN, 0u);
    // The kept challenge message is gone once the login has finished.
    EXPECT_EQ(s.negotiationMessage, nullptr);
    EXPECT_EQ(countErrors(s, TDS_ERR_LOGIN_REFUSED), 0);
    EXPECT_EQ(tdsLogout(s), 0);
    const std::string text = readFile(log);
    EXPECT_NE(text.find("encrypted=1"), std::string::npos) << text;
    EXPECT_NE(text.find("LOGIN ENCRYPTED PASSWORD"), std::string::npos) << text;
    // Searching for the first six characters is enough to catch the password in clear, whole or
    // cut short.
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    std::remove(log.c_str());
}

TEST_F(EncryptedLoginTest, AWrongPasswordIsRefused)
{
    const std::string log = logPath("wrong");
    start("s3cret-Pw", log);
    TestSession s;
    // Differs from the right password in its last character alone and has the same length, so a
    // comparison of length or prefix would not refuse it.
    EXPECT_EQ(login(s, "s3cret-Px"), -1);
    EXPECT_EQ(countErrors(s, TDS_ERR_LOGIN_REFUSED), 1);
    EXPECT_EQ(s.state & TDS_STATE_LOGGED_IN, 0u);
    EXPECT_NE(readFile(log).find("LOGIN REFUSED bad user or password"), std::string::npos) << readFile(log);
    std::remove(log.c_str());
}

TEST_F(EncryptedLoginTest, APasswordOfThirtyOneCharactersTravelsAsItsFirstThirty)
{
    const std::string log = logPath("long");
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    start(thirty, log);
    TestSession s;
    // The argument has 26 + 4 + 1 = 31 characters, and the server knows the first 30. The login
    // succeeds because the last one is cut off before enciphering.
    ASSERT_EQ(login(s, thirty + "4"), 0);
    EXPECT_EQ(tdsLogout(s), 0);
    std::remove(log.c_str());
}

} // namespace
