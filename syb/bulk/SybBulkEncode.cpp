// The bulk row encoder: each value in the server's bulk form by its column's
// kind, the row with its fixed part, variable part and offset table, and
// the text records that follow it.
#include "syb/bulk/SybBulk.h"

#include "base/BaseTypes.h"
#include "base/conv/BaseDateTime.h"
#include "base/conv/BaseNumeric.h"
#include "base/diag/BaseError.h"
#include "syb/stmt/SybParam.h"
#include "syb/stmt/SybStatement.h"
#include "tds/token/TDSDatatypes.h"
#include "vo/VoError.h"
#include "vo/charset/VoCharConv.h"
#include "vo/charset/VoCodePage.h"
#include "vo/file/VoBlkTmpFile.h"
#include "vo/text/VoNumber.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

namespace {

constexpr uint16_t ERR_RIGHT_TRUNCATED = 32;
constexpr uint16_t ERR_DATETIME_OVERFLOW = 37;
constexpr uint16_t ERR_OUT_OF_RANGE = 34;
constexpr uint16_t MSG_NUMERIC_OVERFLOW = 6071;
constexpr uint16_t MSG_UNSUPPORTED_TYPE = 6183;
// Marks a variable column that has no text record in this row. Zero could not serve, since a
// record may begin at position 0 of the text store.
constexpr uint64_t kNoRecord = ~uint64_t{0};
constexpr uint32_t kMaxRowBytes = 0xFFFF;
// Used both to construct the text store and to size the buffer with which appendRow copies it.
constexpr uint32_t kTextBlock = 65536;
constexpr int32_t kUtf16 = VO_CP_UTF16LE;

VoStatus truncated()
{
    basePostStdError(ERR_RIGHT_TRUNCATED);
    return VO_FAIL;
}

// Appends the low n bytes of v, least significant first, and drops any higher ones: 0x1234 with n
// = 2 appends 34 12. n must not exceed 8, or the shift would reach the width of v.
void putLE(std::vector<uint8_t>& out, uint64_t v, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool isUtf16(int32_t cp) { return cp == VO_CP_UTF16LE || cp == VO_CP_UTF16 || cp == VO_CP_UTF16BE; }

// The length without trailing blanks (single bytes, or UTF-16LE units).
uint32_t trimBlanks(const uint8_t* p, uint32_t n, bool wide)
{
    if (!wide) {
        while (n > 0 && p[n - 1] == 0x20)
            --n;
        return n;
    }
    // An odd byte at the end is half a unit, so the length is first brought down to whole units. A
    // UTF-16LE blank is the byte pair 20 00.
    n &= ~1u;
    while (n >= 2 && p[n - 2] == 0x20 && p[n - 1] == 0)
        n -= 2;
    return n;
}

// A decimal text as the nearest float or double (the shortest text that
// an export writes reads back as the same value, the largest ones
// included); false for anything else, which the general conversion then
// judges and reports.
bool parseFloating(const BulkValue& value, bool real, uint8_t* out)
{
    char text[64];
    std::size_t n = 0;
    const bool wide = isUtf16(value.codePage);
    const uint32_t unit = wide ? 2 : 1;
    for (uint32_t i = 0; i + unit <= value.length; i += unit) {
        uint32_t c = wide ? (value.data[i] | (value.data[i + 1] << 8)) : value.data[i];
        // At most 63 characters are taken. Longer or non-ASCII text is left to the general
        // conversion and is not an error here.
        if (c > 0x7F || n + 1 >= sizeof text)
            return false;
        text[n++] = static_cast<char>(c);
    }
    std::size_t from = 0;
    // std::from_chars skips no leading white space, and the checks below demand that it stop
    // exactly at the end, so blanks and tabs are removed on both sides first.
    while (from < n && (text[from] == ' ' || text[from] == '\t'))
        ++from;
    while (n > from && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        --n;
    if (from == n)
        return false;
    // A real is parsed straight to float: going through double would round twice and could land on
    // a neighbouring value. Out-of-range text gives an error code, and trailing characters leave
    // r.ptr short of the end, so both return false with out untouched.
    if (real) {
        float f = 0;
        auto r = std::from_chars(text + from, text + n, f);
        if (r.ec != std::errc() || r.ptr != text + n)
            return false;
        std::memcpy(out, &f, sizeof f);
    } else {
        double d = 0;
        auto r = std::from_chars(text + from, text + n, d);
        if (r.ec != std::errc() || r.ptr != text + n)
            return false;
        std::memcpy(out, &d, sizeof d);
    }
    return true;
}

} // namespace

BulkKind bulkKindOf(const BulkProbeColumn& p)
{
    // The datatype tells the numeric and date kinds apart unambiguously;
    // the user type tells fixed from variable and UTF-16 character data.
    const uint32_t n = p.length;
    // These user types are tested before the datatype because they override it. setColumns relies
    // on this: it clears the user type and asks again to get the plain kind.
    if (p.userType == BULK_USER_BIGDATETIME)
        return BulkKind::BigDateTime;
    if (p.userType == BULK_USER_BIGTIME)
        return BulkKind::BigTime;
    switch (p.tdsType) {
    case TDS_INT1: return BulkKind::UInt8;
    case TDS_INT2: return BulkKind::Int16;
    case TDS_INT4: return BulkKind::Int32;
    case TDS_INT8: return BulkKind::Int64;
    case TDS_UINT2: return BulkKind::UInt16;
    case TDS_UINT4: return BulkKind::UInt32;
    case TDS_UINT8: return BulkKind::UInt64;
    // The nullable datatypes share one code for several sizes, so the length picks the kind. An
    // integer length other than 1, 2, 4 or 8 is unsupported, whereas the float, money and datetime
    // forms below take every length but 4 as the larger kind.
    case TDS_INTN:
        return n == 1 ? BulkKind::UInt8 : n == 2 ? BulkKind::Int16 : n == 4 ? BulkKind::Int32
             : n == 8 ? BulkKind::Int64 : BulkKind::Unsupported;
    case TDS_UINTN:
        return n == 1 ? BulkKind::UInt8 : n == 2 ? BulkKind::UInt16 : n == 4 ? BulkKind::UInt32
             : n == 8 ? BulkKind::UInt64 : BulkKind::Unsupported;
    case TDS_BIT: return BulkKind::Bit;
    case TDS_FLT4: return BulkKind::Real;
    case TDS_FLT8: return BulkKind::Double;
    case TDS_FLTN: return n == 4 ? BulkKind::Real : BulkKind::Double;
    case TDS_DECN: case TDS_NUMN: return BulkKind::Numeric;
    case TDS_MONEY: return BulkKind::Money;
    case TDS_MONEY4: return BulkKind::SmallMoney;
    case TDS_MONEYN: return n == 4 ? BulkKind::SmallMoney : BulkKind::Money;
    case TDS_DATETIME: return BulkKind::DateTime;
    case TDS_DATETIME4: return BulkKind::SmallDateTime;
    case TDS_DATETIMN: return n == 4 ? BulkKind::SmallDateTime : BulkKind::DateTime;
    case TDS_DATE: case TDS_DATEN: return BulkKind::Date;
    case TDS_TIME: case TDS_TIMEN: return BulkKind::Time;
    case TDS_CHAR: case TDS_VARCHAR: case TDS_LONGCHAR:
        return p.userType == 1 || p.userType == 24 ? BulkKind::Char : BulkKind::VarChar;
    // UTF-16 character columns arrive under the binary datatypes, and only the user type separates
    // them from real binary data.
    case TDS_BINARY: case TDS_VARBINARY: case TDS_LONGBINARY:
        if (p.userType == 34)
            return BulkKind::UniChar;
        if (p.userType == 35)
            return BulkKind::UniVarChar;
        return p.userType == 3 ? BulkKind::Binary : BulkKind::VarBinary;
    case TDS_IMAGE: case TDS_TEXT: case TDS_UNITEXT: return BulkKind::Text;
    default: return BulkKind::Unsupported;
    }
}

// No column is known yet: setColumns must succeed before the first beginRow, as it sizes the
// per-column arrays that the other methods index without checks.
SybBulkEncoder::SybBulkEncoder(SybStatement* conversionStatement, VoCharConv* converters, int32_t serverCodePage)
    : m_statement(conversionStatement), m_converters(converters), m_serverCodePage(serverCodePage), m_text(kTextBlock)
{
}

SybBulkEncoder::~SybBulkEncoder() = default;

// Prepares the encoder for one table and may be called again for another, as it rebuilds all
// per-column state. The two lists run in parallel, so probe needs at least as many entries as
// layout. False starts such as lack of memory end in VO_FAIL, after which no rows should be added.
VoStatus SybBulkEncoder::setColumns(const std::vector<BulkProbeColumn>& probe,
                                    const std::vector<BulkLayoutColumn>& layout)
{
    try {
        m_probe = probe;
        m_layout = layout;
        m_kind.assign(layout.size(), BulkKind::Unsupported);
        m_variableIndex.assign(layout.size(), -1);
        m_variableCount = m_textColumns = 0;
        // Starts with the four bytes buildRow puts before the fixed part: the length, the column
        // count and the pad.
        uint64_t s = 4;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            m_kind[i] = bulkKindOf(probe[i]);
            if ((m_kind[i] == BulkKind::BigDateTime || m_kind[i] == BulkKind::BigTime) && layout[i].length != 8) {
                // A layout without the 8-byte microsecond form: the value
                // goes in the form its datatype names.
                BulkProbeColumn plain = probe[i];
                plain.userType = 0;
                m_kind[i] = bulkKindOf(plain);
            }
            // Variable columns are numbered from 0 in layout order and fixed ones keep -1: fixed,
            // variable, fixed, variable gives -1, 0, -1, 1. This number indexes m_variableStart
            // and m_textRecordAt.
            if (layout[i].variable())
                m_variableIndex[i] = static_cast<int32_t>(m_variableCount++);
            if (layout[i].text())
                ++m_textColumns;
            else
                s += layout[i].length;
        }
        // The column bytes plus the offset table: one entry for each variable column, one for the
        // end and one for each 256 bytes. With 3 variable columns and s = 600 it is 3 + 600 + 2 +
        // 1 = 606. Here it only sizes the reservation; buildRow works out the exact size and grows
        // the buffer if needed.
        m_maxRowSize = static_cast<uint32_t>(m_variableCount + s + s / 256 + 1);
        m_variableStart.assign(m_variableCount, 0);
        m_lastVariable = 0;
        m_textRecordAt.assign(m_variableCount, kNoRecord);
        // The text store is set up once and kept for later column sets, and a table without text
        // columns does not pay for it.
        if (m_textColumns != 0 && !m_textReady) {
            if (m_text.allocate(0) != VO_OK)
                return VO_FAIL;
            m_textReady = true;
            m_copy.resize(kTextBlock);
        }
        m_fixed.reserve(s);
        m_variable.reserve(s);
        m_row.reserve(m_maxRowSize + 16);
        m_value.reserve(4096);
        // Resized rather than reserved, because convertText writes into the buffer directly and
        // passes its size as the room available.
        m_wide.resize(8192);
    } catch (const std::bad_alloc&) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

// Starts a row. After it, every column must be given once in layout order through addNull,
// addValue or addTextPiece, then buildRow and appendRow follow. m_variableStart is not cleared, so
// a variable column skipped before the last filled one would leave the previous row's offset in
// the table.
void SybBulkEncoder::beginRow()
{
    m_fixed.clear();
    m_variable.clear();
    // Discards the previous row's text records, so appendRow must have copied them out before the
    // next row begins.
    if (m_textReady)
        m_text.reset();
    m_lastVariable = 0;
    // Only text columns leave records to find again.
    if (m_textColumns != 0)
        std::fill(m_textRecordAt.begin(), m_textRecordAt.end(), kNoRecord);
}

// A null is a variable column with no bytes: its start equals that of the next one. m_lastVariable
// is left alone, so trailing nulls drop out of the offset table. The values 'ab', NULL, 'c' start
// at 0, 2, 2 with three columns counted, while 'ab', NULL, NULL counts only one. Fixed and
// non-nullable columns cannot express a null and are refused.
VoStatus SybBulkEncoder::addNull(uint32_t column)
{
    int32_t v = m_variableIndex[column];
    if (v < 0 || m_probe[column].nullable == 0) {
        basePostError(60, BULK_MSG_ROW_SHORT);
        return VO_FAIL;
    }
    m_variableStart[static_cast<uint32_t>(v)] = static_cast<uint32_t>(m_variable.size());
    return VO_OK;
}

// Encodes a value into the scratch buffer m_value and appends it to the fixed or the variable
// part. A value already in row form is copied as it stands with no check against the column, so
// its length must already be right. A text column is handed on as a single piece that is both
// first and last.
VoStatus SybBulkEncoder::addValue(uint32_t column, const BulkValue& value)
{
    if (m_kind[column] == BulkKind::Text)
        return addTextPiece(column, value, true, true);
    // Cleared for each value so that each may report its own replaced characters once.
    m_substitutionReported = false;
    const int32_t v = m_variableIndex[column];
    const uint8_t* bytes = value.data;
    std::size_t n = value.length;
    if (value.valueClass != BULK_VC_ROW_FORM) {
        m_value.clear();
        if (encodeValue(column, value, m_value) != VO_OK)
            return VO_FAIL;
        bytes = m_value.data();
        n = m_value.size();
    }
    // The fixed part has no offsets: a column's place follows only from the lengths before it, so
    // the bytes must come in layout order and at full length.
    if (v < 0) {
        m_fixed.insert(m_fixed.end(), bytes, bytes + n);
        return VO_OK;
    }
    m_variableStart[static_cast<uint32_t>(v)] = static_cast<uint32_t>(m_variable.size());
    // One more than the highest variable index filled so far, which is the column count that
    // buildRow writes.
    m_lastVariable = std::max(m_lastVariable, static_cast<uint32_t>(v) + 1);
    m_variable.insert(m_variable.end(), bytes, bytes + n);
    return VO_OK;
}

// Adds one piece of a text value to the row's text records. The first piece opens the record and
// the last one fills in its length, so a value's pieces must come in order and be finished before
// another text column starts, since all records share one store. A small value may be first and
// last at once.
VoStatus SybBulkEncoder::addTextPiece(uint32_t column, const BulkValue& value, bool first, bool last)
{
    uint32_t v = static_cast<uint32_t>(m_variableIndex[column]);
    const BulkLayoutColumn& layout = m_layout[column];
    if (!m_textReady)
        return VO_FAIL;
    try {
        if (first) {
            m_variableStart[v] = static_cast<uint32_t>(m_variable.size());
            m_lastVariable = std::max(m_lastVariable, v + 1);
            // Sixteen zero bytes hold the text pointer's place in the row; the data itself goes to
            // the text store.
            m_variable.insert(m_variable.end(), 16, 0);
            // Marker, type, offset, text pointer position, data length.
            m_textRecordAt[v] = m_text.length();
            // The record's ten header bytes: 0 and 1 are the marker, 2 the type, 3 the offset, 4
            // and 5 the text pointer's position, which buildRow fills in, and 6 to 9 the data
            // length, which the last piece fills in.
            const uint8_t header[10] = {0, 0, layout.tdsType, static_cast<uint8_t>(layout.offset), 0, 0, 0, 0, 0, 0};
            if (m_text.append(header, sizeof header) != VO_OK)
                return VO_FAIL;
            // A digit left waiting by an earlier value that failed midway must not join this one.
            m_hexPending = false;
            m_substitutionReported = false;
        }
        if (layout.tdsType == 34) {
            // Data without a code page, or of the binary class, is already bytes and is stored
            // unchanged.
            if (value.codePage == 0 || value.valueClass == BASE_VC_BINARY) {
                if (value.length != 0 && m_text.append(value.data, value.length) != VO_OK)
                    return VO_FAIL;
            } else {
                // Hexadecimal digits; an odd digit at a piece's end waits
                // for the next piece.
                bool wide = isUtf16(value.codePage);
                uint32_t unit = wide ? 2 : 1;
                m_value.clear();
                for (uint32_t i = 0; i + unit <= value.length; i += unit) {
                    uint32_t c = wide ? (value.data[i] | (value.data[i + 1] << 8)) : value.data[i];
                    int nibble = c >= '0' && c <= '9' ? static_cast<int>(c - '0')
                               : c >= 'A' && c <= 'F' ? static_cast<int>(c - 'A' + 10)
                               : c >= 'a' && c <= 'f' ? static_cast<int>(c - 'a' + 10) : -1;
                    if (nibble < 0) {
                        voPostError(2708);
                        return VO_FAIL;
                    }
                    // The first digit of a pair is kept as the high half and the second completes
                    // the byte. The pieces "1A2" and "B" give 1A with 20 carried over, and then
                    // 2B.
                    if (m_hexPending) {
                        m_value.push_back(static_cast<uint8_t>(m_hexCarry | nibble));
                        m_hexPending = false;
                    } else {
                        m_hexCarry = static_cast<uint8_t>(nibble << 4);
                        m_hexPending = true;
                    }
                }
                // An odd number of digits in the whole value ends with a zero low half: "ABC"
                // becomes AB C0.
                if (last && m_hexPending) {
                    m_value.push_back(m_hexCarry);
                    m_hexPending = false;
                }
                if (!m_value.empty() && m_text.append(m_value.data(), m_value.size()) != VO_OK)
                    return VO_FAIL;
            }
        } else {
            // One text type is sent as UTF-16LE and the others in the server's code page. Data
            // already in the target form skips the decoder.
            int32_t target = layout.tdsType == 174 ? kUtf16 : m_serverCodePage;
            if (value.codePage == target || value.codePage == 0 || value.valueClass == BASE_VC_BINARY) {
                if (value.length != 0 && m_text.append(value.data, value.length) != VO_OK)
                    return VO_FAIL;
            } else if (convertTextPiece(value, target, first, last) != VO_OK) {
                return VO_FAIL;
            }
        }
    } catch (const std::bad_alloc&) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
    if (last) {
        uint64_t at = m_textRecordAt[v];
        // Everything after the ten header bytes is data, so the length follows from the store's
        // growth: a record at 500 with the store now 1510 long holds 1000 bytes.
        uint64_t n = m_text.length() - at - 10;
        uint8_t length[4];
        for (int i = 0; i < 4; ++i)
            length[i] = static_cast<uint8_t>(n >> (8 * i));
        if (m_text.writeAt(at + 6, length, sizeof length) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

// Assembles the row in m_row from the parts collected since beginRow and completes the text
// records. It must run after the last column and before appendRow, which relies on the row size
// and text positions set here.
VoStatus SybBulkEncoder::buildRow()
{
    const uint32_t k = m_lastVariable;
    // The row: its length, the count of variable columns, a pad byte and
    // the fixed part; then, with variable columns, the row's length again,
    // the variable part and the offset table. Its size is known first, so
    // each part is written once into place.
    const std::size_t fixedBytes = m_fixed.size();
    const auto first = static_cast<uint32_t>(fixedBytes) + 4;  // where the variable part's header begins
    // The length field does not count its own two bytes. With or without variable columns, the
    // value written is the total size less 2.
    uint32_t length = first - 2;
    uint32_t l = 0;
    uint32_t t = 0;
    std::size_t total = first;
    if (k != 0) {
        // The end of the variable data, counted as the offsets are: without the two bytes of the
        // repeated length. In the buffer, the offset table therefore begins at l + 2.
        l = first + static_cast<uint32_t>(m_variable.size());
        // The table has k starts, one end and one byte for each 256 of l, with at least one such
        // byte. With 6 fixed bytes and values of 3 and 5 bytes, first is 10, l is 18, t is 0 + 2 +
        // 1 + 1 = 4, the length is 22 and the total 24.
        t = l / 256 + k + 1 + (l < 256 ? 1 : 0);
        length = l + t;
        if (length > kMaxRowBytes) {
            // The row's length field has 16 bits: a longer row cannot be
            // sent, whatever its values' own limits.
            basePostError(60, BULK_MSG_ROW_TOO_LONG)->addParamUnsigned(length)->addParamUnsigned(kMaxRowBytes);
            return VO_FAIL;
        }
        total = static_cast<std::size_t>(l) + 2 + t;
    }
    // The buffer only grows, so after a long row it stays larger than later rows need.
    if (m_row.size() < total) {
        try {
            m_row.resize(total);
        } catch (const std::bad_alloc&) {
            voPostOutOfMemory();
            return VO_FAIL;
        }
    }
    uint8_t* row = m_row.data();
    row[0] = static_cast<uint8_t>(length);
    row[1] = static_cast<uint8_t>(length >> 8);
    row[2] = static_cast<uint8_t>(k);
    row[3] = 0;
    if (fixedBytes != 0)
        std::memcpy(row + 4, m_fixed.data(), fixedBytes);
    if (k != 0) {
        row[first] = static_cast<uint8_t>(length);
        row[first + 1] = static_cast<uint8_t>(length >> 8);
        if (!m_variable.empty())
            std::memcpy(row + first + 2, m_variable.data(), m_variable.size());
        uint8_t* table = row + l + 2;
        // Filled with k + 1, the number of the end entry, so a boundary byte that the loop below
        // leaves alone means that only the end of the data lies past that boundary. One value of
        // 300 bytes after first = 10 gives the table 2, 54, 10.
        for (uint32_t i = 0; i < t; ++i)
            table[i] = static_cast<uint8_t>(k + 1);
        // The starts are stored backwards from the end of the table as low bytes only, and the end
        // of the data comes just before them. Values of 3 and 5 bytes after first = 10 give 3, 18,
        // 13, 10.
        for (uint32_t i = 1; i <= k; ++i)
            table[t - i] = static_cast<uint8_t>(first + m_variableStart[i - 1]);
        table[t - k - 1] = static_cast<uint8_t>(l);
        // One byte per 256-byte boundary, naming the first column past it.
        int64_t slot = static_cast<int64_t>(t) - k - 2;
        uint32_t boundaries = 0;
        for (uint32_t i = 1; i <= k && slot >= 0; ++i)
            while (slot >= 0 && first + m_variableStart[i - 1] >= 256 * (boundaries + 1)) {
                table[slot--] = static_cast<uint8_t>(i);
                ++boundaries;
            }
        // Text pointers' positions in the records.
        if (m_textColumns != 0) {
            for (uint32_t v = 0; v < m_variableCount; ++v) {
                uint64_t rec = m_textRecordAt[v];
                // The text column is null in this row, so there is no record to complete.
                if (rec == kNoRecord)
                    continue;
                // Counted like the offset table, without the repeated length's two bytes. It can
                // be written only now, because first depends on the whole fixed part.
                uint32_t position = first + m_variableStart[v];
                const uint8_t at[2] = {static_cast<uint8_t>(position), static_cast<uint8_t>(position >> 8)};
                if (m_text.writeAt(rec + 4, at, sizeof at) != VO_OK)
                    return VO_FAIL;
            }
        }
    }
    // Kept apart from m_row.size(), which may still be that of an earlier, longer row.
    m_rowSize = total;
    return VO_OK;
}

// Writes the built row and then its text records to the store. A failure partway leaves what was
// already appended in the store.
VoStatus SybBulkEncoder::appendRow(BlkTmpFile& store)
{
    if (store.append(m_row.data(), m_rowSize) != VO_OK)
        return VO_FAIL;
    // The text records in pieces, from memory or the text store's file.
    const uint64_t total = m_textReady ? m_text.length() : 0;
    // Goes by blocks of the copy buffer's size: 150000 bytes are copied as 65536, 65536 and 18928.
    for (uint64_t at = 0; at < total;) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(total - at, m_copy.size()));
        if (m_text.readAt(at, m_copy.data(), n) != VO_OK || store.append(m_copy.data(), n) != VO_OK)
            return VO_FAIL;
        at += n;
    }
    return VO_OK;
}

// Converts by way of UTF-16 and replaces the contents of out. The capacity is in bytes, and a
// result beyond it is refused, not cut. A source code page of 0 means the bytes are taken as they
// are.
VoStatus SybBulkEncoder::convertText(const uint8_t* data, uint32_t length, int32_t from, int32_t to,
                                     uint32_t capacity, std::vector<uint8_t>& out)
{
    out.clear();
    if (from == to || from == 0) {
        if (length > capacity)
            return truncated();
        out.assign(data, data + length);
        return VO_OK;
    }
    const char16_t* wide = nullptr;
    std::size_t units = 0;
    // These units can be read in place without a copy, while big-endian UTF-16 goes through a
    // converter like any other code page.
    if (isUtf16(from) && from != VO_CP_UTF16BE) {
        wide = reinterpret_cast<const char16_t*>(data);
        units = length / 2;
    } else {
        UConverter* conv = nullptr;
        if (m_converters->getConverter(from, &conv) != VO_OK)
            return VO_FAIL;
        // Room for one unit for each source byte and one more; the buffer is kept for later
        // values.
        if (m_wide.size() < static_cast<std::size_t>(length) + 1)
            m_wide.resize(static_cast<std::size_t>(length) + 1);
        VoConvStatus cs = voConvertToUnicode(m_wide.data(), m_wide.size(), reinterpret_cast<const char*>(data),
                                             length, &units, nullptr, conv, 0);
        // voPostConversionStatus decides which outcomes end the value: when it returns VO_OK, the
        // units converted so far are used.
        if (cs != VO_CONV_DONE && voPostConversionStatus(cs) != VO_OK)
            return VO_FAIL;
        wide = m_wide.data();
    }
    return fromWide(wide, units, to, capacity, out);
}

// Turns UTF-16 units into the target code page, replacing the contents of out. It serves both
// whole values, through convertText, and text pieces, through appendTextUnits.
VoStatus SybBulkEncoder::fromWide(const char16_t* wide, std::size_t units, int32_t to, uint32_t capacity,
                                  std::vector<uint8_t>& out)
{
    if (to == kUtf16) {
        if (units * 2 > capacity)
            return truncated();
        out.assign(reinterpret_cast<const uint8_t*>(wide), reinterpret_cast<const uint8_t*>(wide) + units * 2);
        return VO_OK;
    }
    // Sized for four bytes a unit and shrunk to what was written, so the capacity is checked
    // against the real result and not this estimate.
    std::size_t room = units * 4 + 4;
    out.resize(room);
    std::size_t written = 0;
    // A character the code page lacks is replaced and reported (2736), once
    // for a value however many pieces it comes in.
    VoErrorList* list = VoErrorList::current();
    const uint32_t before = list != nullptr ? list->count() : 0;
    if (m_converters->fromUnicode(reinterpret_cast<char*>(out.data()), room, wide, units, &written, nullptr, to, 0) !=
        VO_OK)
        return VO_FAIL;
    // The conversion succeeds even when characters were replaced, so a grown error list is the
    // only sign of it. Later messages for the same value are dropped again.
    if (list != nullptr && list->count() > before) {
        if (m_substitutionReported)
            voDropLastError();
        m_substitutionReported = true;
    }
    out.resize(written);
    if (written > capacity)
        return truncated();
    return VO_OK;
}

VoStatus SybBulkEncoder::convertTextPiece(const BulkValue& value, int32_t to, bool first, bool last)
{
    // The decoder is opened anew only when the code page changes. Otherwise the first piece resets
    // it and the following ones continue from the state the earlier ones left.
    if (!m_textDecoder.isOpen() || m_textDecoder.codePage() != value.codePage) {
        if (m_textDecoder.open(value.codePage) != VO_OK)
            return VO_FAIL;
    } else if (first) {
        m_textDecoder.beginValue();
    }
    // The decoder hands over its units through this callback, and each run goes straight to the
    // text store, so a long text need not be held in memory as a whole.
    return m_textDecoder.decode(value.data, value.length, last, [&](const char16_t* units, std::size_t count) {
        return appendTextUnits(units, count, to);
    });
}

VoStatus SybBulkEncoder::appendTextUnits(const char16_t* units, std::size_t count, int32_t to)
{
    if (to == kUtf16)
        return m_text.append(reinterpret_cast<const uint8_t*>(units), count * 2);
    // The capacity is set to the largest 32-bit value because a text piece has no column length to
    // fit. m_value is free as scratch here.
    if (fromWide(units, count, to, 0xFFFFFFFFu, m_value) != VO_OK)
        return VO_FAIL;
    return m_value.empty() ? VO_OK : m_text.append(m_value.data(), m_value.size());
}

// Where text in a code page is cut to at most limit bytes without splitting
// a character: a UTF-16 unit pair stays whole, and so does a character of a
// multi-byte set.
std::size_t SybBulkEncoder::wholeCharacters(const uint8_t* p, std::size_t limit, int32_t codePage)
{
    if (isUtf16(codePage)) {
        // p must hold at least limit bytes, as the last unit is read. An odd limit first loses its
        // half unit.
        limit &= ~std::size_t{1};
        // A last unit with a high byte of D8 to DB opens a pair whose second half lies past the
        // cut, so it goes too: a limit of 7 becomes 6, and then 4 if such a unit sits at bytes 4
        // and 5.
        if (limit >= 2 && (p[limit - 1] & 0xFC) == 0xD8)
            limit -= 2;
        return limit;
    }
    UConverter* converter = nullptr;
    // Without a converter for the code page, the plain byte limit stands.
    std::size_t complete = limit;
    if (codePage == VO_CP_UTF8 || m_converters->getConverter(codePage, &converter) == VO_OK)
        (void)voCompleteCharLength(converter, codePage, reinterpret_cast<const char*>(p), limit, &complete);
    return complete;
}

// Converts to the column's character set, cuts if allowed, trims, checks the length and pads, in
// that order. Trimming before the check lets a value fit whose excess is only blanks; padding
// comes last so that the check never sees it.
VoStatus SybBulkEncoder::encodeCharacter(uint32_t column, BulkKind kind, const BulkValue& value,
                                         std::vector<uint8_t>& out)
{
    const BulkLayoutColumn& layout = m_layout[column];
    const bool wideTarget = kind == BulkKind::UniChar || kind == BulkKind::UniVarChar;
    const int32_t target = wideTarget ? kUtf16 : (m_probe[column].codePage != 0 ? m_probe[column].codePage
                                                                                : m_serverCodePage);
    uint32_t n = value.length;
    // Blanks at the end of a quoted value go before the conversion so that they do not use up the
    // capacity.
    if (kind == BulkKind::VarChar && value.quoted)
        n = trimBlanks(value.data, n, isUtf16(value.codePage));
    // Variable kinds get room beyond the column's length because trailing blanks may still be
    // removed; the check after the switch applies the real limit.
    uint32_t capacity = kind == BulkKind::Char || kind == BulkKind::UniChar
                            ? (layout.conversionCapacity != 0 ? layout.conversionCapacity : layout.length)
                            : std::max<uint32_t>(layout.length, wideTarget ? 8192 : 4096);
    // A value to be cut to the column may first take all its conversion
    // gives (at most four bytes for a byte, three for a UTF-16 unit).
    if (cutOversized)
        capacity = std::max<uint32_t>(capacity, n * 4 + 16);
    // Binary data is declared to be in the target code page already, which makes convertText copy
    // it unchanged.
    if (convertText(value.data, n, value.valueClass == BASE_VC_BINARY ? target : value.codePage, target, capacity,
                    out) != VO_OK)
        return VO_FAIL;
    if (cutOversized && out.size() > layout.length)
        out.resize(wholeCharacters(out.data(), layout.length, target));
    switch (kind) {
    case BulkKind::VarChar:
        out.resize(trimBlanks(out.data(), static_cast<uint32_t>(out.size()), false));
        // An empty value in the variable part would look the same as what addNull leaves, so one
        // blank stands for it.
        if (out.empty())
            out.push_back(0x20);
        break;
    case BulkKind::UniVarChar:
        // Unlike the single-byte variable kind above, this one keeps trailing blanks unless the
        // value was quoted.
        if (value.quoted)
            out.resize(trimBlanks(out.data(), static_cast<uint32_t>(out.size()), true));
        if (out.empty()) {
            out.push_back(0x20);
            out.push_back(0);
        }
        break;
    case BulkKind::Char:
    case BulkKind::UniChar:
        // A nullable column is variable in the row, where the server keeps
        // the value without its trailing blanks; an empty value is one
        // blank, as nothing would be NULL.
        if (layout.variable()) {
            out.resize(trimBlanks(out.data(), static_cast<uint32_t>(out.size()), wideTarget));
            if (out.empty()) {
                out.push_back(0x20);
                if (wideTarget)
                    out.push_back(0);
            }
        }
        break;
    default:
        break;
    }
    if (out.size() > layout.length)
        return truncated();
    // The fixed part has no offsets, so the value is padded with blanks to the full column length.
    // UTF-16 is padded by whole units and never past the length.
    if (!layout.variable()) {
        while (out.size() + (wideTarget ? 2 : 1) <= layout.length) {
            out.push_back(0x20);
            if (wideTarget)
                out.push_back(0);
        }
    }
    return VO_OK;
}

VoStatus SybBulkEncoder::encodeBytes(uint32_t column, BulkKind kind, const BulkValue& value,
                                     std::vector<uint8_t>& out)
{
    const BulkLayoutColumn& layout = m_layout[column];
    if (value.codePage == 0 || value.valueClass == BASE_VC_BINARY) {
        out.assign(value.data, value.data + value.length);
    } else {
        bool wide = isUtf16(value.codePage);
        // Two digits make a byte, and an odd count is rounded up: 5 digits need 3 bytes.
        uint32_t digits = wide ? value.length / 2 : value.length;
        out.resize((digits + 1) / 2);
        VoStatus st = wide ? hexDecodeW(out.data(), reinterpret_cast<const char16_t*>(value.data), digits)
                           : hexDecode(out.data(), reinterpret_cast<const char*>(value.data), digits);
        if (st != VO_OK)
            return VO_FAIL;
    }
    // Over-long values are refused, hexadecimal ones included, or cut to
    // the column as the server cuts an INSERT's value.
    if (out.size() > layout.length) {
        if (!cutOversized)
            return truncated();
        out.resize(layout.length);
    }
    // Longer values were refused or cut above, so this can only extend the value with zero bytes.
    if (kind == BulkKind::Binary && !layout.variable())
        out.resize(layout.length, 0);
    // An empty value in a variable column would read back as NULL: it is
    // one zero byte, as an empty text is one blank.
    if (out.empty() && layout.variable())
        out.push_back(0);
    return VO_OK;
}

// Brings the value to a string of decimal digits, scales it to an integer by the column's scale
// and writes that as money or as a numeric. Money always uses four decimals, so its unit is
// 1/10000.
VoStatus SybBulkEncoder::encodeExact(uint32_t column, BulkKind kind, const BulkValue& value,
                                     std::vector<uint8_t>& out)
{
    const BulkLayoutColumn& layout = m_layout[column];
    const bool money = kind == BulkKind::Money || kind == BulkKind::SmallMoney;
    const int precision = money ? 19 : layout.precision;
    const int scale = money ? 4 : layout.scale;
    BaseDigitRecord record{};
    const BaseDigitRecord* digits = &record;
    // A value of this class already is a digit record and is read in place, so its data must hold
    // a whole record.
    if (value.valueClass == BASE_VC_DIGITS) {
        digits = reinterpret_cast<const BaseDigitRecord*>(value.data);
    } else {
        record.exponent = 1;
        std::size_t got = 0;
        if (baseConvertScalar(value.valueClass, value.codePage, value.data, value.length, BASE_VC_DIGITS, 0, &record,
                              &got, BASE_DIGITS_MAX, static_cast<int16_t>(scale), BASE_MODE_SILENT,
                              BASE_CONV_FROM_APP) != VO_OK)
            return VO_FAIL;
    }
    // The digits scaled to an integer: fraction digits past the scale go.
    char text[BASE_DIGITS_MAX + 80];
    std::size_t n = 0;
    int top = digits->integerDigits + scale;
    // Walks from the highest power of ten down to 0 and adds zeros where the record runs out of
    // digits. For 12.345 with scale 4, integerDigits is 2 and the digits 12345 become 123450. If
    // the value is too small for the scale, no step runs and the text is a single 0.
    for (int e = top - 1; e >= 0 && n < sizeof text; --e) {
        int j = digits->integerDigits - 1 + scale - e;
        text[n++] = j >= 0 && j < digits->digitCount ? digits->digits[j] : '0';
    }
    if (n == 0)
        text[n++] = '0';
    // Digits past the scale are treated as an INSERT treats them: money
    // rounds them off (half away from zero), a numeric column refuses any
    // that is not zero.
    const int firstDropped = digits->integerDigits + scale;
    // For a scale of 2, 12.340 is accepted and 12.345 refused.
    if (!money)
        for (int j = std::max(0, firstDropped); j < digits->digitCount; ++j)
            if (digits->digits[j] != '0')
                return truncated();
    // One digit decides: money 1.23456 gives 12345 with a dropped 6, so it becomes 12346. A
    // negative index means that the first dropped digit is an implied zero.
    const bool roundUp = firstDropped >= 0 && firstDropped < digits->digitCount && digits->digits[firstDropped] >= '5';
    if (money) {
        std::size_t lead = 0;
        while (lead + 1 < n && text[lead] == '0')
            ++lead;
        // Nineteen digits always fit in 64 bits. More are marked with all bits set, which the
        // rounding step must not increment, as it would wrap to 0.
        uint64_t mag = n - lead <= 19 ? parseDigitsU64(text + lead, n - lead) : ~uint64_t{0};
        if (roundUp && mag != ~uint64_t{0})
            ++mag;
        uint64_t limit = kind == BulkKind::Money ? (uint64_t{1} << 63) : (uint64_t{1} << 31);
        // The magnitude may equal the limit only for a negative value, as two's complement has one
        // more negative number: smallmoney takes -214748.3648 but refuses 214748.3648.
        if (n - lead > 19 || mag > limit || (mag == limit && digits->negative == 0)) {
            basePostError(ERR_OUT_OF_RANGE, MSG_NUMERIC_OVERFLOW);
            return VO_FAIL;
        }
        // Negated as an unsigned number, because the magnitude of the lowest money value has no
        // positive signed counterpart.
        int64_t units = digits->negative != 0 ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
        if (kind == BulkKind::SmallMoney) {
            putLE(out, static_cast<uint32_t>(static_cast<int32_t>(units)), 4);
        } else {
            // Money goes as two 32-bit halves, the high one first, each least significant byte
            // first: 1.00 is 10000 units, written 00 00 00 00 10 27 00 00.
            putLE(out, static_cast<uint64_t>(units) >> 32, 4);
            putLE(out, static_cast<uint64_t>(units) & 0xFFFFFFFFu, 4);
        }
        return VO_OK;
    }
    uint8_t magnitude[16];
    if (parseDecimalDigits128(text, n, magnitude) != VO_OK)
        return VO_FAIL;
    // This length includes the sign byte, so 2 to 17 leaves 1 to 16 bytes for the magnitude, which
    // is all the array holds.
    int bytes = tdsNumericLength(precision);
    if (bytes < 2 || bytes > 17)
        return truncated();
    // The magnitude is least significant byte first, so any set byte from here up would not fit in
    // the column's bytes.
    for (int i = bytes - 1; i < 16; ++i)
        if (magnitude[i] != 0) {
            basePostError(ERR_OUT_OF_RANGE, MSG_NUMERIC_OVERFLOW);
            return VO_FAIL;
        }
    bool zero = true;
    for (uint8_t b : magnitude)
        zero = zero && b == 0;
    // The sign byte is 1 for negative values, but a negative zero is written as plain zero. The
    // magnitude follows with its most significant byte first: 258 in a length of 3 is 00 01 02.
    out.push_back(digits->negative != 0 && !zero ? 1 : 0);
    for (int i = bytes - 2; i >= 0; --i)
        out.push_back(magnitude[i]);
    return VO_OK;
}

// Time kinds work from a time with a fraction and the others from a timestamp; a value already in
// that structure is copied and anything else is converted. Each kind then has its own range check
// and byte layout.
VoStatus SybBulkEncoder::encodeDate(uint32_t column, BulkKind kind, const BulkValue& value,
                                    std::vector<uint8_t>& out)
{
    SQL_TIMESTAMP_STRUCT ts{};
    if (kind == BulkKind::Time || kind == BulkKind::BigTime) {
        BaseTimeFraction time{};
        if (value.valueClass == BASE_VC_TIME_FRACTION) {
            std::memcpy(&time, value.data, sizeof time);
        } else {
            std::size_t got = 0;
            if (baseConvertDateTime(value.valueClass, value.codePage, value.data, value.length, BASE_VC_TIME_FRACTION,
                                    0, &time, &got, sizeof time, 9, BASE_MODE_SILENT, 59, false,
                                    BASE_CONV_FROM_APP) != VO_OK)
                return VO_FAIL;
        }
        if (kind == BulkKind::BigTime) {
            // Microseconds since midnight; digits past the sixth go, as an
            // INSERT of the same text drops them.
            const uint64_t seconds = (time.hour * 60ull + time.minute) * 60ull + time.second;
            if (time.hour > 23 || time.minute > 59 || time.second > 59) {
                basePostStdError(ERR_DATETIME_OVERFLOW);
                return VO_FAIL;
            }
            // The fraction is in nanoseconds: 01:02:03.5 is 3723 seconds, written as 3723500000.
            putLE(out, seconds * 1000000ull + time.fraction / 1000u, 8);
            return VO_OK;
        }
        uint32_t fraction = truncateTimeFractions ? 0 : time.fraction;
        putLE(out, sybTimeTicks(time.hour, time.minute, time.second, fraction, true), 4);
        return VO_OK;
    }
    if (value.valueClass == BASE_VC_TIMESTAMP) {
        std::memcpy(&ts, value.data, sizeof ts);
    } else {
        std::size_t got = 0;
        if (baseConvertDateTime(value.valueClass, value.codePage, value.data, value.length, BASE_VC_TIMESTAMP, 0, &ts,
                                &got, sizeof ts, 9, BASE_MODE_SILENT, 59, false, BASE_CONV_FROM_APP) != VO_OK)
            return VO_FAIL;
    }
    int32_t days = sybDayNumber(ts.year, ts.month, ts.day);
    if (kind == BulkKind::BigDateTime) {
        // Microseconds since 0000-01-01 00:00:00, for 0001-01-01 to
        // 9999-12-31; digits past the sixth go, as an INSERT drops them.
        if (ts.year < 1 || ts.year > 9999 || ts.hour > 23 || ts.minute > 59 || ts.second > 59) {
            basePostStdError(ERR_DATETIME_OVERFLOW);
            return VO_FAIL;
        }
        // Computed once; subtracting it moves the day count from the base of sybDayNumber to year
        // 0, which keeps it non-negative for the years accepted above.
        static const int32_t kDayOfYearZero = sybDayNumber(0, 1, 1);
        const auto day = static_cast<uint64_t>(static_cast<int64_t>(days) - kDayOfYearZero);
        const uint64_t seconds = (ts.hour * 60ull + ts.minute) * 60ull + ts.second;
        putLE(out, (day * 86400ull + seconds) * 1000000ull + ts.fraction / 1000u, 8);
        return VO_OK;
    }
    if (kind == BulkKind::Date) {
        // Dates before the base day have a negative number, which goes out in two's complement.
        putLE(out, static_cast<uint32_t>(days), 4);
        return VO_OK;
    }
    if (ts.year < 1753 || ts.year > 9999) {
        basePostStdError(ERR_DATETIME_OVERFLOW);
        return VO_FAIL;
    }
    if (kind == BulkKind::SmallDateTime) {
        // To the nearest minute, as the server stores an INSERT's value:
        // the 1/300-second ticks rounded half up (29.998 s down, 29.999 s
        // up), the last half minute of a day into the next day.
        uint32_t minutes = (sybTimeTicks(ts.hour, ts.minute, ts.second, ts.fraction, true) + 9000u) / 18000u;
        // At 23:59:30 the ticks are 25911000, and (25911000 + 9000) / 18000 gives 1440 minutes,
        // which becomes minute 0 of the next day. The range check must come after this carry, so
        // 2079-06-06 23:59:30 is refused.
        if (minutes >= 24u * 60u) {
            minutes -= 24u * 60u;
            ++days;
        }
        // Days from 1900-01-01 to 2079-06-06 only: earlier dates would wrap.
        if (days < 0 || days > 65535) {
            basePostStdError(ERR_DATETIME_OVERFLOW);
            return VO_FAIL;
        }
        putLE(out, static_cast<uint32_t>(days), 2);
        putLE(out, minutes, 2);
        return VO_OK;
    }
    // A column without fraction digits refuses a fraction; it is not dropped silently.
    if (m_layout[column].scale == 0 && ts.fraction != 0)
        return truncated();
    // A column described as time only stores day 0, whatever date the value carries.
    if (m_probe[column].sqlType == SQL_TYPE_TIME)
        days = 0;
    uint32_t ticks = sybTimeTicks(ts.hour, ts.minute, ts.second, ts.fraction, true);
    putLE(out, static_cast<uint32_t>(days), 4);
    putLE(out, ticks, 4);
    return VO_OK;
}

// Sends the character, binary, exact and date kinds to their own encoders. The remaining kinds
// only pick a target class and size and share the conversion at the end. out must be empty on
// entry, as some encoders replace its contents and others append.
VoStatus SybBulkEncoder::encodeValue(uint32_t column, const BulkValue& value, std::vector<uint8_t>& out)
{
    const BulkKind kind = m_kind[column];
    uint16_t targetClass = 0;
    uint32_t size = 0;
    switch (kind) {
    case BulkKind::Unsupported:
        basePostError(60, MSG_UNSUPPORTED_TYPE)
            ->addParamUnsigned(m_probe[column].userType)
            ->addParamUnsigned(m_probe[column].tdsType);
        return VO_FAIL;
    case BulkKind::UInt8: targetClass = BASE_VC_UINT8; size = 1; break;
    case BulkKind::Int16: targetClass = BASE_VC_INT16; size = 2; break;
    case BulkKind::Int32: targetClass = BASE_VC_INT32; size = 4; break;
    case BulkKind::Int64: targetClass = BASE_VC_INT64; size = 8; break;
    case BulkKind::UInt16: targetClass = BASE_VC_UINT16; size = 2; break;
    case BulkKind::UInt32: targetClass = BASE_VC_UINT32; size = 4; break;
    case BulkKind::UInt64: targetClass = BASE_VC_UINT64; size = 8; break;
    case BulkKind::Real: targetClass = BASE_VC_FLOAT; size = 4; break;
    case BulkKind::Double: targetClass = BASE_VC_DOUBLE; size = 8; break;
    case BulkKind::Bit:
        // Only the first character counts: text that begins with 0 gives 0, and everything else,
        // the empty text included, gives 1.
        if (value.valueClass == BASE_VC_CHAR) {
            out.push_back(value.length != 0 && value.data[0] == '0' ? 0 : 1);
            return VO_OK;
        }
        targetClass = BASE_VC_BIT;
        size = 1;
        break;
    case BulkKind::Numeric: case BulkKind::Money: case BulkKind::SmallMoney:
        return encodeExact(column, kind, value, out);
    case BulkKind::Char: case BulkKind::VarChar: case BulkKind::UniChar: case BulkKind::UniVarChar:
        return encodeCharacter(column, kind, value, out);
    case BulkKind::Date: case BulkKind::Time: case BulkKind::DateTime: case BulkKind::SmallDateTime:
    case BulkKind::BigDateTime: case BulkKind::BigTime:
        return encodeDate(column, kind, value, out);
    case BulkKind::Binary: case BulkKind::VarBinary:
        return encodeBytes(column, kind, value, out);
    case BulkKind::Text:
        // Text columns are taken out by addValue before this point, since their data belongs in
        // the text records and not in the row.
        return VO_FAIL;
    }
    alignas(8) uint8_t number[8] = {};
    // If the text is not a plain number that parseFloating accepts, the value goes on to
    // baseConvertScalar, whose verdict is final.
    if ((kind == BulkKind::Real || kind == BulkKind::Double) && value.valueClass == BASE_VC_CHAR &&
        parseFloating(value, kind == BulkKind::Real, number)) {
        out.insert(out.end(), number, number + size);
        return VO_OK;
    }
    // The value already has the column's type. Exactly size bytes are read whatever value.length
    // says, so the data must hold that many.
    if (value.valueClass == targetClass) {
        std::memcpy(number, value.data, size);
    } else {
        std::size_t got = 0;
        if (baseConvertScalar(value.valueClass, value.codePage, value.data, value.length, targetClass, 0, number, &got,
                              size, 0, BASE_MODE_SILENT, BASE_CONV_FROM_APP) != VO_OK)
            return VO_FAIL;
    }
    out.insert(out.end(), number, number + size);
    return VO_OK;
}
