// The session's settings: "set" options, "use" of a database, and the
// options command.
#include "testserver/sql/CommandFamilies.h"

#include "testserver/features/Dtm.h"
#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/CatalogProcedures.h"
#include "testserver/catalogue/Messages.h"
#include "testserver/storage/Locks.h"
#include "testserver/storage/Undo.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

namespace ts {

// Switches the session to another database and tells the client twice: an environment change
// carrying the new and old names, then a message. Exactly two tokens are taken, and the second may
// not be an operator. The name is looked up before anything is written, so a failed "use" leaves
// the session in the database it had.
StmtOutcome doUse(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    if (st.tokens.size() != 2 || st.tokens[1].kind == SqlToken::Op) return syntaxError(cx, st.tokens.back().text);
    std::string name = identifierText(st.tokens[1]);
    StmtOutcome o;
    if (!Catalogue::databaseExists(cx.s.db, name)) {
        cx.message(MSG_NO_DATABASE, {name});
        o.status = DONE_ERROR;
        // Statements later in the batch were written for the database that was not found, so the
        // batch is marked to stop rather than run them in the previous one.
        o.abortBatch = true;
        return o;
    }
    // Copied before the assignment below overwrites it, because the environment change reports
    // both names.
    std::string old = cx.s.database;
    cx.s.database = name;
    cx.tw.envChange(ENV_DATABASE, name, old);
    cx.message(MSG_DB_CHANGED, {name});
    return o;
}

namespace {

// Reads ON or OFF at token index at. An index past the end gives false, so callers need not test
// the length first. value is written only on success, which lets doSet pass a session field
// directly: a bad word leaves the field as it was. Tokens after at are not looked at.
bool onOff(const SqlStatement& st, std::size_t at, bool& value)
{
    if (at >= st.tokens.size()) return false;
    if (st.tokens[at].is("ON")) { value = true; return true; }
    if (st.tokens[at].is("OFF")) { value = false; return true; }
    return false;
}

// Options of "set" the server has that change nothing the test server
// does.
bool isKnownSetOption(const std::string& upper)
{
    // The comparison is exact, so the caller passes the name in upper case. doSet asks only after
    // its own branches have failed to match, so a name listed here that also has a branch, such as
    // NOCOUNT, is handled there. TRANSACTION gets this far only when it is not followed by
    // ISOLATION LEVEL and a value.
    static const char* const kOptions[] = {
        "ANSI_PERMISSIONS", "ARITHABORT", "ARITHIGNORE", "CHAR_CONVERT", "CLIENTAPPLNAME", "CLIENTHOSTNAME",
        "CLIENTNAME", "CLOSE", "CURSOR", "DELAYED_COMMIT", "FIPSFLAGGER", "FLUSHMESSAGE",
        "FORCEPLAN", "IDENTITY_INSERT", "LANGUAGE", "OFFSETS", "PROCID", "PROC_RETURN_STATUS",
        "QUOTED_IDENTIFIER", "SELF_RECURSION", "STATEMENT_CACHE",
        "TABLE", "TRANSACTIONAL_RPC", "PLAN", "ROLE", "SORT_RESOURCES", "EXPORT_OPTIONS", "BUILTIN_DATE_STRINGS",
        "TRANSACTION", "ISOLATION", "REPLICATION", "LOCK", "NOCOUNT", "FMTONLY"};
    for (const char* o : kOptions)
        if (upper == o) return true;
    return false;
}

// The value an option takes from token k: a number, a word or a string,
// or the value of a variable in scope.
bool optionValue(ExecContext& cx, const SqlToken& t, std::string& out)
{
    if (t.kind == SqlToken::Variable) {
        // With no frame there are no variables to find, which ends the same way as an unknown
        // name: false, and a syntax error from doSet.
        Variable* v = cx.frame ? cx.frame->find(t.text) : nullptr;
        if (!v || v->value.kind == Cell::Null) return false;
        // An Int cell is turned into decimal text so that numbers and variables share one path:
        // wholeNumber reads it back.
        out = v->value.kind == Cell::Int ? std::to_string(v->value.i) : v->value.s;
        return true;
    }
    if (t.kind == SqlToken::String) {
        out = unquoteString(t);
        return true;
    }
    if (t.kind == SqlToken::Number || t.kind == SqlToken::Word) {
        // The case is kept as typed; a caller that compares words must fold it, as DATEFORMAT
        // does.
        out = t.text;
        return true;
    }
    return false;
}

// True only if the whole text is a decimal number: strtol must consume something and stop at the
// terminator. "12" passes, while "12a" and "" fail. A sign is accepted, so "-5" gives -5 and the
// range is left to the caller. v is overwritten even on failure.
bool wholeNumber(const std::string& text, long& v)
{
    char* end = nullptr;
    v = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0';
}

} // namespace

// Runs one "set" statement. Token 1 names the option and token 2 starts its argument; the length
// test at the top lets the branches read tk[2] freely. An accepted option ends at setValueOptions,
// which is handed the current value settings, while errors return before it.
StmtOutcome doSet(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() < 3) return syntaxError(cx, tk.back().text);
    if (tk[1].kind == SqlToken::Variable) {
        // "set @a = expr" assigns as "select @a = expr" does, without a count.
        StmtOutcome o = selectIntoVariables(cx, st, params);
        o.hasCount = false;
        return o;
    }
    std::string opt = tk[1].upper();
    // A reference, so the branches change the session itself. The lock wait and the
    // identity_insert tables sit directly on cx.s instead; the wait is in milliseconds, so "set
    // lock wait 5" stores 5000, "nowait" 0, and "wait" without a number -1.
    SessionOptions& o = cx.s.opt;
    bool flag = false;
    StmtOutcome out;
    if (opt == "CURSOR") return setCursorRows(cx, st);
    if (opt == "CHAINED") {
        if (!onOff(st, 2, flag)) return syntaxError(cx, tk[2].text);
        // Only a real change is refused inside a transaction: with chained on, "set chained on"
        // still passes and "set chained off" gets the message. The value goes through flag because
        // this comparison needs the old setting.
        if (cx.s.tranCount > 0 && flag != o.chained) {
            cx.message(MSG_CHAINED_IN_TRAN, {});
            out.status = DONE_ERROR;
            return out;
        }
        o.chained = flag;
    } else if (opt == "ANSINULL") {
        if (!onOff(st, 2, o.ansiNull)) return syntaxError(cx, tk[2].text);
    } else if (opt == "QUOTED_IDENTIFIER") {
        if (!onOff(st, 2, o.quotedIdentifiers)) return syntaxError(cx, tk[2].text);
    } else if (opt == "NOCOUNT") {
        if (!onOff(st, 2, o.noCount)) return syntaxError(cx, tk[2].text);
    } else if (opt == "NOEXEC") {
        // The length is tested before onOff, so a statement with extra tokens fails without having
        // changed the option.
        if (tk.size() != 3 || !onOff(st, 2, o.noExec)) return syntaxError(cx, tk.back().text);
    } else if (opt == "PARSEONLY") {
        if (tk.size() != 3 || !onOff(st, 2, o.parseOnly)) return syntaxError(cx, tk.back().text);
    } else if (opt == "SHOWPLAN" || opt == "STATISTICS") {
        // Their reports (the plan, the reads and times of each statement)
        // are not made here: the option is refused rather than ignored.
        cx.message(MSG_OPTION_NOT_SERVED, {tk[1].text + (opt == "STATISTICS" && tk.size() > 3 ? " " + tk[2].text : "")});
        out.status = DONE_ERROR;
        return out;
    } else if (opt == "FMTONLY") {
        if (!onOff(st, 2, o.formatOnly)) return syntaxError(cx, tk[2].text);
    } else if (opt == "TEXTSIZE" || opt == "ROWCOUNT") {
        // A number, or a variable that holds one.
        std::string text;
        long v = 0;
        if (tk.size() != 3 || (tk[2].kind != SqlToken::Number && tk[2].kind != SqlToken::Variable) ||
            !optionValue(cx, tk[2], text) || !wholeNumber(text, v))
            return syntaxError(cx, tk[2].text);
        // Zero or less selects the default of 32768 for textsize and is stored as 0 for rowcount,
        // so a variable holding -5 gives 32768 or 0.
        if (opt == "TEXTSIZE") o.textSize = v > 0 ? static_cast<uint32_t>(v) : 32768;
        else o.rowCountLimit = v > 0 ? v : 0;
    } else if (opt == "DATEFORMAT") {
        // set dateformat {mdy | dmy | ymd | ydm | myd | dym}: the order of a
        // date text's numeric parts.
        static const struct {
            const char* name;
            DateOrder order;
        } kOrders[] = {{"mdy", DateOrder::MDY}, {"dmy", DateOrder::DMY}, {"ymd", DateOrder::YMD},
                       {"ydm", DateOrder::YDM}, {"myd", DateOrder::MYD}, {"dym", DateOrder::DYM}};
        std::string text;
        if (tk.size() != 3 || !optionValue(cx, tk[2], text)) return syntaxError(cx, tk[2].text);
        // The table holds lower case names, so "DMY" must be folded to match. The cast to unsigned
        // char is needed because tolower is undefined for negative char values.
        for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        bool known = false;
        for (const auto& k : kOrders)
            if (text == k.name) {
                o.values.dateOrder = k.order;
                known = true;
            }
        if (!known) return syntaxError(cx, tk[2].text);
    } else if (opt == "DATEFIRST") {
        // set datefirst n: the week starts on day n (1 Monday to 7 Sunday).
        std::string text;
        long v = 0;
        // wholeNumber must come before the range tests, since it fills v. 0 and 8 are syntax
        // errors and leave firstDay unchanged.
        if (tk.size() != 3 || !optionValue(cx, tk[2], text) || !wholeNumber(text, v) || v < 1 || v > 7)
            return syntaxError(cx, tk[2].text);
        o.values.firstDay = static_cast<int>(v);
    } else if (opt == "ARITHABORT") {
        // set arithabort [arith_overflow | numeric_truncation] {on | off}:
        // without a kind, both.
        bool overflow = true, truncation = true;
        // at is the index where ON or OFF must stand, and it must be the last token. In "set
        // arithabort numeric_truncation off" at becomes 3 and overflow false, so only
        // truncationFails is cleared.
        std::size_t at = 2;
        if (tk[2].is("ARITH_OVERFLOW")) truncation = false, at = 3;
        else if (tk[2].is("NUMERIC_TRUNCATION")) overflow = false, at = 3;
        if (tk.size() != at + 1 || !onOff(st, at, flag)) return syntaxError(cx, tk.back().text);
        if (overflow) o.values.overflowAborts = flag;
        if (truncation) o.values.truncationFails = flag;
    } else if (opt == "ARITHIGNORE") {
        // set arithignore [arith_overflow] {on | off}
        std::size_t at = tk[2].is("ARITH_OVERFLOW") ? 3 : 2;
        if (tk.size() != at + 1 || !onOff(st, at, o.values.overflowIgnored)) return syntaxError(cx, tk.back().text);
    } else if (opt == "STRING_RTRUNCATION") {
        if (tk.size() != 3 || !onOff(st, 2, o.values.stringTruncationFails)) return syntaxError(cx, tk.back().text);
    } else if (opt == "LOCK") {
        // set lock wait [seconds] | set lock nowait
        if (tk[2].is("NOWAIT")) cx.s.lockWaitMs = 0;
        else if (!tk[2].is("WAIT")) return syntaxError(cx, tk[2].text);
        else if (tk.size() > 3 && tk[3].kind == SqlToken::Number) cx.s.lockWaitMs = std::strtol(tk[3].text.c_str(), nullptr, 10) * 1000;
        else cx.s.lockWaitMs = -1;
    } else if (opt == "IDENTITY_INSERT") {
        // set identity_insert t on|off
        std::size_t k = 2;
        while (k + 2 < tk.size() && tk[k + 1].text == ".") k += tk[k + 2].text == "." ? 3 : 2;
        // k now stands on the last part of a dotted name. For "db.owner.t on" it moves 2, 4, 6;
        // for "db..t on" the empty owner makes it jump from 2 to 5. ON or OFF must follow at k +
        // 1.
        if (k + 1 >= tk.size() || !onOff(st, k + 1, flag)) return syntaxError(cx, tk.back().text);
        // Only the last name part is used, and on and off build the same key, so off removes what
        // on added.
        std::string table = storageTableName(identifierText(tk[k]), cx.s.spid);
        if (flag) cx.s.identityInsert.insert(table);
        else cx.s.identityInsert.erase(table);
    } else if (opt == "TRANSACTION" && tk.size() >= 5 && tk[2].is("ISOLATION") && tk[3].is("LEVEL")) {
        // A number is stored as given. The words map to 0 for read uncommitted, 1 for read with
        // any other word, 2 for repeatable and 3 for serializable; READ with nothing after it is a
        // syntax error.
        if (tk[4].kind == SqlToken::Number) o.isolation = std::atoi(tk[4].text.c_str());
        else if (tk[4].is("READ") && tk.size() >= 6) o.isolation = tk[5].is("UNCOMMITTED") ? 0 : 1;
        else if (tk[4].is("REPEATABLE")) o.isolation = 2;
        else if (tk[4].is("SERIALIZABLE")) o.isolation = 3;
        else return syntaxError(cx, tk[4].text);
    } else if (!isKnownSetOption(opt)) {
        // The server refuses an option it does not have.
        return syntaxError(cx, tk[1].text);
    }
    // The server's other options are accepted and have no effect here.
    setValueOptions(o.values);
    return out;
}

// Applies one option from an option command to the same session fields doSet writes. A command
// other than set, or an option number not listed, changes nothing but is still answered with a
// done token.
void runOption(ExecContext& cx, uint8_t command, uint8_t option, const Bytes& arg, bool last)
{
    // Option numbers of OPTIONCMD.
    enum : uint8_t { OPT_TEXTSIZE = 2, OPT_ISOLATION = 8, OPT_ANSINULL = 34, OPT_QUOTED_IDENT = 35 };
    const uint8_t kSet = 1;
    // The done token of the last option closes the reply; the earlier ones announce that more
    // follows.
    uint16_t status = last ? DONE_FINAL : DONE_MORE;
    if (command == kSet) {
        uint32_t v = 0;
        // The argument is little-endian, of up to four bytes: 00 80 00 00 gives 32768. A shorter
        // one is zero-extended, an empty one is 0, and further bytes are ignored. The cast before
        // the shift keeps the top byte out of a signed int's sign bit.
        for (std::size_t i = 0; i < arg.size() && i < 4; i++) v |= static_cast<uint32_t>(arg[i]) << (8 * i);
        switch (option) {
        // Zero selects the default, as in "set textsize 0".
        case OPT_TEXTSIZE: cx.s.opt.textSize = v ? v : 32768; break;
        case OPT_ISOLATION: cx.s.opt.isolation = static_cast<int>(v); break;
        case OPT_ANSINULL: cx.s.opt.ansiNull = v != 0; break;
        case OPT_QUOTED_IDENT: cx.s.opt.quotedIdentifiers = v != 0; break;
        default: break;
        }
    }
    cx.done(TOK_DONE, status, 0);
}

} // namespace ts
