// The command object: construction, attach and reset, the token slots and
// their reference discipline, the outgoing token list, the compute and
// return-value collections, and the accessors the session's operations use.
#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/command/TDSCommandInternal.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSCursorToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDataToken.h"
#include "tds/token/TDSDynamicToken.h"
#include "tds/token/TDSInfoToken.h"
#include "tds/token/TDSNameToken.h"

#include <cstring>
#include <utility>

namespace {

// Initial room of the two collections.
constexpr uint32_t COMPUTE_ROOM = 5;
// Room for the first allocation. growFor doubles from there, so this collection holds 10, 20, then
// 40 pointers, and the computes 5, 10, then 20.
constexpr uint32_t RETURN_VALUE_ROOM = 10;


// Puts a token into a container slot and takes over the caller's reference; no addRef is made
// here. A null token empties the slot, which is how the container's destructor lets go of its
// tokens.
void replace(TDSToken*& slot, TDSToken* token)
{
    if (slot == token) {
        // The same token stored again: the slot keeps one reference.
        if (token != nullptr)
            token->release();
        return;
    }
    if (slot != nullptr)
        slot->release();
    slot = token;
}

// Grows a pointer array to hold one more element. False out of memory.
template <typename T>
bool growFor(T**& items, uint32_t count, uint32_t& capacity, uint32_t initial)
{
    // A free place is left, so nothing moves. With capacity 5, the sixth element (count 5) is the
    // first to go past this test.
    if (count < capacity)
        return true;
    uint32_t grown = capacity == 0 ? initial : capacity * 2;
    T** p = items;
    // The reallocation works on a copy of the pointer. items and capacity change after it
    // succeeds, so a failed growth leaves the collection's fields as they were.
    if (ramRealloc(&p, static_cast<std::size_t>(grown) * sizeof(T*)) != VO_OK)
        return false;
    items = p;
    capacity = grown;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Compute containers and the two collections

TDSComputeContainer::TDSComputeContainer(uint16_t computeId) : m_computeId(computeId) {}

// Drops the row first, then its format, then the names: the reverse of the order in which add,
// attachAltFmt and attachAltRow put them in.
TDSComputeContainer::~TDSComputeContainer()
{
    setAltRowToken(nullptr);
    setAltFmtToken(nullptr);
    setAltNameToken(nullptr);
}

void TDSComputeContainer::setAltNameToken(TDSToken* token)
{
    replace(m_altName, token);
}

void TDSComputeContainer::setAltFmtToken(TDSToken* token)
{
    replace(m_altFmt, token);
}

void TDSComputeContainer::setAltRowToken(TDSToken* token)
{
    replace(m_altRow, token);
}

TDSComputeCollection::TDSComputeCollection() = default;

// clear deletes the containers but leaves the pointer array allocated, so the array is freed
// separately here.
TDSComputeCollection::~TDSComputeCollection()
{
    clear();
    ramFree(m_items);
}

// Opens the compute result that an ALTNAME announces. The token's reference is consumed whether
// this succeeds or runs out of memory. The container answered stays the collection's: a later add
// of the same id, or clear, deletes it.
TDSComputeContainer* TDSComputeCollection::add(TDSToken* altName)
{
    if (altName == nullptr)
        return nullptr;
    // The cast is not checked, so the caller must pass an ALTNAME token and no other class.
    const uint16_t id = static_cast<TDSALTNameToken*>(altName)->computeId();
    // A second ALTNAME of one id starts that compute result over.
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_items[i]->computeId() == id) {
            delete m_items[i];
            // The later containers move down one place and keep their order: with ids 1, 2, 3,
            // adding 2 again leaves 1, 3 and then puts the new 2 last.
            for (uint32_t k = i + 1; k < m_count; ++k)
                m_items[k - 1] = m_items[k];
            --m_count;
            // Stopping at the first match is enough, because this removal keeps the ids in the
            // collection unique.
            break;
        }
    }
    auto* c = new TDSComputeContainer(id);
    // Any earlier container of this id is already gone at this point, so when memory runs out the
    // id has no container, and a later attachAltFmt or attachAltRow for it answers -1.
    if (c == nullptr || !growFor(m_items, m_count, m_capacity, COMPUTE_ROOM)) {
        delete c;
        altName->release();
        return nullptr;
    }
    c->setAltNameToken(altName);
    m_items[m_count++] = c;
    return c;
}

// Null means that no ALTNAME of this id was added since the last clear. The pointer is borrowed
// from the collection.
TDSComputeContainer* TDSComputeCollection::find(uint16_t computeId) const
{
    for (uint32_t i = 0; i < m_count; ++i) {
        if (m_items[i]->computeId() == computeId)
            return m_items[i];
    }
    return nullptr;
}

// Deleting a container releases its name, format and row tokens. The array and its capacity stay
// for the next results.
void TDSComputeCollection::clear()
{
    for (uint32_t i = 0; i < m_count; ++i)
        delete m_items[i];
    m_count = 0;
}

TDSReturnValueCollection::TDSReturnValueCollection() = default;

TDSReturnValueCollection::~TDSReturnValueCollection()
{
    clear();
    ramFree(m_items);
}

// Takes over the caller's reference: it is kept in the array, or released when the array cannot
// grow. Answers 0, -1 for a null token, or -2 out of memory. Order of arrival is kept.
int TDSReturnValueCollection::append(TDSToken* returnValue)
{
    if (returnValue == nullptr)
        return -1;
    if (!growFor(m_items, m_count, m_capacity, RETURN_VALUE_ROOM)) {
        returnValue->release();
        return -2;
    }
    m_items[m_count++] = returnValue;
    return 0;
}

// Gives back the one reference that append took for each entry; the array itself is kept for
// reuse.
void TDSReturnValueCollection::clear()
{
    for (uint32_t i = 0; i < m_count; ++i)
        m_items[i]->release();
    m_count = 0;
}

// ---------------------------------------------------------------------------
// The command

TDSCMDStatement::TDSCMDStatement() = default;

TDSCMDStatement::~TDSCMDStatement()
{
    // The reset empties the read-ahead command too, its share of this
    // command's cursor answer let go first: it closes nothing.
    reset();
    if (aheadCommand != nullptr) {
        // Detaching first leaves the read-ahead command without a session, so the reset in its own
        // destructor skips the branch that closes cursors and deallocates statements on the
        // server.
        aheadCommand->attach(nullptr);
        delete aheadCommand;
    }
}

void TDSCMDStatement::attach(TDSClientAPI* session)
{
    // A fetch sent ahead on the session left is read there first.
    if (session != m_session && (aheadState != 0 || aheadCommand != nullptr))
        tdscmd::dropReadAhead(this);
    // Like the read-ahead drop above, this must run while m_session still names the old session;
    // the assignment below comes last for that reason.
    if (session != m_session)
        tdscmd::forgetOpenAnswer(this);
    // A number of another session's requests means nothing on this one.
    if (session != m_session)
        requestSerial.store(0, std::memory_order_release);
    m_session = session;
    // A copy taken at attach time. prepareForResults reads this copy, not the session, to decide
    // whether the row count is cleared.
    sessionOptionWord = session != nullptr ? session->optionWord : 0;
}

// The owner's time-out, or the bound of the session's running connection
// call when that comes first.
uint32_t TDSCMDStatement::queryTimeoutSeconds() const
{
    // 0 means no limit, so it must not win as the smaller number: own 0 and bound 5 give 5, own 10
    // and bound 5 give 5, own 3 and bound 5 give 3.
    uint32_t own = m_owner != nullptr ? m_owner->queryTimeoutSeconds() : 0;
    const TDSClientAPI* s = m_session.load();
    const TDSCommandOwner* bound = s != nullptr ? s->callBound.load(std::memory_order_acquire) : nullptr;
    // When the running connection call belongs to this command's own owner, its limit was already
    // taken above.
    if (bound != nullptr && bound != m_owner) {
        const uint32_t b = bound->queryTimeoutSeconds();
        if (b != 0 && (own == 0 || b < own))
            own = b;
    }
    return own;
}

// Follows the rule of queryTimeoutSeconds for deadlines: 0 is none, and of two that are set the
// earlier one counts.
uint64_t TDSCMDStatement::queryDeadlineMs()
{
    uint64_t own = m_owner != nullptr ? m_owner->queryDeadlineMs() : 0;
    TDSClientAPI* s = m_session.load();
    TDSCommandOwner* bound = s != nullptr ? s->callBound.load(std::memory_order_acquire) : nullptr;
    if (bound != nullptr && bound != m_owner) {
        const uint64_t b = bound->queryDeadlineMs();
        if (b != 0 && (own == 0 || b < own))
            own = b;
    }
    return own;
}

// Passes a time-out to the owner, which decides what to cancel. A command without an owner ignores
// the call.
void TDSCMDStatement::cancelOwningStatement()
{
    if (m_owner != nullptr)
        m_owner->queryTimedOut();
}

void TDSCMDStatement::makeName()
{
    // Names are made by the session, so a detached command keeps the name it has.
    if (m_session != nullptr) {
        m_session.load()->makeName(m_name);
        cursorNameHeld = 0;
    }
}

// Sets plain fields and releases nothing. reset therefore calls it last, after the tokens, the
// collections and the outgoing list have been emptied.
void TDSCMDStatement::clearState()
{
    parameterCount = 0;
    rowsFetched = 0;
    currentComputeId = 0;
    doneTranState = 0;
    doneStatus = 0;
    doneToken = 0;
    failureNoted = 0;
    lastResultCode = 0;
    lastResultToken = 0;
    currentToken = 0;
    countPerStatement = 0;
    hasReturnStatus = 0;
    hasReturnValues = 0;
    hasTableNames = 0;
    paramsAfterReturnStatus = 0;
    moreSeen = 0;
    rowLimit = 0;
    rowPending = 0;
    blockTokenUnread = 0;
    lastDynamicOperation = 0;
    rowCount = -1;
    // This value and the 0 in rowsPerBlock mean "not set on the command": getFetchMode and
    // getRowsPerBlock then answer with the session's settings.
    fetchMode = TDS_FETCH_SESSION_DEFAULT;
    rowsPerBlock = 0;
    readAheadRows = 0;
    growFetchRows = 0;
    heldFetchResult = 0;
    aheadState = 0;
    aheadResult = 0;
    aheadCut = 0;
    aheadLost = 0;
    state = TDS_CMD_READY;
    formatChanged = 1;
}

// The order matters: the read-ahead goes first, then the server objects while the slots still hold
// the cursor and dynamic tokens that identify them, then the local tokens, and the plain fields
// last. Without a session only the local side is cleared.
void TDSCMDStatement::reset()
{
    if (aheadState != 0 || aheadCommand != nullptr)
        tdscmd::dropReadAhead(this);
    tdscmd::forgetOpenAnswer(this);
    if (m_session != nullptr) {
        // Server objects of this command go first: an open cursor is closed
        // and deallocated, a prepared statement deallocated.
        // A lost session has none left, and the error that lost it stands
        // alone: nothing is tried on it.
        const auto lost = [this] { return (m_session.load()->state & TDS_STATE_DEAD) != 0; };
        // getCursorStatus answers 0 for cursor information that carries no status, so such a
        // cursor counts as still allocated and is closed too.
        if (m_slots[SLOT_CURINFO] != nullptr && (getCursorStatus() & TDS_CURSOR_DEALLOCATED) == 0 && !lost()) {
            // Requests queued earlier and not sent are dropped, so that the list is empty when the
            // close is built. The deallocation below does the same.
            clearOutgoing();
            // A close that failed (its deadline passed, the session was
            // busy) leaves the cursor to the session's next request, as a
            // cut one does: the command lets go of it here.
            if (m_session.load()->tdsCursor(this, TDS_TOKEN_CURCLOSE, nullptr, 0,
                                            {.options = TDS_CURCLOSE_DEALLOCATE}) < 0)
                m_session.load()->noteOrphanCursor(m_name);
        }
        // lost() is asked again because the cursor close above may itself have lost the session.
        if (getDynamicToken() != nullptr && !lost()) {
            clearOutgoing();
            m_session.load()->tdsDynamic(this, TDS_DYN_DEALLOCATE, nullptr, 1);
        }
    }
    ramFree(m_textPointer);
    // textPointerRecord allocates when this is null, so the pointer must not outlive the freed
    // block.
    m_textPointer = nullptr;
    clearOutgoing();
    m_computes.clear();
    m_returnValues.clear();
    releaseSlots();
    clearState();
}

// Takes over the reply that another command has read. Tokens are swapped, not copied, so no
// reference count changes; this command's former tokens end up in from, which releases them in its
// own time.
void TDSCMDStatement::adoptReply(TDSCMDStatement& from)
{
    std::swap(m_slots[SLOT_ROW], from.m_slots[SLOT_ROW]);
    // m_rowData is the typed view of SLOT_ROW and has to move together with it.
    std::swap(m_rowData, from.m_rowData);
    std::swap(m_slots[SLOT_ROW_FORMAT], from.m_slots[SLOT_ROW_FORMAT]);
    // The cursor information stays where it is when from has none, or when both commands hold the
    // same token, each with its own reference.
    if (from.m_slots[SLOT_CURINFO] != nullptr && from.m_slots[SLOT_CURINFO] != m_slots[SLOT_CURINFO])
        std::swap(m_slots[SLOT_CURINFO], from.m_slots[SLOT_CURINFO]);
    currentToken = from.currentToken;
    lastResultToken = from.lastResultToken;
    lastResultCode = from.lastResultCode;
    doneStatus = from.doneStatus;
    doneTranState = from.doneTranState;
    doneToken = from.doneToken;
    rowCount = from.rowCount;
    replyEnded = from.replyEnded;
    rowPending = from.rowPending;
    blockTokenUnread = from.blockTokenUnread;
    replyCut = from.replyCut;
    formatChanged = from.formatChanged;
    moreSeen = from.moreSeen;
    state = from.state;
    // Rows add up over replies, and from is set to 0 so that none is counted twice: 100 here and
    // 50 there become 150 and 0.
    rowsFetched += from.rowsFetched;
    from.rowsFetched = 0;
}

void TDSCMDStatement::releaseSlots()
{
    // Cleared before the slots, because it points to the token in SLOT_ROW and holds no reference
    // of its own.
    m_rowData = nullptr;
    for (TDSToken*& t : m_slots) {
        if (t != nullptr) {
            TDSToken* held = t;
            // The slot is emptied before the release, so it does not point to a token that may
            // already be back in its pool or deleted.
            t = nullptr;
            held->release();
        }
    }
}

// Clears what the last reply left before the next one is read. Formats, rows and cursor
// information stay in their slots, unlike in reset.
void TDSCMDStatement::prepareForResults()
{
    if (getFetchMode() == TDS_FETCH_INLINE || m_session == nullptr)
        formatChanged = 1;
    lastResultToken = 0;
    doneTranState = 0;
    doneStatus = 0;
    doneToken = 0;
    lastResultCode = 0;
    // With a non-zero option word the row count of the previous reply remains readable.
    if (sessionOptionWord == 0)
        rowCount = -1;
    // Drops the previous message, so getLastMessageNumber answers -1 until another message has
    // been stored and parsed.
    store(SLOT_MESSAGE, nullptr, 0);
    moreSeen = 0;
    aheadLost = 0;
    // A dynamic statement stays prepared on the server while its reply's
    // later results are read: the next execution runs it again.
    if (state != TDS_CMD_DYNAMIC_READY)
        state = TDS_CMD_READY;
}

// Made at first use and zeroed; null when memory runs out. The command owns the record and reset
// frees it, so the pointer must not be kept past a reset.
TDSTextPointer* TDSCMDStatement::textPointerRecord()
{
    if (m_textPointer == nullptr) {
        m_textPointer = static_cast<TDSTextPointer*>(ramAlloc(sizeof(TDSTextPointer)));
        if (m_textPointer != nullptr)
            std::memset(m_textPointer, 0, sizeof(TDSTextPointer));
    }
    return m_textPointer;
}

// ---------------------------------------------------------------------------
// Accessors

int32_t TDSCMDStatement::getFetchMode() const
{
    // The command's own mode wins, then the session's default; a command without a session fetches
    // inline.
    if (fetchMode != TDS_FETCH_SESSION_DEFAULT)
        return fetchMode;
    return m_session != nullptr ? m_session.load()->fetchModeDefault : TDS_FETCH_INLINE;
}

int32_t TDSCMDStatement::getRowsPerBlock() const
{
    // A value of 20 on the command gives 20, 0 gives the session's number, and without a session
    // the answer is 50.
    if (rowsPerBlock != 0)
        return rowsPerBlock;
    return m_session != nullptr ? m_session.load()->rowsPerBlock : 50;
}

int32_t TDSCMDStatement::getLastMessageNumber() const
{
    auto* m = static_cast<TDSEEDToken*>(m_slots[SLOT_MESSAGE]);
    // A message token that has not been parsed has no number to give and counts as no message.
    return m != nullptr && m->parsed() ? m->messageNumber() : -1;
}

TDSToken* TDSCMDStatement::getDynamicToken() const
{
    // The DYNAMIC2 slot, filled by setDynamicToken, goes before the DYNAMIC slot, filled by
    // setDynamicAnswerToken.
    return m_slots[SLOT_DYNAMIC2] != nullptr ? m_slots[SLOT_DYNAMIC2] : m_slots[SLOT_DYNAMIC];
}

uint16_t TDSCMDStatement::getCursorStatus() const
{
    auto* info = static_cast<TDSCURInfoToken*>(m_slots[SLOT_CURINFO]);
    // No cursor information reads as deallocated, so callers can test that one bit without asking
    // first whether there is a cursor.
    if (info == nullptr)
        return TDS_CURSOR_DEALLOCATED;
    return info->statusPointer() != nullptr ? info->status() : 0;
}

uint32_t TDSCMDStatement::getCursorId() const
{
    // A deallocated cursor's id is no longer the server's: the next cursor
    // of the command is addressed by its name until the server gives it one.
    auto* info = static_cast<TDSCURInfoToken*>(m_slots[SLOT_CURINFO]);
    if (info == nullptr || (getCursorStatus() & TDS_CURSOR_DEALLOCATED) != 0)
        return 0;
    return info->cursorId();
}

int32_t TDSCMDStatement::getResultStatus() const
{
    // For tokens that carry data, the state kept in the data token answers; for the others it is
    // the last result code.
    if (currentToken == TDS_TOKEN_ROW || currentToken == TDS_TOKEN_ALTROW || currentToken == TDS_TOKEN_PARAMS) {
        const TDSDataToken* data = getDataToken(0);
        if (data == nullptr)
            return TDS_ROW_STATE_ROW;
        int32_t s = data->rowState();
        // A data token may still say "result" after the reading has ended; the end then takes
        // precedence. Its other states are passed on unchanged.
        if (s == TDS_ROW_STATE_RESULT && lastResultCode == TDS_END)
            return TDS_END;
        return s;
    }
    return lastResultCode;
}

TDSComputeContainer* TDSCMDStatement::findComputeContainer(uint16_t computeId) const
{
    return m_computes.find(computeId);
}

// Finds the format that describes the current token. The answer is borrowed, with no reference
// added. A non-zero column also makes it the format's current column; 0 leaves the position alone.
TDSToken* TDSCMDStatement::getFormatToken(uint32_t column, uint16_t computeId)
{
    TDSToken* format = nullptr;
    switch (currentToken) {
    case TDS_TOKEN_ROWFMT:
    case TDS_TOKEN_ROWFMT2:
    case TDS_TOKEN_ROW:
        format = m_slots[SLOT_ROW_FORMAT];
        break;
    case TDS_TOKEN_COLNAME:
    case TDS_TOKEN_COLFMT:
        format = m_slots[SLOT_ROW_FORMAT];
        // A COLFMT takes its column names from the separate COLNAME token, so the two are linked
        // before the format is handed out.
        if (format != nullptr && format->tokenByte() == TDS_TOKEN_COLFMT)
            static_cast<TDSDataFmtToken*>(format)->linkColumnNames(
                static_cast<TDSCOLNameToken*>(m_slots[SLOT_COLNAME]));
        break;
    // Compute rows keep their formats by id, where 0 stands for the current compute id. This case
    // returns directly, so column has no effect on it.
    case TDS_TOKEN_ALTROW: {
        TDSComputeContainer* c = m_computes.find(computeId != 0 ? computeId : currentComputeId);
        return c != nullptr ? c->altFmtToken() : nullptr;
    }
    case TDS_TOKEN_PARAMS:
        format = m_slots[SLOT_RECEIVED_PARAM_FORMAT];
        break;
    case TDS_TOKEN_MSG: {
        auto* msg = static_cast<TDSMSGToken*>(m_slots[SLOT_MSG]);
        format = msg != nullptr ? msg->paramFormat() : nullptr;
        break;
    }
    default:
        return nullptr;
    }
    // The cast needs a row or parameter format class. The byte is tested first, and ALTFMT is left
    // out although it may count as a format byte.
    if (format != nullptr && column != 0 && tdsIsFormatByte(format->tokenByte()) &&
        format->tokenByte() != TDS_TOKEN_ALTFMT)
        static_cast<TDSDataFmtToken*>(format)->setCurrentColumn(column);
    return format;
}

// Finds the data that belongs to the current token, as getFormatToken does for formats; a compute
// id of 0 again means the current one. The answer is borrowed, and null when the current token has
// no data.
TDSDataToken* TDSCMDStatement::getDataToken(uint16_t computeId) const
{
    TDSToken* data = nullptr;
    switch (currentToken) {
    case TDS_TOKEN_MSG: {
        auto* msg = static_cast<TDSMSGToken*>(m_slots[SLOT_MSG]);
        data = msg != nullptr ? msg->paramData() : nullptr;
        break;
    }
    case TDS_TOKEN_ROW:
        data = m_slots[SLOT_ROW];
        break;
    case TDS_TOKEN_ALTROW: {
        TDSComputeContainer* c = m_computes.find(computeId != 0 ? computeId : currentComputeId);
        data = c != nullptr ? c->altRowToken() : nullptr;
        break;
    }
    case TDS_TOKEN_PARAMS:
        data = m_slots[SLOT_RECEIVED_PARAMS];
        break;
    default:
        return nullptr;
    }
    // Only the data classes are handed out as data tokens.
    if (data == nullptr || tdsAsDataToken(data) == nullptr)
        return nullptr;
    return static_cast<TDSDataToken*>(data);
}

void TDSCMDStatement::markCurrentRowState(int32_t rowState)
{
    // Marks the same data token that getResultStatus reads; without one the mark is dropped.
    TDSDataToken* data = getDataToken(0);
    if (data != nullptr)
        data->setRowState(rowState);
}

// ---------------------------------------------------------------------------
// Outgoing list (oldest first; each queued token holds a reference of the
// list)

bool TDSCMDStatement::isQueued(const TDSToken* token) const
{
    // Compares addresses, not contents. The link lives inside the token, so a token can stand in
    // the list just once, and appendToken has to ask this first.
    for (const TDSToken* t = m_outgoing; t != nullptr; t = t->next()) {
        if (t == token)
            return true;
    }
    return false;
}

uint32_t TDSCMDStatement::queuedCount() const
{
    uint32_t n = 0;
    for (const TDSToken* t = m_outgoing; t != nullptr; t = t->next())
        ++n;
    return n;
}

// Puts a token last in the list. The caller keeps its own reference, since the list adds one for
// itself. Appending A to A, B, C gives B, C, A with the counts unchanged.
void TDSCMDStatement::appendToken(TDSToken* token)
{
    if (token == nullptr)
        return;
    if (isQueued(token)) {
        // Moved to the end: unlinked, the list's reference kept.
        if (m_outgoing == token) {
            m_outgoing = token->next();
        } else {
            TDSToken* p = m_outgoing;
            // No null test is needed: isQueued has found the token and it is not the head, so some
            // token before it links to it.
            while (p->next() != token)
                p = p->next();
            p->setNext(token->next());
        }
    } else {
        token->addRef();
    }
    // Must come before the search for the last token: a moved token that still linked to its old
    // successor would close the list into a ring, and the search would not end.
    token->setNext(nullptr);
    if (m_outgoing == nullptr) {
        m_outgoing = token;
        return;
    }
    TDSToken* last = m_outgoing;
    while (last->next() != nullptr)
        last = last->next();
    last->setNext(token);
}

// Null for an empty list. The token stays queued and the answer carries no reference.
TDSToken* TDSCMDStatement::newestToken() const
{
    TDSToken* t = m_outgoing;
    while (t != nullptr && t->next() != nullptr)
        t = t->next();
    return t;
}

// The list's reference passes to the caller, who must release it, as clearOutgoing does.
TDSToken* TDSCMDStatement::dropOldestToken()
{
    TDSToken* t = m_outgoing;
    if (t == nullptr)
        return nullptr;
    m_outgoing = t->next();
    t->setNext(nullptr);
    return t;
}

void TDSCMDStatement::clearOutgoing()
{
    while (TDSToken* t = dropOldestToken()) {
        t->setSendFlags(0);
        // The list's reference is still held here, so t stays valid while the parameter slots let
        // go of it; the release below comes last.
        if (t == m_slots[SLOT_PARAM_FORMAT])
            store(SLOT_PARAM_FORMAT, nullptr, 0);
        if (t == m_slots[SLOT_PARAMS])
            store(SLOT_PARAMS, nullptr, 0);
        t->release();
    }
    // A kept-back close queued here and never sent leaves its cursor.
    if (carriedClose[0] != 0) {
        if (m_session != nullptr)
            m_session.load()->noteOrphanCursor(carriedClose);
        // Emptying the name keeps a second clearOutgoing from reporting the same cursor again.
        carriedClose[0] = 0;
    }
}

// ---------------------------------------------------------------------------
// Slots

void TDSCMDStatement::store(Slot slot, TDSToken* token, int keep)
{
    // The slot takes over the caller's reference. keep matters just for a token already held: with
    // references of slot and caller, keep 0 drops the count from 2 to 1. A caller that passes the
    // held token back without a new reference must set keep, or the slot's own reference is lost.
    TDSToken*& held = m_slots[slot];
    if (held == token) {
        // The same token again keeps the slot's one reference; without
        // keep the caller's new reference is dropped in its place.
        if (token != nullptr && keep == 0)
            token->release();
        return;
    }
    TDSToken* old = held;
    held = token;
    // Refreshes the typed view of the row at each store that changes this slot, so the row path
    // needs no look-up of the token's class.
    if (slot == SLOT_ROW)
        m_rowData = tdsAsDataToken(token);
    if (old != nullptr)
        old->release();
}

// As with the setters below, the caller's reference goes to the slot, and null empties it.
void TDSCMDStatement::setParamFormatToken(TDSToken* token) { store(SLOT_PARAM_FORMAT, token, 0); }
void TDSCMDStatement::setParamsToken(TDSToken* token, int keep) { store(SLOT_PARAMS, token, keep); }
void TDSCMDStatement::setReceivedParamFormatToken(TDSToken* token) { store(SLOT_RECEIVED_PARAM_FORMAT, token, 0); }
void TDSCMDStatement::setReceivedParamsToken(TDSToken* token, int keep) { store(SLOT_RECEIVED_PARAMS, token, keep); }
void TDSCMDStatement::setRowFormatToken(TDSToken* token) { store(SLOT_ROW_FORMAT, token, 0); }

// Answers the held row format when the one just read is a different object with the same token
// byte and the same body, so that a repeated format can be recognised. The answer is borrowed, and
// read is not released.
TDSToken* TDSCMDStatement::heldFormatLike(const TDSToken* read) const
{
    const TDSToken* held = m_slots[SLOT_ROW_FORMAT];
    if (held == nullptr || read == nullptr || held == read || held->tokenByte() != read->tokenByte() ||
        held->bodyLength() != read->bodyLength() || held->bodyStart() == nullptr || read->bodyStart() == nullptr)
        return nullptr;
    // Equal lengths were checked above, so the comparison stays within both bodies.
    if (std::memcmp(held->bodyStart(), read->bodyStart(), read->bodyLength()) != 0)
        return nullptr;
    return m_slots[SLOT_ROW_FORMAT];
}
void TDSCMDStatement::setGroupFormatToken(TDSToken* token) { store(SLOT_GROUP_FORMAT, token, 0); }
void TDSCMDStatement::setRowToken(TDSToken* token, int keep) { store(SLOT_ROW, token, keep); }
void TDSCMDStatement::setColNameToken(TDSToken* token) { store(SLOT_COLNAME, token, 0); }
void TDSCMDStatement::setControlToken(TDSToken* token) { store(SLOT_CONTROL, token, 0); }
void TDSCMDStatement::setMessageToken(TDSToken* token) { store(SLOT_MESSAGE, token, 0); }
// SLOT_MSG holds a MSG token with its parameters; SLOT_MESSAGE above holds the server message that
// getLastMessageNumber reads.
void TDSCMDStatement::setMsgToken(TDSToken* token) { store(SLOT_MSG, token, 0); }
void TDSCMDStatement::setReturnStatusToken(TDSToken* token) { store(SLOT_RETURNSTATUS, token, 0); }
void TDSCMDStatement::setCursorInfoToken(TDSToken* token) { store(SLOT_CURINFO, token, 0); }

bool TDSCMDStatement::noteHeldCursor()
{
    TDSClientAPI* s = m_session.load();
    if (s == nullptr)
        return true;
    // The cursor is noted under the owner when there is one, otherwise under the command itself.
    // The id passed is 0 as long as the server has given none.
    const void* key = m_owner != nullptr ? static_cast<const void*>(m_owner) : static_cast<const void*>(this);
    return s->noteCursorId(this, key, getCursorId());
}
void TDSCMDStatement::setOptionCmdToken(TDSToken* token) { store(SLOT_OPTIONCMD, token, 0); }
void TDSCMDStatement::setDynamicAnswerToken(TDSToken* token) { store(SLOT_DYNAMIC, token, 0); }
// Fills the slot that getDynamicToken looks at first, and whose token makes reset deallocate the
// statement.
void TDSCMDStatement::setDynamicToken(TDSToken* token) { store(SLOT_DYNAMIC2, token, 0); }

void TDSCMDStatement::setTabNameToken(TDSToken* token)
{
    store(SLOT_TABNAME, token, 0);
    // Stays set until clearState.
    hasTableNames = 1;
}

void TDSCMDStatement::setOrderByToken(TDSToken* token, int isOrderBy2)
{
    // Both slots are emptied first, so at most one of the two kinds is held. A token handed in
    // again survives this through the caller's own reference.
    store(SLOT_ORDERBY, nullptr, 0);
    store(SLOT_ORDERBY2, nullptr, 0);
    store(isOrderBy2 != 0 ? SLOT_ORDERBY2 : SLOT_ORDERBY, token, 0);
}

// Joins a compute format to the container that its ALTNAME opened, so the ALTNAME has to be added
// first. The reference is consumed in either case; -1 means a null token or an unknown id.
int TDSCMDStatement::attachAltFmt(TDSToken* altFmt)
{
    if (altFmt == nullptr)
        return -1;
    auto* fmt = static_cast<TDSAltFmtToken*>(altFmt);
    TDSComputeContainer* c = m_computes.find(fmt->computeId());
    if (c == nullptr) {
        altFmt->release();
        return -1;
    }
    // The compute columns take their names from the ALTNAME of the id.
    fmt->linkAltName(static_cast<TDSALTNameToken*>(c->altNameToken()));
    // A format attached earlier for this id is released by the container.
    c->setAltFmtToken(altFmt);
    return 0;
}

int TDSCMDStatement::attachAltRow(TDSToken* altRow)
{
    if (altRow == nullptr)
        return -1;
    TDSComputeContainer* c = m_computes.find(altRow->computeId());
    // A compute row needs its format as well as its names, so a row that comes before its ALTFMT
    // is released and refused with -1.
    if (c == nullptr || c->altFmtToken() == nullptr) {
        altRow->release();
        return -1;
    }
    // The container keeps one row, so the previous row of this id is released here.
    c->setAltRowToken(altRow);
    return 0;
}

// ---------------------------------------------------------------------------
// Session hooks of the command layer

int TDSClientAPI::createCommand(TDSCMDStatement** out)
{
    // The new command is not attached to this session and no pointer to it is kept here, so the
    // caller must attach it and later delete it.
    if (out == nullptr)
        return -1;
    *out = new TDSCMDStatement();
    return *out != nullptr ? 0 : -2;
}

void TDSClientAPI::onTransactionAborted() {}
