// Descriptor records: the fields of one column or parameter, the addressing
// of bound array elements, display sizes, and copying between records.
#pragma once

#include "vo/VoObject.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstddef>
#include <cstdint>

class BaseConnection;
class BaseDescriptor;
class BaseStatement;
class VoDataSink;

// One row of type information of a column's type: the texts and scales
// that SQLGetTypeInfo reports for it. Shared by records unless a record
// takes a private copy to change it.
class BaseTypeInfo : public VoObject {
public:
    BaseTypeInfo() = default;
    ~BaseTypeInfo() override;
    BaseTypeInfo(const BaseTypeInfo&) = delete;
    BaseTypeInfo& operator=(const BaseTypeInfo&) = delete;

    // A private copy with its own texts; null after posting out of memory.
    BaseTypeInfo* duplicate() const;
    VoStatus setTypeName(const char16_t* text);

    char16_t* typeName = nullptr;
    char16_t* literalPrefix = nullptr;
    char16_t* literalSuffix = nullptr;
    int16_t minimumScale = 0;
    int16_t maximumScale = 0;
};

// Display size of a value of a type: the width of its character form.
// characterLike marks the driver's types -97 to -95 as character types.
SQLLEN baseDisplaySize(int16_t conciseType, SQLLEN length, int16_t precision, int16_t scale,
                       int32_t intervalPrecision, bool isUnsigned, bool characterLike);
// SQL_DESC_NUM_PREC_RADIX of a type: 10, 2 or 0.
int32_t baseNumPrecRadix(int16_t conciseType);
// Floating types give their precision in bits (radix 2) while the
// connection's ReportBinaryPrecision is on, its default (also with no
// connection), and in decimal digits (radix 10) while it is off.
bool baseReportsBinaryPrecision(const BaseConnection* connection);
// The precision of FLOAT, DOUBLE and REAL so counted: 53 and 24 bits, or
// 15 and 7 digits; 0 for every other type.
int16_t baseFloatPrecision(int16_t conciseType, bool binaryPrecision);
// SQL_DESC_NUM_PREC_RADIX as reported: baseNumPrecRadix, with 10 for the
// floating types counted in decimal digits.
int32_t baseReportedRadix(int16_t conciseType, bool binaryPrecision);
// The verbose type of a concise type: 9 for the datetime, 10 for the
// interval types, else the type itself.
int16_t baseVerboseType(int16_t conciseType);
// The C type that SQL_C_DEFAULT stands for with an SQL type.
int16_t baseDefaultCType(int16_t sqlType);
// Whether the driver's types -97 to -95 count as character types on the
// connection (bit 0x200 of its second flag word).
bool baseDriverTypesCharacterLike(const BaseConnection* connection);

class BaseRecord : public VoObject {
public:
    // Bits of flags.
    enum : uint16_t {
        FLAG_UNSIGNED = 0x01,
        FLAG_CASE_SENSITIVE = 0x04,
        FLAG_FIXED_PREC_SCALE = 0x08,
        FLAG_AUTO_UNIQUE = 0x10,
        FLAG_NAMED = 0x20,
        // The one flag an application record keeps from another.
        FLAG_APP_KEPT = 0x40,
        FLAG_ROWVER = 0x80,
    };

    explicit BaseRecord(BaseDescriptor* owner);
    ~BaseRecord() override;
    BaseRecord(const BaseRecord&) = delete;
    BaseRecord& operator=(const BaseRecord&) = delete;

    // Copies the fields the record kinds share (see the overrides for the
    // rest); VO_FAIL after posting out of memory.
    virtual VoStatus copyFrom(const BaseRecord* source);
    // What the application supplies for the parameter or column: IPD records
    // answer from the matching APD record, CofC records from their own
    // buffer; other records answer from themselves.
    virtual int16_t appCType() const;
    virtual SQLPOINTER appDataPtr() const;
    virtual SQLLEN* appIndicatorPtr() const;
    virtual SQLLEN* appOctetLengthPtr() const;
    virtual SQLLEN appBufferLength() const;
    // Data the driver keeps for the parameter; none here.
    virtual void* driverData();

    // Copy of the text (n units, or up to the NUL for a negative n) as the
    // record's own name.
    VoStatus setName(const char16_t* text, std::ptrdiff_t n = -1);
    // Points the name at a text the record does not own.
    void borrowName(char16_t* text);
    void clearName();

    bool isApplication() const;
    bool isImplementation() const;
    SQLLEN displaySize() const;
    // SQL_DESC_LENGTH of a date or time column: its column size (the
    // precision), as SQLDescribeCol gives it.
    SQLLEN datetimeLength() const;
    int32_t numPrecRadix() const { return baseNumPrecRadix(conciseType); }
    bool hasType() const { return conciseType != 0; }

    // Element addressing of application records: element row of the bound
    // arrays. Row-wise (bindType not 0) every pointer moves row x bindType
    // bytes; column-wise the data moves row x octet length and the indicator
    // and length cells row x sizeof(SQLLEN). Each adds the bind offset value
    // of the descriptor. Null pointers stay null.
    // The column-wise element size is the C type's size for the fixed-size
    // types. undoRowOffset reverses exactly what offsetToRow moved.
    void offsetToRow(SQLULEN row, SQLULEN bindType);
    void undoRowOffset(SQLULEN row, SQLULEN bindType);
    SQLLEN elementStep() const;
    void stepRow(SQLULEN bindType);
    // Save the three pointers, then move them; popOffset restores them.
    void pushOffset(SQLLEN offset);
    void pushNextRow(SQLULEN bindType);
    void popOffset();

    uint16_t flags = 0;
    SQLPOINTER dataPtr = nullptr;
    int16_t intervalCode = 0;
    int32_t intervalPrecision = 0;
    SQLLEN* indicatorPtr = nullptr;
    SQLLEN length = 0;
    char16_t* name = nullptr;
    bool nameBorrowed = false;
    int16_t nullable = 0;
    SQLLEN octetLength = 0;
    SQLLEN* octetLengthPtr = nullptr;
    int16_t precision = 0;
    int16_t scale = 0;
    int16_t conciseType = 0;
    BaseDescriptor* descriptor;
    // The record belongs to another descriptor: detached, not deleted, when
    // this one goes.
    bool borrowed = false;
    // Application records: the concise type as the conversions read it.
    int16_t applicationType = 0;

    // Row-addressing state: what offsetToRow applied, and the pointers saved
    // by pushOffset.
    SQLLEN rowOffsetApplied = 0;
    SQLLEN bindOffsetUsed = 0;
    SQLLEN dataMoveApplied = 0;
    SQLLEN cellMoveApplied = 0;
    SQLPOINTER savedDataPtr = nullptr;
    SQLLEN* savedIndicatorPtr = nullptr;
    SQLLEN* savedOctetLengthPtr = nullptr;

protected:
    // Moves the three pointers by byte distances.
    void movePointers(SQLLEN dataBytes, SQLLEN cellBytes);
    SQLLEN bindOffsetValue() const;
};

// A record of an application descriptor (ARD, APD, allocated descriptor).
class BaseAXDRecord : public BaseRecord {
public:
    explicit BaseAXDRecord(BaseDescriptor* owner);
    ~BaseAXDRecord() override;
    VoStatus copyFrom(const BaseRecord* source) override;
};

// A record of an implementation descriptor: type information and the local
// type name.
class BaseIXDRecord : public BaseRecord {
public:
    explicit BaseIXDRecord(BaseDescriptor* owner);
    ~BaseIXDRecord() override;
    VoStatus copyFrom(const BaseRecord* source) override;

    // The label when set and not empty, else the name when not empty, else
    // null.
    const char16_t* displayName() const;
    // The local type name: its own text, else the driver message of its
    // number, else empty; into a buffer of units (always terminated).
    void getTypeName(BaseConnection* connection, char16_t* buffer, std::size_t units) const;
    // Sets the type name in the type information, first taking a private copy
    // of a shared entry.
    VoStatus setTypeName(const char16_t* text);
    // Shares an entry (not owned) or adopts one (owned).
    void shareTypeInfo(const BaseTypeInfo* entry);
    void adoptTypeInfo(BaseTypeInfo* entry);
    VoStatus setLocalTypeName(const char16_t* text);

    const BaseTypeInfo* typeInfo = nullptr;
    bool ownsTypeInfo = false;
    // The local type name as a text, or as a driver message number.
    char16_t* localTypeName = nullptr;
    uint32_t localTypeMessage = 0;
    // The column label; only records of an IRD have one.
    char16_t* label = nullptr;

protected:
    void dropTypeInfo();
};

// A record of an implementation row descriptor: the column's names and
// attributes, and a data sink that goes back to the statement's pool.
class BaseIRDRecord : public BaseIXDRecord {
public:
    explicit BaseIRDRecord(BaseDescriptor* owner);
    ~BaseIRDRecord() override;
    VoStatus copyFrom(const BaseRecord* source) override;

    VoStatus setLabel(const char16_t* text);
    VoStatus setBaseColumnName(const char16_t* text);
    VoStatus setCatalogName(const char16_t* text);
    VoStatus setSchemaName(const char16_t* text);
    VoStatus setTableName(const char16_t* text);

    char16_t* baseColumnName = nullptr;
    char16_t* catalogName = nullptr;
    char16_t* schemaName = nullptr;
    char16_t* tableName = nullptr;
    // The names above are views of texts the record does not own.
    bool namesBorrowed = false;
    int16_t searchable = 0;
    int16_t updatable = 0;
    int32_t keyColumn = 0;
    VoDataSink* dataSink = nullptr;
};

// A record of an implementation parameter descriptor.
class BaseIPDRecord : public BaseIXDRecord {
public:
    explicit BaseIPDRecord(BaseDescriptor* owner);
    ~BaseIPDRecord() override;
    VoStatus copyFrom(const BaseRecord* source) override;
    int16_t appCType() const override;
    SQLPOINTER appDataPtr() const override;
    SQLLEN* appIndicatorPtr() const override;
    SQLLEN* appOctetLengthPtr() const override;
    SQLLEN appBufferLength() const override;

    // The record of the statement's current APD with this parameter number.
    BaseRecord* matchingApdRecord() const;

    int32_t parameterNumber = 0;
    int16_t parameterType = SQL_PARAM_INPUT;
    // The precision and scale that SQLGetDescField reads on an IPD.
    int16_t ipdPrecision = 0;
    int16_t ipdScale = 0;
};

// A record of a column descriptor of catalog results or of a driver's
// parameter description: it may hold its value itself.
class BaseCofCRecord : public BaseIPDRecord {
public:
    explicit BaseCofCRecord(BaseDescriptor* owner);
    ~BaseCofCRecord() override;
    VoStatus copyFrom(const BaseRecord* source) override;
    int16_t appCType() const override;
    SQLPOINTER appDataPtr() const override;
    SQLLEN* appIndicatorPtr() const override;
    SQLLEN* appOctetLengthPtr() const override;
    SQLLEN appBufferLength() const override;

    // A buffer of the given size owned by the record (the old one freed).
    VoStatus allocateBuffer(SQLLEN bytes);

    int16_t cType = 0;
    void* buffer = nullptr;
    SQLLEN bufferLength = 0;
    // The length of the value in the buffer, read through appOctetLengthPtr.
    SQLLEN valueLength = 0;
    // -- Keyed parameters of a rewritten positioned statement.
    // The column of the cursor statement whose current value is the key.
    uint16_t sourceColumn = 0;
    uint8_t bound = 0;
    // 1 when the comparison is LIKE (the key is matched with its wildcards
    // escaped), 0 for "=".
    uint8_t likeComparison = 0;
    // Offset in the rewritten text of the comparison operator's 7 units,
    // which the execution overwrites with "IS NULL" for a NULL key.
    uint32_t operatorOffset = 0;
    // 1 while the text holds "IS NULL" for this key.
    uint8_t nullMark = 0;
};
