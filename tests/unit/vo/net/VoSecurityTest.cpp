// Security services against a real Kerberos realm: first tokens that the
// service side accepts, the failures without a ticket or with an unknown
// service, the token and target checks, unavailable providers, library
// binding failures, and the GSS-API status map.
#include "vo/VoError.h"
#include "vo/VoResourceModule.h"
#include "vo/net/VoSecurity.h"
#include "tests/support/KerberosKdc.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The realm and the message resources are costly and shared, so they live in statics for the whole
// suite, while the error list scope is a plain member. GoogleTest builds a new fixture object per
// test, so each test opens its own scope.
class VoSecurity : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The driver path must be set before voTaskAcquire, which needs it to find the resource
        // library.
        voSetResourceDriverPath(OdbcIniFixture::defaultDriverPath().c_str());
        // Suite setup only records what succeeded; SetUp turns these flags into failures for each
        // test.
        s_resources = voTaskAcquire() == VO_OK;
        s_kdc = new KerberosKdc();
        // The && stops at the first failure, so no ticket is requested from a realm that did not
        // start.
        s_ready = s_kdc->start() && s_kdc->kinitUser();
    }
    static void TearDownTestSuite()
    {
        delete s_kdc;
        s_kdc = nullptr;
        // voTaskTerm pairs with a successful voTaskAcquire, so it is skipped when the acquire
        // failed.
        if (s_resources)
            voTaskTerm();
    }
    // A fatal failure here keeps GoogleTest from running the test body, so the tests may use s_kdc
    // and message texts without checking again.
    void SetUp() override
    {
        ASSERT_TRUE(s_resources) << "the resource library was not found";
        ASSERT_TRUE(s_ready) << s_kdc->error();
    }

    // Keeps list order and duplicates, so comparing the result with a vector pins which messages
    // were posted, how many and in what sequence.
    std::vector<uint16_t> numbers()
    {
        std::vector<uint16_t> out;
        for (uint32_t i = 0; i < list().count(); ++i)
            out.push_back(list().element(i)->messageNumber());
        return out;
    }
    // Returns the text of the first message with this number. When there is none the result is
    // empty, so a later contains check for a non-empty part fails instead of crashing.
    std::u16string textOf(uint16_t number)
    {
        for (uint32_t i = 0; i < list().count(); ++i) {
            if (list().element(i)->messageNumber() == number)
                return list().element(i)->getTextW();
        }
        return u"";
    }
    VoErrorList& list() { return scope.list(); }

    static KerberosKdc* s_kdc;
    static bool s_ready;
    static bool s_resources;
    VoErrorListScope scope;
};

KerberosKdc* VoSecurity::s_kdc = nullptr;
bool VoSecurity::s_ready = false;
bool VoSecurity::s_resources = false;

using Services = std::unique_ptr<VoSecurityServices>;

bool contains(const std::u16string& text, const std::u16string& part)
{
    return text.find(part) != std::u16string::npos;
}

// Each way of asking for the Kerberos provider yields a first token that the
// service accepts as the user's.
TEST_F(VoSecurity, FirstTokenIsAcceptedByTheServiceAsTheUser)
{
    struct Case {
        const char* what;
        bool wide;
        const char* library;
        const char16_t* libraryW;
        int kind;
        // Chooses the target form: servicePrincipal() when true, the shorter service() when false.
        // Both must lead to an accepted token.
        bool fullName;
    };
    // Only the library pointer that matches the wide flag is passed on. The last row shows that a
    // named library decides over the kind: VO_SECURITY_NEGOTIATE with a library gives a working
    // token here, yet without one it is reported as unavailable in
    // MissingTargetsAndUnavailableProviders.
    const Case cases[] = {
        {"kind 0, default library", false, nullptr, nullptr, VO_SECURITY_KERBEROS, false},
        {"kind 0, wide factory", true, nullptr, nullptr, VO_SECURITY_KERBEROS, false},
        {"another kind", false, nullptr, nullptr, 1, true},
        {"library named", false, "libgssapi_krb5.so.2", nullptr, VO_SECURITY_KERBEROS, true},
        {"library named, wide", true, nullptr, u"libgssapi_krb5.so.2", VO_SECURITY_NEGOTIATE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Services s(c.wide ? voCreateSecurityServicesW(c.libraryW, c.kind)
                          : voCreateSecurityServices(c.library, c.kind));
        ASSERT_NE(s, nullptr);
        const std::string target = c.fullName ? s_kdc->servicePrincipal() : s_kdc->service();
        ASSERT_EQ(s->setTarget(target.c_str()), 0);
        uint8_t token[4000];
        uint32_t length = 0;
        // Starts at a value the call should not produce, so the later check for 0 proves that
        // nextToken wrote it.
        int more = -1;
        ASSERT_EQ(s->nextToken(nullptr, 0, token, sizeof token, &length, &more), 0);
        EXPECT_GT(length, 0u);
        EXPECT_EQ(more, 0);
        KerberosAcceptance a = kerberosAcceptToken(token, length);
        EXPECT_TRUE(a.accepted) << a.error;
        EXPECT_FALSE(a.continueNeeded);
        EXPECT_EQ(a.clientName, s_kdc->userPrincipal());
        // The list is not cleared between cases, so a message left by an earlier case would also
        // show up here.
        EXPECT_EQ(list().count(), 0u);
    }
}

// Logins on several threads at once, each with its own provider, share the
// library under the process-wide lock.
TEST_F(VoSecurity, ConcurrentProvidersEachGetAnAcceptedToken)
{
    constexpr int kThreads = 4;
    // Both vectors get their full size before any thread starts. Each thread then writes only its
    // own element, with no reallocation and no lock.
    std::vector<std::vector<uint8_t>> tokens(kThreads);
    std::vector<int> results(kThreads, -1);
    std::vector<std::thread> threads;
    const std::string target = s_kdc->service();
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads run; everything else is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Gives the thread its own error list, since the fixture's scope was opened on the
            // main thread.
            VoErrorListScope own;
            Services s(voCreateSecurityServices(nullptr, VO_SECURITY_KERBEROS));
            uint8_t token[4000];
            uint32_t length = 0;
            // A missing provider or a refused target counts as 1, the same as a failed token step,
            // so the main thread has one value to check.
            results[t] = s != nullptr && s->setTarget(target.c_str()) == 0
                             ? s->nextToken(nullptr, 0, token, sizeof token, &length, nullptr)
                             : 1;
            // On failure the buffer may be uninitialised, so an empty range is copied.
            tokens[t].assign(token, token + (results[t] == 0 ? length : 0));
        });
    }
    // Results and tokens may be read only after every join. Checking them on the main thread also
    // lets ASSERT_EQ end the test itself rather than just a thread's lambda.
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(results[t], 0) << "thread " << t;
        KerberosAcceptance a = kerberosAcceptToken(tokens[t].data(), tokens[t].size());
        EXPECT_TRUE(a.accepted) << a.error;
    }
}

// A wide principal name reaches the library as UTF-8: a character whose low
// byte spells the real service's first letter must not name that service.
TEST_F(VoSecurity, WidePrincipalNamesKeepTheirCharacters)
{
    Services s(voCreateSecurityServices(nullptr, VO_SECURITY_KERBEROS));
    ASSERT_NE(s, nullptr);
    std::string service = s_kdc->service();
    // The substitution below proves something only if the real name starts with 'd', so this is
    // checked first.
    ASSERT_EQ(service[0], 'd');
    std::u16string wide(service.begin(), service.end());
    wide[0] = u'\u0164';  // low byte 0x64, 'd'
    // Setting the target succeeds because the name is not looked up yet. If the wide name were cut
    // to low bytes, U+0164 would become 'd' again and the token step would return 0 for the real
    // service.
    ASSERT_EQ(s->setTargetW(wide.c_str()), 0);
    uint8_t token[4000];
    uint32_t length = 0;
    EXPECT_EQ(s->nextToken(nullptr, 0, token, sizeof token, &length, nullptr), 1);
    EXPECT_NE(list().count(), 0u);
}

TEST_F(VoSecurity, WithoutATicketTheTokenStepFailsForWantOfCredentials)
{
    s_kdc->destroyTickets();
    Services s(voCreateSecurityServices(nullptr, VO_SECURITY_KERBEROS));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->setTarget(s_kdc->service().c_str()), 0);
    uint8_t token[4000];
    uint32_t length = 0;
    EXPECT_EQ(s->nextToken(nullptr, 0, token, sizeof token, &length, nullptr), 1);
    // Restores the ticket before the remaining assertions, because one of them could end the test
    // and leave later tests without credentials.
    ASSERT_TRUE(s_kdc->kinitUser()) << s_kdc->error();
    ASSERT_EQ(numbers(), (std::vector<uint16_t>{VO_MSG_GSS_NO_CRED, VO_MSG_GSS_KERBEROS}));
    const std::u16string text = textOf(VO_MSG_GSS_KERBEROS);
    EXPECT_TRUE(contains(text, u"No matching credentials")) << std::string(text.begin(), text.end());
}

TEST_F(VoSecurity, AnUnknownServiceIsReportedAsNotFound)
{
    Services s(voCreateSecurityServices(nullptr, VO_SECURITY_KERBEROS));
    ASSERT_NE(s, nullptr);
    // An unknown service still passes the target step; the realm is asked only when a token is
    // requested.
    ASSERT_EQ(s->setTarget("nosuch/localhost"), 0);
    uint8_t token[4000];
    uint32_t length = 0;
    EXPECT_EQ(s->nextToken(nullptr, 0, token, sizeof token, &length, nullptr), 1);
    // The general status message comes first, followed by the Kerberos detail taken from the minor
    // status.
    ASSERT_EQ(numbers(), (std::vector<uint16_t>{VO_MSG_GSS_FAILURE, VO_MSG_GSS_KERBEROS}));
    EXPECT_TRUE(contains(textOf(VO_MSG_GSS_KERBEROS), u"server was not found in the Kerberos database"));
}

TEST_F(VoSecurity, ATokenLargerThanTheBufferFails)
{
    Services s(voCreateSecurityServices(nullptr, VO_SECURITY_KERBEROS));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->setTarget(s_kdc->service().c_str()), 0);
    uint8_t token[32];
    // The 7 is a marker: a failed call must leave the caller's length untouched.
    uint32_t length = 7;
    EXPECT_EQ(s->nextToken(nullptr, 0, token, sizeof token, &length, nullptr), 1);
    EXPECT_EQ(length, 7u);
    ASSERT_EQ(numbers(), (std::vector<uint16_t>{VO_MSG_TOKEN_TOO_LARGE}));
    EXPECT_TRUE(contains(textOf(VO_MSG_TOKEN_TOO_LARGE), u"buffer of 32 bytes"));
}

// Without a target every provider refuses both steps with 2767; the
// providers this system lacks say so for a target.
TEST_F(VoSecurity, MissingTargetsAndUnavailableProviders)
{
    struct Case {
        int kind;
        const char16_t* provider;   // null for the Kerberos provider
    };
    for (const Case& c : {Case{VO_SECURITY_KERBEROS, nullptr}, Case{VO_SECURITY_LSA_KERBEROS, u"LSA Kerberos"},
                          Case{VO_SECURITY_NEGOTIATE, u"Negotiate"}}) {
        SCOPED_TRACE(c.kind);
        // All cases share the fixture's single list, so each must start from an empty one.
        list().clear();
        Services s(voCreateSecurityServices(nullptr, c.kind));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->setTarget(nullptr), 1);
        EXPECT_EQ(s->setTargetW(nullptr), 1);
        uint8_t token[64];
        uint32_t length = 0;
        if (c.provider == nullptr) {
            EXPECT_EQ(s->nextToken(nullptr, 0, token, sizeof token, &length, nullptr), 1);
            // One message per refused call: setTarget, setTargetW and nextToken.
            EXPECT_EQ(numbers(), (std::vector<uint16_t>{VO_MSG_NO_PRINCIPAL, VO_MSG_NO_PRINCIPAL, VO_MSG_NO_PRINCIPAL}));
            continue;
        }
        // The null target is checked before availability, so even an unavailable provider reports
        // the missing principal here.
        EXPECT_EQ(numbers(), (std::vector<uint16_t>{VO_MSG_NO_PRINCIPAL, VO_MSG_NO_PRINCIPAL}));
        list().clear();
        EXPECT_EQ(s->setTarget(s_kdc->service().c_str()), 1);
        EXPECT_EQ(s->nextToken(nullptr, 0, token, sizeof token, &length, nullptr), 1);
        ASSERT_EQ(numbers(), (std::vector<uint16_t>{VO_MSG_SECURITY_UNAVAILABLE, VO_MSG_SECURITY_UNAVAILABLE}));
        const std::u16string text = textOf(VO_MSG_SECURITY_UNAVAILABLE);
        EXPECT_TRUE(contains(text, c.provider) && contains(text, u"not available"));
        // Five SQLSTATE characters plus the terminator.
        char16_t state[6];
        list().element(0)->resolveSqlState(state);
        EXPECT_EQ(std::u16string(state), u"HYC00");
    }
}

// A named GSS-API library that cannot be loaded, even an empty name, or that
// lacks an entry fails the target step with the library layer's messages.
TEST_F(VoSecurity, LibraryBindingFailures)
{
    struct Case {
        const char16_t* library;
        uint16_t message;
        const char16_t* named;
    };
    // An empty name counts as a name, unlike null, which selects the default library. The two
    // spaces in "library  could" are where the empty name was inserted. libm.so.6 loads, but lacks
    // the GSS-API entry.
    const Case cases[] = {
        {u"", VO_MSG_LIBRARY_NOT_LOADED, u"library  could"},
        {u"libno-such-gss.so.9", VO_MSG_LIBRARY_NOT_LOADED, u"libno-such-gss.so.9"},
        {u"libm.so.6", VO_MSG_ENTRY_NOT_FOUND, u"gss_import_name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library, c.library + std::char_traits<char16_t>::length(c.library)));
        list().clear();
        Services s(voCreateSecurityServicesW(c.library, VO_SECURITY_KERBEROS));
        // The factory succeeds even for a library that cannot be loaded; the failure appears at
        // setTarget.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->setTarget(s_kdc->service().c_str()), 1);
        ASSERT_EQ(numbers(), (std::vector<uint16_t>{c.message}));
        EXPECT_TRUE(contains(textOf(c.message), c.named)) << "message text";
        // Without an imported name the token step has no target.
        list().clear();
        uint8_t token[64];
        EXPECT_EQ(s->nextToken(nullptr, 0, token, sizeof token, nullptr, nullptr), 1);
        EXPECT_EQ(numbers(), (std::vector<uint16_t>{VO_MSG_NO_PRINCIPAL}));
    }
}

TEST_F(VoSecurity, StatusMap)
{
    // The base is negative, so the cast wraps it to an unsigned value and krb + n stays well
    // defined. The messages print it signed again: krb + 87 reads -1765328384 + 87 = -1765328297.
    constexpr uint32_t krb = static_cast<uint32_t>(VO_KERBEROS_ERROR_BASE);
    struct Case {
        // The top byte holds the calling error, the next byte the routine error and the low 16
        // bits the supplementary flags.
        uint32_t major;
        uint32_t minor;
        int result;
        std::vector<uint16_t> messages;
        const char16_t* text;   // expected in the last message's text
    };
    // Calling errors 1 to 3 map to 2739 plus the code, and routine errors up to 18 to 2742 plus
    // the code. So 0x01070000 gives 2740 for calling error 1, then 2749 for routine error 7. In
    // the 0x000D0000 rows, 13 gives 2755, and the minor status adds 2763 when it has a Kerberos
    // text or 2764 with the bare number.
    const Case cases[] = {
        {0, 0, 0, {}, nullptr},
        {0, 12, 0, {}, nullptr},
        {VO_GSS_CONTINUE_NEEDED, 0, 0, {}, nullptr},
        // Supplementary bits are progress even with a stray minor status.
        {VO_GSS_CONTINUE_NEEDED, 5, 0, {}, nullptr},
        {0x01000000, 0, 1, {2740}, nullptr},
        {0x02000000, 0, 1, {2741}, nullptr},
        {0x03000000, 0, 1, {2742}, nullptr},
        {0x04000000, 0, 1, {2761}, u"calling error 4"},
        {0x00010000, 0, 1, {2743}, nullptr},
        {0x00070000, 0, 1, {2749}, nullptr},
        {0x00120000, 0, 1, {2760}, nullptr},
        {0x01070000, 0, 1, {2740, 2749}, nullptr},
        // An unknown routine error ends the mapping at once.
        {0x00130000, 7, 1, {2762}, u"routine error 19 (minor status 7)"},
        {0x000D0000, krb + 7, 1, {2755, 2763}, u"Kerberos: The server was not found"},
        {0x000D0000, krb + 239, 1, {2755, 2763}, u"host name cannot be resolved"},
        // No text for a placeholder code, outside the table, not Kerberos.
        {0x000D0000, krb + 87, 1, {2755, 2764}, u"-1765328297"},
        {0x000D0000, krb + 240, 1, {2755, 2764}, u"-1765328144"},
        {0x000D0000, krb, 1, {2755, 2764}, u"-1765328384"},
        {0x000D0000, 100001, 1, {2755, 2764}, u"minor status 100001"},
    };
    for (const Case& c : cases) {
        // std::hex stays in force for both values, so minor 100001 shows as 186a1 in the trace
        // while the message text has it in decimal.
        SCOPED_TRACE(testing::Message() << std::hex << c.major << " " << c.minor);
        list().clear();
        EXPECT_EQ(voGssStatusToError(c.major, c.minor), c.result);
        // Being fatal, this also guards peekLast below: each row with an expected text lists at
        // least one message.
        ASSERT_EQ(numbers(), c.messages);
        if (c.text != nullptr) {
            EXPECT_TRUE(contains(list().peekLast()->getTextW(), c.text)) << "message text";
        }
    }
}

} // namespace
