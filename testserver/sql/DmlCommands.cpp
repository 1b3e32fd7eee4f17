// SELECT, INSERT, UPDATE, DELETE and TRUNCATE: the statements that read
// and write rows, with their checks and the values of expressions.
#include "testserver/sql/CommandFamilies.h"
#include "testserver/sql/QueryPlans.h"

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

// Runs tokens [from, end) of the statement, rewritten for the storage engine, behind the given
// prefix, which stands for the words before from. Two things may be added at the end: the row of a
// cursor for "where current of", or a rowid subquery that applies "set rowcount". Token positions
// such as to, whereAt and joinAt all index the whole statement, not the part after from.
StmtOutcome rewriteAndRun(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params,
                          const std::string& prefix, std::size_t from, bool isQuery)
{
    std::string sql, bad;
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t to = tk.size();
    std::string positioned;
    // Six tokens is the shortest such statement: "delete t where current of c" has WHERE at 2,
    // CURRENT at 3, OF at 4 and the cursor's name at 5, which are to - 4 up to to - 1.
    if (to >= 6 && tk[to - 4].is("WHERE") && tk[to - 3].is("CURRENT") && tk[to - 2].is("OF") &&
        (tk[0].is("UPDATE") || tk[0].is("DELETE"))) {
        // "... where current of c": the row the cursor stands on.
        std::size_t t = tk[0].is("DELETE") && tk[1].is("FROM") ? 2 : 1;
        std::string table = identifierText(tk[t]);
        // Walks a qualified name to its last part, which is what the cursor is matched against. In
        // "db..t" the step of 2 lands on the second dot and the extra step moves on to "t"; in
        // "db.owner.t" two plain steps of 2 do it.
        while (t + 2 < to && tk[t + 1].text == ".") {
            t += 2;
            if (tk[t].text == ".") t++;
            table = identifierText(tk[t]);
        }
        int64_t rowid = 0;
        if (!currentOfCursor(cx, identifierText(tk[to - 1]), table, rowid)) {
            cx.message(MSG_CURSOR_NOT_OPEN, {identifierText(tk[to - 1])});
            StmtOutcome o;
            o.status = DONE_ERROR;
            return o;
        }
        // The row found is put into the text as a plain number, so no parameter is added and the
        // positions of the statement's own parameters stay as they are. Moving to back by 4 keeps
        // the cursor clause from reaching the rewriter.
        positioned = " WHERE rowid = " + std::to_string(rowid);
        to -= 4;
    }
    std::size_t whereAt = to;
    std::size_t tableAt = tk.size() > 1 && tk[0].is("DELETE") && tk[1].is("FROM") ? 2 : 1;
    // A positioned statement names one row already, so the row limit is left out for it. The test
    // reads the statement's first word, so a TRUNCATE that comes through here with a DELETE prefix
    // is not limited either.
    bool limited = positioned.empty() && cx.s.opt.rowCountLimit > 0 && (tk[0].is("UPDATE") || tk[0].is("DELETE"));
    std::size_t joinAt = to;  // the FROM of a joined UPDATE
    if (limited) {
        // "set rowcount n" limits the rows an UPDATE or DELETE changes too.
        int depth = 0;
        // Finds the first FROM and WHERE outside parentheses; those of a subquery sit at depth 1
        // or more and are passed over. Without a WHERE, whereAt stays at to, and without a joining
        // FROM so does joinAt, which later tests rely on.
        for (std::size_t k = tableAt; k < to; k++) {
            if (tk[k].text == "(") depth++;
            if (tk[k].text == ")") depth--;
            if (depth == 0 && tk[k].is("FROM") && tk[0].is("UPDATE") && joinAt == to) joinAt = k;
            if (depth == 0 && tk[k].is("WHERE") && whereAt == to) whereAt = k;
        }
    }
    std::string cond, table;
    RewriteOptions ro = cx.rewriteOptions();
    // A limited statement is rewritten in two pieces, up to the WHERE and after it, because the
    // condition has to move inside the rowid subquery. storedUpdateText is asked first, and the
    // general rewriter runs only where it declines. A piece that cannot be rewritten ends the
    // batch, with the name left in bad in the message.
    if ((!storedUpdateText(cx, st, from, limited ? whereAt : to, params, ro, sql) &&
         !rewriteForStorage(st, from, limited ? whereAt : to, ro, sql, bad)) ||
        (limited && whereAt + 1 < to && !rewriteForStorage(st, whereAt + 1, to, ro, cond, bad))) {
        cx.message(MSG_NO_VARIABLE, {bad});
        StmtOutcome o;
        o.status = DONE_ERROR;
        o.abortBatch = true;
        return o;
    }
    if (limited) {
        // te ends one past the last part of the table's name. For "db..t" it goes from the first
        // dot to the second by 1, then by 2 past "t"; for a bare "t" it stays at tableAt + 1.
        std::size_t te = tableAt + 1;
        while (te + 1 < to && tk[te].text == ".") te += tk[te + 1].text == "." ? 1 : 2;
        rewriteForStorage(st, tableAt, std::min(te, to), ro, table, bad);
        const std::string n = std::to_string(cx.s.opt.rowCountLimit);
        std::string joined;
        // The condition stands twice in a joined UPDATE: inside, to choose the rows, and outside,
        // so that a chosen row still takes its new values from the join partner that matches it
        // and not from just any row of the other table.
        if (joinAt < whereAt && rewriteForStorage(st, joinAt + 1, whereAt, ro, joined, bad)) {
            // A joined UPDATE: the first n rows of the target the join finds.
            sql += " WHERE " + (cond.empty() ? "" : "(" + cond + ") AND ") + table + ".rowid IN (SELECT " + table +
                   ".rowid FROM " + table + ", " + joined + (cond.empty() ? "" : " WHERE " + cond) + " LIMIT " + n + ")";
        } else {
            // With a limit of 10, "delete from t where a > 3" takes the shape "DELETE FROM t WHERE
            // rowid IN (SELECT rowid FROM t WHERE a > 3 LIMIT 10)". The limit sits in the
            // subquery, so the outer statement needs none of its own.
            sql += " WHERE rowid IN (SELECT rowid FROM " + table + (cond.empty() ? "" : " WHERE " + cond) + " LIMIT " + n +
                   ")";
        }
    }
    return cx.runStorage(prefix + sql + positioned, params, isQuery);
}

// Runs the statement whole: no words replaced, rewriting from the first token.
StmtOutcome doQuery(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    return rewriteAndRun(cx, st, params, "", 0, true);
}

// The outcome for a statement that could not be rewritten: an error that also stops the rest of
// the batch, unlike the failures in this code that set DONE_ERROR alone.
StmtOutcome variableError(ExecContext& cx, const std::string& bad)
{
    cx.message(MSG_NO_VARIABLE, {bad});
    StmtOutcome o;
    o.status = DONE_ERROR;
    o.abortBatch = true;
    return o;
}

namespace {

// Every row of a query with its formats.
class AllRows : public RowSink {
public:
    // The formats have to be kept with the rows, since selectIntoTable builds the new table's
    // columns from them once the query has ended.
    void format(const std::vector<WireColumn>& c) override { cols = c; }
    bool row(const std::vector<Cell>& values) override
    {
        rows.push_back(values);
        return true;
    }
    std::vector<WireColumn> cols;
    std::vector<std::vector<Cell>> rows;
};

// "select ... into t from ...": a new table with the declared types of the
// result's columns, holding its rows.
StmtOutcome selectIntoTable(ExecContext& cx, const std::string& table, const std::string& sql,
                            const std::vector<Param>& params, const std::vector<DeclaredType>& hints)
{
    // The whole result is held in memory before the table is made: the column types are known only
    // from the result, and the source query has ended by the time rows are written.
    AllRows sink;
    StmtOutcome o = cx.runStorage(sql, params, true, &sink, hints.empty() ? nullptr : &hints);
    // A statement described and not run (a prepare, fmtonly) makes no
    // table, nor does one that failed.
    if ((o.status & DONE_ERROR) || cx.s.opt.formatOnly || cx.compileOnly) return o;
    // "set rowcount n": the new table holds the first n rows.
    if (cx.s.opt.rowCountLimit > 0 && sink.rows.size() > static_cast<std::size_t>(cx.s.opt.rowCountLimit))
        sink.rows.resize(static_cast<std::size_t>(cx.s.opt.rowCountLimit));
    std::vector<CatalogColumn> cols;
    std::string ddl = "CREATE TABLE " + storageName(table) + " (", marks;
    // intoIdentity is -1 when no column is to be numbered, and the cast then gives a huge index.
    // The test for >= 0 further down is what makes identityAt meaningful.
    const auto identityAt = static_cast<std::size_t>(cx.intoIdentity);
    for (std::size_t i = 0; i < sink.cols.size(); i++) {
        const WireColumn& w = sink.cols[i];
        CatalogColumn c;
        // The label wins over the name, and a column with neither is named by its place counted
        // from 1, so an unnamed third column becomes "col3".
        c.name = !w.label.empty() ? w.label : !w.name.empty() ? w.name : "col" + std::to_string(i + 1);
        c.type = declaredTypeOfWire(w);
        c.type.nullable = (w.status & COL_NULLABLE) != 0;
        c.type.identity = (w.status & COL_IDENTITY) != 0;
        if (cx.intoIdentity >= 0 && i == identityAt) {
            // identity(p): numeric(p, 0), numbering the rows from 1.
            std::string why;
            parseDeclaredType("numeric(" + std::to_string(cx.intoIdentityPrecision) + ",0)", c.type, why);
            c.type.nullable = false;
            c.type.identity = true;
            // identityItem put a 0 where the identity call stood, so the query gave 0 in this
            // column. Each row's cell is replaced here by its number: row index 0 gets 1, index 1
            // gets 2, in the order the query gave the rows.
            for (std::size_t r = 0; r < sink.rows.size(); r++) {
                Cell& v = sink.rows[r][i];
                v.kind = Cell::Int;
                v.i = static_cast<int64_t>(r + 1);
            }
        }
        ddl += (i ? ", " : "") + storageName(c.name) + " " + storageTypeOf(c.type);
        // One marker for each column, so three columns give "?, ?, ?". The insert below names no
        // columns and therefore depends on these, the table and the cells all being in the same
        // order.
        marks += i ? ", ?" : "?";
        cols.push_back(std::move(c));
    }
    ddl += ")";
    std::string error;
    int rc = 0;
    bool identity = false;
    for (const CatalogColumn& c : cols) identity = identity || c.type.identity;
    if (identity) {
        // An IDENTITY column stays one: the table is made as CREATE TABLE
        // makes it, numbering rows inserted later.
        SqlStatement create;
        // The statement is spelled in the server's SQL, not the storage engine's, because doCreate
        // takes tokens as a client's command would give them. The names are bracketed so that a
        // column called like a keyword still reads as a name.
        create.text = "create table " + tableNameOf(table) + " (";
        for (std::size_t i = 0; i < cols.size(); i++) {
            const DeclaredType& t = cols[i].type;
            std::string type = t.name;
            // Only families with a size get one in the text: precision and scale for exact
            // numbers, a length for character and binary types. Text and UniText are character
            // families too but are written bare.
            if (t.family == Family::Numeric || t.family == Family::Decimal)
                type += "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
            else if (isCharFamily(t.family) && t.family != Family::Text && t.family != Family::UniText)
                type += "(" + std::to_string(t.length) + ")";
            else if (t.family == Family::Binary || t.family == Family::VarBinary)
                type += "(" + std::to_string(t.length) + ")";
            create.text += (i ? ", [" : "[") + cols[i].name + "] " + type +
                           (t.identity ? " identity" : t.nullable ? " null" : " not null");
        }
        create.text += ")";
        std::size_t errAt = 0;
        if (!tokenizeSql(create.text, create.tokens, errAt)) return syntaxError(cx, tableNameOf(table));
        StmtOutcome made = doCreate(cx, create, {});
        if (made.status & DONE_ERROR) return made;
    } else {
        // The plain path makes the table directly in the storage engine, so the declared types
        // must be put in the catalogue here; the storage type alone does not carry them.
        if (!execStorage(cx.s, ddl, error, rc)) return storageFailure(cx, rc, error, true, table);
        Catalogue::store(cx.s.db, table, cols);
    }
    if (table[0] != '#') noteTableOwner(cx.s.db, table, cx.s.uid);
    // Made in a transaction: it goes with the transaction's rollback.
    if (cx.s.tranCount > 0) noteCreatedTable(cx.s.db, table);
    sqlite3_stmt* ins = nullptr;
    // The insert goes straight to the storage engine and not through doInsert. The numbers given
    // to an identity column are therefore written as they are, without "set identity_insert" being
    // on.
    if (sqlite3_prepare_v2(cx.s.db, ("INSERT INTO " + storageName(table) + " VALUES (" + marks + ")").c_str(), -1, &ins,
                           nullptr) != SQLITE_OK)
        return storageFailure(cx, sqlite3_errcode(cx.s.db), sqlite3_errmsg(cx.s.db), true, table);
    for (const std::vector<Cell>& r : sink.rows) {
        // SQLite numbers its parameters from 1, hence i + 1. The same prepared statement serves
        // all the rows and must be reset after each step before it can be bound again.
        for (std::size_t i = 0; i < r.size(); i++) bindParam(ins, static_cast<int>(i + 1), r[i]);
        rc = sqlite3_step(ins);
        sqlite3_reset(ins);
        if (rc != SQLITE_DONE) {
            // The table goes with the rows that could not be held.
            error = sqlite3_errmsg(cx.s.db);
            // The error text was copied first because the calls that follow use the same
            // connection and would replace it. A failure of the DROP itself is put into throwaway
            // variables, so the client hears why the row could not be stored.
            sqlite3_finalize(ins);
            std::string ignored;
            int unused = 0;
            execStorage(cx.s, "DROP TABLE " + storageName(table), ignored, unused);
            Catalogue::remove(cx.s.db, table);
            noteTableOwner(cx.s.db, table, 1);
            return storageFailure(cx, rc, error, true, table);
        }
    }
    sqlite3_finalize(ins);
    StmtOutcome done;
    done.hasCount = true;
    // The count is that of the rows kept after any "set rowcount" cut, and it becomes the
    // session's last row count as well.
    done.count = static_cast<int32_t>(sink.rows.size());
    cx.s.lastRowCount = done.count;
    return done;
}

namespace {

// "name = identity(p)", "identity(p) [as] name" (p also written as
// numeric(p, 0)) among the items [from, to) of a SELECT ... INTO: its
// position and precision, and the statement with 0 in place of the call.
bool identityItem(const SqlStatement& st, std::size_t from, std::size_t to, SqlStatement& out, int& position,
                  int& precision)
{
    const std::vector<SqlToken>& tk = st.tokens;
    int index = 0;
    for (const auto& [b, e] : topLevelItems(tk, from, to)) {
        // call is the token where IDENTITY should stand: two past the start in "id = identity(5)",
        // the start itself in "identity(5) as id".
        std::size_t call = b + 2 < e && tk[b + 1].text == "=" ? b + 2 : b;
        if (call + 1 < e && tk[call].is("IDENTITY") && tk[call + 1].text == "(") {
            const std::size_t close = closingParen(tk, call + 1, e);
            std::size_t p = call + 2;
            // In "identity(numeric(10, 0))" this steps over NUMERIC and its parenthesis to the 10.
            // The scale is not read; the column is declared with scale 0 in any case.
            if (p < close && tk[p].is("NUMERIC") && p + 2 < close && tk[p + 1].text == "(") p += 2;
            if (p >= close || tk[p].kind != SqlToken::Number) return false;
            precision = std::atoi(tk[p].text.c_str());
            if (precision < 1 || precision > 38) return false;
            position = index;
            const std::size_t base = tk[0].begin;
            // Token offsets count from the source the statement came from, while st.text begins at
            // its first token, so base is taken off. "select id = identity(5), a into t from u"
            // becomes "select id = 0, a into t from u" with position 0 and precision 5. The result
            // is tokenized anew because everything after the call has moved.
            out.text = st.text.substr(0, tk[call].begin - base) + "0" + st.text.substr(tk[close].end - base);
            std::size_t errAt = 0;
            return tokenizeSql(out.text, out.tokens, errAt);
        }
        index++;
    }
    return false;
}

} // namespace

// SELECT: "top n" becomes a limit, "into t" makes a table, and computed
// columns keep the declared types of what they compute.
StmtOutcome runSelect(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    // intoIdentity also marks the second pass. The first pass finds the identity item, sets the
    // position and calls runSelect again on the changed statement; there the value is no longer
    // negative and this block is skipped. It goes back to -1 afterwards, so later statements start
    // clean.
    if (cx.intoIdentity < 0 && st.tokens.size() > 4) {
        std::size_t from = 0, to = 0;
        selectListBounds(st.tokens, 0, from, to);
        SqlStatement numbered;
        int position = -1, precision = 0;
        if (to < st.tokens.size() && st.tokens[to].is("INTO") &&
            identityItem(st, from, to, numbered, position, precision)) {
            cx.intoIdentity = position;
            cx.intoIdentityPrecision = precision;
            StmtOutcome o = runSelect(cx, numbered, params);
            cx.intoIdentity = -1;
            return o;
        }
    }
    StmtOutcome computed;
    // A statement that runComputeSelect takes over is answered by it alone; none of the rewriting
    // below applies to it.
    if (runComputeSelect(cx, st, params, computed)) return computed;
    const std::vector<SqlToken>& tk = st.tokens;
    RewriteOptions ro = cx.rewriteOptions();
    std::size_t listFrom = 1;
    if (listFrom < tk.size() && (tk[listFrom].is("DISTINCT") || tk[listFrom].is("ALL"))) listFrom++;
    std::string limit;
    // topAt stays on TOP while listFrom moves past the number, so the text can be cut around it.
    // In "select distinct top 5 a from t" topAt is 2 and listFrom is 4: the head up to 2, the list
    // from 4, then the rest, with " LIMIT 5" at the end.
    std::size_t topAt = listFrom;
    if (listFrom + 1 < tk.size() && tk[listFrom].is("TOP") && tk[listFrom + 1].kind == SqlToken::Number) {
        limit = tk[listFrom + 1].text;
        listFrom += 2;
    }
    std::size_t listTo = listFrom, intoAt = 0;
    int depth = 0;
    // listTo stops at the first clause word outside parentheses, so the FROM of a subquery in the
    // list does not end it. With no such word it reaches the end of the statement, and there is no
    // remainder to append.
    for (; listTo < tk.size(); listTo++) {
        if (tk[listTo].text == "(") depth++;
        if (tk[listTo].text == ")") depth--;
        if (depth == 0 && tk[listTo].is("INTO") && !intoAt) intoAt = listTo;
        if (depth == 0 && (tk[listTo].is("FROM") || tk[listTo].is("WHERE") || tk[listTo].is("UNION") ||
                           tk[listTo].is("ORDER") || tk[listTo].is("GROUP")))
            break;
    }
    // The list ends before INTO when there is one, and the rest starts at listTo, so "into t"
    // falls between the pieces and is not sent to the storage engine.
    std::size_t listEnd = intoAt ? intoAt : listTo;
    std::vector<DeclaredType> hints;
    bool unionTyped = unionHints(cx, st, params, hints);
    if (!unionTyped) hints = selectHints(cx, st, listFrom, listEnd, params);
    bool keptHintsFirst = cx.hintsFirst;
    // The flag tells the run below that the hints come from a UNION. It is set on the shared
    // context, so it must go back to its former value on every way out; the small struct does that
    // for the early error returns too.
    cx.hintsFirst = unionTyped;
    struct RestoreHints {
        ExecContext& cx;
        bool kept;
        ~RestoreHints() { cx.hintsFirst = kept; }
    } restoreHints{cx, keptHintsFirst};
    std::string sql, piece, bad, exactList, groupedRest;
    // The extended grouping is not tried for SELECT ... INTO. When it applies, it supplies both
    // the list and everything after it, and the statement's own tokens from the list on are not
    // used.
    bool grouped = !intoAt && extendedGroupBy(cx, st, listFrom, listEnd, exactList, groupedRest);
    if (grouped || exactSelectList(cx, st, listFrom, listEnd, params, ro, exactList)) {
        // exactList already holds the items, so only the words before the list are rewritten here:
        // up to TOP when there is a limit, otherwise up to the first item.
        if (!rewriteForStorage(st, 0, limit.empty() ? listFrom : topAt, ro, sql, bad)) return variableError(cx, bad);
        sql += " " + exactList;
    } else {
        if (!rewriteForStorage(st, 0, limit.empty() ? listEnd : topAt, ro, sql, bad)) return variableError(cx, bad);
        if (!limit.empty()) {
            if (!rewriteForStorage(st, listFrom, listEnd, ro, piece, bad)) return variableError(cx, bad);
            sql += " " + piece;
        }
    }
    if (grouped) {
        sql += " " + groupedRest;
    } else if (listTo < tk.size()) {
        if (!rewriteForStorage(st, listTo, tk.size(), ro, piece, bad)) return variableError(cx, bad);
        sql += " " + piece;
    }
    if (!limit.empty()) sql += " LIMIT " + limit;
    // The context points at this local vector during the run. restore is declared after outer and
    // so is destroyed before it, which puts the old pointer back while the vector still exists.
    std::vector<std::string> outer = outerJoinedTables(tk, listTo);
    const std::vector<std::string>* keptOuter = cx.outerJoined;
    if (!outer.empty()) cx.outerJoined = &outer;
    struct Restore {
        ExecContext& cx;
        const std::vector<std::string>* kept;
        ~Restore() { cx.outerJoined = kept; }
    } restore{cx, keptOuter};
    if (intoAt) {
        if (intoAt + 1 >= listTo) return syntaxError(cx, "into");
        // The name is the last token before the FROM, so "into db..t" makes t. The session's id
        // goes into the storage name as well.
        return selectIntoTable(cx, storageTableName(identifierText(tk[listTo - 1]), cx.s.spid), sql, params, hints);
    }
    KnownColumns* keptKnown = cx.known;
    // The plan is filled only when this is the very statement object it was asked for, compared by
    // address; a changed copy, such as the one made for an identity item, leaves it alone.
    // Everything the text depends on is stored together, and while the query runs cx.known points
    // into the plan, so that what is learnt about the columns lands there.
    if (cx.planning != nullptr && cx.planFor == &st) {
        // The batch's plan: what the next run of its text hands over.
        QueryPlan& p = *cx.planning;
        p.sql = sql;
        p.hints = hints;
        p.outer = outer;
        p.hintsFirst = unionTyped;
        p.filled = true;
        cx.known = &p.described;
    }
    StmtOutcome o = cx.runStorage(sql, params, true, nullptr, hints.empty() ? nullptr : &hints);
    cx.known = keptKnown;
    return o;
}

// The server converts no character data to a number implicitly: a
// character literal or variable given as a number column's value in
// INSERT ... VALUES or UPDATE ... SET fails the statement (257). Answers
// true with the failure's outcome.
bool textIntoNumberColumn(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params,
                          StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t k = 1;
    bool insert = tk[0].is("INSERT");
    if (insert && k < tk.size() && tk[k].is("INTO")) k++;
    if (k >= tk.size() || tk[k].kind == SqlToken::Op) return false;
    while (k + 1 < tk.size() && tk[k + 1].text == ".") {
        k += k + 2 < tk.size() && tk[k + 2].text == "." ? 3 : 2;
        if (k >= tk.size()) return false;
    }
    if (k + 2 < tk.size() && tk[k + 1].text == ".") k += 2;
    // Only a character literal, variable or parameter can be such a value.
    bool maybe = false;
    // A cheap look at the tokens first: a statement with no string, variable or marker after its
    // table's name needs no catalogue lookup.
    for (std::size_t j = k; j < tk.size() && !maybe; j++)
        maybe = tk[j].kind == SqlToken::String || tk[j].kind == SqlToken::Variable ||
                (tk[j].kind == SqlToken::Op && tk[j].text == "?");
    std::vector<CatalogColumn> cols;
    sqlite3* db = maybe ? catalogueReader(cx.s) : nullptr;
    // A table the catalogue does not know is let through here, and the statement goes on to be run
    // as written.
    if (!db || !Catalogue::lookup(db, storageTableName(identifierText(tk[k]), cx.s.spid), cols)) return false;
    // Gives a pointer into cols, or null for a name the table does not have; such a pair is
    // skipped in the final loop. cols must not change after this, or the pointers collected below
    // would dangle.
    auto column = [&](const std::string& name) -> const CatalogColumn* {
        for (const CatalogColumn& c : cols)
            if (c.name == name) return &c;
        return nullptr;
    };
    // Pairs of target column and value tokens [b, e).
    std::vector<std::pair<const CatalogColumn*, std::pair<std::size_t, std::size_t>>> values;
    k++;
    if (insert) {
        // Targets are the listed columns in the order of the list, or the table's columns in
        // catalogue order when there is no list. That pairing is why doInsert runs
        // identityInsertCheck first.
        std::vector<const CatalogColumn*> targets;
        if (k < tk.size() && tk[k].text == "(") {
            for (k++; k < tk.size() && tk[k].text != ")"; k++)
                if (tk[k].text != ",") targets.push_back(column(identifierText(tk[k])));
            k++;
        } else {
            for (const CatalogColumn& c : cols) targets.push_back(&c);
        }
        if (k >= tk.size() || !tk[k].is("VALUES") || k + 1 >= tk.size() || tk[k + 1].text != "(") return false;
        // The closing parenthesis is the one met at depth 0. In "values (abs(1), 'x')" the
        // parenthesis of abs raises the depth to 1 and its own close lowers it to 0, and the next
        // ")" ends the row. Only this first row of values is looked at.
        std::size_t close = k + 2;
        for (int depth = 0; close < tk.size(); close++) {
            if (tk[close].text == "(") depth++;
            if (tk[close].text == ")" && depth-- == 0) break;
        }
        auto items = topLevelItems(tk, k + 2, std::min(close, tk.size()));
        // Stops at the shorter of the two lists, so a wrong number of values is not judged here.
        for (std::size_t j = 0; j < items.size() && j < targets.size(); j++) values.emplace_back(targets[j], items[j]);
    } else {
        if (k >= tk.size() || !tk[k].is("SET")) return false;
        std::size_t end = k + 1;
        for (int depth = 0; end < tk.size(); end++) {
            if (tk[end].text == "(") depth++;
            if (tk[end].text == ")") depth--;
            if (depth == 0 && (tk[end].is("WHERE") || tk[end].is("FROM"))) break;
        }
        for (const auto& item : topLevelItems(tk, k + 1, end)) {
            std::size_t b = item.first;
            if (b + 3 < item.second && tk[b + 1].text == ".") b += 2;  // "t.col = ..."
            if (b + 1 < item.second && tk[b + 1].text == "=")
                values.emplace_back(column(identifierText(tk[b])), std::make_pair(b + 2, item.second));
        }
    }
    for (const auto& [col, range] : values) {
        // Only a value that is a single token is judged: 'x' alone is refused for a number column,
        // while an expression such as 'x' + 'y' passes on to the storage engine.
        if (!col || range.second != range.first + 1 || !isNumberFamily(col->type.family)) continue;
        const SqlToken& v = tk[range.first];
        // A variable holding NULL passes: a NULL parameter sent as
        // character data stands for a missing value of any type.
        Variable* var = v.kind == SqlToken::Variable && cx.frame ? cx.frame->find(v.text) : nullptr;
        bool text = v.kind == SqlToken::String ||
                    (var && var->value.kind != Cell::Null && isCharFamily(var->type.family));
        if (v.kind == SqlToken::Op && v.text == "?") {
            // A dynamic statement's parameter sent as character data, as
            // a language command's variable.
            const std::vector<Param>& values = cx.markers != nullptr ? *cx.markers : params;
            std::size_t at = cx.markers != nullptr ? cx.markerBase : 0;
            // The marker's parameter is found by counting the "?" tokens before it, on top of
            // markerBase when the context has its own markers. With a base of 2 and one earlier
            // marker it is the value at index 3.
            for (std::size_t j = 0; j < range.first; j++) at += tk[j].kind == SqlToken::Op && tk[j].text == "?" ? 1 : 0;
            const Param* p = at < values.size() ? &values[at] : nullptr;
            text = p != nullptr && p->value.kind != Cell::Null && isCharFamily(declaredTypeOfParam(*p).family);
        }
        if (!text) continue;
        const std::string into = upperOf(col->type.name);
        // The refusal is phrased as a storage error whose text carries the message number and the
        // two type names, parted by bars, so that it takes the same route to the client as an
        // error raised while running.
        failure = storageFailure(cx, SQLITE_ERROR, std::string(kMessageErrorPrefix) + std::to_string(MSG_IMPLICIT_CONVERSION) +
                                 "|VARCHAR|" + into, false, "");
        return true;
    }
    return false;
}

// An identity column keeps the value it was numbered with: an update that
// sets it is refused.
bool identityUpdated(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t t = 1;
    if (t >= tk.size() || tk[t].kind == SqlToken::Op) return false;
    while (t + 2 < tk.size() && tk[t + 1].text == ".") t += tk[t + 2].text == "." ? 3 : 2;
    // Chooses the connection as identityInsertCheck does: a separate reader while a transaction is
    // open, the session's own otherwise.
    sqlite3* reader = cx.s.tranCount > 0 || sqlite3_get_autocommit(cx.s.db) == 0 ? catalogueReader(cx.s) : cx.s.db;
    std::vector<CatalogColumn> cols;
    if (reader == nullptr || !Catalogue::lookup(reader, storageTableName(identifierText(tk[t]), cx.s.spid), cols))
        return false;
    const CatalogColumn* identity = nullptr;
    for (const CatalogColumn& c : cols)
        if (c.type.identity) identity = &c;
    if (identity == nullptr) return false;
    // The columns set: "set c =" and ", c =" outside parentheses, up to
    // the FROM or WHERE.
    int depth = 0;
    for (std::size_t k = t + 1; k + 1 < tk.size(); k++) {
        if (tk[k].text == "(") depth++;
        else if (tk[k].text == ")") depth--;
        if (depth != 0) continue;
        if (tk[k].is("FROM") || tk[k].is("WHERE")) break;
        // A name counts as a column being set when "=" follows it and SET, a comma or a dot comes
        // before it. In "set a = 1, t.id = 2" both a and id qualify. Comparisons in the WHERE are
        // not reached, since the loop ends there.
        if (tk[k + 1].text != "=" || !(tk[k - 1].is("SET") || tk[k - 1].text == "," || tk[k - 1].text == ".")) continue;
        if (strcasecmp(identifierText(tk[k]).c_str(), identity->name.c_str()) != 0) continue;
        cx.message(MSG_IDENTITY_UPDATE, {identity->name});
        failure = StmtOutcome();
        failure.status = DONE_ERROR;
        return true;
    }
    return false;
}

} // namespace

// The order matters: an update through a view is tried first on the statement as given, then the
// normalized form is what the two checks and the run all see. Both checks come before the run, so
// a refused update changes no rows.
StmtOutcome doUpdate(ExecContext& cx, const SqlStatement& original, const std::vector<Param>& params)
{
    if (StmtOutcome viewed; writeThroughView(cx, original, params, viewed)) return viewed;
    SqlStatement normalized;
    // st refers to one of two statements that live until the function returns, so nothing is
    // copied when there is nothing to normalize.
    const SqlStatement& st = normalizedUpdate(original, normalized) ? normalized : original;
    StmtOutcome failure;
    if (identityUpdated(cx, st, failure)) return failure;
    if (textIntoNumberColumn(cx, st, params, failure)) return failure;
    return doQuery(cx, st, params);
}

namespace {

bool identityInsertCheck(ExecContext& cx, const SqlStatement& st, SqlStatement& rewritten, bool& changed,
                         StmtOutcome& failure);

} // namespace

// The identity check has to come before the type check, because it may add a column list. With
// columns id (identity) and a, "insert t values ('x')" becomes "insert t ([a]) values ('x')", and
// 'x' is then checked against a and not against id.
StmtOutcome doInsert(ExecContext& cx, const SqlStatement& original, const std::vector<Param>& params)
{
    if (StmtOutcome viewed; writeThroughView(cx, original, params, viewed)) return viewed;
    SqlStatement rewritten;
    bool changed = false;
    StmtOutcome failure;
    if (!identityInsertCheck(cx, original, rewritten, changed, failure)) return failure;
    const SqlStatement& st = changed ? rewritten : original;
    if (textIntoNumberColumn(cx, st, params, failure)) return failure;
    std::string sql;
    if (storedInsertText(cx, st, sql)) {
        // "set rowcount n" stops an INSERT ... SELECT after n rows too.
        bool fromQuery = false;
        // Looks for a SELECT outside parentheses and stops at VALUES, so a subquery among the
        // values does not make the statement an INSERT ... SELECT and gets no LIMIT.
        for (std::size_t k = 1, depth = 0; k < st.tokens.size() && !fromQuery; k++) {
            const SqlToken& t = st.tokens[k];
            if (t.text == "(") depth++;
            if (t.text == ")") depth--;
            if (depth == 0 && t.is("VALUES")) break;
            fromQuery = depth == 0 && t.is("SELECT");
        }
        if (fromQuery && cx.s.opt.rowCountLimit > 0) sql += " LIMIT " + std::to_string(cx.s.opt.rowCountLimit);
        return cx.runStorage(sql, params, true);
    }
    // "insert t ..." names the table without INTO.
    if (st.tokens.size() > 1 && !st.tokens[1].is("INTO"))
        return rewriteAndRun(cx, st, params, "INSERT INTO ", 1, true);
    return doQuery(cx, st, params);
}

namespace {

// "delete [from] t from t [alias], u where ...": the rows of t the join
// finds (Transact-SQL's second FROM). The name of t in the clause (its
// alias, else its name) stands for the rows deleted; a clause that does
// not name t joins the deleted rows themselves. False for another form.
bool deleteWithJoin(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params, StmtOutcome& out)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const std::size_t n = tk.size();
    std::size_t at = tk.size() > 1 && tk[1].is("FROM") ? 2 : 1;
    if (at >= n || tk[at].kind == SqlToken::Op) return false;
    std::size_t targetEnd = at + 1;
    while (targetEnd + 1 < n && tk[targetEnd].text == ".") targetEnd += tk[targetEnd + 1].text == "." ? 1 : 2;
    // The second FROM must follow the target's name directly. "delete t where ..." and "delete
    // from t where ..." fail this test and go back to doDelete for the ordinary path.
    if (targetEnd >= n || !tk[targetEnd].is("FROM")) return false;
    const std::string target = identifierText(tk[targetEnd - 1]);
    // The entry of the clause that names the target.
    std::string ref;
    std::size_t clauseEnd = n;
    for (std::size_t k = targetEnd + 1, depth = 0; k < n; k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")") depth--;
        if (depth == 0 && (tk[k].is("WHERE") || tk[k].is("PLAN"))) {
            clauseEnd = k;
            break;
        }
    }
    // Compares only the last part of each entry's name, so "db..t" matches target t. The first
    // match gives the alias; ref stays empty when the entry has none, or when no entry names the
    // target.
    for (const auto& [b, e] : topLevelItems(tk, targetEnd + 1, clauseEnd)) {
        std::size_t k = b;
        while (k + 2 < e && tk[k + 1].text == ".") k += tk[k + 2].text == "." ? 1 : 2;
        if (tk[k].kind == SqlToken::Op || identifierText(tk[k]) != target) continue;
        std::size_t a = k + 1;
        if (a < e && tk[a].is("AS")) a++;
        ref = a < e ? tk[a].text : "";
        break;
    }
    RewriteOptions ro = cx.rewriteOptions();
    std::string table, rest, bad;
    if (!rewriteForStorage(st, at, targetEnd, ro, table, bad) || !rewriteForStorage(st, targetEnd, n, ro, rest, bad)) {
        out = variableError(cx, bad);
        return true;
    }
    std::string limit;
    if (cx.s.opt.rowCountLimit > 0) limit = " LIMIT " + std::to_string(cx.s.opt.rowCountLimit);
    // "delete t from t x, u where x.a = u.a" takes the shape "DELETE FROM t WHERE rowid IN (SELECT
    // x.rowid FROM t x, u WHERE x.a = u.a)". rest begins with the second FROM itself. If the
    // clause does not name t, "t.rowid" in the subquery refers to the outer row, which is how the
    // deleted rows join in.
    out = cx.runStorage("DELETE FROM " + table + " WHERE rowid IN (SELECT " + (ref.empty() ? table : ref) + ".rowid " +
                            rest + limit + ")",
                        params, true);
    return true;
}

} // namespace

// The forms are tried from the most special to the plainest: a view, a join, then "delete t",
// where the prefix supplies the FROM the storage engine needs, and last "delete from t" as it
// stands.
StmtOutcome doDelete(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    if (StmtOutcome viewed; writeThroughView(cx, st, params, viewed)) return viewed;
    StmtOutcome joined;
    if (deleteWithJoin(cx, st, params, joined)) return joined;
    if (st.tokens.size() > 1 && !st.tokens[1].is("FROM"))
        return rewriteAndRun(cx, st, params, "DELETE FROM ", 1, true);
    return doQuery(cx, st, params);
}

StmtOutcome doTruncate(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    // At least three tokens are needed, since the name is read from the third.
    if (st.tokens.size() < 3 || !st.tokens[1].is("TABLE")) return syntaxError(cx, st.tokens.back().text);
    StmtOutcome o = rewriteAndRun(cx, st, params, "DELETE FROM ", 2, true);
    // The rows are removed by a DELETE, which would report how many; TRUNCATE tells the client no
    // count.
    o.hasCount = false;
    return o;
}

namespace {

// Keeps the last row a query gives.
class LastRow : public RowSink {
public:
    void format(const std::vector<WireColumn>&) override {}
    // Answers whether the query should go on. The row is counted before the test, so with a limit
    // of 3 the third row is kept and then stops the query.
    bool row(const std::vector<Cell>& values) override
    {
        last = values;
        rows++;
        return limit <= 0 || rows < limit;
    }
    std::vector<Cell> last;
    int rows = 0;
    long limit = 0;  // rows after which the query stops (0: all)
};

} // namespace

// Value of an expression of the statement, computed by the storage engine.
bool evaluate(ExecContext& cx, const SqlStatement& st, std::size_t from, std::size_t to, Cell& out,
              StmtOutcome& failure, bool condition)
{
    // The expression is run as the list of a SELECT without a FROM clause added, and the first
    // column of the last row is its value. The condition flag changes only how the text is
    // rewritten.
    std::string sql, bad;
    RewriteOptions ro = cx.rewriteOptions();
    ro.condition = condition;
    if (!rewriteForStorage(st, from, to, ro, sql, bad)) {
        cx.message(MSG_NO_VARIABLE, {bad});
        failure.status = DONE_ERROR;
        failure.abortBatch = true;
        return false;
    }
    LastRow sink;
    StmtOutcome o = cx.runStorage("SELECT " + sql, {}, false, &sink);
    if (o.status & DONE_ERROR) {
        failure = o;
        return false;
    }
    // A query that gives no row leaves a default Cell as the value, and the evaluation still
    // counts as done. On failure out is not touched.
    out = sink.last.empty() ? Cell() : sink.last[0];
    return true;
}

// "select @a = expr, @b = expr [from ...]": assigns the last row's values.
StmtOutcome selectIntoVariables(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t end = 1;
    int depth = 0;
    for (; end < tk.size(); end++) {
        if (tk[end].text == "(") depth++;
        if (tk[end].text == ")") depth--;
        if (depth == 0 && (tk[end].is("FROM") || tk[end].is("WHERE") || tk[end].is("GROUP") ||
                           tk[end].is("ORDER") || tk[end].is("HAVING") || tk[end].is("UNION")))
            break;
    }
    std::vector<Variable*> targets;
    std::string sql = "SELECT ";
    RewriteOptions ro = cx.rewriteOptions();
    // Every item must be an assignment of at least three tokens, "@a", "=" and an expression. A
    // list that mixes assignments with plain columns is a syntax error, found before anything
    // runs.
    for (const auto& item : topLevelItems(tk, 1, end)) {
        std::size_t b = item.first;
        if (item.second - b < 3 || tk[b].kind != SqlToken::Variable || tk[b + 1].text != "=")
            return syntaxError(cx, tk[b].text);
        Variable* v = cx.frame ? cx.frame->find(tk[b].text) : nullptr;
        if (!v) {
            cx.message(MSG_NO_VARIABLE, {tk[b].text});
            StmtOutcome o;
            o.status = DONE_ERROR;
            o.abortBatch = true;
            return o;
        }
        // targets and the pieces of the SELECT list grow together, so result column i belongs to
        // targets[i]. The assignment loop below depends on this.
        targets.push_back(v);
        std::string piece, bad;
        if (!integerArithmeticText(cx, st, b + 2, item.second, nullptr, params, ro, piece) &&
            !rewriteForStorage(st, b + 2, item.second, ro, piece, bad)) {
            cx.message(MSG_NO_VARIABLE, {bad});
            StmtOutcome o;
            o.status = DONE_ERROR;
            o.abortBatch = true;
            return o;
        }
        sql += (targets.size() > 1 ? ", " : "") + piece;
    }
    if (end < tk.size()) {
        std::string rest, bad;
        if (!rewriteForStorage(st, end, tk.size(), ro, rest, bad)) {
            cx.message(MSG_NO_VARIABLE, {bad});
            StmtOutcome o;
            o.status = DONE_ERROR;
            o.abortBatch = true;
            return o;
        }
        sql += " " + rest;
    }
    // "set rowcount n": the assignment stops after n rows (the variables
    // take the nth row's values).
    LastRow sink;
    sink.limit = cx.s.opt.rowCountLimit;
    StmtOutcome o = cx.runStorage(sql, params, true, &sink);
    if (o.status & DONE_ERROR) return o;
    // Variables are written only after the query has ended. When no row came back they keep the
    // values they had, and the count reported is 0.
    if (sink.rows > 0)
        for (std::size_t i = 0; i < targets.size() && i < sink.last.size(); i++) {
            Cell value = sink.last[i];
            const DeclaredType& type = targets[i]->type;
            std::string text;
            if ((type.family == Family::Numeric || type.family == Family::Decimal) &&
                losesScaleDigits(value, type.scale, text)) {
                // An exact variable takes a value as a column does: fraction
                // digits beyond its scale fail the statement (arithabort
                // numeric_truncation) or are cut.
                if (cx.s.opt.values.truncationFails) {
                    cx.message(MSG_SCALE_ERROR, {text});
                    StmtOutcome failed;
                    failed.status = DONE_ERROR;
                    return failed;
                }
                // With scale 2, a value of 1.239 is cut to 1.23 and not rounded to 1.24.
                value = exactNumberCell(truncatedDecimal(text, type.scale));
            }
            if (!coerceChecked(value, type, targets[i]->value)) return overflowError(cx, value, type);
        }
    o.hasCount = true;
    // Counts the rows the query gave, not the variables assigned.
    o.count = sink.rows;
    cx.s.lastRowCount = sink.rows;
    return o;
}

namespace {

bool cutAtIsolation(SqlStatement& st, int& level);

} // namespace

StmtOutcome doSelect(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    // The first item alone decides the path; selectIntoVariables then refuses the statement if a
    // later item is not an assignment.
    if (tk.size() >= 3 && tk[1].kind == SqlToken::Variable && tk[2].text == "=")
        return selectIntoVariables(cx, st, params);
    int level = -1;
    // A quick filter before the statement is copied: each accepted form of the clause has a word
    // as its second last token, such as ISOLATION in "at isolation 1" or READ in "at isolation
    // read committed".
    if (tk.size() > 3 && tk[tk.size() - 2].kind == SqlToken::Word) {
        // "... at isolation n": the statement reads at that level.
        SqlStatement cut = st;
        if (!cutAtIsolation(cut, level)) return syntaxError(cx, tk.back().text);
        if (level >= 0) {
            int outer = cx.s.opt.isolation;
            // The level applies to this one statement: the session's own setting is kept aside and
            // put back after the run. A level still at -1 means there was no clause, and the uncut
            // statement runs below.
            cx.s.opt.isolation = level;
            StmtOutcome o = runSelect(cx, cut, params);
            cx.s.opt.isolation = outer;
            return o;
        }
    }
    return runSelect(cx, st, params);
}

// INSERT OR REPLACE and INSERT OR IGNORE are the storage engine's, not
// the server's: refused as the server refuses them. (The storage engine's
// other words are names in the server's SQL.)
bool usesForeignSyntax(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() > 1 && tk[0].is("INSERT") && tk[1].is("OR")) {
        failure = syntaxError(cx, tk[1].text);
        return true;
    }
    return false;
}

namespace {

// "select ... at isolation level": the level the statement reads at, its
// tokens cut from the statement; false on a level the server does not have.
bool cutAtIsolation(SqlStatement& st, int& level)
{
    std::vector<SqlToken>& tk = st.tokens;
    std::size_t n = tk.size(), at = n;
    // Searches backwards from the third token from the end, the latest place where "at isolation
    // n" can begin, so the last such clause is the one taken. at still equal to n means there is
    // none, and the statement is left alone with level unchanged.
    for (std::size_t k = n >= 3 ? n - 3 : 0; k > 0 && at == n; k--)
        if (tk[k].is("AT") && tk[k + 1].is("ISOLATION")) at = k;
    if (at == n) return true;
    std::size_t k = at + 2;
    if (k < n && tk[k].is("LEVEL")) k++;
    std::size_t left = n - k;
    // A level given as a number must be a single digit from 0 to 3; anything else that matches
    // none of the named forms makes the clause an error.
    if (left == 1 && tk[k].kind == SqlToken::Number && tk[k].text.size() == 1 && tk[k].text[0] >= '0' &&
        tk[k].text[0] <= '3')
        level = tk[k].text[0] - '0';
    else if (left == 2 && tk[k].is("READ") && tk[k + 1].is("UNCOMMITTED")) level = 0;
    else if (left == 2 && tk[k].is("READ") && tk[k + 1].is("COMMITTED")) level = 1;
    else if (left == 2 && tk[k].is("REPEATABLE") && tk[k + 1].is("READ")) level = 2;
    else if (left == 1 && tk[k].is("SERIALIZABLE")) level = 3;
    else return false;
    tk.resize(at);
    return true;
}

// An explicit value for an identity column needs "set identity_insert t
// on" (584); without a column list the values are those of the other
// columns, unless identity_insert is on.
bool identityInsertCheck(ExecContext& cx, const SqlStatement& st, SqlStatement& rewritten, bool& changed,
                         StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    changed = false;
    // t is moved to the last part of the table's name, so t + 1 is where a column list, VALUES or
    // SELECT would start. Returning true lets the insert go on, with changed telling whether
    // rewritten is to be used; false comes only with failure filled in.
    std::size_t t = tk.size() > 1 && tk[1].is("INTO") ? 2 : 1;
    if (t >= tk.size() || tk[t].kind == SqlToken::Op) return true;
    while (t + 2 < tk.size() && tk[t + 1].text == ".") t += tk[t + 2].text == "." ? 3 : 2;
    std::string table = storageTableName(identifierText(tk[t]), cx.s.spid);
    std::vector<CatalogColumn> cols;
    // Read outside the session's transaction (a transaction that read
    // could not take the write lock after another session's commit).
    sqlite3* reader = cx.s.tranCount > 0 || sqlite3_get_autocommit(cx.s.db) == 0 ? catalogueReader(cx.s) : cx.s.db;
    if (reader == nullptr || !Catalogue::lookup(reader, table, cols)) return true;
    const CatalogColumn* identity = nullptr;
    for (const CatalogColumn& c : cols)
        if (c.type.identity) identity = &c;
    if (identity == nullptr) return true;
    bool on = cx.s.identityInsert.count(table) != 0;
    std::size_t k = t + 1;
    if (k < tk.size() && tk[k].text == "(") {
        // The explicit list is searched without regard to case. Naming the identity column is
        // allowed only with identity_insert on for this table, and a list that does not name it
        // needs no change.
        for (std::size_t j = k + 1; j < tk.size() && tk[j].text != ")"; j++) {
            if (tk[j].kind == SqlToken::Op || strcasecmp(identifierText(tk[j]).c_str(), identity->name.c_str()) != 0)
                continue;
            if (on) return true;
            cx.message(MSG_IDENTITY_EXPLICIT, {tableNameOf(table)});
            failure = StmtOutcome();
            failure.status = DONE_ERROR;
            return false;
        }
        return true;
    }
    if (on || k >= tk.size() || !(tk[k].is("VALUES") || tk[k].is("SELECT"))) return true;
    // The column list of the other columns, inserted before VALUES as
    // tokens of their own (the names bracketed).
    std::vector<SqlToken> list;
    // The added tokens have no width and sit at the end of the token before them, so the begin and
    // end offsets still rise along the statement.
    auto add = [&](SqlToken::Kind kind, const std::string& text) {
        SqlToken t;
        t.kind = kind;
        t.text = text;
        t.begin = t.end = tk[k - 1].end;
        list.push_back(t);
    };
    add(SqlToken::Op, "(");
    for (const CatalogColumn& c : cols) {
        if (c.type.identity) continue;
        // The list already holds "(", so a size above 1 means a column has been added and a comma
        // is due. Columns id (identity), a and b give "([a],[b])".
        if (list.size() > 1) add(SqlToken::Op, ",");
        add(SqlToken::Bracketed, "[" + c.name + "]");
    }
    add(SqlToken::Op, ")");
    rewritten = st;
    rewritten.tokens.insert(rewritten.tokens.begin() + static_cast<std::ptrdiff_t>(k), list.begin(), list.end());
    changed = true;
    return true;
}

} // namespace

// Goes directly to runSelect, without the variable assignment and the isolation clause that
// doSelect handles first.
StmtOutcome runPlainSelect(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    return runSelect(cx, st, params);
}

bool evaluateCondition(ExecContext& cx, const SqlStatement& st, std::size_t from, std::size_t to, Cell& out,
                       StmtOutcome& failure)
{
    return evaluate(cx, st, from, to, out, failure, true);
}

} // namespace ts

namespace ts {

// Replaces SYB_IDENTITY by the real name of the identity column and gives the new statement in
// out. False means there is nothing to use in out: the word is not there, no identity column was
// found, or the new text could not be made into a statement.
bool identityNamed(ExecContext& cx, const SqlStatement& st, SqlStatement& out)
{
    const std::vector<SqlToken>& tk = st.tokens;
    bool any = false;
    for (const SqlToken& t : tk) any = any || t.is("SYB_IDENTITY");
    if (!any) return false;
    // The identity column of the first table the statement names that has
    // one.
    sqlite3* reader = catalogueReader(cx.s);
    std::string column;
    std::vector<CatalogColumn> cols;
    // Every word is tried as a table's name, since the place of the tables is not worked out;
    // words that are not tables fail the lookup and are passed over. The search ends at the first
    // table with an identity column.
    for (std::size_t k = 0; k < tk.size() && column.empty() && reader != nullptr; k++) {
        if (tk[k].kind != SqlToken::Word && tk[k].kind != SqlToken::Bracketed) continue;
        if (!Catalogue::lookup(reader, storageTableName(identifierText(tk[k]), cx.s.spid), cols)) continue;
        for (const CatalogColumn& c : cols)
            if (c.type.identity) column = c.name;
    }
    // A name containing "]" would end the brackets it is put in too early, so the statement is
    // left as it was.
    if (column.empty() || column.find(']') != std::string::npos) return false;
    const std::size_t base = tk[0].begin;
    std::string text;
    for (std::size_t k = 0; k < tk.size(); k++) {
        // The text between tokens is copied from the source, so spacing and everything else but
        // the replaced word stay as written: with identity column id, "select syb_identity from t"
        // becomes "select [id] from t".
        if (k > 0) text += st.text.substr(tk[k - 1].end - base, tk[k].begin - tk[k - 1].end);
        text += tk[k].is("SYB_IDENTITY") ? "[" + column + "]" : st.text.substr(tk[k].begin - base, tk[k].end - tk[k].begin);
    }
    return statementOfText(std::move(text), out);
}

} // namespace ts
