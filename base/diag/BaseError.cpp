// Handle diagnostics: the record class and its two static records, the
// handle list with its deferred warnings and call bracket, and the posting
// functions of the framework.
#include "base/diag/BaseError.h"
#include "base/baseconn.h"
#include "vo/VoResourceModule.h"

#include <new>

// ---------------------------------------------------------------------------
// Records

BaseError::~BaseError() = default;

BaseError* baseOutOfMemoryError()
{
    // The record is built in static storage by placement new, so no destructor is registered for
    // it and handing it out needs no allocation. The whole process shares this one object, so it
    // must not be deleted.
    alignas(BaseError) static unsigned char storage[sizeof(BaseError)];
    static BaseError* error = new (storage) BaseError(VoError::KIND_OUT_OF_MEMORY);
    return error;
}

BaseError* baseFallbackError()
{
    alignas(BaseError) static unsigned char storage[sizeof(BaseError)];
    static BaseError* error = new (storage) BaseError(VoError::KIND_FALLBACK);
    return error;
}

namespace {

// Units a connection's driver message may fill (its buffer is 512 bytes).
constexpr std::size_t kDriverMessageUnits = 256;

// Built at load like the runtime's own statics; never destroyed, since any
// thread may still hold one when the process ends.
[[maybe_unused]] BaseError* const g_builtAtLoad[2] = {baseOutOfMemoryError(), baseFallbackError()};

// Null for a null list and for a list that is not a handle list; baseDriverText then goes to the
// resource library.
BaseConnection* connectionOf(VoErrorList* list)
{
    auto* handleList = dynamic_cast<BaseErrorList*>(list);
    return handleList != nullptr ? handleList->connection() : nullptr;
}

// The template of an error: the driver's own messages come through the
// list's connection; without one (or when it has no text) they, like every
// other message, come from the resource library.
void loadTemplate(VoErrorList* list, uint16_t errorIndex, uint16_t messageNumber, char16_t* text)
{
    text[0] = 0;
    if (baseIsDriverMessage(messageNumber)) {
        baseDriverText(connectionOf(list), messageNumber, text, VO_RESOURCE_STRING_UNITS);
        return;
    }
    // Message number 0 selects the index's default text: index 60 loads string 60 + 149 = 209.
    uint32_t number = messageNumber != 0 ? messageNumber : uint32_t{errorIndex} + BASE_DIAG_TEXT_OFFSET;
    voLoadMessageW(number, text, VO_RESOURCE_STRING_UNITS);
}

// Adds a record made for a given list; a record the list cannot take is
// deleted and counted as out of memory.
VoError* addTo(VoErrorList* list, VoError* error)
{
    // A null record means that it could not be made. The caller still gets a record back, so
    // chained calls on the result have an object to work on.
    if (error == nullptr)
        return list->fallbackError();
    if (list->add(error) != VO_OK) {
        // The static records are not heap objects, so they are exempt from the delete.
        if (!error->isStatic())
            delete error;
        list->markOutOfMemory();
        return list->fallbackError();
    }
    return error;
}

VoError* postServer(uint16_t sqlStateId, int32_t nativeCode, const char* text, uint32_t encoding,
                    uint32_t warning)
{
    VoErrorList* list = VoErrorList::current();
    // With no list current on the thread there is nowhere to record the message; the caller gets
    // the shared fallback record.
    if (list == nullptr)
        return baseFallbackError();
    return voAddError(list->newError(0, text, encoding, warning, sqlStateId, nativeCode));
}

} // namespace

std::size_t baseDriverText(BaseConnection* connection, uint32_t number, char16_t* buffer, std::size_t units)
{
    if (buffer == nullptr || units == 0)
        return 0;
    buffer[0] = 0;
    // The connection is not told the buffer's size, so it is asked only when its longest message
    // fits. A buffer of 100 units goes straight to the resource library.
    if (connection != nullptr && units >= kDriverMessageUnits) {
        // An empty text counts as no text, even when the call succeeds.
        if (connection->driverMessageW(number, buffer) == VO_OK && buffer[0] != 0) {
            std::size_t n = 0;
            while (buffer[n] != 0)
                ++n;
            return n;
        }
        buffer[0] = 0;
    }
    return voLoadMessageW(number, buffer, units);
}

// ---------------------------------------------------------------------------
// BaseErrorList

BaseErrorList::BaseErrorList(BaseConnection* connection) : VoErrorList(connection, 1), m_connection(connection)
{
}

BaseErrorList::~BaseErrorList()
{
    // Warnings still waiting for a next call belong to this list, as does the kept record, which
    // is on no list. The candidate is not deleted here because it is a record of the list itself.
    m_deferred.deleteAll();
    delete m_kept;
}

namespace {

thread_local uint16_t t_cutColumn = 0;

} // namespace

// Saving the previous column lets scopes nest: with column 5 cut inside column 3, current() gives
// 5, then 3 again once the inner scope ends.
BaseCutColumnScope::BaseCutColumnScope(uint16_t column) : m_previous(t_cutColumn)
{
    t_cutColumn = column;
}

BaseCutColumnScope::~BaseCutColumnScope()
{
    t_cutColumn = m_previous;
}

uint16_t BaseCutColumnScope::current()
{
    return t_cutColumn;
}

void BaseErrorList::keepTruncation(VoError* record, uint16_t column)
{
    // The mark is one of the conditions clear() checks before it keeps the record. Row and column
    // are noted now because the caller may change them after posting.
    record->markKeepable();
    m_keepCandidate = record;
    m_candidateColumn = column;
    m_candidateRow = record->row();
    m_candidateField = record->column();
}

VoError* BaseErrorList::takeKeptTruncation(uint16_t column)
{
    // A refusal leaves the kept record waiting for a later cut of its column. An error already on
    // the list also refuses it, unless the list keeps several.
    if (m_kept == nullptr || m_keptColumn != column || (!keepsSeveral() && errorCount() != 0))
        return nullptr;
    VoError* record = m_kept;
    // As the record was when it was tagged: what the caller sets after
    // posting it is set again.
    record->setRow(m_keptRow);
    record->setColumn(m_keptField);
    // If the add fails, m_kept still points to the record, so this object goes on owning it.
    if (add(record) != VO_OK)
        return nullptr;
    // The list owns the record from here; a pointer left in m_kept would lead to a second delete.
    // Marking it as candidate again lets the next clear() keep it once more.
    m_kept = nullptr;
    m_keepCandidate = record;
    m_candidateColumn = column;
    m_candidateRow = m_keptRow;
    m_candidateField = m_keptField;
    return record;
}

VoError* baseReuseKeptTruncation(VoErrorList* list)
{
    const uint16_t column = t_cutColumn;
    // Column 0 means that no cut is under way on this thread, so the warning is to be posted anew.
    if (column == 0 || list == nullptr)
        return nullptr;
    return list->takeKeptTruncation(column);
}

VoError* BaseErrorList::outOfMemoryError()
{
    return baseOutOfMemoryError();
}

VoError* BaseErrorList::fallbackError()
{
    return baseFallbackError();
}

VoError* BaseErrorList::newErrorW(uint16_t messageNumber, const char16_t* text, uint32_t warning,
                                  uint16_t sqlStateId, int32_t nativeCode)
{
    auto* e = new BaseError(messageNumber, text, warning, sqlStateId, nativeCode);
    if (e == nullptr)
        return nullptr;
    // The source is read when the record is made, so the caller need only advance its counter.
    // Rows turn from 0-based to 1-based: 4 is recorded as 5.
    if (rowSource != nullptr)
        e->setRow(static_cast<int32_t>(*rowSource + 1));
    if (columnSource != nullptr)
        e->setColumn(*columnSource);
    return e;
}

// The narrow counterpart of newErrorW, for text in a given encoding; row and column are filled in
// the same way, and the record is not yet on the list.
VoError* BaseErrorList::newError(uint16_t messageNumber, const char* text, uint32_t encoding, uint32_t warning,
                                 uint16_t sqlStateId, int32_t nativeCode)
{
    auto* e = new BaseError(messageNumber, text, encoding, warning, sqlStateId, nativeCode);
    if (e == nullptr)
        return nullptr;
    if (rowSource != nullptr)
        e->setRow(static_cast<int32_t>(*rowSource + 1));
    if (columnSource != nullptr)
        e->setColumn(*columnSource);
    return e;
}

void BaseErrorList::clear()
{
    // The kept truncation warning, when it is all the list holds, goes out
    // of the list and is kept rather than deleted.
    VoError* only = count() == 1 ? element(0) : nullptr;
    // A pending out-of-memory mark counts as a further record, so the warning is not alone then
    // and is cleared with the rest.
    if (only != nullptr && only == m_keepCandidate && only->isKeepable() && only->isWarning() && !outOfMemoryPending()) {
        VoError* record = take(0);
        if (record == only) {
            // One record is kept at a time, so the new one replaces the old, which is deleted only
            // once the new one is off the list.
            delete m_kept;
            m_kept = record;
            m_keptColumn = m_candidateColumn;
            m_keptRow = m_candidateRow;
            m_keptField = m_candidateField;
        }
    }
    // Dropped before the list is emptied, or the pointer could outlive its record.
    m_keepCandidate = nullptr;
    VoErrorList::clear();
    for (uint32_t i = 0; i < m_deferred.count(); ++i) {
        auto* e = static_cast<VoError*>(m_deferred.at(i));
        // The slot is emptied before the record is handed over, because addTo either gives it to
        // the list or deletes it. The deferred warnings are added after the clearing above, which
        // would otherwise remove them.
        m_deferred.setAt(i, nullptr);
        addTo(this, e);
    }
    m_deferred.setCount(0);
}

VoError* BaseErrorList::deferWarning(uint16_t errorIndex, uint16_t messageNumber)
{
    // The text is loaded now, from the present connection, and the record carries the present row
    // and column, not those of the call that reports it.
    VoError* e = baseNewError(this, errorIndex, messageNumber, 1);
    if (e == nullptr)
        return fallbackError();
    if (m_deferred.append(static_cast<VoObject*>(e)) != VO_OK) {
        // Neither the list nor the deferred array took the record, so it is deleted here.
        delete e;
        return fallbackError();
    }
    return e;
}

void BaseErrorList::beginCall(uint16_t function)
{
    // Clearing brings in the warnings deferred by the previous call, so they are on the list
    // before this call posts its own.
    clear();
    pushCurrent();
    functionNumber = function;
}

SQLRETURN BaseErrorList::endCall(SQLRETURN result)
{
    // Only SQL_SUCCESS is changed; an error or SQL_NO_DATA goes through as it came. The function
    // number is left set, as converting 07009 after the call depends on it.
    if (result == SQL_SUCCESS && hasOnlyWarnings())
        result = SQL_SUCCESS_WITH_INFO;
    // Popped only when this list is on top, so that another list made current meanwhile is not
    // taken off in its place.
    if (VoErrorList::current() == this)
        VoErrorList::popCurrent();
    if (count() > 1)
        sort();
    return result;
}

VoError* BaseErrorList::post(uint16_t errorIndex, uint16_t messageNumber, bool warning)
{
    return addTo(this, baseNewError(this, errorIndex, messageNumber, warning ? 1 : 0));
}

bool BaseErrorList::hasErrorIndex(uint16_t errorIndex) const
{
    for (uint32_t i = 0; i < count(); ++i) {
        const VoError* e = element(i);
        // The comparison works on error indexes because baseNewError stores the index as the
        // record's SQLSTATE id.
        if (e != nullptr && !e->isWarning() && e->sqlStateId() == errorIndex)
            return true;
    }
    return false;
}

BaseErrorList* BaseErrorList::current()
{
    return dynamic_cast<BaseErrorList*>(VoErrorList::current());
}

// ---------------------------------------------------------------------------
// Scope

BaseErrorListScope::BaseErrorListScope(VoErrorList& list)
    : m_pushed(VoErrorList::current() != &list && list.pushCurrent() == VO_OK)
{
}

BaseErrorListScope::~BaseErrorListScope()
{
    // The pop names no list and takes off the current one, so nested scopes must end in reverse
    // order. A scope that did not push leaves the list to whoever did.
    if (m_pushed)
        VoErrorList::popCurrent();
}

// ---------------------------------------------------------------------------
// Posting

VoError* baseNewError(VoErrorList* list, uint16_t errorIndex, uint16_t messageNumber, uint32_t warning)
{
    if (list == nullptr)
        return nullptr;
    char16_t text[VO_RESOURCE_STRING_UNITS];
    loadTemplate(list, errorIndex, messageNumber, text);
    // The framework's own messages carry native code 0; server messages bring theirs through
    // postServer.
    return list->newErrorW(messageNumber, text, warning, errorIndex, 0);
}

VoError* basePostError(uint16_t errorIndex, uint16_t messageNumber)
{
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr)
        return baseFallbackError();
    // The record goes to the thread's current list, so a handle's list must have been made current
    // by beginCall, beginCallOn or a scope.
    return voAddError(baseNewError(list, errorIndex, messageNumber, 0));
}

VoError* basePostWarning(uint16_t errorIndex, uint16_t messageNumber)
{
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr)
        return baseFallbackError();
    return voAddError(baseNewError(list, errorIndex, messageNumber, 1));
}

VoError* basePostErrorOn(VoErrorList* list, uint16_t errorIndex, uint16_t messageNumber)
{
    if (list == nullptr)
        return baseFallbackError();
    // Posts on the given list even when another one, or none, is current on the thread.
    return addTo(list, baseNewError(list, errorIndex, messageNumber, 0));
}

VoError* basePostStdError(uint16_t errorIndex)
{
    // Message number 0 makes loadTemplate use the index's default text.
    return basePostError(errorIndex, 0);
}

VoError* basePostStdWarning(uint16_t errorIndex)
{
    return basePostWarning(errorIndex, 0);
}

VoError* basePostServerError(uint16_t sqlStateId, int32_t nativeCode, const char* text, uint32_t encoding)
{
    // The server's text is used as it is, with message number 0 and no template loaded.
    return postServer(sqlStateId, nativeCode, text, encoding, 0);
}

VoError* basePostServerWarning(uint16_t sqlStateId, int32_t nativeCode, const char* text, uint32_t encoding)
{
    return postServer(sqlStateId, nativeCode, text, encoding, 1);
}
