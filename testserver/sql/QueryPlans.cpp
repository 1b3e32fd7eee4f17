// The translations of a session's repeated SELECT batches.
#include "testserver/sql/QueryPlans.h"

#include "testserver/sql/Commands.h"

namespace ts {

QueryPlan* QueryPlans::find(const std::string& text, const SessionState& s)
{
    auto it = plans_.find(text);
    if (it == plans_.end()) return nullptr;
    QueryPlan& p = it->second;
    if (p.epoch != schemaEpoch() || p.db != s.db || p.uid != s.uid || !(p.opt == s.opt) || p.database != s.database) {
        plans_.erase(it);
        return nullptr;
    }
    return &p;
}

void QueryPlans::keep(const std::string& text, QueryPlan&& plan)
{
    // (A session that runs more distinct queries than this starts over:
    // no bookkeeping on the way of each hit.)
    if (plans_.size() >= kMaxPlans) plans_.clear();
    plans_.insert_or_assign(text, std::move(plan));
}

bool QueryPlans::canMake(const SessionState& s)
{
    return s.db != nullptr && s.tranCount == 0 && sqlite3_txn_state(s.db, nullptr) == SQLITE_TXN_NONE;
}

QueryPlan QueryPlans::stamped(const SessionState& s)
{
    QueryPlan p;
    p.epoch = schemaEpoch();
    p.db = s.db;
    p.database = s.database;
    p.uid = s.uid;
    p.opt = s.opt;
    return p;
}

bool plannableSelect(const SqlStatement& st, bool markers)
{
    if (st.tokens.empty() || !st.tokens[0].is("SELECT")) return false;
    for (const SqlToken& t : st.tokens) {
        if (t.kind == SqlToken::Variable) return false;
        if (t.kind == SqlToken::Op && t.text == "?" && !markers) return false;
        if (t.kind == SqlToken::Word && (t.is("INTO") || t.is("COMPUTE"))) return false;
    }
    return true;
}

std::string dynamicPlanKey(const std::string& text, const std::vector<Param>& params)
{
    // The markers' formats decide the checks and types of the rewrite: a
    // plan serves only parameters of the formats it was made with.
    std::string key = text;
    key += '\x01';
    for (const Param& p : params) {
        key += static_cast<char>(p.type);
        key += std::to_string(p.maxLength) + "." + std::to_string(p.precision) + "." + std::to_string(p.scale) + ",";
        key += p.value.kind == Cell::Null ? 'n' : 'v';
    }
    return key;
}

} // namespace ts
