// Descriptor objects: construction by kind, the call bracket, the record
// array and its growth, the checked-statements list, SQLCopyDesc with the
// descriptors' copying, and freeing.
#include "base/basedesc.h"
#include "base/stmt/BaseCallEntry.h"
#include "base/baseconn.h"
#include "base/basestmt.h"

#include <cstring>

namespace {

// Number of entries by which the checked-statements list grows; markCheckedFor reallocates exactly
// when the count is a multiple of it.
constexpr uint32_t kCheckedStep = 8;

// A new record of a class for a descriptor; VO_FAIL after posting.
template <typename Record>
VoStatus makeRecord(BaseDescriptor* owner, BaseRecord** record)
{
    auto* made = new Record(owner);
    *record = made;
    if (made == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

} // namespace

BaseDescriptor::BaseDescriptor(BaseConnection* owner, BaseStatement* ownerStatement)
    : connection(owner), statement(ownerStatement)
{
    records.setGrowthStep(RECORD_GROWTH);
}

BaseDescriptor::~BaseDescriptor()
{
    // Parked records are no longer in the array, so the loop below would not reach them.
    dropParkedRecords();
    while (records.count() > 0)
        deleteRecordAt(records.count() - 1);
    ramFree(checkedStatements);
}

// ---------------------------------------------------------------------------
// Call bracket.

VoStatus BaseDescriptor::enterDescriptorCall(uint16_t functionNumber)
{
    // A nonzero internalCall skips the lock and the diagnostics. leaveDescriptorCall takes the
    // same branch and clears the mark, so it covers one bracket only and has to be set again for
    // the next.
    if (internalCall != 0)
        return VO_OK;
    // Model 0 takes no lock for descriptors.
    BaseCallLock::enter(this, connection->threadModelLock(nullptr));
    baseBeginCallList(diagnostics, functionNumber, BaseCallLock::top(this));
    return VO_OK;
}

SQLRETURN BaseDescriptor::leaveDescriptorCall(SQLRETURN result)
{
    if (internalCall != 0) {
        internalCall = 0;
        return result;
    }
    BaseCallFrame* frame = BaseCallLock::top(this);
    // Warnings turn only a plain success into SQL_SUCCESS_WITH_INFO; SQL_ERROR, SQL_NO_DATA and
    // the like pass unchanged.
    if (result == SQL_SUCCESS && diagnostics.hasOnlyWarnings())
        result = SQL_SUCCESS_WITH_INFO;
    // The diagnostics are closed with the frame while the lock is still held, so this has to stay
    // ahead of the leave.
    baseEndCallList(diagnostics, frame);
    BaseCallLock::leave(this);
    return result;
}

// ---------------------------------------------------------------------------
// Records.

SQLSMALLINT BaseDescriptor::count() const
{
    // Slot 0 is the bookmark record and is not counted: three slots give 2, and an empty array and
    // one with record 0 alone both give 0.
    uint32_t n = records.count();
    return static_cast<SQLSMALLINT>(n == 0 ? 0 : n - 1);
}

// Takes the slot out of the array, then deletes the record only if this descriptor owns it. The
// embedded record 0 and borrowed records merely leave the array.
void BaseDescriptor::deleteRecordAt(uint32_t index)
{
    auto* r = static_cast<BaseRecord*>(records.at(index));
    records.removeAt(index);
    if (r != nullptr && r != m_embeddedRecord0 && !r->borrowed)
        delete r;
}

// Makes n the last record, so that the array has n + 1 slots; -1 or less empties it. On failure
// the error is posted and the records appended so far stay.
VoStatus BaseDescriptor::resizeToRecord(int32_t n)
{
    if (n < -1)
        n = -1;
    auto slots = static_cast<uint32_t>(n + 1);
    // Growth makes new records, so a parked set is given up here; shrinking or keeping the size
    // leaves it parked.
    if (slots > records.count())
        dropParkedRecords();
    while (records.count() > slots)
        deleteRecordAt(records.count() - 1);
    if (records.count() == slots)
        return VO_OK;
    if (records.capacity() < slots) {
        VoStatus st;
        if (records.capacity() == 0) {
            st = records.allocate(slots > INITIAL_RECORDS ? slots : INITIAL_RECORDS);
        } else {
            uint32_t missing = slots - records.capacity();
            // Rounds the shortfall up to whole growth steps: were the step 8, 1 missing slot would
            // give 8 and 9 would give 16.
            uint32_t step = (missing + RECORD_GROWTH - 1) / RECORD_GROWTH * RECORD_GROWTH;
            st = records.grow(step, true);
        }
        if (st != VO_OK) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
    }
    while (records.count() < slots) {
        auto index = static_cast<SQLSMALLINT>(records.count());
        BaseRecord* r = nullptr;
        // Slot 0 reuses the embedded record when there is one; other slots get a record of the
        // class that the virtual newRecord chooses.
        if (index == 0 && m_embeddedRecord0 != nullptr)
            r = m_embeddedRecord0;
        else if (newRecord(index, &r) != VO_OK)
            return VO_FAIL;
        ++m_recordsMade;
        if (records.append(r) != VO_OK) {
            // Without a slot nothing would delete this record later, so it goes now, unless it is
            // the embedded one.
            if (r != m_embeddedRecord0)
                delete r;
            baseStmtNoMemory();
            return VO_FAIL;
        }
    }
    return VO_OK;
}

// Here n counts slots, record 0 included, unlike SQL_DESC_COUNT: 3 keeps records 0 to 2, and 0
// empties the array.
VoStatus BaseDescriptor::setRecordCount(int32_t n)
{
    return resizeToRecord(n - 1);
}

// Sets records 1 and up aside and leaves record 0 in place, so that unparkRecords can put the same
// objects back. Only one set is kept: an earlier one is deleted first.
void BaseDescriptor::parkRecords()
{
    dropParkedRecords();
    const uint32_t n = records.count();
    if (n <= 1)
        return;
    // The records move slot by slot, the last one first: room for all of
    // them is made once, and a record that cannot be kept is deleted.
    const bool room = m_parked.capacity() >= n - 1 || m_parked.grow(n - 1 - m_parked.capacity(), true) == VO_OK;
    // Going downwards means each record taken is the last in the array, so none has to shift. The
    // parked set ends up reversed: records 1, 2, 3 are parked as 3, 2, 1.
    for (uint32_t i = n - 1; i >= 1; --i) {
        auto* r = static_cast<BaseRecord*>(records.at(i));
        // A borrowed record belongs to another descriptor: it is not kept.
        if (r == nullptr || r->borrowed || !room) {
            deleteRecordAt(i);
            continue;
        }
        // The slot is cleared and the count lowered without deleting, so the record has a single
        // holder when it enters the parked set.
        records.setAt(i, nullptr);
        records.setCount(i);
        m_parked.setAt(m_parked.count(), r);
        m_parked.setCount(m_parked.count() + 1);
    }
}

// Puts the parked records back only if exactly n are parked and the array holds just one slot,
// record 0. Otherwise, or when room cannot be made, it returns false and changes no record.
bool BaseDescriptor::unparkRecords(uint32_t n)
{
    if (n == 0 || m_parked.count() != n || records.count() != 1)
        return false;
    if (records.capacity() < n + 1 && records.grow(n + 1 - records.capacity(), true) != VO_OK)
        return false;
    // Reading the parked set from its end undoes the reversal of parkRecords: 3, 2, 1 goes back as
    // 1, 2, 3.
    for (uint32_t k = n; k-- > 0;) {
        records.setAt(records.count(), m_parked.at(k));
        records.setCount(records.count() + 1);
        m_parked.setAt(k, nullptr);
    }
    m_parked.setCount(0);
    return true;
}

// Deletes outright, without the ownership test of deleteRecordAt, because parkRecords never parks
// record 0 or a borrowed record.
void BaseDescriptor::dropParkedRecords()
{
    while (m_parked.count() > 0) {
        uint32_t last = m_parked.count() - 1;
        auto* r = static_cast<BaseRecord*>(m_parked.at(last));
        m_parked.removeAt(last);
        delete r;
    }
}

// Finds a record for a read or a write and makes it if needed. Asking for record 5 when the count
// is 2 also makes 3 and 4 and raises the count to 5; on an empty array, index 0 makes record 0.
// Null means that the growth failed.
BaseRecord* BaseDescriptor::recordForCall(int32_t index)
{
    if (index > count() || records.count() == 0) {
        if (resizeToRecord(index > count() ? index : count()) != VO_OK) {
            baseStmtNoMemory();
            return nullptr;
        }
    }
    return record(index);
}

VoStatus BaseDescriptor::newRecord(SQLSMALLINT, BaseRecord** record)
{
    return makeRecord<BaseRecord>(this, record);
}

// Makes the descriptor forget the embedded record without deleting it. Slot 0 stays in the array
// as null, so the count does not change.
void BaseDescriptor::detachEmbeddedRecord0()
{
    if (records.count() > 0 && records.at(0) == m_embeddedRecord0)
        records.setAt(0, nullptr);
    m_embeddedRecord0 = nullptr;
}

SQLUSMALLINT* BaseDescriptor::arrayStatusPtrFor(const BaseStatement* s) const
{
    // During an extended fetch the row statuses go to the statement's own array, not to the
    // descriptor's; a null statement gets the descriptor's.
    if (s != nullptr && (s->flags & BaseStatement::FLAG_EXTENDED_FETCH) != 0)
        return s->extendedFetchRowStatus;
    return arrayStatusPtr;
}

// ---------------------------------------------------------------------------
// Statements that have checked the bindings.

VoStatus BaseDescriptor::markCheckedFor(BaseStatement* s)
{
    // Keeps each statement in the list once.
    if (isCheckedFor(s))
        return VO_OK;
    // True at counts 0, 8, 16 and so on, when the block is full. At 8 the list is enlarged to 17
    // slots: 16 statements and the terminator.
    if (checkedCount % kCheckedStep == 0) {
        // Room for the new block and its null terminator.
        std::size_t slots = checkedCount + kCheckedStep + 1;
        if (ramRealloc(&checkedStatements, slots * sizeof(BaseStatement*)) != VO_OK) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
    }
    checkedStatements[checkedCount++] = s;
    checkedStatements[checkedCount] = nullptr;
    return VO_OK;
}

// Run when bindings change: every statement has to check them again, and the new generation number
// marks the change. The count returns to 0 with the pointer, so the next markCheckedFor allocates
// afresh.
void BaseDescriptor::dropChecked()
{
    ++bindGeneration;
    ramFree(checkedStatements);
    checkedStatements = nullptr;
    checkedCount = 0;
}

// ---------------------------------------------------------------------------
// Copying.

bool BaseDescriptor::irdReadable()
{
    // An IRD describes a result, so it needs a statement that is past the allocated state.
    // describeIfNeeded then completes the description, and its failure makes the IRD unreadable
    // too.
    if (statement == nullptr || statement->state == BASE_STMT_ALLOCATED) {
        baseStmtPost(BASE_ERR_NOT_PREPARED);
        return false;
    }
    return statement->describeIfNeeded() == VO_OK;
}

SQLRETURN BaseDescriptor::copyDesc(BaseDescriptor* source)
{
    if (isIrd()) {
        baseStmtPost(BASE_ERR_IRD_READ_ONLY);
        return SQL_ERROR;
    }
    // A source IRD has to be described before copyFrom reads its records and their number.
    if (source->isIrd() && !source->irdReadable())
        return SQL_ERROR;
    return copyFrom(source) == VO_OK ? SQL_SUCCESS : SQL_ERROR;
}

// Resizes this descriptor to the source's slots and copies record by record. A failure midway
// leaves the records already copied; a copy onto itself changes nothing.
VoStatus BaseDescriptor::copyFrom(BaseDescriptor* source)
{
    if (source == this)
        return VO_OK;
    arrayStatusPtr = source->arrayStatusPtr;
    if (resizeToRecord(static_cast<int32_t>(source->records.count()) - 1) != VO_OK)
        return VO_FAIL;
    for (uint32_t i = 0; i < source->records.count(); ++i) {
        BaseRecord* from = source->record(static_cast<int32_t>(i));
        BaseRecord* to = record(static_cast<int32_t>(i));
        if (from != nullptr && to != nullptr && to->copyFrom(from) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Freeing.

// A descriptor that a statement made lives as long as the statement.
SQLRETURN BaseDescriptor::freeHandle()
{
    baseStmtPost(BASE_ERR_AUTO_DESCRIPTOR);
    return SQL_ERROR;
}

// ---------------------------------------------------------------------------
// Application descriptors.

BaseAXD::BaseAXD(BaseConnection* owner, BaseStatement* ownerStatement) : BaseDescriptor(owner, ownerStatement)
{
    kind = KIND_APPLICATION;
}

BaseAXD::~BaseAXD() = default;

VoStatus BaseAXD::newRecord(SQLSMALLINT, BaseRecord** record)
{
    return makeRecord<BaseAXDRecord>(this, record);
}

VoStatus BaseAXD::copyFrom(BaseDescriptor* source)
{
    if (BaseDescriptor::copyFrom(source) != VO_OK)
        return VO_FAIL;
    // These header fields exist only on application descriptors, so a copy from an IRD or IPD
    // leaves the target's own values.
    if (source != this && source->isApplication()) {
        arraySize = source->arraySize;
        bindOffsetPtr = source->bindOffsetPtr;
        bindType = source->bindType;
    }
    // The records now hold other bindings, so what statements checked before no longer applies.
    dropChecked();
    return VO_OK;
}

BaseAXDWR::BaseAXDWR(BaseConnection* owner, BaseStatement* ownerStatement, int kindOfAllocation)
    : BaseAXD(owner, ownerStatement), allocationKind(kindOfAllocation)
{
    // Kind 0 is a descriptor the application allocated: SQL_DESC_ALLOC_TYPE reads as user, and the
    // connection keeps it in its list. Other kinds read as automatic.
    allocation = allocationKind == 0 ? 0 : 1;
    if (allocationKind == 0)
        connection->linkDescriptor(this);
}

// Statements that use an allocated descriptor go back to their own.
BaseAXDWR::~BaseAXDWR()
{
    if (allocationKind != 0)
        return;
    // Done before the descriptor is gone, so that no statement of the connection keeps a pointer
    // to it. A descriptor may serve as ARD and APD at once, hence two separate tests.
    for (BaseStatement* s = baseFirstStatement(connection); s != nullptr; s = baseNextStatement(s)) {
        if (s->ard == this) {
            s->ard = s->implicitArd;
            s->flags |= BaseStatement::FLAG_BINDINGS_CHANGED;
        }
        if (s->apd == this)
            s->apd = s->implicitApd;
    }
    connection->unlinkDescriptor(this);
}

// Only a descriptor the application allocated may be freed; the others get the base class's
// refusal. This method itself deletes nothing.
SQLRETURN BaseAXDWR::freeHandle()
{
    if (allocationKind != 0)
        return BaseDescriptor::freeHandle();
    return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Implementation descriptors.

BaseIXD::BaseIXD(BaseConnection* owner, BaseStatement* ownerStatement) : BaseDescriptor(owner, ownerStatement)
{
    implementation = 1;
}

BaseIXD::~BaseIXD() = default;

VoStatus BaseIXD::copyFrom(BaseDescriptor* source)
{
    if (BaseDescriptor::copyFrom(source) != VO_OK)
        return VO_FAIL;
    // An application source has no rows-processed pointer, so the target keeps its own.
    if (source->implementation != 0)
        rowsProcessedPtr = source->rowsProcessedPtr;
    return VO_OK;
}

BaseIRD::BaseIRD(BaseConnection* owner, BaseStatement* ownerStatement) : BaseIXD(owner, ownerStatement)
{
    kind = KIND_IRD;
    rowDescriptor = 1;
}

BaseIRD::~BaseIRD() = default;

VoStatus BaseIRD::newRecord(SQLSMALLINT, BaseRecord** record)
{
    return makeRecord<BaseIRDRecord>(this, record);
}

BaseIRDWR::~BaseIRDWR() = default;

BaseIPD::BaseIPD(BaseConnection* owner, BaseStatement* ownerStatement) : BaseIXD(owner, ownerStatement)
{
    kind = KIND_IPD;
}

BaseIPD::~BaseIPD() = default;

VoStatus BaseIPD::newRecord(SQLSMALLINT index, BaseRecord** record)
{
    if (makeRecord<BaseIPDRecord>(this, record) != VO_OK)
        return VO_FAIL;
    // The slot index is the parameter number, so record 1 belongs to the first parameter.
    static_cast<BaseIPDRecord*>(*record)->parameterNumber = index;
    return VO_OK;
}

BaseIPDWR::~BaseIPDWR() = default;

// ---------------------------------------------------------------------------
// Column descriptors.

BaseCofC::BaseCofC(BaseConnection* owner, BaseStatement* ownerStatement) : BaseDescriptor(owner, ownerStatement)
{
    kind = KIND_COFC;
    implementation = 1;
}

BaseCofC::~BaseCofC() = default;

VoStatus BaseCofC::newRecord(SQLSMALLINT, BaseRecord** record)
{
    return makeRecord<BaseCofCRecord>(this, record);
}

// Does not go through the base copy: only the records are taken over, and the array status pointer
// stays as it was. The source's slot count, record 0 included, is what setRecordCount expects.
VoStatus BaseCofC::copyFrom(BaseDescriptor* source)
{
    if (source == this)
        return VO_OK;
    if (setRecordCount(static_cast<int32_t>(source->records.count())) != VO_OK)
        return VO_FAIL;
    for (uint32_t i = 0; i < source->records.count(); ++i) {
        BaseRecord* from = source->record(static_cast<int32_t>(i));
        BaseRecord* to = record(static_cast<int32_t>(i));
        if (from != nullptr && to != nullptr && to->copyFrom(from) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}
