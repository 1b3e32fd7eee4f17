// Bulk insert: the layout reply of "insert bulk", and the BULK message's
// rows (fixed part, variable part with its offset table, text records)
// decoded and inserted through one prepared storage statement.
#include "testserver/features/BulkInsert.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"
#include "testserver/protocol/Request.h"
#include "testserver/sql/CommandFamilies.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <strings.h>
#include <cstring>

namespace ts {

namespace {

std::string lowerTrim(const std::string& text)
{
    std::size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) a++;
    while (b > a && (std::isspace(static_cast<unsigned char>(text[b - 1])) || text[b - 1] == ';')) b--;
    std::string out = text.substr(a, b - a);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The table's own name of a (possibly qualified, possibly quoted) name.
std::string tableOf(std::string name)
{
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(dot + 1);
    if (name.size() >= 2 && ((name.front() == '"' && name.back() == '"') || (name.front() == '[' && name.back() == ']')))
        name = name.substr(1, name.size() - 2);
    return name;
}

bool isTextFamily(Family f) { return f == Family::Text || f == Family::Image || f == Family::UniText; }

// Where a column lives in a bulk row: NOT NULL columns of fixed size are
// fixed; nullable columns, variable-length types and text are variable.
struct BulkColumn {
    CatalogColumn column;
    WireColumn wire;
    bool fixed = false;
    uint32_t size = 0;  // fixed bytes, or the maximum
    int16_t offset = 0;
    bool micro = false;  // bigdatetime or bigtime
};

// bigdatetime and bigtime go in a bulk row as the server keeps them: an
// 8-byte count of microseconds since 0000-01-01 00:00:00, or since
// midnight, the forms results carry to a client that asks for them.
bool isMicrosecondType(const DeclaredType& t) { return t.name == "bigdatetime" || t.name == "bigtime"; }
constexpr uint8_t kBigDateTimeType = T_BIGDATETIMEN, kBigTimeType = T_BIGTIMEN;
constexpr uint64_t kMicrosPerDay = 86400ull * 1000000ull;
// Days from 0000-01-01 to 0001-01-01.
constexpr int64_t kDaysToYear1 = 366;

uint32_t fixedSize(const DeclaredType& t)
{
    if (isMicrosecondType(t)) return 8;
    switch (t.family) {
    case Family::Int: case Family::UInt: case Family::Float: return t.length;
    case Family::Bit: return 1;
    case Family::Char: case Family::Binary: return t.length;
    case Family::UniChar: return 2 * t.length;
    case Family::Money: case Family::DateTime: return 8;
    case Family::SmallMoney: case Family::SmallDateTime: case Family::Date: case Family::Time: return 4;
    case Family::Numeric: case Family::Decimal: return static_cast<uint32_t>(numericLength(t.precision));
    default: return 0;
    }
}

std::vector<BulkColumn> layoutOf(const std::vector<CatalogColumn>& cols, const TypeCaps& caps)
{
    std::vector<BulkColumn> out;
    int16_t fixedAt = 4, variable = 0;
    for (const CatalogColumn& c : cols) {
        BulkColumn b;
        b.column = c;
        b.wire = wireColumnFor(c.type, caps);
        b.micro = isMicrosecondType(c.type);
        uint32_t size = fixedSize(c.type);
        b.fixed = size != 0 && (!c.type.nullable || c.type.family == Family::Bit);
        if (c.type.family == Family::VarChar || c.type.family == Family::VarBinary)
            size = c.type.length;
        else if (c.type.family == Family::UniVarChar)
            size = 2 * c.type.length;
        else if (c.type.family == Family::Timestamp)
            size = 8;
        else if (isTextFamily(c.type.family))
            size = 16;
        b.size = size;
        if (b.fixed) {
            b.offset = fixedAt;
            fixedAt = static_cast<int16_t>(fixedAt + size);
        } else {
            b.offset = static_cast<int16_t>(--variable);
        }
        out.push_back(b);
    }
    return out;
}

WireColumn replyColumn(const char* name, uint8_t type, uint32_t length)
{
    WireColumn c;
    c.name = c.label = name;
    c.type = type;
    c.length = length;
    c.family = type == T_VARCHAR ? Family::VarChar : Family::Int;
    return c;
}

Cell intCell(int64_t v)
{
    Cell c;
    c.kind = Cell::Int;
    c.i = v;
    return c;
}

uint8_t layoutType(const BulkColumn& b)
{
    switch (b.column.type.family) {
    case Family::Text: return T_TEXT;
    case Family::Image: return T_IMAGE;
    case Family::UniText: return T_UNITEXT;
    default:
        if (isMicrosecondType(b.column.type)) return b.column.type.name == "bigtime" ? kBigTimeType : kBigDateTimeType;
        return b.wire.type;
    }
}

void answerInsertBulk(ExecContext& cx, const std::string& name, bool last)
{
    std::vector<CatalogColumn> cols;
    // A temporary table is the session's own, kept under its session's name.
    const std::string given = tableOf(name);
    const std::string table = storageTableName(given, cx.s.spid);
    if (table.empty() || !Catalogue::lookup(cx.s.db, table, cols) || cols.empty()) {
        cx.message(MSG_NO_OBJECT, {given});
        cx.done(TOK_DONE, DONE_ERROR | (last ? 0 : DONE_MORE), 0);
        return;
    }
    // Twelve columns, one row per table column.
    std::vector<WireColumn> reply = {
        replyColumn("colid", T_INT2, 2),   replyColumn("capacity", T_INT2, 2), replyColumn("usertype", T_INT2, 2),
        replyColumn("name", T_VARCHAR, 255), replyColumn("status", T_INT2, 2), replyColumn("type", T_INT1, 1),
        replyColumn("length", T_INT4, 4),  replyColumn("nullable", T_INT1, 1), replyColumn("offset", T_INT2, 2),
        replyColumn("varno", T_INT1, 1),   replyColumn("prec", T_INT1, 1),     replyColumn("scale", T_INT1, 1),
    };
    reply[3].family = Family::VarChar;
    std::vector<std::vector<Cell>> rows;
    int16_t colid = 0;
    for (const BulkColumn& b : layoutOf(cols, cx.s.caps)) {
        Cell n;
        n.kind = Cell::Text;
        n.s = b.column.name;
        rows.push_back({intCell(++colid), intCell(b.size), intCell(b.wire.userType), n, intCell(b.wire.status),
                        intCell(layoutType(b)), intCell(b.size), intCell(b.column.type.nullable ? 1 : 0),
                        intCell(b.offset), intCell(b.fixed ? 0 : -b.offset), intCell(b.column.type.precision),
                        intCell(b.column.type.scale)});
    }
    int32_t sent = cx.resultSet(reply, rows);
    cx.done(TOK_DONE, DONE_COUNT | (last ? 0 : DONE_MORE), sent);
    cx.s.bulkTable = table;
}

// ---------------------------------------------------------------------------
// Decoding a BULK message.

int64_t signedLE(const uint8_t* p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    if (n < 8 && n > 0 && (p[n - 1] & 0x80) != 0) v |= ~uint64_t{0} << (8 * n);
    return static_cast<int64_t>(v);
}

uint64_t unsignedLE(const uint8_t* p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

void bindText(sqlite3_stmt* st, int at, const std::string& s)
{
    sqlite3_bind_text(st, at, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void bindCell(sqlite3_stmt* st, int at, const Cell& c)
{
    switch (c.kind) {
    case Cell::Int: sqlite3_bind_int64(st, at, c.i); break;
    case Cell::Real: sqlite3_bind_double(st, at, c.d); break;
    case Cell::Text: bindText(st, at, c.s); break;
    default: sqlite3_bind_null(st, at); break;
    }
}

// Room for the text of a date or time value bound from a bulk row.
constexpr std::size_t kDateTextRoom = kDateTimeTextMax + 8;

// Binds one value as the storage keeps the column's type; false with a
// reason when the bytes do not fit it. A date or time is written as its
// stored text into text (kDateTextRoom bytes), which stays until the row
// is stored.
bool bindValue(sqlite3_stmt* st, int at, const DeclaredType& t, const uint8_t* p, uint32_t n, bool latin1,
               std::string& why, bool lasting, bool micro, char* dateText)
{
    std::string text;
    if (micro) {
        if (n != 8) {
            why = "a value of column " + std::to_string(at) + " does not fit its type";
            return false;
        }
        const uint64_t micros = unsignedLE(p, 8);
        const bool timeOnly = t.name == "bigtime";
        const int64_t day = static_cast<int64_t>(micros / kMicrosPerDay);
        const uint64_t ofDay = micros % kMicrosPerDay;
        if ((timeOnly && day != 0) || (!timeOnly && (day < kDaysToYear1 || day > kDaysTo1900 + 2958463))) {
            why = "a value of column " + std::to_string(at) + " is out of the range of its type";
            return false;
        }
        char* buf = dateText;
        std::size_t len = formatDateTimeTo(buf, static_cast<int32_t>(day - kDaysTo1900),
                                           static_cast<int32_t>(ofDay / 1000000 * 300));
        // "YYYY-MM-DD HH:MM:SS" and the six digits of the microseconds.
        len = std::min<std::size_t>(len, 19);
        len += static_cast<std::size_t>(
            std::snprintf(buf + len, kDateTextRoom - len, ".%06llu", static_cast<unsigned long long>(ofDay % 1000000)));
        const std::size_t from = timeOnly ? 11 : 0;
        sqlite3_bind_text(st, at, buf + from, static_cast<int>(len - from), SQLITE_STATIC);
        return true;
    }
    switch (t.family) {
    case Family::Int:
        if (n != 1 && n != 2 && n != 4 && n != 8) break;
        sqlite3_bind_int64(st, at, n == 1 ? static_cast<int64_t>(p[0]) : signedLE(p, n));
        return true;
    case Family::UInt:
        if (n != 1 && n != 2 && n != 4 && n != 8) break;
        if (unsignedLE(p, n) > static_cast<uint64_t>(INT64_MAX)) {
            // Above the storage engine's integers: its digits, which the
            // column's store holds as text.
            std::string digits = std::to_string(unsignedLE(p, n));
            sqlite3_bind_text(st, at, digits.data(), static_cast<int>(digits.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_int64(st, at, static_cast<int64_t>(unsignedLE(p, n)));
        }
        return true;
    case Family::Bit:
        if (n != 1) break;
        sqlite3_bind_int64(st, at, p[0] != 0 ? 1 : 0);
        return true;
    case Family::Float:
        if (n == 4) {
            float f;
            std::memcpy(&f, p, 4);
            sqlite3_bind_double(st, at, f);
            return true;
        }
        if (n == 8) {
            double d;
            std::memcpy(&d, p, 8);
            sqlite3_bind_double(st, at, d);
            return true;
        }
        break;
    case Family::Numeric: case Family::Decimal: {
        if (n < 2 || n > 17 || p[0] > 1 || t.precision < 1 || t.precision > 38 || t.scale < 0 || t.scale > 38) break;
        // The value comes at the column's scale: it fits when its
        // magnitude stays below 10^precision.
        static const auto kPowers = [] {
            std::array<unsigned __int128, 39> powers{};
            powers[0] = 1;
            for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
            return powers;
        }();
        unsigned __int128 magnitude = 0;
        for (uint32_t i = 1; i < n; ++i) magnitude = magnitude << 8 | p[i];
        if (magnitude >= kPowers[static_cast<std::size_t>(t.precision)]) {
            why = "a value of column " + std::to_string(at) + " is out of the range of its type";
            return false;
        }
        if (magnitude < 1000000000000000ull && t.scale <= 15) {
            // Up to 15 digits: the number the stored value is (as read from
            // its text), without making the text. Trailing zeros of the
            // fraction go first.
            auto whole = static_cast<uint64_t>(magnitude);
            int scale = t.scale;
            while (scale > 0 && whole % 10 == 0 && whole != 0) {
                whole /= 10;
                --scale;
            }
            const bool negative = p[0] == 1 && whole != 0;
            if (whole == 0 || scale == 0) {
                sqlite3_bind_int64(st, at, negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole));
            } else {
                static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
                const double v = static_cast<double>(whole) / kTens[scale];
                sqlite3_bind_double(st, at, negative ? -v : v);
            }
            return true;
        }
        bindCell(st, at, exactNumberCell(wireDecimalText(std::span<const uint8_t>(p, n), t.scale)));
        return true;
    }
    case Family::Money: case Family::SmallMoney: {
        int64_t units;
        if (n == 8)
            units = static_cast<int64_t>((static_cast<uint64_t>(unsignedLE(p, 4)) << 32) | unsignedLE(p + 4, 4));
        else if (n == 4)
            units = signedLE(p, 4);
        else
            break;
        uint64_t mag = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%s%llu.%04llu", units < 0 ? "-" : "",
                      static_cast<unsigned long long>(mag / 10000), static_cast<unsigned long long>(mag % 10000));
        bindCell(st, at, exactNumberCell(buf));
        return true;
    }
    case Family::DateTime: case Family::SmallDateTime: case Family::Date: case Family::Time: {
        int32_t days = 0, ticks = 0;
        if (t.family == Family::Date && n == 4) days = static_cast<int32_t>(signedLE(p, 4));
        else if (t.family == Family::Time && n == 4) ticks = static_cast<int32_t>(signedLE(p, 4));
        else if (n == 8) { days = static_cast<int32_t>(signedLE(p, 4)); ticks = static_cast<int32_t>(signedLE(p + 4, 4)); }
        else if (n == 4) { days = static_cast<int32_t>(unsignedLE(p, 2)); ticks = static_cast<int32_t>(unsignedLE(p + 2, 2) * 60 * 300); }
        else break;
        if (ticks < 0 || ticks >= 24 * 3600 * 300) break;
        // datetime from 1753-01-01, date from 0001-01-01, both to 9999-12-31
        // (the stored text is taken as it stands).
        if (days < (t.family == Family::Date ? -693595 : t.family == Family::DateTime ? -53690 : 0) ||
            days > 2958463) {
            why = "a value of column " + std::to_string(at) + " is out of the range of its type";
            return false;
        }
        char* buf = dateText;
        std::size_t len = formatDateTimeTo(buf, days, ticks);
        // Cut to its date or time part.
        std::size_t from = t.family == Family::Time ? std::min<std::size_t>(11, len) : 0;
        if (t.family == Family::Date) len = std::min<std::size_t>(len, 10);
        sqlite3_bind_text(st, at, buf + from, static_cast<int>(len - from), SQLITE_STATIC);
        return true;
    }
    case Family::Char: case Family::VarChar: case Family::Text:
        if (!latin1) {
            // Bound from the row's bytes as the column holds them: a char
            // that takes no NULL blank-padded (as the row brings it), other
            // values less their trailing blanks, an empty one as one blank;
            // without a copy when the bytes stay until the row is stored
            // (lasting).
            uint32_t len = n;
            const bool padded = t.family == Family::Char && !t.nullable;
            if (t.family != Family::Text && !padded) {
                while (len > 0 && p[len - 1] == ' ') len--;
                if (len == 0) {
                    sqlite3_bind_text(st, at, " ", 1, SQLITE_STATIC);
                    return true;
                }
            }
            if (t.family != Family::Text && len > t.length) {
                why = "a value of column " + std::to_string(at) + " is longer than its column";
                return false;
            }
            sqlite3_bind_text(st, at, len > 0 ? reinterpret_cast<const char*>(p) : "", static_cast<int>(len),
                              lasting ? SQLITE_STATIC : SQLITE_TRANSIENT);
            return true;
        }
        text.assign(reinterpret_cast<const char*>(p), n);
        if (latin1) text = latin1ToUtf8(text);
        while (t.family != Family::Text && !text.empty() && text.back() == ' ') text.pop_back();
        bindText(st, at, text);
        return true;
    case Family::UniChar: case Family::UniVarChar: case Family::UniText:
        if (!wireUtf16ToUtf8(Bytes(p, p + n), text)) break;
        while (t.family != Family::UniText && !text.empty() && text.back() == ' ') text.pop_back();
        bindText(st, at, text);
        return true;
    case Family::Binary: case Family::VarBinary: case Family::Image: case Family::Timestamp:
        sqlite3_bind_blob(st, at, n != 0 ? p : reinterpret_cast<const uint8_t*>(""), static_cast<int>(n),
                          SQLITE_TRANSIENT);
        return true;
    }
    why = "a value of column " + std::to_string(at) + " does not fit its type";
    return false;
}

// One row's variable columns from its offset table: the starts and the end.
bool variableBounds(const uint8_t* row, uint32_t total, uint32_t fixedEnd, uint32_t k, std::vector<uint32_t>& starts,
                    uint32_t& dataEnd)
{
    // L after the data and the table size T: T = L / 256 + k + 1 (+1 below 256).
    for (uint32_t t = k + 1; t <= k + 2 + total / 256; ++t) {
        if (t > total) break;
        uint32_t l = total - t;
        uint32_t expect = l / 256 + k + 1 + (l < 256 ? 1 : 0);
        if (expect != t || (l & 0xFF) != row[total - 1 - k]) continue;
        const uint8_t* table = row + l;
        uint32_t slots = t - k - 1;
        starts.assign(k, 0);
        for (uint32_t i = 1; i <= k; ++i) {
            uint32_t high = 0;
            for (uint32_t b = 1; b <= slots; ++b)
                if (table[t - k - 2 - (b - 1)] <= i) ++high;
            starts[i - 1] = (high << 8) | table[t - i];
        }
        dataEnd = l;
        for (uint32_t i = 0; i < k; ++i)
            if (starts[i] < fixedEnd + 2 || starts[i] > l || (i > 0 && starts[i] < starts[i - 1])) return false;
        return true;
    }
    return false;
}

class BulkDecoder {
public:
    BulkDecoder(ExecContext& cx, std::vector<BulkColumn> cols) : cx_(cx), cols_(std::move(cols)) {}
    ~BulkDecoder()
    {
        finishQuery(cx_.s.db, st_);
    }

    bool prepare(const std::string& table, std::string& why)
    {
        std::string sql = "INSERT INTO " + storageName(table) + " (";
        for (std::size_t i = 0; i < cols_.size(); ++i)
            sql += (i ? ", " : "") + storageName(cols_[i].column.name);
        sql += ") VALUES (";
        // Each value held as its column stores it. Integers, floats, exact
        // numbers at their column's scale, dates, times and (in a UTF-8
        // session) character data come from the row in their stored form,
        // checked as they are bound: they go in as bound.
        for (std::size_t i = 0; i < cols_.size(); ++i) {
            const DeclaredType& t = cols_[i].column.type;
            const bool asBound = !cols_[i].micro &&
                                 (t.family == Family::Int || (t.family == Family::UInt && t.length < 8) ||
                                  t.family == Family::Float || t.family == Family::Numeric ||
                                  t.family == Family::Decimal || t.family == Family::DateTime ||
                                  t.family == Family::SmallDateTime || t.family == Family::Date ||
                                  t.family == Family::Time ||
                                  ((t.family == Family::Char || t.family == Family::VarChar) && !cx_.s.latin1));
            std::string marker(1, '?');
            marker += std::to_string(i + 1);
            std::string held = asBound ? std::string() : storedValueCall(marker, t);
            if (i != 0)
                sql += ", ";
            sql += held.empty() ? marker : held;
        }
        sql += ")";
        // Kept from message to message: a load sends many.
        if ((st_ = keptQuery(cx_.s.db, sql.c_str())) == nullptr) {
            why = sqlite3_errmsg(cx_.s.db);
            return false;
        }
        return true;
    }

    // Decodes and stores the rows, read one at a time so that a message
    // of any length takes the memory of one row and its text; false with
    // a reason.
    bool run(const Message& m, int32_t& stored, std::string& why)
    {
        MessageReader r(m);
        std::vector<uint32_t> starts;
        std::vector<int> textColumns;
        Bytes rowBytes, textBytes;
        // Each column's date text, bound without a copy until its row is
        // stored.
        std::vector<char> dateTexts(cols_.size() * kDateTextRoom);
        auto dateText = [&](int col) { return dateTexts.data() + static_cast<std::size_t>(col - 1) * kDateTextRoom; };
        std::size_t variables = 0;
        for (const BulkColumn& b : cols_) variables += b.fixed ? 0 : 1;
        while (!r.atEnd()) {
            uint8_t lengthField[2];
            if (!r.read(lengthField, 2)) {
                why = "a row runs past the message";
                return false;
            }
            uint32_t total = lengthField[0] | (lengthField[1] << 8);
            rowBytes.resize(total);
            if (total < 2 || !r.read(rowBytes.data(), total)) {
                why = "a row runs past the message";
                return false;
            }
            const uint8_t* row = rowBytes.data();
            uint32_t k = row[0];
            // (The last row's values may be bound from rowBytes, read over
            // just now: every column is bound again, NULL included, before
            // the step.)
            sqlite3_reset(st_);
            uint32_t at = 2;
            int col = 0;
            for (const BulkColumn& b : cols_) {
                ++col;
                if (!b.fixed) continue;
                if (at + b.size > total) {
                    why = "a fixed column runs past its row";
                    return false;
                }
                if (!bindValue(st_, col, b.column.type, row + at, b.size, cx_.s.latin1, why, true, b.micro,
                               dateText(col)))
                    return false;
                at += b.size;
            }
            uint32_t dataEnd = at;
            if (k > variables) {
                why = "the row's variable count exceeds the table's variable columns";
                return false;
            }
            if (k != 0) {
                if (at + 2 > total || static_cast<uint32_t>(row[at] | (row[at + 1] << 8)) != total) {
                    why = "the second row length differs from the first";
                    return false;
                }
                if (!variableBounds(row, total, at, k, starts, dataEnd)) {
                    why = "the row's offset table is malformed";
                    return false;
                }
            }
            textColumns.clear();
            uint32_t v = 0;
            col = 0;
            for (const BulkColumn& b : cols_) {
                ++col;
                if (b.fixed) continue;
                ++v;
                uint32_t start = v <= k ? starts[v - 1] : 0;
                uint32_t end = v < k ? starts[v] : dataEnd;
                if (v > k || end == start) {
                    if (!b.column.type.nullable) {
                        why = "a NOT NULL column got NULL";
                        return false;
                    }
                    sqlite3_bind_null(st_, col);
                    continue;
                }
                if (isTextFamily(b.column.type.family)) {
                    textColumns.push_back(col);
                    continue;
                }
                if (!bindValue(st_, col, b.column.type, row + start, end - start, cx_.s.latin1, why, true, b.micro,
                               dateText(col)))
                    return false;
            }
            // Text records follow, one for each non-NULL text column.
            for (int tc : textColumns) {
                uint8_t header[10];
                if (!r.read(header, sizeof header)) {
                    why = "a text record is malformed";
                    return false;
                }
                uint32_t marker = header[0] | (header[1] << 8);
                uint32_t length = static_cast<uint32_t>(unsignedLE(header + 6, 4));
                if (marker != 0 || length > 0x7FFFFFFFu) {
                    why = "a text record is malformed";
                    return false;
                }
                textBytes.resize(length);
                if (!r.read(textBytes.data(), length)) {
                    why = "a text record is malformed";
                    return false;
                }
                const BulkColumn& b = cols_[static_cast<std::size_t>(tc - 1)];
                if (!bindValue(st_, tc, b.column.type, textBytes.data(), length, cx_.s.latin1, why, false, false,
                               dateText(tc)))
                    return false;
            }
            // The fault stands for rows a server drops without an error (a
            // duplicate key it ignores): the count says what it stored.
            if (cx_.s.faults.bulkStoreAtMost >= 0 && stored >= cx_.s.faults.bulkStoreAtMost) continue;
            int rc = sqlite3_step(st_);
            if (rc != SQLITE_DONE) {
                // The row is the table's to refuse (a duplicate key, a check,
                // a reference): the reply says so in the server's words.
                storageRc = rc;
                why = sqlite3_errmsg(cx_.s.db);
                return false;
            }
            ++stored;
        }
        return true;
    }

    // The storage's code when it refused a row, else 0.
    int storageRc = 0;

private:
    ExecContext& cx_;
    std::vector<BulkColumn> cols_;
    sqlite3_stmt* st_ = nullptr;
};

// A statement of the bulk message's own, prepared once a connection.
void runKept(sqlite3* db, const char* sql)
{
    sqlite3_stmt* st = keptQuery(db, sql);
    if (st == nullptr) return;
    sqlite3_step(st);
    finishQuery(db, st);
}

} // namespace

bool runBulkLanguage(ExecContext& cx, const std::string& text, bool last)
{
    // Only a text that starts as one of the two is copied and looked at
    // further (a parameter batch is megabytes of other statements).
    static const std::string probe = "select sysstat2 from sysobjects where id = object_id('";
    const std::size_t start = text.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string::npos || (strncasecmp(text.c_str() + start, "insert bulk ", 12) != 0 &&
                                       strncasecmp(text.c_str() + start, probe.c_str(), probe.size()) != 0))
        return false;
    std::string t = lowerTrim(text);
    if (t.rfind("insert bulk ", 0) == 0) {
        std::string name = text;
        std::size_t at = lowerTrim(text).find("bulk ");
        // The name as written (case kept), after "insert bulk ".
        std::size_t lead = text.find_first_not_of(" \t\r\n");
        name = text.substr(lead + at + 5);
        while (!name.empty() && (name.back() == ';' || std::isspace(static_cast<unsigned char>(name.back()))))
            name.pop_back();
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(0, 1);
        answerInsertBulk(cx, name, last);
        return true;
    }
    // The probe is answered here only when its argument is one string
    // literal (quotes inside doubled) closed by ")" at the end of the text:
    // anything else is SQL of its own and goes to the general engine, as
    // the real server would run it.
    std::string literal;
    bool whole = false;
    if (t.rfind(probe, 0) == 0) {
        std::size_t lead = text.find_first_not_of(" \t\r\n");
        std::size_t i = lead + probe.size();
        while (i < text.size()) {
            if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
                literal += '\'';
                i += 2;
            } else if (text[i] == '\'') {
                break;
            } else {
                literal += text[i++];
            }
        }
        std::size_t rest = i + 1;
        while (rest < text.size() && std::isspace(static_cast<unsigned char>(text[rest]))) rest++;
        if (i < text.size() && rest < text.size() && text[rest] == ')') {
            rest++;
            while (rest < text.size() && (std::isspace(static_cast<unsigned char>(text[rest])) || text[rest] == ';'))
                rest++;
            whole = rest == text.size();
        }
    }
    if (whole) {
        std::string name = storageTableName(tableOf(literal), cx.s.spid);
        std::vector<CatalogColumn> cols;
        std::vector<std::vector<Cell>> rows;
        if (Catalogue::lookup(cx.s.db, name, cols) && !cols.empty()) rows.push_back({intCell(0)});
        int32_t sent = cx.resultSet({replyColumn("sysstat2", T_INT4, 4)}, rows);
        cx.done(TOK_DONE, DONE_COUNT | (last ? 0 : DONE_MORE), sent);
        return true;
    }
    return false;
}

void runBulkMessage(ExecContext& cx, const Message& m)
{
    std::string table = cx.s.bulkTable;
    cx.s.bulkTable.clear();
    std::vector<CatalogColumn> cols;
    if (table.empty() || !Catalogue::lookup(cx.s.db, table, cols) || cols.empty()) {
        cx.message(MSG_PROTOCOL, {"bulk rows without an insert bulk command"});
        cx.done(TOK_DONE, DONE_ERROR, 0);
        return;
    }
    if (m.lastPacketEmpty && m.length == 0) {
        // The client's abort before any row: nothing was sent, nothing is
        // stored.
        cx.done(TOK_DONE, DONE_COUNT, 0);
        return;
    }
    if (m.tooLong) {
        // Its bytes could not be kept (no room for the temporary file).
        cx.message(MSG_PROTOCOL, {"bulk rows: the message could not be kept"});
        cx.done(TOK_DONE, DONE_ERROR, 0);
        return;
    }
    // The rows go in under the table's exclusive lock, as an INSERT's do
    // (held to the end of the transaction, of the rows in autocommit).
    StmtOutcome refused;
    if (insertRefused(cx, table, refused) || !lockTable(cx, table, refused)) {
        cx.done(TOK_DONE, refused.status, 0);
        return;
    }
    struct Unlock {
        SessionState& s;
        ~Unlock() { endStatementLocks(s); }
    } unlock{cx.s};
    BulkDecoder decoder(cx, layoutOf(cols, cx.s.caps));
    std::string why;
    int32_t stored = 0;
    runKept(cx.s.db, "SAVEPOINT tds_bulk");
    bool ok = false;
    {
        // A bulk copy checks no rule bound to the columns; it fills their
        // defaults.
        RuleChecksSuspended noRules;
        ok = decoder.prepare(table, why) && decoder.run(m, stored, why);
    }
    if (!ok || m.lastPacketEmpty) {
        runKept(cx.s.db, "ROLLBACK TO tds_bulk");
        runKept(cx.s.db, "RELEASE tds_bulk");
        // An empty last packet after rows is the client's abort of the
        // command: its rows are dropped, and the reply says so.
        if (ok) why = "the client aborted the bulk insert; none of its rows were stored";
        cx.s.server.log.write(cx.s.spid, "BULK REFUSED " + why);
        if (!ok && decoder.storageRc != 0)
            storageFailure(cx, decoder.storageRc, why, false, tableNameOf(table));
        else
            cx.message(MSG_PROTOCOL, {"bulk rows: " + why});
        cx.done(TOK_DONE, DONE_ERROR, 0);
        return;
    }
    runKept(cx.s.db, "RELEASE tds_bulk");
    cx.done(TOK_DONE, DONE_COUNT, stored);
}

} // namespace ts
