// The bulk data file reader: block window, field grammar, side files, row
// skipping and the discard copy.
#include "base/bulk/BulkLoadFile.h"

#include "base/diag/BaseError.h"
#include "vo/VoError.h"
#include "vo/text/VoChar.h"
#include "vo/charset/VoCharConv.h"
#include "vo/charset/VoCodePage.h"
#include "vo/file/VoFile.h"

#include <unicode/ucnv.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kComma = 0x2C, kQuote = 0x22, kCR = 0x0D, kLF = 0x0A, kBlank = 0x20, kTab = 0x09,
                   kSlash = 0x2F, kStar = 0x2A, kCloseBrace = 0x7D;
constexpr uint32_t kSideNameMax = 260;

bool isBlank(uint32_t u) { return u == kBlank || u == kTab; }

bool isByteStringType(int32_t code) { return code == -2 || code == -3 || code == -4; }

// 0 for a name that names nothing, 1 for a regular file, 2 for anything
// else (a folder, a pipe, a device, a socket).
int sideFileKind(const char16_t* name)
{
    char system[BOS_MAX_NAME];
    {
        VoErrorListScope quiet;
        if (bosToSystemName(name, system, sizeof system) != VO_OK)
            return 0;
    }
    struct stat info;
    if (::stat(system, &info) != 0)
        return 0;
    return S_ISREG(info.st_mode) ? 1 : 2;
}

VoStatus notRegular(const char16_t* name)
{
    basePostError(60, BULK_MSG_SIDE_NOT_REGULAR)->addParamW(name);
    return VO_FAIL;
}

} // namespace

BulkLoadFile::BulkLoadFile() = default;

BulkLoadFile::~BulkLoadFile()
{
    closeFiles();
}

VoStatus BulkLoadFile::closeFiles()
{
    VoStatus st = VO_OK;
    for (uint32_t* h : {&m_dataFile, &m_sideFile, &logFile, &discardFile}) {
        if (*h != 0 && bosCloseFile(*h) != VO_OK)
            st = VO_FAIL;
        *h = 0;
    }
    return st;
}

const BulkColumnRecord* BulkLoadFile::columnOf(uint32_t field) const
{
    return field >= 1 && field <= config.columns.size() ? &config.columns[field - 1] : nullptr;
}

VoStatus BulkLoadFile::openForLoad(const char16_t* dataFile, const char16_t* configFile, const char16_t* logFileName,
                                   const char16_t* discardFileName, uint32_t blockKB)
{
    closeFiles();
    fieldIndex = rowsCounted = rowsSkipped = 0;
    rowEnded = atEnd = false;
    m_started = m_fileEnded = m_skipping = false;
    m_pieceKind = 0;
    m_windowUnits = m_position = 0;
    m_windowStart = m_fileOffset = rowStart = nextRowStart = 0;
    config = BulkConfiguration();
    m_blockBytes = blockKB != 0 && blockKB < 0x100000 ? blockKB * 1024 : 1024;
    try {
        m_window.assign(2u * m_blockBytes + 4, 0);
        m_unescape.assign(m_blockBytes + 4, 0);
        m_side.assign(m_blockBytes + 1, 0);
    } catch (const std::bad_alloc&) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
    if (configFile != nullptr && configFile[0] == 0) {
        codePage = voCodePageFromWindows(static_cast<int32_t>(voAnsiCodePage()));
        if (codePage == VO_CP_NONE)
            codePage = VO_CP_UTF8;
    } else {
        std::u16string name = configFile != nullptr ? std::u16string(configFile) : bulkDefaultConfigName(dataFile);
        if (bulkReadConfiguration(name.c_str(), config) != VO_OK)
            return VO_FAIL;
        codePage = config.codePage;
    }
    columnCount = static_cast<uint32_t>(config.columns.size());
    wide = codePage == VO_CP_UTF16LE;
    m_blockUnits = wide ? m_blockBytes / 2 : m_blockBytes;
    for (auto [name, handle] : {std::pair{logFileName, &logFile}, std::pair{discardFileName, &discardFile}}) {
        if (name == nullptr || name[0] == 0)
            continue;
        std::u16string copy(name);
        if (bosOpenFileW(copy.data(), BOS_READWRITE | BOS_APPEND | BOS_CREATE_MISSING, handle) != VO_OK)
            return VO_FAIL;
    }
    if (logFile != 0 || discardFile != 0) {
        char header[96];
        uint32_t n = 0;
        if (writeBulkLogHeader(logFile, header, &n, 1) != VO_OK)
            return VO_FAIL;
        if (discardFile != 0) {
            // In the data file's encoding, so the discard file loads again.
            char16_t widened[96];
            for (uint32_t i = 0; i < n; ++i) {
                char16_t u = static_cast<char16_t>(static_cast<unsigned char>(header[i]));
                widened[i] = config.swapBytes ? static_cast<char16_t>((u << 8) | (u >> 8)) : u;
            }
            const void* bytes = wide ? static_cast<const void*>(widened) : static_cast<const void*>(header);
            if (bosWriteFile(discardFile, BOS_CURRENT, BOS_CURRENT, bytes, n * unitBytes()) != VO_OK)
                return VO_FAIL;
        }
    }
    if (dataFile != nullptr) {
        m_dataName = dataFile;
        std::u16string copy(dataFile);
        if (bosOpenFileW(copy.data(), 0, &m_dataFile) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

uint32_t BulkLoadFile::unitAt(uint32_t i) const
{
    if (!wide)
        return m_window[i];
    return static_cast<uint32_t>(m_window[2 * i]) | (static_cast<uint32_t>(m_window[2 * i + 1]) << 8);
}

VoStatus BulkLoadFile::dataFault(uint32_t at)
{
    char offset[24];
    std::snprintf(offset, sizeof offset, "%llu", static_cast<unsigned long long>(byteOffsetOf(at)));
    basePostError(60, BULK_MSG_DATA_SYNTAX)->addParam(offset)->addParamW(m_dataName.c_str());
    return VO_FAIL;
}

VoStatus BulkLoadFile::readBlockInto(uint32_t at)
{
    uint8_t* target = m_window.data() + static_cast<std::size_t>(at) * unitBytes();
    uint32_t got = 0;
    if (m_dataFile == 0) {
        m_fileEnded = true;
        return VO_OK;
    }
    if (bosReadFile(m_dataFile, bosOffsetLow(m_fileOffset), bosOffsetHigh(m_fileOffset), target, m_blockBytes,
                    &got) != VO_OK)
        return VO_FAIL;
    m_fileOffset += got;
    if (got < m_blockBytes)
        m_fileEnded = true;
    if (wide && (got & 1) != 0) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "%llu", static_cast<unsigned long long>(m_fileOffset));
        basePostError(60, BULK_MSG_DATA_SYNTAX)->addParam(offset)->addParamW(m_dataName.c_str());
        return VO_FAIL;
    }
    if (config.swapBytes)
        for (uint32_t i = 0; i + 1 < got; i += 2)
            std::swap(target[i], target[i + 1]);
    m_windowUnits += got / unitBytes();
    return VO_OK;
}

VoStatus BulkLoadFile::ensure(uint32_t n)
{
    while (m_position + n > m_windowUnits && !m_fileEnded) {
        if (m_position >= m_blockUnits && m_windowUnits >= 2 * m_blockUnits) {
            // The first block is passed: the second moves to the front.
            std::memmove(m_window.data(), m_window.data() + m_blockBytes, m_blockBytes);
            m_windowUnits -= m_blockUnits;
            m_windowStart += m_blockUnits;
            m_position -= m_blockUnits;
            continue;
        }
        if (m_windowUnits >= 2 * m_blockUnits)
            break;
        if (readBlockInto(m_windowUnits) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

VoStatus BulkLoadFile::firstRead()
{
    m_started = true;
    if (ensure(m_blockUnits + 1) != VO_OK)
        return VO_FAIL;
    // Byte-order marks, on the bytes as the file holds them.
    const uint8_t* b = m_window.data();
    uint32_t bytes = m_windowUnits * unitBytes();
    auto raw = [&](uint32_t i) -> uint8_t {
        return config.swapBytes && wide ? b[i ^ 1u] : b[i];
    };
    bool utf8Mark = bytes >= 3 && raw(0) == 0xEF && raw(1) == 0xBB && raw(2) == 0xBF;
    bool leMark = bytes >= 2 && raw(0) == 0xFF && raw(1) == 0xFE;
    bool beMark = bytes >= 2 && raw(0) == 0xFE && raw(1) == 0xFF;
    if (utf8Mark && codePage == VO_CP_UTF8 && !wide) {
        m_position = 3;
    } else if (leMark && wide && !config.swapBytes) {
        m_position = 1;
    } else if (beMark && wide && config.swapBytes) {
        m_position = 1;
    } else if (utf8Mark || leMark || beMark) {
        basePostError(60, BULK_MSG_BYTE_ORDER_MARK);
        return VO_FAIL;
    }
    nextRowStart = byteOffsetOf(m_position);
    return VO_OK;
}

bool BulkLoadFile::matchesAt(uint32_t at, const char* upper, const char* lower, uint32_t n) const
{
    if (at + n > m_windowUnits)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t u = unitAt(at + i);
        if (u != static_cast<unsigned char>(upper[i]) && u != static_cast<unsigned char>(lower[i]))
            return false;
    }
    return true;
}

VoStatus BulkLoadFile::skipFiller(bool rowBegins, bool* sawLineEnd)
{
    *sawLineEnd = false;
    for (;;) {
        if (ensure(2) != VO_OK)
            return VO_FAIL;
        if (m_position >= m_windowUnits)
            return VO_OK;
        uint32_t u = unitAt(m_position);
        uint32_t next = m_position + 1 < m_windowUnits ? unitAt(m_position + 1) : 0;
        if (isBlank(u)) {
            ++m_position;
        } else if (u == kSlash && next == kStar) {
            m_position += 2;
            for (;;) {
                if (ensure(2) != VO_OK)
                    return VO_FAIL;
                if (m_position + 1 >= m_windowUnits)
                    return dataFault(m_windowUnits);
                if (unitAt(m_position) == kStar && unitAt(m_position + 1) == kSlash) {
                    m_position += 2;
                    break;
                }
                ++m_position;
            }
        } else if (u == kSlash && next == kSlash) {
            m_position += 2;
            for (;;) {
                if (ensure(1) != VO_OK)
                    return VO_FAIL;
                if (m_position >= m_windowUnits)
                    return dataFault(m_windowUnits);
                if (unitAt(m_position++) == kLF)
                    break;
            }
            nextRowStart = byteOffsetOf(m_position);
        } else if (rowBegins && (u == kLF || (u == kCR && next == kLF))) {
            m_position += u == kLF ? 1 : 2;
            *sawLineEnd = true;
            nextRowStart = byteOffsetOf(m_position);
        } else {
            return VO_OK;
        }
    }
}

VoStatus BulkLoadFile::finishField()
{
    for (;;) {
        if (ensure(2) != VO_OK)
            return VO_FAIL;
        if (m_position >= m_windowUnits) {
            rowEnded = true;
            nextRowStart = byteOffsetOf(m_position);
            return VO_OK;
        }
        uint32_t u = unitAt(m_position);
        if (isBlank(u)) {
            ++m_position;
            continue;
        }
        if (u == kComma) {
            ++m_position;
            rowEnded = false;
            return VO_OK;
        }
        if (u == kLF || (u == kCR && m_position + 1 < m_windowUnits && unitAt(m_position + 1) == kLF)) {
            m_position += u == kLF ? 1 : 2;
            rowEnded = true;
            nextRowStart = byteOffsetOf(m_position);
            return VO_OK;
        }
        return dataFault(m_position);
    }
}

VoStatus BulkLoadFile::readQuoted(const uint8_t** value, uint32_t* length, int* more)
{
    if (ensure(m_blockUnits + 1) != VO_OK)
        return VO_FAIL;
    uint32_t start = m_position;
    uint32_t limit = std::min((start / m_blockUnits + 1) * m_blockUnits, m_windowUnits);
    uint32_t i = start;
    bool doubled = false;
    bool closed = false;
    while (i < limit) {
        if (unitAt(i) != kQuote) {
            ++i;
            continue;
        }
        if (i + 1 < m_windowUnits && unitAt(i + 1) == kQuote) {
            // A pair on the boundary stays whole in this piece.
            doubled = true;
            i += 2;
            continue;
        }
        if (i + 1 >= m_windowUnits && !m_fileEnded)
            break;
        closed = true;
        break;
    }
    if (!closed && i >= m_windowUnits && m_fileEnded)
        return dataFault(m_windowUnits);
    const uint8_t* bytes = m_window.data() + static_cast<std::size_t>(start) * unitBytes();
    uint32_t units = i - start;
    if (doubled) {
        uint32_t out = 0;
        for (uint32_t k = start; k < i; ++k) {
            uint32_t u = unitAt(k);
            if (u == kQuote)
                ++k;
            std::memcpy(m_unescape.data() + static_cast<std::size_t>(out) * unitBytes(),
                        m_window.data() + static_cast<std::size_t>(k - (u == kQuote ? 1 : 0)) * unitBytes(),
                        unitBytes());
            ++out;
        }
        bytes = m_unescape.data();
        units = out;
    }
    *value = bytes;
    *length = units * unitBytes();
    m_position = i;
    if (!closed) {
        *more = 1;
        m_pieceKind = 1;
        return VO_OK;
    }
    *more = 0;
    m_pieceKind = 0;
    ++m_position;
    return finishField();
}

VoStatus BulkLoadFile::openSideFile(uint32_t nameAt, uint32_t nameUnits)
{
    char16_t name[kSideNameMax + 1];
    uint32_t n = 0;
    if (wide) {
        for (uint32_t i = 0; i < nameUnits; ++i)
            name[n++] = static_cast<char16_t>(unitAt(nameAt + i));
    } else {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* conv = voOpenCodePageConverter(codePage, &err);
        if (conv == nullptr)
            return voPostOpenFailure(codePage, err);
        std::size_t units = 0;
        VoConvStatus cs = voConvertToUnicode(name, kSideNameMax + 1,
                                             reinterpret_cast<const char*>(m_window.data()) + nameAt, nameUnits,
                                             &units, nullptr, conv, 0);
        ucnv_close(conv);
        if (cs != VO_CONV_DONE || units > kSideNameMax)
            return dataFault(nameAt);
        n = static_cast<uint32_t>(units);
    }
    name[n] = 0;
    // The data file's folder first, then the name as written. Only a
    // regular file is read: a pipe would block the open, and a device or a
    // pipe may never end.
    std::size_t slash = m_dataName.rfind(u'/');
    if (slash != std::u16string::npos && name[0] != u'/' && slash + 1 + n <= kSideNameMax) {
        std::u16string joined = m_dataName.substr(0, slash + 1) + std::u16string(name, n);
        int kind = sideFileKind(joined.c_str());
        if (kind == 2)
            return notRegular(joined.c_str());
        if (kind == 1 && bosOpenFileW(joined.data(), 0, &m_sideFile) == VO_OK)
            return VO_OK;
        if (kind == 1)
            voDropLastError();
    }
    if (sideFileKind(name) == 2)
        return notRegular(name);
    return bosOpenFileW(name, 0, &m_sideFile);
}

VoStatus BulkLoadFile::readSidePiece(const uint8_t** value, uint32_t* length, int* more)
{
    uint32_t got = 0;
    if (m_sideHeld != 0)
        m_side[0] = m_side[m_blockBytes];
    if (m_sideFile != 0) {
        // One byte more than a piece shows whether another follows.
        if (bosReadFile(m_sideFile, BOS_CURRENT, BOS_CURRENT, m_side.data() + m_sideHeld,
                        m_blockBytes + 1 - m_sideHeld, &got) != VO_OK)
            return VO_FAIL;
    }
    uint32_t total = m_sideHeld + got;
    *value = m_side.data();
    if (total > m_blockBytes) {
        *length = m_blockBytes;
        *more = 1;
        m_pieceKind = 3;
        m_sideHeld = 1;
        return VO_OK;
    }
    *length = total;
    *more = 0;
    m_pieceKind = 0;
    m_sideHeld = 0;
    VoStatus st = bosCloseFile(m_sideFile);
    m_sideFile = 0;
    return st;
}

VoStatus BulkLoadFile::readUnquoted(const uint8_t** value, uint32_t* length, int* more, bool first)
{
    if (ensure(m_blockUnits + 1) != VO_OK)
        return VO_FAIL;
    const BulkColumnRecord* column = columnOf(fieldIndex);
    if (first) {
        if (ensure(12 + kSideNameMax + 8) != VO_OK)
            return VO_FAIL;
        if (matchesAt(m_position, "{ZQ LOBFILE ", "{zq lobfile ", 12)) {
            // {ZQ LOBFILE "name"}: the value is the whole side file.
            uint32_t i = m_position + 12;
            while (i < m_windowUnits && isBlank(unitAt(i)))
                ++i;
            if (i >= m_windowUnits || unitAt(i) != kQuote)
                return dataFault(i);
            uint32_t nameAt = ++i;
            while (i < m_windowUnits && unitAt(i) != kQuote && i - nameAt <= kSideNameMax)
                ++i;
            uint32_t nameUnits = i - nameAt;
            if (i >= m_windowUnits || unitAt(i) != kQuote || nameUnits == 0 || nameUnits > kSideNameMax)
                return dataFault(i);
            ++i;
            while (i < m_windowUnits && isBlank(unitAt(i)))
                ++i;
            if (i >= m_windowUnits || unitAt(i) != kCloseBrace)
                return dataFault(i);
            if (!m_skipping && openSideFile(nameAt, nameUnits) != VO_OK)
                return VO_FAIL;
            m_fromSide = true;
            m_sideCodePage = codePage;
            if (column != nullptr) {
                bool bytes = column->group == BulkGroup::ByteString || column->group == BulkGroup::LongByteString;
                m_sideCodePage = bytes && column->sideCodePage == 0 ? 0 : column->sideCodePage;
            }
            m_position = i + 1;
            if (finishField() != VO_OK)
                return VO_FAIL;
            m_sideHeld = 0;
            return readSidePiece(value, length, more);
        }
        if (column != nullptr && isByteStringType(column->typeCode) && matchesAt(m_position, "0X", "0x", 2))
            m_position += 2;
    }
    uint32_t start = m_position;
    uint32_t limit = std::min((start / m_blockUnits + 1) * m_blockUnits, m_windowUnits);
    uint32_t i = start;
    while (i < limit && unitAt(i) != kComma && unitAt(i) != kLF)
        ++i;
    bool ends = i < limit || (i >= m_windowUnits && m_fileEnded);
    if (!ends) {
        // The value ends here when the rest, in the next block, is only
        // blanks up to its comma or line end.
        uint32_t k = i;
        while (k < m_windowUnits && (isBlank(unitAt(k)) || unitAt(k) == kCR))
            ++k;
        if ((k < m_windowUnits && (unitAt(k) == kComma || unitAt(k) == kLF)) || (k >= m_windowUnits && m_fileEnded))
            ends = true;
    }
    uint32_t end = i;
    const uint8_t* bytes = m_window.data() + static_cast<std::size_t>(start) * unitBytes();
    if (!ends) {
        *value = bytes;
        *length = (i - start) * unitBytes();
        *more = 1;
        m_pieceKind = 2;
        m_position = i;
        return VO_OK;
    }
    if (end < m_windowUnits && unitAt(end) == kLF && end > start && unitAt(end - 1) == kCR)
        --end;
    while (end > start && isBlank(unitAt(end - 1)))
        --end;
    *value = bytes;
    *length = (end - start) * unitBytes();
    *more = 0;
    m_pieceKind = 0;
    // Trailing blanks and a line end's CR are passed by the separator check.
    m_position = i;
    return finishField();
}

VoStatus BulkLoadFile::readField(const uint8_t** value, uint32_t* length, int* more, int* isNull,
                                 int32_t* valueCodePage)
{
    *value = nullptr;
    *length = 0;
    *isNull = 0;
    *valueCodePage = codePage;
    if (!m_started && firstRead() != VO_OK)
        return VO_FAIL;
    if (*more != 0 && m_pieceKind != 0) {
        switch (m_pieceKind) {
        case 1: return readQuoted(value, length, more);
        case 2: return readUnquoted(value, length, more, false);
        default: *valueCodePage = m_sideCodePage; return readSidePiece(value, length, more);
        }
    }
    *more = 0;
    m_pieceKind = 0;
    if (m_sideFile != 0) {
        bosCloseFile(m_sideFile);
        m_sideFile = 0;
    }
    if (atEnd)
        return VO_OK;
    bool rowBegins = rowEnded || fieldIndex == 0;
    bool lineEnd = false;
    if (skipFiller(rowBegins, &lineEnd) != VO_OK)
        return VO_FAIL;
    if (rowBegins) {
        if (m_position >= m_windowUnits) {
            atEnd = true;
            return VO_OK;
        }
        fieldIndex = 1;
        rowStart = nextRowStart;
        ++rowsCounted;
        rowEnded = false;
    } else {
        ++fieldIndex;
    }
    quoted = 0;
    if (m_position >= m_windowUnits) {
        // A comma at the end of the file.
        *isNull = 1;
        rowEnded = true;
        nextRowStart = byteOffsetOf(m_position);
        return VO_OK;
    }
    uint32_t u = unitAt(m_position);
    if (u == kQuote) {
        quoted = 1;
        ++m_position;
        return readQuoted(value, length, more);
    }
    if (u == kComma || u == kLF || (u == kCR && m_position + 1 < m_windowUnits && unitAt(m_position + 1) == kLF)) {
        *isNull = 1;
        return finishField();
    }
    m_fromSide = false;
    VoStatus st = readUnquoted(value, length, more, true);
    if (m_fromSide)
        *valueCodePage = m_sideCodePage;
    return st;
}

VoStatus BulkLoadFile::skipThroughRowEnd(int more)
{
    const uint8_t* value;
    uint32_t length;
    int isNull;
    int32_t cp;
    bool wasSkipping = m_skipping;
    m_skipping = true;
    VoStatus st = VO_OK;
    if (more != 0 && m_pieceKind == 3) {
        // The rest of a side file is not data of the row: it is left unread
        // (it may be longer than anything its column takes).
        st = bosCloseFile(m_sideFile);
        m_sideFile = 0;
        m_sideHeld = 0;
        m_pieceKind = 0;
        more = 0;
    }
    while (st == VO_OK && more != 0)
        st = readField(&value, &length, &more, &isNull, &cp);
    while (st == VO_OK && !rowEnded && !atEnd) {
        more = 0;
        st = readField(&value, &length, &more, &isNull, &cp);
        while (st == VO_OK && more != 0)
            st = readField(&value, &length, &more, &isNull, &cp);
    }
    m_skipping = wasSkipping;
    return st;
}

VoStatus BulkLoadFile::skipRows(uint32_t n)
{
    const uint8_t* value;
    uint32_t length;
    int isNull;
    int32_t cp;
    for (uint32_t row = 0; row < n && !atEnd; ++row) {
        int more = 0;
        m_skipping = true;
        VoStatus st = readField(&value, &length, &more, &isNull, &cp);
        m_skipping = false;
        if (st != VO_OK || skipThroughRowEnd(more) != VO_OK)
            return VO_FAIL;
        if (value != nullptr || isNull != 0)
            ++rowsSkipped;
    }
    return VO_OK;
}

VoStatus BulkLoadFile::copyRangeToDiscardFile(uint64_t from, uint64_t to)
{
    if (discardFile == 0 || m_dataFile == 0 || to <= from)
        return VO_OK;
    uint8_t piece[4096];
    while (from < to) {
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(to - from, sizeof piece));
        uint32_t got = 0;
        if (bosReadFile(m_dataFile, bosOffsetLow(from), bosOffsetHigh(from), piece, want, &got) != VO_OK)
            return VO_FAIL;
        if (got == 0)
            break;
        if (bosWriteFile(discardFile, BOS_CURRENT, BOS_CURRENT, piece, got) != VO_OK)
            return VO_FAIL;
        from += got;
    }
    return VO_OK;
}

VoStatus BulkLoadFile::writeLoadTotals(int64_t rowsRead, int64_t rowsLoaded)
{
    return writeBulkLogTotals(logFile, rowsRead, rowsLoaded, 1);
}
