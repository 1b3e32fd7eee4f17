// Positioned statements (WHERE CURRENT OF): finding the cursor by its name,
// and the keyed rewrite that turns the positioned text into a searched one
// comparing the cursor's key columns with parameter markers whose values
// come from the cursor's current row.
#include "base/sql/BaseClientCursor.h"
#include "base/sql/BaseParam.h"
#include "base/sql/BaseSqlQuote.h"
#include "base/sql/BaseSqlText.h"
#include "base/conn/BaseInfoTable.h"
#include "base/basedesc.h"
#include "base/baseconn.h"
#include "base/basestmt.h"
#include "vo/VoError.h"
#include "vo/text/VoString.h"
#include "vo/os/VoThread.h"

namespace {

constexpr uint16_t kErrInvalidCursorName = 47;   // 34000
constexpr uint32_t kMsgNoSuchCursor = 6036;
constexpr uint32_t kMsgNotForUpdate = 6037;
constexpr uint32_t kMsgNoKeyColumn = 6039;
// Keys wider than this are not compared.
constexpr int16_t kWidestKey = 4096;

// The comparison, 7 units so that the execution can write "IS NULL" over
// it in place.
constexpr char16_t kEquals[] = u" =     ";
constexpr std::size_t kEqualsUnits = sizeof kEquals / sizeof kEquals[0] - 1;
constexpr char16_t kAnd[] = u" AND ";
constexpr std::size_t kAndUnits = sizeof kAnd / sizeof kAnd[0] - 1;
constexpr char16_t kMarkerClose[] = u"?)";
constexpr std::size_t kMarkerCloseUnits = sizeof kMarkerClose / sizeof kMarkerClose[0] - 1;

// The fetch C type and buffer length (bytes) of a key column; false for a
// type that has none.
bool keyFetchType(const BaseRecord& r, const BaseConnection* c, int16_t* cType, SQLLEN* bytes)
{
    SQLLEN length = r.length > 0 ? r.length : 0;
    switch (r.conciseType) {
    case SQL_INTEGER: *cType = SQL_C_LONG; *bytes = 4; return true;
    case SQL_SMALLINT: *cType = SQL_C_SHORT; *bytes = 2; return true;
    case SQL_BIT:
    case SQL_TINYINT: *cType = SQL_C_TINYINT; *bytes = 1; return true;
    case SQL_REAL: *cType = SQL_C_FLOAT; *bytes = 4; return true;
    case SQL_FLOAT:
    case SQL_DOUBLE: *cType = SQL_C_DOUBLE; *bytes = 8; return true;
    case SQL_BIGINT:
        *cType = (r.flags & BaseRecord::FLAG_UNSIGNED) != 0 ? SQL_C_UBIGINT : SQL_C_SBIGINT;
        *bytes = 8;
        return true;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR: *cType = SQL_C_CHAR; *bytes = length + 1; return true;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        // Characters plus the terminator, in UTF-16 units of two bytes, or
        // up to four bytes each in the UTF-8 wide mode.
        *cType = SQL_C_WCHAR;
        *bytes = (length + 1) * (c != nullptr && c->wideCodePage == 106 ? 4 : 2);
        return true;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: *cType = SQL_C_BINARY; *bytes = length + 1; return true;
    case SQL_NUMERIC:
    case SQL_DECIMAL: *cType = SQL_C_CHAR; *bytes = r.precision + 3; return true;
    case SQL_TYPE_DATE: *cType = SQL_C_TYPE_DATE; *bytes = 6; return true;
    case SQL_TYPE_TIME: *cType = SQL_C_TYPE_TIME; *bytes = 6; return true;
    case SQL_TYPE_TIMESTAMP: *cType = SQL_C_TYPE_TIMESTAMP; *bytes = 16; return true;
    default: return false;
    }
}

// Long types compare only with LIKE on the server; LIKE with the row's own
// value as the pattern could match other rows, so such a column is not
// used as a key.
bool onlyLikeComparable(const BaseIRDRecord& r)
{
    if (r.searchable != SQL_PRED_CHAR)
        return false;
    return r.conciseType == SQL_LONGVARCHAR || r.conciseType == SQL_WLONGVARCHAR ||
           r.conciseType == SQL_LONGVARBINARY;
}

// The name a key condition uses: the base column name, else the name.
const char16_t* keyName(const BaseIRDRecord& r)
{
    if (r.baseColumnName != nullptr && r.baseColumnName[0] != 0)
        return r.baseColumnName;
    if (r.name != nullptr && r.name[0] != 0)
        return r.name;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Finding the cursor.

BaseStatement* BaseConnection::findStatementByCursorName(const VoSubStringW& name)
{
    if (name.isEmpty())
        return nullptr;
    // Statements may be made and freed on other threads meanwhile (thread
    // model 0 locks only the calling statement). A statement is in the list
    // while its own constructor and destructor run, so only its base part is
    // read here (the name, written under the list lock), never a virtual.
    VoLockGuard guard(listLock);
    for (BaseStatement* s = firstStatement; s != nullptr; s = s->nextStatement) {
        const char16_t* n = s->cursorNameText;
        if (n == nullptr || n[0] == 0)
            continue;
        std::size_t length = 0;
        while (n[length] != 0)
            ++length;
        if (name.equalsNoCase(n, length))
            return s;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The positioned step of the prepare core.

VoStatus BaseStatement::preparePositionedStatement(BaseSqlStringW& t)
{
    BaseStatement* c = connection->findStatementByCursorName(t.cursorName);
    // A name that is none of this connection's statements' may be a cursor
    // declared in SQL (declare ... cursor, open, fetch): the statement goes
    // to the server as written, which knows its cursors.
    if (c == nullptr) {
        cursorStatement = nullptr;
        return VO_OK;
    }
    if (c == this) {
        baseStmtPost(kErrInvalidCursorName, kMsgNoSuchCursor);
        return VO_FAIL;
    }
    if ((c->flags & FLAG_FOR_UPDATE) == 0) {
        baseStmtPost(kErrInvalidCursorName, kMsgNotForUpdate);
        return VO_FAIL;
    }
    cursorStatement = c;
    if ((flags & FLAG_ASYNC) != 0)
        flags &= ~FLAG_ASYNC;
    else if (t.ensureOwnCopy() != VO_OK)
        return VO_FAIL;
    return rewritePositionedStatement(c, t);
}

// ---------------------------------------------------------------------------
// The keyed rewrite.

VoStatus BaseStatement::rewritePositionedKeyed(BaseStatement* c, BaseSqlStringW& t)
{
    uint16_t visible = 0;
    if (c->visibleResultColumns(&visible) != VO_OK)
        return VO_FAIL;
    if ((c->flags & FLAG_ASYNC) != 0) {
        flags |= FLAG_ASYNC;
        return VO_OK;
    }
    uint16_t columns = c->resultColumnCount;
    if (columns == 0 || c->ird == nullptr) {
        baseStmtPost(kErrInvalidCursorName, kMsgNoKeyColumn);
        return VO_FAIL;
    }
    if (t.ensureOwnCopy() != VO_OK)
        return VO_FAIL;
    BaseDescriptor* keys = nullptr;
    if (createCofC(&keys) != VO_OK)
        return VO_FAIL;
    if (keys->setRecordCount(columns) != VO_OK) {
        delete keys;
        return VO_FAIL;
    }
    const bool quotedIdentifiers = baseSessionQuotesIdentifiers(connection);

    uint32_t clauseAt = t.whereCurrentOfOffset;
    uint32_t clauseLength = t.whereCurrentOfLength;
    VoArrayVOSIZE_T keyMarkers;
    uint16_t kept = 0;
    VoStatus result = VO_OK;
    uint32_t written = 0;
    {
        VoReplaceStringW editor(&t);
        if (editor.keep(clauseAt) != VO_OK)
            result = VO_FAIL;
        editor.advance(clauseLength);
        uint32_t conditionsStart = editor.writeOffset();
        for (uint16_t i = 1; i <= columns && result == VO_OK; ++i) {
            auto* r = dynamic_cast<BaseIRDRecord*>(c->ird->record(i));
            if (r == nullptr || r->keyColumn == 0)
                continue;
            const char16_t* name = keyName(*r);
            if (name == nullptr || r->precision < 0 || r->precision > kWidestKey || onlyLikeComparable(*r))
                continue;
            auto* k = dynamic_cast<BaseCofCRecord*>(keys->record(kept));
            if (k == nullptr) {
                result = VO_FAIL;
                break;
            }
            k->sourceColumn = i;
            k->conciseType = r->conciseType;
            k->length = r->length;
            k->precision = r->precision;
            k->scale = r->scale;
            k->flags = r->flags;
            int16_t cType = 0;
            SQLLEN bytes = 0;
            if (keyFetchType(*r, connection, &cType, &bytes)) {
                k->cType = cType;
                k->bufferLength = bytes;
            }
            k->bound = 1;
            k->likeComparison = 0;
            // The condition "(name =     ?)", the name delimited.
            VoStringW condition;
            if ((kept > 0 && condition.append(kAnd, kAndUnits) != VO_OK) || condition.append(u'(') != VO_OK ||
                baseAppendIdentifier(condition, name, quotedIdentifiers) != VO_OK ||
                editor.append(condition.text(), condition.length()) != VO_OK) {
                result = VO_FAIL;
                break;
            }
            k->operatorOffset = editor.writeOffset() + 1;
            if (editor.append(kEquals, kEqualsUnits) != VO_OK) {
                result = VO_FAIL;
                break;
            }
            if (keyMarkers.appendSize(editor.writeOffset()) != VO_OK ||
                editor.append(kMarkerClose, kMarkerCloseUnits) != VO_OK) {
                baseStmtNoMemory();
                result = VO_FAIL;
                break;
            }
            ++kept;
        }
        written = editor.writeOffset() - conditionsStart;
        editor.writeBack();
    }
    if (result == VO_OK && kept == 0) {
        baseStmtPost(kErrInvalidCursorName, kMsgNoKeyColumn);
        result = VO_FAIL;
    }
    if (result != VO_OK) {
        delete keys;
        return VO_FAIL;
    }
    // The application's markers after the clause move with the text.
    auto delta = static_cast<int64_t>(written) - static_cast<int64_t>(clauseLength);
    for (uint32_t i = 0; i < t.markerCount(); ++i)
        if (t.markerOffset(i) >= clauseAt + clauseLength)
            t.markers.setSizeAt(i, static_cast<std::size_t>(static_cast<int64_t>(t.markerOffset(i)) + delta));
    for (uint32_t i = 0; i < keyMarkers.count(); ++i)
        if (t.addMarker(static_cast<uint32_t>(keyMarkers.sizeAt(i))) != VO_OK) {
            delete keys;
            return VO_FAIL;
        }
    t.whereCurrentOfLength = written;
    t.cursorName.set(nullptr, 0);
    if (keys->setRecordCount(kept) != VO_OK) {
        delete keys;
        return VO_FAIL;
    }
    dropKeySource();
    delete cofc;
    cofc = keys;
    flags |= FLAG_KEYED_REWRITE | FLAG_PARSED_COPY;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// The key values of each execution.

void BaseStatement::dropKeySource()
{
    if (keySource != cofc)
        delete keySource;
    keySource = nullptr;
}

namespace {

constexpr uint32_t kMsgKeyUnreadable = 6035;
constexpr uint32_t kMsgCursorNotOnRow = 6038;
// Every operator is as wide, so that one replaces another in place.
constexpr uint32_t kOperatorUnits = 7;
constexpr char16_t kLikeOperator[] = u"LIKE  ?";
constexpr char16_t kEqualsOperator[] = u"=     ?";
constexpr char16_t kIsNull[] = u"IS NULL";

// Reads column c of the cursor's current row into a key record, leaving
// the cursor's SQLGetData bookkeeping as the application left it.
VoStatus readKeyValue(BaseStatement* cursor, BaseCofCRecord& k, BaseConnection* connection)
{
    const uint16_t column = cursor->getDataColumn;
    const int16_t cType = cursor->getDataCType;
    const int64_t delivered = cursor->getDataDelivered;
    const int64_t offset = cursor->toCContext.getDataOffset;
    const int64_t consumed = cursor->toCContext.consumed;
    const uint32_t noMore = cursor->execFlags & BaseStatement::EXEC_NO_MORE_DATA;
    cursor->resetGetDataState();
    BaseOutString out(k.buffer, k.bufferLength, &k.valueLength, nullptr);
    out.setTerminatorWidth(k.cType == SQL_C_WCHAR ? (connection->wideCodePage == 106 ? 3 : 2) : 1);
    const VoErrorList* list = VoErrorList::current();
    const uint32_t warnings = list != nullptr ? list->warningCount() : 0;
    VoStatus read = cursor->transferColumn(k.sourceColumn, k.cType, out, 0, 0);
    // A warning of the read (a value the client-side cache kept cut, a
    // truncation) means the key is not whole.
    const bool whole = list == nullptr || list->warningCount() == warnings;
    cursor->resetGetDataState();
    cursor->getDataColumn = column;
    cursor->getDataCType = cType;
    cursor->getDataDelivered = delivered;
    cursor->toCContext.getDataOffset = offset;
    cursor->toCContext.consumed = consumed;
    cursor->execFlags |= noMore;
    // A key read in part would select other rows.
    if (read == VO_OK && (!whole || k.valueLength == SQL_NO_TOTAL || k.valueLength > k.bufferLength)) {
        baseStmtPost(BASE_ERR_GENERAL);
        read = VO_FAIL;
    }
    return read;
}

} // namespace

VoStatus BaseStatement::refreshPositionedKeys()
{
    BaseStatement* c = cursorStatement;
    if (cofc == nullptr || c == nullptr || parsedText == nullptr) {
        baseStmtPost(BASE_ERR_INVALID_CURSOR_STATE, kMsgCursorNotOnRow);
        return VO_FAIL;
    }
    const auto keys = static_cast<int32_t>(cofc->records.count());
    bool changes = false;
    int32_t nulls = 0;
    for (int32_t i = 0; i < keys; ++i) {
        auto* k = dynamic_cast<BaseCofCRecord*>(cofc->record(i));
        if (k == nullptr) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
        if (k->buffer == nullptr && k->allocateBuffer(k->bufferLength) != VO_OK) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
        if (readKeyValue(c, *k, connection) != VO_OK) {
            VoError* e = voSetLastErrorMessage(kMsgKeyUnreadable);
            if (e != nullptr)
                e->addParamSigned(k->sourceColumn);
            return VO_FAIL;
        }
        const bool isNull = k->valueLength == SQL_NULL_DATA;
        if (isNull != (k->nullMark != 0))
            changes = true;
        if (isNull)
            ++nulls;
    }
    if (changes) {
        // The application's own markers stay; those of the keys follow.
        const uint32_t own = parameterCount - ((flags & FLAG_RETURN_VALUE) != 0 && parameterCount > 0 ? 1 : 0);
        if (parsedText->markerCount() > own)
            parsedText->markers.setCount(own);
    }
    dropKeySource();
    if (nulls == 0) {
        keySource = cofc;
    } else {
        BaseDescriptor* copies = nullptr;
        if (createCofC(&copies) != VO_OK)
            return VO_FAIL;
        keySource = copies;
        if (copies->setRecordCount(keys - nulls) != VO_OK)
            return VO_FAIL;
        int32_t at = 0;
        for (int32_t i = 0; i < keys; ++i) {
            const BaseRecord* k = cofc->record(i);
            if (static_cast<const BaseCofCRecord*>(k)->valueLength == SQL_NULL_DATA)
                continue;
            BaseRecord* copy = copies->record(at++);
            if (copy == nullptr || copy->copyFrom(k) != VO_OK)
                return VO_FAIL;
        }
    }
    if (changes) {
        for (int32_t i = 0; i < keys; ++i) {
            auto* k = static_cast<BaseCofCRecord*>(cofc->record(i));
            const bool isNull = k->valueLength == SQL_NULL_DATA;
            const char16_t* op = isNull ? kIsNull : (k->likeComparison != 0 ? kLikeOperator : kEqualsOperator);
            if (isNull != (k->nullMark != 0)) {
                VoSubStringW range(parsedText->text() + k->operatorOffset, kOperatorUnits);
                if (parsedText->replaceRange(range, op, kOperatorUnits) != VO_OK)
                    return VO_FAIL;
                k->nullMark = isNull ? 1 : 0;
            }
            if (!isNull && parsedText->addMarkerOffset(k->operatorOffset + 6) != VO_OK)
                return VO_FAIL;
        }
    } else if ((flags & FLAG_PREPARED) == 0) {
        return VO_OK;
    }
    // The driver prepares the keyed text: on the first execution after the
    // statement's own prepare, and whenever the pattern of NULL keys changes
    // (a new text for the driver replaces what it prepared before).
    VoStatus prepared =
        connection->worksInUtf16() ? driverPrepareW(*parsedText) : callNarrowPrepareHook(*parsedText);
    if (prepared != VO_OK)
        return VO_FAIL;
    if ((flags & FLAG_ASYNC) != 0)
        return VO_OK;
    if (baseFailoverMode(connection) != 0)
        setStateRecorded(BASE_STMT_PREPARED);
    else
        state = BASE_STMT_PREPARED;
    flags |= FLAG_PREPARED;
    return VO_OK;
}

VoStatus BaseStatement::sendPositionedKeys()
{
    uint16_t n = parameterCount;
    if ((flags & FLAG_RETURN_VALUE) != 0 && n > 0)
        --n;
    const auto keys = keySource != nullptr ? static_cast<int32_t>(keySource->records.count()) : 0;
    for (int32_t k = 1; k <= keys; ++k) {
        auto* r = static_cast<BaseCofCRecord*>(keySource->record(k - 1));
        if (sendParamData(static_cast<uint16_t>(n + k), r->buffer, r->valueLength, 0) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

// A positioned DELETE that removed the cursor's current row: the cursor
// holds the row deleted, as a delete through SQLSetPos leaves it. Its
// client cache keeps the hole, so a refetch shows SQL_ROW_DELETED rather
// than the values the row had; the cursor's own record of the row says so,
// so SQLGetData, SQLSetPos and another positioned statement on it answer
// as for a row SQLSetPos deleted. The application's row status array is
// left to the next fetch or SQLSetPos.
void BaseStatement::followPositionedDelete()
{
    BaseStatement* c = cursorStatement;
    if (c == nullptr || !c->clientCursor || !c->clientCursor->filled)
        return;
    // Out of memory to record the hole leaves the cache as it was; the
    // delete itself stands.
    if (c->clientCursor->markDeleted(static_cast<SQLULEN>(c->rowsetStart) + c->currentRowIndex) != VO_OK)
        return;
    if (c->rowStatusBuffer != nullptr && c->currentRowIndex < c->rowStatusValid)
        c->rowStatusBuffer[c->currentRowIndex] = SQL_ROW_DELETED;
}
