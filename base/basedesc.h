// Descriptor objects: the application descriptors (implicit ones of a
// statement and those allocated with SQLAllocHandle), the implementation
// descriptors a statement makes for itself, and the column descriptors of
// catalog results. A descriptor is a header and an array of records, record
// 0 being the bookmark record.
#pragma once

#include "base/base.h"
#include "base/stmt/BaseRecord.h"
#include "base/conn/BaseStubConnection.h"
#include "vo/containers/VoArray.h"
#include "vo/VoError.h"
#include "vo/containers/VoList.h"

#include <type_traits>
#include <utility>

// The diagnostics list of a handle: statements and descriptors keep the same
// kind of list as the connection handle.
using BaseHandleList = std::remove_reference_t<decltype(std::declval<BaseStubConnection&>().diagnostics)>;

// Whether a list holds an error (not a warning) of an error index.
template <typename List>
bool baseListHasErrorIndex(const List& list, uint16_t errorIndex)
{
    if constexpr (requires { list.hasErrorIndex(errorIndex); }) {
        return list.hasErrorIndex(errorIndex);
    } else {
        for (uint32_t i = 0; i < list.count(); ++i) {
            const VoError* e = list.element(i);
            if (e != nullptr && !e->isWarning() && e->sqlStateId() == errorIndex)
                return true;
        }
        return false;
    }
}

// Records the running call's function number where the list keeps one.
template <typename List>
void baseListSetFunction(List& list, uint16_t functionNumber)
{
    if constexpr (requires { list.functionNumber = functionNumber; })
        list.functionNumber = functionNumber;
}

// Posts an error (or a warning) by error index and message number on the
// calling thread's current list. Every posting of the statement and
// descriptor code goes through here.
// A text parameter fills the message's first placeholder.
void baseStmtPost(uint16_t errorIndex, uint32_t messageNumber = 0, bool warning = false,
                  const char16_t* parameter = nullptr);
// Out of memory on the current list (once).
void baseStmtNoMemory();
inline void baseStmtWarn(uint16_t errorIndex, uint32_t messageNumber = 0, const char16_t* parameter = nullptr)
{
    baseStmtPost(errorIndex, messageNumber, true, parameter);
}

// The highest record number a descriptor holds (SQL_DESC_COUNT is a
// SQLSMALLINT): a higher column or parameter number is 07009.
constexpr uint16_t BASE_MAX_DESCRIPTOR_RECORD = 32767;

// Error indexes used by statements and descriptors.
constexpr uint16_t BASE_WARN_GENERAL = 2;                // 01000
constexpr uint16_t BASE_WARN_TRUNCATED = 4;              // 01004
constexpr uint16_t BASE_ERR_BAD_DESCRIPTOR_INDEX = 19;   // 07009
constexpr uint16_t BASE_ERR_LINK_FAILURE = 27;           // 08S01
constexpr uint16_t BASE_ERR_NOT_PREPARED = 64;           // HY007
constexpr uint16_t BASE_ERR_CANCELLED = VO_ERR_CANCELLED; // HY008
constexpr uint16_t BASE_ERR_IRD_READ_ONLY = 73;          // HY016
constexpr uint16_t BASE_ERR_INCONSISTENT = 78;           // HY021
constexpr uint16_t BASE_ERR_BAD_COUNT = 80;              // HY024
constexpr uint16_t BASE_ERR_BAD_FIELD = 83;              // HY091

class BaseDescriptor : public VoNode {
public:
    // What the descriptor describes; the field tables are read by kind.
    enum Kind : uint8_t { KIND_APPLICATION = 0, KIND_IRD = 1, KIND_IPD = 2, KIND_COFC = 3 };
    // Records array: room for 4 at first, growing by 64.
    static constexpr uint32_t INITIAL_RECORDS = 4;
    static constexpr uint32_t RECORD_GROWTH = 64;
    // Private field of IRD records: the column is part of a key.
    static constexpr SQLSMALLINT FIELD_KEY_COLUMN = 1902;

    BaseDescriptor(BaseConnection* connection, BaseStatement* statement);
    ~BaseDescriptor() override;
    BaseDescriptor(const BaseDescriptor&) = delete;
    BaseDescriptor& operator=(const BaseDescriptor&) = delete;

    // The ODBC descriptor functions, each run inside the descriptor call
    // bracket (baseDescriptorCall).
    virtual SQLRETURN copyDesc(BaseDescriptor* source);
    // SQLFreeHandle: refused for a descriptor a statement made; the export
    // deletes the object when this succeeds.
    virtual SQLRETURN freeHandle();
    virtual SQLRETURN getDescField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength, SQLINTEGER* stringLength);
    virtual SQLRETURN getDescRec(SQLSMALLINT record, SQLWCHAR* name, SQLSMALLINT nameMax,
                                 SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                 SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                 SQLSMALLINT* nullable);
    virtual SQLRETURN setDescField(SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                   SQLINTEGER bufferLength);
    virtual SQLRETURN setDescRec(SQLSMALLINT record, SQLSMALLINT type, SQLSMALLINT subType, SQLLEN length,
                                 SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data,
                                 SQLLEN* stringLength, SQLLEN* indicator);
    // A new record of this descriptor's kind for an index; VO_FAIL after
    // posting.
    virtual VoStatus newRecord(SQLSMALLINT index, BaseRecord** record);
    // Header and records from another descriptor; VO_FAIL at the first
    // record that cannot be copied.
    virtual VoStatus copyFrom(BaseDescriptor* source);

    // Call bracket of descriptor operations; skipped while internalCall is
    // set (the flag is cleared by the exit). Run only by baseDescriptorTry
    // (base/stmt/BaseDescriptorCall.h): the operations above answer their
    // status and have no exit of their own.
    VoStatus enterDescriptorCall(uint16_t functionNumber);
    SQLRETURN leaveDescriptorCall(SQLRETURN result);

    // Makes n the highest record index: records above go, missing ones are
    // made. VO_FAIL after posting out of memory (records made stay).
    VoStatus resizeToRecord(int32_t n);
    // n records (n 0 deletes every record, the bookmark record too).
    VoStatus setRecordCount(int32_t n);
    // Sets records 1 and up aside (the count becomes 0, the bookmark record
    // stays) for the next description of the same result to take back; a
    // resize that makes records deletes what was set aside.
    void parkRecords();
    // Takes back the n records set aside; false, with nothing changed, when
    // n other records were set aside or records 1 and up exist.
    bool unparkRecords(uint32_t n);
    void dropParkedRecords();
    // How many records the descriptor has made: a description that kept
    // this number knows whether its records are still the ones it made.
    uint32_t recordsMade() const { return m_recordsMade; }
    // SQL_DESC_COUNT: the highest record index.
    SQLSMALLINT count() const;
    // Inline: the fetch and get-data paths ask for records per value.
    BaseRecord* record(int32_t index) const
    {
        if (index < 0 || static_cast<uint32_t>(index) >= records.count())
            return nullptr;
        return static_cast<BaseRecord*>(records.at(static_cast<uint32_t>(index)));
    }

    // The row-status array in force for a statement: the statement's own
    // while SQLExtendedFetch runs on it, else SQL_DESC_ARRAY_STATUS_PTR.
    SQLUSMALLINT* arrayStatusPtrFor(const BaseStatement* statement) const;

    // Statements that have checked the current bindings. Inline: every
    // fetch of a row asks.
    bool isCheckedFor(const BaseStatement* statement) const
    {
        for (uint32_t i = 0; i < checkedCount; ++i)
            if (checkedStatements[i] == statement)
                return true;
        return false;
    }
    VoStatus markCheckedFor(BaseStatement* statement);
    void dropChecked();

    bool isApplication() const { return kind == KIND_APPLICATION; }
    bool isIrd() const { return kind == KIND_IRD; }
    bool isIpd() const { return kind == KIND_IPD; }

    BaseConnection* connection;
    BaseStatement* statement;
    BaseDescriptor* nextDescriptor = nullptr;
    BaseDescriptor* previousDescriptor = nullptr;
    BaseHandleList diagnostics;
    VoArray records;
    Kind kind = KIND_APPLICATION;
    // 1 when a statement made the descriptor (SQL_DESC_ALLOC_AUTO).
    uint8_t allocation = 1;
    uint8_t implementation = 0;
    // 1 for an IRD: read-only to the application.
    uint8_t rowDescriptor = 0;
    // 1 for a statement's implicit APD.
    uint8_t parameterDescriptor = 0;
    uint8_t internalCall = 0;
    SQLUSMALLINT* arrayStatusPtr = nullptr;
    SQLULEN* rowsProcessedPtr = nullptr;
    SQLULEN arraySize = 1;
    SQLLEN* bindOffsetPtr = nullptr;
    SQLULEN bindType = SQL_BIND_BY_COLUMN;
    // Null-terminated array of the statements that checked the bindings,
    // grown in steps of 8.
    BaseStatement** checkedStatements = nullptr;
    uint32_t checkedCount = 0;
    // Counts changes of the bindings (every dropChecked): a bind plan made
    // before one is made again.
    uint32_t bindGeneration = 0;

protected:
    // Record 0 kept inside the descriptor object; never deleted by resizes.
    BaseRecord* m_embeddedRecord0 = nullptr;
    // Gives up that record before the object's members are destroyed.
    void detachEmbeddedRecord0();

private:
    void deleteRecordAt(uint32_t index);
    // The records parkRecords set aside, the last one first.
    VoArray m_parked;
    uint32_t m_recordsMade = 0;
    // The record a field call works on, made when it is still missing;
    // null after posting.
    BaseRecord* recordForCall(int32_t index);
    // Whether the statement of an IRD has been prepared or executed, with
    // its result described; posts and answers false otherwise.
    bool irdReadable();
    // SQL_SUCCESS when a record may be read, else the result to leave with.
    SQLRETURN checkRead(SQLSMALLINT record);
    // SQL_DESC_COUNT as an application reads it: for an IRD, its
    // statement's result columns as SQLNumResultCols counts them (records
    // left from an earlier result, such as a refused catalog function's,
    // are not counted).
    SQLSMALLINT readableCount() const;

    uint8_t kindBit() const { return static_cast<uint8_t>(1u << kind); }
};

// Application descriptors: array size, bind offset and bind type.
class BaseAXD : public BaseDescriptor {
public:
    BaseAXD(BaseConnection* connection, BaseStatement* statement);
    ~BaseAXD() override;
    VoStatus newRecord(SQLSMALLINT index, BaseRecord** record) override;
    VoStatus copyFrom(BaseDescriptor* source) override;
};

// The object behind an application descriptor handle: a statement's
// implicit ARD and APD, and every descriptor allocated with SQLAllocHandle.
class BaseAXDWR : public BaseAXD {
public:
    // Allocation kind 0: allocated by the application (linked into the
    // connection's descriptor list); 1: implicit, owned by a statement.
    BaseAXDWR(BaseConnection* connection, BaseStatement* statement, int allocationKind);
    ~BaseAXDWR() override;
    SQLRETURN freeHandle() override;

    int allocationKind;
};

// Implementation descriptors: the rows-processed pointer.
class BaseIXD : public BaseDescriptor {
public:
    BaseIXD(BaseConnection* connection, BaseStatement* statement);
    ~BaseIXD() override;
    VoStatus copyFrom(BaseDescriptor* source) override;
};

class BaseIRD : public BaseIXD {
public:
    BaseIRD(BaseConnection* connection, BaseStatement* statement);
    ~BaseIRD() override;
    VoStatus newRecord(SQLSMALLINT index, BaseRecord** record) override;
};

// An implementation descriptor that a statement makes for itself keeps its
// bookmark record inside the object.
template <typename Descriptor, typename Record>
class BaseOwnBookmark : public Descriptor {
public:
    BaseOwnBookmark(BaseConnection* connection, BaseStatement* statement)
        : Descriptor(connection, statement), m_bookmark(this)
    {
        this->m_embeddedRecord0 = &m_bookmark;
    }
    ~BaseOwnBookmark() override { this->detachEmbeddedRecord0(); }

private:
    Record m_bookmark;
};

// The IRD a statement makes for itself (SQL_ATTR_IMP_ROW_DESC).
class BaseIRDWR : public BaseOwnBookmark<BaseIRD, BaseIRDRecord> {
public:
    using BaseOwnBookmark::BaseOwnBookmark;
    ~BaseIRDWR() override;
};

class BaseIPD : public BaseIXD {
public:
    BaseIPD(BaseConnection* connection, BaseStatement* statement);
    ~BaseIPD() override;
    VoStatus newRecord(SQLSMALLINT index, BaseRecord** record) override;
};

// The IPD a statement makes for itself (SQL_ATTR_IMP_PARAM_DESC).
class BaseIPDWR : public BaseOwnBookmark<BaseIPD, BaseIPDRecord> {
public:
    using BaseOwnBookmark::BaseOwnBookmark;
    ~BaseIPDWR() override;
};

// Column descriptor of catalog results and of a driver's parameter
// description.
class BaseCofC : public BaseDescriptor {
public:
    BaseCofC(BaseConnection* connection, BaseStatement* statement);
    ~BaseCofC() override;
    VoStatus newRecord(SQLSMALLINT index, BaseRecord** record) override;
    VoStatus copyFrom(BaseDescriptor* source) override;
};
