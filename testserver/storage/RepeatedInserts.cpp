// The statement copies of a parameter-array batch: a run of INSERTs that
// differ only in the names of their variables is rewritten, checked and
// prepared once, for its first statement.
#include "testserver/sql/Commands.h"

#include <cstring>
#include <strings.h>

namespace ts {

namespace {

// More variables than this in one statement: no model (the copies' checks
// would cost what they save).
constexpr std::size_t kMaxModelVariables = 64;

bool sameNameNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isGlobalVariable(const SqlToken& t) { return t.text.size() >= 2 && t.text[1] == '@'; }

// Binds a variable's value to the copy's statement without a copy of its
// text: the frame holds it unchanged while the statement runs, and the
// next copy binds every parameter again (the statement's finish clears
// them).
void bindInPlace(sqlite3_stmt* st, int idx, const Cell& v)
{
    if (v.kind == Cell::Text)
        sqlite3_bind_text(st, idx, v.s.c_str(),
                          std::memchr(v.s.data(), 0, v.s.size()) == nullptr ? -1 : static_cast<int>(v.s.size()),
                          SQLITE_STATIC);
    else if (v.kind == Cell::Blob)
        sqlite3_bind_blob(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_STATIC);
    else
        bindParam(st, idx, v);
}

// The storage text of an INSERT as the statement's own path makes it
// ("insert t ..." names the table without INTO).
bool insertStorageText(ExecContext& cx, const SqlStatement& st, std::string& sql)
{
    if (storedInsertText(cx, st, sql)) return true;
    std::string bad;
    RewriteOptions ro = cx.rewriteOptions();
    if (st.tokens.size() > 1 && !st.tokens[1].is("INTO")) {
        if (!rewriteForStorage(st, 1, st.tokens.size(), ro, sql, bad)) return false;
        sql = "INSERT INTO " + sql;
        return true;
    }
    return rewriteForStorage(st, 0, st.tokens.size(), ro, sql, bad);
}

} // namespace

void RepeatedInsert::drop()
{
    if (stmt_ != nullptr) finishStatement(s_, stmt_);
    stmt_ = nullptr;
    model_ = nullptr;
}

void RepeatedInsert::learn(ExecContext& cx, const SqlStatement& st, const StmtOutcome& o)
{
    drop();
    if ((o.status & DONE_ERROR) != 0 || o.abortBatch || !o.hasCount || o.wroteCompletion || o.silent) return;
    if (cx.frame == nullptr || cx.s.opt.formatOnly || st.tokens.empty() || !st.tokens[0].is("INSERT")) return;
    const std::vector<SqlToken>& tk = st.tokens;
    Frame& f = *cx.frame;
    varTokens_.clear();
    families_.clear();
    lastAt_.clear();
    paramVar_.clear();
    for (std::size_t k = 0; k < tk.size(); k++) {
        if (tk[k].kind != SqlToken::Variable) continue;
        // A global variable's value is written into the storage text.
        if (isGlobalVariable(tk[k]) || varTokens_.size() == kMaxModelVariables) return;
        Variable* v = f.find(tk[k].text);
        if (v == nullptr) return;
        std::size_t at = static_cast<std::size_t>(v - f.vars.data());
        for (std::size_t seen : lastAt_)
            if (seen == at) return;  // a variable named twice
        varTokens_.push_back(k);
        families_.push_back(v->type.family);
        lastAt_.push_back(at);
    }
    if (varTokens_.empty()) return;
    std::string sql;
    if (!insertStorageText(cx, st, sql)) return;
    sqlite3_stmt* prepared = nullptr;
    if (prepareStatement(s_, sql, &prepared) != SQLITE_OK || prepared == nullptr ||
        sqlite3_column_count(prepared) != 0) {
        finishStatement(s_, prepared);
        return;
    }
    // Each storage parameter is one of the statement's variables.
    int n = sqlite3_bind_parameter_count(prepared);
    for (int i = 1; i <= n; i++) {
        const char* name = sqlite3_bind_parameter_name(prepared, i);
        std::size_t j = 0;
        while (name != nullptr && j < varTokens_.size() && strcasecmp(tk[varTokens_[j]].text.c_str(), name) != 0) j++;
        if (name == nullptr || j == varTokens_.size()) {
            finishStatement(s_, prepared);
            return;
        }
        paramVar_.push_back(j);
    }
    stmt_ = prepared;
    model_ = &st;
    epoch_ = schemaEpoch();
}

bool RepeatedInsert::sameShape(const SqlStatement& st) const
{
    const std::vector<SqlToken>& a = model_->tokens;
    const std::vector<SqlToken>& b = st.tokens;
    if (a.size() != b.size()) return false;
    std::size_t v = 0;
    for (std::size_t k = 0; k < a.size(); k++) {
        if (a[k].kind != b[k].kind) return false;
        if (v < varTokens_.size() && varTokens_[v] == k) {
            if (isGlobalVariable(b[k])) return false;
            v++;
            continue;
        }
        if (a[k].text != b[k].text) return false;
    }
    return true;
}

bool RepeatedInsert::run(ExecContext& cx, const SqlStatement& st, StmtOutcome& out)
{
    if (model_ == nullptr || cx.frame == nullptr || cx.s.opt.formatOnly || schemaEpoch() != epoch_ ||
        !sameShape(st))
        return false;
    // The copy's variables: a batch's parameters sit in the frame in the
    // order of the copies, so each is looked for first where the one of
    // the last copy was, one copy further.
    Frame& f = *cx.frame;
    const std::size_t n = varTokens_.size();
    at_.resize(n);
    bool searched = false;
    for (std::size_t j = 0; j < n; j++) {
        const std::string& name = st.tokens[varTokens_[j]].text;
        std::size_t guess = lastAt_[j] + n;
        if (guess < f.vars.size() && sameNameNoCase(f.vars[guess].name, name)) {
            at_[j] = guess;
        } else {
            Variable* v = f.find(name);
            if (v == nullptr) return false;  // the statement's own path reports it
            at_[j] = static_cast<std::size_t>(v - f.vars.data());
            searched = true;
        }
        if (f.vars[at_[j]].type.family != families_[j]) return false;
    }
    if (searched)
        for (std::size_t j = 0; j < n; j++)
            for (std::size_t i = 0; i < j; i++)
                if (at_[i] == at_[j]) return false;
    if (!cx.beginImplicit()) return false;
    for (std::size_t i = 0; i < paramVar_.size(); i++)
        bindInPlace(stmt_, static_cast<int>(i + 1), f.vars[at_[paramVar_[i]]].value);
    // The copy takes its table's lock as the statement's own path does.
    if (!lockStatement(cx, stmt_, out)) {
        sqlite3_reset(stmt_);
        return true;
    }
    bool failed = false;
    out = cx.stepCommand(stmt_, true, failed);
    endStatementLocks(cx.s);
    if (failed) {
        // The step's failure finished the statement.
        stmt_ = nullptr;
        model_ = nullptr;
        return true;
    }
    sqlite3_reset(stmt_);
    lastAt_.swap(at_);
    return true;
}

} // namespace ts
