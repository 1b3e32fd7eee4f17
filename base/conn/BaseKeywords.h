// Connection keywords: the lookup of one keyword (connection string, then
// the data source's section of "ODBC.INI", then the driver's keyword set,
// then its default), the framework's generic keywords with their defaults
// and effects, and the failover-list keywords.
#pragma once

#include "vo/VoObject.h"
#include "vo/text/VoScramble.h"
#include "vo/text/VoValueParser.h"

#include <cstddef>
#include <cstdint>

class BaseTranslator;

// Where a keyword's value came from.
enum BaseKeywordSource : int {
    BASE_KW_FROM_STRING = 0,
    BASE_KW_FROM_DATA_SOURCE = 1,
    BASE_KW_FROM_DEFAULT = 2,
    BASE_KW_NOWHERE = 3,        // no value and no default: the value is null
    BASE_KW_FROM_DRIVER_SET = 4,
};

// Bits of the connection's first flag word that the generic keywords set.
enum : uint32_t {
    BASE_CONN_MODIFY_SQL = 1u << 3,
    BASE_CONN_USER_FROM_DATA_SOURCE = 1u << 4,
    BASE_CONN_PASSWORD_FROM_DATA_SOURCE = 1u << 5,
    BASE_CONN_LONG_QUALIFIERS = 1u << 8,
    BASE_CONN_APP_USES_THREADS = 1u << 9,
    BASE_CONN_UNICODE_WORKAROUNDS = 1u << 11,
    BASE_CONN_GETDATA_ACTUAL_LENGTH = 1u << 12,
    BASE_CONN_REAUTHENTICATION = 1u << 13,
    // Every bit above: the connection takes these from the reader.
    BASE_CONN_KEYWORD_FLAGS = (1u << 3) | (1u << 4) | (1u << 5) | (1u << 8) | (1u << 9) | (1u << 11) |
                              (1u << 12) | (1u << 13),
};

// Bits of the connection's second flag word: set by keywords, and the
// driver's capability bits that the reader tests.
enum : uint32_t {
    BASE_CONN2_STATIC_TO_KEYSET = 1u << 20,
    BASE_CONN2_FALLBACK_MAPPING = 1u << 25,
    BASE_CONN2_KEYWORD_FLAGS = (1u << 20) | (1u << 25),

    BASE_CAP_ENCRYPTION_2 = 1u << 7,          // encryption method 2 allowed
    BASE_CAP_ENCRYPTION_5 = 1u << 8,          // encryption methods up to 5
    BASE_CAP_LOGIN_TIMEOUT = 1u << 10,        // LoginTimeout is read
    BASE_CAP_UNICODE_WORKAROUNDS = 1u << 12,  // SETUNICODEWORKAROUNDS defaults to "1"
    BASE_CAP_QUERY_TIMEOUT = 1u << 15,        // QueryTimeout is read
    BASE_CAP_FAILOVER = 1u << 16,             // the failover keywords are read
};

// Messages (error index 60).
constexpr uint16_t BASE_MSG_ENCRYPTION_UP_TO_1 = 6121;
constexpr uint16_t BASE_MSG_ENCRYPTION_UP_TO_2 = 6122;
constexpr uint16_t BASE_MSG_ENCRYPTION_UP_TO_5 = 6178;
constexpr uint16_t BASE_MSG_POOL_SIZES = 6180;
constexpr uint16_t BASE_MSG_KEYWORD_VALUE = 6260;          // error: the value is refused
constexpr uint16_t BASE_MSG_KEYWORD_VALUE_REPLACED = 6261; // warning 01S00: another value is used

// Posts that a keyword's value is not taken, naming the value, the keyword
// and what it takes (`takes`, e.g. "0 or 1"): an error, or with `usedInstead`
// the warning that the keyword keeps that value instead.
void baseKeywordValueNotTaken(const char16_t* keyword, const char16_t* value, const char16_t* takes,
                              const char16_t* usedInstead = nullptr);
// "a whole number from MINIMUM to MAXIMUM" into out (64 units).
void baseKeywordRangeText(int64_t minimum, int64_t maximum, char16_t out[64]);

// The keywords read, in reading order. Their values are numbers (yes/no
// settings 0 or 1) or texts.
enum BaseKeywordId : int {
    BASE_KW_DESCRIPTION,
    BASE_KW_FILEDSN,
    BASE_KW_LOGONID,
    BASE_KW_PASSWORD,
    BASE_KW_MODIFYSQL,
    BASE_KW_WORKAROUNDS,
    BASE_KW_WORKAROUNDS2,
    BASE_KW_WORKAROUNDS3,
    BASE_KW_DEFAULTLONGDATABUFFLEN,   // bytes
    BASE_KW_ENLISTRETRYTIMEOUT,       // milliseconds
    BASE_KW_CATALOGOPTIONS,
    BASE_KW_MAXROWSETSIZE,
    BASE_KW_FILEHANDLES,
    BASE_KW_TRANSLATIONDLL,
    BASE_KW_TRANSLATIONOPTION,
    BASE_KW_STATICTOKEYSET,
    BASE_KW_DRIVERCOMPATIBILITY,
    BASE_KW_USELONGQUALIFIERS,
    BASE_KW_USEPOSITIVESCALE,
    BASE_KW_APPLICATIONUSINGTHREADS,
    BASE_KW_SETUNICODEWORKAROUNDS,
    BASE_KW_THREADCAPABILITY,
    BASE_KW_STATICCURSORLONGCOLBUFFLEN,
    BASE_KW_REPORTCODEPAGECONVERSIONERRORS,
    BASE_KW_ENCRYPTIONMETHOD,
    BASE_KW_APPLICATION_CODE_PAGE,    // not a keyword: the step that decides it
    BASE_KW_TRUSTSTORE,
    BASE_KW_TRUSTSTOREPASSWORD,
    BASE_KW_KEYSTORE,
    BASE_KW_KEYSTOREPASSWORD,
    BASE_KW_KEYPASSWORD,
    BASE_KW_HOSTNAMEINCERTIFICATE,
    BASE_KW_VALIDATESERVERCERTIFICATE,
    BASE_KW_SSLLIBNAME,
    BASE_KW_CRYPTOLIBNAME,
    BASE_KW_COLUMNSIZEASCHARACTER,
    BASE_KW_ENABLEPACKETLOGGING,
    BASE_KW_REPORTBINARYPRECISION,
    BASE_KW_SOCKETSENDBUFFERSIZE,
    BASE_KW_SOCKETRECEIVEBUFFERSIZE,
    BASE_KW_SOCKETMAXREADSIZE,
    BASE_KW_BULKLOADBATCHSIZE,
    BASE_KW_ENABLEBULKLOAD,
    BASE_KW_BULKLOADREADBUFFERSIZE,
    BASE_KW_BULKLOADPROTOCOL,
    BASE_KW_BULKBINARYTHRESHOLD,      // bytes, -1 no limit
    BASE_KW_BULKCHARACTERTHRESHOLD,   // bytes, -1 no limit
    BASE_KW_GETDATAACTUALLENGTH,
    BASE_KW_ENABLEFALLBACKMAPPING,
    BASE_KW_REAUTHENTICATIONENABLED,
    BASE_KW_LOGINTIMEOUT,
    BASE_KW_QUERYTIMEOUT,
    BASE_KW_FAILOVERPRECONNECT,
    BASE_KW_FAILOVERMODE,
    BASE_KW_FAILOVERGRANULARITY,
    BASE_KW_FAILOVERCACHESIZE,
    BASE_KW_POOLING,
    BASE_KW_MAXPOOLSIZE,
    BASE_KW_MINPOOLSIZE,
    BASE_KW_LOADBALANCETIMEOUT,
    BASE_KW_CONNECTIONRESET,
    BASE_KW_KEEPALIVE,
    BASE_KW_OCTETSIZECALCULATION,
    BASE_KW_DRIVER,                   // the driver's name
    BASE_KW_INITIALIZATIONSTRING,
    // The failover list (readFailoverKeywords).
    BASE_KW_ALTERNATESERVERS,
    BASE_KW_CONNECTIONRETRYCOUNT,
    BASE_KW_CONNECTIONRETRYDELAY,     // seconds
    BASE_KW_LOADBALANCING,
    BASE_KW_COUNT
};

// Thread models THREADCAPABILITY selects.
enum : int32_t {
    BASE_THREAD_MODEL_UNCHANGED = -1,
    BASE_THREAD_SAFE = 0,
    BASE_THREAD_PER_CONNECTION = 1,
    BASE_THREAD_PER_DRIVER = 2,
};

// A keyword's short form (text null: none) and long form, measured once:
// from literals at compile time, else where it is made.
struct BaseKeywordName {
    VoParserKeyW shortKey;
    VoParserKeyW longKey;
    constexpr BaseKeywordName() = default;
    consteval BaseKeywordName(const char16_t* shortForm, const char16_t* longForm)
        : shortKey(shortForm), longKey(longForm)
    {
    }
    static constexpr BaseKeywordName measure(const char16_t* shortForm, const char16_t* longForm)
    {
        BaseKeywordName name;
        name.shortKey = VoParserKeyW(shortForm);
        name.longKey = VoParserKeyW(longForm);
        return name;
    }
};

// A keyword's value as the lookup found it: a view of the default, or of a
// copy the lookup made (from the connection string, the data source or the
// driver's set), which goes with the object (wiped first: it may be a
// password).
class BaseKeywordValue {
public:
    BaseKeywordValue() = default;
    ~BaseKeywordValue() { clear(); }
    BaseKeywordValue(const BaseKeywordValue&) = delete;
    BaseKeywordValue& operator=(const BaseKeywordValue&) = delete;

    // The terminated value; null when there is none.
    const char16_t* text() const { return m_text; }
    // Where it came from (BaseKeywordSource).
    int source() const { return m_source; }
    // The value as a terminated copy the caller owns (ramFree), the object
    // left without a value; null when there was none, or out of memory
    // (posted) when there was one.
    char16_t* release();
    void clear();

private:
    friend class BaseConnKeywords;
    const char16_t* m_text = nullptr;
    char16_t* m_owned = nullptr;
    int m_source = BASE_KW_NOWHERE;
};

// Reads the keywords of one connect and keeps their values. The connection
// gives the data source name, the driver's capability bits, its keyword set
// and its translation library before reading, and takes the values, the
// flag bits and the decisions (thread model, locking, code page) after.
// Texts are kept in UTF-16; the connection converts the client texts into
// its client character set where it uses them.
class BaseConnKeywords : public VoObject {
public:
    BaseConnKeywords();
    ~BaseConnKeywords() override;
    BaseConnKeywords(const BaseConnKeywords&) = delete;
    BaseConnKeywords& operator=(const BaseConnKeywords&) = delete;

    // The section read from "ODBC.INI"; "Default" when null or empty.
    VoStatus setDataSourceName(const char16_t* name);
    const char16_t* dataSourceName() const;
    // The connection's second flag word (the capability bits above).
    void setDriverFlags(uint32_t secondWord) { m_driverFlags = secondWord; }
    // The driver's keyword set, looked up after the data source (not owned;
    // null for none).
    void setDriverKeywordSet(VoValueParserW* set) { m_driverSet = set; }
    // The library that TRANSLATIONDLL loads (not owned; null: the name is
    // only kept).
    void setTranslator(BaseTranslator* translator) { m_translator = translator; }

    // One keyword by its short form (or null) and long form: a new
    // terminated UTF-16 copy of its value (ramFree) or null, and where it
    // came from. A brace-quoted or quoted value of the string loses its
    // quotes. With scrambled set, a stored password of the data source is
    // unscrambled. VO_FAIL when both forms are given (2707), on a bad stored
    // password (2708) or out of memory.
    VoStatus readKeyword(VoValueParserW* parsed, const char16_t* shortKey, const char16_t* longKey,
                         const char16_t* defaultValue, char16_t** value, int* source, int scrambled);
    // The same lookup into a value object: a default is viewed, not copied.
    VoStatus findKeyword(VoValueParserW* parsed, const char16_t* shortKey, const char16_t* longKey,
                         const char16_t* defaultValue, int scrambled, BaseKeywordValue& value);
    VoStatus findKeyword(VoValueParserW* parsed, const BaseKeywordName& name, const char16_t* defaultValue,
                         int scrambled, BaseKeywordValue& value);

    // Every generic keyword in order; readUser decides whether LOGONID and
    // PASSWORD are read. The connection string (length in units, negative
    // for NUL-terminated) decides the application code page. VO_FAIL with
    // the error posted when a keyword fails.
    VoStatus readGenericKeywords(const char16_t* connectString, std::ptrdiff_t length,
                                 VoValueParserW* parsed, int readUser);
    // ALTERNATESERVERS, CONNECTIONRETRYCOUNT, CONNECTIONRETRYDELAY and
    // LOADBALANCING.
    VoStatus readFailoverKeywords(VoValueParserW* parsed);

    // Values. Numbers of keywords not read are their defaults' values only
    // after reading; texts are null when none was given.
    int64_t number(BaseKeywordId id) const { return m_number[id]; }
    const char16_t* text(BaseKeywordId id) const { return m_text[id]; }
    int source(BaseKeywordId id) const { return m_source[id]; }

    uint32_t workarounds() const { return static_cast<uint32_t>(m_number[BASE_KW_WORKAROUNDS]); }
    uint32_t workarounds2() const { return static_cast<uint32_t>(m_number[BASE_KW_WORKAROUNDS2]); }
    uint32_t workarounds3() const { return static_cast<uint32_t>(m_number[BASE_KW_WORKAROUNDS3]); }
    const char16_t* userId() const { return m_text[BASE_KW_LOGONID]; }
    const char16_t* password() const { return m_text[BASE_KW_PASSWORD]; }
    const char16_t* driverName() const { return m_text[BASE_KW_DRIVER]; }
    // The alternate-server text; null when none (empty or the default).
    const char16_t* alternateServers() const { return m_text[BASE_KW_ALTERNATESERVERS]; }

    // Flag bits of the connection's two words (within the masks above).
    uint32_t flags() const { return m_flags; }
    uint32_t flags2() const { return m_flags2; }
    // BASE_THREAD_MODEL_UNCHANGED unless THREADCAPABILITY named a model.
    int32_t threadModel() const { return m_threadModel; }
    // The application declared it uses no threads: the connection switches
    // its locking off.
    bool lockingOff() const { return (m_flags & BASE_CONN_APP_USES_THREADS) == 0; }
    bool loginTimeoutWasMinusOne() const { return m_loginTimeoutMinusOne; }
    bool queryTimeoutWasMinusOne() const { return m_queryTimeoutMinusOne; }
    // The failover mode of the keywords (failoverMode and
    // configuredFailoverMode of the connection).
    uint32_t failoverMode() const { return static_cast<uint32_t>(m_number[BASE_KW_FAILOVERMODE]); }
    // The application code page (IANA number) decided from the connection
    // string, the data source and the driver's settings.
    int32_t applicationCodePage() const { return m_applicationCodePage; }

    // While a connect reads its keywords the data source's section is read
    // once: its key names by one listing, and the value of each key it
    // holds on the first question for that key. A key it does not hold is
    // not asked for (each question reads the profile anew). The listing is
    // forgotten at the end, so that later reads see the profile as it is
    // then.
    void beginSectionListing();
    void endSectionListing();
    // The data source's value of a key into a buffer of units (terminated,
    // cut to fit), as the profile read of the section with an empty default
    // gives it; from the listing while one is on. The length in units.
    std::size_t readSectionValue(const char16_t* key, char16_t* buffer, std::size_t units);

    // The keyword table, one row per id.
    struct Row;
    static const Row* rowOf(BaseKeywordId id);

private:
    VoStatus readRow(const Row& row, VoValueParserW* parsed);
    VoStatus applyNumber(const Row& row, const char16_t* value);
    VoStatus applyRule(const Row& row, const char16_t* value, int source, VoValueParserW* parsed);
    VoStatus lookUpIn(VoValueParserW* set, const BaseKeywordName& name, BaseKeywordValue& value, bool* found);
    VoStatus applyDriverName(int source);
    VoStatus readApplicationCodePage(const char16_t* connectString, std::ptrdiff_t length,
                                     VoValueParserW* parsed);
    void setText(BaseKeywordId id, char16_t* text);
    void resetRows(int group);
    const char16_t* passwordKey();

    // One key of the listed section: its name (in the listing) and its
    // value once asked for.
    struct ListedKey {
        const char16_t* name;
        std::size_t length;
        char16_t* value;
        std::size_t valueLength;
        bool read;
    };
    // Whether the listing answers for the key: then *value and *length are
    // its value (length 0 when the section lacks it or holds it empty).
    // false when no listing is on or it is incomplete: the profile is asked.
    bool listedValue(const VoParserKeyW& key, const char16_t** value, std::size_t* length);
    bool listSection();
    void forgetListing();

    char16_t* m_dataSourceName = nullptr;
    // The section listing: its names, NUL-separated, and the keys found in
    // it; m_listComplete is false when it was cut or holds a name outside
    // ASCII (then every key is asked for).
    bool m_listing = false;
    bool m_listed = false;
    bool m_listComplete = false;
    char16_t* m_sectionNames = nullptr;
    ListedKey* m_listedKeys = nullptr;
    std::size_t m_listedCount = 0;
    // A bit per listed name (voKeyFilterBit): a key whose bit is clear is
    // not in the section.
    uint64_t m_listedBits[4] = {};
    uint32_t m_driverFlags = 0;
    VoValueParserW* m_driverSet = nullptr;
    BaseTranslator* m_translator = nullptr;
    // The key of the data source's stored passwords, read from its driver's
    // section on the first stored password of the data source.
    VoPasswordKey m_passwordKey;
    bool m_passwordKeyRead = false;

    int64_t m_number[BASE_KW_COUNT] = {};
    char16_t* m_text[BASE_KW_COUNT] = {};
    uint8_t m_source[BASE_KW_COUNT] = {};
    uint32_t m_flags = 0;
    uint32_t m_flags2 = 0;
    int32_t m_threadModel = BASE_THREAD_MODEL_UNCHANGED;
    int32_t m_applicationCodePage = 0;
    bool m_loginTimeoutMinusOne = false;
    bool m_queryTimeoutMinusOne = false;
};

// A section listing for the span of a scope.
class BaseSectionListing {
public:
    explicit BaseSectionListing(BaseConnKeywords& keywords) : m_keywords(keywords) { keywords.beginSectionListing(); }
    ~BaseSectionListing() { m_keywords.endSectionListing(); }
    BaseSectionListing(const BaseSectionListing&) = delete;
    BaseSectionListing& operator=(const BaseSectionListing&) = delete;

private:
    BaseConnKeywords& m_keywords;
};
