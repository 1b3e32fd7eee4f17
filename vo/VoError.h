// Errors, the per-thread error lists they are posted on, the thread records
// that hold each thread's current list, and the posting functions.
#pragma once

#include "vo/containers/VoList.h"
#include "vo/VoObject.h"
#include "vo/text/VoParamString.h"
#include "vo/containers/VoSortedArray.h"
#include "vo/text/VoString.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct UConverter;
class VoErrorList;
class VoThreadInfo;

// Message number of the out-of-memory error.
constexpr uint16_t VO_MSG_OUT_OF_MEMORY = 30190;
// Error index of the time-out error (HYT00): a query time-out, a login
// time-out, a wait for a pooled connection. The protocol layer posts it with
// the resource text of index + 149, the framework by index.
constexpr uint16_t VO_ERR_TIMED_OUT = 103;
// Error index of the cancel error (HY008, "Operation canceled"), posted the
// same two ways.
constexpr uint16_t VO_ERR_CANCELLED = 65;

// ---------------------------------------------------------------------------
// Message texts. The resource library supplies the templates of messages and
// the SQLSTATE strings by number; until it is loaded (and in tests) a source
// function can be plugged in. The source writes at most capacity - 1 units and
// a terminator and answers the number of units written, 0 when it has none.
using VoMessageSource = std::size_t (*)(uint32_t id, char16_t* buffer,
                                        std::size_t capacity);
void voSetMessageSource(VoMessageSource source);
// Text number id into the buffer (always terminated); 0 and an empty text
// when there is no source or the source lacks it.
std::size_t voLoadMessageW(uint32_t id, char16_t* buffer, std::size_t capacity);
// Longest message text loaded when posting, in units.
constexpr std::size_t VO_MESSAGE_MAX = 512;

// Tag that picks the code-page constructor of VoError.
struct VoCodePageText {};

// ---------------------------------------------------------------------------
// One diagnostic: message number, filled-in text, SQLSTATE, native code,
// row and column. Parameter calls return the error itself (or the fallback
// error when an insertion fails), so they chain:
//     voPostError(7503)->addParamW(u"host")->addParamSigned(rc);
class VoError : public VoNode {
public:
    enum : uint32_t {
        FLAG_WARNING = 1u << 0,
        FLAG_STATIC = 1u << 1,
        FLAG_OUT_OF_MEMORY = 1u << 2,
        FLAG_FROZEN = 1u << 3,
        // A record its list may keep when cleared, to post it again as it
        // stands (BaseErrorList's kept truncation warning).
        FLAG_KEEPABLE = 1u << 4,
    };
    enum StaticKind : int { KIND_OUT_OF_MEMORY = 1, KIND_FALLBACK = 2 };

    // The two static errors (kind 1 out of memory, kind 2 fallback).
    explicit VoError(StaticKind kind);
    // Narrow text read in an encoding id (1 ANSI code page, 2 UTF-16, 3 UTF-8).
    VoError(uint16_t messageNumber, const char* text, uint32_t encoding,
            uint32_t warning, uint16_t sqlStateId, int32_t nativeCode);
    // Narrow text read through an open converter.
    VoError(uint16_t messageNumber, const char* text, UConverter* converter,
            uint32_t warning, uint16_t sqlStateId, int32_t nativeCode);
    // Narrow text in a code-page number.
    VoError(VoCodePageText, uint16_t messageNumber, const char* text,
            int32_t codePage, uint32_t warning, uint16_t sqlStateId,
            int32_t nativeCode);
    // UTF-16 text (null for none).
    VoError(uint16_t messageNumber, const char16_t* text, uint32_t warning,
            uint16_t sqlStateId, int32_t nativeCode);
    ~VoError() override;

    // Diagnostic order: by row, then 08S01, 01S01, "03".."HZ", the rest.
    int16_t compare(const VoObject* other) const override;

    // Message text, NUL-terminated; "Out Of Memory" for the out-of-memory
    // error. The narrow form is in the error's encoding (UTF-8 for id 3, else
    // the ANSI code page) and stays valid until the next call.
    const char16_t* getTextW();
    const char* getText();
    VoStatus appendTextW(const char16_t* text);
    VoStatus appendText(const char* text);    // bytes widened one to one

    void markKeepable() { m_flags |= FLAG_KEEPABLE; }
    bool isKeepable() const { return (m_flags & FLAG_KEEPABLE) != 0; }
    void demoteToWarning();
    void promoteToError();

    // Next numbered parameter. Static and frozen errors ignore them.
    VoError* addParamW(const char16_t* text);
    VoError* addParamStringW(const VoStringW& text);
    VoError* addParamUnsigned(uint32_t value);
    VoError* addParamSigned(int32_t value);
    VoError* addParam(const char* text);       // in the error's encoding
    VoError* addParamString(const VoString& text);

    // Fields. The setters are ignored by the static errors, which all
    // threads share.
    uint16_t messageNumber() const { return m_messageNumber; }
    int32_t nativeCode() const { return m_nativeCode; }
    uint16_t sqlStateId() const { return m_sqlStateId; }
    const char16_t* sqlStateText() const { return m_sqlState; } // "" if none
    uint32_t encoding() const { return m_encoding; }
    int32_t row() const { return m_row; }
    int32_t column() const { return m_column; }
    uint32_t flags() const { return m_flags; }
    bool isWarning() const { return (m_flags & FLAG_WARNING) != 0; }
    bool isStatic() const { return (m_flags & FLAG_STATIC) != 0; }
    bool isOutOfMemory() const { return (m_flags & FLAG_OUT_OF_MEMORY) != 0; }
    bool isFrozen() const { return (m_flags & FLAG_FROZEN) != 0; }
    VoErrorList* owner() const { return m_owner; }
    VoParamStringW& message() { return m_text; }
    const VoParamStringW& message() const { return m_text; }

    VoError* setNativeCode(int32_t code);
    VoError* setSqlStateId(uint16_t id);
    VoError* setSqlState(const char16_t* state);   // up to five units
    VoError* setSqlState(const char* state);       // ASCII, up to five bytes
    VoError* setRow(int32_t row);
    VoError* setColumn(int32_t column);
    VoError* setEncoding(uint32_t encoding);

    // The SQLSTATE the diagnostic order uses: the explicit text, else the
    // resource string of the id, else HY001 (out of memory) or HY000.
    void resolveSqlState(char16_t out[6]) const;

private:
    friend class VoErrorList;
    void initFields(uint16_t messageNumber, uint32_t warning,
                    uint16_t sqlStateId, int32_t nativeCode, uint32_t encoding);
    bool ignoresChanges() const { return (m_flags & (FLAG_STATIC | FLAG_FROZEN)) != 0; }
    VoError* afterInsert(VoStatus st);
    VoError* addNarrowParam(const char* text, std::size_t length, uint32_t encoding);

    VoErrorList* m_owner = nullptr;
    int32_t m_nativeCode = 0;
    uint16_t m_messageNumber = 0;
    uint16_t m_sqlStateId = 0;
    VoParamStringW m_text;
    uint32_t m_encoding = 3;
    char16_t m_sqlState[6] = {};
    int32_t m_row = -1;
    int32_t m_column = -1;
    uint32_t m_flags = 0;
};

// The two static errors shared by all threads.
VoError* voOutOfMemoryError();
VoError* voFallbackError();

// ---------------------------------------------------------------------------
// A list of errors in posting order, with counts of errors and warnings and
// an out-of-memory mark that stands for the static out-of-memory error
// without taking a slot. The array runs in append mode; change it only
// through the members below, which keep the counts.
class VoErrorList : public VoSortedArray {
public:
    enum : uint32_t { LIST_SEVERAL = 1u << 0, LIST_OUT_OF_MEMORY = 1u << 1 };

    // keepsSeveral bit 0 set: the list keeps several errors; clear: one.
    explicit VoErrorList(void* owner = nullptr, uint32_t keepsSeveral = 1);
    ~VoErrorList() override;

    virtual VoError* outOfMemoryError();
    virtual VoError* fallbackError();
    // New errors of this list's kind; null after posting out of memory.
    virtual VoError* newErrorW(uint16_t messageNumber, const char16_t* text,
                               uint32_t warning, uint16_t sqlStateId,
                               int32_t nativeCode);
    virtual VoError* newErrorConverted(uint16_t messageNumber, const char* text,
                                       UConverter* converter, uint32_t warning,
                                       uint16_t sqlStateId, int32_t nativeCode);
    virtual VoError* newErrorCodePage(uint16_t messageNumber, const char* text,
                                      int32_t codePage, uint32_t warning,
                                      uint16_t sqlStateId, int32_t nativeCode);
    virtual VoError* newError(uint16_t messageNumber, const char* text,
                              uint32_t encoding, uint32_t warning,
                              uint16_t sqlStateId, int32_t nativeCode);

    void clear();
    // A list that keeps the truncation warning of a value read in pieces
    // (the driver's own lists): the kept record of a column put back on the
    // list, and a record just tagged with its column marked to be kept.
    // This list keeps none.
    virtual VoError* takeKeptTruncation(uint16_t column)
    {
        (void)column;
        return nullptr;
    }
    virtual void keepTruncation(VoError* record, uint16_t column)
    {
        (void)record;
        (void)column;
    }
    // Nothing held, counted, marked or being read: clear() would change
    // nothing (a call's entry leaves such a list alone).
    bool untouched() const { return touchedWord() == 0; }
    // No record held or counted: nothing for a call's exit to report or sort.
    bool quiet() const { return noisyWord() == 0; }
    // The two as words, zero when untouched or quiet, for a caller that
    // tests them together with words of its own in one test. The
    // out-of-memory mark is counted as an error for as long as it is set,
    // so the error count stands for it.
    uint32_t touchedWord() const { return count() | m_errorCount | m_warningCount | m_cursor; }
    uint32_t noisyWord() const { return count() | m_errorCount | m_warningCount; }
    // No record being read, as clear() leaves the list.
    void rewind() { m_cursor = 0; }
    // Appends and counts; VO_FAIL when the list cannot grow (the error then
    // stays with the caller).
    VoStatus add(VoError* error);
    // Taking hands the error to the caller, who deletes it unless static.
    VoError* takeFirst();
    VoError* take(uint32_t index);
    VoError* takeLast();
    VoError* peekLast() const;
    VoError* first();
    VoError* next();
    VoError* at(uint32_t index);
    void moveLastTo(uint32_t index);
    void demoteFrom(uint32_t index);
    void moveAllFrom(VoErrorList& other);
    void copyAllFrom(VoErrorList& other);
    // Stable sort into the diagnostic order (VoError::compare): records of
    // equal rank keep their posting order.
    VoStatus sort();

    bool hasErrors() const { return m_errorCount != 0; }
    bool hasOnlyWarnings() const { return m_warningCount > 0 && m_errorCount == 0; }
    // 0 no error object held; 1 errors and warnings; 2 errors only; 3 warnings only.
    int summary() const;
    bool outOfMemoryPending() const { return (m_flags & LIST_OUT_OF_MEMORY) != 0; }
    bool keepsSeveral() const { return (m_flags & LIST_SEVERAL) != 0; }
    // Sets the out-of-memory mark (counted once); needs no memory.
    void markOutOfMemory();

    // Error objects held (count()) and the one at an index, cursor untouched.
    VoError* element(uint32_t index) const
    {
        return index < m_count ? static_cast<VoError*>(m_buffer[index]) : nullptr;
    }
    uint32_t errorCount() const { return m_errorCount; }
    uint32_t warningCount() const { return m_warningCount; }
    void* owner() const { return m_ownerWord; }

    // Current list of a thread. pushCurrent fails only when the calling
    // thread's record cannot be made; the list is then not current.
    VoStatus pushCurrent();
    VoStatus pushCurrentOf(VoThreadInfo* thread);
    static VoErrorList* popCurrent();
    static VoErrorList* current();
    // popCurrent when this list is the calling thread's current one, with
    // one look-up of the thread's record (a call's exit): true when popped.
    bool popIfCurrent();
    // The same on a record found before (the calling thread's own).
    bool popIfCurrentOf(VoThreadInfo* thread);
    static void* currentOwner();

private:
    friend class VoError;
    VoError* takeAt(uint32_t index);
    void dropEntriesAfter(uint32_t keep);
    void clearOutOfMemoryMark();

    uint32_t m_errorCount = 0;
    uint32_t m_warningCount = 0;
    void* m_ownerWord = nullptr;
    VoErrorList* m_previous = nullptr;
    uint32_t m_cursor = 0;
    uint32_t m_flags = 0;
};

// A local list made current for the life of a scope, for entry points that
// have no handle list of their own.
class VoErrorListScope : public VoObject {
public:
    explicit VoErrorListScope(uint32_t keepsSeveral = 1) : m_list(nullptr, keepsSeveral)
    {
        m_pushed = m_list.pushCurrent() == VO_OK;
    }
    ~VoErrorListScope() override
    {
        if (m_pushed)
            VoErrorList::popCurrent();
    }
    VoErrorList& list() { return m_list; }

private:
    VoErrorList m_list;
    bool m_pushed = false;
};

// ---------------------------------------------------------------------------
// Posting on the calling thread's current list. Without a current list
// nothing is posted and the fallback error is returned.
VoError* voPostError(uint16_t messageNumber);
VoError* voPostWarning(uint16_t messageNumber);
// Adds an error made by newError* (null when that failed); answers the error,
// or the fallback error when it was refused or could not be added (it is then
// deleted and out of memory marked).
VoError* voAddError(VoError* error);
// Marks out of memory on the calling thread's current list; needs no
// allocation, so it cannot fail.
void voPostOutOfMemory();
// Last error of the current list (the static out-of-memory error while the
// mark is set); the fallback error when there is none.
VoError* voLastError();
uint16_t voLastErrorNumber();                    // 0 when none
VoError* voAppendLastErrorText(const char* text);
VoError* voAppendLastErrorTextW(const char16_t* text);
VoError* voSetLastErrorMessage(uint16_t messageNumber);
VoError* voSetErrorMessageAt(uint16_t messageNumber, uint32_t index);
void voDropLastError();
void voClearErrors();
// Whether the current list holds at least one error or warning record.
bool voThreadHasErrors();

// ---------------------------------------------------------------------------
// Per-thread records, one per live thread that has called into the system,
// in a process-wide list. Slot 0 holds the thread's current VoErrorList.
constexpr int VO_THREAD_SLOTS = 6;

class VoThreadInfo : public VoObject {
public:
    explicit VoThreadInfo(uint32_t threadId) : m_threadId(threadId) {}
    uint32_t threadId() const { return m_threadId.load(std::memory_order_acquire); }
    bool isFree() const { return m_free.load(std::memory_order_acquire) != 0; }
    void* slot(int index) const { return m_slots[index]; }
    void** slotAddress(int index) { return &m_slots[index]; }
    VoThreadInfo* next() const { return m_next.load(std::memory_order_acquire); }

private:
    friend struct VoThreadRegistry;
    // Appended records are linked only once complete, so readers walk the
    // list without the lock.
    std::atomic<VoThreadInfo*> m_next{nullptr};
    std::atomic<uint32_t> m_threadId;
    void* m_slots[VO_THREAD_SLOTS] = {};
    std::atomic<uint32_t> m_free{0};
};

// The operating system's id of the calling thread.
uint32_t voCurrentThreadId();
// Record of a thread, made on first use; null only when none can be made.
VoThreadInfo* voGetThreadInfo(uint32_t threadId);
// The calling thread's record, made on first use; null only when none can
// be made. One look-up of the thread's storage.
VoThreadInfo* voOwnThreadInfo();
// Raised whenever the records are deleted: a record kept with an older
// value must be looked up again. Read inline: every call's entry checks it.
extern std::atomic<uint64_t> g_voThreadRecordsGeneration;
inline uint64_t voThreadRecordsGeneration()
{
    return g_voThreadRecordsGeneration.load(std::memory_order_acquire);
}
// The calling thread's token: its thread pointer, unique among live threads
// and read in one instruction. A token outlives its thread: the next thread
// may be given the same one.
inline uintptr_t voThreadToken()
{
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
}
// Raised whenever a record found for a token may no longer be that
// thread's: a thread ended (its token may pass to the next thread), the
// records were deleted, or this process is a fork's child (the parent's other
// threads are gone without ending). A record kept with its thread's token
// and an older value must be looked up again. Read inline by a statement
// call's entry, which keeps the last caller's record.
extern std::atomic<uint64_t> g_voThreadEpoch;
inline uint64_t voThreadEpoch()
{
    return g_voThreadEpoch.load(std::memory_order_acquire);
}
// Moves the epoch on in a fork's child (the module's fork handler).
void voThreadRecordsForked();
void* voGetThreadSlot(int index);          // null when the thread has no record
void** voGetThreadSlotAddress(int index);  // null when no record can be made
void voSetThreadSlot(int index, void* value);
// First record of the process-wide list; null before any thread called in.
VoThreadInfo* voThreadListHead();
// Deletes every thread record (module unload).
void voThreadListTerm();

// A call's entry and exit make a handle's list current on a record found
// once for the call: inline, as they run on every call.
inline VoStatus VoErrorList::pushCurrentOf(VoThreadInfo* thread)
{
    if (thread == nullptr)
        return VO_FAIL;
    void** slot = thread->slotAddress(0);
    m_previous = static_cast<VoErrorList*>(*slot);
    *slot = this;
    return VO_OK;
}

inline bool VoErrorList::popIfCurrentOf(VoThreadInfo* record)
{
    if (record == nullptr)
        return false;
    void** slot = record->slotAddress(0);
    if (*slot != this)
        return false;
    *slot = m_previous;
    m_previous = nullptr;
    return true;
}
