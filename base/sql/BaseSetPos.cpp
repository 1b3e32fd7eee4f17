// SQLSetPos and SQLBulkOperations. The driver may do an operation itself;
// when it declines, positioning and refreshing go through the fetch core,
// updating and deleting run a positioned UPDATE or DELETE ... WHERE CURRENT
// OF this statement's cursor (which the prepare core turns into a statement
// keyed on the current row), and adding runs an INSERT built from the bound
// columns. The generated statements run on an auxiliary statement of the
// same connection, so this statement's cursor stays open.
#include "base/conn/BaseInfoTable.h"
#include "base/sql/BaseClientCursor.h"
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseParam.h"
#include "base/sql/BaseSqlQuote.h"
#include "base/sql/BaseSqlText.h"
#include "vo/VoError.h"
#include "vo/text/VoString.h"
#include "vo/text/VoSqlComment.h"

#include <cstring>
#include <new>

using namespace basesql;

// The record setting of SQLBindParameter (base/sql/BaseParam.cpp).
void baseBindParameterRecords(BaseStatement* st, int16_t io, int16_t c, int16_t s, SQLULEN z, int16_t d,
                              SQLPOINTER value, SQLLEN b, SQLLEN* lengthPtr, BaseRecord* a, BaseRecord* r,
                              BaseParamState* state);

namespace {

constexpr uint16_t kErrNoBoundColumn = 31;     // 07002 (no column usable)
constexpr uint16_t kErrBadLength = 82;         // HY090
constexpr uint16_t kErrReadOnly = 84;          // HY092
constexpr uint16_t kErrInvalidOption = 84;     // HY092: no such operation or lock
constexpr uint16_t kErrRowValue = 97;          // HY107
constexpr uint16_t kErrNotAvailable = 102;     // HYC00
constexpr uint16_t kErrGeneral = 60;
constexpr uint16_t kErrInvalidCursorName = 47;  // 34000
constexpr uint16_t kMsgNoKeyColumn = 6039;      // no key column identifies the row
constexpr uint16_t kMsgChangedNoRow = 6052;
constexpr uint16_t kMsgChangedRows = 6034;
constexpr uint16_t kMsgColumnNotWritten = 6241;  // a bound column the row's statement cannot write
constexpr uint16_t kWarnRowError = 8;           // 01S01
constexpr uint16_t kWarnNoRowChanged2 = 10;     // 01S03 (ODBC 2)
constexpr uint16_t kWarnRowsChanged2 = 11;      // 01S04 (ODBC 2)
constexpr uint16_t kWarnConflict = 117;         // 01001
constexpr std::size_t kMaxTableName = 256;

// Driver and emulation bits of the cursor capability mask by operation.
constexpr uint32_t kDriverBit[5] = {1u << 3, 1u << 2, 1u << 0, 1u << 1, 1u << 4};
constexpr uint32_t kEmulationBit[5] = {1u << 19, 1u << 18, 1u << 16, 1u << 17, 1u << 20};
constexpr uint32_t kLockNoChange = (1u << 5) | (1u << 21);
constexpr uint32_t kLockExclusive = 1u << 7;
constexpr uint32_t kLockUnlock = 1u << 8;

bool isWordAt(const char16_t* t, std::size_t n, std::size_t at, const char16_t* word)
{
    std::size_t k = 0;
    for (; word[k] != 0; ++k) {
        if (at + k >= n)
            return false;
        char16_t c = t[at + k];
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
        if (c != word[k])
            return false;
    }
    if (at > 0) {
        char16_t b = t[at - 1];
        if (b != u' ' && b != u'\t' && b != u'\r' && b != u'\n' && b != u')')
            return false;
    }
    if (at + k < n) {
        char16_t a = t[at + k];
        if (a != u' ' && a != u'\t' && a != u'\r' && a != u'\n' && a != u'(')
            return false;
    }
    return true;
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Past the blanks and comments at t[at], as the server reads comments.
std::size_t skipBlanks(const char16_t* t, std::size_t n, std::size_t at)
{
    return voSqlSkipFiller(t, at, n, [](char16_t c) { return isBlank(c); });
}

// What may follow the table of the top-level FROM (after an alias): the
// end of the text or a clause of the query. Anything else (a join, a list
// of tables, a derived table) leaves the row's table unsure.
bool endsTheTable(const char16_t* t, std::size_t n, std::size_t at)
{
    static const char16_t* const kClauses[] = {u"WHERE", u"ORDER", u"FOR", u"GROUP", u"HAVING", u"COMPUTE",
                                               u"PLAN",  u"AT",    u"READPAST", u"HOLDLOCK", u"NOHOLDLOCK",
                                               u"SHARED"};
    at = skipBlanks(t, n, at);
    if (at >= n || t[at] == u';')
        return true;
    for (const char16_t* w : kClauses)
        if (isWordAt(t, n, at, w))
            return true;
    return false;
}

// The table of the statement's query, written again for the emulation's
// statement: the name after the top-level FROM (not one of a subquery, a
// quoted run or a comment), each of its parts as the application wrote it
// when regular, else delimited again (so that nothing in a name can end it
// early). A query whose row does not come from one table (a join, a list of
// tables, a derived table, a union) is refused rather than risk changing
// another table's rows. Fails with error 60 and the emulation's text for an
// over-long name, and with the refusal of a name that cannot be delimited.
VoStatus tableNameOf(const BaseStatement* s, VoStringW& name, const char16_t* tooLongText)
{
    const char16_t* t = s->savedSqlText != nullptr ? s->savedSqlText : s->sqlText.text();
    std::size_t n = 0;
    if (t != nullptr)
        while (t[n] != 0)
            ++n;
    std::size_t at = 0;
    bool found = false;
    int depth = 0;
    while (at < n) {
        std::size_t next = skipBlanks(t, n, at);
        if (next != at) {
            at = next;
            continue;
        }
        char16_t c = t[at];
        if (c == u'\'' || c == u'"' || c == u'[') {
            // A quoted run: a doubled quote inside is passed over as two
            // runs, which comes to the same.
            const char16_t close = c == u'[' ? u']' : c;
            ++at;
            while (at < n && t[at] != close)
                ++at;
            ++at;
            continue;
        }
        if (c == u'(' || c == u')') {
            depth += c == u'(' ? 1 : -1;
            ++at;
            continue;
        }
        if (depth == 0 && isWordAt(t, n, at, u"FROM")) {
            at += 4;
            found = true;
            break;
        }
        ++at;
    }
    if (found)
        at = skipBlanks(t, n, at);
    const std::size_t start = at;
    if (found && name.assign(u"", 0) == VO_OK &&
        baseAppendWrittenName(name, t, n, &at, baseSessionQuotesIdentifiers(s->connection)) != VO_OK)
        return VO_FAIL;
    static const char16_t* const kStops[] = {u"WHERE", u"ORDER", u"FOR",   u"GROUP",
                                             u"INTERSECT", u"MINUS", u"HAVING"};
    bool stop = false;
    for (const char16_t* w : kStops)
        stop = stop || (found && isWordAt(t, n, start, w));
    const std::size_t length = found && !stop ? at - start : 0;
    if (length == 0 && found && start < n && t[start] == u'(') {
        basePostError(kErrNotAvailable, 0);
        return VO_FAIL;
    }
    if (length == 0) {
        basePostError(kErrNoBoundColumn, 0);
        return VO_FAIL;
    }
    // An alias may follow the name; then the query must end or go on with
    // one of its clauses.
    std::size_t after = skipBlanks(t, n, at);
    if (after < n && !endsTheTable(t, n, after) && t[after] != u',' && t[after] != u'(') {
        if (isWordAt(t, n, after, u"AS"))
            after += 2;
        after = skipBlanks(t, n, after);
        while (after < n && !isBlank(t[after]) && t[after] != u',' && t[after] != u'(' && t[after] != u';' &&
               !(after + 1 < n && t[after] == u'-' && t[after + 1] == u'-') &&
               !(after + 1 < n && t[after] == u'/' && t[after + 1] == u'*'))
            ++after;
    }
    static const char16_t* const kJoins[] = {u"JOIN", u"INNER", u"LEFT", u"RIGHT", u"FULL", u"CROSS", u"OUTER",
                                             u"NATURAL"};
    bool joined = false;
    after = skipBlanks(t, n, after);
    for (const char16_t* w : kJoins)
        joined = joined || isWordAt(t, n, after, w);
    if (s->hasUnion != 0 || s->hasIntersect != 0 || joined || !endsTheTable(t, n, after)) {
        basePostError(kErrNotAvailable, 0);
        return VO_FAIL;
    }
    if (length > kMaxTableName) {
        VoError* e = basePostError(kErrGeneral, 0);
        if (e != nullptr)
            e->appendTextW(tooLongText);
        return VO_FAIL;
    }
    return VO_OK;
}

// A text of the source appended with the length the compiler measures.
template <std::size_t N>
VoStatus appendText(VoStringW& s, const char16_t (&t)[N])
{
    return s.append(t, N - 1);
}

VoStatus appendText(VoStringW& s, const char16_t* t)
{
    std::size_t n = 0;
    while (t[n] != 0)
        ++n;
    return s.append(t, n);
}

// The auxiliary statement: made on the connection, dropped with its state.
struct Auxiliary {
    BaseStatement* statement = nullptr;
    // The key values of the current row bound as its last parameters.
    void* keys = nullptr;
    // The statement keeps the auxiliary statement while it waits for data
    // at execution or still executes.
    void handOver(BaseStatement* s)
    {
        s->dropAuxiliaryStatement();
        s->auxiliaryStatement = statement;
        s->auxiliaryKeys = keys;
        statement = nullptr;
        keys = nullptr;
    }
    ~Auxiliary()
    {
        ramFree(keys);
        baseDropAuxiliaryStatement(statement);
    }
};

VoStatus makeAuxiliary(BaseStatement* s, Auxiliary& aux)
{
    aux.statement = baseNewAuxiliaryStatement(s->connection, s);
    return aux.statement != nullptr ? VO_OK : VO_FAIL;
}

// Binds parameter n of aux to a value of the application's form.
VoStatus bindParam(BaseStatement* aux, uint16_t n, int16_t cType, const BaseRecord* r, SQLPOINTER data,
                   SQLLEN bufferLength, SQLLEN* lengthPtr)
{
    if (aux->ensureDescriptorRecords(n, 4) != VO_OK || baseEnsureParamStates(aux, n) != VO_OK)
        return VO_FAIL;
    BaseRecord* pa = aux->apd->record(n);
    BaseRecord* pr = aux->ipd->record(n);
    BaseParamState* state = baseParamState(aux, n);
    if (pa == nullptr || pr == nullptr || state == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    SQLULEN size = isCharType(r->conciseType) || isBinaryType(r->conciseType) || isLongType(r->conciseType)
                       ? static_cast<SQLULEN>(r->length > 0 ? r->length : 1)
                       : static_cast<SQLULEN>(r->precision);
    if (aux->bindParameterHook(n, SQL_PARAM_INPUT, cType, r->conciseType, size, r->scale, data, bufferLength,
                               lengthPtr) != VO_OK)
        return VO_FAIL;
    baseBindParameterRecords(aux, SQL_PARAM_INPUT, cType, r->conciseType, size, r->scale, data, bufferLength,
                             lengthPtr, pa, pr, state);
    return VO_OK;
}

// One bound column of row i as the emulations use it.
struct RowColumn {
    BaseIRDRecord* ird = nullptr;
    const char16_t* name = nullptr;
    int16_t cType = 0;
    SQLPOINTER data = nullptr;
    SQLLEN bufferLength = 0;
    // Where the length or NULL is read: the indicator for a NULL, else the
    // octet length (or the indicator when there is none).
    SQLLEN* lengthPtr = nullptr;
    SQLLEN decider = SQL_NTS;
};

// kColumnReadOnly: bound with a value, but the result cannot write it (a
// read-only column, or one without a name of the table's).
enum ColumnUse { kColumnSkip, kColumnUse, kColumnFail, kColumnReadOnly };

bool atExecution(SQLLEN length)
{
    return length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// Whether column c of row i takes part: skipped when unbound or ignored,
// read-only when not updatable or nameless; fails (posted) for a bad
// length.
ColumnUse rowColumnOf(BaseStatement* s, SQLULEN i, uint16_t c, RowColumn& out)
{
    BaseRecord* a = s->ard->record(c);
    if (a == nullptr || a->dataPtr == nullptr)
        return kColumnSkip;
    const SQLULEN bindType = s->ard->bindType;
    auto* r = dynamic_cast<BaseIRDRecord*>(s->ird->record(c));
    a->offsetToRow(i, bindType);
    SQLPOINTER data = a->dataPtr;
    SQLLEN* ind = a->indicatorPtr;
    SQLLEN* len = a->octetLengthPtr;
    a->undoRowOffset(i, bindType);
    SQLLEN decider = ind != nullptr ? *ind : (len != nullptr ? *len : SQL_NTS);
    if (ind != nullptr && *ind != SQL_NULL_DATA && len != nullptr)
        decider = *len;
    if (decider == SQL_COLUMN_IGNORE)
        return kColumnSkip;
    // A value at execution (SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(n))
    // is asked for by the auxiliary statement's execution.
    if (decider < 0 && decider != SQL_NULL_DATA && decider != SQL_NTS && !atExecution(decider)) {
        baseStmtPost(kErrBadLength);
        return kColumnFail;
    }
    if (r == nullptr || r->updatable == SQL_ATTR_READONLY)
        return kColumnReadOnly;
    const char16_t* name = r->baseColumnName != nullptr && r->baseColumnName[0] != 0 ? r->baseColumnName : r->name;
    if (name == nullptr || name[0] == 0)
        return kColumnReadOnly;
    out.ird = r;
    out.name = name;
    out.cType = a->conciseType == SQL_C_DEFAULT ? defaultCTypeForSqlType(r->conciseType, ansiApp(s->connection))
                                                : a->conciseType;
    out.data = data;
    out.bufferLength = a->octetLength;
    out.lengthPtr = ind != nullptr && *ind == SQL_NULL_DATA ? ind : (len != nullptr ? len : ind);
    out.decider = decider;
    return kColumnUse;
}

// Binds the bound columns of row i of s as the next parameters of aux and
// writes their names into columns (separated by ",", each followed by
// suffix). The number bound into *count.
VoStatus bindRowColumns(BaseStatement* s, BaseStatement* aux, SQLULEN i, VoStringW& columns, const char16_t* suffix,
                        uint16_t* count)
{
    *count = 0;
    const bool quotedIdentifiers = baseSessionQuotesIdentifiers(s->connection);
    const uint16_t last = s->lastBoundColumn < s->resultColumnCount ? s->lastBoundColumn : s->resultColumnCount;
    for (uint16_t c = 1; c <= last; ++c) {
        RowColumn rc;
        ColumnUse use = rowColumnOf(s, i, c, rc);
        if (use == kColumnFail)
            return VO_FAIL;
        if (use == kColumnReadOnly) {
            // The value cannot be written: the row's statement goes
            // without it, and the application hears of it (with the row).
            if (VoError* e = basePostWarning(kWarnRowError, kMsgColumnNotWritten))
                e->addParamUnsigned(c)->setColumn(c);
            continue;
        }
        if (use == kColumnSkip)
            continue;
        // UTF-16 data of an odd byte count ends in half a character: the
        // row is refused, naming the column (a value given at execution is
        // checked whole when its row's statement sends it).
        const SQLLEN given = rc.lengthPtr != nullptr ? *rc.lengthPtr : SQL_NTS;
        if (rc.decider != SQL_NULL_DATA && oddWideLength(s->connection, rc.cType, given)) {
            postOddWideColumn(c, given);
            return VO_FAIL;
        }
        const char16_t* name = rc.name;
        auto n = static_cast<uint16_t>(*count + 1);
        if (bindParam(aux, n, rc.cType, rc.ird, rc.data, rc.bufferLength, rc.lengthPtr) != VO_OK)
            return VO_FAIL;
        if ((*count > 0 && columns.append(u',') != VO_OK) ||
            baseAppendIdentifier(columns, name, quotedIdentifiers) != VO_OK || appendText(columns, suffix) != VO_OK)
            return VO_FAIL;
        *count = n;
    }
    if (*count == 0) {
        baseStmtPost(kErrNoBoundColumn);
        return VO_FAIL;
    }
    return VO_OK;
}

// How a row's auxiliary statement ended its run.
enum AuxOutcome { kAuxDone, kAuxNeedsData, kAuxRunning };

// Runs step on the auxiliary statement with its own diagnostics list, so
// that the driver reads only what this row's statement posted (not the
// errors of earlier rows); they then join this statement's list with the
// row's number.
template <typename Step>
VoStatus onAuxiliaryList(BaseStatement* s, BaseStatement* aux, Step&& step)
{
    VoErrorList* outer = VoErrorList::current();
    aux->errors.rowSource = s->errors.rowSource;
    VoStatus ran = VO_FAIL;
    {
        BaseErrorListScope scope(aux->errors);
        ran = step();
    }
    aux->errors.rowSource = nullptr;
    // The row's statement numbers its diagnostics by its own parameter
    // set; they belong to this statement's row.
    if (s->errors.rowSource != nullptr)
        for (uint32_t e = 0; e < aux->errors.count(); ++e)
            if (VoError* err = aux->errors.element(e); err != nullptr && !err->isStatic())
                err->setRow(static_cast<int32_t>(*s->errors.rowSource + 1));
    if (outer != nullptr)
        outer->moveAllFrom(aux->errors);
    return ran;
}

AuxOutcome outcomeOf(const BaseStatement* aux, uint16_t needData)
{
    if ((aux->flags & BaseStatement::FLAG_ASYNC) != 0)
        return kAuxRunning;
    return needData != 0 ? kAuxNeedsData : kAuxDone;
}

// Makes aux the statement a cancel of s's call reaches (null: none), under
// the lock the cancel holds while it sends its attention, so that aux is
// not let go of under it. False when the call was cancelled already: the
// row's statement is not run.
bool publishAuxiliary(BaseStatement* s, BaseStatement* aux)
{
    const bool entered = s->exitLock.enter();
    s->runningAuxiliary = aux;
    const bool cancelled = aux != nullptr && s->cancelRequested.load() != 0;
    if (cancelled)
        s->runningAuxiliary = nullptr;
    if (entered)
        s->exitLock.leave();
    return !cancelled;
}

// Prepares text on the auxiliary statement (synchronously) and runs it,
// asynchronously when this statement's call is.
VoStatus runAuxiliaryText(BaseStatement* s, BaseStatement* aux, VoStringW& text, AuxOutcome* outcome)
{
    const char16_t* t = text.terminated();
    if (t == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    SQLINTEGER n = static_cast<SQLINTEGER>(text.length());
    if (aux->saveSqlText(t, &n) != VO_OK)
        return VO_FAIL;
    aux->textOrigin = BASE_TEXT_EXEC_DIRECT;
    BaseSqlStringW sql(t, static_cast<SQLINTEGER>(text.length()));
    // The positioned statement is accepted against this cursor while it
    // is prepared.
    uint32_t forUpdate = s->flags & BaseStatement::FLAG_FOR_UPDATE;
    s->flags |= BaseStatement::FLAG_FOR_UPDATE;
    VoStatus prepared = aux->preparseSql(sql);
    s->flags = (s->flags & ~BaseStatement::FLAG_FOR_UPDATE) | forUpdate;
    if (prepared != VO_OK)
        return VO_FAIL;
    aux->currentParamSet = 0;
    if (!s->setPosRun.synchronous)
        aux->options.asyncEnable = s->options.asyncEnable;
    uint16_t needData = 0;
    uint16_t affectedFlag = 0;
    // While the row's statement runs, a cancel of this statement's call
    // reaches its request; a cancel that came before it goes is met here.
    if (!publishAuxiliary(s, aux))
        return VO_FAIL;
    const VoStatus ran = aux->executeParamSets(0, &needData, &affectedFlag);
    publishAuxiliary(s, nullptr);
    if (ran != VO_OK)
        return VO_FAIL;
    *outcome = outcomeOf(aux, needData);
    return VO_OK;
}

VoStatus runAuxiliary(BaseStatement* s, BaseStatement* aux, VoStringW& text, AuxOutcome* outcome)
{
    *outcome = kAuxDone;
    return onAuxiliaryList(s, aux, [&] { return runAuxiliaryText(s, aux, text, outcome); });
}

// The condition that finds the current row: "(k = ?)" for each key column
// of the result (a NULL compares with IS NULL), with the values read from
// the row and bound as the next parameters of aux after first. Under
// SQL_CONCUR_VALUES every other column of the table the row's update could
// write (named, of a table the row format names, not read-only, not a long
// type) is compared the same way with its value as fetched, so that a row
// another statement changed meanwhile is not found: the update or delete
// then changes nothing and says so (01001) instead of overwriting that
// change.
VoStatus appendKeyCondition(BaseStatement* s, Auxiliary& aux, uint16_t first, VoStringW& text)
{
    constexpr SQLLEN kWidest = 4096;
    const uint16_t columns = s->resultColumnCount - s->hiddenColumnCount;
    const bool values = s->options.concurrency == SQL_CONCUR_VALUES;
    const bool quotedIdentifiers = baseSessionQuotesIdentifiers(s->connection);
    auto nameOf = [](const BaseIRDRecord* r) -> const char16_t* {
        return r->baseColumnName != nullptr && r->baseColumnName[0] != 0 ? r->baseColumnName : r->name;
    };
    // Whether column r is compared: every key column; under value
    // concurrency also the columns an update may write.
    auto compared = [&](const BaseIRDRecord* r) {
        if (r == nullptr)
            return false;
        if (r->keyColumn != 0)
            return true;
        // A column of the table (the row format names its table), not an
        // expression with a label.
        const char16_t* name = nameOf(r);
        return values && r->updatable != SQL_ATTR_READONLY && name != nullptr && name[0] != 0 &&
               r->tableName != nullptr && r->tableName[0] != 0 && !isLongType(r->conciseType) &&
               r->length <= kWidest;
    };
    // The buffer of a value read as its default C type: its length in
    // characters, at least the text of any number or date, each character
    // in up to four bytes.
    auto slotBytes = [&](const BaseIRDRecord* r) {
        SQLLEN units = r->length < 64 ? 64 : (r->length > kWidest ? kWidest : r->length);
        // A multiple of the indicator's size keeps the next slot aligned.
        constexpr SQLLEN kAlign = static_cast<SQLLEN>(sizeof(SQLLEN));
        return ((units + 1) * 4 + 16 + kAlign - 1) / kAlign * kAlign;
    };
    std::size_t room = 0;
    bool anyKey = false;
    for (uint16_t c = 1; c <= columns; ++c) {
        auto* r = dynamic_cast<BaseIRDRecord*>(s->ird->record(c));
        if (!compared(r))
            continue;
        anyKey = anyKey || r->keyColumn != 0;
        room += sizeof(SQLLEN) + static_cast<std::size_t>(slotBytes(r));
    }
    if (!anyKey) {
        baseStmtPost(kErrInvalidCursorName, kMsgNoKeyColumn);
        return VO_FAIL;
    }
    aux.keys = ramAlloc(room);
    if (aux.keys == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    auto* at = static_cast<uint8_t*>(aux.keys);
    uint16_t keys = 0, kept = 0;
    uint16_t n = first;
    for (uint16_t c = 1; c <= columns; ++c) {
        auto* r = dynamic_cast<BaseIRDRecord*>(s->ird->record(c));
        if (!compared(r))
            continue;
        const bool key = r->keyColumn != 0;
        const char16_t* name = nameOf(r);
        // Long values compare only by LIKE, which could match other rows.
        if (name == nullptr || name[0] == 0 || isLongType(r->conciseType) || r->length > kWidest)
            continue;
        auto* indicator = reinterpret_cast<SQLLEN*>(at);
        void* value = at + sizeof(SQLLEN);
        SQLLEN bytes = slotBytes(r);
        at += sizeof(SQLLEN) + static_cast<std::size_t>(bytes);
        int16_t cType = defaultCTypeForSqlType(r->conciseType, ansiApp(s->connection));
        BaseOutString out(value, bytes, indicator, nullptr);
        out.setTerminatorWidth(cType == SQL_C_WCHAR ? (s->connection->wideCodePage == 106 ? 3 : 2) : 1);
        s->resetGetDataState();
        uint32_t before = s->errors.count();
        if (s->transferColumn(c, cType, out, 0, 0) != VO_OK)
            return VO_FAIL;
        s->resetGetDataState();
        if (s->errors.count() > before || *indicator == SQL_NO_TOTAL) {
            if (key) {
                // A key read in part would select other rows.
                baseStmtPost(kErrInvalidCursorName, kMsgNoKeyColumn);
                return VO_FAIL;
            }
            // A value that cannot be read whole is left out of the
            // comparison; the key still finds the row.
            while (s->errors.count() > before) {
                VoError* e = s->errors.takeLast();
                if (e != nullptr && !e->isStatic())
                    delete e;
            }
            continue;
        }
        if ((kept > 0 && appendText(text, u" AND ") != VO_OK) || text.append(u'(') != VO_OK ||
            baseAppendIdentifier(text, name, quotedIdentifiers) != VO_OK)
            return VO_FAIL;
        ++kept;
        if (key)
            ++keys;
        if (*indicator == SQL_NULL_DATA) {
            if (appendText(text, u" IS NULL)") != VO_OK) {
                baseStmtNoMemory();
                return VO_FAIL;
            }
            continue;
        }
        if (appendText(text, u" = ?)") != VO_OK) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
        ++n;
        if (bindParam(aux.statement, n, cType, r, value, bytes, indicator) != VO_OK)
            return VO_FAIL;
    }
    if (keys == 0) {
        baseStmtPost(kErrInvalidCursorName, kMsgNoKeyColumn);
        return VO_FAIL;
    }
    return VO_OK;
}

// Rows changed by the SetPos or SQLBulkOperations call, for SQLRowCount.
void addSetPosCount(BaseStatement* s, int32_t count)
{
    if (count < 0 || s->setPosRowCount < 0)
        s->setPosRowCount = -1;
    else
        s->setPosRowCount += count;
}

void dropPutValues(BaseStatement::SetPosRun& run)
{
    for (uint16_t c = 0; c < run.putValueCount; ++c)
        ramFree(run.putValues[c].data);
    ramFree(run.putValues);
    run.putValues = nullptr;
    run.putValueCount = 0;
}

// After an update of row i: every column written is kept in the cursor
// cache as the application gave it (a value given at execution as
// SQLPutData gave it).
VoStatus recacheUpdatedRow(BaseStatement* s, SQLULEN i)
{
    const uint16_t last = s->lastBoundColumn < s->resultColumnCount ? s->lastBoundColumn : s->resultColumnCount;
    const SQLLEN row = s->rowsetStart + static_cast<SQLLEN>(i);
    const BaseStatement::SetPosRun& run = s->setPosRun;
    for (uint16_t c = 1; c <= last; ++c) {
        RowColumn rc;
        if (rowColumnOf(s, i, c, rc) != kColumnUse)
            continue;
        const void* data = rc.data;
        int16_t cType = rc.cType;
        SQLLEN length = rc.lengthPtr != nullptr ? *rc.lengthPtr : SQL_NTS;
        if (rc.decider == SQL_NULL_DATA)
            length = SQL_NULL_DATA;
        if (atExecution(rc.decider)) {
            if (c >= run.putValueCount || !run.putValues[c].given)
                continue;
            data = run.putValues[c].data;
            length = run.putValues[c].length;
            cType = run.putValues[c].cType;
        }
        if (s->storeCachedValue(row, c, cType, data, length) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

// The result of an emulated update or delete of row i whose auxiliary
// statement has run: *done when the row was changed.
VoStatus finishUpdateDelete(BaseStatement* s, BaseStatement* aux, SQLULEN i, uint16_t* done)
{
    *done = 0;
    const int32_t changed = aux->rowsAffected > INT32_MAX ? -1 : static_cast<int32_t>(aux->rowsAffected);
    addSetPosCount(s, changed);
    if (changed == 0) {
        // The row is gone, or its key is no longer the one kept for it:
        // nothing was changed, and the application hears of it.
        basePostWarning(odbc2(s->connection) ? kWarnNoRowChanged2 : kWarnConflict, kMsgChangedNoRow);
        return VO_OK;
    }
    if (changed > 1)
        basePostWarning(odbc2(s->connection) ? kWarnRowsChanged2 : kWarnConflict, kMsgChangedRows);
    *done = 1;
    // The cached row takes the values written, its key included, so that
    // the next operation on it finds it.
    if (s->setPosOperation == SQL_UPDATE && s->clientCursor)
        return recacheUpdatedRow(s, i);
    // The cached row stays deleted: a refresh or a later fetch of it
    // says so instead of showing the values it had.
    if (s->setPosOperation == SQL_DELETE && s->clientCursor)
        return s->clientCursor->markDeleted(static_cast<SQLULEN>(s->rowsetStart) + i);
    return VO_OK;
}

// A row's emulation that waits keeps its auxiliary statement with the
// statement; *needData tells a wait for data at execution.
void keepWaiting(BaseStatement* s, Auxiliary& aux, AuxOutcome outcome, uint16_t* needData)
{
    aux.handOver(s);
    *needData = outcome == kAuxNeedsData ? 1 : 0;
}

// Ends the emulation of row i whose kept auxiliary statement has run:
// the row's status, the auxiliary statement dropped. *failed for a row
// that failed.
void finishKeptRow(BaseStatement* s, SQLULEN i, bool ranOk, bool* failed)
{
    BaseStatement* aux = s->auxiliaryStatement;
    *failed = !ranOk || aux == nullptr;
    if (!*failed) {
        if (s->setPosOperation == SQL_ADD) {
            addSetPosCount(s, aux->rowsAffected > INT32_MAX ? -1 : static_cast<int32_t>(aux->rowsAffected));
            if (i < s->rowStatusValid)
                s->reportRowStatus(i, SQL_ROW_ADDED);
        } else {
            uint16_t done = 0;
            if (finishUpdateDelete(s, aux, i, &done) != VO_OK)
                *failed = true;
            else if (done != 0)
                s->setRowStatus(i, s->setPosOperation == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED);
            else
                s->reportRowStatus(i, SQL_ROW_ERROR);
        }
    }
    dropPutValues(s->setPosRun);
    s->dropAuxiliaryStatement();
}

// The end of a SetPos or SQLBulkOperations call, once its engine has run
// every row or failed.
void finishSetPosCall(BaseStatement* s)
{
    s->setPosRun.active = false;
    s->setPosRun.synchronous = false;
    dropPutValues(s->setPosRun);
    s->dropAuxiliaryStatement();
    s->state = s->setPosRun.priorState;
    s->setPosRow = 0;
    s->setPosOperation = 0;
}

// What the engine's run answers: still executing and waiting for data
// keep the call's state with the statement.
SQLRETURN engineResult(BaseStatement* s, VoStatus st, uint16_t needData)
{
    BaseStatement* aux = s->auxiliaryStatement;
    if (st == VO_OK && s->setPosRun.active && aux != nullptr) {
        if ((aux->flags & BaseStatement::FLAG_ASYNC) != 0) {
            s->flags |= BaseStatement::FLAG_ASYNC;
            return SQL_STILL_EXECUTING;
        }
        if (needData != 0) {
            s->state = aux->state.load();
            return SQL_NEED_DATA;
        }
    }
    finishSetPosCall(s);
    return st == VO_OK ? SQL_SUCCESS : SQL_ERROR;
}

} // namespace

VoStatus BaseStatement::emulateInsert(SQLULEN i, uint16_t* needData)
{
    *needData = 0;
    VoStringW table;
    if (tableNameOf(this, table, u" Table name too long for SqlAdd emulation") != VO_OK)
        return VO_FAIL;
    Auxiliary aux;
    if (makeAuxiliary(this, aux) != VO_OK)
        return VO_FAIL;
    VoStringW columns;
    uint16_t count = 0;
    if (bindRowColumns(this, aux.statement, i, columns, u"", &count) != VO_OK)
        return VO_FAIL;
    VoStringW text;
    bool built = appendText(text, u"INSERT INTO ") == VO_OK && text.append(table.text(), table.length()) == VO_OK &&
                 text.append(u'(') == VO_OK && text.append(columns.text(), columns.length()) == VO_OK &&
                 appendText(text, u")values(?") == VO_OK;
    for (uint16_t k = 1; built && k < count; ++k)
        built = appendText(text, u",?") == VO_OK;
    if (!built || text.append(u')') != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    AuxOutcome outcome = kAuxDone;
    if (runAuxiliary(this, aux.statement, text, &outcome) != VO_OK)
        return VO_FAIL;
    if (outcome != kAuxDone) {
        keepWaiting(this, aux, outcome, needData);
        return VO_OK;
    }
    addSetPosCount(this, aux.statement->rowsAffected);
    return VO_OK;
}

// The positioned UPDATE or DELETE of the row: the statement keyed on the
// row's key columns, which the positioned form WHERE CURRENT OF turns into,
// is written here directly, with the key values read from the row.
VoStatus BaseStatement::emulateUpdateDelete(SQLULEN i, uint16_t* needData, uint16_t* done)
{
    *needData = 0;
    *done = 0;
    VoStringW table;
    if (tableNameOf(this, table, u" Table name too long for SqlOp emulation") != VO_OK)
        return VO_FAIL;
    Auxiliary aux;
    if (makeAuxiliary(this, aux) != VO_OK)
        return VO_FAIL;
    VoStringW text;
    uint16_t count = 0;
    bool built = false;
    if (setPosOperation == SQL_UPDATE) {
        VoStringW columns;
        if (bindRowColumns(this, aux.statement, i, columns, u"=?", &count) != VO_OK)
            return VO_FAIL;
        built = appendText(text, u"UPDATE ") == VO_OK && text.append(table.text(), table.length()) == VO_OK &&
                appendText(text, u" SET ") == VO_OK && text.append(columns.text(), columns.length()) == VO_OK;
    } else {
        built = appendText(text, u"DELETE FROM ") == VO_OK && text.append(table.text(), table.length()) == VO_OK;
    }
    if (!built || appendText(text, u" WHERE ") != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    if (appendKeyCondition(this, aux, count, text) != VO_OK)
        return VO_FAIL;
    AuxOutcome outcome = kAuxDone;
    if (runAuxiliary(this, aux.statement, text, &outcome) != VO_OK)
        return VO_FAIL;
    if (outcome != kAuxDone) {
        keepWaiting(this, aux, outcome, needData);
        return VO_OK;
    }
    return finishUpdateDelete(this, aux.statement, i, done);
}

namespace {

// A new SQLSetPos call's run set up: the statuses of rows the last fetch did
// not reach read "no row", the bindings checked, the rows to visit and the
// row to come back to noted.
VoStatus startSetPosRun(BaseStatement& s, uint16_t o, bool extended)
{
    BaseStatement::SetPosRun& run = s.setPosRun;
    SQLULEN size = extended ? s.options.rowsetSize : s.ard->arraySize;
    if (size == 0)
        size = 1;
    if (s.rowStatusBuffer == nullptr || size > s.rowStatusCapacity) {
        auto* grown = static_cast<SQLUSMALLINT*>(ramAlloc(static_cast<std::size_t>(size) * sizeof(SQLUSMALLINT)));
        if (grown == nullptr) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
        for (SQLULEN r = 0; r < size; ++r)
            grown[r] = s.rowStatusBuffer != nullptr && r < s.rowStatusValid ? s.rowStatusBuffer[r] : SQL_ROW_NOROW;
        ramFree(s.rowStatusBuffer);
        s.rowStatusBuffer = grown;
        s.rowStatusCapacity = size;
    }
    for (SQLULEN r = s.rowStatusValid; r < size; ++r)
        s.rowStatusBuffer[r] = SQL_ROW_NOROW;
    if (s.rowStatusValid < size)
        s.rowStatusValid = size;
    if (s.checkBindings() != VO_OK)
        return VO_FAIL;
    run.single = s.setPosRow > 0;
    if (run.single) {
        run.row = s.setPosRow - 1U;
        run.limit = s.setPosRow;
    } else {
        // Row 0 names every row of the rowset, wherever an earlier
        // SQLSetPos left the cursor.
        run.row = 0;
        run.limit = size;
        if (o == SQL_ADD && !extended)
            run.limit = s.ard->arraySize != 0 ? s.ard->arraySize : 1;
        // The other operations work on the rowset the last fetch read, also
        // when the rowset size changed since (it takes effect at the next
        // fetch).
        if (o != SQL_ADD && s.lastRowsetSize != 0 && s.lastRowsetSize <= s.rowStatusCapacity)
            run.limit = s.lastRowsetSize;
        if ((o == SQL_UPDATE || o == SQL_DELETE || o == SQL_ADD) && beginImplicit(s.connection) != VO_OK)
            return VO_FAIL;
    }
    run.savedIndex = s.currentRowIndex;
    run.savedStatus = run.savedIndex < s.rowStatusValid ? s.rowStatusBuffer[run.savedIndex] : SQL_ROW_NOROW;
    run.anyFailed = false;
    run.failedBeforeWait = false;
    run.keptRecords = UINT32_MAX;
    run.allFailed = true;
    return VO_OK;
}

// What placing the cursor on a row for an operation other than SQL_ADD
// found: go on with the operation, skip the row (deleted, never fetched, or
// no row to refresh), the row failed (deleted: its status stays), or the
// whole call fails (a single row that cannot be worked on).
enum class RowPlaced { Go, Skip, Failed, Deleted, CallFails };

RowPlaced placeOnRow(BaseStatement& s, SQLULEN i, uint16_t o, bool single, bool lockAllowed)
{
    BaseStatement::SetPosRun& run = s.setPosRun;
    const uint16_t status = i < s.rowStatusValid ? s.rowStatusBuffer[i] : SQL_ROW_NOROW;
    if (status == SQL_ROW_DELETED || status == SQL_ROW_NOROW || status == SQL_ROW_ERROR) {
        if (!single) {
            run.allFailed = false;
            return RowPlaced::Skip;
        }
        if (o == SQL_UPDATE || o == SQL_DELETE || status == SQL_ROW_NOROW) {
            baseStmtPost(status == SQL_ROW_NOROW ? kErrRowValue : BASE_ERR_CURSOR_POSITION);
            return RowPlaced::CallFails;
        }
    }
    s.currentRowIndex = i;
    const int lock = lockAllowed && !(o == SQL_REFRESH && !single) ? 1 : 0;
    uint16_t read = SQL_ROW_SUCCESS;
    if (s.positionOnRow(s.rowsetStart + static_cast<SQLLEN>(i), &read, lock) != VO_OK) {
        s.setRowStatus(i, SQL_ROW_ERROR);
        return RowPlaced::Failed;
    }
    if (read == SQL_ROW_DELETED) {
        // A call on that row alone is refused and leaves the application's
        // row status array as it was (a row a positioned DELETE removed reads
        // deleted there from its next fetch); on every row, the row's status
        // tells of it.
        if (single) {
            if (s.rowStatusBuffer != nullptr && i < s.rowStatusCapacity)
                s.rowStatusBuffer[i] = SQL_ROW_DELETED;
        } else {
            s.setRowStatus(i, SQL_ROW_DELETED);
        }
        baseStmtPost(BASE_ERR_CURSOR_POSITION);
        return RowPlaced::Deleted;
    }
    if (o == SQL_REFRESH) {
        s.setRowStatus(i, read);
        if (read == SQL_ROW_NOROW) {
            run.allFailed = false;
            return RowPlaced::Skip;
        }
    }
    return RowPlaced::Go;
}

// Row i's bound buffers filled again from the row the cursor is on.
bool refreshBoundRow(BaseStatement& s, SQLULEN i)
{
    bool failed = false;
    if (s.options.retrieveData()) {
        BaseDescriptor* ard = s.ard;
        const uint16_t v = s.lastBoundColumn < s.resultColumnCount ? s.lastBoundColumn : s.resultColumnCount;
        for (int32_t c = 0; c <= v && c <= ard->count(); ++c)
            if (BaseRecord* a = ard->record(c))
                a->offsetToRow(i, ard->bindType);
        const VoStatus moved = s.moveBoundColumns(i);
        for (int32_t c = 0; c <= v && c <= ard->count(); ++c)
            if (BaseRecord* a = ard->record(c))
                a->undoRowOffset(i, ard->bindType);
        failed = moved != VO_OK;
    }
    s.setRowStatus(i, failed ? SQL_ROW_ERROR : SQL_ROW_SUCCESS);
    return failed;
}

// The operation on row i, the cursor on it; false when the row failed.
// skipped: an ignored row of SQL_ADD.
bool operateOnRow(BaseStatement& s, SQLULEN i, uint16_t o, bool extended, uint32_t mask, uint16_t* needData,
                  bool* skipped)
{
    uint16_t done = 0;
    switch (o) {
    case SQL_REFRESH: return !refreshBoundRow(s, i);
    case SQL_UPDATE:
    case SQL_DELETE:
        if ((mask & kEmulationBit[o]) == 0) {
            baseStmtPost(kErrNotAvailable);
            return false;
        }
        if (s.emulateUpdateDelete(i, needData, &done) != VO_OK)
            return false;
        if (s.auxiliaryStatement != nullptr)
            return true;
        if (done != 0)
            s.setRowStatus(i, o == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED);
        else
            s.reportRowStatus(i, SQL_ROW_ERROR);
        return true;
    case SQL_ADD:
        if (!extended && s.ard->arrayStatusPtr != nullptr && s.ard->arrayStatusPtr[i] == SQL_ROW_IGNORE) {
            *skipped = true;
            return true;
        }
        if ((mask & kEmulationBit[SQL_ADD]) == 0) {
            baseStmtPost(kErrNotAvailable);
            return false;
        }
        if (s.emulateInsert(i, needData) != VO_OK)
            return false;
        // The status tells the application of the added row; the fetched
        // row of that index stays as the cursor holds it.
        if (s.auxiliaryStatement == nullptr && i < s.rowStatusValid)
            s.reportRowStatus(i, SQL_ROW_ADDED);
        return true;
    default: return true;
    }
}

// The kept row of a resumed call: its auxiliary statement's outcome. False
// when the statement still waits (for data or its execution): the call
// returns from that row.
bool resumeKeptRow(BaseStatement& s, SQLULEN i, int resume, uint16_t* needData, bool* failed)
{
    bool ranOk = resume == 1;
    if (resume == 2 && s.auxiliaryStatement != nullptr) {
        BaseStatement* aux = s.auxiliaryStatement;
        uint16_t data = 0;
        uint16_t affectedFlag = 0;
        ranOk = onAuxiliaryList(&s, aux, [&] { return aux->executeParamSets(0, &data, &affectedFlag); }) == VO_OK;
        const AuxOutcome outcome = outcomeOf(aux, data);
        if (ranOk && outcome != kAuxDone) {
            *needData = outcome == kAuxNeedsData ? 1 : 0;
            return false;
        }
    }
    finishKeptRow(&s, i, ranOk, failed);
    return true;
}

// The run's end: a cancel reported, the errors of a multi-row operation that
// did not fail whole made warnings, the cursor back on the row that was
// current before; the call's outcome.
VoStatus endSetPosRun(BaseStatement& s, uint16_t o, bool cancelled, uint32_t firstError)
{
    BaseStatement::SetPosRun& run = s.setPosRun;
    const bool single = run.single;
    run.active = false;
    run.synchronous = false;
    s.errors.rowSource = nullptr;
    const bool allFailed = run.allFailed;
    const bool anyFailed = run.anyFailed;
    run.keptRecords = UINT32_MAX;
    if (cancelled && !baseListHasErrorIndex(s.errors, BASE_ERR_CANCELLED))
        baseStmtPost(BASE_ERR_CANCELLED);
    // Rows that failed before the call returned to wait for data (or while
    // still executing) told of it then; the call's end says that rows
    // failed, so that its answer is not a plain success.
    if (!cancelled && !single && anyFailed && !allFailed && run.failedBeforeWait)
        basePostWarning(kWarnRowError, 0);
    run.failedBeforeWait = false;
    if (!cancelled && !single && firstError != UINT32_MAX && !allFailed) {
        for (uint32_t e = firstError; e < s.errors.count(); ++e) {
            VoError* err = s.errors.element(e);
            if (err != nullptr && !err->isStatic() && !err->isWarning())
                err->demoteToWarning();
        }
    }
    const SQLULEN savedIndex = run.savedIndex;
    if (o == SQL_ADD) {
        s.currentRowIndex = savedIndex;
    } else if (!(single && !anyFailed)) {
        // An operation on one row positions the cursor on that row first
        // (ODBC), and it stays there: SQLGetData and a positioned statement
        // that follow act on it. One that failed, or one on every row,
        // leaves the cursor on the row it was on.
        s.currentRowIndex = savedIndex;
        const uint16_t now = savedIndex < s.rowStatusValid ? s.rowStatusBuffer[savedIndex] : SQL_ROW_NOROW;
        if (run.savedStatus == SQL_ROW_SUCCESS && now == SQL_ROW_SUCCESS) {
            uint16_t read = 0;
            if (s.positionOnRow(s.rowsetStart + static_cast<SQLLEN>(savedIndex), &read, 0) != VO_OK)
                s.setRowStatus(savedIndex, SQL_ROW_ERROR);
        }
    }
    if (single || cancelled)
        return anyFailed || cancelled ? VO_FAIL : VO_OK;
    return allFailed && anyFailed ? VO_FAIL : VO_OK;
}

} // namespace

// resume: 0 a new call; 1 the kept row's data came and its statement ran;
// 2 the kept row's statement still executes (asynchronous re-entry); 3 the
// kept row's statement failed.
VoStatus BaseStatement::setPosEngine(int resume, uint16_t* needData)
{
    *needData = 0;
    const uint16_t o = setPosOperation;
    const bool extended = (flags & FLAG_EXTENDED_FETCH) != 0;
    SetPosRun& run = setPosRun;
    if (resume == 0 && startSetPosRun(*this, o, extended) != VO_OK)
        return VO_FAIL;
    const uint32_t mask = baseCursorCapabilities(connection, options.cursorType);
    const bool single = run.single;
    const bool lockAllowed = (flags & FLAG_FOR_UPDATE) != 0 || options.concurrency == SQL_CONCUR_LOCK;
    uint32_t rowIndex32 = 0;
    errors.rowSource = &rowIndex32;
    uint32_t firstError = UINT32_MAX;
    bool cancelled = false;
    bool kept = resume != 0;
    // The call returns from row i, which waits for data at execution or
    // still executes.
    auto waitAtRow = [&](SQLULEN i) {
        run.row = i;
        run.active = true;
        run.failedBeforeWait = run.failedBeforeWait || run.anyFailed;
        errors.rowSource = nullptr;
        return VO_OK;
    };
    for (SQLULEN i = run.row; i < run.limit; ++i) {
        rowIndex32 = static_cast<uint32_t>(i);
        uint32_t k = errors.count();
        // The kept row's records came in before the engine went on.
        if (kept && run.keptRecords < k)
            k = run.keptRecords;
        bool failed = false;
        bool deleted = false;   // the row read is deleted: its status stays
        // The row could not be read (positioned, completed or refreshed):
        // the cursor holds it in error. A row whose update, delete or add
        // failed is only reported so: it was read, and stays usable.
        bool unread = false;
        if (kept) {
            kept = false;
            if (!resumeKeptRow(*this, i, resume, needData, &failed))
                return waitAtRow(i);
        } else {
            // A row the row operation array marks SQL_ROW_IGNORE is left as
            // it is, status and buffers, by an operation on every row.
            if (!single && o != SQL_ADD && !extended && ard->arrayStatusPtr != nullptr &&
                ard->arrayStatusPtr[i] == SQL_ROW_IGNORE) {
                run.allFailed = false;
                continue;
            }
            if (o != SQL_ADD && !(o == SQL_REFRESH && !single) && completePendingRow() != VO_OK)
                failed = unread = true;
            if (!failed && o != SQL_ADD) {
                switch (placeOnRow(*this, i, o, single, lockAllowed)) {
                case RowPlaced::Go: break;
                case RowPlaced::Skip: continue;
                case RowPlaced::Failed: failed = unread = true; break;
                case RowPlaced::Deleted:
                    failed = true;
                    deleted = true;
                    break;
                case RowPlaced::CallFails:
                    errors.rowSource = nullptr;
                    run.active = false;
                    return VO_FAIL;
                }
            }
            if (!failed) {
                bool skipped = false;
                failed = !operateOnRow(*this, i, o, extended, mask, needData, &skipped);
                unread = failed && o == SQL_REFRESH;
                if (skipped) {
                    run.allFailed = false;
                    continue;
                }
                if (!failed && auxiliaryStatement != nullptr)
                    return waitAtRow(i);
            }
        }
        if (failed) {
            run.anyFailed = true;
            if (unread)
                setRowStatus(i, SQL_ROW_ERROR);
            else if (!deleted)
                reportRowStatus(i, SQL_ROW_ERROR);
            if (!single) {
                if (extended) {
                    basePostWarning(kWarnRowError, 0);
                    errors.moveLastTo(k);
                } else if (firstError == UINT32_MAX) {
                    firstError = k;
                }
            }
        } else {
            run.allFailed = false;
        }
        // SQLCancel from another thread ends the operation after the row
        // it met: the rows after it are left as they are.
        if (cancelRequested.load() != 0) {
            cancelled = true;
            break;
        }
    }
    return endSetPosRun(*this, o, cancelled, firstError);
}

VoStatus BaseStatement::continueSetPos(bool failed, uint16_t* needData)
{
    setPosRun.synchronous = true;
    state = setPosRun.priorState;
    VoStatus st = setPosEngine(failed ? 3 : 1, needData);
    if (*needData != 0 && auxiliaryStatement != nullptr)
        state = auxiliaryStatement->state.load();
    else
        finishSetPosCall(this);
    return st;
}

uint16_t BaseStatement::setPosParameterColumn(uint16_t p)
{
    // Parameter p is the p-th column the emulation used.
    const uint16_t last = lastBoundColumn < resultColumnCount ? lastBoundColumn : resultColumnCount;
    for (uint16_t c = 1, n = 0; c <= last; ++c) {
        RowColumn rc;
        if (rowColumnOf(this, setPosRun.row, c, rc) == kColumnUse && ++n == p)
            return c;
    }
    return 0;
}

void BaseStatement::keepSetPosValue(uint16_t p, int16_t cType, const void* data, SQLLEN length)
{
    // Only an update's values stay in the cursor cache.
    if (setPosOperation != SQL_UPDATE || !clientCursor || !setPosWaitsForData())
        return;
    SetPosRun& run = setPosRun;
    const uint16_t last = lastBoundColumn < resultColumnCount ? lastBoundColumn : resultColumnCount;
    const uint16_t column = setPosParameterColumn(p);
    if (column == 0)
        return;
    if (run.putValues == nullptr) {
        run.putValues = static_cast<SetPosRun::PutValue*>(
            ramAlloc(sizeof(SetPosRun::PutValue) * (static_cast<std::size_t>(last) + 1)));
        if (run.putValues == nullptr)
            return;
        for (uint16_t c = 0; c <= last; ++c)
            new (&run.putValues[c]) SetPosRun::PutValue();
        run.putValueCount = static_cast<uint16_t>(last + 1);
    }
    SetPosRun::PutValue& v = run.putValues[column];
    v.given = true;
    v.cType = cType;
    if (length == SQL_NULL_DATA) {
        v.length = SQL_NULL_DATA;
        return;
    }
    SQLLEN have = v.length > 0 ? v.length : 0;
    if (length <= 0 || ramRealloc(&v.data, static_cast<std::size_t>(have + length) + 2) != VO_OK) {
        v.length = have;
        return;
    }
    std::memcpy(v.data + have, data, static_cast<std::size_t>(length));
    v.length = have + length;
}

void BaseStatement::abandonSetPos()
{
    if (!setPosRun.active)
        return;
    if (BaseStatement* aux = auxiliaryStatement; aux != nullptr && (aux->flags & FLAG_ASYNC) != 0) {
        aux->driverSendAndWait();
        aux->flags &= ~FLAG_ASYNC;
    }
    flags &= ~FLAG_ASYNC;
    state = setPosRun.priorState;
    dropPutValues(setPosRun);
    setPosRun.active = false;
    setPosRun.synchronous = false;
    dropAuxiliaryStatement();
    setPosRow = 0;
    setPosOperation = 0;
}

SQLRETURN BaseStatement::setPos(SQLSETPOSIROW r, SQLUSMALLINT o, SQLUSMALLINT l)
{
    if ((flags & FLAG_ASYNC) != 0 && setPosRun.active) {
        // The row's statement was still executing: it goes on.
        flags &= ~FLAG_ASYNC;
        uint16_t needData = 0;
        VoStatus st = setPosEngine(2, &needData);
        return engineResult(this, st, needData);
    }
    if (state != BASE_STMT_CURSOR_OPEN && state != BASE_STMT_EXECUTED) {
        baseStmtPost(BASE_ERR_SEQUENCE);
        return SQL_ERROR;
    }
    if (o != SQL_ADD) {
        if (rowsetStart == 0 || rowsetStart == -1) {
            baseStmtPost(BASE_ERR_INVALID_CURSOR_STATE);
            return SQL_ERROR;
        }
        if (options.cursorType == SQL_CURSOR_FORWARD_ONLY) {
            baseStmtPost(BASE_ERR_CURSOR_POSITION);
            return SQL_ERROR;
        }
    }
    // An operation or lock ODBC does not define is an invalid option; one
    // it defines that the cursor does not offer, an optional feature.
    if (o > SQL_ADD || l > SQL_LOCK_UNLOCK) {
        baseStmtPost(kErrInvalidOption);
        return SQL_ERROR;
    }
    const uint32_t mask = baseCursorCapabilities(connection, options.cursorType);
    if ((mask & (kDriverBit[o] | kEmulationBit[o])) == 0) {
        baseStmtPost(kErrNotAvailable);
        return SQL_ERROR;
    }
    bool lockOffered = (l == SQL_LOCK_NO_CHANGE && (mask & kLockNoChange) != 0) ||
                       (l == SQL_LOCK_EXCLUSIVE && (mask & kLockExclusive) != 0) ||
                       (l == SQL_LOCK_UNLOCK && (mask & kLockUnlock) != 0);
    if (!lockOffered) {
        baseStmtPost(kErrNotAvailable);
        return SQL_ERROR;
    }
    if (o == SQL_UPDATE || o == SQL_DELETE || o == SQL_ADD) {
        if (options.concurrency == SQL_CONCUR_READ_ONLY) {
            baseStmtPost(kErrReadOnly);
            return SQL_ERROR;
        }
        if (textOrigin == BASE_TEXT_CATALOG) {
            baseStmtPost(kErrNotAvailable);
            return SQL_ERROR;
        }
    }
    if ((o == SQL_UPDATE || o == SQL_ADD) && checkBindings() == VO_OK && lastBoundColumn == 0) {
        baseStmtPost(kErrNoBoundColumn);
        return SQL_ERROR;
    }
    if (o == SQL_POSITION && r == 0) {
        baseStmtPost(BASE_ERR_CURSOR_POSITION);
        return SQL_ERROR;
    }
    // SQL_ADD reads its rows from the bound buffers, which hold as many
    // rows as the rowset.
    const SQLULEN addRows = (flags & FLAG_EXTENDED_FETCH) != 0 ? options.rowsetSize : ard->arraySize;
    if ((o != SQL_ADD && r > lastRowsetSize) || (o == SQL_ADD && r > (addRows != 0 ? addRows : 1))) {
        baseStmtPost(kErrRowValue);
        return SQL_ERROR;
    }
    int32_t handled = driverSetPos(r, o, l);
    if (handled == 0)
        return SQL_SUCCESS;
    if (handled == 1)
        return SQL_ERROR;
    if ((o == SQL_UPDATE || o == SQL_DELETE) && r == 0 && lastRowsetSize > 1) {
        baseStmtPost(kErrNotAvailable);
        return SQL_ERROR;
    }
    setPosRow = r;
    setPosOperation = o;
    setPosRowCount = 0;
    setPosRun.priorState = state;
    uint16_t needData = 0;
    VoStatus st = setPosEngine(0, &needData);
    return engineResult(this, st, needData);
}

SQLRETURN BaseStatement::bulkOperations(SQLSMALLINT o)
{
    if ((flags & FLAG_ASYNC) != 0 && setPosRun.active) {
        flags &= ~FLAG_ASYNC;
        uint16_t needData = 0;
        VoStatus st = setPosEngine(2, &needData);
        return engineResult(this, st, needData);
    }
    if (o < SQL_ADD || o > SQL_FETCH_BY_BOOKMARK) {
        baseStmtPost(kErrInvalidOption);
        return SQL_ERROR;
    }
    const uint32_t mask = baseCursorCapabilities(connection, options.cursorType);
    if (o != SQL_ADD || (mask & (kDriverBit[SQL_ADD] | kEmulationBit[SQL_ADD])) == 0 ||
        textOrigin == BASE_TEXT_CATALOG) {
        baseStmtPost(kErrNotAvailable);
        return SQL_ERROR;
    }
    if (state != BASE_STMT_CURSOR_OPEN && state != BASE_STMT_EXECUTED) {
        baseStmtPost(BASE_ERR_SEQUENCE);
        return SQL_ERROR;
    }
    if (options.concurrency == SQL_CONCUR_READ_ONLY) {
        baseStmtPost(kErrReadOnly);
        return SQL_ERROR;
    }
    if (checkBindings() != VO_OK)
        return SQL_ERROR;
    if (lastBoundColumn == 0) {
        baseStmtPost(kErrNoBoundColumn);
        return SQL_ERROR;
    }
    setPosRow = 0;
    setPosOperation = SQL_ADD;
    setPosRowCount = 0;
    setPosRun.priorState = state;
    uint16_t needData = 0;
    VoStatus st = setPosEngine(0, &needData);
    return engineResult(this, st, needData);
}
