// The server-specific connection: reading its keywords, the connect (login
// of the main session), the prompted connect without a dialog, the
// disconnect, and the information items it answers itself.
#include "syb/SybConnection.h"
#include "syb/SybTDSClientAPI.h"
#include "base/BaseInfoTable.h"
#include "base/BaseResource.h"
#include "tds/TDSLogin.h"
#include "vo/VoString.h"

#include <cstring>

namespace {

// Exact comparison, or with ignoreCase letters of the basic Latin range
// compared without case.
bool equalsAscii(const char16_t* text, const char16_t* what, bool ignoreCase = false)
{
    if (text == nullptr)
        return false;
    // Both sides go through this fold, so either may hold the lower-case form: 'u' (117) becomes
    // 'U' (85). Characters outside a to z pass unchanged.
    auto fold = [ignoreCase](char16_t c) -> char16_t {
        return ignoreCase && c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    };
    std::size_t i = 0;
    for (; text[i] != 0 && what[i] != 0; ++i)
        if (fold(text[i]) != fold(what[i]))
            return false;
    // The loop stops as soon as one text ends, so the two units are equal here only if both ended.
    // "UTF8" against "UTF8X" compares 0 with 'X' and fails.
    return text[i] == what[i];
}

void freeText(char16_t** field)
{
    ramFree(*field);
    *field = nullptr;
}

// Signed decimal with blanks around it and an optional sign.
VoStatus parseInt32(const char16_t* text, int32_t* out)
{
    std::size_t i = 0;
    while (text[i] == u' ')
        ++i;
    bool negative = text[i] == u'-';
    if (text[i] == u'-' || text[i] == u'+')
        ++i;
    int64_t value = 0;
    std::size_t digits = 0;
    for (; text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
        value = value * 10 + (text[i] - u'0');
        // The limit is one above the largest int32_t because the sign is applied later and
        // -2147483648 must get through. Testing after each digit also stops a long digit run
        // before the 64-bit value can overflow.
        if (value > 2147483648LL) {
            baseConnPostError(BASE_ERR_GENERAL, 2701, text);
            return VO_FAIL;
        }
    }
    while (text[i] == u' ')
        ++i;
    // Refuses text without a digit ("", "-") and anything left after the trailing blanks, such as
    // "12x" or "1 2". *out is written only on success.
    if (digits == 0 || text[i] != 0) {
        baseConnPostError(BASE_ERR_GENERAL, 2702, text);
        return VO_FAIL;
    }
    if (negative)
        value = -value;
    // Catches the one value the loop lets through but int32_t cannot hold: a positive 2147483648.
    if (value > 2147483647LL) {
        baseConnPostError(BASE_ERR_GENERAL, 2701, text);
        return VO_FAIL;
    }
    *out = static_cast<int32_t>(value);
    return VO_OK;
}

} // namespace

SybConnSettings::~SybConnSettings()
{
    clear();
}

// freeText nulls each pointer after freeing it, so this can run at disconnect and again in the
// destructor.
void SybConnSettings::clear()
{
    freeText(&applicationName);
    freeText(&charset);
    freeText(&workStationId);
    freeText(&language);
    freeText(&networkLibraryName);
    freeText(&networkAddress);
    serverCodePage = 0;
    packetSize = 0;
}

SybConnection::SybConnection(BaseEnv* env) : BaseConnection(env)
{
    flags2 |= BASE_CONN2_WORKS_IN_UTF16;
}

SybConnection::~SybConnection()
{
    // The session keeps a pointer back to this connection, so it is logged out and deleted while
    // the connection's members still exist.
    if (session != nullptr) {
        tdsLogout(*session);
        delete session;
        session = nullptr;
    }
    freeAddresses();
}

BaseConnection* sybCreateConnection(BaseEnv* env)
{
    auto* c = new SybConnection(env);
    if (c == nullptr)
        baseConnPostError(BASE_ERR_NO_MEMORY);
    return c;
}

VoStatus SybConnection::readText(VoValueParserW* parsed, const char16_t* shortKey, const char16_t* longKey,
                                 const char16_t* defaultValue, char16_t** field)
{
    char16_t* value = nullptr;
    if (readKeyword(parsed, shortKey, longKey, defaultValue, &value, nullptr, 0) != VO_OK)
        return VO_FAIL;
    // The old text is freed only after the keyword was read, so a failed read leaves the field as
    // it was. The field then takes over the new block. An empty value is freed and stored as null,
    // so callers need only one test for "not given".
    ramFree(*field);
    *field = value != nullptr && value[0] != 0 ? value : nullptr;
    if (*field == nullptr)
        ramFree(value);
    return VO_OK;
}

VoStatus SybConnection::addAddress(VoArrayPVoid& list, const char16_t* text)
{
    // Depends on networkLibraryName being read already. The comparison is exact, so only this
    // spelling is refused.
    if (equalsAscii(settings.networkLibraryName, u"NamedPipes")) {
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_NAMED_PIPES);
        return VO_FAIL;
    }
    auto* record = static_cast<SybServerAddress*>(ramAlloc(sizeof(SybServerAddress)));
    if (record == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    // A longer address is cut at the field's room.
    std::size_t n = 0;
    for (; text[n] != 0 && n + 1 < SYB_ADDRESS_ROOM; ++n)
        record->address[n] = static_cast<char>(text[n] & 0xFF);
    record->address[n] = 0;
    record->protocol = 0;
    // A successful append hands the record to the list, which freeAddresses empties later. Until
    // then it belongs to this method.
    if (list.append(record) != VO_OK) {
        ramFree(record);
        return VO_FAIL;
    }
    return VO_OK;
}

void SybConnection::freeAddresses()
{
    addresses.freeAll();
    failoverAddresses.freeAll();
}

VoStatus SybConnection::readDriverAttributesW(VoValueParserW* parsed)
{
    if (readText(parsed, u"APP", u"ApplicationName", nullptr, &settings.applicationName) != VO_OK ||
        readText(parsed, u"CS", u"Charset", nullptr, &settings.charset) != VO_OK)
        return VO_FAIL;
    if (readText(parsed, u"WSID", u"WorkStationID", nullptr, &settings.workStationId) != VO_OK)
        return VO_FAIL;
    // The first spelling that yields a value wins. The null test matters because readText replaces
    // the field even when it finds nothing, so an unguarded second lookup would wipe out the first
    // result.
    if (settings.workStationId == nullptr &&
        readText(parsed, u"WKID", u"WorkStationID", nullptr, &settings.workStationId) != VO_OK)
        return VO_FAIL;
    if (settings.workStationId == nullptr &&
        readText(parsed, u"WKID", u"HostName", nullptr, &settings.workStationId) != VO_OK)
        return VO_FAIL;
    if (readText(parsed, u"LANG", u"Language", nullptr, &settings.language) != VO_OK)
        return VO_FAIL;
    char16_t* size = nullptr;
    if (readKeyword(parsed, u"PS", u"PacketSize", u"0", &size, nullptr, 0) != VO_OK)
        return VO_FAIL;
    VoStatus st = parseInt32(size != nullptr ? size : u"0", &settings.packetSize);
    // Freed before the status is tested, so a bad number does not leak the text.
    ramFree(size);
    if (st != VO_OK)
        return VO_FAIL;
    if (readText(parsed, u"NA", u"NetworkAddress", nullptr, &settings.networkAddress) != VO_OK ||
        readText(parsed, u"NLN", u"NetworkLibraryName", u"Winsock", &settings.networkLibraryName) != VO_OK)
        return VO_FAIL;
    // Comes after both network keywords because addAddress checks the library name.
    if (settings.networkAddress != nullptr && addAddress(addresses, settings.networkAddress) != VO_OK)
        return VO_FAIL;
    return VO_OK;
}

VoStatus SybConnection::logIn(SybTDSClientAPI* target)
{
    target->reset();
    if (target->copyLoginSettings() != 0)
        return VO_FAIL;
    if (target->initialize() != 0 || target->tdsConnect(1, 0) != 0)
        return VO_FAIL;
    // Errors on the connection's diagnostics fail the login even when every call above returned 0.
    return diagnostics().hasErrors() ? VO_FAIL : VO_OK;
}

VoStatus SybConnection::connectToServer()
{
    if (settings.charset != nullptr) {
        // "utf8" in any case gives 106, any other charset the application's code page. With no
        // charset the field keeps its value, 0 after a clear.
        settings.serverCodePage = equalsAscii(settings.charset, u"UTF8", true)
                                      ? 106
                                      : static_cast<uint32_t>(applicationCodePage);
    }
    if (session == nullptr) {
        session = new SybTDSClientAPI(this);
        if (session == nullptr) {
            baseConnPostError(BASE_ERR_NO_MEMORY);
            return VO_FAIL;
        }
    }
    // logIn leaves its target alone on failure. The session is dropped here, so a later connect
    // starts with a new one.
    if (logIn(session) != VO_OK) {
        tdsLogout(*session);
        delete session;
        session = nullptr;
        return VO_FAIL;
    }
    char text[32];
    double number = 0;
    // An unreadable version does not fail the connect; serverVersion just keeps its value. The
    // small addend offsets binary rounding before the cut: 4.35 * 100.0 comes out just below 435
    // and would otherwise be stored as 434.
    if (session->getServerVersion(text, sizeof text, &number) == 0)
        serverVersion = static_cast<uint32_t>(number * 100.0 + 1e-9);
    return VO_OK;
}

VoStatus SybConnection::disconnectFromServer()
{
    if (session != nullptr) {
        tdsLogout(*session);
        delete session;
        session = nullptr;
    }
    freeAddresses();
    settings.clear();
    return VO_OK;
}

VoStatus SybConnection::promptConnectW(SQLHWND, SQLUSMALLINT completion, VoValueParserW*)
{
    // No logon dialog exists on this platform: every mode connects with what
    // the keywords gave, and a connect that lacks values fails.
    bool incomplete = addresses.count() == 0 || userId.isEmpty();
    // A missing password counts as incomplete only if prompting was allowed; with
    // SQL_DRIVER_NOPROMPT the connect goes ahead without one.
    if (completion != SQL_DRIVER_NOPROMPT && password.text() == nullptr)
        incomplete = true;
    if (incomplete) {
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_INCOMPLETE_CONNECT);
        return VO_FAIL;
    }
    return finishConnect();
}

// The cases match the BASE_INFO_DRIVER rows of kSybInfoTable, so an item added there needs a case
// here. Other types return VO_OK with the answer and *kind untouched.
VoStatus SybConnection::driverGetInfo(SQLUSMALLINT infoType, void* value, uint32_t* kind)
{
    auto* answer = static_cast<BaseInfoValue*>(value);
    const char16_t* text = nullptr;
    char16_t dbmsText[256];
    switch (infoType) {
    case SQL_DRIVER_VER:
        text = sybDriverVersionW;
        break;
    case SQL_DBMS_NAME:
        // The server's own name comes with its information answers, which
        // are not read yet: the product name of the resource library stands
        // in.
        if (baseResourceString(SYB_MSG_DBMS_NAME, dbmsText, 256) == 0)
            dbmsText[0] = 0;
        text = dbmsText;
        break;
    case SQL_DEFAULT_TXN_ISOLATION:
        answer->number = SQL_TXN_READ_COMMITTED;
        *kind = BASE_INFO_U32;
        return VO_OK;
    default:
        return VO_OK;
    }
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    // Text answers leave as a heap copy because dbmsText lives on this call's stack. The block is
    // not freed here; it passes on with the answer.
    auto* copy = static_cast<char16_t*>(ramAlloc((n + 1) * sizeof(char16_t)));
    if (copy == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
    answer->pointer = copy;
    *kind = BASE_INFO_TEXT;
    return VO_OK;
}

VoStatus SybConnection::getDriverResourceStrW(uint32_t messageNumber, char16_t* buffer)
{
    // The lookup's result is not checked, so the buffer starts out as an empty text. The caller
    // must provide room for 256 characters.
    buffer[0] = 0;
    baseResourceString(messageNumber, buffer, 256);
    return VO_OK;
}
