// TDSCMDStatement: one command issued on a TDS session and everything the
// server has answered to it so far: the outgoing token list, the token
// slots that hold the replies (one counted reference each), the compute and
// return-value collections, and the per-command state that the results
// loop, fetch and get-data read and write.
#pragma once

#include "tds/TDSCommunication.h"
#include "tds/token/TDSDataToken.h"
#include "tds/TDSToken.h"
#include "vo/VoObject.h"

#include <atomic>
#include <cstdint>

class TDSClientAPI;
class TDSCMDStatement;
class TDSDataToken;
class TDSDataFmtToken;
class TDSAltFmtToken;
class TDSALTNameToken;
class TDSMSGToken;

// Result codes of the command operations.
enum : int32_t {
    TDS_OK = 0,
    TDS_END = 1,              // no more results (or no more rows)
    TDS_ROW = 2,              // a row is ready
    TDS_MORE_COLUMNS = 3,     // get-data: the value was delivered, more columns follow
    TDS_LAST_COLUMN = 4,      // get-data: the last column was delivered, or the column is beyond
    TDS_MORE_RESULTS = 5,     // a result other than a row is ready
    TDS_FAIL = -1,            // error, already posted
    TDS_NO_MEMORY = -2,
    TDS_BAD_ARGUMENT = -10,
    TDS_FAILOVER = -6,        // the session was re-established and the request lost
    TDS_CANCELLED = -11,      // cancelled by an attention, or nothing to send
};

// Fetch modes.
enum : int32_t {
    TDS_FETCH_CURSOR = 0,       // forward-only server cursor
    TDS_FETCH_INLINE = 1,       // no cursor: rows follow the format
    TDS_FETCH_SCROLL = 2,       // scrollable server cursor
    TDS_FETCH_SESSION_DEFAULT = 777,
};

// Command states.
enum : int32_t {
    TDS_CMD_READY = 3,
    TDS_CMD_FAILED = 4,           // every results, fetch and get-data call answers -1
    TDS_CMD_DYNAMIC_CANCELLED = 5,
    TDS_CMD_DYNAMIC_READY = 6,
};

// The statement completions of one reply, noted while a caller asks for
// them (a batch of several statements): each DONE of the reply in order,
// with its status, its count (-1 without one) and the number of messages on
// the thread's error list once the messages read before it were handed
// over, so that each message can be told the statement it belongs to.
struct TDSDoneNote {
    uint16_t status = 0;
    int64_t count = -1;
    uint32_t messages = 0;
    // The statement failed and the server rolled the open transaction back
    // with it (the work of the statements before it in that transaction is
    // gone).
    bool transactionEnded = false;
};
struct TDSDoneNotes {
    TDSDoneNote* notes = nullptr; // room for capacity notes, the caller's
    uint32_t capacity = 0;
    uint32_t count = 0;           // DONEs read; those past the room are counted only
};

// Results modes of the results loop.
enum : int {
    TDS_RESULTS_FRESH = 0,       // a fresh token for each token read
    TDS_RESULTS_REUSE_ROW = 1,   // a ROW is read into the command's ROW token
    TDS_RESULTS_REUSE_PARAMS = 2, // PARAMS into the received-PARAMS token
};

// The cursor status bits of a deallocated cursor, an open one and a closed
// one (declared, not open).
constexpr uint16_t TDS_CURSOR_DEALLOCATED = 0x40;
constexpr uint16_t TDS_CURSOR_OPEN = 0x02;
constexpr uint16_t TDS_CURSOR_CLOSED = 0x04;
// Message numbers the results loop treats specially.
constexpr int32_t TDS_MSG_DATABASE_CHANGED = 5701;
constexpr int32_t TDS_MSG_LANGUAGE_CHANGED = 5703;
constexpr int32_t TDS_MSG_CONNECTION_ENDED = 5702;
constexpr int32_t TDS_MSG_ROW_MESSAGE_DROPPED = 9501;

// The driver statement that owns a command, as the packet layer sees it:
// its query time-out, and the notice that the time-out fired.
class TDSCommandOwner : public VoObject {
public:
    // Seconds; 0 for none.
    virtual uint32_t queryTimeoutSeconds() const = 0;
    // When the statement's running call times out (baseSocketClockMs): one
    // deadline for all the reads of the call; 0 for no time-out. An owner
    // that knows no calls bounds each read by the time-out.
    virtual uint64_t queryDeadlineMs()
    {
        const uint32_t seconds = queryTimeoutSeconds();
        return seconds != 0 ? baseSocketClockMs() + static_cast<uint64_t>(seconds) * 1000u : 0;
    }
    virtual void queryTimedOut() = 0;
    // A SQLCancel from another thread while the owner's call runs, told
    // under the session's time-out lock after any attention it could send:
    // the owner keeps it for the call's request when that call has sent
    // none yet (its request is not out, or not yet whole).
    virtual void keepCancel() {}
    // The send of command's request asks before it numbers the request
    // (true: a cancel kept for the running call is taken, and the request
    // does not go) ...
    virtual bool cancelBeforeRequest(const TDSCMDStatement*) { return false; }
    // ... and, once it went, marks the call's request out, then looks at
    // the cancels from other threads under way (cancelsUnderWay) and at a
    // cancel kept (true: either, and cancelAfterRequest is asked) ...
    virtual bool requestOut(const TDSCMDStatement*, const std::atomic<uint32_t>& /*cancelsUnderWay*/)
    {
        return false;
    }
    // ... which, under the time-out lock, takes a cancel kept meanwhile
    // (true: the attention goes at once). None of these is asked for a
    // request of cursor closes or a deallocation, which a cancelled call
    // still makes.
    virtual bool cancelAfterRequest(const TDSCMDStatement*) { return false; }
};

// The header of the last TEXT, IMAGE or UNITEXT value read: its column,
// datatype, user type and text pointer with timestamp, for the driver.
struct TDSTextPointer {
    uint32_t column;
    uint32_t datatype;
    uint32_t userType;
    uint32_t storedLength;  // text-pointer length + 9
    uint8_t pointerLength;
    uint8_t pointer[TDS_TEXT_POINTER_MAX + TDS_TIMESTAMP_SIZE]; // text pointer, then timestamp
};

// ---------------------------------------------------------------------------

// One compute result: the ALTNAME, ALTFMT and ALTROW of one compute id (one
// reference each).
class TDSComputeContainer : public VoObject {
public:
    explicit TDSComputeContainer(uint16_t computeId);
    ~TDSComputeContainer() override;
    TDSComputeContainer(const TDSComputeContainer&) = delete;
    TDSComputeContainer& operator=(const TDSComputeContainer&) = delete;

    uint16_t computeId() const { return m_computeId; }
    TDSToken* altNameToken() const { return m_altName; }
    TDSToken* altFmtToken() const { return m_altFmt; }
    TDSToken* altRowToken() const { return m_altRow; }
    // Each releases the token held before and stores the caller's counted
    // reference (the same token again is kept, not released).
    void setAltNameToken(TDSToken* token);
    void setAltFmtToken(TDSToken* token);
    void setAltRowToken(TDSToken* token);

private:
    uint16_t m_computeId;
    TDSToken* m_altName = nullptr;
    TDSToken* m_altFmt = nullptr;
    TDSToken* m_altRow = nullptr;
};

// The compute results of a command, in arrival order.
class TDSComputeCollection : public VoObject {
public:
    TDSComputeCollection();
    ~TDSComputeCollection() override;
    TDSComputeCollection(const TDSComputeCollection&) = delete;
    TDSComputeCollection& operator=(const TDSComputeCollection&) = delete;

    // A container for an ALTNAME token, taking the compute id from it and
    // the caller's reference. A container of the same id is replaced. Null
    // out of memory (the reference is then released).
    TDSComputeContainer* add(TDSToken* altName);
    TDSComputeContainer* find(uint16_t computeId) const;
    uint32_t count() const { return m_count; }
    TDSComputeContainer* at(uint32_t index) const { return index < m_count ? m_items[index] : nullptr; }
    void clear();

private:
    TDSComputeContainer** m_items = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};

// The RETURNVALUE tokens of the current results, in arrival order (one
// reference each).
class TDSReturnValueCollection : public VoObject {
public:
    TDSReturnValueCollection();
    ~TDSReturnValueCollection() override;
    TDSReturnValueCollection(const TDSReturnValueCollection&) = delete;
    TDSReturnValueCollection& operator=(const TDSReturnValueCollection&) = delete;

    // Takes over the caller's reference. 0, or -2 (the reference released).
    int append(TDSToken* returnValue);
    uint32_t count() const { return m_count; }
    TDSToken* at(uint32_t index) const { return index < m_count ? m_items[index] : nullptr; }
    void clear();

private:
    TDSToken** m_items = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};

// ---------------------------------------------------------------------------

class TDSCMDStatement : public TDSCommandBase {
public:
    TDSCMDStatement();
    ~TDSCMDStatement() override;
    TDSCMDStatement(const TDSCMDStatement&) = delete;
    TDSCMDStatement& operator=(const TDSCMDStatement&) = delete;

    // Keeps the session (not owned) and copies its option word.
    void attach(TDSClientAPI* session);
    TDSClientAPI* session() const { return m_session; }
    // Back to the constructed state for reuse; an open cursor is closed and
    // a prepared dynamic statement deallocated on the server first. The
    // session, the owner and the generated name stay.
    void reset();

    // The owning statement (not owned): its query time-out is read by the
    // packet layer and it is told when the time-out fires.
    // The command that carries its fetches sent ahead has the same owner.
    void setOwner(TDSCommandOwner* owner)
    {
        m_owner = owner;
        if (aheadCommand != nullptr)
            aheadCommand->setOwner(owner);
    }
    TDSCommandOwner* owner() const { return m_owner; }
    bool hasOwningStatement() const override { return m_owner != nullptr; }
    uint32_t queryTimeoutSeconds() const override;
    uint64_t queryDeadlineMs() override;
    void cancelOwningStatement() override;
    TDSToken* heldFormatLike(const TDSToken* read) const override;

    // A fresh generated name ("S" and 8 hex digits) from the session.
    void makeName();
    const char* name() const { return m_name; }

    // --- Accessors -------------------------------------------------------

    // The fetch mode in force (777 resolves to the session's default) and
    // the rows per block (0 resolves to the session's default).
    int32_t getFetchMode() const;
    int32_t getRowsPerBlock() const;
    // Number of the last server message held; -1 when none.
    int32_t getLastMessageNumber() const;
    // The DYNAMIC2 answer when held, else the DYNAMIC answer.
    TDSToken* getDynamicToken() const;
    // Status of the CURINFO held; 0x40 without one.
    uint16_t getCursorStatus() const;
    // Cursor id of the CURINFO held; 0 without one.
    uint32_t getCursorId() const;
    // On ROW, ALTROW or PARAMS the state of the current row (a stored 5
    // reads as 1 once the last result code is 1); otherwise the last
    // result code.
    int32_t getResultStatus() const;
    TDSComputeContainer* findComputeContainer(uint16_t computeId) const;
    // The format describing the current token's data, positioned on the
    // column (0 leaves the position); null when there is none.
    TDSToken* getFormatToken(uint32_t column, uint16_t computeId);
    // The data token of the current token; null when there is none.
    TDSDataToken* getDataToken(uint16_t computeId) const;
    // Marks the current data token's row state (the reply ended: 1).
    void markCurrentRowState(int32_t state);

    // --- Outgoing token list ---------------------------------------------

    // Queues a token at the end of the send order (a reference of the list
    // is counted); a token already queued moves to the end.
    void appendToken(TDSToken* token);
    TDSToken* newestToken() const;
    TDSToken* oldestToken() const { return m_outgoing; }
    // Unlinks the oldest token and hands over the list's reference; null
    // when the list is empty.
    TDSToken* dropOldestToken();
    // Releases every queued token; the outgoing format and PARAMS slots
    // are emptied when they held a dropped token.
    void clearOutgoing();
    bool isQueued(const TDSToken* token) const;
    uint32_t queuedCount() const;

    // --- Token slots -----------------------------------------------------
    // Each setter releases what the slot held and stores the caller's
    // counted reference; with keep, the same token stored again is not
    // released.
    TDSToken* paramFormatToken() const { return m_slots[SLOT_PARAM_FORMAT]; }
    TDSToken* paramsToken() const { return m_slots[SLOT_PARAMS]; }
    TDSToken* receivedParamFormatToken() const { return m_slots[SLOT_RECEIVED_PARAM_FORMAT]; }
    TDSToken* receivedParamsToken() const { return m_slots[SLOT_RECEIVED_PARAMS]; }
    TDSToken* rowFormatToken() const { return m_slots[SLOT_ROW_FORMAT]; }
    // The row format in force when the reply announced its compute results:
    // the rows of the groups after each compute row are read with it, also
    // when the caller dropped the row format between results.
    TDSToken* groupFormatToken() const { return m_slots[SLOT_GROUP_FORMAT]; }
    TDSToken* dynamicAnswerToken() const { return m_slots[SLOT_DYNAMIC]; }
    TDSToken* dynamic2AnswerToken() const { return m_slots[SLOT_DYNAMIC2]; }
    TDSToken* colNameToken() const { return m_slots[SLOT_COLNAME]; }
    TDSToken* tabNameToken() const { return m_slots[SLOT_TABNAME]; }
    TDSToken* rowToken() const { return m_slots[SLOT_ROW]; }
    // The row slot's token as a data token (null for none or another kind),
    // kept with the slot so that the row path needs no cast.
    TDSDataToken* rowData() const { return m_rowData; }
    TDSToken* controlToken() const { return m_slots[SLOT_CONTROL]; }
    TDSToken* orderBy2Token() const { return m_slots[SLOT_ORDERBY2]; }
    TDSToken* orderByToken() const { return m_slots[SLOT_ORDERBY]; }
    TDSToken* messageToken() const { return m_slots[SLOT_MESSAGE]; }
    TDSToken* returnStatusToken() const { return m_slots[SLOT_RETURNSTATUS]; }
    TDSToken* cursorInfoToken() const { return m_slots[SLOT_CURINFO]; }
    TDSToken* msgToken() const { return m_slots[SLOT_MSG]; }
    TDSToken* optionCmdToken() const { return m_slots[SLOT_OPTIONCMD]; }

    void setParamFormatToken(TDSToken* token);
    void setParamsToken(TDSToken* token, int keep);
    void setReceivedParamFormatToken(TDSToken* token);
    void setReceivedParamsToken(TDSToken* token, int keep);
    void setRowFormatToken(TDSToken* token);
    void setGroupFormatToken(TDSToken* token);
    void setRowToken(TDSToken* token, int keep);
    void setColNameToken(TDSToken* token);
    void setTabNameToken(TDSToken* token);
    void setControlToken(TDSToken* token);
    void setOrderByToken(TDSToken* token, int isOrderBy2);
    void setMessageToken(TDSToken* token);
    void setMsgToken(TDSToken* token);
    void setReturnStatusToken(TDSToken* token);
    void setCursorInfoToken(TDSToken* token);
    // Notes the id of the cursor this command holds now with the session
    // (none: its note goes); false when another open cursor holds it.
    bool noteHeldCursor();
    void setOptionCmdToken(TDSToken* token);
    void setDynamicAnswerToken(TDSToken* token);
    void setDynamicToken(TDSToken* token);

    // Files an ALTFMT or ALTROW into the container of its compute id (the
    // caller's reference is taken over): 0, or -1 when no container has
    // that id (the reference is released).
    int attachAltFmt(TDSToken* altFmt);
    int attachAltRow(TDSToken* altRow);

    TDSComputeCollection& computes() { return m_computes; }
    const TDSComputeCollection& computes() const { return m_computes; }
    TDSReturnValueCollection& returnValues() { return m_returnValues; }
    const TDSReturnValueCollection& returnValues() const { return m_returnValues; }

    // The header of the last text value read (allocated on first use);
    // null before the first.
    const TDSTextPointer* textPointer() const { return m_textPointer; }
    // Allocates the record on first use: null out of memory.
    TDSTextPointer* textPointerRecord();

    // Clears the per-result state before a send or the next result: the
    // format-changed flag in fetch mode 1, the last result token, the DONE
    // fields, the last result code, the row count (when the option word is
    // 0), the last server message, the more-seen flag; state 3.
    void prepareForResults();

    // --- State (read and written by the session's operations) ------------
    uint16_t currentComputeId = 0;
    int32_t fetchMode = TDS_FETCH_SESSION_DEFAULT;
    int32_t countPerStatement = 0;
    int32_t parameterCount = 0;
    int32_t rowsFetched = 0;
    // The last DONE's count (unsigned on the wire, so up to 4294967295);
    // -1 without one.
    int64_t rowCount = -1;
    uint8_t lastResultToken = 0;
    uint8_t currentToken = 0;
    uint16_t doneTranState = 0;
    uint16_t doneStatus = 0;
    uint8_t doneToken = 0;
    int32_t lastResultCode = 0;
    int32_t rowsPerBlock = 0;
    int32_t state = TDS_CMD_READY;
    int32_t formatChanged = 1;
    int32_t hasReturnStatus = 0;
    int32_t hasReturnValues = 0;
    int32_t hasTableNames = 0;
    int32_t paramsAfterReturnStatus = 0;
    int32_t rowLimit = 0;
    int32_t moreSeen = 0;
    uint16_t sessionOptionWord = 0;
    // A streamed row's data is still (partly) on the wire: it is read or
    // skipped before anything behind it.
    int32_t rowPending = 0;
    // Where the DONEs of the reply are noted; null: not noted.
    TDSDoneNotes* doneNotes = nullptr;
    // The last dynamic operation queued (cursor and dynamic commands).
    uint8_t lastDynamicOperation = 0;
    // The reply's last DONE (or an error that discarded the rest) has been
    // read: nothing more of it is on the wire. Cleared by each send; a
    // command never sent has no reply, so it starts ended (a close of a
    // statement prepared or refused before it ran reads nothing).
    int32_t replyEnded = 1;
    // The last request was withheld before it went (a cancel kept for the
    // call came first): the server met none of it. Cleared by each send.
    uint8_t requestWithheld = 0;
    // A cursor declared under the command's name may stand on the server
    // though the command no longer knows it (its declaration's answer, or
    // its close's, was lost or not read): set by each declaration, cleared
    // when a close with deallocation of the command's cursor is answered so
    // and by a new name. The command's next declaration takes a new name
    // while it is set, so that it never meets such a cursor.
    uint8_t cursorNameHeld = 0;
    // The name of the cursor whose kept-back close is queued at the front
    // of this command's request (empty: none), until the request goes.
    char carriedClose[10] = {};
    // A server message of the statement being read has come (a DONE with
    // its error bit and none before it is reported as such).
    uint8_t failureNoted = 0;
    // The session's number of this command's last request (see
    // TDSCommunication::requestSerial), 0 before its first: the wire holds
    // its reply, or the acknowledgement of an attention sent for it, only
    // while that number is the session's last. Written by the sending
    // thread before the request goes out, read by a cancelling thread.
    std::atomic<uint32_t> requestSerial{0};
    // Another command's request went out while this command's reply was
    // still on the wire, and what was left of it was read and dropped
    // first: the code the next read of the reply answers once the rows
    // already buffered are taken (TDS_CANCELLED when an attention had cut
    // it, TDS_FAIL when rows were lost). Cleared by each send.
    int32_t replyCut = 0;
    // The parameter-format slot holds a format received in this reply
    // (not the outgoing one). Cleared by each send.
    int32_t paramFormatReceived = 0;

    // --- Read-ahead of a forward-only cursor ---
    // The cursor's rows per fetch when its next fetch may go out as soon as
    // an answer of that many rows has been read, before the application
    // asks for the rows (a read-only forward-only cursor); 0: never.
    int32_t readAheadRows = 0;
    // The fetch count of a cursor read ahead doubles with each fetch sent
    // ahead, up to a bound on the rows and bytes of one answer (set by the
    // driver for a cursor no positioned statement can name); 0: it stays.
    int32_t growFetchRows = 0;
    // A cursor's row with text or image columns is read whole into memory
    // (set by the driver for each cursor it opens), so that nothing of it
    // waits on the wire between fetches; 0: its long values stream from
    // the wire as they are read.
    int32_t wholeLongRows = 0;
    // A block of rows read in line ended with its last row whole and
    // nothing of the next token in (the rows that had arrived are handed
    // out at once): that token is read before the next block.
    int32_t blockTokenUnread = 0;
    // Rows one cursor fetch answers at most (the cursor's fetch count, set
    // by the driver): a bound on what is left of an answer on the wire.
    int32_t fetchAnswerRows = 1;
    // A fetch result the command's execution already read (its first
    // cursor fetch went with the open and its rows were read into the
    // block): the next fetch answers it without reading. 0: none.
    int32_t heldFetchResult = 0;
    // The session noted this command's fetch answer as open on the wire.
    int32_t answerNoted = 0;
    // The command that carries the fetch sent ahead and holds its answer
    // apart until the rows before it are used up (owned; made on first use).
    TDSCMDStatement* aheadCommand = nullptr;
    // 0 nothing ahead; 1 the fetch is out and the session's read-ahead
    // owner is this command; 2 its answer was read into aheadCommand, whose
    // fetch result is aheadResult.
    int32_t aheadState = 0;
    int32_t aheadResult = 0;
    // The answer read ahead (for another request) did not end with its
    // rows: what followed was dropped, and the fetch that meets it fails.
    int32_t aheadCut = 0;
    // The query time-out cut the answer read ahead, whose rest was read up
    // to the attention's acknowledgement: the cursor's rows are lost, and
    // every later fetch says so until the cursor is closed.
    int32_t aheadLost = 0;
    // Takes over the reply that aheadCommand read: the row and row-format
    // slots (and a cursor answer it brought) are exchanged with it, the
    // results fields copied.
    void adoptReply(TDSCMDStatement& from);

private:
    enum Slot : int {
        SLOT_PARAM_FORMAT,
        SLOT_PARAMS,
        SLOT_RECEIVED_PARAM_FORMAT,
        SLOT_RECEIVED_PARAMS,
        SLOT_ROW_FORMAT,
        SLOT_DYNAMIC,
        SLOT_DYNAMIC2,
        SLOT_COLNAME,
        SLOT_TABNAME,
        SLOT_ROW,
        SLOT_CONTROL,
        SLOT_ORDERBY2,
        SLOT_ORDERBY,
        SLOT_MESSAGE,
        SLOT_RETURNSTATUS,
        SLOT_CURINFO,
        SLOT_MSG,
        SLOT_OPTIONCMD,
        SLOT_GROUP_FORMAT,
        SLOT_COUNT,
    };
    void store(Slot slot, TDSToken* token, int keep);
    void releaseSlots();
    void clearState();

    // Atomic: a cancel from another thread reads it while the command's
    // call may attach the command elsewhere.
    std::atomic<TDSClientAPI*> m_session{nullptr};
    TDSCommandOwner* m_owner = nullptr;
    TDSToken* m_outgoing = nullptr; // oldest first
    TDSTextPointer* m_textPointer = nullptr;
    char m_name[10] = {};
    TDSToken* m_slots[SLOT_COUNT] = {};
    TDSDataToken* m_rowData = nullptr; // the row slot, typed
    TDSComputeCollection m_computes;
    TDSReturnValueCollection m_returnValues;
};

// The cursor's last fetch answer, read whole into one block with room for
// every row it was asked for, brought fewer: the cursor's rows have ended.
inline bool tdsCursorAnswerWasLast(const TDSCMDStatement* c)
{
    const TDSDataToken* row = c->rowData();
    const auto asked = static_cast<uint32_t>(c->fetchAnswerRows);
    return row != nullptr && row->isBlock() && row->blockEndState() == TDS_END && row->rowSlots() >= asked &&
           row->rowsInBlock() < asked && (c->doneStatus & (TDS_DONE_ERROR | TDS_DONE_ATTN)) == 0;
}
