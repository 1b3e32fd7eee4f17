// Text pointers: textptr(column) names the text, unitext or image value of
// one row, and "readtext table.column pointer offset size" reads a part of
// it. A pointer is 16 bytes: the storage row's number, then a mark that
// tells a pointer from other binary data.
#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"
#include "testserver/sql/Commands.h"
#include "testserver/sql/DataTypes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ts {

namespace {

constexpr char kPointerMark[8] = {'t', 'd', 's', 't', 'e', 'x', 't', 'p'};

// tds_textptr(value, rowid): the pointer of a row's value; NULL for a
// NULL value (the server gives a column no text until one is written).
void fnTextPtr(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) != SQLITE_INTEGER)
        return sqlite3_result_null(ctx);
    uint64_t row = static_cast<uint64_t>(sqlite3_value_int64(v[1]));
    unsigned char p[16];
    for (int k = 0; k < 8; k++) p[k] = static_cast<unsigned char>(row >> (56 - 8 * k));
    std::memcpy(p + 8, kPointerMark, 8);
    sqlite3_result_blob(ctx, p, 16, SQLITE_TRANSIENT);
}

bool rowOfPointer(const Cell& c, int64_t& row)
{
    if ((c.kind != Cell::Blob && c.kind != Cell::Text) || c.s.size() != 16 ||
        std::memcmp(c.s.data() + 8, kPointerMark, 8) != 0)
        return false;
    uint64_t r = 0;
    for (int k = 0; k < 8; k++) r = (r << 8) | static_cast<unsigned char>(c.s[static_cast<std::size_t>(k)]);
    row = static_cast<int64_t>(r);
    return true;
}

// Keeps the rows of a storage query.
class KeepRows : public RowSink {
public:
    void format(const std::vector<WireColumn>&) override {}
    bool row(const std::vector<Cell>& values) override
    {
        rows.push_back(values);
        return true;
    }
    std::vector<std::vector<Cell>> rows;
};

// The value of a readtext argument: a variable, a "?" marker, a number or
// a binary literal.
bool argumentCell(ExecContext& cx, const SqlToken& t, const std::vector<Param>& params, std::size_t& marker,
                  Cell& out)
{
    if (t.kind == SqlToken::Variable) {
        Variable* v = cx.frame ? cx.frame->find(t.text) : nullptr;
        if (!v) return false;
        out = v->value;
        return true;
    }
    if (t.text == "?") {
        const std::vector<Param>& m = cx.markers ? *cx.markers : params;
        std::size_t at = (cx.markers ? cx.markerBase : 0) + marker++;
        if (at >= m.size()) return false;
        out = m[at].value;
        return true;
    }
    if (t.kind == SqlToken::Number) {
        out.kind = Cell::Int;
        out.i = std::strtoll(t.text.c_str(), nullptr, 10);
        return true;
    }
    if (t.kind == SqlToken::Hex) {
        std::string digits = t.text.substr(2);
        if (digits.size() % 2) digits.insert(digits.begin(), '0');
        out.kind = Cell::Blob;
        out.s.clear();
        for (std::size_t k = 0; k + 1 < digits.size(); k += 2)
            out.s += static_cast<char>(std::stoi(digits.substr(k, 2), nullptr, 16));
        return true;
    }
    return false;
}

} // namespace

void registerTextPointerFunctions(sqlite3* db)
{
    sqlite3_create_function(db, "tds_textptr", 2, SQLITE_UTF8, nullptr, fnTextPtr, nullptr, nullptr);
}

// readtext [[db.]owner.]table.column pointer offset size [holdlock |
// noholdlock | readpast | shared] [using {bytes | chars | characters}]
// [at isolation level]: one row of one column, size bytes (characters with
// "using chars") of the value from offset (from 0); a size of 0 reads to
// the end, which @@textsize cuts.
StmtOutcome doReadText(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::vector<std::string> names;
    std::size_t k = 1;
    while (k < tk.size()) {
        if (tk[k].text == ".") {
            names.emplace_back();  // "db..table": no owner
            k++;
            continue;
        }
        if (tk[k].kind != SqlToken::Word && tk[k].kind != SqlToken::Bracketed &&
            !(tk[k].kind == SqlToken::Quoted && cx.s.opt.quotedIdentifiers))
            break;
        names.push_back(identifierText(tk[k++]));
        if (k < tk.size() && tk[k].text == ".") k++;
        else break;
    }
    if (names.size() < 2 || k + 3 > tk.size()) {
        StmtOutcome o;
        cx.message(MSG_SYNTAX, {k < tk.size() ? tk[k].text : tk.back().text});
        o.status = DONE_ERROR;
        o.abortBatch = true;
        return o;
    }
    const std::string column = names.back(), table = names[names.size() - 2];
    std::size_t marker = 0;
    Cell pointer, offset, size;
    for (Cell* c : {&pointer, &offset, &size}) {
        if (!argumentCell(cx, tk[k], params, marker, *c)) {
            StmtOutcome o;
            if (tk[k].kind == SqlToken::Variable) cx.message(MSG_NO_VARIABLE, {tk[k].text});
            else cx.message(MSG_SYNTAX, {tk[k].text});
            o.status = DONE_ERROR;
            o.abortBatch = true;
            return o;
        }
        k++;
    }
    bool chars = false;
    for (; k < tk.size(); k++) {
        if (tk[k].is("USING") && k + 1 < tk.size()) chars = !tk[++k].is("BYTES");
        else if (tk[k].is("AT") && k + 2 < tk.size()) k = tk.size();  // at isolation: reads as the session does
    }
    const std::string storage = storageTableName(table, cx.s.spid);
    std::vector<CatalogColumn> cols;
    if (!tableColumnsForWrite(cx, storage, cols)) return statementFailed(cx, MSG_NO_OBJECT, {table});
    const CatalogColumn* col = nullptr;
    for (const CatalogColumn& c : cols)
        if (c.name == column) col = &c;
    if (!col) return statementFailed(cx, MSG_BAD_COLUMN, {column});
    int64_t row = 0;
    if (!rowOfPointer(pointer, row)) {
        std::string hex = "0x";
        static const char kHex[] = "0123456789abcdef";
        for (unsigned char b : pointer.s) {
            hex += kHex[b >> 4];
            hex += kHex[b & 15];
        }
        return statementFailed(cx, MSG_BAD_TEXT_POINTER, {pointer.kind == Cell::Null ? std::string("NULL") : hex});
    }
    KeepRows value;
    std::string sql = "SELECT \"" + column + "\" FROM \"" + storage + "\" WHERE _rowid_ = " + std::to_string(row);
    StmtOutcome o = cx.runStorage(sql, {}, true, &value);
    if (o.status & DONE_ERROR) return o;
    if (value.rows.empty() || value.rows[0].empty() || value.rows[0][0].kind == Cell::Null)
        return statementFailed(cx, MSG_BAD_TEXT_POINTER, {"0x"});
    const std::string& data = value.rows[0][0].s;
    const int64_t from = offset.kind == Cell::Int ? offset.i : 0, want = size.kind == Cell::Int ? size.i : 0;
    if (from < 0 || want < 0) return statementFailed(cx, MSG_BAD_ARGUMENT, {"readtext offset and size"});
    // The part, on whole characters of a text (its bytes or characters
    // counted), byte by byte of an image.
    const bool text = col->type.family == Family::Text || col->type.family == Family::UniText;
    std::size_t b = 0, e = data.size();
    if (text && chars) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < data.size(); i++)
            if ((static_cast<unsigned char>(data[i]) & 0xC0) != 0x80) at.push_back(i);
        at.push_back(data.size());
        const std::size_t n = at.size() - 1;
        b = at[std::min<std::size_t>(static_cast<std::size_t>(from), n)];
        e = want == 0 ? data.size() : at[std::min<std::size_t>(static_cast<std::size_t>(from + want), n)];
    } else {
        b = std::min<std::size_t>(static_cast<std::size_t>(from), data.size());
        e = want == 0 ? data.size() : std::min<std::size_t>(b + static_cast<std::size_t>(want), data.size());
        if (text) {
            while (b < data.size() && (static_cast<unsigned char>(data[b]) & 0xC0) == 0x80) b++;
            e = b + utf8Cut(std::string_view(data).substr(b, e - b), e - b);
        }
    }
    std::string literal;
    if (col->type.family == Family::Image) {
        static const char kHex[] = "0123456789ABCDEF";
        literal = "X'";
        for (std::size_t i = b; i < e; i++) {
            literal += kHex[static_cast<unsigned char>(data[i]) >> 4];
            literal += kHex[static_cast<unsigned char>(data[i]) & 15];
        }
        literal += "'";
    } else {
        literal = storageLiteral(data.substr(b, e - b));
    }
    std::vector<DeclaredType> hints{col->type};
    return cx.runStorage("SELECT " + literal + " AS \"" + column + "\"", {}, true, nullptr, &hints);
}

} // namespace ts
