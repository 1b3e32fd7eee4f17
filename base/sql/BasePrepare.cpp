// The prepare core shared by every way a statement text comes in, the
// narrow prepare path, and SQLPrepareW.
#include "base/sql/BaseSqlText.h"
#include "base/conn/BaseInfoTable.h"
#include "base/basedesc.h"
#include "base/baseconn.h"
#include "base/basestmt.h"
#include "vo/VoError.h"
#include "vo/text/VoScanner.h"

#include <cstring>

namespace {

// Turns a statement text into a prepared statement. prepare checks the arguments and the cursor
// state, may answer at once for a text identical to the one already prepared, and otherwise hands
// the text to preparseSql. That core rewrites and scans the text, copies what it found into
// statement fields, and gives the text to the driver in UTF-16 or through the narrow hook. While
// the driver still executes, FLAG_ASYNC stays set and each layer pushes a value to resume from.
// The core pushes first and prepare last, so a re-entered call pops them in the opposite order.
constexpr uint16_t kErrInvalidCursorState = 44;     // 24000


// Resume points of the prepare core.
constexpr uintptr_t kResumePositioned = 0;
// Resuming here skips the positioned step and repeats only the driver prepare; kResumePositioned
// repeats the positioned step and then goes on.
constexpr uintptr_t kResumeDriverPrepare = 1;

// No '*' before the first FROM: a '*' select list cannot take hidden
// columns by position.
bool noStarBeforeFrom(const BaseSqlStringW& t)
{
    const char16_t* s = t.text();
    uint32_t n = t.length();
    uint32_t star = n;
    // Only the first '*' matters. In "SELECT a, COUNT(*) FROM t" it is at 16 and FROM at 19, so
    // the answer is false; in "SELECT a FROM t WHERE b*2>1" FROM at 9 comes before the '*' at 23,
    // so it is true.
    for (uint32_t i = 0; i < n; ++i)
        if (s[i] == u'*') {
            star = i;
            break;
        }
    if (star == n)
        return true;
    for (uint32_t i = 0; i + 4 <= n; ++i) {
        // Clearing bit 0x20 folds ASCII lower case to upper ('f' 0x66 becomes 0x46), so FROM
        // matches in either case.
        char16_t a = s[i] & ~0x20, b = s[i + 1] & ~0x20, c = s[i + 2] & ~0x20, d = s[i + 3] & ~0x20;
        if (a == u'F' && b == u'R' && c == u'O' && d == u'M')
            return star > i;
    }
    return false;
}

// A number SQLGetInfo answers on the connection; fallback when it cannot.
uint32_t infoNumber(BaseConnection* connection, uint16_t item, uint32_t fallback)
{
    BaseInfoValue value;
    uint32_t kind = 0;
    bool allocated = false;
    if (baseGetInfoValue(connection, item, &value, &kind, &allocated) != VO_OK)
        return fallback;
    uint32_t answer = fallback;
    // An answer that is not a number, such as a string, leaves the fallback in place.
    if (kind == BASE_INFO_U16 || kind == BASE_INFO_U32 || kind == BASE_INFO_MASK)
        answer = value.number;
    // An allocated answer is owned by this function and would leak if it were not freed on the way
    // out.
    if (allocated)
        ramFree(const_cast<void*>(value.pointer));
    return answer;
}

// Removes every backquote (none counts as quoted); the marker offsets and
// the WHERE CURRENT OF position move back with the units removed.
VoStatus removeBackquotes(BaseSqlStringW& t)
{
    // find answers the length when there is no match; leaving here spares such a text the copy.
    if (t.find(u'`') == t.length())
        return VO_OK;
    if (t.ensureOwnCopy() != VO_OK)
        return VO_FAIL;
    char16_t* s = t.buffer();
    uint32_t n = t.length();
    // Kept as an offset because the units move below; the cursor name must point into this same
    // buffer for the subtraction to hold.
    uint32_t cursorAt = t.cursorName.text() != nullptr ? static_cast<uint32_t>(t.cursorName.text() - s) : 0;
    uint32_t w = 0;
    uint32_t marker = 0;
    uint32_t newWhere = t.whereCurrentOfOffset;
    uint32_t newWhereEnd = t.whereCurrentOfOffset + t.whereCurrentOfLength;
    uint32_t newCursor = cursorAt;
    // Compacts in place: w never passes r, so no unread unit is overwritten. r runs up to n itself
    // so that a position at the very end of the text is moved too. For `a`=? the marker at 4 is
    // met with w at 2, two units removed, and becomes 2, its place in a=?.
    for (uint32_t r = 0; r <= n; ++r) {
        uint32_t removed = r - w;
        // Relies on the marker offsets being in ascending order, since marker only moves forward.
        while (marker < t.markerCount() && t.markerOffset(marker) == r)
            t.markers.setSizeAt(marker++, r - removed);
        if (t.whereCurrentOfOffset != 0 && r == t.whereCurrentOfOffset)
            newWhere = r - removed;
        if (t.whereCurrentOfOffset != 0 && r == t.whereCurrentOfOffset + t.whereCurrentOfLength)
            newWhereEnd = r - removed;
        if (t.cursorName.text() != nullptr && r == cursorAt)
            newCursor = r - removed;
        if (r < n && s[r] != u'`')
            s[w++] = s[r];
    }
    t.setLength(w);
    t.terminated();
    if (t.whereCurrentOfOffset != 0) {
        t.whereCurrentOfOffset = newWhere;
        // Measured from the two moved ends, because backquotes inside the clause shorten it as
        // well.
        t.whereCurrentOfLength = newWhereEnd - newWhere;
        // The cursor name is the last part of the clause, so both end at the same place.
        uint32_t nameEnd = newWhereEnd;
        t.cursorName.set(t.buffer() + newCursor, nameEnd > newCursor ? nameEnd - newCursor : 0);
    }
    return VO_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// The prepare core.

VoStatus BaseStatement::preparseSql(BaseSqlStringW& t)
{
    bool resumed = false;
    uintptr_t resume = 0;
    // A set flag means this call re-enters a prepare that was still executing; the popped value
    // tells which step to repeat.
    if ((flags & FLAG_ASYNC) != 0) {
        resume = popAsyncArg();
        resumed = true;
    }
    auto fail = [&]() {
        resetStatement(0, 0);
        return VO_FAIL;
    };

    // These steps run once per text. On re-entry t is already rewritten and its findings are in
    // the statement's fields.
    if (!resumed) {
        if (savedSqlText == nullptr) {
            // Saved before any rewriting, so that prepare can later compare a new text with what
            // the application gave.
            savedSqlText = saveSqlText(t.text() != nullptr ? t.text() : u"", t.length());
            if (savedSqlText == nullptr) {
                baseStmtNoMemory();
                return VO_FAIL;
            }
        }
        if (!usesDescribedParams() && describedIpd != nullptr)
            describedIpd->resizeToRecord(0);
        uint32_t wa = baseWorkarounds(connection);
        if ((wa & BASE_WA_BACKQUOTE_IDENTIFIERS) != 0) {
            if (t.ensureOwnCopy() != VO_OK)
                return VO_FAIL;
            char16_t* s = t.buffer();
            for (uint32_t i = 0; i < t.length(); ++i) {
                // A high surrogate is stepped over together with the unit after it.
                if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
                    ++i;
                    continue;
                }
                if (s[i] == u'"')
                    s[i] = u'`';
            }
        }

        // Escapes; then what to scan.
        isCall = 0;
        // With scanning switched off these stay zero, so no return value is flagged, yet
        // markerScan below still has the markers found.
        uint16_t escapeMarkers = 0;
        uint32_t returnValue = 0;
        bool noScan = options.noScan();
        if (!noScan) {
            if (connection->translateEscapes(t, 0, &escapeMarkers, &returnValue, &isCall) != VO_OK)
                return fail();
        }
        if (returnValue != 0)
            flags |= FLAG_RETURN_VALUE;
        else
            flags &= ~FLAG_RETURN_VALUE;
        uint32_t type = t.classifyStatement();
        // Other statement types are scanned only when one of the marker reasons holds.
        bool clauseScan = type == BASE_SQL_SELECT || type == BASE_SQL_UPDATE || type == BASE_SQL_DELETE;
        bool markerScan = escapeMarkers != 0 || noScan || returnValue != 0;
        if (clauseScan || markerScan) {
            t.setQuoteChars(connection->escapeQuoteChars[0], connection->escapeQuoteChars[1],
                            connection->escapeQuoteChars[2]);
            uint32_t scan = 0;
            if (markerScan)
                scan |= BASE_SCAN_MARKERS;
            if (clauseScan)
                scan |= BASE_SCAN_EVERY_WORD;
            if (type == BASE_SQL_SELECT && driverAsksSeveralStatements())
                scan |= BASE_SCAN_SEVERAL;
            if ((wa & BASE_WA_ORDER_BY_REWRITE) != 0 && textOrigin != BASE_TEXT_CATALOG && type == BASE_SQL_SELECT &&
                noStarBeforeFrom(t))
                scan |= BASE_SCAN_ORDER_BY;
            if (t.scanClauses(scan, &hiddenColumnCount) != VO_OK)
                return fail();
            // A return value counts as one more parameter: two markers in the text and a return
            // value give 3.
            parameterCount = static_cast<uint16_t>(t.markerCount() + (returnValue != 0 ? 1 : 0));
        }
        statementType = type;
        statementSubtype = t.objectKind;
        positioned = t.isPositioned() ? 1 : 0;
        hasGroupBy = t.hasGroupBy;
        hasUnion = t.hasUnion;
        hasIntersect = t.hasIntersect;
        hasHaving = t.hasHaving;
        hasCommaAfterFrom = t.hasCommaAfterFrom;

        // Refused (another statement's reply holds the connection under
        // manual commit), the text leaves nothing behind: its parameter
        // count and saved text would otherwise stay for the next text.
        if (connection->beginImplicitTransaction() != VO_OK)
            return fail();
        flags &= ~FLAG_PARSED_COPY;
        if (t.hasForUpdate()) {
            flags |= FLAG_FOR_UPDATE;
            // The clause is removed from the text the driver gets; from here on only the flag
            // tells of it.
            t.cutAtForUpdate();
        } else {
            flags &= ~FLAG_FOR_UPDATE;
        }

        // Must follow the scan, whose marker and cursor offsets it moves.
        if ((connection->workarounds2 & BASE_WA2_BACKQUOTES) != 0 && removeBackquotes(t) != VO_OK)
            return fail();
    }

    if ((!resumed || resume == kResumePositioned) && positioned != 0) {
        if (preparePositionedStatement(t) != VO_OK)
            return fail();
        // VO_OK with FLAG_ASYNC still set is how the caller learns that the statement is still
        // executing.
        if ((flags & FLAG_ASYNC) != 0)
            return pushAsyncArg(kResumePositioned);
    }

    // With FLAG_KEYED_REWRITE set, this step does not send t to the driver.
    if ((flags & FLAG_KEYED_REWRITE) == 0) {
        VoStatus prepared = connection->worksInUtf16() ? driverPrepareW(t) : callNarrowPrepareHook(t);
        if (prepared != VO_OK)
            return fail();
        if ((flags & FLAG_ASYNC) != 0)
            return pushAsyncArg(kResumeDriverPrepare);
        if ((flags & FLAG_DESCRIBED) != 0)
            normalizeColumnSizes();
    }

    // A text with parameters keeps its rewritten form in parsedText, since the caller deletes t
    // once the prepare is done.
    if ((flags & FLAG_PARSED_COPY) != 0 || parameterCount > 0) {
        if (parsedText == nullptr) {
            parsedText = new BaseSqlStringW();
            if (parsedText == nullptr) {
                baseStmtNoMemory();
                return fail();
            }
        }
        if (parsedText->renewFrom(t) != VO_OK)
            return fail();
    }
    // Set only after each step has succeeded; the failures above leave through fail, which resets
    // the statement.
    setState(BASE_STMT_PREPARED);
    flags |= FLAG_PREPARED;

    describeBookmarkColumn();
    return VO_OK;
}

// Overwrites record 0 of the result's descriptor, the bookmark, with the type and size the
// bookmark option asks for: 8 bytes of binary when variable, else a 4-byte integer. Without
// bookmarks or without that record nothing changes.
void BaseStatement::describeBookmarkColumn()
{
    if (options.useBookmarks == SQL_UB_OFF || ird == nullptr || (ird->count() == 0 && ird->record(0) == nullptr))
        return;
    BaseRecord* bookmark = ird->record(0);
    if (bookmark == nullptr)
        return;
    // A variable-length bookmark is the row number in 8 bytes of binary,
    // which is what a fetch delivers: an application sizes its buffer by
    // this length.
    const bool variable = options.useBookmarks == SQL_UB_VARIABLE;
    bookmark->conciseType = variable ? SQL_BINARY : SQL_INTEGER;
    bookmark->octetLength = variable ? 8 : 4;
    bookmark->length = bookmark->octetLength;
    bookmark->precision = static_cast<int16_t>(bookmark->octetLength);
    bookmark->scale = 0;
    bookmark->flags = 0;
    if (auto* r = dynamic_cast<BaseIRDRecord*>(bookmark)) {
        r->searchable = SQL_PRED_NONE;
        r->keyColumn = 0;
    }
}

// ---------------------------------------------------------------------------
// The narrow prepare path.

VoStatus BaseStatement::callNarrowPrepareHook(BaseSqlStringW& t)
{
    BaseSqlString narrow;
    if (narrow.fromWide(t, this) != VO_OK)
        return VO_FAIL;
    if (driverPrepare(narrow.text(), static_cast<int32_t>(narrow.length())) != VO_OK)
        return VO_FAIL;
    // t is filled again from the narrow text, so the copy kept in parsedText matches what went
    // through the driver's code page.
    return t.fromNarrow(narrow, this);
}

// ---------------------------------------------------------------------------
// SQLPrepareW.

SQLRETURN BaseStatement::prepare(SQLWCHAR* text, SQLINTEGER textLength)
{
    BaseSqlStringW* sql = nullptr;
    // On re-entry the text kept from the first call is used; the arguments passed now are not
    // looked at.
    if ((flags & FLAG_ASYNC) != 0) {
        sql = reinterpret_cast<BaseSqlStringW*>(popAsyncArg());
    }
    if (sql == nullptr) {
        if (text == nullptr) {
            baseStmtPost(BASE_ERR_NULL_POINTER);
            return SQL_ERROR;
        }
        if (textLength < 0 && textLength != SQL_NTS) {
            baseStmtPost(BASE_ERR_BAD_LENGTH);
            return SQL_ERROR;
        }
        const bool closeFirst = closesOpenCursorBeforeExecution();
        if (state == BASE_STMT_CURSOR_OPEN) {
            if (!closeFirst) {
                baseStmtPost(kErrInvalidCursorState);
                return SQL_ERROR;
            }
            VoStatus closed = textOrigin == BASE_TEXT_PREPARE ? closeCursor() : resetStatement(0, 0);
            if (closed != VO_OK)
                return SQL_ERROR;
        }
        if ((connection->workarounds2 & BASE_WA2_PREPARE_ALWAYS) != 0) {
            // Without a saved text the shortcut below cannot apply, and preparseSql saves the new
            // one.
            ramFree(savedSqlText);
            savedSqlText = nullptr;
        }
        const auto* in = reinterpret_cast<const char16_t*>(text);
        // The same text prepared again keeps what its prepare made; only a
        // text that was prepared (a text executed directly never was) and
        // whose results are over (none pending, nothing to throw away).
        if (savedSqlText != nullptr && state == BASE_STMT_PREPARED && textOrigin == BASE_TEXT_PREPARE &&
            infoNumber(connection, SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_DELETE) != SQL_CB_DELETE) {
            // Reached only when the connection reports that a commit keeps prepared statements; no
            // answer counts as SQL_CB_DELETE and prepares again. Lengths here are in UTF-16 units,
            // not bytes.
            std::size_t n = 0;
            if (textLength == SQL_NTS)
                while (in[n] != 0)
                    ++n;
            else
                n = static_cast<std::size_t>(textLength);
            std::size_t saved = 0;
            while (savedSqlText[saved] != 0)
                ++saved;
            // The comparison is exact: "select 1" after "SELECT 1" is prepared anew.
            if (n == saved && std::memcmp(in, savedSqlText, n * sizeof(char16_t)) == 0) {
                textOrigin = BASE_TEXT_PREPARE;
                return SQL_SUCCESS;
            }
        }
        // A statement without a text describes no result (no columns); the
        // text prepared now is described anew.
        if (state != BASE_STMT_ALLOCATED)
            resetStatement(0, 0);
        else
            flags &= ~FLAG_DESCRIBED;
        textOrigin = BASE_TEXT_PREPARE;
        // On the heap because it must outlive this call when the driver is still executing.
        sql = new BaseSqlStringW(in, textLength);
        if (sql == nullptr) {
            baseStmtNoMemory();
            return SQL_ERROR;
        }
    }
    VoStatus prepared = preparseSql(*sql);
    if (prepared == VO_OK && (flags & FLAG_ASYNC) == 0) {
        delete sql;
        options.optionFlags &= ~BaseStatementOptions::OPT_CHANGED;
        return SQL_SUCCESS;
    }
    if (prepared == VO_OK) {
        // The application may reuse its buffer before it calls again, so the text needs its own
        // copy. Once pushed, the object belongs to the re-entered call; if either step fails it is
        // deleted below.
        if (sql->ensureOwnCopy() == VO_OK && pushAsyncArg(reinterpret_cast<uintptr_t>(sql)) == VO_OK)
            return SQL_STILL_EXECUTING;
    }
    delete sql;
    // A prepare that failed leaves no statement prepared (not the text it
    // was given, nor one prepared before): SQLExecute answers HY010.
    textOrigin = BASE_TEXT_NONE;
    return SQL_ERROR;
}
