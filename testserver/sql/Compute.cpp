// "select ... compute agg(col) [, agg(col)...] [by col [, col...]]": the
// query's rows stream to the client as usual, and each compute clause adds
// a compute result: ALTNAME and ALTFMT after the row format, and an ALTROW
// after the rows of each group (after all rows without a by-list). The
// aggregates are kept as the rows go by, exactly for exact numbers.
#include "testserver/sql/Commands.h"

#include "testserver/catalogue/Messages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <strings.h>

namespace ts {

namespace {

// Each of these is the first byte of a message that writeAltName, writeAltFormat or emit builds.
enum : uint8_t { TOK_ALTNAME = 0xA7, TOK_ALTFMT = 0xA8, TOK_ALTROW = 0xD3 };
// These values do double duty: accumulate, result and typeAggregate branch on them, and
// writeAltFormat sends them to the client unchanged.
enum : uint8_t { AOP_COUNT = 0x4B, AOP_SUM = 0x4D, AOP_AVG = 0x4F, AOP_MIN = 0x51, AOP_MAX = 0x52 };

using Wide = __int128;

// Filled in stages: parseClauses sets op, opName and operand, ComputeSink::format resolves column
// and format, and accumulate and emit then update and reset the running state for each group.
struct Aggregate {
    uint8_t op = AOP_SUM;
    std::string opName;
    std::string operand;  // the select-list column it reads
    std::size_t column = 0;  // 0-based, once resolved
    WireColumn format;
    // Running state of the current group.
    long count = 0;
    // Sum in units of the source column's last decimal place: at scale 2, 1.25 and 2.50 add as 125
    // + 250 = 375, which scaledText turns back into 3.75.
    Wide exact = 0;
    // Used instead of exact when the source column is a float.
    double real = 0;
    // Meaningful only while count is above zero.
    Cell best;  // min or max so far
};

// The id ties an ALTROW to the ALTNAME and ALTFMT sent earlier for the same clause. An empty
// by-list means one result over all the rows.
struct ComputeClause {
    uint16_t id = 0;
    std::vector<Aggregate> aggs;
    std::vector<std::string> byNames;
    std::vector<std::size_t> by;  // 0-based select-list columns
};

enum class Kind { Integer, Exact, Float, Other };

Kind kindOf(const WireColumn& c)
{
    switch (c.family) {
    case Family::Int: case Family::UInt: return Kind::Integer;
    case Family::Numeric: case Family::Decimal: case Family::Money: case Family::SmallMoney: return Kind::Exact;
    case Family::Float: return Kind::Float;
    default: return Kind::Other;
    }
}

int scaleOf(const WireColumn& c)
{
    // Money columns use four decimals whatever their scale field holds.
    return c.family == Family::Money || c.family == Family::SmallMoney ? 4 : c.scale;
}

Wide pow10(int n)
{
    // Zero or a negative n gives 1. A signed 128-bit integer holds 10^38 but not 10^39, so n must
    // stay at 38 or below.
    Wide p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// An exact number as an integer scaled by 10^scale (rounded half away
// from zero); false when the cell holds no number.
bool scaledOf(const Cell& v, int scale, Wide& out)
{
    std::string text;
    char buf[512];
    switch (v.kind) {
    case Cell::Int: out = static_cast<Wide>(v.i) * pow10(scale); return true;
    // The formatting does the rounding here, so the digit loop below finds no surplus decimals.
    // The largest double has 309 digits before the point, hence the roomy buffer.
    case Cell::Real: std::snprintf(buf, sizeof buf, "%.*f", scale, v.d); text = buf; break;
    case Cell::Text: text = v.s; break;
    default: return false;
    }
    std::size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    Wide n = 0;
    // frac stays -1 until the point is seen, then counts decimals. At scale 2, "-12.345" collects
    // 1234, the 5 sets up, and the result is -1235.
    int frac = -1, digits = 0;
    bool up = false;
    for (; i < text.size(); i++) {
        char ch = text[i];
        if (ch == '.' && frac < 0) { frac = 0; continue; }
        if (ch < '0' || ch > '9') return false;
        if (frac >= scale) {
            // Only the first dropped digit decides the rounding; frac moves past scale so that
            // later digits cannot change it.
            if (frac == scale) up = ch >= '5';
            frac++;
            continue;
        }
        // Keeps n within 128 bits while digits are collected. Leading zeros count towards the 38
        // as well.
        if (++digits > 38) return false;
        n = n * 10 + (ch - '0');
        if (frac >= 0) frac++;
    }
    // Supplies the decimals the text left out: "7.5" at scale 3 has n = 75 and frac = 1, so it is
    // multiplied by 100 to give 7500.
    n *= pow10(scale - (frac < 0 ? 0 : std::min(frac, scale)));
    // Applied before the sign, which is what makes the rounding go away from zero for negative
    // numbers too.
    if (up) n += 1;
    out = neg ? -n : n;
    return true;
}

std::string scaledText(Wide v, int scale)
{
    bool neg = v < 0;
    if (neg) v = -v;
    std::string d;
    // The body runs at least once so that zero yields a digit. The padding that follows leaves one
    // digit before the point: 5 at scale 2 becomes "005", then "0.05".
    do {
        d.insert(d.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v > 0);
    while (static_cast<int>(d.size()) <= scale) d.insert(d.begin(), '0');
    if (scale > 0) d.insert(d.end() - scale, '.');
    return (neg ? "-" : "") + d;
}

bool sameCell(const Cell& a, const Cell& b)
{
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    // Two nulls count as equal, so adjacent rows with a null by-column share a group.
    case Cell::Null: return true;
    case Cell::Int: return a.i == b.i;
    case Cell::Real: return a.d == b.d;
    default: return a.s == b.s;
    }
}

// Negative, zero or positive as a is below, equal to or above b.
int compareCells(const Cell& a, const Cell& b, const WireColumn& c)
{
    Kind k = kindOf(c);
    if (k == Kind::Integer || k == Kind::Exact) {
        Wide x = 0, y = 0;
        // If either cell cannot be read as a number, control falls through to the text comparison
        // at the end.
        if (scaledOf(a, scaleOf(c), x) && scaledOf(b, scaleOf(c), y)) return x < y ? -1 : x > y ? 1 : 0;
    }
    if (k == Kind::Float) {
        // A float column's cell may arrive as an integer, whose value is in i and not in d.
        double x = a.kind == Cell::Int ? static_cast<double>(a.i) : a.d;
        double y = b.kind == Cell::Int ? static_cast<double>(b.i) : b.d;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return a.s.compare(b.s);
}

// The nullable form of a declared type, as an aggregate's result goes out.
WireColumn resultFormat(const DeclaredType& t, const TypeCaps& caps)
{
    DeclaredType d = t;
    // The result can lack a value even when the source column is declared not null, for example a
    // sum over no rows.
    d.nullable = true;
    d.identity = d.key = false;
    return wireColumnFor(d, caps);
}

// Sits between the running select and the client. format must come first, since it resolves the
// column indexes that row relies on; row is then called per row, and finish once after the last
// one. It keeps references to the context and the clauses, so both must outlive it.
class ComputeSink : public RowSink {
public:
    ComputeSink(ExecContext& cx, std::vector<ComputeClause>& clauses)
        : cx_(cx), clauses_(clauses), eo_(cx.encodeOptions()) {}

    void format(const std::vector<WireColumn>& cols) override
    {
        // All names and types are checked before anything is written, so a bad clause produces
        // only the error message and no row format.
        cols_ = cols;
        for (ComputeClause& cl : clauses_) {
            for (const std::string& b : cl.byNames) {
                std::size_t k = find(b);
                if (k >= cols_.size()) return fail(MSG_BAD_COLUMN, {b});
                cl.by.push_back(k);
            }
            for (Aggregate& a : cl.aggs) {
                a.column = find(a.operand);
                if (a.column >= cols_.size()) return fail(MSG_BAD_COLUMN, {a.operand});
                // typeAggregate has already reported the error and set failed_.
                if (!typeAggregate(a)) return;
            }
        }
        cx_.tw.rowFormat(cols_, cx_.s.caps.wide);
        for (const ComputeClause& cl : clauses_) {
            writeAltName(cl);
            writeAltFormat(cl);
        }
    }

    bool row(const std::vector<Cell>& r) override
    {
        if (failed_ || cx_.stopped()) return false;
        // Tested before breakGroups, so a row beyond the limit neither closes a group nor enters
        // an aggregate; finish later closes the group that was open.
        if (cx_.s.opt.rowCountLimit > 0 && sent >= cx_.s.opt.rowCountLimit) return false;
        // Must run before the new row is written and accumulated: the ALTROW belongs after the old
        // group's rows and must not include the new value. On the first row prev_ is still empty,
        // hence the test.
        if (sent > 0) breakGroups(r);
        cx_.tw.row(cols_, r, eo_);
        sent++;
        for (ComputeClause& cl : clauses_)
            for (Aggregate& a : cl.aggs) accumulate(a, r[a.column]);
        prev_ = r;
        return true;
    }

    // After the last row: the compute rows of the groups still open.
    void finish()
    {
        // With no rows at all, a clause without a by-list still sends its result, with a count of
        // 0, while grouped clauses send nothing.
        if (failed_ || cx_.stopped()) return;
        // Longest by-lists (innermost groups) first.
        std::vector<ComputeClause*> order = byDepth();
        for (ComputeClause* cl : order)
            if (sent > 0 || cl->by.empty()) emit(*cl);
    }

    // Once set, row refuses further rows, finish sends nothing, and runComputeSelect turns the
    // outcome into an error.
    bool failed_ = false;
    int32_t sent = 0;

private:
    void fail(int32_t number, std::initializer_list<std::string> args)
    {
        failed_ = true;
        cx_.message(number, args);
    }

    // Matches a column's label or its underlying name, ignoring case. The first match in
    // select-list order wins, and cols_.size() means not found.
    std::size_t find(const std::string& name) const
    {
        for (std::size_t k = 0; k < cols_.size(); k++) {
            const std::string& n = !cols_[k].label.empty() ? cols_[k].label : cols_[k].name;
            if (strcasecmp(n.c_str(), name.c_str()) == 0 || strcasecmp(cols_[k].name.c_str(), name.c_str()) == 0)
                return k;
        }
        return cols_.size();
    }

    bool typeAggregate(Aggregate& a)
    {
        const WireColumn& src = cols_[a.column];
        // Starts as the source column's own type, which min and max keep; the branches below
        // replace it for the other operations.
        DeclaredType t = declaredTypeOfWire(src);
        std::string why;
        Kind k = kindOf(src);
        if (a.op == AOP_COUNT) {
            parseDeclaredType("int", t, why);
        } else if (a.op == AOP_SUM || a.op == AOP_AVG) {
            if (k == Kind::Other) {
                fail(MSG_AGGREGATE_TYPE, {t.name});
                return false;
            }
            // Eight-byte integers sum to bigint and other integers to int. Money types give money,
            // and other exact types the widest precision at the source's scale, the scale in which
            // exact is kept.
            if (k == Kind::Integer) parseDeclaredType(src.length == 8 ? "bigint" : "int", t, why);
            else if (k == Kind::Float) parseDeclaredType("float", t, why);
            else if (src.family == Family::Money || src.family == Family::SmallMoney) parseDeclaredType("money", t, why);
            else parseDeclaredType("numeric(38," + std::to_string(src.scale) + ")", t, why);
        } else if (t.family == Family::Text || t.family == Family::Image || t.family == Family::UniText) {
            fail(MSG_AGGREGATE_TYPE, {t.name});
            return false;
        }
        a.format = resultFormat(t, cx_.s.caps);
        a.format.name = a.opName;
        return true;
    }

    void accumulate(Aggregate& a, const Cell& v)
    {
        // Nulls take no part, so count(col) counts only non-null values and an average divides by
        // those alone.
        if (v.kind == Cell::Null) return;
        const WireColumn& src = cols_[a.column];
        switch (a.op) {
        case AOP_SUM: case AOP_AVG: {
            Wide x = 0;
            Kind k = kindOf(src);
            if (k == Kind::Float) a.real += v.kind == Cell::Int ? static_cast<double>(v.i) : v.kind == Cell::Real ? v.d : 0;
            else if (scaledOf(v, k == Kind::Integer ? 0 : scaleOf(src), x)) a.exact += x;
            else return;  // not a number: not counted either
            a.count++;
            break;
        }
        case AOP_MIN: case AOP_MAX:
            a.count++;
            // count is raised first, so 1 marks the group's first value, which is taken without
            // comparing against the unset best.
            if (a.count == 1 || (a.op == AOP_MIN ? compareCells(v, a.best, src) < 0 : compareCells(v, a.best, src) > 0))
                a.best = v;
            break;
        default: a.count++; break;
        }
    }

    Cell result(const Aggregate& a) const
    {
        Cell c;
        const WireColumn& src = cols_[a.column];
        if (a.op == AOP_COUNT) {
            c.kind = Cell::Int;
            c.i = a.count;
            return c;
        }
        // Without values the cell is returned as constructed instead of a misleading 0, and the
        // average below never divides by zero.
        if (a.count == 0) return c;
        if (a.op == AOP_MIN || a.op == AOP_MAX) return a.best;
        Kind k = kindOf(src);
        if (k == Kind::Float) {
            c.kind = Cell::Real;
            c.d = a.op == AOP_AVG ? a.real / static_cast<double>(a.count) : a.real;
            return c;
        }
        Wide v = a.exact;
        // An integer sum of -7 over 2 values gives -3. For exact numbers, 1.00 and 1.01 sum to 201
        // at scale 2; (201 + 1) / 2 is 101, so the average goes out as 1.01.
        if (a.op == AOP_AVG) {
            // Integers truncate; exact numbers round half away from zero.
            Wide n = a.count;
            if (k == Kind::Integer) v /= n;
            else v = (v >= 0 ? v + n / 2 : v - n / 2) / n;
        }
        if (k == Kind::Integer) {
            c.kind = Cell::Int;
            c.i = static_cast<int64_t>(v);
            return c;
        }
        return exactNumberCell(scaledText(v, scaleOf(src)));
    }

    void emit(ComputeClause& cl)
    {
        std::vector<WireColumn> fmts;
        std::vector<Cell> values;
        for (Aggregate& a : cl.aggs) {
            fmts.push_back(a.format);
            // The result must be taken before the state is cleared; clearing it here lets the next
            // group start from nothing.
            values.push_back(result(a));
            a.count = 0;
            a.exact = 0;
            a.real = 0;
            a.best = Cell();
        }
        Bytes b;
        ByteWriter w(b);
        // The row carries only the clause id and the bare values, so the client needs the ALTFMT
        // with that id to decode it.
        w.u8(TOK_ALTROW);
        w.u16(cl.id);
        for (std::size_t i = 0; i < fmts.size(); i++) encodeValue(fmts[i], values[i], w, eo_);
        cx_.tw.reply().put(b);
    }

    std::vector<ComputeClause*> byDepth()
    {
        std::vector<ComputeClause*> order;
        for (ComputeClause& cl : clauses_) order.push_back(&cl);
        // A clause by a, b comes before one by a. Equal lengths keep statement order, and sorting
        // pointers leaves clauses_ itself in id order.
        std::stable_sort(order.begin(), order.end(),
                         [](const ComputeClause* a, const ComputeClause* b) { return a->by.size() > b->by.size(); });
        return order;
    }

    // A row whose by-columns differ from the previous row's closes the
    // groups of every clause that reads a changed column.
    void breakGroups(const std::vector<Cell>& r)
    {
        // Only neighbouring rows are compared, so the select must deliver rows ordered by the
        // by-columns: values 1, 1, 2, 1 would give three groups.
        for (ComputeClause* cl : byDepth()) {
            // A clause without a by-list is closed only by finish.
            if (cl->by.empty()) continue;
            bool changed = false;
            for (std::size_t k : cl->by) changed = changed || !sameCell(r[k], prev_[k]);
            if (changed) emit(*cl);
        }
    }

    void writeAltName(const ComputeClause& cl)
    {
        Bytes b;
        ByteWriter w(b);
        w.u8(TOK_ALTNAME);
        // Placeholder for the length at offset 1, patched at the end to the size without the token
        // byte and these two length bytes.
        w.u16(0);
        w.u16(cl.id);
        for (const Aggregate& a : cl.aggs) w.text8(a.opName);
        w.patch16(1, static_cast<uint32_t>(b.size() - 3));
        cx_.tw.reply().put(b);
    }

    void writeAltFormat(const ComputeClause& cl)
    {
        Bytes b;
        ByteWriter w(b);
        w.u8(TOK_ALTFMT);
        w.u16(0);
        w.u16(cl.id);
        w.u8(static_cast<uint32_t>(cl.aggs.size()));
        for (const Aggregate& a : cl.aggs) {
            w.u8(a.op);
            // Column positions are 1-based on the wire and 0-based in memory; the by-list below is
            // converted the same way.
            w.u8(static_cast<uint32_t>(a.column + 1));
            w.u32(a.format.userType);
            w.u8(a.format.type);
            // What follows the type byte depends on its length class: a length, a length with
            // precision and scale, or nothing.
            switch (lengthClassOf(a.format.type)) {
            case LengthClass::OneByte: w.u8(a.format.length); break;
            case LengthClass::Decimal:
                w.u8(a.format.length);
                w.u8(static_cast<uint32_t>(a.format.precision));
                w.u8(static_cast<uint32_t>(a.format.scale));
                break;
            default: break;
            }
            w.u8(0);  // no locale
        }
        w.u8(static_cast<uint32_t>(cl.by.size()));
        for (std::size_t k : cl.by) w.u8(static_cast<uint32_t>(k + 1));
        w.patch16(1, static_cast<uint32_t>(b.size() - 3));
        cx_.tw.reply().put(b);
    }

    ExecContext& cx_;
    std::vector<ComputeClause>& clauses_;
    EncodeOptions eo_;
    std::vector<WireColumn> cols_;
    // The last row sent, against which breakGroups detects a change.
    std::vector<Cell> prev_;
};

// Parses the compute clauses from token `at` to the end; false with the
// token near a syntax error.
bool parseClauses(const std::vector<SqlToken>& tk, std::size_t at, std::vector<ComputeClause>& out, std::string& near)
{
    std::size_t i = at;
    while (i < tk.size()) {
        if (!tk[i].is("COMPUTE")) { near = tk[i].text; return false; }
        i++;
        ComputeClause cl;
        // Ids run from 1 in statement order.
        cl.id = static_cast<uint16_t>(out.size() + 1);
        for (;;) {
            // An aggregate needs at least a name, an opening parenthesis and an operand. The size
            // test comes first so that tk[i + 1] is never read past the end.
            if (i + 3 > tk.size() || tk[i + 1].text != "(") { near = i < tk.size() ? tk[i].text : "compute"; return false; }
            Aggregate a;
            std::string f = tk[i].upper();
            a.opName = tk[i].text;
            // The lower-cased name becomes the result column's name, so SUM(x) is announced as
            // "sum".
            for (char& ch : a.opName) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (f == "SUM") a.op = AOP_SUM;
            else if (f == "AVG") a.op = AOP_AVG;
            else if (f == "COUNT") a.op = AOP_COUNT;
            else if (f == "MIN") a.op = AOP_MIN;
            else if (f == "MAX") a.op = AOP_MAX;
            else { near = tk[i].text; return false; }
            // Skips the name and the parenthesis. The loop then steps over qualifiers, so for
            // t.price only price is kept as the operand.
            std::size_t k = i + 2;
            // The operand: a select-list column, perhaps qualified.
            while (k + 2 < tk.size() && tk[k + 1].text == ".") k += 2;
            if (k + 1 >= tk.size() || tk[k + 1].text != ")") { near = tk[k < tk.size() ? k : i].text; return false; }
            a.operand = identifierText(tk[k]);
            cl.aggs.push_back(std::move(a));
            i = k + 2;
            if (i < tk.size() && tk[i].text == ",") { i++; continue; }
            break;
        }
        if (i < tk.size() && tk[i].is("BY")) {
            i++;
            for (;;) {
                // Catches both a bare "by" and a trailing comma at the end of the statement.
                if (i >= tk.size()) { near = "by"; return false; }
                while (i + 2 < tk.size() && tk[i + 1].text == ".") i += 2;
                cl.byNames.push_back(identifierText(tk[i]));
                i++;
                if (i < tk.size() && tk[i].text == ",") { i++; continue; }
                break;
            }
        }
        out.push_back(std::move(cl));
    }
    return true;
}

} // namespace

// Returns false, with out untouched, when the statement is not a compute select for this function
// to handle. True means it was handled, even if it ended in an error.
bool runComputeSelect(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params, StmtOutcome& out)
{
    // A cursor's rows (kept by the server, not sent) have no compute
    // results: the clause stays a syntax error there.
    if (cx.defaultSink) return false;
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t at = 0;
    int depth = 0;
    // Only a COMPUTE outside parentheses counts. Zero can stand for "not found" because the
    // keyword is never accepted as the first token.
    for (std::size_t i = 0; i < tk.size() && !at; i++) {
        if (tk[i].text == "(") depth++;
        if (tk[i].text == ")") depth--;
        if (depth == 0 && i > 0 && tk[i].is("COMPUTE")) at = i;
    }
    if (!at) return false;
    std::vector<ComputeClause> clauses;
    std::string near;
    if (!parseClauses(tk, at, clauses, near)) {
        cx.message(MSG_SYNTAX, {near});
        out.status = DONE_ERROR;
        out.abortBatch = true;
        return true;
    }
    SqlStatement plain;
    plain.tokens.assign(tk.begin(), tk.begin() + static_cast<std::ptrdiff_t>(at));
    // Token offsets are taken relative to the first token, so the text is cut just before COMPUTE,
    // matching the shortened token list.
    plain.text = st.text.substr(0, tk[at].begin - tk[0].begin);
    ComputeSink sink(cx, clauses);
    RowSink* saved = cx.defaultSink;
    // The sink is a local object, so the context may point to it only while the select runs; the
    // old value is put back straight afterwards.
    cx.defaultSink = &sink;
    out = runPlainSelect(cx, plain, params);
    cx.defaultSink = saved;
    if (sink.failed_) {
        // Whatever the select reported is discarded, since it may not know that the sink rejected
        // a clause.
        out = StmtOutcome();
        out.status = DONE_ERROR;
        out.abortBatch = true;
        return true;
    }
    // A select that ended in an error gets no closing compute rows.
    if (!(out.status & DONE_ERROR)) sink.finish();
    // Counts only the query's own rows; compute rows are not included.
    out.count = sink.sent;
    cx.s.lastRowCount = sink.sent;
    return true;
}

} // namespace ts
