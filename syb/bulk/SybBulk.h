// Native bulk insert: the table's columns as the probe and the server's
// layout reply describe them, the row encoder that writes the server's
// bulk row format, the load loop that sends rows in BULK packets, and the
// parameter-array source that feeds INSERT statements through it.
#pragma once

#include "base/bulk/BulkLoadFile.h"
#include "vo/VoObject.h"
#include "vo/charset/VoTextDecoder.h"
#include "vo/file/VoBlkTmpFile.h"

#include <cstdint>
#include <string>
#include <vector>

class SybStatement;
class VoCharConv;

// One result column of the no-rows probe.
struct BulkProbeColumn {
    int32_t codePage = 0;
    uint32_t userType = 0;
    uint32_t length = 0;
    bool isVariable = false;
    bool singleByte = false;
    int16_t sqlType = 0;
    uint8_t tdsType = 0;
    uint8_t nullable = 1;
    uint8_t precision = 0;
    uint8_t scale = 0;
};

// One row of the server's reply to "insert bulk".
struct BulkLayoutColumn {
    uint16_t conversionCapacity = 0;
    std::string name;
    uint8_t tdsType = 0;
    uint32_t length = 0;
    int16_t offset = 0;
    uint8_t precision = 0;
    uint8_t scale = 0;
    bool variable() const { return offset <= 0; }
    bool text() const { return variable() && (tdsType == 34 || tdsType == 35 || tdsType == 174); }
};

// What a statement keeps of the columns its last bulk insert found: the
// table's name as the commands wrote it, the probe's columns, and the
// server's layout reply to "insert bulk" cell by cell. The layout reply
// comes with every "insert bulk"; while it is the same (it carries each
// column's name, type, user type, length, nullability, status and place),
// the table is the same and the probes are not run again.
struct SybBulkShape {
    std::string table;
    std::vector<BulkProbeColumn> probe;
    std::string layoutReply;
};

// How a column's values are encoded, chosen from the probe's datatype and
// user type.
enum class BulkKind : uint8_t {
    Unsupported, UInt8, Int16, Int32, Int64, UInt16, UInt32, UInt64, Bit, Real, Double, Numeric, Money,
    SmallMoney, Char, VarChar, UniChar, UniVarChar, Date, Time, DateTime, SmallDateTime, BigDateTime, BigTime,
    Binary, VarBinary, Text,
};
// User types of the microsecond date and time columns: the server sends
// their values as datetime and time, but keeps them (and takes them in a
// bulk row) as 8-byte microsecond counts.
constexpr uint32_t BULK_USER_BIGDATETIME = 189;
constexpr uint32_t BULK_USER_BIGTIME = 190;
BulkKind bulkKindOf(const BulkProbeColumn& probe);

// The value class of a value a source hands over already in its column's
// bulk row form (a staged parameter whose wire form is the row's).
constexpr uint16_t BULK_VC_ROW_FORM = 0xFFFF;

// A value as a source hands it over: its value class (text, raw bytes, or
// a typed value of the parameter source), bytes and code page.
struct BulkValue {
    uint16_t valueClass = 1;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    int32_t codePage = 0;
    bool quoted = false;
};

// The encoder of one load: per-row buffers made once, reused for every row.
class SybBulkEncoder {
public:
    SybBulkEncoder(SybStatement* conversionStatement, VoCharConv* converters, int32_t serverCodePage);
    ~SybBulkEncoder();
    SybBulkEncoder(const SybBulkEncoder&) = delete;
    SybBulkEncoder& operator=(const SybBulkEncoder&) = delete;

    VoStatus setColumns(const std::vector<BulkProbeColumn>& probe, const std::vector<BulkLayoutColumn>& layout);
    // Starts a row; values then come column by column (0-based), text
    // values possibly in several pieces (first set on the first).
    void beginRow();
    VoStatus addNull(uint32_t column);
    VoStatus addValue(uint32_t column, const BulkValue& value);
    VoStatus addTextPiece(uint32_t column, const BulkValue& value, bool first, bool last);
    // Completes the row (offset table, lengths, text pointers' positions)
    // without storing it; rowBytes() then tells what it takes.
    VoStatus buildRow();
    uint64_t rowBytes() const { return m_rowSize + m_text.length(); }
    // Appends the row built last and its text records to the store.
    VoStatus appendRow(BlkTmpFile& store);
    VoStatus finishRow(BlkTmpFile& store) { return buildRow() == VO_OK ? appendRow(store) : VO_FAIL; }
    // Bytes a row may take at most (text data aside).
    uint32_t maxRowSize() const { return m_maxRowSize; }
    bool hasTextColumns() const { return m_textColumns != 0; }
    uint32_t columnCount() const { return static_cast<uint32_t>(m_layout.size()); }
    const BulkLayoutColumn& layout(uint32_t column) const { return m_layout[column]; }
    const BulkProbeColumn& probe(uint32_t column) const { return m_probe[column]; }
    BulkKind kind(uint32_t column) const { return m_kind[column]; }
    // The code page a character column's values are stored in.
    int32_t textCodePage(uint32_t column) const
    {
        return m_probe[column].codePage != 0 ? m_probe[column].codePage : m_serverCodePage;
    }
    bool truncateTimeFractions = false;
    // Character and byte strings longer than their column are cut to it (the
    // parameter road, whose INSERT the server cuts so), not refused.
    bool cutOversized = false;

private:
    VoStatus encodeValue(uint32_t column, const BulkValue& value, std::vector<uint8_t>& out);
    VoStatus encodeCharacter(uint32_t column, BulkKind kind, const BulkValue& value, std::vector<uint8_t>& out);
    // Bytes of a cut value that end on a whole character of the code page.
    std::size_t wholeCharacters(const uint8_t* p, std::size_t limit, int32_t codePage);
    VoStatus encodeBytes(uint32_t column, BulkKind kind, const BulkValue& value, std::vector<uint8_t>& out);
    VoStatus encodeExact(uint32_t column, BulkKind kind, const BulkValue& value, std::vector<uint8_t>& out);
    VoStatus encodeDate(uint32_t column, BulkKind kind, const BulkValue& value, std::vector<uint8_t>& out);
    // Text in one code page into another, through UTF-16; VO_FAIL (32)
    // when the result passes capacity bytes.
    VoStatus convertText(const uint8_t* data, uint32_t length, int32_t from, int32_t to, uint32_t capacity,
                         std::vector<uint8_t>& out);
    // UTF-16 units into code page to (VO_FAIL when it passes capacity
    // bytes).
    VoStatus fromWide(const char16_t* wide, std::size_t units, int32_t to, uint32_t capacity,
                      std::vector<uint8_t>& out);
    // One piece of a text value that comes in pieces, converted as one
    // stream into the text store: a character cut between two pieces is
    // finished in the next.
    VoStatus convertTextPiece(const BulkValue& value, int32_t to, bool first, bool last);
    // UTF-16 units of a text value appended to the text store in code page
    // to.
    VoStatus appendTextUnits(const char16_t* units, std::size_t count, int32_t to);

    SybStatement* m_statement;
    VoCharConv* m_converters;
    int32_t m_serverCodePage;
    std::vector<BulkProbeColumn> m_probe;
    std::vector<BulkLayoutColumn> m_layout;
    std::vector<BulkKind> m_kind;
    std::vector<int32_t> m_variableIndex;   // per column, -1 for fixed columns
    uint32_t m_variableCount = 0;
    uint32_t m_textColumns = 0;
    uint32_t m_maxRowSize = 0;
    // The row being built.
    std::vector<uint8_t> m_fixed;
    std::vector<uint8_t> m_variable;
    std::vector<uint32_t> m_variableStart;  // per variable column, its start in m_variable
    uint32_t m_lastVariable = 0;            // 1 + the last variable column with a value, 0 for none
    std::vector<uint8_t> m_value;           // one encoded value
    // Text records of the row, in a store of their own that moves to a
    // temporary file as it grows, so a long text value takes bounded memory.
    BlkTmpFile m_text;
    bool m_textReady = false;
    std::vector<uint64_t> m_textRecordAt;   // per variable column, its record in m_text (or ~0)
    std::vector<uint8_t> m_copy;            // pieces of m_text on their way into the row store
    std::vector<char16_t> m_wide;
    uint8_t m_hexCarry = 0;
    bool m_hexPending = false;
    // The value being encoded has reported its replaced characters.
    bool m_substitutionReported = false;
    // The decoder of text values' pieces, kept from value to value while
    // their code page stays.
    VoTextDecoder m_textDecoder;
    // The row built last: its first m_rowSize bytes (the buffer only
    // grows, so rows after the first are written without allocation).
    std::vector<uint8_t> m_row;
    std::size_t m_rowSize = 0;
};

// A set's state when the application's operation array marked it ignored.
constexpr uint8_t BULK_SET_IGNORED = 4;

// The parameter arrays of an INSERT as rows: each parameter set is a row,
// parameter n its column n.
class BulkLoadParams : public BulkLoadFile {
public:
    BulkLoadParams(SybStatement* statement, uint32_t rowCount);
    ~BulkLoadParams() override;
    VoStatus readField(const uint8_t** value, uint32_t* length, int* more, int* isNull, int32_t* codePage) override;

    SybStatement* statement;
    // The columns the sets go into, once the load knows them: a staged
    // value already in its column's row form is handed over as it is.
    const SybBulkEncoder* encoder = nullptr;
    uint32_t rowCount;
    uint32_t rowIndex = 0;
    uint16_t valueClass = 1;
    // Per set: 0 not tried, 1 loaded with its command, 2 failed, 3 sent with
    // a command of which the server stored only some rows, 4 ignored (the
    // application's operation array marked it so).
    std::vector<uint8_t> setState;

private:
    // A value's typed form handed to the encoder (digit records, dates).
    alignas(8) uint8_t m_scratch[96];
};
