// User procedures: "create procedure" with its parameters, defaults and
// body, kept in the catalogue; a call binds the arguments to the
// parameters, runs the body with its own variables and hands back the
// return status and the output parameters. Also the conversion of values
// to declared types, shared by variables, parameters and convert().
#include "testserver/catalogue/Catalogue.h"
#include "testserver/sql/CommandFamilies.h"
#include "testserver/sql/Commands.h"
#include "testserver/catalogue/Messages.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace ts {

namespace {

// One declared parameter. runUserProcedure gives each of these a variable in the procedure's
// frame, in the same order, so an index into the parameters is also an index into the frame's
// variables.
struct ProcParam {
    std::string name;
    DeclaredType type;
    // Needed beside the value because "= NULL" is a valid default and leaves a null cell, which
    // looks the same as no default. A parameter left out of a call is refused only when this is
    // false.
    bool hasDefault = false;
    Cell defaultValue;
    bool output = false;
};

// The parsed form of a definition. It is not kept between calls: the catalogue holds the text, and
// runUserProcedure parses that text again for each call.
struct ProcDef {
    std::string name;
    std::vector<ProcParam> params;
    std::string body;
};

// The default of a parameter: a literal.
bool literalValue(const std::vector<SqlToken>& tk, std::size_t b, std::size_t e, Cell& out)
{
    // The tokens from b up to but not including e hold the literal. An empty range, as in "@p int
    // =" with nothing after it, is refused. A sign is stepped over only if a token follows it, and
    // takes effect only on a number: "-", "5" becomes "-5", while "+" adds nothing.
    if (b >= e) return false;
    bool negative = false;
    if ((tk[b].text == "-" || tk[b].text == "+") && b + 1 < e) {
        negative = tk[b].text == "-";
        b++;
    }
    const SqlToken& t = tk[b];
    if (t.kind == SqlToken::String || t.kind == SqlToken::Quoted) {
        out.kind = Cell::Text;
        out.s = unquoteString(t);
    } else if (t.kind == SqlToken::Number) {
        out = exactNumberCell((negative ? "-" : "") + t.text);
    } else if (t.is("NULL")) {
        out = Cell();
    } else if (t.kind == SqlToken::Word) {
        // An unquoted word is taken as a string, so "= abc" gives the same default as "= 'abc'".
        // NULL is tested before this, or it would become the text "NULL".
        out.kind = Cell::Text;
        out.s = t.text;
    } else {
        return false;
    }
    return true;
}

// Parses "create proc[edure] name [(] @p type [= default] [output], ... [)]
// [with recompile] as body"; false with the token near the fault.
bool parseDefinition(const std::string& text, const std::vector<SqlToken>& tk, ProcDef& def, std::string& near)
{
    std::size_t k = 2;
    if (k >= tk.size()) { near = tk.back().text; return false; }
    def.name = identifierText(tk[k]);
    // Only the last part of a dotted name is kept. For "db..p" the tokens are db, ".", "." and p:
    // the step of two lands on the second dot, and the extra step in the loop moves on to p.
    while (k + 2 < tk.size() && tk[k + 1].text == ".") {
        k += 2;
        if (tk[k].text == ".") k++;
        def.name = identifierText(tk[k]);
    }
    k++;
    // A group number after the name, as in "p;1", is stepped over and does not become part of the
    // name.
    if (k + 1 < tk.size() && tk[k].text == ";" && tk[k + 1].kind == SqlToken::Number) k += 2;
    std::size_t asAt = k;
    while (asAt < tk.size() && !tk[asAt].is("AS")) asAt++;
    if (asAt >= tk.size()) { near = tk.back().text; return false; }
    // The parameter list is the range from b up to e. The trailing "with recompile" is cut off
    // first, because the closing parenthesis can only be recognised once it is the last token of
    // the range.
    std::size_t b = k, e = asAt;
    if (e > b && tk[e - 1].is("RECOMPILE") && e - b >= 2 && tk[e - 2].is("WITH")) e -= 2;
    if (b < e && tk[b].text == "(" && tk[e - 1].text == ")") {
        b++;
        e--;
    }
    // Parameters, split at top-level commas.
    int depth = 0;
    std::size_t itemStart = b;
    // The loop runs one step past the last token, to i == e, so that the last parameter is closed
    // by the end of the range just as the others are by a comma. Commas inside parentheses do not
    // split: in "@a numeric(10,2), @b int" the depth is 1 at the first comma and 0 at the second.
    for (std::size_t i = b; i <= e; i++) {
        bool atEnd = i == e;
        if (!atEnd && tk[i].text == "(") depth++;
        if (!atEnd && tk[i].text == ")") depth--;
        if (!atEnd && !(depth == 0 && tk[i].text == ",")) continue;
        std::size_t ib = itemStart, ie = i;
        itemStart = i + 1;
        // An empty item is accepted only when the whole list is empty, as in "()" or no list at
        // all. After a trailing comma the fault is reported near AS, and between two commas near
        // the second one.
        if (ib == ie) {
            if (atEnd && ib == b) break;  // no parameters
            near = atEnd ? tk[asAt].text : tk[i].text;
            return false;
        }
        ProcParam p;
        if (tk[ib].kind != SqlToken::Variable || ie - ib < 2) { near = tk[ib].text; return false; }
        p.name = tk[ib].text;
        std::size_t te = ib + 1;
        int d = 0;
        // The type runs up to the first "=", OUTPUT or OUT outside parentheses. For "@a
        // varchar(10) = 'x' output" it is "varchar(10)", and the default and the output mark are
        // read from te onwards.
        while (te < ie && !(d == 0 && (tk[te].text == "=" || tk[te].is("OUTPUT") || tk[te].is("OUT")))) {
            if (tk[te].text == "(") d++;
            if (tk[te].text == ")") d--;
            te++;
        }
        // Token offsets count from the start of the text (blanks before
        // "create" included).
        std::string typeText = text.substr(tk[ib + 1].begin, tk[te - 1].end - tk[ib + 1].begin);
        std::string why;
        if (te == ib + 1 || !parseDeclaredType(typeText, p.type, why)) { near = typeText; return false; }
        p.type.nullable = true;
        std::size_t q = te;
        if (q < ie && tk[q].text == "=") {
            std::size_t ve = q + 1;
            while (ve < ie && !(tk[ve].is("OUTPUT") || tk[ve].is("OUT"))) ve++;
            if (!literalValue(tk, q + 1, ve, p.defaultValue)) { near = "="; return false; }
            // The default is converted here, once, so that the frame variable can later take it
            // over unchanged and already in the declared type.
            p.defaultValue = coerceValue(p.defaultValue, p.type);
            p.hasDefault = true;
            q = ve;
        }
        if (q < ie && (tk[q].is("OUTPUT") || tk[q].is("OUT"))) {
            p.output = true;
            q++;
        }
        // Tokens left over after type, default and output mark are a syntax error, so "@a int
        // output 5" is refused near "5".
        if (q != ie) { near = tk[q].text; return false; }
        def.params.push_back(std::move(p));
        if (atEnd) break;
    }
    def.body = text.substr(tk[asAt].end - tk[0].begin);
    return true;
}

// Leaves text untouched and returns false when the name has no row. Callers also use it as a plain
// test of whether the procedure exists. The column's text belongs to the statement, so it is
// copied before the finalize.
bool loadDefinition(sqlite3* db, const std::string& name, std::string& text)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT definition FROM tds_procedures WHERE name = ?1", -1, &st, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    bool found = sqlite3_step(st) == SQLITE_ROW;
    if (found) text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return found;
}

// For errors that end the whole batch: the message goes to the client first, then the outcome
// tells the caller to stop. Errors that let the batch go on build their own outcome with
// abortBatch left alone.
StmtOutcome failed(ExecContext& cx, int32_t number, std::initializer_list<std::string> args)
{
    cx.message(number, args);
    StmtOutcome o;
    o.status = DONE_ERROR;
    o.abortBatch = true;
    return o;
}

// A procedure's transaction mode: "chained", "unchained" or "anymode" (one
// stored before modes were kept runs in either).
std::string procedureMode(sqlite3* db, const std::string& name)
{
    std::string mode = "anymode";
    if (sqlite3_stmt* q = keptQuery(db, "SELECT mode FROM tds_procedure_modes WHERE name = ?1")) {
        sqlite3_bind_text(q, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(q) == SQLITE_ROW) mode = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        finishQuery(db, q);
    }
    return mode;
}

// Replaces the row if the procedure already has a mode, so it serves both createProcedure and a
// later change through spProcXMode. The mode is not checked here; callers pass one of the three
// known words.
bool setProcedureMode(sqlite3* db, const std::string& name, const std::string& mode)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO tds_procedure_modes VALUES (?1, ?2)", -1, &st, nullptr) !=
        SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, mode.c_str(), -1, SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}

} // namespace

// Everything that can refuse the definition, that is syntax, an existing name and the check of the
// body, comes before the insert, so a refused procedure leaves no row behind.
StmtOutcome createProcedure(ExecContext& cx, const std::string& text, const std::vector<SqlToken>& tokens)
{
    ProcDef def;
    std::string near;
    if (!parseDefinition(text, tokens, def, near)) return failed(cx, MSG_SYNTAX, {near});
    std::string existing;
    if (loadDefinition(cx.s.db, def.name, existing)) return failed(cx, MSG_OBJECT_EXISTS, {def.name});
    if (procedureBodyRefused(cx, tokens)) {
        StmtOutcome o;
        o.status = DONE_ERROR;
        return o;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(cx.s.db, "INSERT INTO tds_procedures VALUES (?1, ?2)", -1, &st, nullptr) != SQLITE_OK)
        return storageError(cx, sqlite3_errcode(cx.s.db), sqlite3_errmsg(cx.s.db));
    // The text is stored from its first token. When runUserProcedure parses it again, token
    // offsets and offsets into the text therefore agree, and the body is cut right after AS.
    std::size_t from = tokens.front().begin;
    std::string stored = text.substr(from);
    sqlite3_bind_text(st, 1, def.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, stored.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return storageError(cx, rc, sqlite3_errmsg(cx.s.db));
    // The procedure belongs to its creator, and runs in the transaction
    // mode it was made in.
    noteTableOwner(cx.s.db, def.name, cx.s.uid);
    if (!setProcedureMode(cx.s.db, def.name, cx.s.opt.chained ? "chained" : "unchained"))
        return storageError(cx, sqlite3_errcode(cx.s.db), sqlite3_errmsg(cx.s.db));
    return {};
}

// A wrong owner and an unknown name give the same message. The batch goes on after it, since
// abortBatch is not set here.
StmtOutcome dropProcedure(ExecContext& cx, const std::string& owner, const std::string& name)
{
    std::string existing;
    if (!ownerNamesTable(cx.s.db, owner, name, cx.s.uid) || !loadDefinition(cx.s.db, name, existing)) {
        cx.message(MSG_CANNOT_DROP, {"procedure", name});
        StmtOutcome o;
        o.status = DONE_ERROR;
        return o;
    }
    sqlite3_stmt* st = nullptr;
    for (const char* sql : {"DELETE FROM tds_procedures WHERE name = ?1", "DELETE FROM tds_procedure_modes WHERE name = ?1"}) {
        if (sqlite3_prepare_v2(cx.s.db, sql, -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
        }
        // A failed prepare sets st to null, and finalizing null does nothing, so this line suits
        // both cases and must stay outside the if.
        sqlite3_finalize(st);
    }
    noteTableOwner(cx.s.db, name, 1);
    return {};
}

// Returns false only when no procedure of that name is stored, so that the caller can look
// elsewhere. Every refusal returns true, with the error already sent and outcome filled in.
bool runUserProcedure(ExecContext& cx, const std::string& name, const std::vector<Param>& args, int& returnStatus,
                      StmtOutcome& outcome)
{
    std::string text;
    if (!loadDefinition(cx.s.db, name, text)) return false;
    std::vector<SqlToken> tokens;
    std::size_t errAt = 0;
    ProcDef def;
    std::string near;
    if (!tokenizeSql(text, tokens, errAt) || !parseDefinition(text, tokens, def, near)) {
        outcome = failed(cx, MSG_SYNTAX, {near});
        return true;
    }
    const std::string mode = procedureMode(cx.s.db, name);
    // A procedure bound to one mode runs only in a session of that mode. With mode "chained" and
    // the session's chained option off, the test reads true != false and the call is refused;
    // "anymode" skips the comparison.
    if (mode != "anymode" && (mode == "chained") != cx.s.opt.chained) {
        cx.message(mode == "chained" ? MSG_CHAINED_PROCEDURE : MSG_UNCHAINED_PROCEDURE, {name});
        outcome.status = DONE_ERROR;
        returnStatus = -6;
        return true;
    }
    Frame frame;
    std::vector<bool> supplied(def.params.size(), false);
    std::vector<int> argOf(def.params.size(), -1);
    for (const ProcParam& p : def.params) {
        Variable& v = frame.add(p.name, p.type);
        v.output = p.output;
        if (p.hasDefault) v.value = p.defaultValue;
    }
    // Counts the unnamed arguments, which fill the parameters from the left. With @a, @b and @c
    // declared, the call "1, @c = 3" fills indexes 0 and 2; @b then needs a default, or the check
    // after the loop refuses the call.
    std::size_t positional = 0;
    bool named = false;
    // The status of a call that fails before its body runs: the refusals below return with it in
    // place. Once the body has run it is replaced by the status set there.
    returnStatus = -6;
    for (std::size_t i = 0; i < args.size(); i++) {
        const Param& a = args[i];
        std::size_t at = def.params.size();
        if (a.name.empty() && named) {
            // After "@name = value" every parameter is passed by name.
            outcome = failed(cx, MSG_NAMED_AFTER, {std::to_string(i + 1)});
            return true;
        }
        named = named || !a.name.empty();
        if (a.name.empty()) {
            at = positional++;
            if (at >= def.params.size()) {
                outcome = failed(cx, MSG_TOO_MANY_ARGS, {def.name});
                return true;
            }
        } else {
            // An argument name is accepted with or without its "@" and in either case of letters.
            // If nothing matches, at keeps the value set above, one past the last parameter, and
            // the call is refused.
            std::string n = a.name[0] == '@' ? a.name : "@" + a.name;
            for (std::size_t k = 0; k < def.params.size(); k++)
                if (strcasecmp(def.params[k].name.c_str(), n.c_str()) == 0) at = k;
            if (at >= def.params.size()) {
                outcome = failed(cx, MSG_NOT_A_PARAM, {n, def.name});
                return true;
            }
        }
        supplied[at] = true;
        // Remembers which argument filled the parameter. Later this tells whether the caller
        // marked it as output and gives the caller's order; -1 means that no argument was given.
        argOf[at] = static_cast<int>(i);
        if (!coerceChecked(a.value, def.params[at].type, frame.vars[at].value)) {
            outcome = overflowError(cx, a.value, def.params[at].type);
            return true;
        }
    }
    for (std::size_t k = 0; k < def.params.size(); k++)
        if (!supplied[k] && !def.params[k].hasDefault) {
            outcome = failed(cx, MSG_PARAM_NOT_SUPPLIED, {def.name, def.params[k].name});
            return true;
        }
    // Another user's procedure runs when its EXECUTE was granted; inside it
    // the objects of its owner need no check.
    const int owner = tableOwner(cx.s.db, name);
    if (executeRefused(cx, name, owner, outcome)) return true;
    // The body runs in a context of its own on the same session and writer. Its variables are
    // those of the frame, not the caller's, while changes to the session itself are seen by both
    // and must be put back below.
    ExecContext inner(cx.s, cx.tw);
    inner.frame = &frame;
    inner.scope = Scope::Procedure;
    inner.depth = cx.depth + 1;
    inner.chainOwner = owner;
    inner.markers = nullptr;
    // Depth 16 still runs and 17 is refused, which stops a procedure that calls itself without
    // end.
    if (inner.depth > 16) {
        outcome = failed(cx, MSG_NESTING, {"16"});
        return true;
    }
    // Temporary tables the procedure makes are dropped when it exits; a
    // transaction count other than at its start is reported (266).
    TemporaryTablesOfRun temporaries(cx.s.db, cx.s.spid, def.body);
    int tranBefore = cx.s.tranCount;
    // @@nestlevel and @@procid while the body runs: this procedure's.
    struct Nesting {
        SessionState& s;
        int level, id;
        // Puts the caller's values back on every way out of the function, an exception included.
        // The object must be made before the two session fields are set below, because it takes
        // its copies when it is made.
        ~Nesting()
        {
            s.nestLevel = level;
            s.procId = id;
        }
    } nesting{cx.s, cx.s.nestLevel, cx.s.procId};
    cx.s.nestLevel = inner.depth;
    // The id is derived from the row, so rowid 3 gives 32000048. It is 0 if the row is not found.
    if (sqlite3_stmt* q = keptQuery(cx.s.db, "SELECT 32000000 + rowid * 16 FROM tds_procedures WHERE name = ?1")) {
        sqlite3_bind_text(q, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        cx.s.procId = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int(q, 0) : 0;
        finishQuery(cx.s.db, q);
    }
    // The set options the body changes are its own: the caller's come back
    // when it exits, as Adaptive Server restores them.
    const SessionOptions optionsBefore = cx.s.opt;
    runStatements(inner, def.body, false);
    // Must come before the transaction count is compared. That test reads the chained option, and
    // it is the caller's setting that counts there, not one the body may have changed.
    cx.s.opt = optionsBefore;
    temporaries.dropNew();
    // (In chained mode the procedure's first statement may begin the
    // transaction, as any statement does: not reported.)
    if ((cx.s.tranCount < tranBefore || (cx.s.tranCount > tranBefore && !cx.s.opt.chained)) && !cx.stopped())
        cx.message(MSG_TRAN_COUNT, {std::to_string(tranBefore), std::to_string(cx.s.tranCount)});
    returnStatus = inner.returnStatus;
    // Output parameters: those the caller marked as output and the
    // procedure declares as output, in the caller's order, with the
    // procedure's declared types.
    std::vector<std::pair<int, std::size_t>> order;
    for (std::size_t k = 0; k < def.params.size(); k++)
        if (argOf[k] >= 0 && def.params[k].output && (args[static_cast<std::size_t>(argOf[k])].status & 1))
            order.emplace_back(argOf[k], k);
    std::sort(order.begin(), order.end());
    for (const auto& pr : order) {
        const Param& a = args[static_cast<std::size_t>(pr.first)];
        Param out;
        out.name = a.name.empty() ? def.params[pr.second].name : a.name;
        out.status = 1;
        out.declared = def.params[pr.second].type;
        out.hasDeclared = true;
        // Read from the frame after the body has run, so it is the last value the body gave the
        // variable, or the argument as passed if it was never changed.
        out.value = frame.vars[pr.second].value;
        out.source = a.source;
        outcome.outputs.push_back(std::move(out));
    }
    return true;
}

DeclaredType declaredTypeOfParam(const Param& p)
{
    // A type stated outright is preferred; otherwise one is worked out from the wire type, length,
    // precision and scale.
    if (p.hasDeclared) return p.declared;
    return declaredTypeOfFormat(p.type, p.maxLength, p.precision, p.scale, 0);
}

StmtOutcome storageError(ExecContext& cx, int rc, const std::string& msg)
{
    // The outcome is that of storageFailure, except that the batch is told to go on.
    StmtOutcome o = storageFailure(cx, rc, msg, false, "");
    o.abortBatch = false;
    return o;
}

namespace {

// The text form used when a value becomes a string. A real number is written with up to 15
// significant digits, so 0.1 gives "0.1" and not the longer digits of its binary form. A null
// gives an empty string.
std::string cellText(const Cell& v)
{
    switch (v.kind) {
    case Cell::Int: return std::to_string(v.i);
    case Cell::Real: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", v.d);
        return buf;
    }
    case Cell::Text: case Cell::Blob: return v.s;
    default: return {};
    }
}

} // namespace

namespace {

// Whether a value lies in the range of an integer type (tinyint 0 to 255,
// smallint, int, bigint and their unsigned forms); a fraction is dropped.
bool integerFits(const Cell& v, const DeclaredType& t)
{
    const bool wide = t.length == 8;
    // Length 1 starts at 0 in either family, since tinyint has no sign. For example, -1 is refused
    // for tinyint but fits smallint, whose length is 2.
    const double lo = t.family == Family::UInt || t.length == 1 ? 0.0
                      : t.length == 2                           ? -32768.0
                      : t.length == 4                           ? -2147483648.0
                                                                : -9223372036854775808.0;
    const double hi = t.length == 1   ? 255.0
                      : t.length == 2 ? (t.family == Family::UInt ? 65535.0 : 32767.0)
                      : t.length == 4 ? (t.family == Family::UInt ? 4294967295.0 : 2147483647.0)
                                      : (t.family == Family::UInt ? 18446744073709551615.0 : 9223372036854775807.0);
    switch (v.kind) {
    // A cell holds a signed 64-bit integer, so any value fits bigint and only the sign matters for
    // its unsigned form. The bounds as doubles are compared only for the narrower types, where
    // they are exact.
    case Cell::Int: return wide ? t.family != Family::UInt || v.i >= 0 : v.i >= lo && v.i <= hi;
    // The fraction goes first, so 255.9 fits tinyint as 255. For 8 bytes the upper test is strict,
    // because 9223372036854775807 as a double rounds up to 2^63, which is already too large.
    case Cell::Real: return std::trunc(v.d) >= lo && (wide ? std::trunc(v.d) < hi : std::trunc(v.d) <= hi);
    case Cell::Text: {
        const double d = std::strtod(v.s.c_str(), nullptr);
        if (!wide) return std::trunc(d) >= lo && std::trunc(d) <= hi;
        // Past 2^53 a double is not exact: a bigint's bounds by their digits.
        errno = 0;
        if (t.family == Family::UInt) {
            // strtoull accepts a minus sign and wraps the value round instead of reporting ERANGE,
            // so negative numbers are refused here. "-0" passes, as its value is 0.
            if (v.s.find('-') != std::string::npos && std::trunc(d) != 0) return false;
            std::strtoull(v.s.c_str(), nullptr, 10);
        } else {
            std::strtoll(v.s.c_str(), nullptr, 10);
        }
        return errno != ERANGE;
    }
    default: return true;
    }
}

} // namespace

// Like coerceValue, but says whether the value fitted. The result is written to out in both cases,
// so a caller must look at the return value before using it.
bool coerceChecked(const Cell& v, const DeclaredType& t, Cell& out)
{
    out = coerceValue(v, t);
    if (v.kind == Cell::Null) return true;
    // The original value is tested, not the converted one: the text "99999999999999999999" is
    // already clamped to the largest 64-bit integer in out and would look like a valid bigint.
    if (t.family == Family::Int || t.family == Family::UInt) return integerFits(v, t);
    if (v.kind == Cell::Text && (t.family == Family::DateTime || t.family == Family::SmallDateTime ||
                                 t.family == Family::Date)) {
        std::string held;
        return fitDateTime(t, v.s, held) != DateFit::Overflow;
    }
    if (!isExactFamily(t.family)) return true;
    Cell ignored;
    // When the value was too large, coerceValue left it as it was, so fitting it a second time
    // overflows again and shows the fault. A value that was fitted passes.
    return fitExactNumber(out, t, ignored) != FitResult::Overflow;
}

// Converts without reporting anything; callers that must refuse a value out of range use
// coerceChecked. A null stays null for every type.
Cell coerceValue(const Cell& v, const DeclaredType& t)
{
    if (v.kind == Cell::Null) return v;
    Cell c;
    switch (t.family) {
    case Family::Int: case Family::UInt: case Family::Bit:
        c.kind = Cell::Int;
        // Integers are not narrowed to the declared length here: 300 for tinyint stays 300. A real
        // loses its fraction towards zero, so 2.9 becomes 2.
        if (v.kind == Cell::Int) c.i = v.i;
        else if (v.kind == Cell::Real) c.i = static_cast<int64_t>(v.d);
        else c.i = std::strtoll(v.s.c_str(), nullptr, 10);
        // Any integer other than zero becomes 1, so 7 is stored as 1.
        if (t.family == Family::Bit) c.i = c.i != 0;
        return c;
    case Family::Float:
        c.kind = Cell::Real;
        c.d = v.kind == Cell::Int ? static_cast<double>(v.i) : v.kind == Cell::Real ? v.d : std::strtod(v.s.c_str(), nullptr);
        return c;
    case Family::Numeric: case Family::Decimal: case Family::Money: case Family::SmallMoney: {
        // Rounded to the scale; a value too large for the precision is
        // refused by coerceChecked and kept as it is here.
        Cell n = v.kind == Cell::Text ? exactNumberCell(v.s) : v;
        if (fitExactNumber(n, t, c) == FitResult::Overflow) return n;
        return c;
    }
    case Family::Char: case Family::VarChar: case Family::Text: case Family::UniChar: case Family::UniVarChar:
    case Family::UniText: {
        c.kind = Cell::Text;
        c.s = cellText(v);
        // Cut to the declared length on a whole character (a byte is a
        // character under a single-byte character set).
        const bool singleByte = valueOptions().singleByteChars;
        if (t.family == Family::Char || t.family == Family::VarChar)
            c.s.resize(singleByte ? utf8CutChars(c.s, t.length) : utf8Cut(c.s, t.length));
        else if (t.family == Family::UniChar || t.family == Family::UniVarChar) c.s.resize(utf8CutUnits(c.s, t.length));
        // A fixed-length value is blank-padded to its length (bytes of
        // char, UTF-16 units of unichar).
        if (t.family == Family::Char) {
            // Counts what the declared length counts: bytes, or under a single-byte character set
            // characters, by skipping UTF-8 continuation bytes. "né" is three bytes, so char(5)
            // gets two blanks by bytes and three by characters.
            std::size_t have = c.s.size();
            if (singleByte)
                have = static_cast<std::size_t>(std::count_if(c.s.begin(), c.s.end(), [](char ch) {
                    return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                }));
            if (have < t.length) c.s.append(t.length - have, ' ');
        }
        if (t.family == Family::UniChar) {
            // Counts UTF-16 units from the UTF-8 lead bytes. A lead byte of 0xF0 or more starts a
            // character that takes a surrogate pair, so it counts as two. One such character and
            // "a" make 3 units, and unichar(4) gets one blank.
            std::size_t units = 0;
            for (std::size_t i = 0; i < c.s.size(); i++) {
                const auto b = static_cast<unsigned char>(c.s[i]);
                if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
            }
            if (units < t.length) c.s.append(t.length - units, ' ');
        }
        return c;
    }
    case Family::Binary: case Family::VarBinary: case Family::Image: case Family::Timestamp:
        c.kind = Cell::Blob;
        c.s = v.kind == Cell::Blob || v.kind == Cell::Text ? v.s : cellText(v);
        // Longer values are cut to the declared length; image is exempt and keeps all its bytes.
        if (t.family != Family::Image && c.s.size() > t.length) c.s.resize(t.length);
        return c;
    case Family::DateTime: case Family::SmallDateTime: case Family::Date: case Family::Time: {
        int32_t days = 0, ticks = 0;
        c.kind = Cell::Text;
        // bigdatetime and bigtime keep their microseconds.
        const bool micro = t.name == "bigdatetime" || t.name == "bigtime";
        // Must be tried before the general parse below, which goes through days and ticks and
        // would lose the microseconds.
        if (micro && v.kind == Cell::Text && microsecondText(v.s, t.name == "bigtime", c.s)) return c;
        if (v.kind == Cell::Text && parseDateTimeText(v.s, days, ticks)) {
            std::string f = formatDateTime(days, ticks);
            // The formatted text has the date in its first 10 characters and the time from
            // position 11, after a separator, so the date and time types each take their part of
            // it.
            c.s = t.family == Family::Date ? f.substr(0, 10) : t.family == Family::Time ? f.substr(11) : f;
        } else {
            c.s = cellText(v);
        }
        return c;
    }
    }
    return v;
}

// With a name and a mode it sets the mode; without a mode it lists the mode of the named
// procedure, or of all when the name is missing or null. It returns true in every case, and
// returnStatus is 1 for an unknown name or a bad mode.
bool spProcXMode(ExecContext& cx, const std::vector<Param>& args, int& returnStatus, StmtOutcome& outcome)
{
    auto text = [](const Param& p) { return p.value.kind == Cell::Int ? std::to_string(p.value.i) : p.value.s; };
    const std::string name = !args.empty() && args[0].value.kind != Cell::Null ? text(args[0]) : "";
    std::string unused;
    if (!name.empty() && !loadDefinition(cx.s.db, name, unused)) {
        cx.message(MSG_NO_SUCH_OBJECT, {});
        returnStatus = 1;
        return true;
    }
    if (args.size() >= 2 && args[1].value.kind != Cell::Null) {
        std::string mode = text(args[1]);
        // Lowered before it is compared and stored, because procedureMode's callers compare with
        // the lower-case words exactly.
        for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (mode != "chained" && mode != "unchained" && mode != "anymode") {
            cx.message(MSG_PROCXMODE_VALUE, {});
            returnStatus = 1;
            return true;
        }
        if (!setProcedureMode(cx.s.db, name, mode)) {
            outcome = storageError(cx, sqlite3_errcode(cx.s.db), sqlite3_errmsg(cx.s.db));
            returnStatus = 1;
            return true;
        }
        returnStatus = 0;
        return true;
    }
    // The modes as the server shows them, of the one procedure or of all.
    sqlite3_stmt* st = nullptr;
    // A parameter that is not bound is NULL in SQLite, so without a name the condition "?1 IS
    // NULL" lets every procedure through. The left joins keep procedures that have no recorded
    // owner or user, and those are shown as dbo.
    if (sqlite3_prepare_v2(cx.s.db,
                           "SELECT p.name, coalesce(u.name, 'dbo') FROM tds_procedures p LEFT JOIN tds_owners o ON"
                           " o.table_name = p.name LEFT JOIN sysusers u ON u.uid = o.uid WHERE ?1 IS NULL OR"
                           " p.name = ?1 ORDER BY p.name",
                           -1, &st, nullptr) != SQLITE_OK) {
        outcome = storageError(cx, sqlite3_errcode(cx.s.db), sqlite3_errmsg(cx.s.db));
        return true;
    }
    if (!name.empty()) sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::vector<Cell>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<Cell>& row = rows.emplace_back(3);
        for (int c = 0; c < 2; c++) {
            row[static_cast<std::size_t>(c)].kind = Cell::Text;
            row[static_cast<std::size_t>(c)].s = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        }
        const std::string mode = procedureMode(cx.s.db, row[0].s);
        row[2].kind = Cell::Text;
        row[2].s = mode == "chained" ? "Chained" : mode == "unchained" ? "Unchained" : "Any Mode";
    }
    sqlite3_finalize(st);
    std::vector<WireColumn> cols;
    for (const char* heading : {"procedure name", "user name", "transaction mode"}) {
        DeclaredType t;
        std::string why;
        parseDeclaredType("varchar(255)", t, why);
        WireColumn c = wireColumnFor(t, TypeCaps());
        c.name = c.label = heading;
        cols.push_back(std::move(c));
    }
    const int32_t n = cx.resultSet(cols, rows);
    // The row count goes out with DONE_MORE, because the procedure's own completion still follows
    // this result set.
    cx.done(TOK_DONEINPROC, DONE_MORE | DONE_COUNT, n);
    returnStatus = 0;
    return true;
}

} // namespace ts
