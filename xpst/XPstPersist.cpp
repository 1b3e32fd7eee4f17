// The abstract XML recordset writer (files, states, order of writing), its
// temporary value store and the C-style xpst operations.
#include "xpst/XPstPersist.h"

#include "base/diag/BaseError.h"
#include "base/base.h"
#include "vo/text/VoChar.h"
#include "vo/VoError.h"
#include "vo/file/VoFile.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <chrono>
#include <cstring>

namespace {

constexpr uint32_t kStoreCache = 32768;
constexpr int kTempNameAttempts = 64;

VoError* post(uint16_t message)
{
    return basePostError(BASE_ERR_GENERAL, message);
}

// Counts UTF-16 code units up to the terminator, so a surrogate pair counts as two. s must not be
// null.
std::size_t unitsOf(const char16_t* s)
{
    std::size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// Copies src into dst (capacity units, always terminated); false when cut.
bool copyUnits(char16_t* dst, std::size_t capacity, const char16_t* src, std::size_t n)
{
    // One unit is kept back for the terminator: a capacity of 4 takes at most 3 units. When the
    // text does not fit, dst is left untouched, so it must not be read after a false result.
    if (n >= capacity)
        return false;
    std::memcpy(dst, src, n * sizeof(char16_t));
    dst[n] = 0;
    return true;
}

// Eight hexadecimal digits that differ between calls and processes.
void tempSuffix(char16_t* out)
{
    // Shared by all threads; relaxed order is enough because only the distinct value of each
    // fetch_add matters, not its order against other memory.
    static std::atomic<uint32_t> counter{0};
    uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Folds the high half of the clock into the low half, then multiplies by an odd constant,
    // which spreads small time differences over the upper bits without merging distinct values.
    uint32_t v = static_cast<uint32_t>(t ^ (t >> 32)) * 2654435761u;
    // The step is odd, so the counter passes through all 32-bit values before it repeats; two
    // calls in the same clock tick still get different digits.
    v ^= counter.fetch_add(0x9E3779B9u, std::memory_order_relaxed);
    v ^= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&counter) >> 4);
    static const char16_t hex[] = u"0123456789ABCDEF";
    // Filled from the last digit backwards so the most significant digit comes first and leading
    // zeros stay: 0x1A gives 0000001A. out needs room for 9 units.
    for (int i = 7; i >= 0; --i) {
        out[i] = hex[v & 0xF];
        v >>= 4;
    }
    out[8] = 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Columns.

XPstColumn* xpstCopyColumns(const XPstColumn* columns, uint32_t count)
{
    auto* copy = static_cast<XPstColumn*>(ramAlloc(sizeof(XPstColumn) * count));
    if (copy == nullptr) {
        post(XPST_MSG_NO_MEMORY);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        copy[i] = columns[i];
        copy[i].name = ramDupWcs(columns[i].name != nullptr ? columns[i].name : u"");
        if (copy[i].name == nullptr) {
            // Only the entries before i own a name at this point. If the copy fails at i = 2,
            // names 0 and 1 are freed and then the array itself.
            xpstFreeColumns(copy, i);
            post(XPST_MSG_NO_MEMORY);
            return nullptr;
        }
    }
    return copy;
}

void xpstFreeColumns(XPstColumn* columns, uint32_t count)
{
    if (columns == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i)
        ramFree(columns[i].name);
    ramFree(columns);
}

// Picks the C type a column's values are fetched in, or 0 for an SQL type that is not handled.
// isUnsigned matters only for the integer types.
int16_t xpstCTypeForSqlType(int32_t sqlType, int32_t isUnsigned)
{
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case -95:
    case -96:
    case -97:
    // Exact decimals travel as text, so no digits are lost to binary rounding.
    case SQL_NUMERIC:
    case SQL_DECIMAL: return SQL_C_CHAR;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_TINYINT: return isUnsigned ? SQL_C_UTINYINT : SQL_C_STINYINT;
    case SQL_SMALLINT: return isUnsigned ? SQL_C_USHORT : SQL_C_SSHORT;
    case SQL_INTEGER: return isUnsigned ? SQL_C_ULONG : SQL_C_SLONG;
    case SQL_BIGINT: return isUnsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_REAL: return SQL_C_FLOAT;
    // In ODBC, SQL_FLOAT is a double precision type, so it belongs with SQL_DOUBLE and not with
    // SQL_REAL.
    case SQL_FLOAT:
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// XPstBytes.

XPstBytes::~XPstBytes()
{
    ramFree(m_data);
}

// Keeps a zero byte after the content that m_length does not count, so m_data can also be read as
// a C string. bytes may be null when n is 0, but must not point into this buffer, because growing
// it can move the memory.
VoStatus XPstBytes::append(const char* bytes, std::size_t n)
{
    if (m_length + n + 1 > m_capacity) {
        // Capacity starts at 64 and doubles until content and terminator fit. With 60 bytes held
        // and 10 added, 71 are needed, so 64 becomes 128.
        std::size_t want = m_capacity < 64 ? 64 : m_capacity;
        while (want < m_length + n + 1)
            want *= 2;
        void* grown = m_data;
        if (ramRealloc(&grown, want) != VO_OK) {
            post(XPST_MSG_NO_MEMORY);
            return VO_FAIL;
        }
        m_data = static_cast<char*>(grown);
        m_capacity = want;
    }
    if (n != 0)
        std::memcpy(m_data + m_length, bytes, n);
    m_length += n;
    m_data[m_length] = 0;
    return VO_OK;
}

VoStatus XPstBytes::append(const char* text)
{
    return append(text, std::strlen(text));
}

// If an append fails partway, the characters already added stay in the buffer.
VoStatus XPstBytes::appendRepeated(char c, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (append(&c, 1) != VO_OK)
            return VO_FAIL;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// XPstTempData.

XPstTempData::XPstTempData() = default;

XPstTempData::~XPstTempData()
{
    // Borrowed stores belong to another object and must outlive this one; the read buffer is
    // always our own.
    if (m_owner) {
        delete m_values;
        delete m_offsets;
        delete m_lengths;
    }
    ramFree(m_buffer);
}

// Chooses the role of the object. Three given stores make it a read-only view on them; if one is
// null, it creates its own stores and accepts append. readNext works only in the first role, so
// values are written through one object and read back through another.
VoStatus XPstTempData::init(VoTmpFile* values, VoTmpFile* offsets, VoTmpFile* lengths)
{
    if (values != nullptr && offsets != nullptr && lengths != nullptr) {
        m_values = values;
        m_offsets = offsets;
        m_lengths = lengths;
        m_readOnly = true;
        m_owner = false;
        return VO_OK;
    }
    m_values = new VoTmpFile(kStoreCache, 0);
    m_offsets = new VoTmpFile(kStoreCache, 0);
    m_lengths = new VoTmpFile(kStoreCache, 0);
    // Set before the check below, so that the destructor also releases the stores that were
    // created when one of them is missing.
    m_owner = true;
    m_readOnly = false;
    if (m_values == nullptr || m_offsets == nullptr || m_lengths == nullptr) {
        post(XPST_MSG_NO_MEMORY);
        return VO_FAIL;
    }
    return VO_OK;
}

// Adds one value: its bytes go to m_values, its start and length as 4-byte entries to the two
// index stores. Length -1 marks a value without bytes, as distinct from an empty one of length 0.
// Starting from zero, lengths 5, -1 and 3 get offsets 0, 5 and 5 at index positions 0, 4 and 8.
VoStatus XPstTempData::append(const void* bytes, int32_t length)
{
    if (m_readOnly || (length > 0 && bytes == nullptr) || length < -1) {
        post(XPST_MSG_MISSING_ARGUMENT);
        return VO_FAIL;
    }
    uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
    // The stores address their bytes with 32-bit offsets.
    if (m_nextOffset > UINT32_MAX - n || m_writePosition > UINT32_MAX - 4) {
        post(XPST_MSG_NO_MEMORY);
        return VO_FAIL;
    }
    if (m_offsets->write(m_writePosition, &m_nextOffset, 4) != VO_OK ||
        m_lengths->write(m_writePosition, &length, 4) != VO_OK ||
        (n != 0 && m_values->write(m_nextOffset, bytes, n) != VO_OK))
        return VO_FAIL;
    // The positions move only after all the writes succeeded, so a failed append leaves no entry
    // behind and the next one writes over the same places.
    m_nextOffset += n;
    m_writePosition += 4;
    return VO_OK;
}

// Returns the next value in the order of append. The pointer refers to m_buffer and is valid only
// until the next call or the end of this object. It is null for both 0 and -1, so the caller must
// look at the length to tell empty from absent.
VoStatus XPstTempData::readNext(const uint8_t** bytes, int32_t* length)
{
    *bytes = nullptr;
    *length = -1;
    if (!m_readOnly) {
        post(XPST_MSG_MISSING_ARGUMENT);
        return VO_FAIL;
    }
    uint32_t offset = 0;
    int32_t n = 0;
    if (m_offsets->read(m_readPosition, &offset, 4) != VO_OK || m_lengths->read(m_readPosition, &n, 4) != VO_OK)
        return VO_FAIL;
    if (n > 0) {
        // The buffer only grows, to the longest value met so far; shorter values reuse it.
        if (static_cast<uint32_t>(n) > m_bufferSize) {
            void* grown = m_buffer;
            if (ramRealloc(&grown, static_cast<std::size_t>(n)) != VO_OK) {
                post(XPST_MSG_NO_MEMORY);
                return VO_FAIL;
            }
            m_buffer = static_cast<uint8_t*>(grown);
            m_bufferSize = static_cast<uint32_t>(n);
        }
        if (m_values->read(offset, m_buffer, static_cast<uint32_t>(n)) != VO_OK)
            return VO_FAIL;
        *bytes = m_buffer;
    } else if (n < -1) {
        // append refuses lengths below -1, so such an entry means the store does not hold what was
        // written.
        post(XPST_MSG_READ_STORE);
        return VO_FAIL;
    }
    *length = n;
    m_readPosition += 4;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// XPstPersist.

XPstPersist::~XPstPersist()
{
    reset();
}

// Brings the writer back to idle from any state; the destructor, abort, the end of finish and the
// failure paths all come here. Unfinished output is deleted. It can run repeatedly, since handles,
// columns and names are cleared once released.
void XPstPersist::reset()
{
    xpstFreeColumns(m_columns, m_columnCount);
    m_columns = nullptr;
    m_columnCount = 0;
    // The files are closed before they are deleted, since some platforms refuse to delete an open
    // file. m_tempBase must still be set here, because the names to delete are built from it.
    closeFiles();
    deleteTempFiles();
    m_tempBase.setLength(0);
    m_mode = 0;
    m_state = 0;
    m_target.setLength(0);
}

// State 0 is idle, 1 has files open and waits for defineColumns, 2 accepts writeRows and finish.
// Across these methods 0 means success, 1 failure, and 2 a call in the wrong state, which leaves
// the writer as it was.
int XPstPersist::begin(const char16_t* name, int32_t mode)
{
    if (m_state != 0) {
        post(XPST_MSG_NOT_IDLE);
        return 2;
    }
    if (name == nullptr) {
        post(XPST_MSG_MISSING_ARGUMENT);
        return 1;
    }
    if (m_target.assign(name) != VO_OK) {
        post(XPST_MSG_NO_MEMORY);
        return 1;
    }
    m_mode = mode;
    if (openFiles() != VO_OK) {
        reset();
        return 1;
    }
    m_state = 1;
    return 0;
}

// Creates the output under temporary names beside the target; finish later renames it. On failure
// it may leave a file open, so begin calls reset.
VoStatus XPstPersist::openFiles()
{
    // Folder (with its '/'), base name and extension of the target.
    char16_t path[4096];
    char16_t extension[VO_PATH_EXT_SIZE];
    if (!copyUnits(path, 4096, m_target.text(), m_target.length())) {
        post(XPST_MSG_TEMP_NAME)->addParamW(u"")->addParamSigned(ENAMETOOLONG);
        return VO_FAIL;
    }
    bosSplitPathW(path, m_baseName, extension, 0);
    std::size_t folderLength = unitsOf(path);
    // Cannot be cut: the folder comes from path, which has the same capacity.
    copyUnits(m_folder, 4096, path, folderLength);

    // A name of our own in the target's folder: "xps" and eight hexadecimal
    // digits. The files are made with O_EXCL, so an existing file (or a
    // link planted under the name) is never opened or truncated.
    char16_t name[4096];
    // The 16 units are "xps" (3), the digits (8), the extension (4) and the terminator (1).
    if (folderLength + 16 >= 4096) {
        post(XPST_MSG_TEMP_NAME)->addParamW(m_folder)->addParamSigned(ENAMETOOLONG);
        return VO_FAIL;
    }
    // In these modes the schema gets a file of its own; otherwise schema and data share one.
    bool separate = m_mode == 2 || m_mode == 4;
    for (int attempt = 0;; ++attempt) {
        if (attempt == kTempNameAttempts) {
            post(XPST_MSG_TEMP_NAME)->addParamW(m_folder)->addParamSigned(EEXIST);
            return VO_FAIL;
        }
        std::memcpy(name, m_folder, folderLength * sizeof(char16_t));
        name[folderLength] = u'x';
        name[folderLength + 1] = u'p';
        name[folderLength + 2] = u's';
        tempSuffix(name + folderLength + 3);
        // Length of the name without its extension. The folder "/out/" has 5 units, so the stem is
        // 16, as in "/out/xps0000001A" before ".xml".
        std::size_t stem = folderLength + 11;
        // Five units, so the terminator is copied along with the extension.
        std::memcpy(name + stem, u".xml", 5 * sizeof(char16_t));
        if (bosFileExistsW(name))
            continue;
        // Both files share one stem, so a candidate is taken only if neither name exists. The
        // extension is then set back to .xml for the open below.
        if (separate) {
            std::memcpy(name + stem, u".xsd", 5 * sizeof(char16_t));
            if (bosFileExistsW(name))
                continue;
            std::memcpy(name + stem, u".xml", 5 * sizeof(char16_t));
        }
        if (m_tempBase.assign(name, stem) != VO_OK) {
            post(XPST_MSG_NO_MEMORY);
            return VO_FAIL;
        }
        if (bosOpenFileW(name, BOS_CREATE | BOS_EXCLUSIVE, &m_dataFile) != VO_OK) {
            // The file was not created here, so the name is forgotten; otherwise reset would
            // delete a file that someone else made after the check above.
            m_tempBase.setLength(0);
            post(XPST_MSG_CREATE_DATA);
            return VO_FAIL;
        }
        break;
    }
    if (separate) {
        std::size_t stem = m_tempBase.length();
        std::memcpy(name + stem, u".xsd", 5 * sizeof(char16_t));
        if (bosOpenFileW(name, BOS_CREATE | BOS_EXCLUSIVE, &m_schemaFile) != VO_OK) {
            post(XPST_MSG_CREATE_SCHEMA);
            return VO_FAIL;
        }
    } else {
        // Equal handles are the sign of single-file output; closeFiles and finish compare them
        // instead of looking at m_mode.
        m_schemaFile = m_dataFile;
    }
    return VO_OK;
}

void XPstPersist::closeFiles()
{
    // A shared handle must be closed only once, so the schema handle is skipped when it equals the
    // data handle.
    if (m_schemaFile != 0 && m_schemaFile != m_dataFile)
        bosCloseFile(m_schemaFile);
    if (m_dataFile != 0)
        bosCloseFile(m_dataFile);
    m_dataFile = 0;
    m_schemaFile = 0;
}

void XPstPersist::deleteTempFiles()
{
    // An empty base means that no temporary file is ours, either because none was made or because
    // finish has already renamed them.
    if (m_tempBase.isEmpty())
        return;
    char16_t name[4096];
    std::size_t stem = m_tempBase.length();
    if (stem + 5 > 4096)
        return;
    std::memcpy(name, m_tempBase.text(), stem * sizeof(char16_t));
    std::memcpy(name + stem, u".xml", 5 * sizeof(char16_t));
    if (bosFileExistsW(name))
        bosDeleteFileW(name);
    std::memcpy(name + stem, u".xsd", 5 * sizeof(char16_t));
    if (bosFileExistsW(name))
        bosDeleteFileW(name);
}

// Returns 1 for success and 0 for failure, like the other writing steps that defineColumns and
// writeRows test with "!".
int XPstPersist::writeXmlDeclaration()
{
    static const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    return xpstWriteText(m_dataFile, kDeclaration, sizeof kDeclaration - 1) == VO_OK ? 1 : 0;
}

// Writes everything that precedes the first record, in fixed order: declaration, schema head, one
// entry per column, schema tail, data head. The first failing step stops the rest and selects the
// message.
int XPstPersist::defineColumns(const XPstColumn* columns, uint32_t count)
{
    if (m_state != 1) {
        post(XPST_MSG_DEFINE_STATE);
        return 2;
    }
    // A copy of our own, because writeRows needs the columns long after the caller may have
    // released its array.
    m_columns = xpstCopyColumns(columns, count);
    if (m_columns == nullptr) {
        reset();
        return 1;
    }
    m_columnCount = count;
    uint16_t failed = 0;
    const char16_t* failedName = nullptr;
    if (!writeXmlDeclaration()) {
        failed = XPST_MSG_WRITE_DECLARATION;
    } else if (!beginSchema()) {
        failed = XPST_MSG_WRITE_SCHEMA_HEAD;
    } else {
        for (uint32_t i = 0; i < count && failed == 0; ++i)
            if (!writeColumnSchema(m_columns[i])) {
                failed = XPST_MSG_WRITE_COLUMN_SCHEMA;
                failedName = m_columns[i].name;
            }
        if (failed == 0 && !endSchema())
            failed = XPST_MSG_WRITE_SCHEMA_TAIL;
        if (failed == 0 && !beginData())
            failed = XPST_MSG_WRITE_DATA_HEAD;
    }
    if (failed != 0) {
        // The error gets its parameter before reset, because failedName points into m_columns,
        // which reset frees.
        VoError* e = post(failed);
        if (failedName != nullptr)
            e->addParamW(failedName);
        reset();
        return 1;
    }
    // Numbering starts here and not in writeRows, so it runs on when rows arrive in several
    // batches.
    m_recordNumber = 0;
    m_state = 2;
    return 0;
}

// Writes rowCount records from stores filled row by row, in column order: 2 rows of 3 columns need
// 6 values. A failure resets the whole writer, so the output cannot be continued after a partial
// batch.
int XPstPersist::writeRows(VoTmpFile* values, VoTmpFile* offsets, VoTmpFile* lengths, uint32_t rowCount)
{
    if (m_state != 2) {
        post(XPST_MSG_ROWS_STATE);
        return 2;
    }
    if (rowCount == 0)
        return 0;
    // A fresh reader for each call, so reading begins at the first value of the stores. It only
    // borrows them, and frees just its buffer on return.
    XPstTempData reader;
    if (reader.init(values, offsets, lengths) != VO_OK) {
        reset();
        return 1;
    }
    for (uint32_t r = 0; r < rowCount; ++r) {
        // Raised before beginRecord, so the first record is number 1.
        ++m_recordNumber;
        if (!beginRecord()) {
            post(XPST_MSG_WRITE_RECORD_START);
            reset();
            return 1;
        }
        for (uint32_t c = 0; c < m_columnCount; ++c) {
            const uint8_t* bytes = nullptr;
            int32_t length = 0;
            if (reader.readNext(&bytes, &length) != VO_OK) {
                post(XPST_MSG_READ_STORE);
                reset();
                return 1;
            }
            // bytes is null for an empty value as well as for an absent one; length tells
            // writeValue which it is.
            if (!writeValue(m_columns[c], bytes, length)) {
                post(XPST_MSG_WRITE_VALUE)->addParamW(m_columns[c].name);
                reset();
                return 1;
            }
        }
        if (!endRecord()) {
            post(XPST_MSG_WRITE_RECORD_END);
            reset();
            return 1;
        }
    }
    return 0;
}

// Completes the document and moves it to the target name. Until the rename, the output exists only
// under its temporary name.
int XPstPersist::finish()
{
    if (m_state != 2) {
        post(XPST_MSG_ROWS_STATE);
        return 2;
    }
    if (!endData()) {
        post(XPST_MSG_WRITE_DATA_TAIL);
        reset();
        return 1;
    }
    // Must be read before closeFiles, which sets both handles to 0 and so makes them equal.
    bool separate = m_schemaFile != m_dataFile;
    closeFiles();
    char16_t from[4096];
    std::size_t stem = m_tempBase.length();
    std::memcpy(from, m_tempBase.text(), stem * sizeof(char16_t));
    std::memcpy(from + stem, u".xml", 5 * sizeof(char16_t));
    // rename replaces an existing target in one step, so an earlier file of
    // that name stays whole until the new one takes its place.
    if (bosRenameFile(from, m_target.terminated()) != VO_OK) {
        post(XPST_MSG_RENAME_DATA);
        reset();
        return 1;
    }
    if (separate) {
        char16_t to[4096];
        std::size_t folder = unitsOf(m_folder);
        std::size_t base = unitsOf(m_baseName);
        if (folder + base + 5 > 4096) {
            post(XPST_MSG_RENAME_SCHEMA);
            reset();
            return 1;
        }
        // The schema takes the target's folder and base name with its own extension: "/out/a.xml"
        // is accompanied by "/out/a.xsd".
        std::memcpy(to, m_folder, folder * sizeof(char16_t));
        std::memcpy(to + folder, m_baseName, base * sizeof(char16_t));
        std::memcpy(to + folder + base, u".xsd", 5 * sizeof(char16_t));
        std::memcpy(from + stem, u".xsd", 5 * sizeof(char16_t));
        if (bosRenameFile(from, to) != VO_OK) {
            post(XPST_MSG_RENAME_SCHEMA);
            reset();
            return 1;
        }
    }
    // The temporary names no longer exist, so reset has nothing to delete.
    m_tempBase.setLength(0);
    reset();
    return 0;
}

int XPstPersist::abort()
{
    reset();
    return 0;
}

// ---------------------------------------------------------------------------
// The C-style layer.

int xpstCreatePersist(const char16_t* name, int32_t mode, XPstPersist** writer)
{
    // Each operation of this layer starts with an empty error list, so what is found afterwards
    // belongs to the last call. Errors must be read before the next one.
    voClearErrors();
    if (name == nullptr || name[0] == 0 || writer == nullptr) {
        post(XPST_MSG_MISSING_ARGUMENT);
        return 1;
    }
    *writer = nullptr;
    if (mode != 1 && mode != 2) {
        post(XPST_MSG_MODE);
        return 1;
    }
    auto* w = new XPstHalvornsenPersist();
    if (w == nullptr) {
        post(XPST_MSG_NO_MEMORY);
        return 1;
    }
    int r = w->begin(name, mode);
    if (r != 0) {
        // The caller gets no writer on failure, so there is nothing to abort or free.
        delete w;
        return r;
    }
    *writer = w;
    return 0;
}

int xpstDefineColumns(XPstPersist* writer, const XPstColumn* columns, uint32_t count)
{
    voClearErrors();
    if (writer == nullptr || columns == nullptr || count == 0) {
        post(XPST_MSG_MISSING_ARGUMENT);
        return 1;
    }
    return writer->defineColumns(columns, count);
}

int xpstCreateTempData(XPstTempData** store)
{
    voClearErrors();
    if (store == nullptr) {
        post(XPST_MSG_MISSING_ARGUMENT);
        return 1;
    }
    *store = nullptr;
    auto* s = new XPstTempData();
    if (s == nullptr) {
        post(XPST_MSG_NO_MEMORY);
        return 1;
    }
    // Null stores select the role that owns its stores and accepts append.
    if (s->init(nullptr, nullptr, nullptr) != VO_OK) {
        delete s;
        return 1;
    }
    *store = s;
    return 0;
}

int xpstAddTempValue(XPstTempData* store, const void* bytes, int32_t length)
{
    voClearErrors();
    // Stricter than append, which also takes a null pointer with length 0; here null is allowed
    // only with -1.
    if (store == nullptr || (bytes == nullptr && length != -1)) {
        post(XPST_MSG_MISSING_ARGUMENT);
        return 1;
    }
    return store->append(bytes, length) == VO_OK ? 0 : 1;
}

int xpstWriteRows(XPstPersist* writer, XPstTempData* store, uint32_t rowCount)
{
    voClearErrors();
    if (writer == nullptr || store == nullptr) {
        post(XPST_MSG_MISSING_ARGUMENT);
        return 1;
    }
    // The store is only read and stays with the caller, who still has to free it with
    // xpstFreeTempData.
    return writer->writeRows(store->values(), store->offsets(), store->lengths(), rowCount);
}

int xpstFinishAndFree(XPstPersist* writer)
{
    voClearErrors();
    if (writer == nullptr) {
        post(XPST_MSG_MISSING_ARGUMENT);
        return 1;
    }
    int r = writer->finish();
    // The writer is freed whatever finish returned, even for a call in the wrong state, so the
    // pointer must not be used again. Output that was not finished is removed by the destructor.
    delete writer;
    return r;
}

int xpstAbortAndFree(XPstPersist* writer)
{
    voClearErrors();
    if (writer == nullptr) {
        post(XPST_MSG_MISSING_ARGUMENT);
        return 1;
    }
    // Works in any state, and deletes the temporary files without touching the target.
    int r = writer->abort();
    delete writer;
    return r;
}

int xpstFreeTempData(XPstTempData* store)
{
    voClearErrors();
    if (store == nullptr) {
        post(XPST_MSG_MISSING_ARGUMENT);
        return 1;
    }
    delete store;
    return 0;
}
