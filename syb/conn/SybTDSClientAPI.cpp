// The driver's TDS session: login values copied from the connection, the
// library's hooks (buffers, reconnect, packet size) and the session's
// collected errors and server messages reported as diagnostics.
#include "syb/conn/SybTDSClientAPI.h"
#include "syb/conn/SybConnection.h"
#include "syb/conn/SybMessages.h"
#include "base/diag/BaseError.h"
#include "base/diag/BaseResource.h"
#include "base/basestmt.h"
#include "tds/TDSErrorHandler.h"
#include "tds/TDSToken.h"
#include "vo/profile/VoProfile.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoString.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

SybTDSClientAPI::SybTDSClientAPI(SybConnection* connection)
    : TDSClientAPI(connection != nullptr ? &connection->socketOwner : nullptr), owner(connection)
{
}

SybTDSClientAPI::~SybTDSClientAPI() = default;

int SybTDSClientAPI::initialize()
{
    return TDSClientAPI::initialize() == 0 ? 0 : -1;
}

int SybTDSClientAPI::onConnectionDead()
{
    // Runs inside the read that found the link broken: the statements'
    // commands stay (one of them is being read); the lost request fails
    // with the library's answer and the framework's failover logic sees the
    // notice.
    basePostStdError(BASE_ERR_FAILOVER_NOTICE);
    // The new login runs at the server's default level.
    isolationInForce = SQL_TXN_READ_COMMITTED;
    return 0;
}

void SybTDSClientAPI::onTransactionAborted()
{
    // The server rolled back the connection's transaction: the framework's
    // mark of an open transaction goes, so that the next statement begins
    // a new one (without it, in unchained mode, every statement until the
    // application's commit would commit on its own, and that commit would
    // find no transaction).
    if (owner != nullptr && owner->session == this)
        owner->flags2 &= ~BASE_CONN2_IN_TRANSACTION;
}

int SybTDSClientAPI::savePacketSize(int32_t setting)
{
    if (owner == nullptr)
        return 0;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", static_cast<int>(setting));
    char16_t value[16];
    std::size_t i = 0;
    for (; digits[i] != 0; ++i)
        value[i] = static_cast<char16_t>(digits[i]);
    value[i] = 0;
    const char16_t* section = owner->dataSourceName.isEmpty() ? u"Default" : owner->dataSourceName.terminated();
    voWritePrivateProfileStringW(section, u"PacketSize", value, u"ODBC.INI", 0);
    return 0;
}

namespace {

// A record of this message number is on the thread's current list.
bool alreadyPosted(int32_t number)
{
    const VoErrorList* list = VoErrorList::current();
    if (list == nullptr)
        return false;
    for (uint32_t i = 0; i < list->count(); ++i) {
        const VoError* e = list->element(i);
        if (e != nullptr && e->messageNumber() == number)
            return true;
    }
    return false;
}

// One record on the thread's current list, as the mapping says.
void reportRecord(SybConnection* connection, TDSErrorRecord* record, bool warning)
{
    uint32_t encoding = connection != nullptr ? connection->serverTextEncoding() : 3;
    TDSToken* token = record->token();
    TDSServerMessage message;
    if (token != nullptr &&
        tdsParseServerMessage(token->tokenByte(), token->bodyStart(), token->bodyLength(), &message) == 0) {
        SybDiagnosticMapping m = sybMapServerMessage(message.number, message.messageClass,
                                                     record->warning() != 0);
        if (m.post == SybDiagnosticMapping::DROP)
            return;
        const char* text = record->getMessageText();
        // A message in the session's own code page (its character set
        // named one the application's is not) is read in that code page.
        VoStringW wide;
        const int32_t sessionCodePage = connection != nullptr ? connection->sessionTextCodePage() : 0;
        if (text != nullptr && encoding == VO_ENC_ANSI && sessionCodePage != 0 &&
            wide.assignCodePage(text, std::strlen(text), sessionCodePage) == VO_OK) {
            if (const char* utf8 = wide.toNarrow(VO_ENC_UTF8)) {
                text = utf8;
                encoding = VO_ENC_UTF8;
            }
        }
        if (m.post == SybDiagnosticMapping::ERROR)
            basePostServerError(m.errorIndex, m.nativeCode, text != nullptr ? text : "", encoding);
        else
            basePostServerWarning(m.errorIndex, m.nativeCode, text != nullptr ? text : "", encoding);
        if (m.alsoMessage1213)
            basePostError(BASE_ERR_GENERAL, 1213);
        return;
    }
    const int32_t code = record->code();
    const char* nativeText = record->getNativeErrorText();
    // Every operation of a call on a dead session says so; the call's
    // diagnostics say it once.
    if (code == TDS_ERR_DEAD_SESSION && nativeText == nullptr && alreadyPosted(TDS_ERR_DEAD_SESSION))
        return;
    SybDiagnosticMapping m = sybMapLibraryError(code, warning || record->warning() != 0, nativeText != nullptr,
                                                record->kind() == TDS_KIND_INFO);
    const auto number = static_cast<uint16_t>(code);
    if (nativeText != nullptr) {
        VoError* e = m.post == SybDiagnosticMapping::WARNING ? basePostWarning(m.errorIndex, number)
                                                             : basePostError(m.errorIndex, number);
        if (e != nullptr)
            e->addParam(nativeText);
        return;
    }
    if (m.serverStyle) {
        char16_t text[512];
        if (baseResourceString(number, text, 512) == 0)
            text[0] = 0;
        VoStringW wide;
        const char* narrow = wide.assign(text) == VO_OK ? wide.toNarrow(3) : nullptr;
        basePostServerError(m.errorIndex, m.nativeCode, narrow != nullptr ? narrow : "", 3);
        return;
    }
    basePostError(m.errorIndex, number);
}

// A text field of the session set from a UTF-16 value (null: left unset),
// cut to one byte a character.
int copyText(TDSClientAPI& session, char** field, const char16_t* value)
{
    if (value == nullptr)
        return 0;
    VoStringW wide;
    if (wide.assign(value) != VO_OK)
        return 1;
    const char* narrow = wide.toNarrow(1);
    if (narrow == nullptr)
        return 1;
    return session.setText(field, narrow) == VO_OK ? 0 : 1;
}

// A login secret or name in the server's code page.
int copyConverted(SybConnection& c, TDSClientAPI& session, char** field, VoStringW& value)
{
    char* converted = c.toServerText(value.text(), value.length(), nullptr);
    if (converted == nullptr)
        return 1;
    VoStatus st = session.setText(field, converted);
    memWipe(converted, std::strlen(converted));
    ramFree(converted);
    return st == VO_OK ? 0 : 1;
}

} // namespace

void SybTDSClientAPI::handleServerMessages(int argument)
{
    const int32_t list = argument != 0 ? 1 : 0;
    struct Target {
        SybConnection* owner;
        bool warnings;
    } target{owner, list != 0};
    // Records posted while these are reported are reported too.
    while (errors().newestRecord(list) != nullptr)
        errors().takeAllOldestFirst(
            list,
            [](void* context, TDSErrorRecord* r) {
                auto* t = static_cast<Target*>(context);
                reportRecord(t->owner, r, t->warnings);
            },
            &target);
}

int SybTDSClientAPI::copyLoginSettings()
{
    SybConnection& c = *owner;
    if (!c.userId.isEmpty() && copyConverted(c, *this, &userName, c.userId) != 0)
        return 1;
    if (c.password.text() != nullptr && copyConverted(c, *this, &password, c.password) != 0)
        return 1;
    if (c.addresses.count() == 0) {
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_NO_ADDRESS);
        return 1;
    }
    primaryAddresses().freeAll();
    failoverAddresses().freeAll();
    for (uint32_t i = 0; i < c.addresses.count(); ++i)
        if (addPrimaryAddress(static_cast<SybServerAddress*>(c.addresses.at(i))->address) != VO_OK)
            return 1;
    for (uint32_t i = 0; i < c.failoverAddresses.count(); ++i)
        if (addFailoverAddress(static_cast<SybServerAddress*>(c.failoverAddresses.at(i))->address) != VO_OK)
            return 1;
    const SybConnSettings& s = c.settings;
    if (copyText(*this, &applicationName, s.applicationName) != 0 || copyText(*this, &language, s.language) != 0 ||
        copyText(*this, &hostName, s.workStationId) != 0 || copyText(*this, &charset, s.charset) != 0)
        return 1;
    // Without configured names the program's own name and the machine's
    // name stand in (at most 29 characters, as the login record holds them).
    if (s.applicationName == nullptr) {
        char name[30] = {};
        std::strncpy(name, program_invocation_short_name != nullptr ? program_invocation_short_name : "", 29);
        if (setText(&applicationName, name) != VO_OK)
            return 1;
    }
    if (s.workStationId == nullptr) {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) == 0) {
            name[29] = 0;
            if (setText(&hostName, name) != VO_OK)
                return 1;
        }
    }
    rowsPerBlock = s.arraySize != 0 ? s.arraySize : 1;
    prepareOption = s.optimizePrepare;
    fetchModeDefault = s.selectMethod != 0 ? 1 : 0;
    packetSizeSetting = s.packetSize;
    encryptPassword = s.encryptPassword != 0 ? 1 : 0;
    securitySession = s.authenticationMethod == 4 ? 1 : 0;
    servicePrincipalName = s.servicePrincipalName;
    logonId = s.logonId;
    securityLibraryName = s.gssClient[0] != 0 ? s.gssClient : nullptr;
    optionWord = s.returnLastRowCountInProcedures;
    requestedTdsVersion = s.clientTdsVersion != 0 ? s.clientTdsVersion : 5100;
    driverWorkarounds = s.sybaseWorkArounds;
    // The receive buffer holds this many packets: one socket read takes as
    // much of the reply as has arrived.
    if (s.numReceivePackets > 0)
        communication().setReceivePacketCount(s.numReceivePackets);
    return 0;
}
