// The server-specific connection: construction, the socket settings of its
// sessions, the connect (login of the main session and the post-login
// set-up: database, options, version, page size, type table, character set
// and server information), the prompted connect, disconnect, reuse from the
// pool and abandoning the sessions.
#include "syb/conn/SybConnection.h"
#include "syb/conn/SybCharsets.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "base/diag/BaseError.h"
#include "base/diag/BaseResource.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSCapability.h"
#include "tds/TDSClientAPI.h"
#include "tds/TDSLogin.h"
#include "tds/TDSSecurityKerberos.h"
#include "vo/charset/VoCodePage.h"
#include "vo/dialog/VoDialog.h"
#include "vo/text/VoChar.h"
#include "vo/text/VoString.h"
#include "vo/text/VoValueParser.h"

#include <unicode/ucnv.h>

#include <cstdlib>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

bool equalsNoCaseAscii(const char16_t* text, const char16_t* what)
{
    if (text == nullptr)
        return false;
    auto fold = [](char16_t c) -> char16_t { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    std::size_t i = 0;
    for (; text[i] != 0 && what[i] != 0; ++i)
        if (fold(text[i]) != fold(what[i]))
            return false;
    return text[i] == what[i];
}

// A narrow owned copy of a UTF-16 keyword value (null stays null).
VoStatus narrowCopy(const char16_t* value, const char** field)
{
    ramFree(const_cast<char*>(*field));
    *field = nullptr;
    if (value == nullptr)
        return VO_OK;
    VoStringW wide;
    const char* narrow = wide.assign(value) == VO_OK ? wide.toNarrow(3) : nullptr;
    if (narrow == nullptr)
        return VO_FAIL;
    std::size_t n = std::strlen(narrow);
    auto* copy = static_cast<char*>(ramAlloc(n + 1));
    if (copy == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    std::memcpy(copy, narrow, n + 1);
    *field = copy;
    return VO_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// The socket settings.

SybSocketOwner::~SybSocketOwner()
{
    clear();
}

void SybSocketOwner::clear()
{
    for (const char** field : {&m_settings.trustStore, &m_settings.trustStorePassword, &m_settings.keyStore,
                               &m_settings.keyStorePassword, &m_settings.keyPassword,
                               &m_settings.hostNameInCertificate, &m_settings.sslLibName,
                               &m_settings.cryptoLibName}) {
        if (*field != nullptr) {
            auto* text = const_cast<char*>(*field);
            std::memset(text, 0, std::strlen(text));
            ramFree(text);
        }
        *field = nullptr;
    }
    m_settings = BaseSocketSettings();
}

VoStatus SybSocketOwner::load()
{
    clear();
    const BaseConnKeywords& k = m_connection->keywords;
    m_settings.encryptionMethod = static_cast<uint16_t>(k.number(BASE_KW_ENCRYPTIONMETHOD));
    m_settings.validateServerCertificate = static_cast<uint16_t>(k.number(BASE_KW_VALIDATESERVERCERTIFICATE));
    m_settings.sendBufferSize = static_cast<int32_t>(k.number(BASE_KW_SOCKETSENDBUFFERSIZE));
    m_settings.receiveBufferSize = static_cast<int32_t>(k.number(BASE_KW_SOCKETRECEIVEBUFFERSIZE));
    m_settings.maxReadSize = static_cast<int32_t>(k.number(BASE_KW_SOCKETMAXREADSIZE));
    m_settings.packetLogging = static_cast<uint16_t>(k.number(BASE_KW_ENABLEPACKETLOGGING));
    m_settings.keepAlive = static_cast<int32_t>(k.number(BASE_KW_KEEPALIVE));
    struct {
        BaseKeywordId id;
        const char** field;
    } const texts[] = {
        {BASE_KW_TRUSTSTORE, &m_settings.trustStore},
        {BASE_KW_TRUSTSTOREPASSWORD, &m_settings.trustStorePassword},
        {BASE_KW_KEYSTORE, &m_settings.keyStore},
        {BASE_KW_KEYSTOREPASSWORD, &m_settings.keyStorePassword},
        {BASE_KW_KEYPASSWORD, &m_settings.keyPassword},
        {BASE_KW_HOSTNAMEINCERTIFICATE, &m_settings.hostNameInCertificate},
        {BASE_KW_SSLLIBNAME, &m_settings.sslLibName},
        {BASE_KW_CRYPTOLIBNAME, &m_settings.cryptoLibName},
    };
    for (const auto& t : texts)
        if (narrowCopy(k.text(t.id), t.field) != VO_OK)
            return VO_FAIL;
    // An interfaces-file address marked "ssl" asks for TLS: every address of
    // the connection then goes over TLS, none silently in clear.
    if (m_settings.encryptionMethod == 0) {
        for (VoArrayPVoid* list : {&m_connection->addresses, &m_connection->failoverAddresses})
            for (uint32_t i = 0; i < list->count(); ++i)
                if (static_cast<SybServerAddress*>(list->at(i))->protocol == SYB_PROTOCOL_TLS)
                    m_settings.encryptionMethod = 1;
    }
    return VO_OK;
}

int32_t SybSocketOwner::defaultSendBufferSize() const
{
    return m_connection->defaultSendBufferSize();
}

int32_t SybSocketOwner::defaultReceiveBufferSize() const
{
    return m_connection->defaultReceiveBufferSize();
}

uint32_t SybSocketOwner::connectionFlags() const
{
    uint32_t f = BASE_CONN_QUERY_TIMEOUT;
    if (m_connection->loginTimeout > 0)
        f |= BASE_CONN_LOGIN_TIMEOUT;
    return f;
}

uint32_t SybSocketOwner::loginTimeoutSeconds() const
{
    return m_connection->loginTimeout > 0 ? static_cast<uint32_t>(m_connection->loginTimeout) : 0;
}

uint64_t SybSocketOwner::connectDeadlineMs() const
{
    return m_connection->connectDeadline;
}

namespace {

// The moment a connect started now runs out of its login time-out.
uint64_t loginDeadlineFromNow(const SybConnection& c)
{
    return baseSocketClockMs() + static_cast<uint64_t>(c.loginTimeout) * 1000u;
}

} // namespace

void SybSocketOwner::restartConnectDeadline()
{
    // A deadline is set only while a connect with a login time-out runs.
    if (m_connection->connectDeadline != 0)
        m_connection->connectDeadline = loginDeadlineFromNow(*m_connection);
}

namespace {

// The deadline of one connect (TCP, login and set-up) from the login
// time-out; the reads after it are no longer bounded by it.
class ConnectDeadline {
public:
    explicit ConnectDeadline(SybConnection& c) : m_c(c)
    {
        if (c.loginTimeout > 0)
            c.connectDeadline = loginDeadlineFromNow(c);
    }
    ~ConnectDeadline()
    {
        if (m_c.connectDeadline == 0)
            return;
        m_c.connectDeadline = 0;
        if (m_c.session != nullptr && m_c.session->communication().socket() != nullptr)
            m_c.session->communication().socket()->setReadTimeout(0, 0);
    }
    ConnectDeadline(const ConnectDeadline&) = delete;
    ConnectDeadline& operator=(const ConnectDeadline&) = delete;

private:
    SybConnection& m_c;
};

} // namespace

// ---------------------------------------------------------------------------
// The object.

SybConnection::SybConnection(BaseEnv* environment) : BaseConnection(environment)
{
    // What the framework may leave to this driver: a cancel without the
    // connection lock, no pre-checks of its own before SQLExecute and
    // SQLExecDirect, {?= call} handed over with its return value; the
    // distributed-transaction bits follow DistributedTransactionModel.
    flags |= SYB_CONN_FIRST_WORD;
    flags &= ~(SYB_CONN_XA_PROTOCOL | SYB_CONN_NATIVE_ENLIST);
    flags2 |= static_cast<uint32_t>(BASE_CONN2_WORKS_IN_UTF16) | static_cast<uint32_t>(BASE_CONN2_STATIC_MASK_DEFAULT);
    // Every statement of the connection talks over its one session.
    shareSessionAmongStatements();
    flags2 |= static_cast<uint32_t>(BASE_CAP_LOGIN_TIMEOUT) | static_cast<uint32_t>(BASE_CAP_QUERY_TIMEOUT) |
              static_cast<uint32_t>(BASE_CAP_FAILOVER) | static_cast<uint32_t>(BASE_CAP_UNICODE_WORKAROUNDS) |
              SYB_CONN2_ASYNC;
    // Clauses and markers are sought outside '...', "..." and bracketed
    // identifiers [...]; an outer-join condition goes before COMPUTE as
    // before GROUP BY.
    escapeQuoteChars[0] = u'\'';
    escapeQuoteChars[1] = u'"';
    escapeQuoteChars[2] = u'[';
    outerJoinStopKeyword.assign(u"COMPUTE");
    attrCapabilities |= BASE_ATTRCAP_LOGIN_TIMEOUT | BASE_ATTRCAP_QUERY_TIMEOUT | BASE_ATTRCAP_WIDE_FORM |
                        BASE_ATTRCAP_ASYNC | BASE_ATTRCAP_XA | BASE_ATTRCAP_CONNECTION_TIMEOUT;
}

SybConnection::~SybConnection()
{
    // A handle freed while still connected: its statements go while the
    // connection is whole (their teardown reaches it as a SybConnection,
    // and may hand an own session back), not in the base's destructor.
    deleteStatementsAndDescriptors();
    releaseXaConnection();
    releaseExtraSessions();
    releaseParkedCommands();
    if (session != nullptr) {
        detachStatementCommands(session);
        closeSession(session);
        session = nullptr;
    }
    freeAddresses();
    freeServerInfo();
    ramFree(typeInfoRows);
    typeInfoRows = nullptr;
}

BaseConnection* sybCreateConnection(BaseEnv* env)
{
    auto* c = new SybConnection(env);
    if (c == nullptr)
        baseConnPostError(BASE_ERR_NO_MEMORY);
    return c;
}

void SybConnection::freeAddresses()
{
    addresses.freeAll();
    addresses.setCount(0);
    failoverAddresses.freeAll();
    failoverAddresses.setCount(0);
}

void SybConnection::freeServerInfo()
{
    for (uint32_t i = 0; i < serverInfoCount; ++i)
        delete serverInfo[i].value;
    ramFree(serverInfo);
    serverInfo = nullptr;
    serverInfoCount = 0;
    serverInfoText.setLength(0);
}

bool SybConnection::usesChainedTransactions() const
{
    return settings.transactionMode == 1 || (driverCompatibility == 1 && settings.disableChainedMode == 0);
}

bool SybConnection::writesAsciiAsIs(int32_t codePage)
{
    if (asciiProbedCodePage == codePage)
        return asciiAsIs;
    // How a code page writes ASCII never changes: the last answer of any
    // connection (code page, answer, a bit that it is set) serves the next
    // connect without a probe.
    static std::atomic<uint64_t> lastProbe{0};
    const uint64_t last = lastProbe.load(std::memory_order_acquire);
    bool same = false;
    if ((last & 1) != 0 && static_cast<int32_t>(static_cast<uint32_t>(last >> 32)) == codePage) {
        same = (last & 2) != 0;
    } else {
        VoSubstitutionContext* context = nullptr;
        if (UConverter* converter = converterCache.acquire(codePage, &context)) {
            same = voWritesAsciiAsIs(converter);
            converterCache.release(codePage, converter, context);
            lastProbe.store((uint64_t{static_cast<uint32_t>(codePage)} << 32) | (same ? 2u : 0u) | 1u,
                            std::memory_order_release);
        }
    }
    asciiProbedCodePage = codePage;
    asciiAsIs = same;
    return same;
}

namespace {

// Whether ICU has a converter for the code page here.
bool converterOpens(int32_t codePage)
{
    const char* name = voCodePageConverterName(codePage);
    if (name == nullptr || name[0] == 0)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (converter != nullptr)
        ucnv_close(converter);
    return converter != nullptr && U_SUCCESS(status);
}

} // namespace

bool SybConnection::followsSessionCharset() const
{
    if (clientCharsetMode != SYB_TEXT_CLIENT_CODE_PAGE)
        return false;
    // An application code page of the data source's own (IANAAppCodePage,
    // AppCodePage) says what the server's text is: it is kept. The locale's
    // own code page is no such statement.
    const int32_t localeCodePage = voCodePageFromWindows(static_cast<int32_t>(voAnsiCodePage()));
    return applicationCodePage == localeCodePage || applicationCodePage == VO_CP_UTF8;
}

void SybConnection::adoptSessionCharset(const char* name, std::size_t length)
{
    sessionCharsetDecided = true;
    const int32_t codePage = sybCodePageOfCharset(name, length);
    if (codePage == VO_CP_UTF8) {
        clientCharsetMode = SYB_TEXT_UTF8;
        settings.serverCodePage = VO_CP_UTF8;
        return;
    }
    if (codePage != 0 && converterOpens(codePage)) {
        settings.serverCodePage = static_cast<uint32_t>(codePage);
        return;
    }
    // A character set with no code page here: the text stays in the
    // application's code page, as the connection is told.
    settings.serverCodePage = static_cast<uint32_t>(applicationCodePage);
    if (VoError* e = basePostWarning(SYB_WARN_GENERAL, SYB_MSG_CHARSET_UNMAPPED))
        e->addParam(std::string(name, length).c_str());
}

bool SybConnection::asciiGoesAsIs()
{
    return writesAsciiAsIs(settings.serverCodePage != 0 ? static_cast<int32_t>(settings.serverCodePage)
                                                        : applicationCodePage);
}

namespace {

// Names the statement's text in the conversion diagnostic just posted.
void nameStatementText()
{
    VoError* e = voLastError();
    char16_t text[VO_MESSAGE_MAX + 1];
    if (e != nullptr && !e->isStatic() && voLoadMessageW(SYB_MSG_IN_STATEMENT_TEXT, text, VO_MESSAGE_MAX) != 0)
        e->appendTextW(text);
}

} // namespace

char* SybConnection::toServerText(const char16_t* text, std::size_t length, std::size_t* bytes)
{
    const int32_t codePage = settings.serverCodePage != 0 ? static_cast<int32_t>(settings.serverCodePage)
                                                          : applicationCodePage;
    std::size_t ascii = 0;
    while (ascii < length && text[ascii] < 0x80)
        ++ascii;
    if (ascii == length && writesAsciiAsIs(codePage)) {
        auto* out = static_cast<char*>(ramAlloc(length + 1));
        if (out == nullptr) {
            baseConnPostError(BASE_ERR_NO_MEMORY);
            return nullptr;
        }
        for (std::size_t i = 0; i < length; ++i)
            out[i] = static_cast<char>(text[i]);
        out[length] = 0;
        if (bytes != nullptr)
            *bytes = length;
        return out;
    }
    uint32_t maxBytes = 4, minBytes = 1;
    converterCache.getCharSizes(codePage, &maxBytes, &minBytes);
    if (maxBytes == 0)
        maxBytes = 4;
    const std::size_t room = length * maxBytes + 4;
    auto* out = static_cast<char*>(ramAlloc(room));
    if (out == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return nullptr;
    }
    VoSubstitutionContext* context = nullptr;
    UConverter* converter = converterCache.acquire(codePage, &context);
    if (converter == nullptr) {
        ramFree(out);
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    if (context != nullptr)
        context->substituted = 0;
    int32_t n = ucnv_fromUChars(converter, out, static_cast<int32_t>(room - 1), reinterpret_cast<const UChar*>(text),
                                static_cast<int32_t>(length), &status);
    const bool substituted = context != nullptr && context->substituted != 0;
    if (context != nullptr)
        context->substituted = 0;
    ucnv_reset(converter);
    converterCache.release(codePage, converter, context);
    if (status == U_INVALID_CHAR_FOUND || status == U_ILLEGAL_CHAR_FOUND) {
        // ReportCodepageConversionErrors=1: a character the set lacks fails
        // the statement.
        ramFree(out);
        voPostConversionStatus(VO_CONV_FAILED);
        nameStatementText();
        return nullptr;
    }
    if (U_FAILURE(status) || n < 0) {
        ramFree(out);
        baseConnPostError(BASE_ERR_GENERAL, 2702, u"");
        return nullptr;
    }
    if (substituted) {
        // ReportCodepageConversionErrors=2: the substitution is reported.
        voPostConversionStatus(VO_CONV_CHANGED);
        nameStatementText();
    }
    out[n] = 0;
    if (bytes != nullptr)
        *bytes = static_cast<std::size_t>(n);
    return out;
}

// Every requested protection takes effect or the connect fails: TLS goes
// through the socket settings, an encrypted password through the login's
// challenge, Kerberos through the security session; a method this driver
// does not have is refused.
VoStatus SybConnection::checkSecurityRequests()
{
    const uint16_t method = settings.authenticationMethod;
    if (method != 0 && method != 1 && method != 4) {
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_AUTHENTICATION_METHOD);
        return VO_FAIL;
    }
    if (method == 4) {
        static std::once_flag installed;
        std::call_once(installed, [] { tdsInstallKerberosSecurity(); });
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Login.

VoStatus SybConnection::logIn(SybTDSClientAPI* target)
{
    target->reset();
    if (target->copyLoginSettings() != 0)
        return VO_FAIL;
    if (target->initialize() != 0 || target->tdsConnect(1, 0) != 0)
        return VO_FAIL;
    target->isolationInForce = SQL_TXN_READ_COMMITTED;
    // The character set the login answer announced (else the one the login
    // named) decides the code page before any text goes to the server.
    if (target == session && !sessionCharsetDecided && followsSessionCharset()) {
        if (target->charset != nullptr && target->charset[0] != 0) {
            adoptSessionCharset(target->charset, std::strlen(target->charset));
        } else if (settings.charset != nullptr) {
            VoStringW named;
            const char* narrow = named.assign(settings.charset) == VO_OK ? named.toNarrow(3) : nullptr;
            if (narrow != nullptr)
                adoptSessionCharset(narrow, std::strlen(narrow));
        }
    }
    TDSCMDStatement* command = nullptr;
    if (target->createCommand(&command) != 0 || command == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    command->attach(target);
    auto setOption = [&](uint8_t option, uint32_t length, const uint8_t* argument) {
        int rc = target->tdsSetOption(command, 1, option, length, argument);
        int failures = 0;
        while (rc != TDS_END && failures < 64) {
            if (rc < 0 && ((target->state & TDS_STATE_DEAD) != 0 || ++failures >= 64))
                break;
            rc = target->tdsResults(command, 0);
        }
        VoErrorList* list = VoErrorList::current();
        return list != nullptr && list->hasErrors() ? VO_FAIL : VO_OK;
    };
    const uint8_t on = 1;
    VoStatus st = VO_OK;
    if (settings.enableQuotedIdentifiers != 0)
        st = setOption(35, 1, &on);
    if (st == VO_OK && !currentDatabase.isEmpty())
        st = useDatabase(target, currentDatabase.terminated());
    if (st == VO_OK) {
        const uint8_t size[4] = {static_cast<uint8_t>(textSize), static_cast<uint8_t>(textSize >> 8),
                                 static_cast<uint8_t>(textSize >> 16), static_cast<uint8_t>(textSize >> 24)};
        st = setOption(2, 4, size);
    }
    if (st == VO_OK)
        st = setOption(34, 1, &on);
    delete command;
    if (st != VO_OK)
        return VO_FAIL;
    if (!initializationString.isEmpty() && runInitializationString(target, initializationString.terminated()) != VO_OK)
        return VO_FAIL;
    VoErrorList* list = VoErrorList::current();
    return list != nullptr && list->hasErrors() ? VO_FAIL : VO_OK;
}

VoStatus SybConnection::connectToServer()
{
    // One clear diagnostic for a connect that lacks what it needs, whichever
    // function asked for it.
    if (addresses.count() == 0) {
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_NO_ADDRESS);
        return VO_FAIL;
    }
    if (userId.isEmpty() && settings.authenticationMethod != 4) {
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_NO_USER_ID);
        return VO_FAIL;
    }
    // The session's own conversions (its statements' texts) report what the
    // set lacks as ReportCodepageConversionErrors says; converters opened
    // before the keyword was read are opened again.
    const auto conversionMode = static_cast<int32_t>(keywords.number(BASE_KW_REPORTCODEPAGECONVERSIONERRORS));
    if (converterCache.callbackMode() != conversionMode) {
        converterCache.setCallbackMode(conversionMode);
        converterCache.closeAll();
    }
    if (socketOwner.load() != VO_OK)
        return VO_FAIL;
    ConnectDeadline bounded(*this);
    settings.serverCodePage = static_cast<uint32_t>(applicationCodePage);
    sessionCharsetDecided = false;
    if (clientCharsetMode == SYB_TEXT_CLIENT_CODE_PAGE && settings.charset != nullptr &&
        equalsNoCaseAscii(settings.charset, u"UTF8")) {
        clientCharsetMode = SYB_TEXT_UTF8;
        settings.serverCodePage = 106;
    }
    if (session == nullptr) {
        session = new SybTDSClientAPI(this);
        if (session == nullptr) {
            baseConnPostError(BASE_ERR_NO_MEMORY);
            return VO_FAIL;
        }
    }
    if (logIn(session) != VO_OK) {
        releaseExtraSessions();
        closeSession(session);
        session = nullptr;
        return VO_FAIL;
    }
    return setUpAfterLogin();
}

VoStatus SybConnection::setUpAfterLogin()
{
    // The current database: the one the server reported, else asked.
    if (currentDatabase.isEmpty()) {
        if (session->databaseName != nullptr && session->databaseName[0] != 0) {
            if (currentDatabase.assignNarrow(session->databaseName, std::strlen(session->databaseName), 1) != VO_OK)
                return VO_FAIL;
        } else {
            VoString name;
            if (runSessionQuery(session, "select DB_NAME()", 1, &name) != VO_OK ||
                currentDatabase.assignNarrow(name.text(), name.length(), 1) != VO_OK)
                return VO_FAIL;
        }
    }
    double number = 0;
    if (session->getServerVersion(nullptr, 0, &number) == 0)
        serverVersion = static_cast<uint32_t>(number * 100.0 + 1e-9);
    maxCharLength = 255;
    maxRowLength = 1962;
    maxColumnsInTable = 250;
    VoString pages;
    VoString charsetName;
    bool charsetRead = false;
    const VoStatus pagesRead =
        readPageSizeAndCharset(serverVersion >= 1250, settings.charset == nullptr, pages, charsetName, &charsetRead);
    if (serverVersion >= 1250) {
        if (pagesRead == VO_OK && !pages.isEmpty()) {
            char* end = nullptr;
            std::string digits(pages.text(), pages.length());
            unsigned long p = std::strtoul(digits.c_str(), &end, 10);
            if (end != nullptr && *end == 0 && p > 88 && p < 0x10000000UL) {
                maxCharLength = static_cast<uint32_t>(p - 88);
                maxRowLength = static_cast<uint32_t>(p - 86);
                maxColumnsInTable = static_cast<uint16_t>(p - 86 < 1024 ? p - 86 : 1024);
            }
        }
    }
    if (settings.charset == nullptr && !sessionCharsetDecided) {
        settings.serverCodePage = static_cast<uint32_t>(applicationCodePage);
        if (charsetRead && charsetName.length() == 4 && std::memcmp(charsetName.text(), "UTF8", 4) == 0) {
            clientCharsetMode = SYB_TEXT_UTF8;
            settings.serverCodePage = 106;
        } else if (charsetRead && followsSessionCharset()) {
            adoptSessionCharset(charsetName.text(), charsetName.length());
        }
    }
    if (buildTypeInfoTable() != VO_OK || loadServerInfo() != VO_OK)
        return VO_FAIL;
    if (settings.maximumParametersAllowedInBatches == 0)
        settings.maximumParametersAllowedInBatches = serverVersion < 1250 ? 255 : 2048;
    VoErrorList* list = VoErrorList::current();
    return list != nullptr && list->hasErrors() ? VO_FAIL : VO_OK;
}

VoStatus SybConnection::readPageSizeAndCharset(bool pageSize, bool charset, VoString& pages, VoString& charsetName,
                                               bool* charsetRead)
{
    *charsetRead = false;
    VoErrorList* list = VoErrorList::current();
    if (pageSize && charset && list != nullptr) {
        // Both in one round trip: the rows of the first result are the page
        // size, the procedure's the character set. Any error of the batch
        // is taken back and each command runs alone, so that what a failing
        // one leaves is as when it runs alone.
        const uint32_t before = list->count();
        if (runSessionQuery(session, "select @@maxpagesize exec sp_default_charset", 1, &pages, &charsetName) ==
            VO_OK) {
            *charsetRead = true;
            return VO_OK;
        }
        while (list->count() > before)
            delete list->takeLast();
        pages.setLength(0);
        charsetName.setLength(0);
    }
    VoStatus st = VO_OK;
    if (pageSize)
        st = runSessionQuery(session, "select @@maxpagesize", 1, &pages);
    if (charset) {
        // A failing character-set query is dropped from the diagnostics.
        if (runSessionQuery(session, "sp_default_charset", 1, &charsetName) != VO_OK) {
            if (list != nullptr)
                delete list->takeLast();
        } else {
            *charsetRead = true;
        }
    }
    return st;
}

VoStatus SybConnection::disconnectFromServer()
{
    releaseXaConnection();
    releaseExtraSessions();
    releaseParkedCommands();
    if (session != nullptr) {
        // Statements outlive the disconnect by a moment: their commands give
        // back what they hold of the session before it goes.
        detachStatementCommands(session);
        closeSession(session);
        session = nullptr;
    }
    freeServerInfo();
    freeAddresses();
    ramFree(typeInfoRows);
    typeInfoRows = nullptr;
    typeInfoCount = 0;
    socketOwner.clear();
    settings.clear();
    currentDatabase.freeBuffer();
    tempTableNames.clear();
    serverVersion = 0;
    isolationLevel = SQL_TXN_READ_COMMITTED;
    return VO_OK;
}

VoStatus SybConnection::resetForReuse()
{
    if (session != nullptr) {
        if (resetSessionOptions() != VO_OK)
            return VO_FAIL;
        if (!initializationString.isEmpty() &&
            runInitializationString(session, initializationString.terminated()) != VO_OK)
            return VO_FAIL;
        if (!currentDatabase.isEmpty() && useDatabase(session, currentDatabase.terminated()) != VO_OK)
            return VO_FAIL;
    }
    return BaseConnection::resetForReuse();
}

// The server decides, not the driver's record: a "begin tran" the
// application sent as SQL text is not in that. The server marks every
// completion sent while a transaction is open, so a session whose last
// completion had no such mark needs no request.
VoStatus SybConnection::rollbackOpenWork()
{
    if (session == nullptr) {
        baseConnPostError(BASE_ERR_CONNECTION_NOT_OPEN);
        return VO_FAIL;
    }
    return rollbackOpenWorkOn(session);
}

VoStatus SybConnection::rollbackOpenWorkOn(SybTDSClientAPI* target)
{
    if (target->serverTransactionOpen == 0)
        return VO_OK;
    return runSessionQuery(target, "if @@trancount > 0 rollback transaction", 1, nullptr);
}

VoStatus SybConnection::abandonSessions()
{
    releaseExtraSessions();
    if (session != nullptr) {
        session->communication().closeSocket();
        session->state |= TDS_STATE_DEAD;
        session->state &= ~TDS_STATE_LOGGED_IN;
    }
    releaseParkedCommands();
    return VO_OK;
}

uint32_t SybConnection::sessionRequestCount()
{
    return session != nullptr ? session->communication().requestSerial() : 0;
}

// ---------------------------------------------------------------------------
// The prompted connect.

VoStatus SybConnection::promptConnectW(SQLHWND window, SQLUSMALLINT completion, VoValueParserW* parsed)
{
    bool incomplete = addresses.count() == 0 || (userId.isEmpty() && settings.authenticationMethod != 4);
    if ((completion == SQL_DRIVER_COMPLETE || completion == SQL_DRIVER_COMPLETE_REQUIRED) &&
        password.text() == nullptr)
        incomplete = true;
    if (password.text() == nullptr && password.assign(u"") != VO_OK)
        return VO_FAIL;
    bool dialog = completion == SQL_DRIVER_PROMPT || (completion != SQL_DRIVER_NOPROMPT && incomplete);
    if (completion == SQL_DRIVER_NOPROMPT && incomplete) {
        // Name what is missing when it is the address or the user.
        baseConnPostError(BASE_ERR_GENERAL, addresses.count() == 0 ? SYB_MSG_NO_ADDRESS
                                            : userId.isEmpty() && settings.authenticationMethod != 4
                                                ? SYB_MSG_NO_USER_ID
                                                : SYB_MSG_INCOMPLETE_CONNECT);
        return VO_FAIL;
    }
    if (dialog) {
        // The logon dialog runs through the dialog layer and connects from
        // inside; without a host (no display) it cannot be shown.
        logonConnected = 0;
        if (dllDialogBox(window, 1, LogonDlgProc, reinterpret_cast<intptr_t>(this)) != 0) {
            baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_DIALOG_FAILED);
            return VO_FAIL;
        }
        if (logonConnected == 0) {
            promptCancelled = 1;
            return VO_FAIL;
        }
        return writeOutputKeywords(parsed);
    }
    if (finishConnect() != VO_OK)
        return VO_FAIL;
    return writeOutputKeywords(parsed);
}

VoStatus SybConnection::writeOutputKeywords(VoValueParserW* parsed)
{
    if (parsed == nullptr)
        return VO_OK;
    if (addresses.count() != 0 && settings.interfacesFileServerName == nullptr) {
        auto* first = static_cast<SybServerAddress*>(addresses.at(0));
        if (first->protocol == SYB_PROTOCOL_NAMED_PIPES) {
            baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_NAMED_PIPES);
            return VO_FAIL;
        }
        VoStringW address;
        if (address.assignNarrow(first->address, std::strlen(first->address), 1) != VO_OK ||
            parsed->setValue(u"NA", address.terminated(), u"NetworkAddress") != VO_OK ||
            parsed->setValue(u"NLN", u"Winsock", u"NetworkLibraryName") != VO_OK)
            return VO_FAIL;
    }
    if (settings.interfacesFileServerName != nullptr) {
        if (settings.interfacesFileGiven != 0 && settings.interfacesFile != nullptr &&
            parsed->setValue(u"IF", settings.interfacesFile, u"InterfacesFile") != VO_OK)
            return VO_FAIL;
        if (parsed->setValue(u"IFSN", settings.interfacesFileServerName, u"InterfacesFileServerName") != VO_OK)
            return VO_FAIL;
    }
    return parsed->setValue(u"DB", currentDatabase.terminated(), u"Database");
}

// ---------------------------------------------------------------------------
// Small answers.

VoStatus SybConnection::getDriverResourceStrW(uint32_t messageNumber, char16_t* buffer)
{
    buffer[0] = 0;
    baseResourceString(messageNumber, buffer, 256);
    return VO_OK;
}

VoStatus SybConnection::isFunctionSupported(uint16_t functionNumber, uint16_t* supported)
{
    *supported = functionNumber == SQL_API_SQLDESCRIBEPARAM ? (settings.enableDescribeParam != 0 ? 1 : 0) : 1;
    return VO_OK;
}

namespace {

// The keywords SQLBrowseConnect asks for, level by level.
const BaseBrowseKeyword kBrowseKeywords[] = {
    {u"NetworkAddress", u"NA", u"Network Address", BASE_BROWSE_TEXT, 0, nullptr},
    {u"UID", nullptr, u"Login ID", BASE_BROWSE_TEXT, 0, nullptr},
    {u"PWD", nullptr, u"Password", BASE_BROWSE_TEXT, 0, nullptr},
    {u"Database", u"DB", u"Database", BASE_BROWSE_TEXT, 1, nullptr},
};

// UTF-16 lists: each text NUL-terminated, the list ended by an empty text.
const char16_t kAlternateKeys[] = u"*NETWORKADDRESS\0*INTERFACESFILESERVERNAME\0*SERVERNAME\0*SYBASELDAPURL\0"
                                  u"*SYBASESERVERNAME\0";
const char16_t kAlternateShortKeys[] = u"*NA\0*IFSN\0*SRVR\0*SLU\0*SSN\0";
const char16_t kEmptyList[] = u"\0";

} // namespace

const BaseBrowseKeyword* SybConnection::browseKeywords(uint32_t* count)
{
    *count = sizeof kBrowseKeywords / sizeof kBrowseKeywords[0];
    return kBrowseKeywords;
}

const char16_t* SybConnection::alternateServerKeys()
{
    return kAlternateKeys;
}

const char16_t* SybConnection::alternateServerShortKeys()
{
    return kAlternateShortKeys;
}

const char16_t* SybConnection::alternateServerKeyDefaults()
{
    return kEmptyList;
}
