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

StmtOutcome doUse(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    if (st.tokens.size() != 2 || st.tokens[1].kind == SqlToken::Op) return syntaxError(cx, st.tokens.back().text);
    std::string name = identifierText(st.tokens[1]);
    StmtOutcome o;
    if (!Catalogue::databaseExists(cx.s.db, name)) {
        cx.message(MSG_NO_DATABASE, {name});
        o.status = DONE_ERROR;
        o.abortBatch = true;
        return o;
    }
    std::string old = cx.s.database;
    cx.s.database = name;
    cx.tw.envChange(ENV_DATABASE, name, old);
    cx.message(MSG_DB_CHANGED, {name});
    return o;
}

namespace {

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
    static const char* const kOptions[] = {
        "ANSI_PERMISSIONS", "ARITHABORT", "ARITHIGNORE", "CHAR_CONVERT", "CLIENTAPPLNAME", "CLIENTHOSTNAME",
        "CLIENTNAME", "CLOSE", "CURSOR", "DATEFIRST", "DATEFORMAT", "DELAYED_COMMIT", "FIPSFLAGGER", "FLUSHMESSAGE",
        "FORCEPLAN", "IDENTITY_INSERT", "LANGUAGE", "NOEXEC", "OFFSETS", "PARSEONLY", "PROCID", "PROC_RETURN_STATUS",
        "QUOTED_IDENTIFIER", "SELF_RECURSION", "SHOWPLAN", "STATISTICS", "STATEMENT_CACHE", "STRING_RTRUNCATION",
        "TABLE", "TRANSACTIONAL_RPC", "PLAN", "ROLE", "SORT_RESOURCES", "EXPORT_OPTIONS", "BUILTIN_DATE_STRINGS",
        "TRANSACTION", "ISOLATION", "REPLICATION", "TEXTSIZE", "ROWCOUNT", "LOCK", "NOCOUNT", "FMTONLY"};
    for (const char* o : kOptions)
        if (upper == o) return true;
    return false;
}

} // namespace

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
    SessionOptions& o = cx.s.opt;
    bool flag = false;
    StmtOutcome out;
    if (opt == "CHAINED") {
        if (!onOff(st, 2, flag)) return syntaxError(cx, tk[2].text);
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
    } else if (opt == "FMTONLY") {
        if (!onOff(st, 2, o.formatOnly)) return syntaxError(cx, tk[2].text);
    } else if (opt == "TEXTSIZE" || opt == "ROWCOUNT") {
        if (tk[2].kind != SqlToken::Number) return syntaxError(cx, tk[2].text);
        long v = std::strtol(tk[2].text.c_str(), nullptr, 10);
        if (opt == "TEXTSIZE") o.textSize = v > 0 ? static_cast<uint32_t>(v) : 32768;
        else o.rowCountLimit = v;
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
        if (k + 1 >= tk.size() || !onOff(st, k + 1, flag)) return syntaxError(cx, tk.back().text);
        std::string table = storageTableName(identifierText(tk[k]), cx.s.spid);
        if (flag) cx.s.identityInsert.insert(table);
        else cx.s.identityInsert.erase(table);
    } else if (opt == "TRANSACTION" && tk.size() >= 5 && tk[2].is("ISOLATION") && tk[3].is("LEVEL")) {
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
    return out;
}

void runOption(ExecContext& cx, uint8_t command, uint8_t option, const Bytes& arg, bool last)
{
    // Option numbers of OPTIONCMD.
    enum : uint8_t { OPT_TEXTSIZE = 2, OPT_ISOLATION = 8, OPT_ANSINULL = 34, OPT_QUOTED_IDENT = 35 };
    const uint8_t kSet = 1;
    uint16_t status = last ? DONE_FINAL : DONE_MORE;
    if (command == kSet) {
        uint32_t v = 0;
        for (std::size_t i = 0; i < arg.size() && i < 4; i++) v |= static_cast<uint32_t>(arg[i]) << (8 * i);
        switch (option) {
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
