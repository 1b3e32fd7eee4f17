// Connection keywords against temporary odbc.ini files: where each value
// comes from, DRIVER strings, clamps and replacements of numbers, flags,
// the failures (2702, 2707, 2708, 6121/6122/6178, 6180), stored passwords,
// thread models and the failover list.
#include "base/conn/BaseKeywords.h"
#include "base/conn/BaseTranslator.h"
#include "base/base.h"
#include "base/diag/BaseResource.h"
#include "tests/support/OdbcIniFixture.h"
#include "vo/text/VoChar.h"
#include "vo/VoError.h"
#include "vo/text/VoScramble.h"
#include "vo/text/VoValueParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

OdbcIniFixture* g_ini = nullptr;
const std::u16string kPassword = u"s3cr;t \u00E9";

// The key of the driver registered with a PasswordKey setting: 20 units,
// of which the first 14 are the key.
const char* const kKeyedDriver = "Keyed Driver";
const std::u16string kKeyText = u"site key \u00E9 2026";
const std::u16string kUsedKeyText = kKeyText.substr(0, VO_CRYPT_KEY_TEXT_UNITS);

// A stored password as the setup writes it, in UTF-8 for the file.
std::string storedUtf8(const std::u16string& password, const char16_t* keyText = nullptr)
{
    VoStringW stored;
    EXPECT_EQ(cryptStorePassword(password.data(), password.size(), stored, keyText), VO_OK);
    std::string out = "\xC3\xBF";   // U+00FF
    for (uint32_t i = 1; i < stored.length(); ++i)
        out += static_cast<char>(stored.text()[i]);
    return out;
}

class IniEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(voSetAnsiCodePage(65001), VO_OK);
        // The texts come from the resource library beside the driver.
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        ASSERT_EQ(baseResourceAcquire(), VO_OK);
        VoErrorListScope scope;
        g_ini = new OdbcIniFixture("/nonexistent/libdrv.so");
        g_ini->addDataSource("kwdsn", {"LOGONID = dsuser", "PASSWORD = " + storedUtf8(kPassword),
                                       "TrustStorePassword = " + storedUtf8(u" tsp"), "MaxPoolSize = 50",
                                       "WORKAROUNDS = 7", "SocketMaxReadSize = 100",
                                       "THREADCAPABILITY = threadperdriver", "Empty ="});
        g_ini->addDataSource("baddsn", {"PASSWORD = \xC3\xBF" "123"});
        g_ini->addDriver(kKeyedDriver, "/nonexistent/libdrv.so", {"PasswordKey = site key \xC3\xA9 2026"});
        g_ini->addDataSource("keyeddsn", {"PASSWORD = " + storedUtf8(kPassword, kUsedKeyText.c_str()),
                                          "TrustStorePassword = clear"},
                             kKeyedDriver);
        // Stored under the built-in key, read under the driver's key.
        g_ini->addDataSource("rekeyeddsn", {"PASSWORD = " + storedUtf8(kPassword)}, kKeyedDriver);
        // A driver path names no section: the built-in key.
        g_ini->addDataSource("pathdsn", {"PASSWORD = " + storedUtf8(kPassword)}, "/nonexistent/libdrv.so");
        g_ini->addDataSource("ODBC Data Sources", {"kwdsn = Listed Driver"});
        ASSERT_TRUE(g_ini->ready());
    }
    void TearDown() override
    {
        delete g_ini;
        baseResourceRelease();
        voResetAnsiCodePage();
    }
};

const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new IniEnvironment);

std::u16string str(const char16_t* t)
{
    return t != nullptr ? std::u16string(t) : u"<null>";
}

class Keywords : public ::testing::Test {
protected:
    // Parses the string as a connection string and reads the generic
    // keywords from it (null: no parsed string).
    VoStatus read(const char16_t* text, int readUser = 1)
    {
        if (text == nullptr)
            return kw.readGenericKeywords(nullptr, 0, nullptr, readUser);
        VoValueParserW parser(VoSubStringW(text), u';', nullptr, 0);
        parser.setQuoteChars(0, 0, 0);
        parser.addWordChars(u"_.()");
        EXPECT_EQ(parser.parse(), VO_OK);
        return kw.readGenericKeywords(text, -1, &parser, readUser);
    }
    VoStatus readFailover(const char16_t* text)
    {
        VoValueParserW parser(VoSubStringW(text), u';', nullptr, 0);
        parser.setQuoteChars(0, 0, 0);
        EXPECT_EQ(parser.parse(), VO_OK);
        return kw.readFailoverKeywords(&parser);
    }
    // The last error's message number and SQLSTATE id; the list is cleared.
    std::pair<uint16_t, uint16_t> lastError()
    {
        VoError* e = scope.list().peekLast();
        std::pair<uint16_t, uint16_t> r{e != nullptr ? e->messageNumber() : 0,
                                        e != nullptr ? e->sqlStateId() : 0};
        scope.list().clear();
        return r;
    }
    VoErrorListScope scope;
    BaseConnKeywords kw;
};

TEST_F(Keywords, SourcesOfValues)
{
    ASSERT_EQ(kw.setDataSourceName(u"kwdsn"), VO_OK);
    // An empty value in the string beats the data source's.
    ASSERT_EQ(read(u"DSN=kwdsn;UID="), VO_OK);
    EXPECT_EQ(str(kw.userId()), u"");
    EXPECT_EQ(kw.source(BASE_KW_LOGONID), BASE_KW_FROM_STRING);
    EXPECT_EQ(kw.flags() & BASE_CONN_USER_FROM_DATA_SOURCE, 0u);
    // Not in the string: the data source, then the default.
    ASSERT_EQ(read(u"DSN=kwdsn"), VO_OK);
    EXPECT_EQ(str(kw.userId()), u"dsuser");
    EXPECT_EQ(kw.source(BASE_KW_LOGONID), BASE_KW_FROM_DATA_SOURCE);
    EXPECT_NE(kw.flags() & BASE_CONN_USER_FROM_DATA_SOURCE, 0u);
    EXPECT_EQ(kw.number(BASE_KW_MAXPOOLSIZE), 50);
    EXPECT_EQ(kw.workarounds(), 7u);
    EXPECT_EQ(kw.number(BASE_KW_SOCKETMAXREADSIZE), 8192);   // 100 from the data source, clamped
    EXPECT_EQ(kw.number(BASE_KW_MINPOOLSIZE), 0);
    EXPECT_EQ(kw.source(BASE_KW_MINPOOLSIZE), BASE_KW_FROM_DEFAULT);
    EXPECT_EQ(kw.source(BASE_KW_INITIALIZATIONSTRING), BASE_KW_NOWHERE);
    EXPECT_EQ(str(kw.driverName()), u"Listed Driver");   // from "ODBC Data Sources"
    // Without a parsed string (SQLConnect): the data source and defaults.
    ASSERT_EQ(read(nullptr, 0), VO_OK);
    EXPECT_EQ(kw.number(BASE_KW_MAXPOOLSIZE), 50);
    EXPECT_EQ(kw.userId(), nullptr);   // the user is not read
}

TEST_F(Keywords, DriverStringSkipsTheDataSource)
{
    ASSERT_EQ(kw.setDataSourceName(u"kwdsn"), VO_OK);
    ASSERT_EQ(read(u"DRIVER={Some Driver};PWD={a;b}}c}"), VO_OK);
    EXPECT_EQ(kw.number(BASE_KW_MAXPOOLSIZE), 100);
    EXPECT_EQ(kw.source(BASE_KW_MAXPOOLSIZE), BASE_KW_FROM_DEFAULT);
    EXPECT_EQ(kw.userId(), nullptr);
    EXPECT_EQ(kw.threadModel(), BASE_THREAD_MODEL_UNCHANGED);
    EXPECT_EQ(str(kw.driverName()), u"Some Driver");
    EXPECT_EQ(str(kw.password()), u"a;b}c");   // brace-quoted in the string
    ASSERT_EQ(read(u"DRIVER=Plain Name;PWD='q;"), VO_OK);
    EXPECT_EQ(str(kw.driverName()), u"Plain Name");
    EXPECT_EQ(str(kw.password()), u"'q");   // not a quoted value: as given
    ASSERT_EQ(read(u"DRIVER=x;PWD=\"quoted\""), VO_OK);
    EXPECT_EQ(str(kw.password()), u"quoted");
}

TEST_F(Keywords, NumbersClampsAndReplacements)
{
    kw.setDriverFlags(BASE_CAP_LOGIN_TIMEOUT | BASE_CAP_QUERY_TIMEOUT | BASE_CAP_FAILOVER);
    struct Case {
        const char16_t* text;
        BaseKeywordId id;
        int64_t want;
    };
    const Case cases[] = {
        {u"SMRS=100", BASE_KW_SOCKETMAXREADSIZE, 8192},
        {u"SocketMaxReadSize=-5", BASE_KW_SOCKETMAXREADSIZE, -5},
        {u"SMRS=abc", BASE_KW_SOCKETMAXREADSIZE, 0},
        {u"SMRS=9000", BASE_KW_SOCKETMAXREADSIZE, 9000},
        {u"SSBS=99999999", BASE_KW_SOCKETSENDBUFFERSIZE, 8388608},
        {u"SRBS=100", BASE_KW_SOCKETRECEIVEBUFFERSIZE, 100},
        {u"BBT=4096", BASE_KW_BULKBINARYTHRESHOLD, 4194304},
        {u"BBT=2097152", BASE_KW_BULKBINARYTHRESHOLD, -1},
        {u"BBT=0", BASE_KW_BULKBINARYTHRESHOLD, 0},
        {u"BBT=x", BASE_KW_BULKBINARYTHRESHOLD, 32 * 1024},
        {u"BCT=x", BASE_KW_BULKCHARACTERTHRESHOLD, -1},
        {u"MRS=0", BASE_KW_MAXROWSETSIZE, 10000},
        {u"MAXROWSETSIZE=5", BASE_KW_MAXROWSETSIZE, 5},
        {u"SCLCBL=10", BASE_KW_STATICCURSORLONGCOLBUFFLEN, 80},
        {u"DLDBL=2", BASE_KW_DEFAULTLONGDATABUFFLEN, 2048},
        {u"ERT=x", BASE_KW_ENLISTRETRYTIMEOUT, 30000},
        {u"BLP=x", BASE_KW_BULKLOADPROTOCOL, 0},
        {u"BLBS=7", BASE_KW_BULKLOADBATCHSIZE, 7},
        {u"LT=-1", BASE_KW_LOGINTIMEOUT, 0},
        {u"LT=x", BASE_KW_LOGINTIMEOUT, 15},
        {u"QT=7", BASE_KW_QUERYTIMEOUT, 7},
        {u"UPS=5", BASE_KW_USEPOSITIVESCALE, 1},
        {u"FM=2", BASE_KW_FAILOVERMODE, 2},
        {u"FM=3", BASE_KW_FAILOVERMODE, 0},
        {u"FG=3", BASE_KW_FAILOVERGRANULARITY, 3},
        {u"FCS=x", BASE_KW_FAILOVERCACHESIZE, 10},
        {u"POOL=1", BASE_KW_POOLING, 1},
        {u"POOL=yes", BASE_KW_POOLING, 0},
        {u"CSAC=x", BASE_KW_COLUMNSIZEASCHARACTER, 1},
        {u"RBP=x", BASE_KW_REPORTBINARYPRECISION, 0},
        {u"WA=4294967295", BASE_KW_WORKAROUNDS, 4294967295},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(read(c.text), VO_OK) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(kw.number(c.id), c.want)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        // A value that is no number keeps the default with a warning that
        // names the keyword, its value and what it takes; the rest post nothing.
        const std::u16string text(c.text);
        const std::u16string value = text.substr(text.find(u'=') + 1);
        const bool flag = c.id == BASE_KW_COLUMNSIZEASCHARACTER || c.id == BASE_KW_REPORTBINARYPRECISION;
        const bool replaced = !flag && (value == u"x" || value == u"abc");
        ASSERT_EQ(scope.list().count(), replaced ? 1u : 0u)
            << std::string(text.begin(), text.end());
        if (replaced) {
            VoError* e = scope.list().peekLast();
            EXPECT_EQ(e->messageNumber(), BASE_MSG_KEYWORD_VALUE_REPLACED);
            EXPECT_EQ(e->sqlStateId(), 7);   // 01S00
            EXPECT_TRUE(e->isWarning());
            const std::u16string shown = e->getTextW();
            EXPECT_NE(shown.find(u"\"" + value + u"\""), std::u16string::npos) << std::string(text.begin(), text.end());
            EXPECT_NE(shown.find(u"a whole number from "), std::u16string::npos);
            scope.list().clear();
        }
    }
    ASSERT_EQ(read(u"LT=-1;QT=-1"), VO_OK);
    EXPECT_TRUE(kw.loginTimeoutWasMinusOne());
    EXPECT_TRUE(kw.queryTimeoutWasMinusOne());
    // Without the capability bits these are not read.
    kw.setDriverFlags(0);
    ASSERT_EQ(read(u"LT=5;FM=1"), VO_OK);
    EXPECT_EQ(kw.number(BASE_KW_LOGINTIMEOUT), 0);
    EXPECT_EQ(kw.failoverMode(), 0u);
}

TEST_F(Keywords, Flags)
{
    ASSERT_EQ(read(u""), VO_OK);
    EXPECT_EQ(kw.flags(), BASE_CONN_MODIFY_SQL | BASE_CONN_APP_USES_THREADS);
    EXPECT_EQ(kw.flags2(), 0u);
    EXPECT_FALSE(kw.lockingOff());
    ASSERT_EQ(read(u"MS=0;GDAL=1;ULQ=2;RAE=y;STK=1;EFM=1;AUT=0;SUW=1"), VO_OK);
    EXPECT_EQ(kw.flags(), BASE_CONN_GETDATA_ACTUAL_LENGTH | BASE_CONN_LONG_QUALIFIERS |
                              BASE_CONN_REAUTHENTICATION | BASE_CONN_UNICODE_WORKAROUNDS);
    EXPECT_EQ(kw.flags2(), BASE_CONN2_STATIC_TO_KEYSET | BASE_CONN2_FALLBACK_MAPPING);
    EXPECT_TRUE(kw.lockingOff());
    EXPECT_EQ(kw.flags() & ~BASE_CONN_KEYWORD_FLAGS, 0u);
    // SETUNICODEWORKAROUNDS: exactly "1"; its default follows capability bit 12.
    ASSERT_EQ(read(u"SUW=10"), VO_OK);
    EXPECT_EQ(kw.flags() & BASE_CONN_UNICODE_WORKAROUNDS, 0u);
    kw.setDriverFlags(BASE_CAP_UNICODE_WORKAROUNDS);
    ASSERT_EQ(read(u""), VO_OK);
    EXPECT_NE(kw.flags() & BASE_CONN_UNICODE_WORKAROUNDS, 0u);
}

TEST_F(Keywords, Failures)
{
    EXPECT_EQ(read(u"UID=a;LOGONID=b"), VO_FAIL);
    EXPECT_EQ(lastError().first, VO_MSG_SYNTAX_ERROR);   // extended by 2707
    EXPECT_EQ(read(u"UID=a;LOGONID=b", 0), VO_OK);     // the user is not read
    EXPECT_EQ(read(u"WA=abc"), VO_FAIL);
    ASSERT_NE(scope.list().peekLast(), nullptr);
    EXPECT_EQ(std::u16string(scope.list().peekLast()->getTextW()),
              u"The value \"abc\" of the keyword WORKAROUNDS is not valid: it takes a whole number from 0 to "
              u"4294967295");
    EXPECT_EQ(lastError(), (std::pair<uint16_t, uint16_t>{BASE_MSG_KEYWORD_VALUE, BASE_ERR_GENERAL}));
    EXPECT_EQ(read(u"EncryptionMethod=yes"), VO_FAIL);
    ASSERT_NE(scope.list().peekLast(), nullptr);
    EXPECT_EQ(std::u16string(scope.list().peekLast()->getTextW()),
              u"The value \"yes\" of the keyword EncryptionMethod is not valid: it takes 0 (none) or 1 (TLS)");
    lastError();
    EXPECT_EQ(read(u"MXPS=5;MNPS=10"), VO_FAIL);
    EXPECT_EQ(lastError(), (std::pair<uint16_t, uint16_t>{BASE_MSG_POOL_SIZES, BASE_ERR_GENERAL}));
    EXPECT_EQ(read(u"MXPS=10;MNPS=10"), VO_OK);
    EXPECT_EQ(read(u"ACP=1252;APPCODEPAGE=1252"), VO_FAIL);
    EXPECT_EQ(lastError().first, VO_MSG_SYNTAX_ERROR);

    struct Case {
        uint32_t caps;
        const char16_t* text;
        uint16_t message;   // 0: accepted
    };
    const Case cases[] = {
        {0, u"EM=1", 0},
        {0, u"EM=2", BASE_MSG_ENCRYPTION_UP_TO_1},
        {0, u"EM=3", BASE_MSG_ENCRYPTION_UP_TO_1},
        {BASE_CAP_ENCRYPTION_2, u"EM=2", 0},
        {BASE_CAP_ENCRYPTION_2, u"EM=3", BASE_MSG_ENCRYPTION_UP_TO_2},
        {BASE_CAP_ENCRYPTION_5, u"EM=5", 0},
        {BASE_CAP_ENCRYPTION_5, u"EM=2", BASE_MSG_ENCRYPTION_UP_TO_5},
        {BASE_CAP_ENCRYPTION_5 | BASE_CAP_ENCRYPTION_2, u"EM=2", 0},
        {BASE_CAP_ENCRYPTION_5, u"EM=6", BASE_MSG_ENCRYPTION_UP_TO_5},
    };
    for (const Case& c : cases) {
        kw.setDriverFlags(c.caps);
        EXPECT_EQ(read(c.text), c.message == 0 ? VO_OK : VO_FAIL);
        if (c.message != 0) {
            EXPECT_EQ(lastError(), (std::pair<uint16_t, uint16_t>{c.message, BASE_ERR_GENERAL}));
        }
    }
}

TEST_F(Keywords, StoredPasswords)
{
    ASSERT_EQ(kw.setDataSourceName(u"kwdsn"), VO_OK);
    ASSERT_EQ(read(u"DSN=kwdsn"), VO_OK);
    EXPECT_EQ(str(kw.password()), kPassword);
    EXPECT_NE(kw.flags() & BASE_CONN_PASSWORD_FROM_DATA_SOURCE, 0u);
    EXPECT_EQ(str(kw.text(BASE_KW_TRUSTSTOREPASSWORD)), u"tsp");   // leading blank skipped

    // The same stored text in the connection string is used as it stands.
    VoStringW stored;
    ASSERT_EQ(cryptStorePassword(kPassword.data(), kPassword.size(), stored, nullptr), VO_OK);
    std::u16string text = u"DSN=kwdsn;PWD=" + std::u16string(stored.terminated());
    ASSERT_EQ(read(text.c_str()), VO_OK);
    EXPECT_EQ(str(kw.password()), std::u16string(stored.terminated()));
    EXPECT_EQ(kw.flags() & BASE_CONN_PASSWORD_FROM_DATA_SOURCE, 0u);

    // A stored password whose hex text is cut fails the connect.
    ASSERT_EQ(kw.setDataSourceName(u"baddsn"), VO_OK);
    EXPECT_EQ(read(u"DSN=baddsn"), VO_FAIL);
    EXPECT_EQ(lastError().first, 2708);
}

TEST_F(Keywords, StoredPasswordsUnderTheDriversKey)
{
    // The driver's PasswordKey (cut to 14 units) unscrambles its data
    // sources' passwords; clear text stays clear text.
    ASSERT_EQ(kw.setDataSourceName(u"keyeddsn"), VO_OK);
    ASSERT_EQ(read(u"DSN=keyeddsn"), VO_OK);
    EXPECT_EQ(str(kw.password()), kPassword);
    EXPECT_EQ(str(kw.text(BASE_KW_TRUSTSTOREPASSWORD)), u"clear");

    // A password stored under the built-in key reads back as another text.
    ASSERT_EQ(kw.setDataSourceName(u"rekeyeddsn"), VO_OK);
    ASSERT_EQ(read(u"DSN=rekeyeddsn"), VO_OK);
    ASSERT_NE(kw.password(), nullptr);
    EXPECT_NE(str(kw.password()), kPassword);

    // The key follows the data source: one without the setting, read after
    // a keyed one, uses the built-in key again.
    for (const char16_t* dsn : {u"kwdsn", u"pathdsn"}) {
        ASSERT_EQ(kw.setDataSourceName(dsn), VO_OK);
        std::u16string text = u"DSN=" + std::u16string(dsn);
        ASSERT_EQ(read(text.c_str()), VO_OK);
        EXPECT_EQ(str(kw.password()), kPassword) << (dsn == std::u16string(u"kwdsn") ? "kwdsn" : "pathdsn");
    }
}

TEST_F(Keywords, ThreadModels)
{
    ASSERT_EQ(kw.setDataSourceName(u"kwdsn"), VO_OK);
    ASSERT_EQ(read(u"DSN=kwdsn"), VO_OK);
    EXPECT_EQ(kw.threadModel(), BASE_THREAD_PER_DRIVER);   // "threadperdriver", case ignored
    ASSERT_EQ(read(u"TCA=ThreadSafe"), VO_OK);
    EXPECT_EQ(kw.threadModel(), BASE_THREAD_SAFE);
    ASSERT_EQ(read(u"THREADCAPABILITY=THREADPERCONNECTION"), VO_OK);
    EXPECT_EQ(kw.threadModel(), BASE_THREAD_PER_CONNECTION);
    ASSERT_EQ(read(u"TCA=several"), VO_OK);
    EXPECT_EQ(kw.threadModel(), BASE_THREAD_MODEL_UNCHANGED);
}

TEST_F(Keywords, UsedKeysDriverSetAndCodePage)
{
    const char16_t* text = u"DSN=x;UID=u;Bogus=1;DESC=d;IACP=106;ACP=1252";
    VoValueParserW parser(VoSubStringW(text), u';', nullptr, 0);
    parser.setQuoteChars(0, 0, 0);
    ASSERT_EQ(parser.parse(), VO_OK);
    const char16_t* setText = u"EPL=1;MS=0";
    VoValueParserW set(VoSubStringW(setText), u';', nullptr, 0);
    ASSERT_EQ(set.parse(), VO_OK);
    kw.setDriverKeywordSet(&set);
    ASSERT_EQ(kw.readGenericKeywords(text, -1, &parser, 1), VO_OK);
    EXPECT_EQ(kw.number(BASE_KW_ENABLEPACKETLOGGING), 1);
    EXPECT_EQ(kw.source(BASE_KW_ENABLEPACKETLOGGING), BASE_KW_FROM_DRIVER_SET);
    EXPECT_EQ(kw.flags() & BASE_CONN_MODIFY_SQL, 0u);
    EXPECT_EQ(kw.applicationCodePage(), 106);
    // Only the keys no reader asked for are left: DSN (the connection's) and Bogus.
    EXPECT_EQ(parser.countUnused(), 2u);
    EXPECT_TRUE(parser.nextUnusedKey()->equalsNoCase(u"DSN", 3));
    EXPECT_TRUE(parser.nextUnusedKey()->equalsNoCase(u"Bogus", 5));
}

TEST_F(Keywords, TranslationLibrary)
{
    ASSERT_EQ(read(u"TRANSLATIONDLL=/nonexistent/libtr.so;TRANSLATIONOPTION=5"), VO_OK);
    EXPECT_EQ(str(kw.text(BASE_KW_TRANSLATIONDLL)), u"/nonexistent/libtr.so");
    EXPECT_EQ(kw.number(BASE_KW_TRANSLATIONOPTION), 5);
    BaseTranslator translator;
    kw.setTranslator(&translator);
    EXPECT_EQ(read(u"TRANSLATIONDLL=/nonexistent/libtr.so"), VO_FAIL);
    EXPECT_EQ(lastError().second, 112);
    EXPECT_EQ(read(u"TRANSLATIONDLL="), VO_OK);   // empty: nothing loaded
}

TEST_F(Keywords, FailoverList)
{
    struct Case {
        const char16_t* text;
        std::u16string servers;
        int64_t count, delay, balancing;
        uint32_t warnings = 0;   // values that are no numbers keep their defaults with a warning
    };
    const Case cases[] = {
        {u"", u"<null>", 0, 3, 0},
        {u"ASRV=abcdefghijklmnopqrstuvwxyz", u"<null>", 0, 3, 0},
        {u"ALTERNATESERVERS=", u"<null>", 0, 3, 0},
        {u"ASRV=(NA=h2:5000);CRC=2;CRD=x;LB=1", u"(NA=h2:5000)", 2, 3, 1, 1},
        {u"CRC=x;CONNECTIONRETRYDELAY=9;LB=0", u"<null>", 0, 9, 0, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(readFailover(c.text), VO_OK);
        EXPECT_EQ(str(kw.alternateServers()), c.servers);
        EXPECT_EQ(kw.number(BASE_KW_CONNECTIONRETRYCOUNT), c.count);
        EXPECT_EQ(kw.number(BASE_KW_CONNECTIONRETRYDELAY), c.delay);
        EXPECT_EQ(kw.number(BASE_KW_LOADBALANCING), c.balancing);
        EXPECT_EQ(scope.list().count(), c.warnings);
        scope.list().clear();
    }
}

TEST_F(Keywords, ReadKeywordDirectly)
{
    const char16_t* text = u"LT=;X=1";
    VoValueParserW parser(VoSubStringW(text), u';', nullptr, 0);
    ASSERT_EQ(parser.parse(), VO_OK);
    char16_t* value = nullptr;
    int source = -1;
    ASSERT_EQ(kw.readKeyword(&parser, u"LT", u"LoginTimeout", u"15", &value, &source, 0), VO_OK);
    EXPECT_EQ(str(value), u"");
    EXPECT_EQ(source, BASE_KW_FROM_STRING);
    ramFree(value);
    ASSERT_EQ(kw.readKeyword(nullptr, nullptr, u"Nothing", nullptr, &value, &source, 0), VO_OK);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(source, BASE_KW_NOWHERE);
    ASSERT_EQ(kw.setDataSourceName(u"kwdsn"), VO_OK);
    ASSERT_EQ(kw.readKeyword(nullptr, nullptr, u"Empty", u"d", &value, nullptr, 0), VO_OK);
    EXPECT_EQ(str(value), u"d");   // an empty data-source value does not count
    ramFree(value);
    ASSERT_EQ(kw.readKeyword(nullptr, u"PWD", u"PASSWORD", nullptr, &value, &source, 0), VO_OK);
    EXPECT_EQ(value[0], VO_CRYPT_STORED_MARK);   // not unscrambled without the flag
    ramFree(value);
}

// Which source wins, for one keyword in each of its forms: the string (long
// or short form, any case) over the data source over the driver's set over
// the default; a DRIVER string skips the data source; an empty data-source
// value does not count; both forms in the string fail (2707). The same with
// the section listed and asked key by key.
TEST_F(Keywords, PrecedenceOfTheSources)
{
    const char16_t* setText = u"MaxPoolSize=9;Empty=s";
    VoValueParserW set(VoSubStringW(setText), u';', nullptr, 0);
    ASSERT_EQ(set.parse(), VO_OK);
    struct Case {
        const char16_t* text;   // null: no string (SQLConnect)
        bool withSet;
        const char16_t* longKey;
        const char16_t* expected;
        int source;
    };
    const Case cases[] = {
        {u"DSN=kwdsn;MXPS=7", true, u"MaxPoolSize", u"7", BASE_KW_FROM_STRING},
        {u"DSN=kwdsn;maxPOOLsize={8}", true, u"MaxPoolSize", u"8", BASE_KW_FROM_STRING},
        {u"DSN=kwdsn;MXPS=", true, u"MaxPoolSize", u"", BASE_KW_FROM_STRING},
        {u"DSN=kwdsn", true, u"MaxPoolSize", u"50", BASE_KW_FROM_DATA_SOURCE},
        {nullptr, true, u"maxpoolsize", u"50", BASE_KW_FROM_DATA_SOURCE},
        {u"DRIVER={x};UID=u", true, u"MaxPoolSize", u"9", BASE_KW_FROM_DRIVER_SET},
        {u"DRIVER={x}", false, u"MaxPoolSize", u"100", BASE_KW_FROM_DEFAULT},
        {u"DSN=kwdsn", true, u"Empty", u"s", BASE_KW_FROM_DRIVER_SET},
        {u"DSN=kwdsn", false, u"Empty", u"100", BASE_KW_FROM_DEFAULT},
        // Only the short form anywhere: the string's still counts.
        {u"DSN=kwdsn;mxps=7", true, u"Nothing", u"7", BASE_KW_FROM_STRING},
        {u"DSN=kwdsn", true, u"Nothing", u"100", BASE_KW_FROM_DEFAULT},
    };
    ASSERT_EQ(kw.setDataSourceName(u"kwdsn"), VO_OK);
    for (bool listed : {false, true}) {
        if (listed)
            kw.beginSectionListing();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(listed) + " " + (c.text ? std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) : "-"));
            std::unique_ptr<VoValueParserW> parser;
            if (c.text != nullptr) {
                parser = std::make_unique<VoValueParserW>(VoSubStringW(c.text), u';', nullptr, 0);
                parser->setQuoteChars(0, 0, 0);
                ASSERT_EQ(parser->parse(), VO_OK);
            }
            kw.setDriverKeywordSet(c.withSet ? &set : nullptr);
            BaseKeywordValue value;
            ASSERT_EQ(kw.findKeyword(parser.get(), u"MXPS", c.longKey, u"100", 0, value), VO_OK);
            EXPECT_EQ(str(value.text()), c.expected);
            EXPECT_EQ(value.source(), c.source);
            if (parser != nullptr && c.source == BASE_KW_FROM_STRING) {
                EXPECT_EQ(parser->countUnused(), 1u);   // DSN only
            }
        }
        VoValueParserW both(VoSubStringW(u"MXPS=1;maxpoolsize=2"), u';', nullptr, 0);
        ASSERT_EQ(both.parse(), VO_OK);
        BaseKeywordValue value;
        EXPECT_EQ(kw.findKeyword(&both, u"MXPS", u"MaxPoolSize", u"100", 0, value), VO_FAIL);
        EXPECT_EQ(scope.list().peekLast()->messageNumber(), VO_MSG_SYNTAX_ERROR);
        scope.list().clear();
        if (listed)
            kw.endSectionListing();
    }
    kw.setDriverKeywordSet(nullptr);
}

// While a connect reads its keywords the data source's section is listed
// once: its keys match without regard to case, a section too long for the
// listing has every key asked for, another section is listed anew, and
// the listing ends with the connect (a key written afterwards is read).
TEST_F(Keywords, SectionListedOnceForAConnect)
{
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i)
        many.push_back("Filler" + std::to_string(1000 + i) + " = x");
    many.push_back("MaxPoolSize = 33");
    g_ini->addDataSource("kwcase", {"maxpoolsize = 5", "workArounds = 9"});
    g_ini->addDataSource("kwmany", many);
    ASSERT_TRUE(g_ini->ready());
    struct Case {
        const char16_t* dsn;
        int64_t pool;
        uint32_t workarounds;
    };
    kw.beginSectionListing();
    for (const Case& c : {Case{u"kwcase", 5, 9}, Case{u"kwmany", 33, 0}, Case{u"kwdsn", 50, 7}}) {
        SCOPED_TRACE(c.pool);
        ASSERT_EQ(kw.setDataSourceName(c.dsn), VO_OK);
        ASSERT_EQ(read(nullptr, 0), VO_OK);
        EXPECT_EQ(kw.number(BASE_KW_MAXPOOLSIZE), c.pool);
        EXPECT_EQ(kw.workarounds(), c.workarounds);
    }
    ASSERT_EQ(kw.setDataSourceName(u"kwlate"), VO_OK);
    ASSERT_EQ(read(nullptr, 0), VO_OK);
    EXPECT_EQ(kw.number(BASE_KW_MAXPOOLSIZE), 100);
    kw.endSectionListing();
    g_ini->addDataSource("kwlate", {"MaxPoolSize = 7"});
    ASSERT_EQ(read(nullptr, 0), VO_OK);
    EXPECT_EQ(kw.number(BASE_KW_MAXPOOLSIZE), 7);
    kw.beginSectionListing();
    ASSERT_EQ(read(nullptr, 0), VO_OK);
    EXPECT_EQ(kw.number(BASE_KW_MAXPOOLSIZE), 7);
    kw.endSectionListing();
}

} // namespace
