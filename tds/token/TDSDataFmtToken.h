// Column and parameter formats: PARAMFMT 0xEC, PARAMFMT2 0x20, ROWFMT 0xEE,
// ROWFMT2 0x61 and COLFMT 0xA1 (TDSDataFmtToken), and the compute-row format
// ALTFMT 0xA8 (TDSAltFmtToken). A received format is parsed into one record
// of pointers into the body per column, with an estimated row size for the
// row readers; PARAMFMT and PARAMFMT2 are also built column by column from
// parameter descriptions, and a built format reads back like a received one.
#pragma once

#include "tds/TDSToken.h"

#include <cstdint>

class TDSCOLNameToken;
class TDSALTNameToken;

// How a datatype's length information travels in a format.
enum TDSFormatClass : int {
    TDS_FMT_REFUSED = 0, // not accepted in a format (0x24 and unlisted bytes)
    TDS_FMT_FIXED = 1,   // none: the type's fixed size
    TDS_FMT_VAR1 = 2,    // 1-byte maximum length
    TDS_FMT_DECIMAL = 3, // 1-byte length, precision, scale
    TDS_FMT_TEXT = 4,    // 4-byte maximum length; a row format adds the table name (2 + n)
    TDS_FMT_LONG = 5,    // 4-byte maximum length
};
TDSFormatClass tdsFormatClass(uint8_t datatype);

// Status bits of a format's column: part of the row's key (browse mode,
// cursors over a uniquely indexed table), updatable, NULL allowed, an
// identity column.
enum : uint32_t {
    TDS_COLUMN_KEY = 0x02,
    TDS_COLUMN_UPDATABLE = 0x10,
    TDS_COLUMN_NULLABLE = 0x20,
    TDS_COLUMN_IDENTITY = 0x40,
};

// One column of a parsed format: pointers into the body, null when the field
// is not in this format or the text is empty.
struct TDSColumnFormat {
    const uint8_t* nameLength;
    const uint8_t* name;
    const uint8_t* catalogLength; // ROWFMT2 only, as the next seven
    const uint8_t* catalog;
    const uint8_t* schemaLength;
    const uint8_t* schema;
    const uint8_t* tableLength;
    const uint8_t* table;
    const uint8_t* labelLength;
    const uint8_t* label;
    const uint8_t* status;        // 4 bytes in ROWFMT2 and PARAMFMT2, 2 in COLFMT, else 1
    const uint8_t* userType;      // 4 bytes, 2 in COLFMT
    const uint8_t* datatype;
    const uint8_t* lengthInfo;    // 1 or 4 bytes by class; null for fixed types
    const uint8_t* precision;
    const uint8_t* scale;
    const uint8_t* textTableLength; // 2 bytes
    const uint8_t* textTable;
    const uint8_t* localeLength;
    const uint8_t* locale;
};

// A parameter description handed to addColumn. Lengths are 32-bit so that a
// name or locale too long for its length byte is refused, never cut.
struct TDSParamFormat {
    const char* name = nullptr;   // may be null for an unnamed parameter
    uint32_t nameLength = 0;      // 0: the length of the NUL-terminated name
    uint32_t status = 0;          // PARAMFMT2 sends 4 bytes, PARAMFMT the low byte
    uint32_t userType = 0;
    uint32_t length = 0;          // sent as 1 or 4 bytes by the datatype's class
    uint8_t datatype = 0;
    uint8_t precision = 0;        // decimal and numeric only
    uint8_t scale = 0;
    const char* locale = nullptr;
    uint32_t localeLength = 0;    // 0: the length of the NUL-terminated locale
};

class TDSDataFmtToken : public TDSToken {
public:
    explicit TDSDataFmtToken(uint8_t tokenByte);
    ~TDSDataFmtToken() override;

    // Parses the columns into records. 0, -1 malformed (a length past the
    // end, a refused datatype, a count the body does not hold), -2.
    int parse() override;
    const char* parseFault() const override { return m_fault[0] != 0 ? m_fault : nullptr; }
    // The body start, then past the 2-byte count (except COLFMT).
    void setBodyStart() override;
    void clear() override;
    void reinit() override;

    // Parses count columns from the first column's position. 0, -1 or -2.
    int parseColumnFormats(uint32_t count);

    // Column n (from 1) becomes current: 1, or 0 when n is above the count;
    // 0 for n keeps the current column (1). A COLFMT also selects name n of
    // its linked COLNAME token.
    int setCurrentColumn(uint32_t n);

    // Building a PARAMFMT or PARAMFMT2. setColumnCount fixes the number of
    // columns (1 to 65535) the format will hold; addColumn appends column n
    // (from 1, in order; 1 starts a new format) and fills its record as it
    // goes, so that once n reaches the count the token reads like a received
    // one. A new format whose columns equal the last one built keeps its
    // body, records and shape cache.
    // 0, -2, or -10 for a column out of order, a refused datatype (0x24
    // included), a length its field cannot carry, a name or locale above
    // 255 bytes, or a body too long for the length field.
    int setColumnCount(uint32_t count);
    int addColumn(uint32_t n, const TDSParamFormat& format);
    // Names the whole parameter format addColumn built last: nonzero while
    // the token holds every column of that build and nothing else, and
    // different for each build, so a caller that kept it knows the format
    // can go again as it stands.
    uint32_t wholeBuild() const { return m_builtComplete ? m_buildSerial : 0; }
    // Cuts the whole parameter format built last to its first n columns,
    // a whole build of its own (addColumn may then add columns n + 1 on
    // after setColumnCount); false, nothing changed, when the token holds
    // no whole build of more than n columns.
    bool keepFirstColumns(uint32_t n);
    // Makes room for n columns of the largest size. 0 or -2.
    int growForColumns(uint32_t n);

    // COLFMT: the COLNAME token whose names its columns take (a reference
    // is held until clear; null drops it).
    void linkColumnNames(TDSCOLNameToken* names);
    TDSCOLNameToken* columnNames() const { return m_columnNames; }

    bool isRowFormat() const;       // ROWFMT, ROWFMT2 or COLFMT
    bool hasWideStatus() const;     // ROWFMT2 and PARAMFMT2: 4-byte status
    // Row size the row readers size data tokens by.
    uint64_t estimatedRowSize() const { return m_rowSize; }
    uint32_t textColumnCount() const { return m_textColumns; }
    uint32_t lastTextMaxLength() const { return m_lastTextMax; }
    // Columns parsed (for COLFMT: its COLNAME's count when linked).
    uint16_t getColumnCount() const;
    // Records, from 0; null beyond the parsed columns.
    const TDSColumnFormat* column(uint32_t index) const;
    const TDSColumnFormat* currentColumnFormat() const { return column(m_current); }
    // 0-based.
    uint32_t currentColumn() const { return m_current; }

    // Accessors of the current column. Texts are not terminated; a missing
    // text answers the default name "NULL" (length 4).
    const uint8_t* getColumnName(uint32_t* length) const;
    const uint8_t* getColumnLabel(uint32_t* length) const;
    uint32_t getColumnLabelLength() const;
    const uint8_t* getTableName(uint32_t* length) const;
    const uint8_t* getCatalogName(uint32_t* length) const;
    const uint8_t* getSchemaName(uint32_t* length) const;
    uint32_t getColumnStatus() const;
    uint32_t getUserType() const;
    uint8_t getColumnType() const;
    // Declared length: 1- or 4-byte length information, the fixed size of a
    // fixed type.
    uint32_t getColumnLength() const;
    uint8_t getColumnPrecision() const;
    uint8_t getColumnScale() const;

    // What the row readers derive from the columns, made once per parsed
    // format by the row code (an owned block, freed with the column records
    // and whenever the columns change).
    void* shapeCache() const { return m_shapeCache; }
    // Sets the cache, a block of room bytes (0: of a size not known, freed
    // when dropped rather than kept for the next).
    void setShapeCache(void* cache, std::size_t room = 0) const
    {
        m_shapeCache = cache;
        m_shapeCacheRoom = room;
    }
    // Memory for a cache of at least bytes, its size in *room: the last
    // dropped cache's when large enough (a pooled format token is parsed
    // again at every query), else the heap's. Null when none.
    void* shapeCacheMemory(std::size_t bytes, std::size_t* room) const;

private:
    void dropShapeCache();
    int parseColumn(TDSCursor& c, TDSColumnFormat* out);
    int allocateColumnRecords(uint32_t count);
    // Buffer of at least total bytes, the bytes written kept. 0 or -2.
    int reserve(uint64_t total);
    void freeRecords();
    // Notes a received column whose declared length its datatype never has.
    void noteBadLength(const TDSColumnFormat& f, uint8_t datatype, uint32_t length);
    void writeLengthField();
    int lengthFieldWidth() const;
    // Adds a parameter column's share to the row size and text counts.
    void accountColumn(const TDSColumnFormat& f);
    // Makes room for n records, those filled kept. 0 or -2.
    int reserveRecords(uint32_t n);

    uint64_t m_rowSize = 0;
    uint32_t m_textColumns = 0;
    uint32_t m_current = 0;
    uint32_t m_lastTextMax = 0;
    uint16_t m_columnCount = 0;   // columns the format announces (or will hold)
    uint32_t m_parsedCount = 0;   // records filled by the last parse
    uint32_t m_builtCount = 0;    // columns appended by addColumn
    uint32_t m_recordRoom = 0;    // records m_columns holds room for
    uint32_t m_buildOffset = 0;   // body offset of the next built column
    bool m_builtComplete = false; // the body and records hold a whole built format
    uint32_t m_buildSerial = 0;   // moves with each build addColumn starts
    bool m_matching = false;      // a new build still equals the kept format
    bool m_recordsLost = false;   // records dropped while a build went on
    TDSColumnFormat* m_columns = nullptr;
    TDSCOLNameToken* m_columnNames = nullptr;
    mutable void* m_shapeCache = nullptr;
    mutable std::size_t m_shapeCacheRoom = 0;
    // The records' and the cache's memory from the last use, taken again
    // when large enough; nothing reads them.
    TDSColumnFormat* m_spareColumns = nullptr;
    uint32_t m_spareRecordRoom = 0;
    mutable void* m_spareShapeCache = nullptr;
    mutable std::size_t m_spareShapeRoom = 0;
    // The column a received row or parameter format declared of a length
    // its datatype never has, with the datatype and the length; empty
    // otherwise.
    char m_fault[96] = {};
};

// ---------------------------------------------------------------------------

// One compute column of an ALTFMT: pointers into the body.
struct TDSAltColumnFormat {
    const uint8_t* op;
    const uint8_t* operand;
    const uint8_t* userType;
    const uint8_t* length;    // null for fixed types
    const uint8_t* datatype;
    const uint8_t* precision;
    const uint8_t* scale;
    const uint8_t* localeLength;
    const uint8_t* locale;
};

class TDSAltFmtToken : public TDSToken {
public:
    TDSAltFmtToken();
    ~TDSAltFmtToken() override;

    // 0, -1 malformed or a refused datatype (text, image and long types
    // included), -2.
    int parse() override;
    const char* parseFault() const override { return m_fault[0] != 0 ? m_fault : nullptr; }
    void clear() override;
    void reinit() override;

    // Column n (from 1) becomes current and the linked ALTNAME selects name
    // n: 1, or 0 when n is above the count.
    int setCurrentColumn(uint32_t n);
    // The ALTNAME token of the same compute id (a reference is held until
    // clear; null drops it).
    void linkAltName(TDSALTNameToken* names);
    TDSALTNameToken* altName() const { return m_altName; }

    uint16_t computeId() const { return m_computeId; }
    uint8_t columnCount() const { return m_columnCount; }
    // Kept from the first parse after construction or reinit.
    uint32_t estimatedRowSize() const { return m_rowSize; }
    uint8_t byListCount() const { return m_byListCount; }
    // The by-list column numbers (byListCount bytes); null when empty.
    const uint8_t* byList() const { return m_byList; }
    const TDSAltColumnFormat* column(uint32_t index) const;
    uint32_t currentColumn() const { return m_current; }

    // Accessors of the current column.
    uint8_t currentColumnType() const;
    uint8_t getOperator() const;
    uint8_t getOperand() const;
    uint32_t getUserType() const;
    uint32_t getColumnLength() const;
    uint8_t getColumnPrecision() const;
    uint8_t getColumnScale() const;
    // The linked ALTNAME's name of the current column, else "NULL".
    const uint8_t* getColumnName(uint32_t* length) const;

private:
    void freeRecords();

    uint32_t m_rowSize = 0;
    uint32_t m_current = 0;
    uint16_t m_computeId = 0;
    uint8_t m_columnCount = 0;
    uint8_t m_byListCount = 0;
    const uint8_t* m_byList = nullptr;
    TDSAltColumnFormat* m_columns = nullptr;
    TDSALTNameToken* m_altName = nullptr;
    // The compute column the last parse found declared of a length its
    // datatype never has, with the datatype and the length; empty otherwise.
    char m_fault[96] = {};
};
