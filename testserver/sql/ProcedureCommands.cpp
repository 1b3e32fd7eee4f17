// Procedure calls, variable declarations, return, print, raiserror and
// waitfor.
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
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

namespace ts {

namespace {

// The text a print or raiserror shows for a value: a variable's value
// (NULL shows as nothing), a string unquoted, anything else as written.
std::string argumentText(ExecContext& cx, const SqlToken& t)
{
    // Only String tokens lose their quotes here. A Quoted token falls to the next line and keeps
    // them, which is why formatMessage unquotes a Quoted format itself.
    if (t.kind == SqlToken::String) return unquoteString(t);
    if (t.kind != SqlToken::Variable) return t.text;
    // Without a frame, or with a name the frame does not hold, the variable's own name is shown
    // and no error is raised.
    const Variable* v = cx.frame != nullptr ? cx.frame->find(t.text) : nullptr;
    if (v == nullptr) return t.text;
    const Cell& c = v->value;
    switch (c.kind) {
    case Cell::Int: return std::to_string(c.i);
    case Cell::Real: {
        char buf[32];
        // Fifteen significant digits print 0.1 as 0.1 and not as its full binary expansion. The
        // longest result, with sign, point and exponent, fits well within the 32 bytes.
        std::snprintf(buf, sizeof buf, "%.15g", c.d);
        return buf;
    }
    case Cell::Text:
    case Cell::Blob: return c.s;
    default: return {};
    }
}

// Text of a print or raiserror format with %N! replaced by the arguments.
std::string formatMessage(ExecContext& cx, const SqlStatement& st, std::size_t fmtAt)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::string fmt = tk[fmtAt].kind == SqlToken::Quoted ? unquoteString(tk[fmtAt]) : argumentText(cx, tk[fmtAt]);
    std::vector<std::string> args;
    for (std::size_t k = fmtAt + 1; k < tk.size(); k++) {
        // Commas are dropped and each other token after the format becomes one argument, so the
        // position in args is what %N! counts, starting at 1.
        if (tk[k].text == ",") continue;
        args.push_back(argumentText(cx, tk[k]));
    }
    std::string out;
    for (std::size_t i = 0; i < fmt.size(); i++) {
        // With the arguments 9 and 4, "Row %2! of %1!" becomes "Row 4 of 9". A percent sign with
        // no digit after it is copied as it stands.
        if (fmt[i] == '%' && i + 1 < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i + 1]))) {
            std::size_t j = i + 1;
            int n = 0;
            while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) n = n * 10 + (fmt[j++] - '0');
            if (j < fmt.size() && fmt[j] == '!') j++;
            // A number outside 1..args.size() adds nothing: the placeholder vanishes from the text
            // and the rest goes on.
            if (n >= 1 && static_cast<std::size_t>(n) <= args.size()) out += args[static_cast<std::size_t>(n - 1)];
            // The loop's own i++ follows, so i has to stop on the last character of the
            // placeholder for the next one to be read.
            i = j - 1;
            continue;
        }
        out += fmt[i];
    }
    return out;
}

} // namespace

// Sends the formatted text as a message of severity 10. The syntax check comes before the
// describing test, so a print without an argument is reported even when the statement is only
// being described.
StmtOutcome doPrint(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    if (st.tokens.size() < 2) return syntaxError(cx, "print");
    if (cx.s.describing) return {};
    ServerMessage m;
    m.number = MSG_PRINT;
    m.severity = 10;
    m.state = 1;
    m.text = formatMessage(cx, st, 1);
    m.server = cx.s.server.config.serverName;
    cx.message(m);
    return {};
}

// Sends a message with the number the statement gives and a fixed severity of 16. The returned
// outcome is the default one: nothing here sets DONE_ERROR or abortBatch on it.
StmtOutcome doRaiserror(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() < 2 || tk[1].kind != SqlToken::Number) return syntaxError(cx, tk.size() > 1 ? tk[1].text : "raiserror");
    if (cx.s.describing) return {};
    ServerMessage m;
    m.number = std::atoi(tk[1].text.c_str());
    m.severity = 16;
    m.state = 1;
    m.server = cx.s.server.config.serverName;
    // The comma after the number is optional: in "raiserror 30000 'text'" the format is token 2,
    // in "raiserror 30000, 'text'" it is token 3. With no format at all the message goes out with
    // an empty text.
    std::size_t fmt = tk.size() > 2 && tk[2].text == "," ? 3 : 2;
    if (fmt < tk.size()) m.text = formatMessage(cx, st, fmt);
    cx.message(m);
    return {};
}

namespace {

// The milliseconds of a waitfor text: "hh:mm", "hh:mm:ss" and a fraction
// after a dot or a colon; -1 for anything else or a time past 24 hours.
int64_t waitforMilliseconds(const std::string& text)
{
    int64_t parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') i++;
    for (; count < 3; count++) {
        const std::size_t start = i;
        // A part takes two digits at most, so "100:00" stops before its third digit, finds no
        // colon there and ends with count at 0, which is refused below.
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 2)
            parts[count] = parts[count] * 10 + (text[i++] - '0');
        if (i == start) return -1;
        // The break leaves count at the index of the last part read: 1 for "10:30", 2 for
        // "10:30:15". A lone "10" leaves 0 and is refused, since hours need minutes with them.
        if (count == 2 || i >= text.size() || text[i] != ':') break;
        if (count == 1 && i + 1 < text.size() && !std::isdigit(static_cast<unsigned char>(text[i + 1]))) return -1;
        i++;
    }
    if (count == 0 || parts[1] > 59 || parts[2] > 59) return -1;
    int64_t fraction = 0;
    if (count == 2 && i < text.size() && (text[i] == '.' || text[i] == ':')) {
        int64_t scale = 100;
        const std::size_t start = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // The first digit counts hundreds of milliseconds, the next tens, then ones: ".5"
            // gives 500 and ".123" gives 123. After three digits scale is 0, and further digits
            // are read over without effect.
            if (scale > 0) fraction += (text[i] - '0') * scale;
            scale /= 10;
            i++;
        }
        if (i == start) return -1;
    }
    while (i < text.size() && text[i] == ' ') i++;
    if (i != text.size()) return -1;
    const int64_t ms = ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000 + fraction;
    // Hours have no limit of their own; this one covers them. "24:00" is 86,400,000 ms and passes,
    // "24:00:01" gives -1.
    return ms > 24 * 3600 * 1000 ? -1 : ms;
}

} // namespace

// waitfor delay 'hh:mm[:ss[.fff]]' waits that long; waitfor time '...' waits
// until that time of day (tomorrow's when it has passed). The time may be a
// character variable. An attention, or the server's stop, ends the wait at
// once and the session answers the attention.
StmtOutcome doWaitfor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() != 3 || !(tk[1].is("DELAY") || tk[1].is("TIME")))
        return syntaxError(cx, tk.size() > 1 ? tk[tk.size() > 2 ? 2 : 1].text : "waitfor");
    // Past this point the statement would really wait, so a describe leaves here. Only the form of
    // the statement has been checked by then, not the time text.
    if (cx.s.describing) return {};
    std::string text;
    if (tk[2].kind == SqlToken::String || tk[2].kind == SqlToken::Quoted) {
        text = unquoteString(tk[2]);
    } else if (tk[2].kind == SqlToken::Variable) {
        Variable* v = cx.frame ? cx.frame->find(tk[2].text) : nullptr;
        if (v == nullptr) return variableError(cx, tk[2].text);
        // Only the text part of the value is read. An empty text has no digit to start with, gets
        // -1 from waitforMilliseconds and ends as a syntax error at the variable.
        text = v->value.s;
    } else {
        return syntaxError(cx, tk[2].text);
    }
    int64_t ms = waitforMilliseconds(text);
    if (ms < 0) return syntaxError(cx, tk[2].text);
    if (tk[1].is("TIME")) {
        // One reading of the clock serves both the seconds and the milliseconds of sinceMidnight.
        // Two readings could fall on either side of a second and be off by nearly one.
        const auto clock = std::chrono::system_clock::now();
        const std::time_t now = std::chrono::system_clock::to_time_t(clock);
        std::tm local{};
        localtime_r(&now, &local);
        const int64_t sinceMidnight =
            ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count() % 1000;
        // A time already passed today is tomorrow's.
        ms = ms >= sinceMidnight ? ms - sinceMidnight : ms + 24 * 3600 * 1000 - sinceMidnight;
    }
    // The deadline is on the steady clock, so a change of the system time during the wait neither
    // shortens nor stretches it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // An attention, the server's stop or the client gone ends the wait.
    while (!cx.interrupted() && !(cx.s.channel != nullptr && cx.s.channel->closed())) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        // Slices of 200 ms at most, because the loop condition, which looks for an interrupt and a
        // closed channel, is only tested between slices. A longer slice would delay the answer to
        // either.
        const int slice = static_cast<int>(left < 200 ? left : 200);
        if (cx.s.channel == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        else if (cx.s.channel->waitAttention(slice))
            break;
    }
    return {};
}

namespace {

// Value of a literal or variable token of an argument list.
bool argumentValue(ExecContext& cx, const std::vector<SqlToken>& tk, std::size_t& k, Param& p, std::string& bad)
{
    bool negative = false;
    // The sign is a token of its own. For "-5" k moves on to the 5, and as k is a reference the
    // caller goes on from the number and not from the sign.
    if ((tk[k].text == "-" || tk[k].text == "+") && k + 1 < tk.size() && tk[k + 1].kind == SqlToken::Number) {
        negative = tk[k].text == "-";
        k++;
    }
    const SqlToken& t = tk[k];
    switch (t.kind) {
    case SqlToken::String: case SqlToken::Quoted:
        p.value.kind = Cell::Text;
        p.value.s = unquoteString(t);
        p.type = T_VARCHAR;
        // An empty string still gets a length of 1, so the parameter never has a varchar length of
        // zero.
        p.maxLength = static_cast<uint32_t>(std::max<std::size_t>(p.value.s.size(), 1));
        break;
    case SqlToken::Number:
        // A point or an exponent decides the type: 10 is an integer, while 10.0 and 1e1 go through
        // exactNumberCell with their sign and are typed T_FLT8.
        if (t.text.find_first_of(".eE") == std::string::npos) {
            p.value.kind = Cell::Int;
            p.value.i = std::strtoll(t.text.c_str(), nullptr, 10) * (negative ? -1 : 1);
            p.type = T_INT4;
        } else {
            p.value = exactNumberCell((negative ? "-" : "") + t.text);
            p.type = T_FLT8;
        }
        break;
    case SqlToken::Hex: {
        p.value.kind = Cell::Blob;
        std::string digits = t.text.substr(2);
        // An odd number of digits gets a leading zero so that the digits pair up from the right:
        // 0xABC becomes 0ABC, the bytes 0A and BC.
        if (digits.size() % 2) digits.insert(digits.begin(), '0');
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            p.value.s += static_cast<char>(std::strtol(digits.substr(i, 2).c_str(), nullptr, 16));
        p.type = T_VARBINARY;
        break;
    }
    case SqlToken::Variable: {
        Variable* v = cx.frame ? cx.frame->find(t.text) : nullptr;
        if (!v) {
            bad = t.text;
            return false;
        }
        // The value is a copy, so the call cannot change the variable through it. The name kept in
        // source is what lets execProcedure find the variable again when output values come back.
        p.value = v->value;
        p.declared = v->type;
        p.hasDeclared = true;
        p.source = v->name;
        break;
    }
    case SqlToken::Word: case SqlToken::Bracketed:
        // A bare word is passed as text, so "exec p titles" gives 'titles'. For NULL the parameter
        // keeps the value it was created with.
        if (!t.is("NULL")) {
            p.value.kind = Cell::Text;
            p.value.s = identifierText(t);
        }
        break;
    default:
        bad = t.text;
        return false;
    }
    return true;
}

// Arguments of "exec name arg, @p = arg [output] ...".
bool execArguments(ExecContext& cx, const SqlStatement& st, std::size_t from, std::vector<Param>& args,
                   std::string& bad, bool& undeclared)
{
    const std::vector<SqlToken>& tk = st.tokens;
    undeclared = false;
    for (std::size_t k = from; k < tk.size(); k++) {
        Param p;
        // A variable token is a parameter name only when "=" follows it; otherwise it is the
        // value. In "@p = @v" the first is the name and the second goes to argumentValue.
        if (tk[k].kind == SqlToken::Variable && k + 1 < tk.size() && tk[k + 1].text == "=") {
            p.name = tk[k].text;
            k += 2;
            if (k >= tk.size()) { bad = "="; return false; }
        }
        if (!argumentValue(cx, tk, k, p, bad)) {
            // k still stands on the token that failed, so its kind tells the two failures apart:
            // execProcedure reports an undeclared variable with its own message and anything else
            // as a syntax error.
            undeclared = tk[k].kind == SqlToken::Variable;
            return false;
        }
        if (k + 1 < tk.size() && (tk[k + 1].is("OUTPUT") || tk[k + 1].is("OUT"))) {
            // Bit 1 of the status marks the argument as one whose value is to be returned. It is
            // set for a literal as well, but without a source name there is no variable to write
            // back to.
            p.status |= 1;
            k++;
        }
        args.push_back(std::move(p));
        if (k + 1 < tk.size()) {
            if (tk[k + 1].text != ",") { bad = tk[k + 1].text; return false; }
            k++;
        }
    }
    return true;
}

} // namespace

// exec ('text' [+ @v ...]): the text, of strings and character variables
// joined, runs as a batch of its own (the caller's variables are not in it).
StmtOutcome execString(ExecContext& cx, const SqlStatement& st, std::size_t open)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::string text;
    std::size_t k = open + 1;
    for (;; k++) {
        if (k >= tk.size()) return syntaxError(cx, tk.back().text);
        const SqlToken& t = tk[k];
        // With quoted identifiers on, a double-quoted token is a name and not a string, so it
        // falls through to the syntax error.
        if (t.kind == SqlToken::String || (t.kind == SqlToken::Quoted && !cx.s.opt.quotedIdentifiers)) {
            text += unquoteString(t);
        } else if (t.kind == SqlToken::Variable) {
            const Variable* v = cx.frame != nullptr ? cx.frame->find(t.text) : nullptr;
            if (v == nullptr) {
                cx.message(MSG_NO_VARIABLE, {t.text});
                StmtOutcome o;
                o.status = DONE_ERROR;
                o.abortBatch = true;
                return o;
            }
            // Values of any other kind, NULL among them, add nothing to the text and raise no
            // error.
            if (v->value.kind == Cell::Text) text += v->value.s;
        } else {
            return syntaxError(cx, t.text);
        }
        if (k + 1 < tk.size() && tk[k + 1].text == "+") {
            k++;
            continue;
        }
        break;
    }
    // k is on the last operand, so the closing parenthesis must be the next token and also the
    // last of the statement. The text is run only after this, so a malformed statement runs none
    // of it.
    if (k + 2 != tk.size() || tk[k + 1].text != ")") return syntaxError(cx, k + 1 < tk.size() ? tk[k + 1].text : ")");
    Frame frame;
    ExecContext inner(cx.s, cx.tw);
    inner.frame = &frame;
    inner.scope = Scope::Procedure;
    // The text stays at the caller's depth. runProcedure tests depth > 0 to decide whether to send
    // a completion, so a procedure called from the text is answered just as one called directly by
    // the caller.
    inner.depth = cx.depth;
    inner.markers = nullptr;
    runStatements(inner, text, false);
    return {};
}

// Reads "[@ret =] name arguments", or hands a parenthesis to execString, then runs the procedure
// through runProcedure and copies the results into the caller's variables. Argument errors are
// found before the call, so a procedure never starts with part of its arguments.
StmtOutcome execProcedure(ExecContext& cx, const SqlStatement& st, std::size_t nameAt, bool last)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t k = nameAt;
    if (k < tk.size() && tk[k].text == "(") return execString(cx, st, k);
    std::string statusVar;
    if (k + 1 < tk.size() && tk[k].kind == SqlToken::Variable && tk[k + 1].text == "=") {  // @ret =
        statusVar = tk[k].text;
        k += 2;
    }
    if (k >= tk.size()) return syntaxError(cx, tk.back().text);
    std::string name = identifierText(tk[k]);
    // Each turn moves to the part after the dot, and the second test steps over an omitted owner.
    // For "db..p" k goes from db to the second dot and on to p, so name ends as the last part.
    while (k + 2 < tk.size() && tk[k + 1].text == ".") {
        k += 2;
        if (tk[k].text == ".") k++;
        name = identifierText(tk[k]);
    }
    // A dot inside quotes or brackets belongs to the name. Without this flag runProcedure would
    // split [a.b] into an owner a and a procedure b.
    const bool oneName = (tk[k].kind == SqlToken::Quoted || tk[k].kind == SqlToken::Bracketed) &&
                         name.find('.') != std::string::npos;
    std::vector<Param> args;
    std::string bad;
    bool undeclared = false;
    if (!execArguments(cx, st, k + 1, args, bad, undeclared)) {
        if (!undeclared) return syntaxError(cx, bad);
        cx.message(MSG_NO_VARIABLE, {bad});
        StmtOutcome o;
        o.status = DONE_ERROR;
        o.abortBatch = true;
        return o;
    }
    StmtOutcome o = runProcedure(cx, name, args, last, oneName);
    // Output parameters and the return status land in the caller's variables.
    if (cx.frame) {
        for (const Param& out : o.outputs) {
            if (out.source.empty()) continue;
            // The value is converted to the variable's declared type, which must not change by a
            // call. Outputs with no source, or whose variable is not in the frame, are passed
            // over.
            if (Variable* v = cx.frame->find(out.source)) v->value = coerceValue(out.value, v->type);
        }
        // Written after the outputs, so if the same variable takes both, the return status is what
        // it holds in the end.
        if (!statusVar.empty()) {
            if (Variable* v = cx.frame->find(statusVar)) {
                Cell c;
                c.kind = Cell::Int;
                c.i = o.returnStatus;
                v->value = coerceValue(c, v->type);
            }
        }
    }
    return o;
}

// "declare @a int, @b varchar(10)"; cursor declarations go to the cursor code.
StmtOutcome doDeclare(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() >= 3 && tk[2].is("CURSOR")) return declareLanguageCursor(cx, st, params);
    if (tk.size() >= 4 && (tk[2].is("INSENSITIVE") || tk[2].is("SCROLL")))
        return declareLanguageCursor(cx, st, params);
    if (!cx.frame) return syntaxError(cx, "declare");
    StmtOutcome o;
    o.silent = true;
    for (const auto& item : topLevelItems(tk, 1, tk.size())) {
        std::size_t b = item.first, e = item.second;
        if (e - b < 2 || tk[b].kind != SqlToken::Variable) return syntaxError(cx, tk[b].text);
        // Token positions count from the start of a larger text, st.text from the statement's
        // first token. With "declare @a varchar(10)" starting at 100, the type begins at 111, and
        // the piece taken is 11 characters from offset 11.
        std::size_t base = tk[0].begin;
        std::string typeText = st.text.substr(tk[b + 1].begin - base, tk[e - 1].end - tk[b + 1].begin);
        DeclaredType t;
        std::string why;
        if (!parseDeclaredType(typeText, t, why)) {
            // A type followed by more words ("declare @b int p 3", a
            // procedure called without exec): a syntax error at the first
            // word past the type.
            for (std::size_t end = b + 2; end < e && end <= b + 3; end++) {
                // For "@b int p 3" the prefix "int" parses, so the error names p. The second turn
                // tries a type of two words, and a parenthesis after the type is skipped with its
                // contents, so "varchar(10) p" also names p.
                std::size_t past = end;
                if (past < e && tk[past].text == "(") past = closingParen(tk, past, e) + 1;
                DeclaredType prefix;
                std::string unused;
                if (past < e &&
                    parseDeclaredType(st.text.substr(tk[b + 1].begin - base, tk[past - 1].end - tk[b + 1].begin),
                                      prefix, unused))
                    return syntaxError(cx, tk[past].text);
            }
            // The comparison is with the exact wording parseDeclaredType gives. If that text
            // changes there, an unknown type turns into a plain syntax error and no longer aborts
            // the batch here.
            if (why == "unknown type") {
                cx.message(MSG_NO_TYPE, {typeText});
                o.status = DONE_ERROR;
                o.abortBatch = true;
                return o;
            }
            return syntaxError(cx, typeText);
        }
        t.nullable = true;
        // Variables are added one by one as they are read, so those before a faulty item stay
        // declared when the statement fails.
        cx.frame->add(tk[b].text, t);
    }
    return o;
}

// Ends the batch through abortBatch and leaves the status in the context. Both returned and a
// status of 0 are set before the expression is evaluated, so a failing expression still counts as
// a return, with status 0.
StmtOutcome doReturn(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    StmtOutcome o;
    o.silent = true;
    o.abortBatch = true;
    cx.returned = true;
    cx.returnStatus = 0;
    if (st.tokens.size() > 1) {
        Cell v;
        if (!evaluate(cx, st, 1, st.tokens.size(), v, o)) return o;
        DeclaredType t;
        std::string why;
        parseDeclaredType("int", t, why);
        Cell c = coerceValue(v, t);
        // Whatever does not come out of the conversion as an integer, such as NULL, returns 0.
        cx.returnStatus = c.kind == Cell::Int ? static_cast<int>(c.i) : 0;
    }
    return o;
}

// A procedure named with its owner (owner.p) or its database as well
// (db.owner.p, db..p): the procedure of that owner in the current database;
// without an owner, the user's own or else the database owner's. False
// when the name names no procedure the user may call so.
bool ownedProcedureName(ExecContext& cx, const std::string& name, std::string& bare)
{
    std::size_t dot = name.find('.');
    bare = name;
    std::string owner;
    if (dot != std::string::npos) {
        std::string rest = name;
        std::size_t second = name.find('.', dot + 1);
        // Two dots mean a database in front. "db.dbo.p" leaves the rest "dbo.p", owner dbo and
        // bare p; "db..p" leaves ".p", whose empty owner asks for the default search. The database
        // must match the current one exactly, case included.
        if (second != std::string::npos) {
            if (name.compare(0, dot, cx.s.database) != 0) return false;
            rest = name.substr(dot + 1);
            dot = rest.find('.');
        }
        owner = rest.substr(0, dot);
        bare = rest.substr(dot + 1);
    }
    return ownerNamesTable(cx.s.db, owner, bare, cx.s.uid);
}

// Looks the name up among the built-in, distributed transaction, catalog and user procedures, in
// that order, so an earlier kind hides a later one of the same name. Then it settles who reports
// the end of the call: the caller of a nested procedure, or this method with the status, outputs
// and completion.
StmtOutcome runProcedure(ExecContext& cx, const std::string& name, const std::vector<Param>& args, bool last,
                         bool oneName)
{
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    StmtOutcome o;
    int status = 0;
    std::string outer = cx.s.procedure;
    // The session carries the running procedure's name for the length of the call. The outer name
    // is put back right after the lookups, before any error is sent, so nested calls unwind to the
    // right one.
    cx.s.procedure = lower;
    // System procedure names are case-sensitive like every other name.
    bool known = name == lower && runBuiltinProcedure(cx, lower, args, status, o);
    if (!known) known = runDtmProcedure(cx, name, args, status, o);  // distributed transactions
    if (!known && name == lower) known = runCatalogProcedure(cx, lower, args, status, o);  // (CAT) catalog procedures
    // bare starts as the full name, so a name taken as one piece reaches runUserProcedure whole,
    // while ownedProcedureName cuts the owner and database off it.
    if (std::string bare = name;
        !known && (oneName ? ownerNamesTable(cx.s.db, "", name, cx.s.uid) : ownedProcedureName(cx, name, bare)))
        known = runUserProcedure(cx, bare, args, status, o);
    cx.s.procedure = outer;
    if (!known) {
        cx.message(MSG_NO_PROCEDURE, {name});
        o.status = DONE_ERROR;
        o.abortBatch = true;
        return o;
    }
    o.returnStatus = status;
    // An error that ended the procedure's own statements must not end the caller's batch too; the
    // flag survives only when the context as a whole has stopped.
    o.abortBatch = o.abortBatch && cx.stopped();
    if (cx.stopped()) {
        // Nothing is sent here, yet the completion is marked as written so that the caller does
        // not add one for a call that was cut short.
        o.wroteCompletion = true;
        return o;
    }
    if (cx.depth > 0) {
        // A procedure called from a procedure: its caller takes the status
        // and the output parameters.
        o.silent = true;
        return o;
    }
    // The order is fixed by the protocol: return status, then output parameters, then DONEPROC,
    // which closes the procedure's results. DONE_MORE is set unless this is the last statement, or
    // the client would stop reading too early.
    cx.tw.returnStatus(status);
    if (!o.outputs.empty()) cx.tw.outputParams(o.outputs, cx.s.caps, cx.encodeOptions());
    uint16_t st = (o.status & DONE_ERROR) | (last ? 0 : DONE_MORE);
    cx.done(TOK_DONEPROC, st, 0);
    o.wroteCompletion = true;
    return o;
}

} // namespace ts
