// Bulk export: a table's rows into a data file in the export's encoding,
// its XML configuration file, a side file for each large value, and the
// bulk log.
#include "base/baseconn.h"
#include "base/basedesc.h"
#include "base/basestmt.h"
#include "base/bulk/BulkFormats.h"
#include "base/conn/BaseKeywords.h"
#include "base/diag/BaseError.h"
#include "base/sql/BaseSqlQuote.h"
#include "base/sql/BaseSqlText.h"
#include "vo/VoError.h"
#include "vo/charset/VoCharConv.h"
#include "vo/charset/VoCodePage.h"
#include "vo/charset/VoTextDecoder.h"
#include "vo/dialog/VoDialog.h"
#include "vo/file/VoFile.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWorkBytes = 32768;
constexpr std::size_t kFlushAt = 65536;

bool isCharacter(int16_t t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR || t == -95 || t == -96 || t == -97;
}
bool isBinary(int16_t t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

// A code page's converter, closed with its holder.
struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// Opens the converter of a code page into c; VO_FAIL after posting why not.
VoStatus openConverter(int32_t codePage, Converter& c)
{
    UErrorCode err = U_ZERO_ERROR;
    c.reset(voOpenCodePageConverter(codePage, &err));
    return c != nullptr ? VO_OK : voPostOpenFailure(codePage, err);
}

// The converter from UTF-16 into one code page, with the substitution
// context its callback reports through, and whether it writes ASCII as its
// own bytes, so the exporter's delimiters, digits and hex letters go into
// the file as they stand (not in UTF-32 or EBCDIC). Opened once for the
// data file and once per code page of the export's side files.
class BulkEncoder {
public:
    VoStatus open(int32_t codePage)
    {
        m_codePage = codePage;
        if (openConverter(codePage, m_converter) != VO_OK)
            return VO_FAIL;
        // A character the code page lacks is replaced and reported.
        m_substitution.mode = VO_CONV_MODE_WARN;
        voInstallSubstitution(m_converter.get(), &m_substitution);
        m_asciiAsIs = voWritesAsciiAsIs(m_converter.get());
        return VO_OK;
    }
    int32_t codePage() const { return m_codePage; }
    UConverter* converter() const { return m_converter.get(); }
    VoSubstitutionContext& substitution() { return m_substitution; }
    bool asciiAsIs() const { return m_asciiAsIs; }

private:
    int32_t m_codePage = 0;
    // Before the converter, which reports its close to the callback and so
    // is closed first.
    VoSubstitutionContext m_substitution;
    Converter m_converter;
    bool m_asciiAsIs = false;
};

// A file written through a buffer, in one encoding: UTF-16LE, UTF-16BE, or
// a code page through its encoder. A failed write makes failed() true and
// the writer stops at once, so a full disk or a file-size limit ends the
// export. A character the code page lacks posts 2736 once per value
// (beginValue), however many pieces the value comes in.
class BulkOut {
public:
    BulkOut() = default;
    BulkOut(const BulkOut&) = delete;
    BulkOut& operator=(const BulkOut&) = delete;
    ~BulkOut()
    {
        if (m_file != 0)
            bosCloseFile(m_file);
    }
    // encoder: the code page's encoder, kept by the caller while the file
    // is open; null for UTF-16 (or to have the file open its own).
    VoStatus open(std::u16string name, int32_t codePage, bool exclusive, BulkEncoder* encoder)
    {
        m_codePage = codePage;
        if (codePage != VO_CP_UTF16LE && codePage != VO_CP_UTF16BE) {
            if (encoder == nullptr) {
                m_ownEncoder = std::make_unique<BulkEncoder>();
                if (m_ownEncoder->open(codePage) != VO_OK)
                    return VO_FAIL;
                encoder = m_ownEncoder.get();
            }
            m_encoder = encoder;
            ucnv_resetFromUnicode(m_encoder->converter());
        }
        m_buffer.reserve(kFlushAt + 8 * kWorkBytes);
        return bosOpenFileW(name.data(), BOS_CREATE | (exclusive ? static_cast<uint32_t>(BOS_EXCLUSIVE) : 0u), &m_file);
    }
    void beginValue() { m_changePosted = false; }
    void raw(const void* data, std::size_t n)
    {
        if (m_failed)
            return;
        const auto* p = static_cast<const uint8_t*>(data);
        while (n > 0 && !m_failed) {
            std::size_t k = std::min(n, kFlushAt);
            m_buffer.insert(m_buffer.end(), p, p + k);
            p += k;
            n -= k;
            if (m_buffer.size() >= kFlushAt)
                flush();
        }
    }
    // UTF-16 text in the file's encoding.
    void text(const char16_t* units, std::size_t n)
    {
        while (n > 0 && !m_failed) {
            std::size_t k = std::min<std::size_t>(n, kWorkBytes);
            // A surrogate pair stays in one slice.
            if (k < n && k > 1 && units[k - 1] >= 0xD800 && units[k - 1] < 0xDC00)
                --k;
            textSlice(units, k);
            units += k;
            n -= k;
        }
    }
    // ASCII delimiters and digits: their own bytes where the code page writes
    // ASCII as it stands, else through the file's encoding.
    void ascii(const char* s) { ascii(s, std::strlen(s)); }
    void ascii(const char* s, std::size_t n)
    {
        if (m_encoder != nullptr && m_encoder->asciiAsIs()) {
            raw(s, n);
            return;
        }
        char16_t units[256];
        while (n > 0) {
            std::size_t k = n < 256 ? n : 256;
            for (std::size_t i = 0; i < k; ++i)
                units[i] = static_cast<unsigned char>(s[i]);
            text(units, k);
            s += k;
            n -= k;
        }
    }
    void flush()
    {
        if (!m_buffer.empty() && m_file != 0 && !m_failed &&
            bosWriteFile(m_file, BOS_CURRENT, BOS_CURRENT, m_buffer.data(), static_cast<uint32_t>(m_buffer.size())) !=
                VO_OK)
            m_failed = true;
        m_buffer.clear();
    }
    VoStatus close()
    {
        flush();
        VoStatus st = m_file != 0 ? bosCloseFile(m_file) : VO_OK;
        m_file = 0;
        return m_failed || st != VO_OK ? VO_FAIL : VO_OK;
    }
    bool failed() const { return m_failed; }
    int32_t codePage() const { return m_codePage; }

private:
    void textSlice(const char16_t* units, std::size_t n)
    {
        if (m_codePage == VO_CP_UTF16LE || m_codePage == VO_CP_UTF16BE) {
            for (std::size_t i = 0; i < n; ++i) {
                uint8_t b[2] = {static_cast<uint8_t>(units[i]), static_cast<uint8_t>(units[i] >> 8)};
                if (m_codePage == VO_CP_UTF16BE)
                    std::swap(b[0], b[1]);
                m_buffer.insert(m_buffer.end(), b, b + 2);
            }
        } else if (n != 0) {
            std::size_t at = m_buffer.size();
            m_buffer.resize(at + n * 4 + 4);
            std::size_t written = 0;
            VoSubstitutionContext& substitution = m_encoder->substitution();
            substitution.substituted = 0;
            VoConvStatus cs = voConvertFromUnicode(reinterpret_cast<char*>(m_buffer.data() + at), n * 4 + 4, units,
                                                   n, &written, nullptr, m_encoder->converter(), 0);
            m_buffer.resize(at + written);
            if (substitution.substituted != 0 && cs == VO_CONV_DONE)
                cs = VO_CONV_CHANGED;
            if (cs == VO_CONV_CHANGED && m_changePosted)
                cs = VO_CONV_DONE;
            else if (cs == VO_CONV_CHANGED)
                m_changePosted = true;
            if (cs != VO_CONV_DONE && voPostConversionStatus(cs) != VO_OK)
                m_failed = true;
        }
        if (m_buffer.size() >= kFlushAt)
            flush();
    }

    uint32_t m_file = 0;
    int32_t m_codePage = 0;
    BulkEncoder* m_encoder = nullptr;
    std::unique_ptr<BulkEncoder> m_ownEncoder;
    std::vector<uint8_t> m_buffer;
    bool m_failed = false;
    bool m_changePosted = false;
};

// A character value written piece by piece: quotation marks doubled for the
// data file, the trailing blanks of a fixed-length value held back until
// something else follows (so they are dropped at the end), and a high
// surrogate at a piece's end kept for the low one that opens the next.
class CharStream {
public:
    CharStream(BulkOut& out, bool doubleQuotes, bool trimBlanks)
        : m_out(out), m_doubleQuotes(doubleQuotes), m_trimBlanks(trimBlanks)
    {
    }
    void put(const char16_t* u, std::size_t n)
    {
        if (n == 0)
            return;
        if (m_carry != 0) {
            const char16_t pair[2] = {m_carry, u[0]};
            m_carry = 0;
            emit(pair, 2);
            ++u;
            --n;
        }
        if (n > 0 && u[n - 1] >= 0xD800 && u[n - 1] < 0xDC00) {
            m_carry = u[n - 1];
            --n;
        }
        emit(u, n);
    }
    void end()
    {
        if (m_carry != 0) {
            const char16_t lone = m_carry;
            m_carry = 0;
            emit(&lone, 1);
        }
        m_pendingBlanks = 0;
    }

private:
    void emit(const char16_t* u, std::size_t n)
    {
        if (m_trimBlanks) {
            std::size_t last = n;
            while (last > 0 && u[last - 1] == u' ')
                --last;
            if (last == 0) {
                m_pendingBlanks += n;
                return;
            }
            static const char16_t kBlanks[64] = {u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
                                                 u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
                                                 u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
                                                 u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
                                                 u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ',
                                                 u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' ', u' '};
            while (m_pendingBlanks > 0) {
                std::size_t k = std::min<std::size_t>(m_pendingBlanks, 64);
                m_out.text(kBlanks, k);
                m_pendingBlanks -= k;
            }
            write(u, last);
            m_pendingBlanks = n - last;
            return;
        }
        write(u, n);
    }
    void write(const char16_t* u, std::size_t n)
    {
        if (!m_doubleQuotes) {
            m_out.text(u, n);
            return;
        }
        std::size_t from = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (u[i] != u'"')
                continue;
            m_out.text(u + from, i + 1 - from);
            m_out.ascii("\"");
            from = i + 1;
        }
        m_out.text(u + from, n - from);
    }

    BulkOut& m_out;
    bool m_doubleQuotes;
    bool m_trimBlanks;
    std::size_t m_pendingBlanks = 0;
    char16_t m_carry = 0;
};

// A binary value written piece by piece, as two upper-case hexadecimal
// digits a byte (or raw into a side file); a fixed-length value's trailing
// zero bytes held back until a byte that is not zero follows.
class ByteStream {
public:
    ByteStream(BulkOut& out, bool hex, bool trimZeros) : m_out(out), m_hex(hex), m_trimZeros(trimZeros) {}
    void put(const uint8_t* p, std::size_t n)
    {
        if (!m_trimZeros) {
            write(p, n);
            return;
        }
        std::size_t last = n;
        while (last > 0 && p[last - 1] == 0)
            --last;
        if (last == 0) {
            m_pendingZeros += n;
            return;
        }
        static const uint8_t kZeros[256] = {};
        while (m_pendingZeros > 0) {
            std::size_t k = std::min<std::size_t>(m_pendingZeros, sizeof kZeros);
            write(kZeros, k);
            m_pendingZeros -= k;
        }
        write(p, last);
        m_pendingZeros = n - last;
    }

private:
    void write(const uint8_t* p, std::size_t n)
    {
        if (!m_hex) {
            m_out.raw(p, n);
            return;
        }
        static const char kHex[] = "0123456789ABCDEF";
        char digits[2 * 2048];
        while (n > 0) {
            std::size_t k = std::min<std::size_t>(n, 2048);
            for (std::size_t i = 0; i < k; ++i) {
                digits[2 * i] = kHex[p[i] >> 4];
                digits[2 * i + 1] = kHex[p[i] & 15];
            }
            m_out.ascii(digits, 2 * k);
            p += k;
            n -= k;
        }
    }

    BulkOut& m_out;
    bool m_hex;
    bool m_trimZeros;
    std::size_t m_pendingZeros = 0;
};

// A column name with the five characters XML gives meaning escaped.
std::string xmlEscaped(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string codePageText(int32_t codePage)
{
    const char* name = voCodePageIcuName(codePage);
    return name != nullptr ? name : "IANA" + std::to_string(codePage);
}

// One piece of a value as the driver's get-data hook delivered it.
struct Piece {
    SQLLEN total = 0;     // on the first piece: the value's total length (SQL_NO_TOTAL unknown)
    std::size_t bytes = 0;
    bool more = false;
    bool null = false;
};

bool isFloating(int16_t t) { return t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE; }

// Narrow text of the connection's application code page into out; false
// after the conversion posted its failure.
bool widenInto(BaseConnection* c, const char* narrow, std::u16string& out)
{
    char16_t* t = c->convertToWide(narrow, -1);
    if (t == nullptr)
        return false;
    struct Free {
        char16_t* t;
        ~Free() { ramFree(t); }
    } release{t};
    out = t;
    return true;
}

// The export of one open result.
class Exporter {
public:
    Exporter(BaseStatement* s, int32_t codePage) : m_s(s), m_codePage(codePage) {}
    ~Exporter()
    {
        if (m_logFile != 0)
            bosCloseFile(m_logFile);
    }
    Exporter(const Exporter&) = delete;
    Exporter& operator=(const Exporter&) = delete;

    VoStatus run(const char16_t* dataFile, int32_t errorTolerance, int32_t warningTolerance, const char16_t* logFile);

private:
    VoStatus writeConfiguration(const std::u16string& name);
    // One column's value of the current row.
    VoStatus writeField(uint16_t column);
    VoStatus writeFloating(uint16_t column, int16_t type);
    VoStatus sideFile(uint16_t column, bool binary, bool fixed, Piece piece);
    // Names the next side file in the data file and opens it for column's
    // value, in its side-file code page.
    VoStatus openSideFile(BulkOut& side, uint16_t column, bool binary);
    // A text, image or other long value that the driver gives straight in
    // pieces: decided, converted and written piece by piece. *offered false:
    // the driver has no such path, and nothing of the value was read.
    VoStatus writeLong(uint16_t column, bool binary, bool* offered);
    // The encoder of a side files' code page, opened on first use.
    BulkEncoder* sideEncoder(int32_t codePage);
    // The decoder of column's long values, for the code page they come in.
    VoTextDecoder* decoder(uint16_t column, int32_t codePage);
    // The next piece of a value into m_work. A piece that did not fit is
    // told by the truncation warning, which is taken off the list again;
    // the get-data offset then moves past it, as SQLGetData moves it.
    VoStatus readPiece(uint16_t column, int16_t cType, bool first, Piece& piece);
    // The side-file code page of a character column.
    int32_t sideCodePage(const BaseRecord* r);

    BaseStatement* m_s;
    int32_t m_codePage;
    BulkOut m_data;
    std::u16string m_base;
    uint32_t m_sideCount = 0;
    int32_t m_binaryThreshold = 32768;
    int32_t m_characterThreshold = -1;
    std::vector<uint8_t> m_work;
    uint32_t m_logFile = 0;
    // What the data pass keeps of each column (index column - 1): the side
    // files' code page of a character column, worked out once, and the
    // decoder of its long values.
    struct Column {
        int32_t sideCodePage = 0;
        std::unique_ptr<VoTextDecoder> decoder;
    };
    std::vector<Column> m_columns;
    std::vector<std::unique_ptr<BulkEncoder>> m_sideEncoders;
    // A piece of a long value as the driver gave it, and the text of one
    // that might stay in the data file, held until it reaches the character
    // threshold.
    std::vector<uint8_t> m_raw;
    std::vector<char16_t> m_pending;
};

int32_t Exporter::sideCodePage(const BaseRecord* r)
{
    const int32_t p = m_s->resultColumnCodePage(r);
    if (p == m_codePage || m_characterThreshold < 0)
        return p;
    return m_s->bulkColumnCodePage(m_codePage, p, m_characterThreshold, r);
}

VoStatus Exporter::readPiece(uint16_t column, int16_t cType, bool first, Piece& piece)
{
    if (first)
        m_s->resetGetDataState();
    SQLLEN indicator = 0;
    // Whole UTF-16 units only.
    const auto room = static_cast<SQLLEN>(m_work.size() & ~static_cast<std::size_t>(1));
    BaseOutString out(m_work.data(), room, &indicator, nullptr);
    out.setTerminatorWidth(cType == SQL_C_WCHAR ? 2 : 1);
    VoErrorList* list = VoErrorList::current();
    const uint32_t before = list != nullptr ? list->count() : 0;
    m_s->toCContext.consumed = 0;
    if (m_s->driverGetData(column, cType, out) != VO_OK)
        return VO_FAIL;
    bool truncated = false;
    if (list != nullptr && list->count() > before) {
        VoError* last = list->element(list->count() - 1);
        if (last != nullptr && last->isWarning() && last->sqlStateId() == BASE_WARN_TRUNCATED) {
            truncated = true;
            VoError* e = list->takeLast();
            if (e != nullptr && !e->isStatic())
                delete e;
        }
    }
    piece.more = false;
    piece.null = false;
    if (indicator == SQL_NULL_DATA) {
        piece.null = true;
        piece.bytes = 0;
        return VO_OK;
    }
    if (first)
        piece.total = indicator;
    if (!truncated) {
        // A whole value that did not fit would be lost without a word.
        if (indicator < 0 || indicator > room) {
            basePostStdError(0);
            return VO_FAIL;
        }
        piece.bytes = static_cast<std::size_t>(indicator);
        return VO_OK;
    }
    const int32_t data = out.dataRoom(cType);
    if (data <= 0) {
        basePostStdError(0);
        return VO_FAIL;
    }
    piece.bytes = static_cast<std::size_t>(data);
    piece.more = true;
    m_s->notePieceDelivered(m_s->ird->record(column)->conciseType, cType, out);
    return VO_OK;
}

BulkEncoder* Exporter::sideEncoder(int32_t codePage)
{
    if (codePage == VO_CP_UTF16LE || codePage == VO_CP_UTF16BE)
        return nullptr;
    for (const std::unique_ptr<BulkEncoder>& e : m_sideEncoders)
        if (e->codePage() == codePage)
            return e.get();
    auto e = std::make_unique<BulkEncoder>();
    if (e->open(codePage) != VO_OK)
        return nullptr;
    m_sideEncoders.push_back(std::move(e));
    return m_sideEncoders.back().get();
}

VoTextDecoder* Exporter::decoder(uint16_t column, int32_t codePage)
{
    std::unique_ptr<VoTextDecoder>& d = m_columns[column - 1].decoder;
    if (d == nullptr || d->codePage() != codePage) {
        d = std::make_unique<VoTextDecoder>();
        if (d->open(codePage) != VO_OK) {
            d.reset();
            return nullptr;
        }
    }
    d->beginValue();
    return d.get();
}

VoStatus Exporter::openSideFile(BulkOut& side, uint16_t column, bool binary)
{
    // B_000001.lob and on; the data file names it without its folder.
    char number[24];
    std::snprintf(number, sizeof number, "_%06u.lob", ++m_sideCount);
    std::u16string name = m_base + std::u16string(number, number + std::strlen(number));
    std::size_t slash = name.rfind(u'/');
    std::u16string shortName = slash == std::u16string::npos ? name : name.substr(slash + 1);
    m_data.ascii("{ZQ LOBFILE \"");
    m_data.text(shortName.c_str(), shortName.size());
    m_data.ascii("\"}");
    int32_t cp = binary ? 0 : m_columns[column - 1].sideCodePage;
    if (cp == 0)
        cp = VO_CP_UTF8;
    BulkEncoder* encoder = sideEncoder(cp);
    if (encoder == nullptr && cp != VO_CP_UTF16LE && cp != VO_CP_UTF16BE)
        return VO_FAIL;
    return side.open(name, cp, true, encoder);
}

VoStatus Exporter::writeLong(uint16_t column, bool binary, bool* offered)
{
    SQLLEN total = SQL_NULL_DATA;
    int32_t codePage = 0;
    if (m_s->driverLongValueStart(column, &total, &codePage, offered) != VO_OK)
        return VO_FAIL;
    if (!*offered || total == SQL_NULL_DATA)
        return VO_OK;
    // The value's pieces into put(bytes, count) until the driver has no more.
    auto pieces = [&](auto&& put) -> VoStatus {
        for (;;) {
            uint32_t got = 0;
            if (m_s->driverLongValueRead(column, m_raw.data(), static_cast<uint32_t>(m_raw.size()), &got) != VO_OK)
                return VO_FAIL;
            if (got == 0)
                return VO_OK;
            if (put(m_raw.data(), got) != VO_OK)
                return VO_FAIL;
        }
    };
    BulkOut side;
    if (binary) {
        const bool toSide = m_binaryThreshold >= 0 && total >= m_binaryThreshold;
        if (toSide && openSideFile(side, column, true) != VO_OK)
            return VO_FAIL;
        if (!toSide)
            m_data.ascii("0x");
        BulkOut& out = toSide ? side : m_data;
        ByteStream bytes(out, !toSide, false);
        VoStatus st = pieces([&](const uint8_t* p, uint32_t n) {
            bytes.put(p, n);
            return out.failed() ? VO_FAIL : VO_OK;
        });
        if (toSide && side.close() != VO_OK)
            st = VO_FAIL;
        return st == VO_OK && !m_data.failed() ? VO_OK : VO_FAIL;
    }
    // Text: the data file's form inline, else a side file. Whether it
    // reaches the character threshold (bytes of UTF-16) is known once that
    // much has come, or the value has ended short of it; what came before
    // is held meanwhile.
    VoTextDecoder* d = decoder(column, codePage);
    if (d == nullptr)
        return VO_FAIL;
    enum { undecided, inlineValue, sideValue } where = m_characterThreshold < 0    ? inlineValue
                                                       : m_characterThreshold == 0 ? sideValue
                                                                                   : undecided;
    const std::size_t threshold = m_characterThreshold > 0 ? static_cast<std::size_t>(m_characterThreshold) : 0;
    m_pending.clear();
    if (where == inlineValue)
        m_data.ascii("\"");
    else if (where == sideValue && openSideFile(side, column, false) != VO_OK)
        return VO_FAIL;
    CharStream inlineChars(m_data, true, false);
    CharStream sideChars(side, false, false);
    auto text = [&](const char16_t* u, std::size_t n) -> VoStatus {
        if (where == undecided) {
            if ((m_pending.size() + n) * 2 < threshold) {
                m_pending.insert(m_pending.end(), u, u + n);
                return VO_OK;
            }
            where = sideValue;
            if (openSideFile(side, column, false) != VO_OK)
                return VO_FAIL;
            sideChars.put(m_pending.data(), m_pending.size());
            m_pending.clear();
        }
        (where == inlineValue ? inlineChars : sideChars).put(u, n);
        return (where == inlineValue ? m_data : side).failed() ? VO_FAIL : VO_OK;
    };
    VoStatus st = pieces([&](const uint8_t* p, uint32_t n) { return d->decode(p, n, false, text); });
    if (st == VO_OK && d->decode(nullptr, 0, true, text) != VO_OK)
        st = VO_FAIL;
    if (st == VO_OK && where == undecided) {
        // Ended short of the threshold: the data file takes it.
        where = inlineValue;
        m_data.ascii("\"");
        inlineChars.put(m_pending.data(), m_pending.size());
    }
    if (where == sideValue) {
        sideChars.end();
        if (side.close() != VO_OK)
            st = VO_FAIL;
    } else if (st == VO_OK) {
        inlineChars.end();
        m_data.ascii("\"");
    }
    return st == VO_OK && !m_data.failed() ? VO_OK : VO_FAIL;
}

VoStatus Exporter::sideFile(uint16_t column, bool binary, bool fixed, Piece piece)
{
    BulkOut side;
    if (openSideFile(side, column, binary) != VO_OK)
        return VO_FAIL;
    const int16_t cType = binary ? SQL_C_BINARY : SQL_C_WCHAR;
    ByteStream bytes(side, false, fixed);
    CharStream chars(side, false, fixed);
    for (;;) {
        if (binary)
            bytes.put(m_work.data(), piece.bytes);
        else
            chars.put(reinterpret_cast<const char16_t*>(m_work.data()), piece.bytes / 2);
        if (!piece.more || side.failed())
            break;
        if (readPiece(column, cType, false, piece) != VO_OK) {
            side.close();
            return VO_FAIL;
        }
    }
    chars.end();
    return side.close();
}

VoStatus Exporter::writeFloating(uint16_t column, int16_t type)
{
    // The shortest text that reads back as the same value.
    m_s->resetGetDataState();
    SQLLEN indicator = 0;
    double d = 0;
    float f = 0;
    const bool real = type == SQL_REAL;
    BaseOutString out(real ? static_cast<void*>(&f) : static_cast<void*>(&d), real ? sizeof f : sizeof d, &indicator,
                      nullptr);
    if (m_s->driverGetData(column, real ? SQL_C_FLOAT : SQL_C_DOUBLE, out) != VO_OK)
        return VO_FAIL;
    if (indicator == SQL_NULL_DATA)
        return VO_OK;
    char text[64];
    std::to_chars_result r = real ? std::to_chars(text, text + sizeof text, f) : std::to_chars(text, text + sizeof text, d);
    m_data.ascii(text, static_cast<std::size_t>(r.ptr - text));
    return VO_OK;
}

VoStatus Exporter::writeField(uint16_t column)
{
    const BaseRecord* r = m_s->ird->record(column);
    const int16_t type = r->conciseType;
    if (isFloating(type))
        return writeFloating(column, type);
    const bool character = isCharacter(type), binary = isBinary(type);
    m_data.beginValue();
    if (type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR || type == SQL_LONGVARBINARY) {
        bool offered = false;
        const VoStatus st = writeLong(column, binary, &offered);
        if (st != VO_OK || offered)
            return st;
    }
    const int16_t cType = binary ? SQL_C_BINARY : SQL_C_WCHAR;
    Piece piece;
    if (readPiece(column, cType, true, piece) != VO_OK)
        return VO_FAIL;
    if (piece.null)
        return VO_OK;
    const SQLLEN length = piece.total;
    const bool toSide = (binary && m_binaryThreshold >= 0 && (length >= m_binaryThreshold || length == SQL_NO_TOTAL)) ||
                        (character && m_characterThreshold >= 0 &&
                         (length >= m_characterThreshold || length == SQL_NO_TOTAL));
    // A nullable binary is variable-length on the server: its zero bytes
    // are its own.
    const bool fixed = type == SQL_CHAR || type == SQL_WCHAR || (type == SQL_BINARY && r->nullable == SQL_NO_NULLS);
    if (toSide)
        return sideFile(column, binary, fixed, piece);
    ByteStream bytes(m_data, true, fixed);
    CharStream chars(m_data, character, fixed && character);
    if (binary)
        m_data.ascii("0x");
    else if (character)
        m_data.ascii("\"");
    for (;;) {
        if (binary)
            bytes.put(m_work.data(), piece.bytes);
        else
            chars.put(reinterpret_cast<const char16_t*>(m_work.data()), piece.bytes / 2);
        if (!piece.more || m_data.failed())
            break;
        if (readPiece(column, cType, false, piece) != VO_OK)
            return VO_FAIL;
    }
    chars.end();
    if (character)
        m_data.ascii("\"");
    return m_data.failed() ? VO_FAIL : VO_OK;
}

VoStatus Exporter::writeConfiguration(const std::u16string& name)
{
    const char* pageName = voCodePageIcuName(m_codePage);
    if (pageName == nullptr) {
        basePostError(0, BULK_MSG_EXPORT_CODEPAGE)->addParamSigned(m_codePage);
        return VO_FAIL;
    }
    std::string x = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    x += std::string("<table codepage=\"") + pageName +
         "\" xsi:noNamespaceSchemaLocation=\"http://bulk.wendrel.example/ns/bulk/BulkData.xsd\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n  <row>\r\n";
    for (uint16_t c = 1; c <= m_s->resultColumnCount; ++c) {
        const BaseRecord* r = m_s->ird->record(c);
        const int16_t code = m_s->bulkColumnCType(r);
        const BulkTypeRow* row = bulkTypeByCode(code);
        x += std::string("    <column datatype=\"") + (row != nullptr ? row->name : "UNKNOWN") + "\"";
        switch (code) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
            x += " length=\"" + std::to_string(static_cast<long long>(r->length)) + "\"";
            [[fallthrough]];
        case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR:
        {
            const int32_t source = m_s->resultColumnCodePage(r);
            x += " sourcecodepage=\"" + codePageText(source) + "\"";
            // The side files' code page, when it is another.
            const int32_t side = m_columns[c - 1].sideCodePage;
            const char* sideName = side != source ? voCodePageIcuName(side) : nullptr;
            if (sideName != nullptr)
                x += std::string(" externalfilecodepage=\"") + sideName + "\"";
            break;
        }
        case SQL_BINARY: case SQL_VARBINARY:
            x += " length=\"" + std::to_string(static_cast<long long>(r->length)) + "\"";
            break;
        case SQL_NUMERIC: case SQL_DECIMAL:
            x += " precision=\"" + std::to_string(r->precision) + "\" scale=\"" + std::to_string(r->scale) + "\"";
            break;
        case 10: case 11: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case 106: case 110: case 112: case 113:
        case 131:
            x += " scale=\"" + std::to_string(r->scale) + "\"";
            break;
        default:
            break;
        }
        if (r->nullable == SQL_NULLABLE)
            x += " nullable=\"true\"";
        else if (r->nullable == SQL_NO_NULLS)
            x += " nullable=\"false\"";
        x += '>';
        x += xmlEscaped(voDialogUtf8(r->name != nullptr ? r->name : u""));
        x += "</column>\r\n";
    }
    x += "  </row>\r\n</table>\r\n";
    std::u16string path = name;
    uint32_t file = 0;
    if (bosOpenFileW(path.data(), BOS_CREATE, &file) != VO_OK)
        return VO_FAIL;
    VoStatus st = bosWriteFile(file, BOS_CURRENT, BOS_CURRENT, x.data(), static_cast<uint32_t>(x.size()));
    if (bosCloseFile(file) != VO_OK)
        st = VO_FAIL;
    return st;
}

VoStatus Exporter::run(const char16_t* dataFile, int32_t errorTolerance, int32_t warningTolerance,
                       const char16_t* logFile)
{
    BaseConnection* c = m_s->connection;
    auto threshold = [&](BaseKeywordId id, int32_t fallback) {
        int64_t v = c != nullptr ? c->keywords.number(id) : fallback;
        return static_cast<int32_t>(v);
    };
    m_binaryThreshold = threshold(BASE_KW_BULKBINARYTHRESHOLD, 32768);
    m_characterThreshold = threshold(BASE_KW_BULKCHARACTERTHRESHOLD, -1);
    if (logFile != nullptr && logFile[0] != 0) {
        std::u16string name(logFile);
        if (bosOpenFileW(name.data(), BOS_READWRITE | BOS_APPEND | BOS_CREATE_MISSING, &m_logFile) != VO_OK)
            return VO_FAIL;
    }
    std::size_t work = kWorkBytes;
    if (m_binaryThreshold > 0 && static_cast<std::size_t>(m_binaryThreshold) > work)
        work = static_cast<std::size_t>(m_binaryThreshold);
    if (m_characterThreshold > 0 && static_cast<std::size_t>(m_characterThreshold) > work)
        work = static_cast<std::size_t>(m_characterThreshold);
    m_work.assign(work + 2, 0);
    m_raw.assign(kWorkBytes, 0);
    // The side files' code page of each character column, worked out once
    // for the configuration file and the data pass.
    m_columns.resize(m_s->resultColumnCount);
    for (uint16_t c = 1; c <= m_s->resultColumnCount; ++c) {
        const BaseRecord* r = m_s->ird->record(c);
        if (r != nullptr && isCharacter(r->conciseType))
            m_columns[c - 1].sideCodePage = sideCodePage(r);
    }
    m_base = dataFile != nullptr ? dataFile : u"";
    std::size_t n = m_base.size();
    if (n > 4 && m_base[n - 4] == u'.' && (m_base[n - 3] | 0x20) == u'c' && (m_base[n - 2] | 0x20) == u's' &&
        (m_base[n - 1] | 0x20) == u'v')
        m_base.resize(n - 4);
    uint16_t t[7];
    bosGetLocalTime(t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "// %04u-%02u-%02u %02u:%02u:%02u\r\n", t[2], t[1], t[0], t[3], t[4], t[5]);
    VoStatus status = VO_OK;
    if (m_logFile != 0 && (bosWriteFile(m_logFile, BOS_CURRENT, BOS_CURRENT, "\r\n", 2) != VO_OK ||
                           bosWriteFile(m_logFile, BOS_CURRENT, BOS_CURRENT, stamp, 24) != VO_OK))
        status = VO_FAIL;
    // The data file first: an existing one fails the export before the
    // configuration file of the old pair is touched.
    if (status == VO_OK && m_data.open(m_base + u".csv", m_codePage, true, nullptr) != VO_OK)
        status = VO_FAIL;
    if (status == VO_OK && writeConfiguration(m_base + u".xml") != VO_OK)
        status = VO_FAIL;
    VoErrorList* list = VoErrorList::current();
    const uint32_t firstNew = list != nullptr ? list->count() : 0;
    int64_t rows = 0;
    if (status == VO_OK) {
        if (m_codePage == VO_CP_UTF8)
            m_data.raw("\xEF\xBB\xBF", 3);
        else if (m_codePage == VO_CP_UTF16LE)
            m_data.raw("\xFF\xFE", 2);
        else if (m_codePage == VO_CP_UTF16BE)
            m_data.raw("\xFE\xFF", 2);
        m_data.ascii(stamp, 24);
        const char16_t* sql = m_s->sqlText.length() != 0 ? m_s->sqlText.terminated() : m_s->savedSqlText;
        if (sql != nullptr && sql[0] != 0) {
            m_data.ascii("// ");
            m_data.text(sql, std::char_traits<char16_t>::length(sql));
            m_data.ascii("\r\n");
        }
        const uint32_t errorLimit = (static_cast<uint32_t>(errorTolerance) & 0x7FFFFFFFu) +
                                    (list != nullptr ? list->errorCount() : 0);
        const uint32_t warningLimit = (static_cast<uint32_t>(warningTolerance) & 0x7FFFFFFFu) +
                                      (list != nullptr ? list->warningCount() : 0);
        for (;;) {
            uint16_t noRow = 1;
            if (m_s->driverFetchNext(&noRow) != VO_OK) {
                status = VO_FAIL;
                break;
            }
            if (noRow != 0)
                break;
            if (list != nullptr && list->errorCount() > errorLimit) {
                basePostError(60, BULK_MSG_LOAD_ERRORS)->setRow(-1)->setColumn(-1);
                break;
            }
            if (list != nullptr && list->warningCount() > warningLimit) {
                basePostError(60, BULK_MSG_LOAD_WARNINGS)->setRow(-1)->setColumn(-1);
                break;
            }
            for (uint16_t col = 1; col <= m_s->resultColumnCount && status == VO_OK; ++col) {
                if (col > 1)
                    m_data.ascii(",");
                if (writeField(col) != VO_OK) {
                    if (list != nullptr && list->count() == 0)
                        basePostStdError(0);
                    if (VoError* e = voLastError())
                        e->setRow(static_cast<int32_t>(rows + 1))->setColumn(col);
                    status = VO_FAIL;
                }
            }
            if (status != VO_OK)
                break;
            m_data.ascii("\r\n");
            if (m_data.failed()) {
                status = VO_FAIL;
                break;
            }
            ++rows;
        }
    }
    if (m_data.close() != VO_OK)
        status = VO_FAIL;
    if (m_logFile != 0) {
        if (list != nullptr && (list->count() > firstNew || list->outOfMemoryPending())) {
            bosWriteFile(m_logFile, BOS_CURRENT, BOS_CURRENT, "\r\n", 2);
            writeBulkRowErrors(m_logFile, firstNew, list);
        }
        if (writeBulkLogTotals(m_logFile, rows, rows, 0) != VO_OK)
            status = VO_FAIL;
        bosCloseFile(m_logFile);
        m_logFile = 0;
    }
    // A normal end (a tolerance stop included) answers with warnings.
    if (status == VO_OK && list != nullptr)
        list->demoteFrom(firstNew);
    return status;
}

} // namespace

VoStatus BaseStatement::driverLongValueStart(uint16_t, SQLLEN* total, int32_t*, bool* offered)
{
    *total = SQL_NULL_DATA;
    *offered = false;
    return VO_OK;
}

VoStatus BaseStatement::driverLongValueRead(uint16_t, void*, uint32_t, uint32_t* got)
{
    *got = 0;
    return VO_OK;
}

int32_t BaseStatement::bulkColumnCodePage(int32_t exportCodePage, int32_t columnCodePage, int32_t characterThreshold,
                                          const BaseRecord*)
{
    // Side files of character values: in the column's own code page when
    // the export's form can carry it, else in the export's (or, with every
    // value in a side file, the wide) code page.
    const int32_t p = columnCodePage;
    const bool utf16 = p == VO_CP_UTF16BE || p == VO_CP_UTF16LE || p == VO_CP_UTF16;
    // The smallest character of the code page, 0 when it has no converter.
    int minimum = utf16 ? 2 : 0;
    if (!utf16) {
        UErrorCode err = U_ZERO_ERROR;
        if (UConverter* c = voOpenCodePageConverter(p, &err)) {
            minimum = ucnv_getMinCharSize(c);
            ucnv_close(c);
        }
    }
    if (characterThreshold > 0) {
        const bool unicodeForm = exportCodePage == VO_CP_UTF8 || exportCodePage == VO_CP_UTF16BE ||
                                 exportCodePage == VO_CP_UTF16LE || exportCodePage == VO_CP_UTF16;
        return unicodeForm && minimum <= 1 ? p : exportCodePage;
    }
    const int32_t wide = connection != nullptr ? connection->wideCodePage : VO_CP_UTF16LE;
    if (p == VO_CP_UTF8)
        return VO_CP_UTF8;
    if (utf16)
        return wide;
    return minimum <= 1 ? p : wide;
}

VoStatus BaseStatement::exportTableToFiles(const char* dataFile, const char16_t* dataFileW, SQLINTEGER codePage,
                                           SQLINTEGER errorTolerance, SQLINTEGER warningTolerance, const char* logFile,
                                           const char16_t* logFileW)
{
    // The statement attribute that exports the open result reaches here
    // without the bulk entry points' guard: a memory failure is an error
    // (HY001) here, and the files are closed as the writer unwinds.
    try {
        std::u16string data, log;
        auto widen = [&](const char* narrow, const char16_t* wide, std::u16string& out) {
            if (wide != nullptr)
                out = wide;
            else if (narrow != nullptr && connection != nullptr)
                return widenInto(connection, narrow, out);
            return true;
        };
        if (!widen(dataFile, dataFileW, data) || !widen(logFile, logFileW, log))
            return VO_FAIL;
        if (data.empty()) {
            basePostStdError(66);
            return VO_FAIL;
        }
        Exporter exporter(this, codePage);
        return exporter.run(data.c_str(), errorTolerance, warningTolerance, log.empty() ? nullptr : log.c_str());
    } catch (const std::bad_alloc&) {
        voPostOutOfMemory();
        return VO_FAIL;
    }
}

SQLRETURN BaseConnection::exportTable(const char* table, const char16_t* tableW, const char* file,
                                      const char16_t* fileW, SQLINTEGER codePage, SQLINTEGER errorTolerance,
                                      SQLINTEGER warningTolerance, const char* log, const char16_t* logW)
{
    // Runs inside the connection's call bracket. A memory failure unwinds
    // to the bracket (HY001); the statement and the wide code page are given
    // back on the way.
    // Outside UTF-16 the wide names hold UTF-8 bytes: they take the narrow
    // road, which reads UTF-8.
    if (table == nullptr && file == nullptr && log == nullptr && wideCodePage != 1014) {
        table = reinterpret_cast<const char*>(tableW);
        file = reinterpret_cast<const char*>(fileW);
        log = reinterpret_cast<const char*>(logW);
        tableW = fileW = logW = nullptr;
    }
    std::u16string name;
    if (tableW != nullptr) {
        name = tableW;
    } else if (table != nullptr && !widenInto(this, table, name)) {
        return SQL_ERROR;
    }
    if (!bulkIsValidTableName(name.c_str(), static_cast<uint32_t>(name.size()))) {
        basePostError(60, BULK_MSG_BAD_TABLE_NAME)->addParamW(name.c_str());
        return SQL_ERROR;
    }
    if (voCodePageIcuName(codePage) == nullptr) {
        basePostError(0, BULK_MSG_EXPORT_CODEPAGE)->addParamSigned(codePage);
        return SQL_ERROR;
    }
    // The name as the query writes it: its delimited parts delimited again.
    VoStringW written;
    std::size_t writtenEnd = 0;
    if (baseAppendWrittenName(written, name.data(), name.size(), &writtenEnd, baseSessionQuotesIdentifiers(this)) !=
        VO_OK)
        return SQL_ERROR;
    if (writtenEnd != name.size()) {
        basePostError(60, BULK_MSG_BAD_TABLE_NAME)->addParamW(name.c_str());
        return SQL_ERROR;
    }
    std::u16string text = u"SELECT * FROM " + std::u16string(written.text(), written.length());
    VoStatus st = VO_FAIL;
    {
        struct WideCodePage {
            int32_t& field;
            const int32_t saved;
            ~WideCodePage() { field = saved; }
        } restore{wideCodePage, wideCodePage};
        wideCodePage = 1014;
        BaseAuxiliaryStatement statement(baseNewAuxiliaryStatement(this, nullptr));
        if (BaseStatement* s = statement.get()) {
            SQLINTEGER n = static_cast<SQLINTEGER>(text.size());
            uint16_t needData = 0, affected = 0;
            BaseSqlStringW sql(text.c_str(), n);
            st = s->saveSqlText(text.c_str(), &n);
            s->textOrigin = BASE_TEXT_EXEC_DIRECT;
            s->streamsLongValues = true;
            if (st == VO_OK &&
                (s->preparseSql(sql) != VO_OK || s->executeParamSets(0, &needData, &affected) != VO_OK))
                st = VO_FAIL;
            if (st == VO_OK)
                st = s->exportTableToFiles(file, fileW, codePage, errorTolerance, warningTolerance, log, logW);
        }
    }
    return st == VO_OK ? SQL_SUCCESS : SQL_ERROR;
}
