// The connection keyword table, the lookup of one keyword through the
// connection string, the data source, the driver's set and the default,
// and the effects of the generic and failover-list keywords.
#include "base/conn/BaseKeywords.h"

#include "base/base.h"
#include "base/conn/BaseTranslator.h"
#include "vo/charset/VoCodePage.h"
#include "vo/VoError.h"
#include "vo/text/VoNumber.h"
#include "vo/profile/VoProfile.h"
#include "vo/text/VoScramble.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoValueParser.h"

#include <array>
#include <cstdint>

namespace {

// Tells readRow how to turn the text findKeyword delivers into a stored result: K_TEXT and
// K_SECRET rows end up in m_text, number and yes/no rows in m_number, and K_READ keeps neither.
// The yes/no kinds look at the first character alone, so "10" is a yes for K_YES_IS1 but not for
// K_IS_1. An empty text is a yes for K_YES_NOT0, because its first unit is the terminator and not
// the digit 0.
enum Kind : uint8_t {
    K_READ,      // read so that it counts as used
    K_TEXT,      // kept as text
    K_SECRET,    // a stored password: unscrambled, a leading blank skipped, kept when not empty
    K_U32,
    K_U16,
    K_I32,
    K_YES_NOT0,  // yes when the first character is not the digit 0
    K_YES_IS1,   // yes when the first character is the digit 1
    K_IS_1,      // yes when the value is exactly "1"
    K_CHOICE,    // "1" up to the limit give that number, anything else 0
    K_STEP,      // not a keyword: a step of the reading order
};

// One adjustment per row, made by applyRule after the kind's conversion and before the row's flag
// bit is set, so the flag sees the adjusted number. R_USER and R_UNICODE_DEFAULT are handled in
// readRow itself, and R_CODE_PAGE marks a row that goes to readApplicationCodePage instead.
enum Rule : uint8_t {
    R_NONE,
    R_USER,                // flag bit when the value came from the data source
    R_TIMES_1024,
    R_TIMES_1000,
    R_ZERO_IS_10000,
    R_AT_LEAST_80,
    R_AT_MOST_8M,
    R_POSITIVE_AT_LEAST_8192,
    R_KB_THRESHOLD,        // kilobytes: below 2097152 times 1024, else -1 (no limit)
    R_MINUS_ONE_IS_ZERO,   // -1 stores 0 and is recorded
    R_BOOL,
    R_TRANSLATION,
    R_THREAD_MODEL,
    R_ENCRYPTION,
    R_CODE_PAGE,
    R_POOL_SIZES,
    R_DRIVER,
    R_ALTERNATE_SERVERS,
    R_UNICODE_DEFAULT,     // the default follows the driver's capability bit 12
};

// What applyNumber does with text that is no number of the row's kind: FAILS posts an error and
// ends the reading, REPLACED posts a warning and goes on with badValue.
enum Bad : uint8_t { FAILS, REPLACED };
// Decides which pass reads a row: readGenericKeywords takes GENERIC, readFailoverKeywords takes
// FAILOVER_LIST. Both loops skip READ_BY_RULE rows, which are read from inside another row's rule.
enum Group : uint8_t { GENERIC, FAILOVER_LIST, READ_BY_RULE };

// Default of ALTERNATESERVERS that stands for "no list". applyRule compares by text, not by
// pointer, and drops the value on a match, so the placeholder does not stay in m_text.
constexpr const char16_t* kNoAlternateServers = u"abcdefghijklmnopqrstuvwxyz";
// Buffer size for one value of a data source section, terminator included.
constexpr std::size_t kProfileValueUnits = 2048;
constexpr std::size_t kDriverNameUnits = 261;

} // namespace

// One keyword described as data: adding a plain keyword means adding an id and a row, with no new
// code. readRow interprets the fields in the order find, convert by kind, adjust by rule, set the
// flag bit.
struct BaseConnKeywords::Row {
    // Has to equal the row's index in kRows, since m_text, m_number, m_source and kRowNames are
    // all indexed by it.
    BaseKeywordId id;
    const char16_t* shortKey;   // null: the long form only
    // The data source's section is searched by this name alone; the short form counts only in the
    // connection string and the driver's set.
    const char16_t* longKey;
    // Null means no default: a keyword given nowhere then has no text and the source
    // BASE_KW_NOWHERE.
    const char16_t* defaultValue;
    Kind kind;
    Bad bad;
    // Goes through the row's rule like a parsed number, so it is written in the keyword's own
    // unit: ENLISTRETRYTIMEOUT's 30 becomes 30000 under R_TIMES_1000.
    int64_t badValue;           // the value a bad number gives when REPLACED
    Rule rule;
    uint8_t word;               // flag word (1 or 2) that a yes or a nonzero number sets, 0 none
    uint32_t bit;
    // A row skipped for want of this bit keeps its reset value, not its default: without
    // BASE_CAP_LOGIN_TIMEOUT the login timeout reads 0 and not 15.
    uint32_t capability;        // read only when the driver has this bit, 0 always
    uint8_t limit;              // K_CHOICE: the largest choice
    // Also makes setText wipe the old text before freeing it, so a row that holds a secret needs
    // this set even apart from the unscrambling.
    bool scrambled;             // a stored password in the data source is unscrambled
    Group group;
};

namespace {

using Row = BaseConnKeywords::Row;
// Values of Row::word: W1 sends the bit to m_flags, W2 to m_flags2.
constexpr uint32_t W1 = 1, W2 = 2;

// The keywords in reading order, one row per id.
constexpr Row kRows[] = {
    {BASE_KW_DESCRIPTION, u"DESC", u"DESCRIPTION", nullptr, K_READ, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_FILEDSN, nullptr, u"FILEDSN", nullptr, K_READ, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_LOGONID, u"UID", u"LOGONID", nullptr, K_TEXT, FAILS, 0, R_USER, W1,
     BASE_CONN_USER_FROM_DATA_SOURCE, 0, 0, false, GENERIC},
    {BASE_KW_PASSWORD, u"PWD", u"PASSWORD", nullptr, K_TEXT, FAILS, 0, R_USER, W1,
     BASE_CONN_PASSWORD_FROM_DATA_SOURCE, 0, 0, true, GENERIC},
    {BASE_KW_MODIFYSQL, u"MS", u"MODIFYSQL", u"1", K_YES_NOT0, FAILS, 0, R_NONE, W1, BASE_CONN_MODIFY_SQL, 0,
     0, false, GENERIC},
    {BASE_KW_WORKAROUNDS, u"WA", u"WORKAROUNDS", u"0", K_U32, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_WORKAROUNDS2, u"WA2", u"WORKAROUNDS2", u"0", K_U32, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_WORKAROUNDS3, u"WA3", u"WORKAROUNDS3", u"0", K_U32, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_DEFAULTLONGDATABUFFLEN, u"DLDBL", u"DEFAULTLONGDATABUFFLEN", u"1024", K_U32, FAILS, 0,
     R_TIMES_1024, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_ENLISTRETRYTIMEOUT, u"ERT", u"ENLISTRETRYTIMEOUT", u"30", K_U32, REPLACED, 30, R_TIMES_1000, 0, 0,
     0, 0, false, GENERIC},
    {BASE_KW_CATALOGOPTIONS, u"CO", u"CATALOGOPTIONS", u"0", K_U32, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_MAXROWSETSIZE, u"MRS", u"MAXROWSETSIZE", u"0", K_U32, FAILS, 0, R_ZERO_IS_10000, 0, 0, 0, 0, false,
     GENERIC},
    {BASE_KW_FILEHANDLES, u"FH", u"FILEHANDLES", u"0", K_U16, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_TRANSLATIONDLL, nullptr, u"TRANSLATIONDLL", nullptr, K_TEXT, FAILS, 0, R_TRANSLATION, 0, 0, 0, 0,
     false, GENERIC},
    {BASE_KW_TRANSLATIONOPTION, nullptr, u"TRANSLATIONOPTION", u"0", K_U32, FAILS, 0, R_NONE, 0, 0, 0, 0,
     false, READ_BY_RULE},
    {BASE_KW_STATICTOKEYSET, u"STK", u"STATICTOKEYSET", u"0", K_U16, FAILS, 0, R_NONE, W2,
     BASE_CONN2_STATIC_TO_KEYSET, 0, 0, false, GENERIC},
    {BASE_KW_DRIVERCOMPATIBILITY, u"DCOMP", u"DRIVERCOMPATIBILITY", u"0", K_U16, FAILS, 0, R_NONE, 0, 0, 0, 0,
     false, GENERIC},
    {BASE_KW_USELONGQUALIFIERS, u"ULQ", u"USELONGQUALIFIERS", u"0", K_U16, FAILS, 0, R_NONE, W1,
     BASE_CONN_LONG_QUALIFIERS, 0, 0, false, GENERIC},
    {BASE_KW_USEPOSITIVESCALE, u"UPS", u"USEPOSITIVESCALE", u"1", K_U16, FAILS, 0, R_BOOL, 0, 0, 0, 0, false,
     GENERIC},
    {BASE_KW_APPLICATIONUSINGTHREADS, u"AUT", u"APPLICATIONUSINGTHREADS", u"1", K_U16, FAILS, 0, R_NONE, W1,
     BASE_CONN_APP_USES_THREADS, 0, 0, false, GENERIC},
    {BASE_KW_SETUNICODEWORKAROUNDS, u"SUW", u"SETUNICODEWORKAROUNDS", nullptr, K_IS_1, FAILS, 0,
     R_UNICODE_DEFAULT, W1, BASE_CONN_UNICODE_WORKAROUNDS, 0, 0, false, GENERIC},
    {BASE_KW_THREADCAPABILITY, u"TCA", u"THREADCAPABILITY", nullptr, K_TEXT, FAILS, 0, R_THREAD_MODEL, 0, 0, 0,
     0, false, GENERIC},
    {BASE_KW_STATICCURSORLONGCOLBUFFLEN, u"SCLCBL", u"STATICCURSORLONGCOLBUFFLEN", u"4096", K_U32, FAILS, 0,
     R_AT_LEAST_80, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_REPORTCODEPAGECONVERSIONERRORS, u"RCCE", u"REPORTCODEPAGECONVERSIONERRORS", u"0", K_U16, FAILS, 0,
     R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_ENCRYPTIONMETHOD, u"EM", u"EncryptionMethod", u"0", K_U16, FAILS, 0, R_ENCRYPTION, 0, 0, 0, 0,
     false, GENERIC},
    {BASE_KW_APPLICATION_CODE_PAGE, nullptr, nullptr, nullptr, K_STEP, FAILS, 0, R_CODE_PAGE, 0, 0, 0, 0,
     false, GENERIC},
    {BASE_KW_TRUSTSTORE, u"TS", u"TrustStore", nullptr, K_TEXT, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_TRUSTSTOREPASSWORD, u"TSP", u"TrustStorePassword", nullptr, K_SECRET, FAILS, 0, R_NONE, 0, 0, 0,
     0, true, GENERIC},
    {BASE_KW_KEYSTORE, u"KS", u"KeyStore", nullptr, K_TEXT, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_KEYSTOREPASSWORD, u"KSP", u"KeyStorePassword", nullptr, K_SECRET, FAILS, 0, R_NONE, 0, 0, 0, 0,
     true, GENERIC},
    {BASE_KW_KEYPASSWORD, u"KP", u"KeyPassword", nullptr, K_SECRET, FAILS, 0, R_NONE, 0, 0, 0, 0, true, GENERIC},
    {BASE_KW_HOSTNAMEINCERTIFICATE, u"HNIC", u"HostNameInCertificate", nullptr, K_TEXT, FAILS, 0, R_NONE, 0, 0,
     0, 0, false, GENERIC},
    {BASE_KW_VALIDATESERVERCERTIFICATE, u"VSC", u"ValidateServerCertificate", u"1", K_U16, FAILS, 0, R_NONE, 0,
     0, 0, 0, false, GENERIC},
    {BASE_KW_SSLLIBNAME, u"SLN", u"SSLLibName", nullptr, K_TEXT, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_CRYPTOLIBNAME, u"CLN", u"CryptoLibName", nullptr, K_TEXT, FAILS, 0, R_NONE, 0, 0, 0, 0, false,
     GENERIC},
    {BASE_KW_COLUMNSIZEASCHARACTER, u"CSAC", u"COLUMNSIZEASCHARACTER", u"1", K_YES_NOT0, FAILS, 0, R_NONE, 0, 0,
     0, 0, false, GENERIC},
    {BASE_KW_ENABLEPACKETLOGGING, u"EPL", u"ENABLEPACKETLOGGING", u"0", K_U16, FAILS, 0, R_NONE, 0, 0, 0, 0,
     false, GENERIC},
    {BASE_KW_REPORTBINARYPRECISION, u"RBP", u"REPORTBINARYPRECISION", u"1", K_YES_IS1, FAILS, 0, R_NONE, 0, 0,
     0, 0, false, GENERIC},
    {BASE_KW_SOCKETSENDBUFFERSIZE, u"SSBS", u"SocketSendBufferSize", u"0", K_I32, REPLACED, 0, R_AT_MOST_8M, 0,
     0, 0, 0, false, GENERIC},
    {BASE_KW_SOCKETRECEIVEBUFFERSIZE, u"SRBS", u"SocketReceiveBufferSize", u"0", K_I32, REPLACED, 0,
     R_AT_MOST_8M, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_SOCKETMAXREADSIZE, u"SMRS", u"SocketMaxReadSize", u"0", K_I32, REPLACED, 0,
     R_POSITIVE_AT_LEAST_8192, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_BULKLOADBATCHSIZE, u"BLBS", u"BulkLoadBatchSize", u"1024", K_U32, REPLACED, 1024, R_NONE, 0, 0, 0,
     0, false, GENERIC},
    {BASE_KW_ENABLEBULKLOAD, u"EBL", u"EnableBulkLoad", u"0", K_U16, REPLACED, 0, R_NONE, 0, 0, 0, 0, false,
     GENERIC},
    {BASE_KW_BULKLOADREADBUFFERSIZE, u"BLRBS", u"BULKLOADREADBUFFERSIZE", u"2048", K_U32, REPLACED, 2048,
     R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_BULKLOADPROTOCOL, u"BLP", u"BulkLoadProtocol", u"1", K_U16, REPLACED, 0, R_NONE, 0, 0, 0, 0, false,
     GENERIC},
    {BASE_KW_BULKBINARYTHRESHOLD, u"BBT", u"BulkBinaryThreshold", u"32", K_I32, REPLACED, 32, R_KB_THRESHOLD, 0,
     0, 0, 0, false, GENERIC},
    {BASE_KW_BULKCHARACTERTHRESHOLD, u"BCT", u"BulkCharacterThreshold", u"-1", K_I32, REPLACED, -1,
     R_KB_THRESHOLD, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_GETDATAACTUALLENGTH, u"GDAL", u"GETDATAACTUALLENGTH", u"0", K_YES_NOT0, FAILS, 0, R_NONE, W1,
     BASE_CONN_GETDATA_ACTUAL_LENGTH, 0, 0, false, GENERIC},
    {BASE_KW_ENABLEFALLBACKMAPPING, u"EFM", u"EnableFallbackMapping", u"0", K_YES_NOT0, FAILS, 0, R_NONE, W2,
     BASE_CONN2_FALLBACK_MAPPING, 0, 0, false, GENERIC},
    {BASE_KW_REAUTHENTICATIONENABLED, u"RAE", u"ReauthenticationEnabled", u"0", K_YES_NOT0, FAILS, 0, R_NONE,
     W1, BASE_CONN_REAUTHENTICATION, 0, 0, false, GENERIC},
    {BASE_KW_LOGINTIMEOUT, u"LT", u"LoginTimeout", u"15", K_I32, REPLACED, 15, R_MINUS_ONE_IS_ZERO, 0, 0,
     BASE_CAP_LOGIN_TIMEOUT, 0, false, GENERIC},
    {BASE_KW_QUERYTIMEOUT, u"QT", u"QueryTimeout", u"0", K_I32, REPLACED, 0, R_MINUS_ONE_IS_ZERO, 0, 0,
     BASE_CAP_QUERY_TIMEOUT, 0, false, GENERIC},
    {BASE_KW_FAILOVERPRECONNECT, u"FP", u"FailoverPreconnect", u"0", K_YES_NOT0, FAILS, 0, R_NONE, 0, 0,
     BASE_CAP_FAILOVER, 0, false, GENERIC},
    {BASE_KW_FAILOVERMODE, u"FM", u"FailoverMode", u"0", K_CHOICE, FAILS, 0, R_NONE, 0, 0, BASE_CAP_FAILOVER, 2,
     false, GENERIC},
    {BASE_KW_FAILOVERGRANULARITY, u"FG", u"FailoverGranularity", u"0", K_CHOICE, FAILS, 0, R_NONE, 0, 0,
     BASE_CAP_FAILOVER, 3, false, GENERIC},
    {BASE_KW_FAILOVERCACHESIZE, u"FCS", u"FailoverCacheSize", u"10", K_U32, REPLACED, 10, R_NONE, 0, 0,
     BASE_CAP_FAILOVER, 0, false, GENERIC},
    {BASE_KW_POOLING, u"POOL", u"Pooling", u"0", K_YES_IS1, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_MAXPOOLSIZE, u"MXPS", u"MaxPoolSize", u"100", K_I32, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_MINPOOLSIZE, u"MNPS", u"MinPoolSize", u"0", K_I32, FAILS, 0, R_POOL_SIZES, 0, 0, 0, 0, false,
     GENERIC},
    {BASE_KW_LOADBALANCETIMEOUT, u"LBT", u"LoadBalanceTimeout", u"0", K_I32, FAILS, 0, R_NONE, 0, 0, 0, 0, false,
     GENERIC},
    {BASE_KW_CONNECTIONRESET, u"CR", u"ConnectionReset", u"0", K_YES_IS1, FAILS, 0, R_NONE, 0, 0, 0, 0, false,
     GENERIC},
    {BASE_KW_KEEPALIVE, u"KA", u"KeepAlive", u"0", K_YES_IS1, FAILS, 0, R_NONE, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_OCTETSIZECALCULATION, u"OSC", u"OctetSizeCalculation", u"0", K_U16, REPLACED, 0, R_NONE, 0, 0, 0,
     0, false, GENERIC},
    {BASE_KW_DRIVER, u"DRVR", u"DRIVER", nullptr, K_TEXT, FAILS, 0, R_DRIVER, 0, 0, 0, 0, false, GENERIC},
    {BASE_KW_INITIALIZATIONSTRING, u"IS", u"InitializationString", nullptr, K_TEXT, FAILS, 0, R_NONE, 0, 0, 0,
     0, false, GENERIC},
    {BASE_KW_ALTERNATESERVERS, u"ASRV", u"ALTERNATESERVERS", kNoAlternateServers, K_TEXT, FAILS, 0,
     R_ALTERNATE_SERVERS, 0, 0, 0, 0, false, FAILOVER_LIST},
    {BASE_KW_CONNECTIONRETRYCOUNT, u"CRC", u"CONNECTIONRETRYCOUNT", u"0", K_U32, REPLACED, 0, R_NONE, 0, 0, 0,
     0, false, FAILOVER_LIST},
    {BASE_KW_CONNECTIONRETRYDELAY, u"CRD", u"CONNECTIONRETRYDELAY", u"3", K_U32, REPLACED, 3, R_NONE, 0, 0, 0,
     0, false, FAILOVER_LIST},
    {BASE_KW_LOADBALANCING, u"LB", u"LOADBALANCING", u"0", K_YES_NOT0, FAILS, 0, R_NONE, 0, 0, 0, 0, false,
     FAILOVER_LIST},
};
// The per-keyword arrays have BASE_KW_COUNT entries, so a row too many or too few has to stop the
// build.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == BASE_KW_COUNT);

// Each row's names measured at compile time.
constexpr auto kRowNames = [] {
    // Measuring once here saves findKeyword from taking lengths and filter bits of the names again
    // at each lookup. The code page step has two null names, but readRow does not run for it.
    std::array<BaseKeywordName, BASE_KW_COUNT> names{};
    for (int i = 0; i < BASE_KW_COUNT; ++i)
        names[i] = BaseKeywordName::measure(kRows[i].shortKey, kRows[i].longKey);
    return names;
}();

// The numbers of the rows' defaults, read at compile time: a keyword given
// nowhere takes its number without parsing the text at every connect. Every
// numeric default is plain decimal digits with an optional minus, within its
// kind's range, so the parse at run time would give the same.
constexpr bool isNumberKind(Kind k)
{
    // These kinds go through applyNumber and must have an entry in kDefaultNumbers when they have
    // a default.
    return k == K_U32 || k == K_U16 || k == K_I32;
}

// Reads an optional minus and decimal digits, so "-1" gives -1. The index limit allows ten units
// in all, sign included, which keeps the sum far inside 64 bits but also refuses "-2147483648",
// eleven units long. On false, *out is left as it was.
constexpr bool parseDefault(const char16_t* t, int64_t* out)
{
    bool negative = t[0] == u'-';
    std::size_t i = negative ? 1 : 0;
    int64_t n = 0;
    // Refuses an empty text and a lone minus.
    if (t[i] == 0)
        return false;
    for (; t[i] != 0; ++i) {
        if (t[i] < u'0' || t[i] > u'9' || i > 9)
            return false;
        n = n * 10 + (t[i] - u'0');
    }
    *out = negative ? -n : n;
    return true;
}

// Rows of other kinds, or without a default, keep 0 here; applyNumber does not use those entries.
constexpr auto kDefaultNumbers = [] {
    std::array<int64_t, BASE_KW_COUNT> numbers{};
    for (int i = 0; i < BASE_KW_COUNT; ++i)
        if (isNumberKind(kRows[i].kind) && kRows[i].defaultValue != nullptr)
            parseDefault(kRows[i].defaultValue, &numbers[i]);
    return numbers;
}();

// Guards the shortcut in applyNumber, which takes the table's number without any range check: a
// K_U16 default of "70000", for example, would otherwise be stored although the run-time parse has
// a 16-bit result.
constexpr bool defaultsAreNumbers()
{
    for (int i = 0; i < BASE_KW_COUNT; ++i) {
        const Row& row = kRows[i];
        if (!isNumberKind(row.kind) || row.defaultValue == nullptr)
            continue;
        int64_t n = 0;
        if (!parseDefault(row.defaultValue, &n))
            return false;
        const int64_t low = row.kind == K_I32 ? -2147483648LL : 0;
        const int64_t high = row.kind == K_U32 ? 4294967295LL : row.kind == K_U16 ? 65535 : 2147483647LL;
        if (n < low || n > high || (n < 0 && row.kind != K_I32))
            return false;
    }
    return true;
}
static_assert(defaultsAreNumbers(), "every numeric default is a plain number of its kind");

// Lets the rest of the code write kRows[id] instead of searching. Because rows are read in table
// order, this also makes the id order the reading order, on which rules such as R_POOL_SIZES
// depend.
constexpr bool rowsInIdOrder()
{
    for (int i = 0; i < BASE_KW_COUNT; ++i)
        if (kRows[i].id != i)
            return false;
    return true;
}
static_assert(rowsInIdOrder(), "one row per id, in id order");

// Thread models by name.
struct ThreadModelName {
    const char16_t* name;
    int32_t model;
};
const ThreadModelName kThreadModels[] = {
    {u"THREADSAFE", BASE_THREAD_SAFE},
    {u"THREADPERDRIVER", BASE_THREAD_PER_DRIVER},
    {u"THREADPERCONNECTION", BASE_THREAD_PER_CONNECTION},
};

// Wipes and frees a copy that may hold a secret.
void freeSecret(char16_t* text)
{
    if (text != nullptr) {
        memZero(text, wcsLen(text) * sizeof(char16_t));
        ramFree(text);
    }
}

// Clears the whole capacity and not just the current length, so remains of a longer earlier
// content go too. The string keeps its buffer and its length.
void wipe(VoStringW& s)
{
    if (s.buffer() != nullptr)
        memZero(s.buffer(), s.capacity() * sizeof(char16_t));
}

// Returns VO_FAIL every time, so that a caller can post and fail in a single return statement.
VoStatus postGeneral(uint16_t message)
{
    voPostError(message)->setSqlStateId(BASE_ERR_GENERAL);
    return VO_FAIL;
}

constexpr uint16_t kWarningBadAttribute = 7;  // 01S00

// What a number row takes, in words.
void rowTakes(const Row& row, uint32_t driverFlags, char16_t out[64])
{
    if (row.rule == R_ENCRYPTION) {
        const bool upTo5 = (driverFlags & BASE_CAP_ENCRYPTION_5) != 0;
        const bool two = (driverFlags & BASE_CAP_ENCRYPTION_2) != 0;
        wcsCopyBounded(out, 64, upTo5 ? u"a number from 0 to 5" : two ? u"0, 1 or 2" : u"0 (none) or 1 (TLS)");
        return;
    }
    if (row.kind == K_U32)
        baseKeywordRangeText(0, UINT32_MAX, out);
    else if (row.kind == K_U16)
        baseKeywordRangeText(0, UINT16_MAX, out);
    else
        baseKeywordRangeText(INT32_MIN, INT32_MAX, out);
}

} // namespace

// For 0 and 65535 the result is "a whole number from 0 to 65535". The caller's buffer must have
// the full 64 units, since wcsCopy is given no bound.
void baseKeywordRangeText(int64_t minimum, int64_t maximum, char16_t out[64])
{
    // 20 units, two numbers of at most 20 and " to ": within the 64.
    wcsCopy(out, u"a whole number from ");
    std::size_t n = wcsLen(out);
    n += wcsFormatI64(out + n, 64 - n, minimum);
    wcsCopy(out + n, u" to ");
    // Steps over the four units of " to " just copied; the next number overwrites that copy's
    // terminator.
    n += 4;
    // One unit is held back for the terminator, which is written by hand below.
    n += wcsFormatI64(out + n, 64 - n - 1, maximum);
    out[n] = 0;
}

// A null usedInstead means the value is refused and posts an error; otherwise a warning is posted
// that also names the value taken in its place. The caller still has to return the matching status
// itself.
void baseKeywordValueNotTaken(const char16_t* keyword, const char16_t* value, const char16_t* takes,
                              const char16_t* usedInstead)
{
    VoError* e = usedInstead != nullptr ? voPostWarning(BASE_MSG_KEYWORD_VALUE_REPLACED)
                                        : voPostError(BASE_MSG_KEYWORD_VALUE);
    // The message texts take their parameters by position: value, keyword, what it takes, then the
    // replacement. A null value is shown as an empty text.
    e = e->setSqlStateId(usedInstead != nullptr ? kWarningBadAttribute : BASE_ERR_GENERAL)
            ->addParamW(value != nullptr ? value : u"")
            ->addParamW(keyword)
            ->addParamW(takes);
    if (usedInstead != nullptr)
        e->addParamW(usedInstead);
}

// ---------------------------------------------------------------------------

BaseConnKeywords::BaseConnKeywords() = default;

// Texts go through setText so that passwords are wiped before their memory is freed; ending the
// listing does the same for the cached section values.
BaseConnKeywords::~BaseConnKeywords()
{
    for (int i = 0; i < BASE_KW_COUNT; ++i)
        setText(static_cast<BaseKeywordId>(i), nullptr);
    ramFree(m_dataSourceName);
    endSectionListing();
}

// Null for an id outside the table, so the caller must test the result before using it.
const BaseConnKeywords::Row* BaseConnKeywords::rowOf(BaseKeywordId id)
{
    return id >= 0 && id < BASE_KW_COUNT ? &kRows[id] : nullptr;
}

// Null and an empty name mean the same: no copy is kept and dataSourceName() answers "Default". A
// real change drops what was read from the old section, that is the listing and the password key.
// The listing mode itself stays on, so the next lookup lists the new section.
VoStatus BaseConnKeywords::setDataSourceName(const char16_t* name)
{
    // The same name again (every keyword read sets it) keeps its copy.
    if (name != nullptr && name[0] != 0 && m_dataSourceName != nullptr && wcsEqual(name, m_dataSourceName))
        return VO_OK;
    char16_t* copy = nullptr;
    if (name != nullptr && name[0] != 0) {
        // Copied before the old name is freed, so running out of memory leaves the old name and
        // its cached listing intact.
        copy = ramDupWcs(name);
        if (copy == nullptr)
            return VO_FAIL;
    }
    ramFree(m_dataSourceName);
    m_dataSourceName = copy;
    forgetListing();
    m_passwordKey.clear();
    m_passwordKeyRead = false;
    return VO_OK;
}

// Switches the mode on without reading anything; the first listedValue call does the listing.
// Ending an earlier listing first makes sure that values cached before are read afresh.
void BaseConnKeywords::beginSectionListing()
{
    endSectionListing();
    m_listing = true;
}

// After this, section values are read straight from the profile again, one call per lookup.
void BaseConnKeywords::endSectionListing()
{
    m_listing = false;
    forgetListing();
}

// Leaves m_listing alone, so the section is listed again on demand when the mode is on. The names
// in m_listedKeys point into m_sectionNames, which is why both go together. Pointers handed out by
// listedValue end here too.
void BaseConnKeywords::forgetListing()
{
    // Values may be stored passwords: wiped before they are freed.
    for (std::size_t i = 0; i < m_listedCount; ++i)
        freeSecret(m_listedKeys[i].value);
    ramFree(m_listedKeys);
    m_listedKeys = nullptr;
    m_listedCount = 0;
    ramFree(m_sectionNames);
    m_sectionNames = nullptr;
    m_listed = false;
    m_listComplete = false;
    memZero(m_listedBits, sizeof m_listedBits);
}

namespace {

// Folds a to z and returns everything else unchanged; listSection turns down sections with names
// beyond ASCII, so no wider folding is needed for listed names.
char16_t asciiUpper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
}

// Profile keys match without regard to ASCII case.
bool sameKey(const char16_t* a, const char16_t* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (asciiUpper(a[i]) != asciiUpper(b[i]))
            return false;
    return true;
}

} // namespace

// Reads all key names of the section with one profile call and builds the key array and its bit
// filter, without any values. On false m_listComplete stays false, and lookups go to the profile
// one by one. Whatever was allocated before a failure stays owned by the object until
// forgetListing.
bool BaseConnKeywords::listSection()
{
    // Set before the work, so that a listing that fails is not tried again at each keyword.
    m_listed = true;
    m_listComplete = false;
    char16_t names[VO_PROFILE_LIST_UNITS];
    // A null key asks the profile for the names of all keys in the section, each ended by a NUL.
    std::size_t n = voGetPrivateProfileStringW(dataSourceName(), nullptr, u"", names, VO_PROFILE_LIST_UNITS,
                                               u"ODBC.INI", 0);
    // A listing that fills the buffer may have been cut.
    if (n + 2 >= VO_PROFILE_LIST_UNITS)
        return false;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // One name beyond ASCII gives up the whole listing, because the comparison and the filter
        // rely on ASCII case folding and could wrongly report a key as absent.
        if (names[i] >= 0x80)
            return false;
        // Counts a last name whether or not the reported length includes its NUL: "A\0B" with n =
        // 3 and "A\0B\0" with n = 4 both give 2. Empty names are counted as well, so count is an
        // upper bound for the array.
        if (names[i] == 0 || i + 1 == n)
            ++count;
    }
    // The names need a copy that outlives this stack buffer, since the key entries point into it.
    m_sectionNames = ramDupWcsN(names, n);
    if (m_sectionNames == nullptr)
        return false;
    if (count != 0) {
        m_listedKeys = static_cast<ListedKey*>(ramAlloc(count * sizeof(ListedKey)));
        if (m_listedKeys == nullptr)
            return false;
    }
    for (std::size_t i = 0; i < n;) {
        std::size_t k = 0;
        while (i + k < n && m_sectionNames[i + k] != 0)
            ++k;
        if (k != 0 && m_listedCount < count) {
            // The entry starts without a value; listedValue fetches it the first time the key is
            // asked for.
            m_listedKeys[m_listedCount++] = ListedKey{m_sectionNames + i, k, nullptr, 0, false};
            const uint32_t bit = voKeyFilterBit(m_sectionNames + i, k);
            // The upper part of the bit number picks the 64-bit word and the low six bits the
            // place in it: bit 70 is bit 6 of word 1.
            m_listedBits[bit >> 6] |= uint64_t{1} << (bit & 63);
        }
        i += k + 1;
    }
    // Set last: from here on a key missing from the list counts as proven absent. A section
    // without keys gets here too, with an empty filter.
    m_listComplete = true;
    return true;
}

// True means the listing has the answer, and an absent key is an answer too, given as "" with
// length 0. False means the caller must ask the profile itself. The value is a view into the
// cache, valid until forgetListing, and must not be freed or changed by the caller.
bool BaseConnKeywords::listedValue(const VoParserKeyW& keyRef, const char16_t** value, std::size_t* length)
{
    *value = u"";
    *length = 0;
    const char16_t* key = keyRef.text;
    const std::size_t n = keyRef.length;
    // A null key cannot be looked up by name, and outside the listing mode nothing is cached.
    if (!m_listing || key == nullptr)
        return false;
    if (!m_listed)
        listSection();
    if (!m_listComplete)
        return false;
    // Listed names are ASCII and match by ASCII case: the filter's folding
    // gives every such match the same bit.
    if ((m_listedBits[keyRef.bit >> 6] & (uint64_t{1} << (keyRef.bit & 63))) == 0)
        return true;
    for (std::size_t i = 0; i < m_listedCount; ++i) {
        ListedKey& listed = m_listedKeys[i];
        // A set filter bit proves nothing, since different names can share one, so the names are
        // compared in full.
        if (listed.length != n || !sameKey(listed.name, key, n))
            continue;
        if (!listed.read) {
            char16_t buf[kProfileValueUnits];
            std::size_t got = voGetPrivateProfileStringW(dataSourceName(), key, u"", buf, kProfileValueUnits,
                                                         u"ODBC.INI", 0);
            char16_t* copy = ramDupWcsN(buf, got);
            // The value may be a password, so the stack copy is cleared along with its terminator;
            // the bound keeps the wipe inside the buffer.
            memZero(buf, (got + 1 < kProfileValueUnits ? got + 1 : kProfileValueUnits) * sizeof(char16_t));
            if (copy == nullptr)
                return false;   // asked again through the profile
            listed.value = copy;
            listed.valueLength = got;
            listed.read = true;
        }
        *value = listed.value;
        *length = listed.valueLength;
        return true;
    }
    // The filter let the key through but no listed name matched, so it is absent after all.
    return true;
}

// Gives the caller a copy of the value, cut to units - 1 when it is too long and terminated in
// either case, so a result of units - 1 can mean a cut value. The text is the stored form: a
// scrambled password is not unscrambled here.
std::size_t BaseConnKeywords::readSectionValue(const char16_t* key, char16_t* buffer, std::size_t units)
{
    if (buffer == nullptr || units == 0)
        return 0;
    const char16_t* value = nullptr;
    std::size_t n = 0;
    if (!listedValue(VoParserKeyW(key), &value, &n))
        return voGetPrivateProfileStringW(dataSourceName(), key, u"", buffer, units, u"ODBC.INI", 0);
    if (n >= units)
        n = units - 1;
    memCopy(buffer, value, n * sizeof(char16_t));
    buffer[n] = 0;
    return n;
}

// The data source's "Driver" names its section of "ODBCINST.INI"; a driver
// path there names none, and the built-in key stays.
const char16_t* BaseConnKeywords::passwordKey()
{
    // Read at most once per data source name, and only when a stored password turns up;
    // setDataSourceName clears the mark.
    if (!m_passwordKeyRead) {
        char16_t driver[kProfileValueUnits];
        readSectionValue(u"Driver", driver, kProfileValueUnits);
        m_passwordKey.read(driver);
        m_passwordKeyRead = true;
    }
    return m_passwordKey.keyText();
}

// "Default" is the section name used when no name, or an empty one, was set, so profile calls get
// a section name in every case.
const char16_t* BaseConnKeywords::dataSourceName() const
{
    return m_dataSourceName != nullptr ? m_dataSourceName : u"Default";
}

// Takes ownership of text, which must be a ramAlloc block or null. It must not be the pointer
// already stored, because the old text is freed before the new one is kept.
void BaseConnKeywords::setText(BaseKeywordId id, char16_t* text)
{
    if (kRows[id].scrambled)
        freeSecret(m_text[id]);
    else
        ramFree(m_text[id]);
    m_text[id] = text;
}

// Clears text, number and source of one pass's rows, so that no value of an earlier connect
// survives when a row is skipped or the reading stops early. The other pass's rows stay as they
// are.
void BaseConnKeywords::resetRows(int group)
{
    for (const Row& row : kRows) {
        // The generic reading also owns the rows its rules read.
        bool mine = group == FAILOVER_LIST ? row.group == FAILOVER_LIST : row.group != FAILOVER_LIST;
        if (!mine)
            continue;
        setText(row.id, nullptr);
        m_number[row.id] = 0;
        m_source[row.id] = BASE_KW_NOWHERE;
    }
}

// ---------------------------------------------------------------------------
// The lookup

char16_t* BaseKeywordValue::release()
{
    char16_t* copy = m_owned;
    if (copy == nullptr && m_text != nullptr)
        copy = ramDupWcs(m_text);
    m_owned = nullptr;
    m_text = nullptr;
    return copy;
}

// Wipes every owned text, since a value does not know whether it came from a password keyword. A
// viewed default is just let go.
void BaseKeywordValue::clear()
{
    freeSecret(m_owned);
    m_owned = nullptr;
    m_text = nullptr;
    m_source = BASE_KW_NOWHERE;
}

// Searches one parsed set under both names and leaves the value's source for the caller to fill
// in. A key that is missing gives VO_OK with *found false; VO_FAIL means the search, the unquoting
// or the copy failed.
VoStatus BaseConnKeywords::lookUpIn(VoValueParserW* set, const BaseKeywordName& name, BaseKeywordValue& value,
                                    bool* found)
{
    *found = false;
    const VoSubStringW* v = nullptr;
    if (set->getValue(name.longKey, name.shortKey, &v) != VO_OK)
        return VO_FAIL;
    if (v == nullptr)
        return VO_OK;
    VoStringW plain;
    VoStatus st = VoValueParserW::unquoteValue(*v, plain);
    if (st == VO_OK) {
        // An entry that unquotes to nothing is still found, as an empty text, and stops the
        // search. In the data source's section an empty value counts as not given.
        value.m_owned = ramDupWcsN(plain.text() != nullptr ? plain.text() : u"", plain.length());
        value.m_text = value.m_owned;
        st = value.m_owned != nullptr ? VO_OK : VO_FAIL;
        *found = st == VO_OK;
    }
    // The unquoted text may be a password, so it is cleared on success and on failure alike.
    wipe(plain);
    return st;
}

// For callers that want a copy of their own: *value is theirs to free. VO_OK with *value null
// means the keyword was found nowhere and has no default. source may be null.
VoStatus BaseConnKeywords::readKeyword(VoValueParserW* parsed, const char16_t* shortKey,
                                       const char16_t* longKey, const char16_t* defaultValue,
                                       char16_t** value, int* source, int scrambled)
{
    *value = nullptr;
    if (source != nullptr)
        *source = BASE_KW_NOWHERE;
    BaseKeywordValue found;
    if (findKeyword(parsed, shortKey, longKey, defaultValue, scrambled, found) != VO_OK)
        return VO_FAIL;
    const int from = found.source();
    // The text exists but no copy could be made: out of memory.
    if (found.text() != nullptr && (*value = found.release()) == nullptr)
        return VO_FAIL;
    if (source != nullptr)
        *source = from;
    return VO_OK;
}

VoStatus BaseConnKeywords::findKeyword(VoValueParserW* parsed, const char16_t* shortKey,
                                       const char16_t* longKey, const char16_t* defaultValue, int scrambled,
                                       BaseKeywordValue& value)
{
    return findKeyword(parsed, BaseKeywordName::measure(shortKey, longKey), defaultValue, scrambled, value);
}

// Asks the sources in falling priority: connection string, data source section, driver's set,
// default; the first hit wins and sets the value's source. So a UID in the string hides the
// LOGONID stored in the data source. VO_OK with a null text means nothing was found and there is
// no default.
VoStatus BaseConnKeywords::findKeyword(VoValueParserW* parsed, const BaseKeywordName& name,
                                       const char16_t* defaultValue, int scrambled, BaseKeywordValue& value)
{
    static constexpr VoParserKeyW kDriverKey(u"DRIVER");
    const char16_t* longKey = name.longKey.text;
    value.clear();
    bool found = false;
    bool driverString = false;

    // A keyword that every source's filter proves absent (the string, the
    // listed section, the driver's set) takes its default at once: most of
    // a connect's keywords.
    const auto absentFrom = [&name](const VoValueParserW* set) {
        // A set that is not there cannot hold the key; otherwise both filters must rule it out,
        // because the set may be keyed by either name.
        return set == nullptr || (!set->mayHoldKey(name.longKey) && !set->mayHoldKey(name.shortKey));
    };
    // Needs a listing that is already complete, so the first lookup takes the long way below and
    // makes it there. Just the long name is tested against the section, as in step 2.
    if (m_listing && m_listed && m_listComplete && longKey != nullptr &&
        (m_listedBits[name.longKey.bit >> 6] & (uint64_t{1} << (name.longKey.bit & 63))) == 0 &&
        absentFrom(parsed) && absentFrom(m_driverSet)) {
        if (defaultValue != nullptr) {
            value.m_text = defaultValue;
            value.m_source = BASE_KW_FROM_DEFAULT;
        }
        return VO_OK;
    }

    // 1. The connection string; with a DRIVER key it names no data source.
    if (parsed != nullptr) {
        // With a DRIVER key in the string the section is skipped for every keyword, not just for
        // the driver's name.
        driverString = parsed->hasKey(kDriverKey);
        if (lookUpIn(parsed, name, value, &found) != VO_OK)
            return VO_FAIL;
        if (found) {
            value.m_source = BASE_KW_FROM_STRING;
            return VO_OK;
        }
    }

    // 2. The data source's section.
    if (!driverString) {
        char16_t buf[kProfileValueUnits];
        const char16_t* stored = nullptr;
        std::size_t n = 0;
        // Without an answer from the listing the profile is asked directly, and the value stands
        // in the local buffer instead of the cache.
        if (!listedValue(name.longKey, &stored, &n)) {
            n = voGetPrivateProfileStringW(dataSourceName(), longKey, u"", buf, kProfileValueUnits, u"ODBC.INI",
                                           0);
            stored = buf;
        }
        // A key that is missing and one with an empty value look the same here; both pass on to
        // the next source.
        if (n != 0) {
            VoStringW plain;
            // A scrambled keyword may also be stored as plain text: cryptIsStoredPassword decides
            // by the value itself, and the plain form is taken as it stands.
            VoStatus st = scrambled != 0 && cryptIsStoredPassword(stored, n)
                              ? cryptReadStoredPassword(stored, n, plain, passwordKey())
                              : plain.assign(stored, n);
            if (st == VO_OK) {
                value.m_owned = ramDupWcsN(plain.text(), plain.length());
                value.m_text = value.m_owned;
                st = value.m_owned != nullptr ? VO_OK : VO_FAIL;
            }
            // Runs before the status is tested, so that a failed unscrambling leaves nothing
            // behind either.
            if (scrambled != 0) {
                memZero(buf, sizeof(buf));
                wipe(plain);
            }
            if (st != VO_OK)
                return VO_FAIL;
            value.m_source = BASE_KW_FROM_DATA_SOURCE;
            return VO_OK;
        }
    }

    // 3. The driver's keyword set.
    if (m_driverSet != nullptr) {
        if (lookUpIn(m_driverSet, name, value, &found) != VO_OK)
            return VO_FAIL;
        if (found) {
            value.m_source = BASE_KW_FROM_DRIVER_SET;
            return VO_OK;
        }
    }

    // 4. The default, viewed where it stands.
    if (defaultValue != nullptr) {
        // Not copied, so the default must outlive the value. applyNumber relies on getting this
        // very pointer back.
        value.m_text = defaultValue;
        value.m_source = BASE_KW_FROM_DEFAULT;
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// The generic keywords

VoStatus BaseConnKeywords::readGenericKeywords(const char16_t* connectString, std::ptrdiff_t length,
                                               VoValueParserW* parsed, int readUser)
{
    resetRows(GENERIC);
    m_flags = 0;
    m_flags2 = 0;
    // The thread model rule writes just on a recognized name, so without this an earlier connect's
    // model would stay.
    m_threadModel = BASE_THREAD_MODEL_UNCHANGED;
    m_loginTimeoutMinusOne = false;
    m_queryTimeoutMinusOne = false;
    for (const Row& row : kRows) {
        if (row.group != GENERIC)
            continue;
        if (row.capability != 0 && (m_driverFlags & row.capability) == 0)
            continue;
        // With readUser 0 neither is looked up, and both keep the null text and BASE_KW_NOWHERE
        // from the reset.
        if ((row.id == BASE_KW_LOGONID || row.id == BASE_KW_PASSWORD) && readUser == 0)
            continue;
        // The code page step is no keyword lookup: it works on the raw connection string, which is
        // why string and length are passed down this far.
        VoStatus st = row.kind == K_STEP ? readApplicationCodePage(connectString, length, parsed)
                                         : readRow(row, parsed);
        if (st != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

// Resets and reads the failover rows alone, so it can run without disturbing the generic results.
VoStatus BaseConnKeywords::readFailoverKeywords(VoValueParserW* parsed)
{
    resetRows(FAILOVER_LIST);
    for (const Row& row : kRows)
        if (row.group == FAILOVER_LIST && readRow(row, parsed) != VO_OK)
            return VO_FAIL;
    return VO_OK;
}

// Carries one row from lookup to stored result: find the text, convert it by kind, adjust it by
// rule, then set the flag bit. It is also called from applyRule for a READ_BY_RULE row.
VoStatus BaseConnKeywords::readRow(const Row& row, VoValueParserW* parsed)
{
    const char16_t* def = row.defaultValue;
    // This row's default depends on the driver, so it cannot stand in the constant table.
    if (row.rule == R_UNICODE_DEFAULT)
        def = (m_driverFlags & BASE_CAP_UNICODE_WORKAROUNDS) != 0 ? u"1" : u"0";
    BaseKeywordValue found;
    if (findKeyword(parsed, kRowNames[row.id], def, row.scrambled ? 1 : 0, found) != VO_OK)
        return VO_FAIL;
    const int source = found.source();
    m_source[row.id] = static_cast<uint8_t>(source);

    VoStatus st = VO_OK;
    const char16_t* v = found.text();
    const char16_t* text = v;
    switch (row.kind) {
    case K_SECRET:
    case K_TEXT: {
        // Kept: the value becomes the row's own copy.
        char16_t* kept = nullptr;
        // A default is copied here as well, since m_text owns its texts.
        if (v != nullptr && (kept = found.release()) == nullptr)
            return VO_FAIL;
        if (row.kind == K_SECRET && kept != nullptr) {
            if (kept[0] == u' ')
                memCopy(kept, kept + 1, wcsLen(kept) * sizeof(char16_t));   // the terminator moves too
            if (kept[0] == 0) {
                freeSecret(kept);
                kept = nullptr;
            }
        }
        setText(row.id, kept);
        // The rule must see the kept text, or null when a secret turned out empty, because v would
        // then point to freed memory.
        text = kept;
        break;
    }
    case K_U32:
    case K_U16:
    case K_I32:
        st = applyNumber(row, v);
        break;
    case K_YES_NOT0:
        // "0" and "05" are a no, "1", "N" and an empty text a yes; a keyword found nowhere is a
        // no.
        m_number[row.id] = v != nullptr && v[0] != u'0';
        break;
    case K_YES_IS1:
        m_number[row.id] = v != nullptr && v[0] == u'1';
        break;
    case K_IS_1:
        m_number[row.id] = v != nullptr && v[0] == u'1' && v[1] == 0;
        break;
    case K_CHOICE:
        // With limit 2, "2" gives 2, while "3", "12" and "1x" give 0 without a diagnostic.
        m_number[row.id] =
            v != nullptr && v[0] >= u'1' && v[0] <= u'0' + row.limit && v[1] == 0 ? v[0] - u'0' : 0;
        break;
    case K_READ:
    case K_STEP:
        break;
    }
    if (st == VO_OK)
        st = applyRule(row, text, source, parsed);
    if (st == VO_OK && row.word != 0) {
        // A user or password row has no number; its flag records that the text came from the data
        // source, so one given in the connection string leaves the bit clear.
        bool set = row.rule == R_USER ? source == BASE_KW_FROM_DATA_SOURCE : m_number[row.id] != 0;
        if (set)
            (row.word == W1 ? m_flags : m_flags2) |= row.bit;
    }
    return st;
}

// Stores the number of a row, still without its rule. The 64-bit store holds both the unsigned
// 32-bit range and negative numbers.
VoStatus BaseConnKeywords::applyNumber(const Row& row, const char16_t* value)
{
    // The default viewed where it stands: its number is known.
    if (value != nullptr && value == row.defaultValue) {
        m_number[row.id] = kDefaultNumbers[row.id];
        return VO_OK;
    }
    const char16_t* text = value != nullptr ? value : u"";
    VoStatus st = VO_FAIL;
    int64_t n = 0;
    if (row.kind == K_U32) {
        uint32_t x = 0;
        st = wcsParseU32(text, &x);
        n = x;
    } else if (row.kind == K_U16) {
        uint16_t x = 0;
        st = wcsParseU16(text, &x);
        n = x;
    } else {
        int32_t x = 0;
        st = wcsParseI32(text, &x);
        n = x;
    }
    if (st != VO_OK) {
        // The reader's bare "not a number" becomes a text that names the
        // keyword and what it takes.
        voDropLastError();
        char16_t takes[64];
        rowTakes(row, m_driverFlags, takes);
        if (row.bad == FAILS) {
            baseKeywordValueNotTaken(row.longKey, text, takes);
            return VO_FAIL;
        }
        n = row.badValue;
        char16_t used[VO_NUMBER_BUFFER];
        // The formatter's returned length places the terminator; one unit of the buffer was held
        // back for it.
        used[wcsFormatI64(used, VO_NUMBER_BUFFER - 1, n)] = 0;
        // The warning shows badValue before the rule is applied, in the unit the user writes.
        baseKeywordValueNotTaken(row.longKey, text, takes, used);
    }
    m_number[row.id] = n;
    return VO_OK;
}

// Works on the stored number in place; value is the kept text for text rows and the found text
// otherwise. On VO_FAIL a diagnostic may be posted but the number is not rolled back.
VoStatus BaseConnKeywords::applyRule(const Row& row, const char16_t* value, int source,
                                     VoValueParserW* parsed)
{
    int64_t& n = m_number[row.id];
    switch (row.rule) {
    case R_TIMES_1024:
        // The number is 64 bits wide, so even the largest K_U32 value does not overflow: the
        // default 1024 becomes 1048576.
        n *= 1024;
        break;
    case R_TIMES_1000:
        n *= 1000;
        break;
    case R_ZERO_IS_10000:
        if (n == 0)
            n = 10000;
        break;
    case R_AT_LEAST_80:
        if (n < 80)
            n = 80;
        break;
    case R_AT_MOST_8M:
        // An upper bound only; zero and negative numbers pass unchanged.
        if (n > 8388608)
            n = 8388608;
        break;
    case R_POSITIVE_AT_LEAST_8192:
        // Zero and negative numbers stay as they are, while 1 to 8191 rise to 8192.
        if (n > 0 && n < 8192)
            n = 8192;
        break;
    case R_KB_THRESHOLD:
        // The limit keeps the product within a signed 32-bit number: 2097151 times 1024 is
        // 2147482624. The default 32 becomes 32768; 0 and negative numbers stay.
        if (n >= 2097152)
            n = -1;
        else if (n > 0)
            n *= 1024;
        break;
    case R_MINUS_ONE_IS_ZERO:
        // Which of the two marks is set depends on the row's id, so another row given this rule
        // would be recorded as a query timeout.
        if (n == -1) {
            n = 0;
            (row.id == BASE_KW_LOGINTIMEOUT ? m_loginTimeoutMinusOne : m_queryTimeoutMinusOne) = true;
        }
        break;
    case R_BOOL:
        n = n != 0;
        break;
    case R_TRANSLATION:
        // The option is looked up just when a library is named; otherwise it keeps its reset 0 and
        // BASE_KW_NOWHERE.
        if (value != nullptr && value[0] != 0) {
            if (readRow(kRows[BASE_KW_TRANSLATIONOPTION], parsed) != VO_OK)
                return VO_FAIL;
            if (m_translator != nullptr) {
                // Handed over before the library is loaded, so that the translator has the option
                // by then.
                m_translator->setOption(static_cast<uint32_t>(m_number[BASE_KW_TRANSLATIONOPTION]));
                if (m_translator->loadTranslationLibrary(value) != VO_OK)
                    return VO_FAIL;
            }
        }
        break;
    case R_THREAD_MODEL:
        // Names match without regard to case. An unknown name posts nothing and leaves
        // BASE_THREAD_MODEL_UNCHANGED.
        for (const ThreadModelName& t : kThreadModels)
            if (value != nullptr && wcsEqualNoCase(value, t.name))
                m_threadModel = t.model;
        break;
    case R_ENCRYPTION: {
        bool upTo5 = (m_driverFlags & BASE_CAP_ENCRYPTION_5) != 0;
        bool two = (m_driverFlags & BASE_CAP_ENCRYPTION_2) != 0;
        // Without either capability bit 0 and 1 pass and 2 is refused; with BASE_CAP_ENCRYPTION_2
        // alone 2 passes and 3 is refused.
        if (n <= (upTo5 ? 5 : 2) && (n != 2 || two))
            break;
        return postGeneral(upTo5 ? BASE_MSG_ENCRYPTION_UP_TO_5
                                 : two ? BASE_MSG_ENCRYPTION_UP_TO_2 : BASE_MSG_ENCRYPTION_UP_TO_1);
    }
    case R_POOL_SIZES:
        // Runs on the MINPOOLSIZE row, when the maximum is already stored. Equal sizes pass; with
        // the default maximum of 100 a minimum of 101 fails.
        if (m_number[BASE_KW_MAXPOOLSIZE] < n)
            return postGeneral(BASE_MSG_POOL_SIZES);
        break;
    case R_DRIVER:
        return applyDriverName(source);
    case R_ALTERNATE_SERVERS:
        // setText frees the text that value points to, so value must not be used after this.
        if (value != nullptr && (value[0] == 0 || wcsEqual(value, kNoAlternateServers)))
            setText(row.id, nullptr);
        break;
    default:
        break;
    }
    return VO_OK;
}

// Settles which driver name stays. One from the connection string wins; otherwise the entry for
// this data source under "ODBC Data Sources" replaces what the lookup found.
VoStatus BaseConnKeywords::applyDriverName(int source)
{
    const char16_t* name = m_text[BASE_KW_DRIVER];
    // An empty name is turned into null, so that readers have one form of "none" to test.
    if (name != nullptr && name[0] == 0)
        setText(BASE_KW_DRIVER, nullptr);
    if (source == BASE_KW_FROM_STRING)
        return VO_OK;
    char16_t buf[kDriverNameUnits];
    std::size_t n = voGetPrivateProfileStringW(u"ODBC Data Sources", dataSourceName(), u"", buf,
                                               kDriverNameUnits, u"ODBC.INI", 0);
    if (n == 0)
        return VO_OK;   // the data source's own Driver key, when it has one, stays
    // Copied before the old text is replaced, so a failure here leaves the earlier driver name in
    // place.
    char16_t* copy = ramDupWcsN(buf, n);
    if (copy == nullptr)
        return VO_FAIL;
    setText(BASE_KW_DRIVER, copy);
    return VO_OK;
}

// Takes the code page from the raw connection string and keeps it both in m_applicationCodePage
// and as the number of its row. The row's source stays BASE_KW_NOWHERE, as no lookup sets it.
VoStatus BaseConnKeywords::readApplicationCodePage(const char16_t* connectString, std::ptrdiff_t length,
                                                   VoValueParserW* parsed)
{
    // A null string is handled as an empty one, and the length is set to match so that the two
    // agree.
    if (connectString == nullptr) {
        connectString = u"";
        length = 0;
    }
    m_applicationCodePage = voAppCodePageFromConnectString(connectString, length, nullptr);
    m_number[BASE_KW_APPLICATION_CODE_PAGE] = m_applicationCodePage;
    if (parsed == nullptr)
        return VO_OK;
    // Looked up once more so that they count as used.
    const VoSubStringW* v = nullptr;
    // The values found here are not used; only the status matters.
    if (parsed->getValue(u"APPCODEPAGE", u"ACP", &v) != VO_OK)
        return VO_FAIL;
    return parsed->getValue(u"IANAAPPCODEPAGE", u"IACP", &v);
}
