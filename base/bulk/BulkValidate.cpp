// Bulk validation: a configuration file's columns judged against a table's
// columns by a type-pair matrix, each finding one line in the caller's
// message buffer.
#include "base/baseconn.h"
#include "base/basedesc.h"
#include "base/basestmt.h"
#include "base/bulk/BulkFormats.h"
#include "base/bulk/BulkLoadFile.h"
#include "base/diag/BaseError.h"
#include "base/sql/BaseSqlQuote.h"
#include "base/sql/BaseSqlText.h"
#include "vo/VoError.h"
#include "vo/charset/VoCodePage.h"
#include "vo/text/VoChar.h"

#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The order matters: matrix cells hold these values less 6150, so a cell "3" posts V_RANGE (6153)
// and "12" posts V_CODE_PAGES (6162). Renumbering a constant without rewriting the cells would
// make the matrix post another message.
enum : uint16_t {
    V_NO_CONVERSION = 6150, V_FRACTION = 6151, V_LONGER = 6152, V_RANGE = 6153, V_PRECISION = 6154,
    V_CHARACTER = 6155, V_NO_FILE_COLUMN = 6156, V_NO_TABLE_COLUMN = 6157, V_NO_COLUMNS = 6158,
    V_FAILED = 6159, V_FINDINGS = 6160, V_DECFLOAT = 6161, V_CODE_PAGES = 6162, V_NULLABLE = 6163,
};

// File type classes (matrix columns) and table type classes (rows).
int fileClass(int32_t code)
{
    // The result is a column index into kMatrix. It must not be used for a table type: code 131 is
    // 14 here but 17 in tableClass, and the date, time and timestamp classes move by one as well.
    // An unlisted code gives -1, which judgePair turns into "no conversion".
    switch (code) {
    case -28: return 0;
    case -26: return 1;
    case -17: return 2;
    case -15: return 3;
    case -18: return 4;
    case -16: return 5;
    case -27: return 6;
    case -25: return 7;
    case -7: return 8;
    case 3: return 9;
    case 7: return 10;
    case 8: return 11;
    case 129: return 12;
    case 130: return 13;
    case 131: return 14;
    case 9: case 91: return 15;
    case 10: case 92: return 16;
    case 11: case 93: return 17;
    case 1: case 12: case -1: return 18;
    case -8: case -9: case -10: return 19;
    case -2: case -3: case -4: return 20;
    default: return -1;
    }
}

// The row index into kMatrix. It accepts two codes that fileClass rejects: 2 shares a class with
// 3, and 6 shares one with 8. A new class needs a full row here and a column for its file side, or
// judgePair would read outside the matrix.
int tableClass(int32_t code)
{
    switch (code) {
    case -28: return 0;
    case -26: return 1;
    case -17: return 2;
    case -15: return 3;
    case -18: return 4;
    case -16: return 5;
    case -27: return 6;
    case -25: return 7;
    case -7: return 8;
    case 2: case 3: return 9;
    case 7: return 10;
    case 6: case 8: return 11;
    case 129: return 12;
    case 130: return 13;
    case 9: case 91: return 14;
    case 10: case 92: return 15;
    case 11: case 93: return 16;
    case 131: return 17;
    case 1: case 12: case -1: return 18;
    case -8: case -9: case -10: return 19;
    case -2: case -3: case -4: return 20;
    default: return -1;
    }
}

// The matrix: one row per table class, one cell per file class. A number
// is a message less 6150 ("1+3": 6151 then 6153), E no conversion, ok
// nothing, and the lower-case names the conditions of judgeCondition.
const char* const kMatrix[21][21] = {
    {"ok", "3", "3", "3", "3", "3", "3", "3", "ok", "a", "1+3", "1+3", "1+3", "1+3", "E", "E", "E", "E", "E", "E", "E"},
    {"3", "ok", "3", "3", "3", "3", "3", "3", "ok", "b2", "1+3", "1+3", "1+3", "1+3", "E", "E", "E", "E", "E", "E", "E"},
    {"ok", "3", "ok", "3", "3", "3", "3", "3", "ok", "a", "1+3", "1+3", "1+3", "1+3", "E", "E", "E", "E", "E", "E", "E"},
    {"3", "ok", "3", "ok", "3", "3", "3", "3", "ok", "b4", "1+3", "1+3", "1+3", "1+3", "E", "E", "E", "E", "E", "E", "E"},
    {"ok", "3", "ok", "3", "ok", "3", "3", "3", "ok", "a", "1+3", "1+3", "1+3", "1+3", "E", "E", "E", "E", "E", "E", "E"},
    {"3", "ok", "3", "ok", "3", "ok", "3", "3", "ok", "b9", "1+3", "1+3", "1+3", "1+3", "E", "E", "E", "E", "E", "E", "E"},
    {"ok", "3", "ok", "3", "ok", "3", "ok", "3", "ok", "a", "1+3", "1+3", "1+3", "1+3", "E", "E", "E", "E", "E", "E", "E"},
    {"3", "ok", "3", "ok", "3", "ok", "3", "ok", "ok", "b18", "1+3", "1+3", "1+3", "1+3", "E", "E", "E", "E", "E", "E", "E"},
    {"3", "3", "3", "3", "3", "3", "3", "3", "ok", "a", "1+3", "1+3", "1+3", "1+3", "E", "E", "E", "E", "E", "E", "E"},
    {"ni", "ni", "ni", "ni", "ni", "ni", "ni", "ni", "ni", "nd", "nr", "3", "3", "3", "E", "E", "E", "E", "E", "E", "E"},
    {"ok", "ok", "ok", "ok", "4", "4", "4", "4", "ok", "r", "ok", "3", "3", "3", "E", "E", "E", "E", "E", "E", "E"},
    {"ok", "ok", "ok", "ok", "ok", "ok", "4", "4", "ok", "d", "ok", "ok", "3", "3", "E", "E", "E", "E", "E", "E", "E"},
    {"ok", "ok", "ok", "ok", "ok", "ok", "4", "4", "ok", "f16", "ok", "11", "ok", "3", "1", "ok", "E", "1", "5", "E", "E"},
    {"ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "f34", "ok", "11", "ok", "3", "1", "ok", "E", "1", "5", "E", "E"},
    {"5", "5", "5", "5", "3", "3", "3", "3", "5", "dt", "3", "3", "3", "3", "1", "ok", "E", "1", "5", "E", "E"},
    {"3", "3", "3", "3", "3", "3", "3", "3", "3", "tm", "3", "3", "3", "3", "1", "E", "ok", "1", "5", "E", "E"},
    {"5", "5", "5", "5", "3", "3", "3", "3", "5", "ts", "3", "3", "3", "3", "4", "ok", "ok", "sc", "5", "E", "E"},
    {"5", "5", "5", "5", "3", "3", "3", "3", "5", "ts", "3", "3", "3", "3", "ok", "sc", "sc", "sc", "5", "E", "E"},
    {"5", "5", "5", "5", "5", "5", "5", "5", "5", "E", "5", "5", "5", "5", "5", "5", "5", "5", "cc", "12", "5"},
    {"5", "5", "5", "5", "5", "5", "5", "5", "5", "E", "5", "5", "5", "5", "5", "5", "5", "5", "ww", "ww", "5"},
    {"E", "E", "E", "E", "E", "E", "E", "E", "E", "E", "E", "E", "E", "E", "E", "E", "E", "E", "5", "E", "bb"},
};

// Digits of the integer file types (for "ni").
int integerDigits(int32_t fileCode)
{
    // Counts the decimal digits that must fit left of the point in the table column. Among the
    // file types that reach an "ni" cell, only -7 falls to the default of one digit.
    switch (fileCode) {
    case -28: case -26: return 3;
    case -17: case -15: return 5;
    case -18: case -16: return 10;
    case -25: return 19;
    case -27: return 20;
    default: return 1;
    }
}

// "NAME (details)" of a bulk type code, a size and a scale.
std::u16string typeDescription(int32_t code, int64_t size, int32_t scale)
{
    // The lookup may return null, and the four plain integer codes are also shown as UNKNOWN even
    // when a row is found.
    const BulkTypeRow* row = bulkTypeByCode(code);
    // The plain SQL integer codes have no bulk name.
    bool plainInteger = code == -6 || code == -5 || code == 4 || code == 5;
    std::string text = row != nullptr && !plainInteger ? row->name : "UNKNOWN";
    switch (code) {
    case 1: case 12: case -8: case -9: case -2: case -3:
        text += " (" + std::to_string(size) + ")";
        break;
    case 2: case 3:
        text += " (" + std::to_string(size) + "," + std::to_string(scale) + ")";
        break;
    case 11: case 93: case 131:
        text += " (" + std::to_string(scale) + ")";
        break;
    default:
        break;
    }
    // Widens byte by byte, which is right only while the text is ASCII.
    return std::u16string(text.begin(), text.end());
}

// Prefers the ICU name; a code page without one is shown by number, so 9999 would become
// "IANA9999".
std::u16string codePageName(int32_t codePage)
{
    const char* name = voCodePageIcuName(codePage);
    std::string text = name != nullptr ? name : "IANA" + std::to_string(codePage);
    return std::u16string(text.begin(), text.end());
}

// How the caller's message buffer holds its text: narrow in the
// application code page, UTF-16 (length in characters) or UTF-8 (the wide
// form under a wide code page other than UTF-16; length in bytes).
enum class BufferForm { Narrow, Utf16, Utf8 };

// The messages of one validation into the caller's buffer.
class Findings {
public:
    // Buffer, count and statement are borrowed and must outlive this object. The buffer must
    // already hold a terminated string, because add finds the place to append by measuring the
    // text that is there.
    Findings(BaseStatement* statement, SQLPOINTER buffer, BufferForm form, SQLINTEGER length, SQLINTEGER* count)
        : m_statement(statement), m_buffer(buffer), m_form(form), m_length(length), m_count(count)
    {
    }

    // Appends message n; false (error 32 posted) when it does not fit.
    bool add(uint16_t n, const BaseRecord* table, const BulkColumnRecord* file, int32_t number = 0)
    {
        char16_t templ[1024];
        voLoadMessageW(n, templ, sizeof templ / sizeof templ[0]);
        VoError message(n, templ[0] != 0 ? templ : u"", 0, 60, 0);
        // Zero means the message has no number parameter, so a number passed in must start from 1
        // to be shown.
        if (number != 0)
            message.addParamSigned(number);
        // Parameters go in a fixed order that the message texts depend on: the number, then the
        // file column's name and type, then the table column's. For V_CODE_PAGES each side is
        // followed by its code page, the file's own spelling being preferred when it has one.
        if (file != nullptr) {
            message.addParamW(file->name.c_str());
            const std::u16string type = typeDescription(file->typeCode, file->length, file->scale);
            message.addParamW(type.c_str());
            if (n == V_CODE_PAGES)
                message.addParamW(file->sourceCodePageText.empty() ? codePageName(file->sourceCodePage).c_str()
                                                                   : file->sourceCodePageText.c_str());
        }
        if (table != nullptr) {
            int32_t code = m_statement->bulkColumnCType(table);
            // For codes 2 and 3 the size shown is the precision, so the description reads as
            // precision and scale; other types show their length.
            int64_t size = code == 2 || code == 3 ? table->precision : static_cast<int64_t>(table->length);
            message.addParamW(table->name != nullptr ? table->name : u"");
            const std::u16string type = typeDescription(code, size, table->scale);
            message.addParamW(type.c_str());
            if (n == V_CODE_PAGES)
                message.addParamW(codePageName(m_statement->resultColumnCodePage(table)).c_str());
        }
        std::u16string line = message.getTextW();
        line += u"\r\n";
        // These numbers make the whole validation fail; other findings leave it successful with a
        // warning. A line that does not fit also sets the flag, further down.
        if (n == V_NO_CONVERSION || n == V_FAILED)
            m_error = true;
        m_any = true;
        if (m_form == BufferForm::Utf16) {
            auto* out = static_cast<char16_t*>(m_buffer);
            std::size_t used = std::char_traits<char16_t>::length(out);
            // The strict comparison keeps room for the terminator, which is copied with the line.
            // With a length of 100 and 60 characters used, a line of 39 fits and one of 40 does
            // not. A line is written whole or not at all, and only a written line is counted.
            if (used + line.size() < static_cast<std::size_t>(m_length)) {
                std::memcpy(out + used, line.c_str(), (line.size() + 1) * sizeof(char16_t));
                ++*m_count;
                return true;
            }
        } else {
            auto* out = static_cast<char*>(m_buffer);
            std::size_t used = std::strlen(out);
            char narrow[1024 * 4 + 4];
            std::size_t bytes = 0;
            // Here the limit is in bytes after conversion, so the line must be converted before it
            // can be measured. A failed conversion takes the same path as a full buffer and posts
            // error 32.
            if (toBytes(line, narrow, sizeof narrow - 1, &bytes) && used + bytes < static_cast<std::size_t>(m_length)) {
                std::memcpy(out + used, narrow, bytes);
                out[used + bytes] = 0;
                ++*m_count;
                return true;
            }
        }
        basePostStdError(32);
        m_error = true;
        return false;
    }

    bool error() const { return m_error; }
    bool any() const { return m_any; }

private:
    bool toBytes(const std::u16string& line, char* out, std::size_t capacity, std::size_t* bytes) const
    {
        if (m_form == BufferForm::Narrow)
            return voAnsiFromUnicode(line.c_str(), line.size(), out, capacity, bytes) == VO_OK;
        int32_t n = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strToUTF8(out, static_cast<int32_t>(capacity), &n, line.c_str(), static_cast<int32_t>(line.size()), &status);
        *bytes = static_cast<std::size_t>(n);
        // ICU counts warnings as success, so the unterminated case, where the text fills the
        // capacity exactly, has to be refused separately.
        return U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING;
    }

    BaseStatement* m_statement;
    SQLPOINTER m_buffer;
    BufferForm m_form;
    // Size of the buffer with its terminator, in UTF-16 units for Utf16 and in bytes for the other
    // two forms.
    SQLINTEGER m_length;
    SQLINTEGER* m_count;
    bool m_error = false;
    // Set even when the line did not fit, so it tells that something was found, not that something
    // was written.
    bool m_any = false;
};

// One pair's findings by the cell of the matrix.
void judgePair(BaseStatement* s, Findings& out, const BaseRecord* t, const BulkColumnRecord& f)
{
    // Independent of the matrix: this finding comes first and the type pair is still judged, so
    // one column can yield several lines.
    if (t->nullable == SQL_NO_NULLS && f.nullable == SQL_NULLABLE)
        out.add(V_NULLABLE, t, &f);
    const int32_t tc = s->bulkColumnCType(t);
    const int row = tableClass(tc);
    const int column = fileClass(f.typeCode);
    // A type unknown on either side counts as no conversion. For example, file code 3 (column 9)
    // against table code -26 (row 1) gives the cell "b2".
    const char* cell = row >= 0 && column >= 0 ? kMatrix[row][column] : "E";
    auto post = [&](uint16_t n) { out.add(n, t, &f); };
    const uint32_t p = f.length;
    const int32_t sFile = f.scale;
    // Digits left of the point. Unsigned wraparound still gives the right sum for a negative
    // scale: precision 5 and scale -2 give 7.
    const uint32_t pMinusS = p - static_cast<uint32_t>(sFile);
    const int32_t P = t->precision, S = t->scale;
    const std::string c = cell;
    if (c == "ok")
        return;
    if (c == "E")
        return post(V_NO_CONVERSION);
    // Must come before the digit test below, where atoi would read "1+3" as 1 and lose the range
    // finding.
    if (c == "1+3") {
        post(V_FRACTION);
        return post(V_RANGE);
    }
    if (c[0] >= '0' && c[0] <= '9')
        return post(static_cast<uint16_t>(6150 + std::atoi(c.c_str())));
    auto caseA = [&] {
        if (sFile > 0)
            post(V_FRACTION);
        post(V_RANGE);
    };
    if (c == "a")
        return caseA();
    // The digit check keeps "bb" out of this branch. The number is the largest precision sure to
    // fit: with "b2", a file precision of 2 and scale 0 posts nothing, scale 1 posts V_FRACTION,
    // and precision 3 posts V_RANGE through caseA.
    if (c[0] == 'b' && c[1] >= '0' && c[1] <= '9') {
        uint32_t limit = static_cast<uint32_t>(std::atoi(c.c_str() + 1));
        if (p <= limit) {
            if (sFile != 0)
                post(V_FRACTION);
            return;
        }
        return caseA();
    }
    struct Limits {
        const char* name;
        uint32_t range;
        uint32_t precision;
    };
    // The range is compared with the digits left of the point, the precision with all digits, and
    // a range finding suppresses the precision one. With "r", precision 10 and scale 2 leave 8
    // digits, below 38, but 10 exceeds 7, so V_PRECISION is posted.
    static const Limits kLimits[] = {{"r", 38, 7}, {"d", 308, 16}, {"f16", 385, 16}, {"f34", 6145, 34}};
    for (const Limits& l : kLimits)
        if (c == l.name) {
            if (pMinusS >= l.range)
                return post(V_RANGE);
            if (p > l.precision)
                return post(V_PRECISION);
            return;
        }
    if (c == "dt") {
        // Precision 9 with scale 0 posts V_RANGE; precision 10 with scale 2 leaves 8 digits and
        // posts only V_PRECISION for its fraction.
        if (pMinusS >= 9)
            return post(V_RANGE);
        if (sFile > 0)
            post(V_PRECISION);
        return;
    }
    if (c == "tm") {
        // Only a pure fraction passes, such as precision 6 with scale 6.
        if (p != static_cast<uint32_t>(sFile))
            post(V_RANGE);
        return;
    }
    if (c == "ts") {
        if (pMinusS >= 9)
            post(V_RANGE);
        return;
    }
    if (c == "sc") {
        if (sFile > S)
            post(V_PRECISION);
        return;
    }
    if (c == "ni") {
        // A table precision of 5 and scale of 2 leave 3 digits, so a file type -17, which needs 5,
        // posts V_RANGE, while -28, which needs 3, passes.
        if (P - S < integerDigits(f.typeCode))
            post(V_RANGE);
        return;
    }
    if (c == "nr") {
        // This cell has no silent outcome; the table's digits left of the point only choose which
        // message is posted.
        post(P - S >= 39 ? V_PRECISION : V_RANGE);
        return;
    }
    if (c == "nd") {
        // Signed 64-bit arithmetic keeps the differences from wrapping. A table with precision 10
        // and scale 2 and a file with 12 and 4 both have 8 digits left of the point, so only the
        // smaller scale is reported, as V_PRECISION.
        if (static_cast<int64_t>(P) - S < static_cast<int64_t>(p) - sFile)
            return post(V_RANGE);
        if (S < sFile)
            post(V_PRECISION);
        return;
    }
    // Long table types are exempt from the length check below.
    const bool isLong = tc == -1 || tc == -10 || tc == -4;
    // A source code page of 0 is not compared. A mismatch does not end the judgement, so V_LONGER
    // can follow for the same column.
    if (c == "cc" && f.sourceCodePage != 0 && f.sourceCodePage != s->resultColumnCodePage(t))
        post(V_CODE_PAGES);
    if ((c == "cc" || c == "ww" || c == "bb") && !isLong && static_cast<int64_t>(p) > static_cast<int64_t>(t->length))
        post(V_LONGER);
}

} // namespace

// Reads the configuration alone, runs a query that returns no rows to learn the table's columns,
// then walks both column lists together and lets judgePair report on each match. Findings go to
// the caller's buffer, while errors and the closing warning are posted. Once the statement is
// allocated, every exit must reset and delete it.
SQLRETURN BaseConnection::validateTableFromFile(const char* table, const char16_t* tableW, const char* config,
                                                const char16_t* configW, SQLPOINTER messages, SQLINTEGER messagesSize,
                                                SQLINTEGER* messageCount)
{
    const bool wide = table == nullptr && config == nullptr;
    // Outside UTF-16 the wide arguments hold UTF-8 bytes: the names take the
    // narrow road (read as UTF-8) and the messages are written as UTF-8.
    const BufferForm form = !wide ? BufferForm::Narrow : wideCodePage == 1014 ? BufferForm::Utf16 : BufferForm::Utf8;
    if (form == BufferForm::Utf8) {
        table = reinterpret_cast<const char*>(tableW);
        config = reinterpret_cast<const char*>(configW);
        tableW = configW = nullptr;
    }
    // The size is tested before the buffer is touched, since even an empty result needs room for a
    // terminator.
    if (messagesSize < 1) {
        basePostStdError(32);
        return SQL_ERROR;
    }
    if (messages == nullptr || messageCount == nullptr) {
        basePostStdError(66);
        return SQL_ERROR;
    }
    *messageCount = 0;
    // Findings measures the existing text before each append, so the buffer must start out as an
    // empty string.
    if (form == BufferForm::Utf16)
        static_cast<char16_t*>(messages)[0] = 0;
    else
        static_cast<char*>(messages)[0] = 0;
    std::u16string tableName, configName;
    // The wide argument wins when both are given; false means that there was no name or that it
    // could not be converted.
    auto widen = [&](const char* narrow, const char16_t* w, std::u16string& out) {
        if (w != nullptr) {
            out = w;
            return true;
        }
        if (narrow == nullptr)
            return false;
        // The converted copy belongs to this function and is freed once its text is in the output
        // string.
        char16_t* t = convertToWide(narrow, -1);
        if (t == nullptr)
            return false;
        out = t;
        ramFree(t);
        return true;
    };
    // An empty name is refused here because openForLoad would take it as "no configuration" and
    // report no error.
    if (!widen(config, configW, configName) || configName.empty()) {
        basePostStdError(66);
        return SQL_ERROR;
    }
    if (!widen(table, tableW, tableName) ||
        !bulkIsValidTableName(tableName.c_str(), static_cast<uint32_t>(tableName.size()))) {
        basePostError(60, BULK_MSG_BAD_TABLE_NAME)->addParamW(tableName.c_str());
        return SQL_ERROR;
    }
    BulkLoadFile reader;
    if (reader.openForLoad(nullptr, configName.c_str(), nullptr, nullptr, 1) != VO_OK)
        return SQL_ERROR;
    BaseStatement* s = allocStatement();
    if (s == nullptr)
        return SQL_ERROR;
    Findings out(s, messages, form, messagesSize, messageCount);
    bool failed = false;
    if (s->createDescriptors() != VO_OK) {
        failed = true;
    } else if (reader.config.columns.empty()) {
        // V_FAILED is posted only when the finding fitted; otherwise add has already posted error
        // 32.
        if (out.add(V_NO_COLUMNS, nullptr, nullptr))
            basePostError(60, V_FAILED);
        s->resetStatement(1, 0);
        delete s;
        return SQL_ERROR;
    }
    s->errors.setConnection(this);
    // The name as the probe writes it: its delimited parts delimited again.
    VoStringW written;
    std::size_t writtenEnd = 0;
    const VoStatus rewritten = baseAppendWrittenName(written, tableName.data(), tableName.size(), &writtenEnd,
                                                     baseSessionQuotesIdentifiers(this));
    // Stopping before the end means that text follows the name, which is refused so that it cannot
    // become part of the probe. A bad-name error is posted only for that case, not when the
    // rewriting itself failed.
    if (rewritten != VO_OK || writtenEnd != tableName.size()) {
        if (rewritten == VO_OK)
            basePostError(60, BULK_MSG_BAD_TABLE_NAME)->addParamW(tableName.c_str());
        s->resetStatement(1, 0);
        delete s;
        return SQL_ERROR;
    }
    // The condition is never true, so the query gives column descriptions without fetching rows.
    std::u16string probe = u"SELECT * FROM " + std::u16string(written.text(), written.length()) + u" WHERE 0=1";
    SQLINTEGER n = static_cast<SQLINTEGER>(probe.size());
    uint16_t needData = 0, affected = 0;
    BaseSqlStringW sql(probe.c_str(), n);
    // The comma expression sets the text origin between saving and parsing the SQL and yields
    // false, so the chain goes on. A probe without result columns counts as a failure too.
    if (!failed && (s->saveSqlText(probe.c_str(), &n) != VO_OK || (s->textOrigin = BASE_TEXT_EXEC_DIRECT, false) ||
                    s->preparseSql(sql) != VO_OK || s->executeParamSets(0, &needData, &affected) != VO_OK ||
                    s->resultColumnCount == 0)) {
        s->resetStatement(1, 0);
        delete s;
        return SQL_ERROR;
    }
    const auto& files = reader.config.columns;
    // A merge of two lists that relies on the file columns being in ascending ordinal order. With
    // ordinals 1 and 3 against three table columns, 1 and 3 are judged and 2 gets
    // V_NO_FILE_COLUMN. A repeated ordinal is judged once; its later entries are passed over
    // silently.
    std::size_t next = 0;
    for (uint16_t c = 1; c <= s->resultColumnCount; ++c) {
        const BaseRecord* t = s->ird->record(c);
        while (next < files.size() && files[next].ordinal < c)
            ++next;
        if (next < files.size() && files[next].ordinal == c) {
            judgePair(s, out, t, files[next]);
            ++next;
            // The walk continues after an error so that the caller gets the findings of the
            // remaining columns as well.
            if (out.error())
                failed = true;
        } else {
            out.add(V_NO_FILE_COLUMN, t, nullptr);
        }
    }
    // What is left has ordinals beyond the table's last column. The number shown is the entry's
    // 1-based place in the configuration, not its ordinal.
    for (; next < files.size(); ++next)
        out.add(V_NO_TABLE_COLUMN, nullptr, &files[next], static_cast<int32_t>(next + 1));
    if (s->resetStatement(1, 0) != VO_OK)
        failed = true;
    delete s;
    // out.error() is asked again because the calls for unmatched columns ignore add's result, and
    // a full buffer there must still fail the validation.
    if (failed || out.error()) {
        basePostError(60, V_FAILED);
        return SQL_ERROR;
    }
    // Findings without an error still return SQL_SUCCESS; the caller learns of them from the
    // posted warning and the message count.
    if (out.any())
        basePostWarning(2, V_FINDINGS);
    return SQL_SUCCESS;
}
