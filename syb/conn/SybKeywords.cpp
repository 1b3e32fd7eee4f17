// The server-specific connection keywords: SybConnSettings and
// SybConnection::readDriverAttributesW, which reads every one of them with
// its long and short form and its default.
#include "syb/conn/SybConnection.h"
#include "base/conn/BaseKeywords.h"
#include "base/diag/BaseError.h"

#include <unicode/ustring.h>

#include <cstring>
#include <limits>

namespace {

void freeText(char16_t** field)
{
    // The pointer is nulled after the free because clear() runs more than once on the same
    // settings: at the start of each connect and again from the destructor.
    ramFree(*field);
    *field = nullptr;
}

// The comparison respects case, and a null text equals nothing, not even an empty string.
bool equalsExact(const char16_t* text, const char16_t* what)
{
    if (text == nullptr)
        return false;
    std::size_t i = 0;
    for (; text[i] != 0 && what[i] != 0; ++i)
        if (text[i] != what[i])
            return false;
    // The loop stops at the first end of either string; they are equal only if both end there, so
    // "Named" does not match "NamedPipes".
    return text[i] == what[i];
}

// The text cut at its first character that is not a decimal digit (a setup
// value such as "1 - Encrypt Password" reads as 1); blanks before the digits
// are kept for the number reader.
void cutAtNonDigit(char16_t* text)
{
    // Works in place, so the caller must pass a block it may write to. A value with no leading
    // digits, "-1" included, is cut to nothing but its blanks, which sybParseNumber then refuses
    // as no number.
    std::size_t i = 0;
    while (text[i] == u' ')
        ++i;
    while (text[i] >= u'0' && text[i] <= u'9')
        ++i;
    text[i] = 0;
}

// A UTF-16 value into a fixed narrow field, each unit cut to its low byte,
// at most SYB_NAME_ROOM - 1 bytes and always terminated.
void copyNarrowField(const char16_t* value, char* field)
{
    std::size_t n = 0;
    // A null value skips the loop and gives an empty field, which is how a keyword that was not
    // given reads.
    for (; value != nullptr && value[n] != 0 && n + 1 < SYB_NAME_ROOM; ++n)
        field[n] = static_cast<char>(value[n] & 0xFF);
    field[n] = 0;
}

// Whether an address names a host and then, after a comma, a port from 1
// to 65535 (blanks around each part; what follows the port is the session's).
// "host" alone or "host:port" would reach the server as port 0.
bool hasHostAndPort(const char16_t* text)
{
    std::size_t i = 0;
    while (text[i] == u' ' || text[i] == u'\t')
        ++i;
    // Counts the characters other than blanks before the comma, so "  ,5000" is refused as having
    // no host.
    std::size_t host = 0;
    for (; text[i] != 0 && text[i] != u','; ++i)
        if (text[i] != u' ' && text[i] != u'\t')
            ++host;
    if (host == 0 || text[i] != u',')
        return false;
    ++i;
    while (text[i] == u' ' || text[i] == u'\t')
        ++i;
    uint32_t port = 0;
    std::size_t digits = 0;
    // Six digits at most keep port at 999999 or below, so it cannot overflow; the last test then
    // refuses a seventh digit. For "dbhost,5000,x" the loop stops at the second comma with 5000,
    // while "dbhost,70000" is read whole and fails the range.
    for (; text[i] >= u'0' && text[i] <= u'9' && digits < 6; ++i, ++digits)
        port = port * 10 + static_cast<uint32_t>(text[i] - u'0');
    return digits > 0 && port >= 1 && port <= 65535 && !(text[i] >= u'0' && text[i] <= u'9');
}

} // namespace

// Accepts blanks, an optional sign, digits and blanks again, with nothing else after them. It
// writes out only on success; otherwise it posts 2702 for text that is no number and 2701 for a
// number outside the range.
VoStatus sybParseNumber(const char16_t* text, int64_t minimum, int64_t maximum, int64_t* out)
{
    const char16_t* shown = text != nullptr ? text : u"";
    std::size_t i = 0;
    while (shown[i] == u' ')
        ++i;
    bool negative = false;
    // A minus is taken only where negative values are allowed. With a minimum of 0, "-1" therefore
    // stops at the sign with no digits read and is reported as no number, not as out of range.
    if (shown[i] == u'+' || (shown[i] == u'-' && minimum < 0)) {
        negative = shown[i] == u'-';
        ++i;
    }
    int64_t value = 0;
    std::size_t digits = 0;
    bool tooLarge = false;
    for (; shown[i] >= u'0' && shown[i] <= u'9'; ++i, ++digits) {
        // Once the value passes 2 to the power 40 it stops growing, so it stays far from the limit
        // of int64_t. The remaining digits are still consumed, so that trailing text is still
        // found and the error is the right one of the two. No number above that bound is accepted,
        // whatever maximum says.
        if (!tooLarge) {
            value = value * 10 + (shown[i] - u'0');
            if (value > (int64_t{1} << 40))
                tooLarge = true;
        }
    }
    while (shown[i] == u' ')
        ++i;
    // Catches empty and blank text as well as leftovers: "12 a" stops at the "a".
    if (digits == 0 || shown[i] != 0) {
        baseConnPostError(BASE_ERR_GENERAL, 2702, shown);
        return VO_FAIL;
    }
    // The sign is applied before the range test, as minimum may itself be negative.
    if (negative)
        value = -value;
    if (tooLarge || value < minimum || value > maximum) {
        baseConnPostError(BASE_ERR_GENERAL, 2701, shown);
        return VO_FAIL;
    }
    *out = value;
    return VO_OK;
}

SybConnSettings::SybConnSettings() = default;

SybConnSettings::~SybConnSettings()
{
    clear();
}

void SybConnSettings::clear()
{
    // The settings own these texts. A new char16_t* setting filled through readText belongs in
    // this list too, or its block leaks and its old value survives into the next connect.
    for (char16_t** field : {&applicationName, &charset, &workStationId, &language, &xaOpenStringParameters,
                             &interfacesFile, &interfacesFileServerName, &networkLibraryName, &networkAddress,
                             &failoverNetworkAddress})
        freeText(field);
    // Released apart from the others because it is a char block and freeText takes char16_t
    // fields.
    ramFree(xaOpenStringParametersNarrow);
    xaOpenStringParametersNarrow = nullptr;
    arraySize = selectUserName = 0;
    serverCodePage = 0;
    encryptPassword = optimizePrepare = cursorCacheSize = selectMethod = 0;
    packetSize = 0;
    returnLastRowCountInProcedures = skipDmlInBatches = raiserrorBehavior = raiserrorPositionBehavior = 0;
    printStatusBehavior = printPositionBehavior = enableQuotedIdentifiers = enableDescribeParam = 0;
    disableConnectionInfoSave = enableSpColumnTypes = describeOutputParamsAsInOut = disableChainedMode = 0;
    transactionMode = clientTdsVersion = disableCancelCriticalSection = tightlyCoupledTransactions = 0;
    distributedTransactionModel = 0;
    maximumParametersAllowedInBatches = 0;
    interfacesFileGiven = 0;
    truncateTimeTypeFractions = truncateOversizedColumnValues = reportUnknownForUpdatable = 0;
    describeUtf8AsUnicode = enableCatalogFunctionsInTransactions = 0;
    // The one number here that does not go to 0; 1 is also the default its keyword is read with.
    useAlternateMetadata = 1;
    bulkLoadBufferSize = bulkLoadSendRowSize = sybaseWorkArounds = 0;
    numReceivePackets = numSendPackets = authenticationMethod = 0;
    // These are fixed arrays inside the settings, so ending each at its first byte empties it and
    // there is nothing to free.
    servicePrincipalName[0] = logonId[0] = gssClient[0] = 0;
}

// Leaves the field null both when the keyword is absent without a default and when its value is
// empty, so callers test for null alone to learn whether something was given.
VoStatus SybConnection::readText(VoValueParserW* parsed, const BaseKeywordName& name, const char16_t* defaultValue,
                                 char16_t** field)
{
    BaseKeywordValue value;
    if (keywords.findKeyword(parsed, name, defaultValue, 0, value) != VO_OK)
        return VO_FAIL;
    // The old text goes only after the lookup has succeeded; a failed lookup leaves the field as
    // it was.
    ramFree(*field);
    *field = nullptr;
    // release() hands over a block that the settings then own and free in clear(). A null from it,
    // when there was text, is a failure and not an absent value.
    if (value.text() != nullptr && value.text()[0] != 0 && (*field = value.release()) == nullptr)
        return VO_FAIL;
    return VO_OK;
}

// The type of the field sets the accepted range unless largest, when not negative, gives a lower
// top. With cut set, "1 - Direct" reads as 1. For SelectMethod, whose largest is 1, the value 2 is
// refused with the text in takes.
template <typename T>
VoStatus SybConnection::readNumber(VoValueParserW* parsed, const BaseKeywordName& name,
                                   const char16_t* defaultValue, T* field, bool cut, int64_t largest,
                                   const char16_t* takes)
{
    BaseKeywordValue value;
    if (keywords.findKeyword(parsed, name, defaultValue, 0, value) != VO_OK)
        return VO_FAIL;
    const char16_t* text = value.text();
    // Compares pointers, not characters: only the caller's own default literal qualifies. A longer
    // default such as "50" goes through the parser below. This path does not look at largest, so a
    // one-digit default must itself lie within the limit.
    if (text != nullptr && text == defaultValue && value.source() == BASE_KW_FROM_DEFAULT && text[0] >= u'0' &&
        text[0] <= u'9' && text[1] == 0) {
        // The usual answer, a default of one digit viewed where it stands:
        // nothing to cut or to check.
        *field = static_cast<T>(text[0] - u'0');
        return VO_OK;
    }
    char16_t* copy = nullptr;
    if (text != nullptr && cut) {
        // The cut writes into the text, which may be a view of a literal or of storage held
        // elsewhere, so it needs a block of its own.
        if ((copy = value.release()) == nullptr)
            return VO_FAIL;
        cutAtNonDigit(copy);
        text = copy;
    }
    int64_t n = 0;
    const int64_t most = largest >= 0 ? largest : static_cast<int64_t>(std::numeric_limits<T>::max());
    // With neither a value nor a default this is null, which sybParseNumber reads as empty text
    // and refuses.
    const char16_t* shown = text != nullptr ? text : defaultValue;
    VoStatus st = sybParseNumber(shown, std::numeric_limits<T>::min(), most, &n);
    if (st == VO_OK) {
        *field = static_cast<T>(n);
    } else {
        // The reader's bare "not a number" or "out of range" becomes a text
        // that names the keyword and what it takes.
        voDropLastError();
        char16_t range[64];
        if (takes == nullptr)
            baseKeywordRangeText(std::numeric_limits<T>::min(), most, range);
        // Without a text from the caller, the message gives the numeric range. The value shown is
        // the one after the cut.
        baseKeywordValueNotTaken(name.longKey.text, shown, takes != nullptr ? takes : range);
    }
    // Must come after the message, since shown may point into this block.
    ramFree(copy);
    return st;
}

VoStatus SybConnection::readNarrow(VoValueParserW* parsed, const BaseKeywordName& name, char* field)
{
    BaseKeywordValue value;
    if (keywords.findKeyword(parsed, name, nullptr, 0, value) != VO_OK)
        return VO_FAIL;
    // Called with null when the keyword is absent, which empties the field.
    copyNarrowField(value.text(), field);
    return VO_OK;
}

// 0 only when the value is present and begins with "0".
VoStatus SybConnection::readFlag(VoValueParserW* parsed, const BaseKeywordName& name, uint16_t* field)
{
    BaseKeywordValue value;
    if (keywords.findKeyword(parsed, name, nullptr, 0, value) != VO_OK)
        return VO_FAIL;
    *field = value.text() != nullptr && value.text()[0] == u'0' ? 0 : 1;
    return VO_OK;
}

// Returns a record the caller owns until a list takes it, or null with the error posted. The
// length comes in UTF-16 units and text need not be terminated.
SybServerAddress* sybNewServerAddress(const char16_t* text, std::size_t units)
{
    auto* record = static_cast<SybServerAddress*>(ramAlloc(sizeof(SybServerAddress)));
    if (record == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return nullptr;
    }
    // UTF-8, so that no character is cut to a byte; a lone surrogate
    // becomes U+FFFD. The room is counted in bytes, terminator included.
    UErrorCode err = U_ZERO_ERROR;
    int32_t written = 0;
    u_strToUTF8WithSub(record->address, static_cast<int32_t>(SYB_ADDRESS_ROOM), &written,
                       reinterpret_cast<const UChar*>(text), static_cast<int32_t>(units), 0xFFFD, nullptr, &err);
    // ICU reports a result that fills the room exactly, with no space for the terminator, as a
    // warning and not as a failure. The length is therefore checked too, or the write of the
    // terminator below would land one byte past the field.
    if (U_FAILURE(err) || written < 0 || static_cast<uint32_t>(written) + 1 > SYB_ADDRESS_ROOM) {
        ramFree(record);
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_ADDRESS_TOO_LONG);
        return nullptr;
    }
    record->address[written] = 0;
    record->protocol = SYB_PROTOCOL_TCP;
    return record;
}

// The keyword is used only to name the setting in the message. The network library must have been
// read before this is called, as the first test depends on it.
VoStatus SybConnection::addAddress(VoArrayPVoid& list, const char16_t* text, const char16_t* keyword)
{
    if (equalsExact(settings.networkLibraryName, u"NamedPipes")) {
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_NAMED_PIPES);
        return VO_FAIL;
    }
    if (!hasHostAndPort(text)) {
        baseKeywordValueNotTaken(keyword, text, u"host,port: the port after a comma, as in dbhost,5000");
        return VO_FAIL;
    }
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    // Each UTF-16 unit takes at least one byte in UTF-8, so a text too long in units cannot fit in
    // bytes either. The converse does not hold: an accented letter is one unit but two bytes, so
    // sybNewServerAddress measures again after converting.
    if (n + 1 > SYB_ADDRESS_ROOM) {
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_ADDRESS_TOO_LONG);
        return VO_FAIL;
    }
    SybServerAddress* record = sybNewServerAddress(text, n);
    if (record == nullptr)
        return VO_FAIL;
    if (list.append(record) != VO_OK) {
        // The list did not take the record, so it still belongs here.
        ramFree(record);
        return VO_FAIL;
    }
    return VO_OK;
}

// The order of the steps matters: authentication comes before password encryption, the network
// library before the addresses, and the addresses before the interfaces file. A failure returns at
// once with the settings partly filled; the next call starts by clearing them.
VoStatus SybConnection::readDriverAttributesW(VoValueParserW* parsed)
{
    // A new connect reads every setting afresh. The data source and the
    // driver's keyword set stay the same throughout: the reader is given
    // them once.
    settings.clear();
    // addAddress appends, so without this a second connect would keep the addresses of the first.
    freeAddresses();
    if (prepareKeywords() != VO_OK)
        return VO_FAIL;
    SybConnSettings& s = settings;

    // 1. Application, array size, user-name selection, character set and
    // database.
    if (readText(parsed, {u"APP", u"ApplicationName"}, nullptr, &s.applicationName) != VO_OK ||
        readNumber(parsed, {u"AS", u"ArraySize"}, u"50", &s.arraySize) != VO_OK ||
        readNumber(parsed, {u"SUN", u"SelectUserName"}, u"0", &s.selectUserName) != VO_OK ||
        readText(parsed, {u"CS", u"Charset"}, nullptr, &s.charset) != VO_OK)
        return VO_FAIL;
    BaseKeywordValue database;
    if (keywords.findKeyword(parsed, {u"DB", u"Database"}, nullptr, 0, database) != VO_OK)
        return VO_FAIL;
    // The database goes to the connection and not to the settings. An absent keyword assigns an
    // empty name, so that the one from an earlier connect does not remain.
    VoStatus st = currentDatabase.assign(database.text() != nullptr ? database.text() : u"");
    if (st != VO_OK)
        return VO_FAIL;

    // 2. The work station: WSID, else WKID, else HostName.
    if (readText(parsed, {u"WSID", u"WorkStationID"}, nullptr, &s.workStationId) != VO_OK)
        return VO_FAIL;
    // Remembers whether the name came from one of the first two reads. If only HostName is given,
    // both find nothing, this stays false and the third read supplies the name.
    bool fromFirstPairs = s.workStationId != nullptr;
    if (s.workStationId == nullptr) {
        if (readText(parsed, {u"WKID", u"WorkStationID"}, nullptr, &s.workStationId) != VO_OK)
            return VO_FAIL;
        fromFirstPairs = s.workStationId != nullptr;
        if (s.workStationId == nullptr &&
            readText(parsed, {u"WKID", u"HostName"}, nullptr, &s.workStationId) != VO_OK)
            return VO_FAIL;
    }
    if (fromFirstPairs) {
        // Marks the remaining keys of the pair as used; HostName, the last
        // choice, stays unused (and is reported so) when an earlier key won.
        BaseKeywordValue ignored;
        if (keywords.findKeyword(parsed, {u"WKID", u"WorkStationID"}, nullptr, 0, ignored) != VO_OK)
            return VO_FAIL;
    }

    // 3.-7. Language, authentication and the password protection.
    if (readText(parsed, {u"LANG", u"Language"}, nullptr, &s.language) != VO_OK ||
        readNumber(parsed, {u"AM", u"AuthenticationMethod"}, u"0", &s.authenticationMethod, true) != VO_OK)
        return VO_FAIL;
    // Method 1 encrypts the password whatever PasswordEncryption says, method 0 leaves it to that
    // keyword below, and any other method leaves it at 0.
    s.encryptPassword = s.authenticationMethod == 1 ? 1 : 0;
    if (readNarrow(parsed, {u"SPN", u"ServicePrincipalName"}, s.servicePrincipalName) != VO_OK ||
        readNarrow(parsed, {u"UID", u"LogonID"}, s.logonId) != VO_OK ||
        readNarrow(parsed, {u"GSSC", u"GSSClient"}, s.gssClient) != VO_OK)
        return VO_FAIL;
    // "native", in exactly this case, means the same as giving no client, so the rest of the code
    // has one form to test for.
    if (std::strcmp(s.gssClient, "native") == 0)
        s.gssClient[0] = 0;
    BaseKeywordValue pe;
    if (keywords.findKeyword(parsed, {u"PE", u"PasswordEncryption"}, u"0", 0, pe) != VO_OK)
        return VO_FAIL;
    // The keyword is looked up for every method but decides only for method 0. Just its first
    // character counts, so "1 - Encrypt Password" turns encryption on.
    if (s.authenticationMethod == 0)
        s.encryptPassword = pe.text() != nullptr && pe.text()[0] == u'1' ? 1 : 0;

    // 8.-11. Statement behaviour.
    if (readNumber(parsed, {u"OP", u"OptimizePrepare"}, u"1", &s.optimizePrepare, true, 3,
                   u"0 (always prepare), 1 (with parameters), 2 (never) or 3 (never, describe at prepare)") != VO_OK ||
        readNumber(parsed, {u"SM", u"SelectMethod"}, u"0", &s.selectMethod, true, 1,
                   u"0 (server cursors) or 1 (direct)") != VO_OK ||
        readNumber(parsed, {u"PS", u"PacketSize"}, u"0", &s.packetSize) != VO_OK ||
        readNumber(parsed, {u"CCS", u"CursorCacheSize"}, u"1", &s.cursorCacheSize) != VO_OK ||
        readNumber(parsed, {u"EQI", u"EnableQuotedIdentifiers"}, u"0", &s.enableQuotedIdentifiers) != VO_OK ||
        readNumber(parsed, {u"RLRCIP", u"ReturnLastRowCountInProcedures"}, u"0", &s.returnLastRowCountInProcedures) !=
            VO_OK ||
        readNumber(parsed, {u"SDIB", u"SkipDMLInBatches"}, u"0", &s.skipDmlInBatches) != VO_OK ||
        readNumber(parsed, {u"REPB", u"RaiserrorPositionBehavior"}, u"0", &s.raiserrorBehavior) != VO_OK ||
        readNumber(parsed, {u"REPB", u"RaiserrorPositionBehavior"}, u"0", &s.raiserrorPositionBehavior) != VO_OK ||
        readNumber(parsed, {u"PSB", u"PrintStatusBehavior"}, u"0", &s.printStatusBehavior) != VO_OK ||
        readNumber(parsed, {u"PPB", u"PrintPositionBehavior"}, u"0", &s.printPositionBehavior) != VO_OK ||
        readNumber(parsed, {u"EDP", u"EnableDescribeParam"}, u"0", &s.enableDescribeParam) != VO_OK ||
        readNumber(parsed, {u"DCIS", u"DisableConnectionInfoSave"}, u"0", &s.disableConnectionInfoSave) != VO_OK ||
        readNumber(parsed, {u"NRP", u"NumReceivePackets"}, u"4", &s.numReceivePackets) != VO_OK ||
        readNumber(parsed, {u"NSP", u"NumSendPackets"}, u"2", &s.numSendPackets) != VO_OK ||
        readNumber(parsed, {u"ESPCT", u"EnableSPColumnTypes"}, u"1", &s.enableSpColumnTypes) != VO_OK ||
        readNumber(parsed, {u"DOP", u"DescribeOutputParamsAsInOut"}, u"1", &s.describeOutputParamsAsInOut) != VO_OK ||
        readNumber(parsed, {u"DCM", u"DisableChainedMode"}, u"0", &s.disableChainedMode) != VO_OK ||
        readNumber(parsed, {u"TM", u"TransactionMode"}, u"0", &s.transactionMode) != VO_OK)
        return VO_FAIL;

    // 12.-13. The network address and its failover address.
    if (readText(parsed, {u"NA", u"NetworkAddress"}, nullptr, &s.networkAddress) != VO_OK ||
        readText(parsed, {u"NLN", u"NetworkLibraryName"}, u"Winsock", &s.networkLibraryName) != VO_OK)
        return VO_FAIL;
    // The library name was read just above because addAddress refuses named pipes by looking at
    // it.
    if (s.networkAddress != nullptr && addAddress(addresses, s.networkAddress, u"NetworkAddress") != VO_OK)
        return VO_FAIL;
    if (readText(parsed, {u"FNA", u"FailoverNetworkAddress"}, nullptr, &s.failoverNetworkAddress) != VO_OK)
        return VO_FAIL;
    if (s.failoverNetworkAddress != nullptr) {
        // A failover address and a failover mode exclude each other, so this fails before the
        // address reaches the list.
        if (failoverMode != 0) {
            baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_FAILOVER_ADDRESS_WITH_MODE);
            return VO_FAIL;
        }
        if (addAddress(failoverAddresses, s.failoverNetworkAddress, u"FailoverNetworkAddress") != VO_OK)
            return VO_FAIL;
    }

    // 14.-21. Protocol, distributed transactions, descriptors, bulk.
    if (readNumber(parsed, {u"CTV", u"ClientTDSVersion"}, u"5100", &s.clientTdsVersion) != VO_OK ||
        readNumber(parsed, {u"DCCS", u"DisableCancelCriticalSection"}, u"0", &s.disableCancelCriticalSection) != VO_OK ||
        readNumber(parsed, {u"DTM", u"DistributedTransactionModel"}, u"0", &s.distributedTransactionModel) != VO_OK)
        return VO_FAIL;
    // Model 0 enlists through the XA protocol, and calls lock the
    // connection while it is enlisted; any other enlists natively.
    flags &= ~(SYB_CONN_XA_PROTOCOL | SYB_CONN_NATIVE_ENLIST);
    // These bits are cleared before one set is chosen because the connection may have been used
    // before with the other model, and the bits of both would otherwise remain.
    flags2 &= ~BASE_CONN2_LOCK_WHILE_ENLISTED;
    attrCapabilities &= ~(BASE_ATTRCAP_DTC_OVER_XA | BASE_ATTRCAP_NATIVE_DTC);
    if (s.distributedTransactionModel == 0) {
        flags |= SYB_CONN_XA_PROTOCOL;
        flags2 |= BASE_CONN2_LOCK_WHILE_ENLISTED;
        attrCapabilities |= BASE_ATTRCAP_DTC_OVER_XA;
    } else {
        flags |= SYB_CONN_NATIVE_ENLIST;
        attrCapabilities |= BASE_ATTRCAP_NATIVE_DTC;
    }
    BaseKeywordValue xaValue;
    if (keywords.findKeyword(parsed, {u"XAOSP", u"XAOpenStringParameters"}, nullptr, 0, xaValue) != VO_OK)
        return VO_FAIL;
    char16_t* xa = nullptr;
    // A value that is present but empty is released as well; the else branch below frees it and
    // both settings stay null.
    if (xaValue.text() != nullptr && (xa = xaValue.release()) == nullptr)
        return VO_FAIL;
    if (xa != nullptr && xa[0] != 0) {
        // Handed to the settings before the steps that can fail, so each early return below leaves
        // the block to be freed by clear().
        s.xaOpenStringParameters = xa;
        VoStringW wide;
        // In the client code page, as the rest of the xa_info goes out.
        const char* narrow = wide.assign(xa) == VO_OK ? wide.toNarrow(VO_ENC_ANSI) : nullptr;
        if (narrow == nullptr)
            return VO_FAIL;
        std::size_t n = std::strlen(narrow);
        // The narrow text comes from wide, which ends with this block, so the settings need their
        // own copy, terminator included.
        s.xaOpenStringParametersNarrow = static_cast<char*>(ramAlloc(n + 1));
        if (s.xaOpenStringParametersNarrow == nullptr) {
            baseConnPostError(BASE_ERR_NO_MEMORY);
            return VO_FAIL;
        }
        std::memcpy(s.xaOpenStringParametersNarrow, narrow, n + 1);
    } else {
        ramFree(xa);
    }
    if (readNumber(parsed, {u"TCT", u"TightlyCoupledTransactions"}, u"1", &s.tightlyCoupledTransactions) != VO_OK ||
        readNumber(parsed, {u"MPAIB", u"MaximumParametersAllowedInBatches"}, u"0",
                &s.maximumParametersAllowedInBatches) != VO_OK ||
        readFlag(parsed, {u"TTTF", u"TruncateTimeTypeFractions"}, &s.truncateTimeTypeFractions) != VO_OK ||
        readFlag(parsed, {u"TOCV", u"TruncateOversizedColumnValues"}, &s.truncateOversizedColumnValues) != VO_OK)
        return VO_FAIL;
    // Both flags read 1 unless a value beginning with "0" is given.
    if (s.truncateOversizedColumnValues != 0)
        flags2 |= BASE_CONN2_TRUNCATE_OVERSIZED;
    else
        flags2 &= ~BASE_CONN2_TRUNCATE_OVERSIZED;
    if (readNumber(parsed, {u"RUFU", u"ReportUnknownForUpdatable"}, u"0", &s.reportUnknownForUpdatable) != VO_OK ||
        readNumber(parsed, {u"DUAU", u"DescribeUTF8AsUnicode"}, u"1", &s.describeUtf8AsUnicode) != VO_OK ||
        readNumber(parsed, {u"ECFIT", u"EnableCatalogFunctionsInTransactions"}, u"0",
                &s.enableCatalogFunctionsInTransactions) != VO_OK ||
        readNumber(parsed, {u"UAM", u"UseAlternateMetadata"}, u"1", &s.useAlternateMetadata) != VO_OK ||
        readNumber(parsed, {u"BLBUFS", u"BulkLoadBufferSize"}, u"32768", &s.bulkLoadBufferSize) != VO_OK ||
        readNumber(parsed, {u"BLSRS", u"BulkLoadSendRowSize"}, u"0", &s.bulkLoadSendRowSize) != VO_OK ||
        readNumber(parsed, {u"SWA", u"SybaseWorkArounds"}, u"0", &s.sybaseWorkArounds) != VO_OK)
        return VO_FAIL;
    // Kept apart from the setting, and brought back to the configured value at each connect.
    useAlternateMetadataActive = s.useAlternateMetadata;

    // 22.-23. The interfaces file and the server name looked up in it.
    if (readText(parsed, {u"IF", u"InterfacesFile"}, nullptr, &s.interfacesFile) != VO_OK)
        return VO_FAIL;
    // Must be noted now: locateInterfacesFile fills in a default path when none is given, and from
    // then on the pointer alone no longer tells the two cases apart.
    s.interfacesFileGiven = s.interfacesFile != nullptr ? 1 : 0;
    BaseKeywordValue serverName;
    if (keywords.findKeyword(parsed, {u"SRVR", u"ServerName"}, nullptr, 0, serverName) != VO_OK)
        return VO_FAIL;
    // ServerName serves as the default, so InterfacesFileServerName wins when both are given. The
    // serverName object must stay alive during the call, as its text is passed on without a copy.
    st = readText(parsed, {u"IFSN", u"InterfacesFileServerName"}, serverName.text(), &s.interfacesFileServerName);
    if (st != VO_OK)
        return VO_FAIL;
    // The server name, not the file name, decides whether the file is read: InterfacesFile alone
    // has no effect here. This comes after NetworkAddress was read, since locateInterfacesFile
    // refuses to run when an address is already listed.
    if (s.interfacesFileServerName != nullptr && locateInterfacesFile() != VO_OK)
        return VO_FAIL;
    // Comes last, when every setting above has its value, and its result becomes that of the whole
    // read.
    return checkSecurityRequests();
}
