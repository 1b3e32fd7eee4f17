// Transactions: begin, commit, rollback and savepoints.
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

namespace {

bool tranWord(const SqlStatement& st, std::size_t& k)
{
    if (k < st.tokens.size() && (st.tokens[k].is("TRAN") || st.tokens[k].is("TRANSACTION") || st.tokens[k].is("WORK"))) {
        k++;
        return true;
    }
    return false;
}

} // namespace

StmtOutcome doBegin(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    std::size_t k = 1;
    if (!tranWord(st, k)) return syntaxError(cx, st.tokens.size() > 1 ? st.tokens[1].text : "begin");
    if (cx.s.tranCount == 0) {
        beginUndo(cx.s.db);
        // The outermost transaction's name: "rollback tran name" rolls it
        // back whole.
        if (k < st.tokens.size()) nameUndo(cx.s.db, identifierText(st.tokens[k]));
    }
    cx.s.tranCount++;
    return {};
}

StmtOutcome doCommit(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    std::size_t k = 1;
    tranWord(st, k);
    StmtOutcome o;
    if (cx.s.tranCount == 0) {
        if (!cx.s.opt.chained) {
            cx.message(MSG_COMMIT_NO_TRAN, {});
            o.status = DONE_ERROR;
        }
        return o;
    }
    if (--cx.s.tranCount == 0) {
        // Its statements committed in the store as they ran.
        forgetUndo(cx.s.db);
        releaseAllLocks(cx.s.lockOwnerId());
    }
    return o;
}

namespace {

// rollback trigger [with raiserror number [text] [, args]]: the error is
// raised, and in a trigger the trigger stops and what it and the
// statement that fired it wrote is put back (Triggers.cpp); the
// transaction stays open and the batch goes on. Outside a trigger only
// the error is raised.
StmtOutcome rollbackTrigger(ExecContext& cx, const SqlStatement& st)
{
    const std::vector<SqlToken>& tk = st.tokens;
    StmtOutcome o;
    if (tk.size() > 2) {
        if (!tk[2].is("WITH") || tk.size() < 5 || !tk[3].is("RAISERROR")) return syntaxError(cx, tk[2].text);
        SqlStatement raise;
        raise.tokens.assign(tk.begin() + 3, tk.end());
        raise.text = st.text;
        o = doRaiserror(cx, raise, {});
        if (o.status & DONE_ERROR) return o;
    }
    if (cx.s.triggerDepth == 0) return o;
    cx.s.triggerRolledBack = true;
    o.silent = true;
    o.abortBatch = true;
    return o;
}

} // namespace

StmtOutcome doRollback(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    std::size_t k = 1;
    if (st.tokens.size() > 1 && st.tokens[1].is("TRIGGER")) return rollbackTrigger(cx, st);
    tranWord(st, k);
    StmtOutcome o;
    if (k < st.tokens.size()) {
        // A savepoint name rolls back to that savepoint only.
        std::string name = identifierText(st.tokens[k]);
        if (cx.s.tranCount > 0 && !undoNamed(cx.s.db, name)) {
            std::string error;
            if (rollbackUndoTo(cx.s, cx.s.db, name, error)) return o;
            if (error.find("no such savepoint") == std::string::npos)
                return storageFailure(cx, SQLITE_ERROR, error, false, "");
            // Neither a savepoint nor the transaction's name: nothing is
            // rolled back.
            cx.message(MSG_NO_SAVEPOINT, {name});
            o.status = DONE_ERROR;
            return o;
        }
    }
    if (cx.s.tranCount == 0 && cx.s.triggerDepth > 0) {
        // The statement that fired the trigger runs in a transaction of its
        // own: what it and the trigger wrote is put back, and the batch
        // ends.
        cx.s.triggerRolledBack = true;
        cx.s.triggerEndsBatch = true;
        o.silent = true;
        o.abortBatch = true;
        return o;
    }
    if (cx.s.tranCount == 0) {
        if (!cx.s.opt.chained) {
            cx.message(MSG_ROLLBACK_NO_TRAN, {});
            o.status = DONE_ERROR;
        }
        return o;
    }
    std::string error;
    if (!rollbackTransaction(cx.s, error)) return storageFailure(cx, SQLITE_ERROR, error, false, "");
    // In a trigger the rest of the trigger runs; the batch then ends.
    if (cx.s.triggerDepth > 0) cx.s.triggerEndsBatch = true;
    return o;
}

StmtOutcome doSave(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    std::size_t k = 1;
    if (!tranWord(st, k) || k >= st.tokens.size()) return syntaxError(cx, st.tokens.back().text);
    cx.beginImplicit();
    markUndo(cx.s.db, identifierText(st.tokens[k]));
    return {};
}

} // namespace ts
