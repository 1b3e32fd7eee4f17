// The prepare hook: the form a statement travels in (language text,
// procedure call, server cursor or a dynamic statement prepared on the
// server), the procedure name of an EXEC, and SQLDescribeParam from the
// server's parameter description.
#include "syb/stmt/SybStatement.h"

#include "base/diag/BaseError.h"
#include "base/stmt/BaseRecord.h"
#include "base/conv/BaseCodePage.h"
#include "base/sql/BaseSqlText.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "syb/fetch/SybTypeMap.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/token/TDSCursorToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/token/TDSDynamicToken.h"
#include "vo/VoError.h"
#include "vo/text/VoSqlComment.h"

#include <cstring>

namespace {

constexpr uint16_t ERR_GENERAL = 60;
constexpr uint16_t MSG_DESCRIBE_PROC_CALL = 1225;
constexpr uint16_t MSG_DESCRIBE_NOT_PREPARED = 1226;
constexpr uint16_t MSG_DESCRIBE_REFUSED = 1227;

// Server messages that refuse a dynamic prepare: the statement then goes as
// text at execution.
bool refusedAsText(int32_t native)
{
    return native == 2782 || native == 124;
}
bool refusedQuietly(int32_t native)
{
    return native == 192 || native == 111;
}

bool wordIs(const VoSubStringW& word, const char16_t* text)
{
    return word.equalsNoCase(text, std::char_traits<char16_t>::length(text));
}

// The last error on the calling thread's list; null when none.
VoError* lastThreadError()
{
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr || list->count() == 0)
        return nullptr;
    return list->element(list->count() - 1);
}

void clearThreadErrors()
{
    if (VoErrorList* list = VoErrorList::current())
        list->clear();
}

bool errorsQueued()
{
    VoErrorList* list = VoErrorList::current();
    return list != nullptr && list->hasErrors();
}

// Identifier characters of a procedure name: words start with a letter,
// "#" or "_" and go on with "$#_" and digits; "." joins qualified parts.
bool nameStart(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'#' || c == u'_' || c >= 0x80;
}
bool nameChar(char16_t c)
{
    return nameStart(c) || (c >= u'0' && c <= u'9') || c == u'$';
}
bool blank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
// Past the blanks and comments from t[i].
uint32_t skipFiller(const char16_t* t, uint32_t i, uint32_t n)
{
    return static_cast<uint32_t>(voSqlSkipFiller(t, i, n, blank));
}

} // namespace

VoStatus SybStatement::setServerText(const char16_t* text, std::size_t length)
{
    // A text that goes as it is and fits the statement's buffer is written
    // into it: a statement executed again and again allocates nothing for
    // its text.
    // (A character beyond ASCII met on the way: the text is converted into
    // a buffer of its own below.)
    if (serverText != nullptr && length <= serverTextCapacity && sybConnection()->asciiGoesAsIs()) {
        std::size_t i = 0;
        for (; i < length && text[i] < 0x80; ++i)
            serverText[i] = static_cast<char>(text[i]);
        if (i == length) {
            serverText[length] = 0;
            serverTextLength = static_cast<uint32_t>(length);
            return VO_OK;
        }
    }
    std::size_t bytes = 0;
    char* converted = sybConnection()->toServerText(text, length, &bytes);
    if (converted == nullptr)
        return VO_FAIL;
    ramFree(serverText);
    serverText = converted;
    serverTextLength = static_cast<uint32_t>(bytes);
    serverTextCapacity = static_cast<uint32_t>(bytes);
    return VO_OK;
}

// EXEC[UTE] [? =] name[.part...][;n] args: the procedure name, whether a
// return value is asked for, and whether every argument is a marker (such a
// call travels as a remote procedure call of the name).
VoStatus SybStatement::parseProcedureCall(BaseSqlStringW& text)
{
    const char16_t* t = text.text();
    uint32_t n = text.length();
    uint32_t i = 0;
    i = skipFiller(t, i, n);
    while (i < n && nameChar(t[i]))
        ++i;
    i = skipFiller(t, i, n);
    if (i >= n)
        return VO_OK;
    uint32_t cutFrom = 0, cutTo = 0;
    if (t[i] == u'?') {
        // "? =" asks for the procedure's return value.
        uint32_t q = i++;
        i = skipFiller(t, i, n);
        if (i >= n || t[i] != u'=')
            return VO_OK;
        ++i;
        i = skipFiller(t, i, n);
        if (i >= n)
            return VO_OK;
        sybFlags |= SF_RETURN_VALUE;
        cutFrom = q;
        cutTo = i;
    }
    if (!nameStart(t[i]) && t[i] != u'[' && t[i] != u'"')
        return VO_OK;
    // The server takes a remote procedure call's name as it stands, its
    // parts split at each dot: the name travels without the delimiters of
    // its parts ("p plain", [pp], "a""b" are p plain, pp and a"b). A
    // delimited part that holds a dot or a semicolon has no such form: the
    // call then goes as language text, which the server's parser reads.
    VoStringW bare;
    bool carried = true;
    for (;;) {
        if (t[i] == u'[' || t[i] == u'"') {
            const char16_t close = t[i] == u'[' ? u']' : u'"';
            for (++i;; ++i) {
                if (i >= n)
                    return VO_OK;
                if (t[i] == close) {
                    // A doubled closing delimiter stands for one.
                    if (i + 1 < n && t[i + 1] == close)
                        ++i;
                    else
                        break;
                }
                carried = carried && t[i] != u'.' && t[i] != u';';
                if (bare.append(t[i]) != VO_OK)
                    return VO_FAIL;
            }
            ++i;
        } else {
            const uint32_t from = i;
            while (i < n && nameChar(t[i]))
                ++i;
            if (bare.append(t + from, i - from) != VO_OK)
                return VO_FAIL;
        }
        if (i < n && t[i] == u'.') {
            if (bare.append(u'.') != VO_OK)
                return VO_FAIL;
            ++i;
            continue;
        }
        break;
    }
    if (i < n && t[i] == u';') {
        uint32_t j = i + 1;
        while (j < n && t[j] >= u'0' && t[j] <= u'9')
            ++j;
        if (j == i + 1)
            return VO_OK;
        if (bare.append(t + i, j - i) != VO_OK)
            return VO_FAIL;
        i = j;
    }
    // Every remaining token a marker or a comma?
    bool allMarkers = true;
    for (uint32_t j = skipFiller(t, i, n); j < n && allMarkers; j = skipFiller(t, j + 1, n)) {
        if (t[j] != u'?' && t[j] != u',')
            allMarkers = false;
    }
    if (allMarkers && carried) {
        if (procedureName.assign(bare.text(), bare.length()) != VO_OK)
            return VO_FAIL;
        sybFlags |= SF_PROC_MARKERS;
    }
    if (cutTo > cutFrom) {
        // The text without the return-value marker and its "=".
        VoSubStringW range(t + cutFrom, cutTo - cutFrom);
        if (text.replaceRange(range, u"", 0) != VO_OK)
            return VO_FAIL;
        text.clearMarkers();
        if (text.scanClauses(BASE_SCAN_MARKERS, nullptr) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

bool SybStatement::driverAsksSeveralStatements()
{
    const SybConnection* c = sybConnection();
    return c != nullptr && c->sybSettings().selectMethod == 0 && !runningCatalog();
}

VoStatus SybStatement::driverPrepareW(BaseSqlStringW& text)
{
    SybConnection* c = sybConnection();
    const SybConnSettings& k = c->sybSettings();
    sybFlags &= ~(SF_AS_TEXT | SF_PROC_MARKERS | SF_RPC | SF_MULTI_RESULTS | SF_RETURN_VALUE);
    dynamicName[0] = 0;
    keepPreparedFormat(nullptr);
    // The text may still view the caller's buffer: an edit below takes its
    // own copy first (replaceRange), and the statement keeps a parsed copy.
    loadSettings();
    uint32_t type = text.classifyStatement();

    if (k.optimizePrepare == 3 && type == BASE_SQL_SELECT && !runningCatalog()) {
        ramFree(describeText);
        describeText = ramDupWcsN(text.text(), text.length());
        if (describeText == nullptr)
            return VO_FAIL;
    }
    if (checkConnectionBusy() != VO_OK)
        return VO_FAIL;
    if (command != nullptr && (command->state == TDS_CMD_DYNAMIC_READY || command->dynamicAnswerToken() != nullptr ||
                               command->getDynamicToken() != nullptr ||
                               (command->getCursorStatus() & TDS_CURSOR_DEALLOCATED) == 0)) {
        // A new text for a statement prepared before: its dynamic statement
        // and cursor go first, and the command takes a new name. (An
        // execution sent as language text, with long values as literals,
        // leaves the dynamic statement on the server all the same.)
        command->reset();
        command->makeName();
        std::memcpy(commandName, command->name(), sizeof commandName);
    }
    if (command == nullptr) {
        if (ensureCommand() != VO_OK)
            return VO_FAIL;
        command->makeName();
        std::memcpy(commandName, command->name(), sizeof commandName);
    }
    sybFlags &= ~SF_CURSOR;
    // A cursor is declared over one SELECT that gives rows to the client: a
    // batch, a SELECT INTO and an assignment go as language text.
    if (settings.selectMethod == 0 && type == BASE_SQL_SELECT && text.hasCompute == 0 && !runningCatalog() &&
        !text.holdsSeveralStatements() && !text.selectGivesNoRows())
        sybFlags |= SF_CURSOR;

    if ((type == BASE_SQL_CREATE || type == BASE_SQL_ALTER) && text.objectKind == BASE_SQL_OBJ_TABLE &&
        c->prepareFlag1043 != 0 && sybRewriteBitNullDDL(text) != VO_OK)
        return VO_FAIL;
    // EXEC and EXECUTE call procedures. BEGIN opens a block or a
    // transaction and is language text, never a call.
    if (type == BASE_SQL_OTHER) {
        const char16_t* t = text.text();
        uint32_t n = text.length(), i = 0;
        i = skipFiller(t, i, n);
        uint32_t s = i;
        while (i < n && nameChar(t[i]))
            ++i;
        VoSubStringW first(t + s, i - s);
        if (wordIs(first, u"EXEC") || wordIs(first, u"EXECUTE")) {
            command->fetchMode = TDS_FETCH_INLINE;
            sybFlags |= SF_RPC;
            sybFlags &= ~SF_CURSOR;
            if (parseProcedureCall(text) != VO_OK)
                return VO_FAIL;
        }
    }
    // Every execution reads the text the prepare left.
    flags |= FLAG_PARSED_COPY;

    if (textOrigin != BASE_TEXT_PREPARE) {
        flags |= FLAG_PREPARED;
        return VO_OK;
    }
    uint32_t markers = text.markerCount();
    bool serverPrepare = (markers != 0 || k.optimizePrepare != 1) && k.optimizePrepare != 2 && k.optimizePrepare != 3;
    if (!serverPrepare) {
        sybFlags |= SF_AS_TEXT;
        flags |= FLAG_PREPARED;
        if (k.optimizePrepare == 3 && type == BASE_SQL_SELECT && describeResult() != VO_OK && errorsQueued())
            return VO_FAIL;
        return VO_OK;
    }
    flags |= FLAG_PREPARED;
    // A procedure call is not prepared on the server.
    if ((sybFlags & SF_RPC) != 0) {
        sybFlags |= SF_AS_TEXT;
        return VO_OK;
    }
    SybTDSClientAPI* s = session();
    if (s == nullptr) {
        baseStmtPost(BASE_ERR_LINK_FAILURE);
        return VO_FAIL;
    }
    command->parameterCount = static_cast<int32_t>(markers);
    if ((command->getCursorStatus() & TDS_CURSOR_OPEN) != 0) {
        s->tdsCursor(command, TDS_TOKEN_CURCLOSE, command->name(), static_cast<uint32_t>(std::strlen(command->name())),
                     {.options = TDS_CURCLOSE_DEALLOCATE});
        command->reset();
        command->makeName();
        std::memcpy(commandName, command->name(), sizeof commandName);
    }
    // The server reads the markers of a dynamic statement as its
    // parameters, in order.
    if (setServerText(text.text(), text.length()) != VO_OK)
        return VO_FAIL;
    int rc = s->tdsDynamic(command, TDS_DYN_PREPARE, serverText, 1);
    if (rc == TDS_END || rc == TDS_MORE_RESULTS || rc == TDS_ROW) {
        std::memcpy(dynamicName, command->name(), sizeof dynamicName);
        dynamicName[sizeof dynamicName - 1] = 0;
        if (rc != TDS_END)
            discardReply();
        if (command->rowFormatToken() != nullptr) {
            if (describeColumns() != VO_OK)
                return VO_FAIL;
            keepPreparedFormat(command->rowFormatToken());
        }
        if (k.enableDescribeParam == 1 && markers != 0) {
            int16_t sqlType = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            driverDescribeParams(1, &sqlType, &size, &digits, &nullable);
        }
        // A SELECT under SelectMethod 0 keeps its server cursor, so that
        // its rows are fetched by the cursor like those of any other SELECT
        // of the path and another statement's request never cuts them off
        // the wire: a read-only one is declared on this dynamic statement
        // at each execution, another on the text.
        return errorsQueued() ? VO_FAIL : VO_OK;
    }
    // Refused: the statement travels as text.
    discardReply();
    VoError* last = lastThreadError();
    int32_t native = last != nullptr ? last->nativeCode() : 0;
    if (refusedAsText(native)) {
        resetExecution(0);
        sybFlags |= SF_AS_TEXT;
        flags2 |= SYB_F2_PREPARE_REFUSED;
        affectedRows = doneSets;
        clearThreadErrors();
        return VO_OK;
    }
    if (refusedQuietly(native)) {
        clearThreadErrors();
        sybFlags |= SF_AS_TEXT;
        return VO_OK;
    }
    if (native == 41) {
        clearThreadErrors();
        sybFlags |= SF_AS_TEXT;
        deleteCommand();
        return VO_OK;
    }
    deleteCommand();
    return errorsQueued() ? VO_FAIL : VO_OK;
}

VoStatus SybStatement::driverDescribeParams(uint16_t parameter, int16_t* sqlType, SQLULEN* size, int16_t* digits,
                                            int16_t* nullable)
{
    const SybConnSettings& k = sybConnection()->sybSettings();
    if (k.optimizePrepare == 2) {
        basePostError(ERR_GENERAL, MSG_DESCRIBE_NOT_PREPARED);
        return VO_FAIL;
    }
    if ((flags2 & SYB_F2_PREPARE_REFUSED) != 0) {
        basePostError(ERR_GENERAL, MSG_DESCRIBE_REFUSED);
        return VO_FAIL;
    }
    if ((flags2 & SYB_F2_PARAMS_DESCRIBED) == 0) {
        if ((sybFlags & SF_PROC_MARKERS) != 0) {
            basePostError(ERR_GENERAL, MSG_DESCRIBE_PROC_CALL);
            return VO_FAIL;
        }
        if (describeParamsFromServer(0) != VO_OK)
            return VO_FAIL;
    }
    BaseRecord* r = describedParams != nullptr ? describedParams->record(parameter) : nullptr;
    if (r == nullptr) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return VO_FAIL;
    }
    *sqlType = r->conciseType;
    *size = static_cast<SQLULEN>(r->precision > 0 ? r->precision : r->length);
    if (r->conciseType == SQL_CHAR || r->conciseType == SQL_VARCHAR || r->conciseType == SQL_BINARY ||
        r->conciseType == SQL_VARBINARY || r->conciseType == SQL_WCHAR || r->conciseType == SQL_WVARCHAR ||
        r->conciseType == SQL_LONGVARCHAR || r->conciseType == SQL_LONGVARBINARY ||
        r->conciseType == SQL_WLONGVARCHAR)
        *size = static_cast<SQLULEN>(r->length);
    *digits = r->scale;
    *nullable = r->nullable;
    return VO_OK;
}

VoStatus SybStatement::describeParamsFromServer(int source)
{
    auto* format = command != nullptr ? dynamic_cast<TDSDataFmtToken*>(source == 0 ? command->paramFormatToken()
                                                                                  : command->receivedParamFormatToken())
                                      : nullptr;
    if (format == nullptr && command != nullptr && source == 0)
        format = dynamic_cast<TDSDataFmtToken*>(command->receivedParamFormatToken());
    if (format == nullptr) {
        basePostError(ERR_GENERAL, MSG_DESCRIBE_REFUSED);
        return VO_FAIL;
    }
    // The server's describe tells whether each parameter allows NULL; the
    // format the driver itself sent with the last execution (the statement
    // was not described before it ran) says nothing of that.
    const bool nullabilityKnown = source != 0 || command->paramFormatReceived != 0 ||
                                  format != dynamic_cast<TDSDataFmtToken*>(command->paramFormatToken());
    uint16_t count = format->getColumnCount();
    if (count > SYB_MAX_ODBC_COLUMNS) {
        basePostError(BASE_ERR_GENERAL, SYB_MSG_TOO_MANY_COLUMNS)->addParamUnsigned(count);
        return VO_FAIL;
    }
    if (describedParams == nullptr) {
        BaseDescriptor* made = nullptr;
        if (createCofC(&made) != VO_OK || made == nullptr)
            return VO_FAIL;
        describedParams = made;
    }
    if (describedParams->resizeToRecord(count) != VO_OK)
        return VO_FAIL;
    for (uint32_t i = 1; i <= count; ++i) {
        if (format->setCurrentColumn(i) != 1)
            break;
        BaseRecord* r = describedParams->record(i);
        if (r == nullptr)
            return VO_FAIL;
        uint8_t datatype = format->getColumnType();
        uint32_t length = format->getColumnLength();
        uint32_t status = format->getColumnStatus();
        uint32_t userType = format->getUserType();
        SybTypeMapContext context;
        context.serverVersion = sybConnection()->serverVersion;
        SybColumnType mapped;
        if (!sybMapTdsType(datatype, userType, length, format->getColumnPrecision(), format->getColumnScale(), false,
                           context, &mapped))
            mapped.sqlType = SQL_VARCHAR;
        int16_t sql = mapped.sqlType;
        if (datatype == TDS_INTN && length == 1 && (status & TDS_COLUMN_UPDATABLE) != 0)
            sql = SQL_TINYINT;
        r->conciseType = sql;
        r->nullable = !nullabilityKnown                        ? SQL_NULLABLE_UNKNOWN
                      : (status & TDS_COLUMN_NULLABLE) != 0 ? SQL_NULLABLE
                                                             : SQL_NO_NULLS;
        if ((status & TDS_COLUMN_IDENTITY) != 0)
            r->flags |= BaseRecord::FLAG_AUTO_UNIQUE;
        r->precision = static_cast<int16_t>(format->getColumnPrecision());
        r->scale = static_cast<int16_t>(format->getColumnScale());
        r->length = static_cast<SQLLEN>(length);
        r->octetLength = static_cast<SQLLEN>(length);
        switch (datatype) {
        case TDS_TEXT:
        case TDS_IMAGE:
        case TDS_UNITEXT:
            r->precision = 32767;
            break;
        case TDS_DATEN:
        case TDS_DATE:
            r->precision = 8;
            break;
        case TDS_TIMEN:
        case TDS_TIME:
            r->precision = 8;
            r->scale = 0;
            break;
        default:
            break;
        }
        const bool sized = sql == SQL_CHAR || sql == SQL_VARCHAR || sql == SQL_BINARY || sql == SQL_VARBINARY ||
                           sql == SQL_WCHAR || sql == SQL_WVARCHAR || sql == SQL_LONGVARCHAR ||
                           sql == SQL_LONGVARBINARY || sql == SQL_WLONGVARCHAR;
        if (!sized && mapped.typeName != nullptr && mapped.columnSize > 0) {
            // The column size and digits of the result-column table (datetime
            // 23 and 3, money 19 and 4, int 10), not the wire's byte length:
            // a binding with what was described must pass the bind check.
            r->precision = static_cast<int16_t>(mapped.columnSize > 32767 ? 32767 : mapped.columnSize);
            r->scale = mapped.scale;
        }
        if (userType == 34 || userType == 35) {
            // unichar and univarchar: sizes in characters.
            r->length = static_cast<SQLLEN>(length / 2);
            r->precision = static_cast<int16_t>(length / 2);
        } else if (sql == SQL_CHAR || sql == SQL_VARCHAR || sql == SQL_BINARY || sql == SQL_VARBINARY) {
            r->precision = static_cast<int16_t>(length > 32767 ? 32767 : length);
        }
    }
    flags2 |= SYB_F2_PARAMS_DESCRIBED;
    return VO_OK;
}
