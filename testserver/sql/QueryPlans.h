// The translations of a session's repeated queries: a language batch that
// is one plain SELECT keeps, by its text, the storage text its rewrite
// made, the declared types of its computed columns and its row format, so
// that its next run goes to the storage engine without being cut into
// tokens, checked and rewritten again.
//
// A translation holds only while what it was made from stands: the schema
// epoch (every change of a table, a column or an owner moves it), the
// session's options, its storage connection, database and user. It is made
// only from a run outside any storage transaction (a snapshot older than
// the epoch could describe tables as they were) that ended without a
// message, and only of a statement without variables, whose text alone
// says what it does.
#pragma once

#include "testserver/protocol/Session.h"
#include "testserver/sql/SqlText.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ts {

// The row format a query's statement answers, as describeKnown found it,
// with the result columns whose integers are checked for overflow.
struct KnownColumns {
    bool filled = false;
    std::vector<WireColumn> cols;
    std::vector<std::pair<int, int>> intChecks;
    Bytes format;  // the row format token, made at its first use
};

struct QueryPlan {
    // What the translation was made under.
    uint64_t epoch = 0;
    sqlite3* db = nullptr;
    std::string database;
    int uid = 0;
    SessionOptions opt;
    // The statement as it ran (the dialect's FROM forms rewritten), for
    // the checks of its run that read its words.
    SqlStatement statement;
    std::string sql;                    // its storage text
    std::vector<DeclaredType> hints;    // declared types by position
    std::vector<std::string> outer;     // tables an outer join may leave without a row
    bool hintsFirst = false;            // a UNION's hints
    KnownColumns described;             // filled by the first run that reads the plan
    bool filled = false;                // the rewrite reached the storage engine
};

class QueryPlans {
public:
    // The plan of a batch text that still holds for the session, or null.
    QueryPlan* find(const std::string& text, const SessionState& s);
    // Keeps a plan made for text (the oldest plans go when there are many).
    void keep(const std::string& text, QueryPlan&& plan);
    // Whether a plan made now for the session could be kept: a storage
    // connection without an open transaction.
    static bool canMake(const SessionState& s);
    // A plan stamped with what it holds under (the schema epoch read now,
    // before the statement reads the catalogue).
    static QueryPlan stamped(const SessionState& s);
    std::size_t size() const { return plans_.size(); }

private:
    static constexpr std::size_t kMaxPlans = 128;
    std::unordered_map<std::string, QueryPlan> plans_;
};

// Whether a statement is one whose translation a plan can keep: a SELECT
// without variables, INTO or COMPUTE, and without parameter markers unless
// markers is set (a dynamic statement's, whose plan is kept by
// dynamicPlanKey).
bool plannableSelect(const SqlStatement& st, bool markers = false);
// The key of a dynamic statement's plan: its text and its parameters'
// formats (and which are NULL).
std::string dynamicPlanKey(const std::string& text, const std::vector<Param>& params);

} // namespace ts
