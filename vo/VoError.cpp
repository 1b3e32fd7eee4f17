// Errors, error lists and the posting functions on the calling thread's
// current list.
#include "vo/VoError.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Builds diagnostics, keeps them in counted lists and posts them on the list current on the
// calling thread. A post loads the message text, has that list make the record and hands it to
// voAddError, which either lets the list own it or deletes it and answers a shared static error,
// so chained calls have an object to work on. Each record points back to its list, because
// changing between error and warning must move the list's counts too. Running out of memory is
// kept as a flag on the list, counted as one error, since recording it must not need memory.
constexpr uint32_t kEncodingUtf16 = 2;
constexpr uint32_t kEncodingUtf8 = 3;

// Stored with release and loaded with acquire, so a thread that sees the function also sees
// whatever was set up before it was plugged in.
std::atomic<VoMessageSource> g_messageSource{nullptr};

std::size_t wcsLength(const char16_t* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Compares unit by unit up to the first difference or the end of a. The terminator is less than
// any other unit, so a prefix sorts first: "03" comes before "03000".
int wcsOrder(const char16_t* a, const char16_t* b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

// Place of an error in the diagnostic order, after its row: communication
// link failure first, then cursor operation conflict, then the states from
// "03" to "HZ", then the rest (general warnings among them).
int stateRank(const VoError& error)
{
    // Reads the resolved state, so an error that has only a state id, or none, is ranked too. For
    // example 42000 lies between "03" and "HZ" and gets 2, while 01004 sorts below "03" and gets
    // 3.
    char16_t state[6];
    error.resolveSqlState(state);
    if (wcsOrder(state, u"08S01") == 0)
        return 0;
    if (wcsOrder(state, u"01S01") == 0)
        return 1;
    if (wcsOrder(state, u"03") >= 0 && wcsOrder(state, u"HZ") <= 0)
        return 2;
    return 3;
}

} // namespace

void voSetMessageSource(VoMessageSource source)
{
    g_messageSource.store(source, std::memory_order_release);
}

std::size_t voLoadMessageW(uint32_t id, char16_t* buffer, std::size_t capacity)
{
    if (buffer == nullptr || capacity == 0)
        return 0;
    // Emptied before the source is looked up, so the early return below still leaves a terminated
    // text.
    buffer[0] = 0;
    VoMessageSource source = g_messageSource.load(std::memory_order_acquire);
    if (source == nullptr)
        return 0;
    std::size_t n = source(id, buffer, capacity);
    // Keeps the terminator inside the buffer whatever the source answers: with capacity 16 and an
    // answer of 20, n becomes 15 and the zero goes into buffer[15].
    if (n >= capacity)
        n = capacity - 1;
    buffer[n] = 0;
    return n;
}

// ---------------------------------------------------------------------------
// The static errors. They are built once and never destroyed: every thread
// may hold on to them until the process ends.

VoError* voOutOfMemoryError()
{
    // Raw bytes with a placement new: no destructor is registered for the object, so it stays
    // usable while other statics are torn down at exit.
    alignas(VoError) static unsigned char storage[sizeof(VoError)];
    static VoError* error = new (storage) VoError(VoError::KIND_OUT_OF_MEMORY);
    return error;
}

VoError* voFallbackError()
{
    alignas(VoError) static unsigned char storage[sizeof(VoError)];
    static VoError* error = new (storage) VoError(VoError::KIND_FALLBACK);
    return error;
}

namespace {
// Built at load, before any thread can race to make them.
[[maybe_unused]] VoError* const g_builtAtLoad[2] = {voOutOfMemoryError(), voFallbackError()};
} // namespace

// ---------------------------------------------------------------------------
// VoError

void VoError::initFields(uint16_t messageNumber, uint32_t warning, uint16_t sqlStateId,
                         int32_t nativeCode, uint32_t encoding)
{
    m_messageNumber = messageNumber;
    m_sqlStateId = sqlStateId;
    m_nativeCode = nativeCode;
    m_encoding = encoding;
    // Only the value 1 makes a warning; any other value gives an error. The assignment replaces
    // all flags, so callers set further flags afterwards.
    m_flags = warning == 1 ? uint32_t{FLAG_WARNING} : 0u;
}

VoError::VoError(StaticKind kind)
{
    // The fallback error gets message number 0, which is what voLastErrorNumber answers when
    // nothing was posted.
    initFields(kind == KIND_OUT_OF_MEMORY ? VO_MSG_OUT_OF_MEMORY : 0, 0, 0, 0, kEncodingUtf8);
    m_row = 0;
    m_column = 0;
    // Must follow initFields, which overwrites the flags. FLAG_STATIC is what makes the setters,
    // the parameter calls and the deleting code leave these shared objects alone.
    m_flags = kind == KIND_OUT_OF_MEMORY ? (FLAG_STATIC | FLAG_OUT_OF_MEMORY)
                                         : (FLAG_STATIC | FLAG_FROZEN);
}

VoError::VoError(uint16_t messageNumber, const char* text, uint32_t encoding, uint32_t warning,
                 uint16_t sqlStateId, int32_t nativeCode)
{
    // The encoding is kept as well as used here: later addParam texts are read in it and getText
    // answers in it. The converter, code-page and UTF-16 constructors keep UTF-8 for that instead.
    initFields(messageNumber, warning, sqlStateId, nativeCode, encoding);
    m_text.setTemplateNarrow(text, encoding);
}

VoError::VoError(uint16_t messageNumber, const char* text, UConverter* converter,
                 uint32_t warning, uint16_t sqlStateId, int32_t nativeCode)
{
    initFields(messageNumber, warning, sqlStateId, nativeCode, kEncodingUtf8);
    m_text.setTemplateConverted(text, converter);
}

VoError::VoError(VoCodePageText, uint16_t messageNumber, const char* text, int32_t codePage,
                 uint32_t warning, uint16_t sqlStateId, int32_t nativeCode)
{
    initFields(messageNumber, warning, sqlStateId, nativeCode, kEncodingUtf8);
    m_text.setTemplateCodePage(text, codePage);
}

VoError::VoError(uint16_t messageNumber, const char16_t* text, uint32_t warning,
                 uint16_t sqlStateId, int32_t nativeCode)
{
    initFields(messageNumber, warning, sqlStateId, nativeCode, kEncodingUtf8);
    m_text.setTemplate(text);
}

VoError::~VoError() = default;

// Fills out with at most five units and a terminator, from the first source that has something.
void VoError::resolveSqlState(char16_t out[6]) const
{
    if (m_sqlState[0] != 0) {
        std::memcpy(out, m_sqlState, sizeof(m_sqlState));
        return;
    }
    out[0] = 0;
    if (m_sqlStateId != 0) {
        char16_t text[16];
        voLoadMessageW(m_sqlStateId, text, 16);
        // An empty text means there is no source or it lacks the id; the default below then
        // applies, so out is never left empty.
        if (text[0] != 0) {
            std::size_t n = 0;
            // The resource text may be longer than a state (up to 15 units fit in text), so it is
            // cut at five to stay within out.
            for (; n < 5 && text[n] != 0; ++n)
                out[n] = text[n];
            out[n] = 0;
            return;
        }
    }
    std::memcpy(out, isOutOfMemory() ? u"HY001" : u"HY000", 6 * sizeof(char16_t));
}

int16_t VoError::compare(const VoObject* otherObject) const
{
    const auto* other = static_cast<const VoError*>(otherObject);
    // The row decides before the state does: a record with the initial row -1 comes before one of
    // row 2, even if the latter is a link failure.
    if (m_row != other->m_row)
        return m_row < other->m_row ? -1 : 1;
    int mine = stateRank(*this);
    int theirs = stateRank(*other);
    if (mine != theirs)
        return mine < theirs ? -1 : 1;
    return 0;
}

const char16_t* VoError::getTextW()
{
    // Static errors answer with literals, so the message text of an object shared by all threads
    // is not touched.
    if (isOutOfMemory())
        return u"Out Of Memory";
    if (isStatic())
        return u"";
    return m_text.terminated();
}

const char* VoError::getText()
{
    if (isOutOfMemory())
        return "Out Of Memory";
    if (isStatic())
        return "";
    // The copy stays with the message text; null when it could not be made
    // (the failure is posted).
    const char* narrow = m_text.toNarrow(m_encoding == kEncodingUtf8 ? VO_ENC_UTF8 : VO_ENC_ANSI);
    return narrow != nullptr ? narrow : "";
}

VoStatus VoError::appendTextW(const char16_t* text)
{
    if (isStatic() || text == nullptr)
        return VO_OK;
    return m_text.appendTemplate(text, wcsLength(text));
}

VoStatus VoError::appendText(const char* text)
{
    if (isStatic() || text == nullptr)
        return VO_OK;
    std::size_t n = std::strlen(text);
    // A temporary wide copy that this method owns; it is freed whether or not the append succeeds.
    char16_t* wide = ramDupStrToWcsN(text, n);
    if (wide == nullptr)
        return VO_FAIL;
    VoStatus st = m_text.appendTemplate(wide, n);
    ramFree(wide);
    return st;
}

void VoError::demoteToWarning()
{
    if (isStatic() || isWarning())
        return;
    // The flag and the owner's two counts change together. takeAt later picks the count to lower
    // by this flag, so changing one without the other would leave the counts wrong.
    m_flags |= FLAG_WARNING;
    if (m_owner != nullptr) {
        --m_owner->m_errorCount;
        ++m_owner->m_warningCount;
    }
}

void VoError::promoteToError()
{
    if (isStatic() || !isWarning())
        return;
    m_flags &= ~FLAG_WARNING;
    if (m_owner != nullptr) {
        --m_owner->m_warningCount;
        ++m_owner->m_errorCount;
    }
}

VoError* VoError::afterInsert(VoStatus st)
{
    // After a failed insertion the caller gets a static error, which ignores the rest of a chain,
    // so later parameters cannot slip into the place of the one that failed.
    if (st == VO_OK)
        return this;
    VoErrorList* list = VoErrorList::current();
    return list != nullptr ? list->fallbackError() : voFallbackError();
}

VoError* VoError::addParamW(const char16_t* text)
{
    if (ignoresChanges())
        return this;
    return afterInsert(m_text.addString(text));
}

VoError* VoError::addParamStringW(const VoStringW& text)
{
    if (ignoresChanges())
        return this;
    return afterInsert(m_text.addStringW(text));
}

VoError* VoError::addParamUnsigned(uint32_t value)
{
    if (ignoresChanges())
        return this;
    return afterInsert(m_text.addNumber(value));
}

VoError* VoError::addParamSigned(int32_t value)
{
    if (ignoresChanges())
        return this;
    return afterInsert(m_text.addSigned(value));
}

VoError* VoError::addParam(const char* text)
{
    if (text == nullptr)
        text = "";
    // UTF-16 text is measured in 16-bit units. strlen would stop at the first zero byte, which for
    // "A" in little-endian order is already the second byte.
    std::size_t count = m_encoding == kEncodingUtf16
                            ? wcsLength(reinterpret_cast<const char16_t*>(text))
                            : std::strlen(text);
    return addNarrowParam(text, count, m_encoding);
}

VoError* VoError::addParamString(const VoString& text)
{
    // The string's own code page is used, not the error's encoding, and its stored length, so no
    // terminator is searched for.
    return addNarrowParam(text.text() != nullptr ? text.text() : "", text.length(),
                          static_cast<uint32_t>(text.codePage()));
}

// Converts a narrow parameter in an encoding and inserts it. Text that is
// not valid UTF-8 is read in the ANSI code page instead, and the errors the
// failed reading posted are taken off again.
VoError* VoError::addNarrowParam(const char* text, std::size_t length, uint32_t encoding)
{
    if (ignoresChanges())
        return this;
    VoErrorList* list = VoErrorList::current();
    // Remembers how the list stood, so that only what the conversion adds is undone. This error is
    // normally on the same list already, below that count, and so survives the clean-up.
    uint32_t entries = list != nullptr ? list->count() : 0;
    bool markBefore = list != nullptr && list->outOfMemoryPending();
    VoStringW converted;
    VoStatus st = converted.assignNarrow(text, length, static_cast<int32_t>(encoding));
    if (st != VO_OK && encoding == kEncodingUtf8) {
        // A mark that is new since the snapshot means the conversion ran out of memory rather than
        // met bad text, so the second reading is not tried. A mark that was there before does not
        // prevent it.
        bool newMark = list != nullptr && list->outOfMemoryPending() && !markBefore;
        if (list != nullptr)
            list->dropEntriesAfter(entries);
        if (!newMark) {
            st = converted.assignNarrow(text, length, VO_ENC_ANSI);
            // The ANSI reading's own errors go too. If the list held 2 records and the attempt
            // posted 1, it is cut back from 3 to 2.
            if (st != VO_OK && list != nullptr)
                list->dropEntriesAfter(entries);
        }
    }
    // The placeholder still uses up one parameter, so the ones added after it keep their numbers.
    if (st != VO_OK)
        return afterInsert(m_text.addString(u"<unknown>"));
    return afterInsert(m_text.addStringN(converted.text(), converted.length()));
}

VoError* VoError::setNativeCode(int32_t code)
{
    if (!isStatic())
        m_nativeCode = code;
    return this;
}

VoError* VoError::setSqlStateId(uint16_t id)
{
    if (!isStatic())
        m_sqlStateId = id;
    return this;
}

VoError* VoError::setSqlState(const char16_t* state)
{
    if (isStatic())
        return this;
    // A null or empty state leaves n at 0 and clears the text; resolveSqlState then goes on to the
    // state id. Longer input is cut at five units.
    std::size_t n = 0;
    for (; state != nullptr && n < 5 && state[n] != 0; ++n)
        m_sqlState[n] = state[n];
    m_sqlState[n] = 0;
    return this;
}

VoError* VoError::setSqlState(const char* state)
{
    if (isStatic())
        return this;
    std::size_t n = 0;
    // The cast prevents sign extension where char is signed: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (; state != nullptr && n < 5 && state[n] != 0; ++n)
        m_sqlState[n] = static_cast<unsigned char>(state[n]);
    m_sqlState[n] = 0;
    return this;
}

VoError* VoError::setRow(int32_t row)
{
    if (!isStatic())
        m_row = row;
    return this;
}

VoError* VoError::setColumn(int32_t column)
{
    if (!isStatic())
        m_column = column;
    return this;
}

VoError* VoError::setEncoding(uint32_t encoding)
{
    // Text already stored is not converted again; the change affects how later addParam texts are
    // read and what getText produces.
    if (!isStatic())
        m_encoding = encoding;
    return this;
}

// ---------------------------------------------------------------------------
// VoErrorList

VoErrorList::VoErrorList(void* owner, uint32_t keepsSeveral)
    : m_ownerWord(owner), m_flags(keepsSeveral & LIST_SEVERAL)
{
    setAppendMode(true);
    allocate(16);
}

// Deletes the records still held, but does not take the list off a thread: a list that is current
// must be popped before it is destroyed.
VoErrorList::~VoErrorList()
{
    clear();
}

VoError* VoErrorList::outOfMemoryError()
{
    return voOutOfMemoryError();
}

VoError* VoErrorList::fallbackError()
{
    return voFallbackError();
}

// The new record is on no list yet and belongs to the caller until add takes it. Being virtual,
// this lets a derived list supply its own kind of record to postMessage and copyAllFrom.
VoError* VoErrorList::newErrorW(uint16_t messageNumber, const char16_t* text, uint32_t warning,
                                uint16_t sqlStateId, int32_t nativeCode)
{
    return new VoError(messageNumber, text, warning, sqlStateId, nativeCode);
}

VoError* VoErrorList::newErrorConverted(uint16_t messageNumber, const char* text,
                                        UConverter* converter, uint32_t warning,
                                        uint16_t sqlStateId, int32_t nativeCode)
{
    return new VoError(messageNumber, text, converter, warning, sqlStateId, nativeCode);
}

VoError* VoErrorList::newErrorCodePage(uint16_t messageNumber, const char* text,
                                       int32_t codePage, uint32_t warning,
                                       uint16_t sqlStateId, int32_t nativeCode)
{
    return new VoError(VoCodePageText{}, messageNumber, text, codePage, warning, sqlStateId,
                       nativeCode);
}

VoError* VoErrorList::newError(uint16_t messageNumber, const char* text, uint32_t encoding,
                               uint32_t warning, uint16_t sqlStateId, int32_t nativeCode)
{
    return new VoError(messageNumber, text, encoding, warning, sqlStateId, nativeCode);
}

void VoErrorList::markOutOfMemory()
{
    // Without this check a second shortage would count twice, while clearOutOfMemoryMark takes off
    // only one.
    if (outOfMemoryPending())
        return;
    m_flags |= LIST_OUT_OF_MEMORY;
    ++m_errorCount;
}

void VoErrorList::clearOutOfMemoryMark()
{
    if (!outOfMemoryPending())
        return;
    m_flags &= ~LIST_OUT_OF_MEMORY;
    --m_errorCount;
}

void VoErrorList::clear()
{
    // The flag is dropped directly, without lowering the error count, because all counts are
    // zeroed below.
    m_flags &= ~LIST_OUT_OF_MEMORY;
    for (uint32_t i = 0; i < m_count; ++i) {
        VoError* error = element(i);
        // The slot is emptied and the owner cut before the delete, so nothing reached from the
        // destructor finds the dying record through the list or the list through the record.
        m_buffer[i] = nullptr;
        if (error != nullptr && !error->isStatic()) {
            error->m_owner = nullptr;
            delete error;
        }
    }
    m_count = 0;
    m_cursor = 0;
    m_errorCount = 0;
    m_warningCount = 0;
}

VoStatus VoErrorList::add(VoError* error)
{
    if (error == nullptr)
        return VO_FAIL;
    // The fallback error is accepted and leaves no trace; VO_OK here does not mean that a record
    // was added.
    if (error->isStatic()) {
        // Shared records never enter a list; the mark stands for the first.
        if (error->isOutOfMemory())
            markOutOfMemory();
        return VO_OK;
    }
    // Owner and counts are set only after the append succeeded, so on failure the error is
    // unchanged and still the caller's to delete.
    if (append(static_cast<VoObject*>(error)) != VO_OK)
        return VO_FAIL;
    error->m_owner = this;
    if (error->isWarning())
        ++m_warningCount;
    else
        ++m_errorCount;
    return VO_OK;
}

VoError* VoErrorList::takeAt(uint32_t index)
{
    // Fetched before removeAt closes the gap, after which the index names the next record. The
    // index is not checked here; callers make sure it is below m_count.
    VoError* error = element(index);
    removeAt(index);
    if (error != nullptr) {
        error->m_owner = nullptr;
        if (error->isWarning())
            --m_warningCount;
        else
            --m_errorCount;
    }
    return error;
}

VoError* VoErrorList::takeFirst()
{
    // The mark is handed out before any record. With the mark set and two records held, successive
    // calls give out of memory, the first record, the second, then null.
    if (outOfMemoryPending()) {
        clearOutOfMemoryMark();
        return outOfMemoryError();
    }
    if (m_count == 0)
        return nullptr;
    m_cursor = 0;
    return takeAt(0);
}

VoError* VoErrorList::take(uint32_t index)
{
    // While the mark is set the index is not looked at: the first call answers out of memory, and
    // the same call must be repeated to get the record.
    if (outOfMemoryPending()) {
        clearOutOfMemoryMark();
        return outOfMemoryError();
    }
    if (index >= m_count)
        return nullptr;
    m_cursor = 0;
    return takeAt(index);
}

VoError* VoErrorList::takeLast()
{
    if (outOfMemoryPending()) {
        clearOutOfMemoryMark();
        return outOfMemoryError();
    }
    if (m_count == 0)
        return nullptr;
    m_cursor = 0;
    return takeAt(m_count - 1);
}

VoError* VoErrorList::peekLast() const
{
    // Unlike takeLast this leaves the mark set. The cast is needed because outOfMemoryError is a
    // virtual, non-const method.
    if (outOfMemoryPending())
        return const_cast<VoErrorList*>(this)->outOfMemoryError();
    return m_count != 0 ? element(m_count - 1) : nullptr;
}

VoError* VoErrorList::first()
{
    if (m_count == 0)
        return nullptr;
    // m_cursor is the index that next() will return. With three records, first() gives 0, next()
    // gives 1 and 2, then null. The out-of-memory mark does not show up in this walk.
    m_cursor = 1;
    return element(0);
}

VoError* VoErrorList::next()
{
    if (m_cursor >= m_count)
        return nullptr;
    return element(m_cursor++);
}

VoError* VoErrorList::at(uint32_t index)
{
    if (index >= m_count)
        return nullptr;
    // Moves the walk, so next() continues after this record; element() reads without that effect.
    m_cursor = index + 1;
    return element(index);
}

// Takes the entries posted after the first keep ones off again; the
// out-of-memory mark stays.
void VoErrorList::dropEntriesAfter(uint32_t keep)
{
    while (m_count > keep) {
        // Taken from the end, so the indexes of the kept records do not change, and through
        // takeAt, so the counts follow.
        VoError* error = takeAt(m_count - 1);
        if (error != nullptr && !error->isStatic())
            delete error;
    }
}

void VoErrorList::moveLastTo(uint32_t index)
{
    if (m_count == 0 || index >= m_count)
        return;
    // Saved first, as the shift overwrites its slot. For a, b, c, d and index 1, two pointers move
    // up and the result is a, d, b, c. The counts do not change, since no record comes or goes.
    void* last = m_buffer[m_count - 1];
    std::memmove(m_buffer + index + 1, m_buffer + index,
                 (m_count - 1 - index) * sizeof(void*));
    m_buffer[index] = last;
}

int VoErrorList::summary() const
{
    // Tests the records, not the counts: a list with only the out-of-memory mark answers 0. One
    // warning together with the mark answers 1, because the mark is counted as an error.
    if (m_count == 0)
        return 0;
    if (m_errorCount != 0 && m_warningCount != 0)
        return 1;
    return m_errorCount != 0 ? 2 : 3;
}

void VoErrorList::demoteFrom(uint32_t index)
{
    // The record at index keeps its kind; demotion starts with the one after it. With three
    // records and index 0, records 1 and 2 become warnings. An index past the end leaves the
    // cursor, and the loop goes on from where it stood. The walk is used up afterwards.
    if (index < m_count)
        m_cursor = index + 1;
    for (; m_cursor < m_count && element(m_cursor) != nullptr; ++m_cursor)
        element(m_cursor)->demoteToWarning();
}

// An error that cannot be appended is deleted, and the out-of-memory mark
// reports it.
static void addOrMark(VoErrorList& list, VoError* error)
{
    if (error == nullptr) {
        list.markOutOfMemory();
        return;
    }
    if (list.add(error) != VO_OK) {
        if (!error->isStatic())
            delete error;
        list.markOutOfMemory();
    }
}

void VoErrorList::moveAllFrom(VoErrorList& other)
{
    // Moving a list into itself would empty the slots being read and then reset the count over the
    // records just appended.
    if (&other == this)
        return;
    if (other.outOfMemoryPending()) {
        markOutOfMemory();
        other.clearOutOfMemoryMark();
    }
    for (uint32_t i = 0; i < other.m_count; ++i) {
        VoError* error = other.element(i);
        // Cleared before the handover, because addOrMark may delete the record; other must not
        // still point at it. The counts of other are reset in one go after the loop.
        other.m_buffer[i] = nullptr;
        if (error == nullptr)
            continue;
        error->m_owner = nullptr;
        addOrMark(*this, error);
    }
    other.m_count = 0;
    other.m_cursor = 0;
    other.m_errorCount = 0;
    other.m_warningCount = 0;
}

void VoErrorList::copyAllFrom(VoErrorList& other)
{
    if (&other == this)
        return;
    // The mark is copied and stays set on other, where moveAllFrom transfers it.
    if (other.outOfMemoryPending())
        markOutOfMemory();
    for (uint32_t i = 0; i < other.m_count; ++i) {
        VoError* source = other.element(i);
        if (source == nullptr)
            continue;
        // The copy gets the number, the text, the kind, the state id and the native code; its
        // other fields have the values the constructor gives them.
        VoError* copy = newErrorW(source->m_messageNumber, source->getTextW(),
                                  source->isWarning() ? 1 : 0, source->m_sqlStateId,
                                  source->m_nativeCode);
        addOrMark(*this, copy);
    }
}

VoStatus VoErrorList::sort()
{
    // Positions change, so a walk in progress would skip or repeat records; it starts over
    // instead.
    m_cursor = 0;
    if (m_count < 2)
        return VO_OK;
    // Stable: errors of equal rank keep the order in which they were posted.
    // The merge buffer is asked for without throwing; without it the sort
    // runs in place.
    std::stable_sort(m_buffer, m_buffer + m_count, [](const void* a, const void* b) {
        // Entries must not be null here, which add ensures by refusing null. Ranking may load a
        // state text from the message source in each comparison.
        return static_cast<const VoError*>(a)->compare(static_cast<const VoError*>(b)) < 0;
    });
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Posting on the calling thread's current list

VoError* voAddError(VoError* error)
{
    // Takes over the error in every case: it ends up on the list or is deleted, unless it is
    // static. Callers go on with the returned pointer, not with the one they passed.
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr) {
        if (error != nullptr && !error->isStatic())
            delete error;
        return voFallbackError();
    }
    // On a list that keeps one, the first error wins and later errors and warnings are refused.
    // Warnings alone do not close the list, so an error can still follow them; the out-of-memory
    // mark does, as it counts as an error.
    if (!list->keepsSeveral() && list->errorCount() != 0) {
        if (error != nullptr && !error->isStatic())
            delete error;
        return list->fallbackError();
    }
    if (error == nullptr)
        return list->fallbackError();
    if (error->isStatic()) {
        list->add(error);
        return list->fallbackError();
    }
    if (list->add(error) != VO_OK) {
        delete error;
        list->markOutOfMemory();
        return list->fallbackError();
    }
    return error;
}

static VoError* postMessage(uint16_t messageNumber, uint32_t warning)
{
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr)
        return voFallbackError();
    char16_t text[VO_MESSAGE_MAX + 1];
    // A number without text leaves an empty string, and the error is still posted under its
    // number.
    voLoadMessageW(messageNumber, text, VO_MESSAGE_MAX + 1);
    // State id and native code start at 0, so the state resolves to HY000 unless the caller chains
    // a setter.
    return voAddError(list->newErrorW(messageNumber, text, warning, 0, 0));
}

VoError* voPostError(uint16_t messageNumber)
{
    return postMessage(messageNumber, 0);
}

VoError* voPostWarning(uint16_t messageNumber)
{
    return postMessage(messageNumber, 1);
}

void voPostOutOfMemory()
{
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr)
        return;
    // The error already posted stays, also on a list that keeps one: it is
    // the real diagnostic, and the mark only adds that memory ran out.
    list->markOutOfMemory();
}

VoError* voLastError()
{
    VoErrorList* list = VoErrorList::current();
    // While the out-of-memory mark is set this is the static error, even if real records are held.
    // The result is never null, so callers use it unchecked.
    VoError* last = list != nullptr ? list->peekLast() : nullptr;
    if (last != nullptr)
        return last;
    return list != nullptr ? list->fallbackError() : voFallbackError();
}

uint16_t voLastErrorNumber()
{
    return voLastError()->messageNumber();
}

VoError* voAppendLastErrorText(const char* text)
{
    VoError* error = voLastError();
    // Covers both an empty list and a pending out-of-memory mark; in the latter case the last real
    // record is left as it is.
    if (error->isStatic())
        return error;
    error->appendText(text);
    error->message().resetParamCount();
    return error;
}

VoError* voAppendLastErrorTextW(const char16_t* text)
{
    VoError* error = voLastError();
    if (error->isStatic())
        return error;
    error->appendTextW(text);
    error->message().resetParamCount();
    return error;
}

VoError* voSetLastErrorMessage(uint16_t messageNumber)
{
    char16_t text[VO_MESSAGE_MAX + 1];
    voLoadMessageW(messageNumber, text, VO_MESSAGE_MAX + 1);
    // The text is appended to what the last error already says, and that error keeps its own
    // message number.
    return voAppendLastErrorTextW(text);
}

VoError* voSetErrorMessageAt(uint16_t messageNumber, uint32_t index)
{
    VoErrorList* list = VoErrorList::current();
    // The index counts records only, ignoring the out-of-memory mark, and at() moves the list's
    // cursor to just after the record.
    VoError* error = list != nullptr ? list->at(index) : nullptr;
    if (error == nullptr)
        return list != nullptr ? list->fallbackError() : voFallbackError();
    char16_t text[VO_MESSAGE_MAX + 1];
    voLoadMessageW(messageNumber, text, VO_MESSAGE_MAX + 1);
    error->appendTextW(text);
    return error;
}

void voDropLastError()
{
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr)
        return;
    // With the mark set this removes only the mark; the last record goes with the next call. The
    // static error returned for the mark must not be deleted.
    VoError* error = list->takeLast();
    if (error != nullptr && !error->isStatic())
        delete error;
}

void voClearErrors()
{
    VoErrorList* list = VoErrorList::current();
    if (list != nullptr)
        list->clear();
}

bool voThreadHasErrors()
{
    VoErrorList* list = VoErrorList::current();
    // The mark is part of the error count, so this is true after a memory shortage even when no
    // record is held.
    return list != nullptr && list->errorCount() + list->warningCount() != 0;
}
