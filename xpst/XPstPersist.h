// The XML recordset writer: the abstract writer XPstPersist (files, states,
// order of writing), its dialect XPstHalvornsenPersist (document texts), the
// temporary value store and the C-style xpst operations around them.
#pragma once

#include "vo/VoObject.h"
#include "vo/text/VoString.h"
#include "vo/file/VoTmpFile.h"

#include <cstddef>
#include <cstdint>

class BaseStatement;

// Message numbers of the writer and its dialect.
enum : uint16_t {
    XPST_MSG_NOT_IDLE = 1000,
    XPST_MSG_DEFINE_STATE = 1001,
    XPST_MSG_NO_MEMORY = 1002,
    XPST_MSG_WRITE_DECLARATION = 1003,
    XPST_MSG_WRITE_SCHEMA_HEAD = 1004,
    XPST_MSG_WRITE_COLUMN_SCHEMA = 1005,
    XPST_MSG_WRITE_SCHEMA_TAIL = 1006,
    XPST_MSG_WRITE_DATA_HEAD = 1007,
    XPST_MSG_WRITE_DATA_TAIL = 1008,
    XPST_MSG_ROWS_STATE = 1009,
    XPST_MSG_WRITE_RECORD_START = 1010,
    XPST_MSG_READ_STORE = 1011,
    XPST_MSG_WRITE_VALUE = 1012,
    XPST_MSG_WRITE_RECORD_END = 1013,
    XPST_MSG_RENAME_DATA = 1014,
    XPST_MSG_RENAME_SCHEMA = 1015,
    XPST_MSG_CREATE_DATA = 1016,
    XPST_MSG_CREATE_SCHEMA = 1017,
    XPST_MSG_START_TAG = 1018,
    XPST_MSG_END_TAG = 1019,
    XPST_MSG_TEXT = 1020,
    XPST_MSG_DIALECT_MODE = 1021,
    XPST_MSG_MISSING_ARGUMENT = 1022,
    XPST_MSG_TYPE = 1023,
    XPST_MSG_COLUMN_SCHEMA = 1024,
    XPST_MSG_NO_LENGTH_FACET = 1025,
    XPST_MSG_NOT_INTEGER = 1026,
    XPST_MSG_NOT_FLOATING = 1027,
    XPST_MSG_NOT_DATE = 1028,
    XPST_MSG_VALUE_START = 1029,
    XPST_MSG_VALUE_TEXT = 1030,
    XPST_MSG_VALUE_END = 1031,
    XPST_MSG_NULL_NOT_ALLOWED = 1032,
    XPST_MSG_CONTROL_CHARACTER = 1037,  // column, record, the character's code
    XPST_MSG_MODE = 1034,
    XPST_MSG_TEMP_NAME = 1036,
    XPST_MSG_CONVERSION = 2737,
};

// One result column as the writer sees it.
struct XPstColumn {
    char16_t* name;     // owned copy
    int32_t sqlType;    // concise SQL type
    int32_t length;     // 0 for NUMERIC and DECIMAL
    int32_t precision;  // NUMERIC and DECIMAL only
    int32_t scale;      // NUMERIC and DECIMAL only
    int32_t nullable;   // 0 no nulls, 1 nullable, 2 unknown
    int32_t isUnsigned; // 0 or 1
};

// The column array of the statement's result columns (from its IRD); null
// after posting.
XPstColumn* xpstBuildColumns(BaseStatement* statement, uint16_t count);
// Copies an array (names included); null after posting 1002.
XPstColumn* xpstCopyColumns(const XPstColumn* columns, uint32_t count);
void xpstFreeColumns(XPstColumn* columns, uint32_t count);
// The C type a column is fetched in; 0 when the type has none.
int16_t xpstCTypeForSqlType(int32_t sqlType, int32_t isUnsigned);

// The values of a result set in three byte stores: the bytes of each
// non-NULL value, a 4-byte offset per value, a 4-byte length per value (-1
// NULL). Values follow each other row by row, column by column.
class XPstTempData : public VoObject {
public:
    XPstTempData();
    ~XPstTempData() override;
    XPstTempData(const XPstTempData&) = delete;
    XPstTempData& operator=(const XPstTempData&) = delete;

    // Without stores: makes its own three and is writable. With stores:
    // attached to them (not owned), read-only, reading from their start.
    VoStatus init(VoTmpFile* values, VoTmpFile* offsets, VoTmpFile* lengths);
    VoStatus append(const void* bytes, int32_t length);
    // The next value: a view of the reader's own buffer (valid until the
    // next call; null for NULL and for length 0) and its length.
    VoStatus readNext(const uint8_t** bytes, int32_t* length);

    VoTmpFile* values() const { return m_values; }
    VoTmpFile* offsets() const { return m_offsets; }
    VoTmpFile* lengths() const { return m_lengths; }

private:
    VoTmpFile* m_values = nullptr;
    VoTmpFile* m_offsets = nullptr;
    VoTmpFile* m_lengths = nullptr;
    uint32_t m_nextOffset = 0;
    uint32_t m_readPosition = 0;
    uint32_t m_writePosition = 0;
    bool m_readOnly = false;
    bool m_owner = false;
    uint8_t* m_buffer = nullptr;
    uint32_t m_bufferSize = 0;
};

// The abstract writer. States: 0 idle, 1 begun (files open), 2 columns
// defined (schema and data head written). Results: 0 success, 1 failure, 2
// wrong state (nothing changed).
class XPstPersist : public VoObject {
public:
    XPstPersist() = default;
    ~XPstPersist() override;
    XPstPersist(const XPstPersist&) = delete;
    XPstPersist& operator=(const XPstPersist&) = delete;

    virtual int begin(const char16_t* name, int32_t mode);
    virtual int defineColumns(const XPstColumn* columns, uint32_t count);
    virtual int writeRows(VoTmpFile* values, VoTmpFile* offsets, VoTmpFile* lengths, uint32_t rowCount);
    virtual int finish();
    virtual int abort();
    virtual VoStatus openFiles();
    virtual void closeFiles();
    virtual void deleteTempFiles();
    virtual int writeXmlDeclaration();
    virtual int reserved(void*) { return 1; }
    virtual int beginSchema() = 0;
    virtual int endSchema() = 0;
    virtual int writeColumnSchema(const XPstColumn& column) = 0;
    virtual int beginData() = 0;
    virtual int endData() = 0;
    virtual int beginRecord() = 0;
    virtual int endRecord() = 0;
    virtual int writeValue(const XPstColumn& column, const uint8_t* bytes, int32_t length) = 0;

    int state() const { return m_state; }
    int32_t mode() const { return m_mode; }
    // The target's base name (no folder, no extension, at most 128 units).
    const char16_t* baseName() const { return m_baseName; }
    const VoStringW& tempBaseName() const { return m_tempBase; }

protected:
    void reset();
    // Writes bytes at the end of the data or the schema file.
    uint32_t dataFile() const { return m_dataFile; }
    uint32_t schemaFile() const { return m_schemaFile; }

    VoStringW m_target;
    int32_t m_mode = 0;
    VoStringW m_tempBase;
    uint32_t m_dataFile = 0;
    uint32_t m_schemaFile = 0;
    int m_state = 0;
    XPstColumn* m_columns = nullptr;
    uint32_t m_columnCount = 0;
    // The number (from 1) of the record being written.
    uint32_t m_recordNumber = 0;
    char16_t m_folder[4096] = {};
    char16_t m_baseName[130] = {};
};

// A growable byte text (ramAlloc); append fails only on memory.
class XPstBytes {
public:
    XPstBytes() = default;
    ~XPstBytes();
    XPstBytes(const XPstBytes&) = delete;
    XPstBytes& operator=(const XPstBytes&) = delete;
    VoStatus append(const char* bytes, std::size_t n);
    VoStatus append(const char* text);
    VoStatus appendRepeated(char c, std::size_t n);
    void clear() { m_length = 0; }
    const char* data() const { return m_data != nullptr ? m_data : ""; }
    std::size_t length() const { return m_length; }

private:
    char* m_data = nullptr;
    std::size_t m_length = 0;
    std::size_t m_capacity = 0;
};

// The one dialect: the document texts of the XML recordset.
class XPstHalvornsenPersist : public XPstPersist {
public:
    int begin(const char16_t* name, int32_t mode) override;
    int beginSchema() override;
    int endSchema() override;
    int writeColumnSchema(const XPstColumn& column) override;
    int beginData() override;
    int endData() override;
    int beginRecord() override;
    int endRecord() override;
    int writeValue(const XPstColumn& column, const uint8_t* bytes, int32_t length) override;

private:
    VoStatus composeTableStart(const char* prefix, const char* extension, const char* suffix);
    int writeElementStart(const XPstColumn& column, const char* name, const char* type, bool selfClosing);

    const char* m_schemaHead = nullptr;
    const char* m_schemaTail = nullptr;
    const char* m_dataHead = nullptr;
    const char* m_dataTail = nullptr;
    int m_elementIndent = 0;
    int m_recordIndent = 0;
    int m_valueIndent = 0;
    XPstBytes m_tableStart;
};

// The namespace of the documents.
extern const char* const XPST_NAMESPACE;

// Tag and text writers (UTF-8 names and values written unchanged).
struct XPstAttribute {
    const char* name;
    const char* value;
};
VoStatus xpstWriteStartTag(uint32_t file, const char* name, int indent, const XPstAttribute* pairs,
                           int pairCount, int lineEnd, int selfClosing);
VoStatus xpstWriteEndTag(uint32_t file, const char* name, int indent, int lineEnd);
VoStatus xpstWriteStartTagW(uint32_t file, const char16_t* name, int indent, const XPstAttribute* pairs,
                            int pairCount, int lineEnd, int selfClosing);
VoStatus xpstWriteEndTagW(uint32_t file, const char16_t* name, int indent, int lineEnd);
VoStatus xpstWriteText(uint32_t file, const char* bytes, std::size_t length);
// UTF-16 to UTF-8 into a buffer of 1536 bytes, or into *allocated (ramFree)
// when that is too small; *out points at the text. VO_FAIL after posting.
constexpr std::size_t XPST_UTF8_BUFFER = 1536;
VoStatus xpstToUtf8(const char16_t* text, char* buffer, char** allocated, const char** out);

// Floating-point text: N significant digits, width N + 2. The buffer holds
// at least 32 bytes; answers the text's length.
std::size_t xpstFormatFloatingPoint(double value, int digits, char* buffer);
std::size_t xpstFormatReal(float value, char* buffer);
std::size_t xpstFormatDouble(double value, char* buffer);

// The C-style layer. Each first empties the calling thread's current
// diagnostics list; 0 on success, else the number posted's failure (1) or
// the writer's result.
int xpstCreatePersist(const char16_t* name, int32_t mode, XPstPersist** writer);
int xpstDefineColumns(XPstPersist* writer, const XPstColumn* columns, uint32_t count);
int xpstCreateTempData(XPstTempData** store);
int xpstAddTempValue(XPstTempData* store, const void* bytes, int32_t length);
int xpstWriteRows(XPstPersist* writer, XPstTempData* store, uint32_t rowCount);
int xpstFinishAndFree(XPstPersist* writer);
int xpstAbortAndFree(XPstPersist* writer);
int xpstFreeTempData(XPstTempData* store);

// The statement side: persists the statement's open result set (the body
// of BaseStatement::persistResultSet).
VoStatus xpstPersistStatement(BaseStatement* statement, const char16_t* fileName, int32_t length);
