// Diagnostics of the framework's handles: the BaseError record, the handle
// list BaseErrorList with its header fields, posting by error index and
// message number, and reading a list for SQLGetDiagRecW/SQLGetDiagFieldW.
#pragma once

#include "base/BaseWorkarounds.h"
#include "vo/containers/VoArray.h"
#include "vo/dialog/VoDialog.h"
#include "vo/VoError.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

class BaseConnection;

// Offset of an error index's default text: message index + 149.
constexpr uint16_t BASE_DIAG_TEXT_OFFSET = 149;
// Resource strings of the general-error and out-of-memory SQLSTATEs.
constexpr uint16_t BASE_DIAG_STATE_GENERAL = 60;
constexpr uint16_t BASE_DIAG_STATE_NO_MEMORY = 61;
// Driver name in the prefix: the driver's own text, else the framework's.
constexpr uint16_t BASE_DIAG_MSG_DRIVER_NAME = 20101;
constexpr uint16_t BASE_DIAG_MSG_DRIVER_NAME_OWN = 20112;
constexpr uint16_t BASE_DIAG_MSG_TITLE = 6066;

// Whether a message number is one of the driver's own, whose text comes
// through the connection.
inline bool baseIsDriverMessage(uint32_t number)
{
    return (number >= 1200 && number <= 1499) || (number >= 3800 && number <= 4099);
}

// A handle's record; everything it holds is its VoError part.
class BaseError : public VoError {
public:
    using VoError::VoError;
    ~BaseError() override;
};

// A driver message as UTF-16 into a buffer of units: through the
// connection, or from the resource library without one or when the
// connection has no text for it. The units written.
std::size_t baseDriverText(BaseConnection* connection, uint32_t number, char16_t* buffer, std::size_t units);

// The static records that every handle list hands out.
BaseError* baseOutOfMemoryError();
BaseError* baseFallbackError();

// A handle's diagnostic list. Its connection (the owner word at
// construction, changeable as the handle's connection changes) supplies the
// driver's texts and names; lists without one use the framework's own.
class BaseErrorList : public VoErrorList {
public:
    explicit BaseErrorList(BaseConnection* connection = nullptr);
    ~BaseErrorList() override;
    BaseErrorList(const BaseErrorList&) = delete;
    BaseErrorList& operator=(const BaseErrorList&) = delete;

    VoError* outOfMemoryError() override;
    VoError* fallbackError() override;
    VoError* newErrorW(uint16_t messageNumber, const char16_t* text, uint32_t warning, uint16_t sqlStateId,
                       int32_t nativeCode) override;
    VoError* newError(uint16_t messageNumber, const char* text, uint32_t encoding, uint32_t warning,
                      uint16_t sqlStateId, int32_t nativeCode) override;

    BaseConnection* connection() const { return m_connection; }
    void setConnection(BaseConnection* connection) { m_connection = connection; }

    // Empties the list, then takes in the warnings deferred to this call.
    // VoErrorList::clear empties it and leaves them waiting.
    void clear();
    // A warning made now that the list reports from the start of the next
    // call (the next clear); params can be chained on it. The fallback
    // error when it cannot be made.
    VoError* deferWarning(uint16_t errorIndex, uint16_t messageNumber);
    uint32_t deferredCount() const { return m_deferred.count(); }
    // Untouched, and no warning deferred to the next call: a call's entry
    // has nothing to clear.
    bool clean() const { return (touchedWord() | m_deferred.count()) == 0; }

    // The call bracket: clear, current on the thread,
    // function number; at the end warnings alone give
    // SQL_SUCCESS_WITH_INFO, the list goes off the thread and is sorted.
    void beginCall(uint16_t function);
    // The same on the calling thread's record, found by the caller: a list
    // with nothing in it is left as it is. True when the list was made
    // current. Inline: the usual list is empty and needs no clearing.
    bool beginCallOn(uint16_t function, VoThreadInfo* thread)
    {
        if (!untouched() || m_deferred.count() != 0)
            clear();
        functionNumber = function;
        return pushCurrentOf(thread) == VO_OK;
    }
    SQLRETURN endCall(SQLRETURN result);

    // Posting on this list by error index (message number 0: the index's
    // default text).
    VoError* post(uint16_t errorIndex, uint16_t messageNumber, bool warning);
    VoError* postError(uint16_t errorIndex, uint16_t messageNumber = 0) { return post(errorIndex, messageNumber, false); }
    VoError* postWarning(uint16_t errorIndex, uint16_t messageNumber = 0) { return post(errorIndex, messageNumber, true); }
    // Whether an error (not a warning) of that index is held.
    bool hasErrorIndex(uint16_t errorIndex) const;

    // Records as SQLGetDiagRec numbers them: while the out-of-memory mark
    // is set, record 1 is the static out-of-memory record.
    VoError* getRecord(int32_t recordNumber);
    uint32_t recordCount() const { return count() + (outOfMemoryPending() ? 1 : 0); }

    SQLRETURN getDiagRec(SQLSMALLINT record, SQLWCHAR* sqlState, SQLINTEGER* nativeError, SQLWCHAR* message,
                         SQLSMALLINT bufferLength, SQLSMALLINT* textLength);
    SQLRETURN getDiagField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value, SQLSMALLINT bufferLength,
                           SQLSMALLINT* stringLength);

    // The dynamic function of the last execution from the statement's
    // classification (type 1 ALTER .. 9 UPDATE; subtype 1 TABLE, 2 INDEX,
    // 3 VIEW; positioned; procedure call).
    void setDynamicFunction(uint32_t statementType, uint32_t subtype, uint32_t positioned, uint32_t call);
    void clearDynamicFunction()
    {
        dynamicFunction = u"";
        dynamicFunctionCode = 0;
    }

    // A new UTF-16 text of every record, one a line (ramFree); the list is
    // emptied. Null after posting out of memory.
    char16_t* allMessagesText();
    void showMessageBox(VoWindow owner);

    // The calling thread's current list when it is a handle list.
    static BaseErrorList* current();

    const char16_t* dynamicFunction = u"";
    int32_t dynamicFunctionCode = 0;
    SQLLEN cursorRowCount = 0;
    SQLLEN rowCount = 0;
    // While set: the 0-based row or parameter set being worked on, and the
    // column; records made meanwhile carry row + 1 and the column.
    const uint32_t* rowSource = nullptr;
    const int16_t* columnSource = nullptr;
    uint16_t functionNumber = 0;

    // The truncation warning of a value cut while its column was the one
    // being cut (BaseCutColumnScope): tagged with the column once, kept out
    // of the list when the list is cleared, and posted again as it stands
    // by the next cut of the same column, so that a long value read in
    // pieces formats its warning once. keepTruncation marks a record just
    // tagged; takeKeptTruncation answers the kept record put back on the
    // list, or null (nothing kept for that column: post as usual).
    void keepTruncation(VoError* record, uint16_t column) override;
    VoError* takeKeptTruncation(uint16_t column) override;
    // The list holds the truncation warning of column `column` marked last
    // and nothing else (no error, no deferred warning): the next piece of
    // that value may leave it where it is rather than clear the list and
    // post it again.
    bool holdsPieceWarningAlone(uint16_t column) const
    {
        return count() == 1 && errorCount() == 0 && warningCount() == 1 && m_deferred.count() == 0 &&
               m_keepCandidate != nullptr && element(0) == m_keepCandidate && m_candidateColumn == column &&
               m_keepCandidate->isKeepable();
    }
    // The list after the next piece's cut, as clearing it and posting the
    // kept warning again would leave it: the record's row and column fields
    // as tagged, no record being read.
    void repostPieceWarning()
    {
        if (m_keepCandidate->row() != m_candidateRow)
            m_keepCandidate->setRow(m_candidateRow);
        if (m_keepCandidate->column() != m_candidateField)
            m_keepCandidate->setColumn(m_candidateField);
        rewind();
    }

private:
    BaseConnection* m_connection;
    VoArray m_deferred;
    // The record marked last (in the list) and the one kept (owned, out of
    // the list), each with the column it is tagged with and the row and
    // column fields it had when tagged. The two are apart: a later cut of
    // another column marks a new candidate while the kept record waits.
    VoError* m_keepCandidate = nullptr;
    VoError* m_kept = nullptr;
    uint16_t m_candidateColumn = 0;
    uint16_t m_keptColumn = 0;
    int32_t m_candidateRow = -1;
    int32_t m_candidateField = -1;
    int32_t m_keptRow = -1;
    int32_t m_keptField = -1;
};

// Marks the column whose value the calling thread is cutting, for the scope
// of the cut: a truncation warning posted meanwhile may be the kept one.
class BaseCutColumnScope {
public:
    explicit BaseCutColumnScope(uint16_t column);
    ~BaseCutColumnScope();
    BaseCutColumnScope(const BaseCutColumnScope&) = delete;
    BaseCutColumnScope& operator=(const BaseCutColumnScope&) = delete;
    // The column being cut on this thread (0: none).
    static uint16_t current();

private:
    uint16_t m_previous;
};

// The kept truncation warning of the current list for the column being cut,
// put back on the list; null when there is none (the caller posts anew).
VoError* baseReuseKeptTruncation(VoErrorList* list);

// Keeps a list current on the calling thread for a scope. A list that is
// already current stays so and is not pushed twice.
class BaseErrorListScope : public VoObject {
public:
    explicit BaseErrorListScope(VoErrorList& list);
    ~BaseErrorListScope() override;
    BaseErrorListScope(const BaseErrorListScope&) = delete;
    BaseErrorListScope& operator=(const BaseErrorListScope&) = delete;

private:
    bool m_pushed;
};

// Posting. Each returns the record so that its placeholders can be filled
// by chained addParam calls. baseNewError builds without adding.
VoError* baseNewError(VoErrorList* list, uint16_t errorIndex, uint16_t messageNumber, uint32_t warning);
VoError* basePostError(uint16_t errorIndex, uint16_t messageNumber);
VoError* basePostWarning(uint16_t errorIndex, uint16_t messageNumber);
VoError* basePostErrorOn(VoErrorList* list, uint16_t errorIndex, uint16_t messageNumber);
VoError* basePostStdError(uint16_t errorIndex);
VoError* basePostStdWarning(uint16_t errorIndex);
// A server's message: its SQLSTATE id, native code and narrow text in an
// encoding id.
VoError* basePostServerError(uint16_t sqlStateId, int32_t nativeCode, const char* text, uint32_t encoding);
VoError* basePostServerWarning(uint16_t sqlStateId, int32_t nativeCode, const char* text, uint32_t encoding);

// Full message text of a record (prefix and text) into a buffer of units;
// the full length goes to *length, *truncated is set to 1 when it was cut
// (unless the connection's WORKAROUNDS say otherwise).
void baseFormatDiagText(VoError* record, BaseErrorList* list, char16_t* buffer, int32_t units, int32_t* length,
                        int* truncated);
// The vendor prefix "[Wendrel][ODBC " as UTF-16 into a buffer of 32 units.
void baseMessagePrefix(char16_t* buffer);
// SQLSTATE of a record as SQLGetDiagRec reports it.
void baseRecordSqlState(const VoError* record, char16_t state[6]);

// ODBC 2 form of an ODBC 3 SQLSTATE (five units, in place); the list's
// function number (or the one given) decides 07009.
void baseOdbc2SqlStateW(const BaseErrorList* list, char16_t* state);
void baseOdbc2SqlState(const BaseErrorList* list, char* state);
void baseOdbc2SqlStateW(char16_t* state, uint16_t functionNumber);
void baseOdbc2SqlState(char* state, uint16_t functionNumber);
