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
//
// Texts that differ only in integer literals compared with a column (the
// same query for another key) share one translation, the literals bound as
// values: a shape's translation is made from two of its texts whose
// literals all differ, and only when the two storage texts differ in
// exactly those literals, at the same places (so that the rewrite took
// them as values and nothing else), with the same types and row format.
#pragma once

#include "testserver/protocol/Session.h"
#include "testserver/sql/SqlText.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ts {

class ExecContext;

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

// The integer literals of a SELECT text that a shared translation may take
// as values: each written as plain digits (at most nine, no leading zero),
// after a comparison (=, <, >, <=, >=, <>, !=) and before the end, ")" or
// AND, OR, ORDER, GROUP or HAVING. Texts with comments, variables or
// markers have none.
struct LiftedLiterals {
    // The text with each literal replaced by its digit count and range (of
    // tinyint, smallint, int, or zero): the literals of one shape type
    // alike.
    std::string shape;
    std::vector<std::string> texts;  // the literals as written
    std::vector<int64_t> values;
};
// Whether the text has literals to lift (out holds them).
bool liftLiterals(std::string_view text, LiftedLiterals& out);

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

    // The shared translation of a text's shape that still holds for the
    // session, or null; statement and values are its statement with the
    // text's literals, and the values its storage text binds.
    QueryPlan* findShape(const LiftedLiterals& text, const SessionState& s, SqlStatement& statement,
                         std::vector<Param>& values);
    // Learns a shape from the plan made for one of its texts (the first
    // text is kept as a sample, the second of other literals makes the
    // shared translation, or shows that none can be made).
    void learnShape(const LiftedLiterals& text, const QueryPlan& plan);

private:
    static constexpr std::size_t kMaxPlans = 128;
    std::unordered_map<std::string, QueryPlan> plans_;
    struct Shape {
        QueryPlan sample;                 // the plan of the first text
        std::vector<std::string> sampleLiterals;
        bool refused = false;             // the rewrite depends on the literals
        bool made = false;
        QueryPlan plan;                   // its storage text binds the literals
        std::vector<std::size_t> sqlSlots;  // the literal each "?" of plan.sql binds
        // Tokens of plan.statement that are literals: (token, literal).
        std::vector<std::pair<std::size_t, std::size_t>> tokenSlots;
    };
    std::unordered_map<std::string, Shape> shapes_;
};

// Runs a text without parameters from the session's kept translation of
// it or of its shape, when one holds (true). Otherwise lifted holds the
// text's literals (liftable says whether it has any), for the plan the
// caller's run of the text may leave (ExecContext::planShape).
bool runKeptTranslation(ExecContext& cx, const std::string& text, bool last, LiftedLiterals& lifted, bool& liftable);

// Whether a statement is one whose translation a plan can keep: a SELECT
// without variables, INTO or COMPUTE, and without parameter markers unless
// markers is set (a dynamic statement's, whose plan is kept by
// dynamicPlanKey).
bool plannableSelect(const SqlStatement& st, bool markers = false);
// The key of a dynamic statement's plan: its text and its parameters'
// formats (and which are NULL).
std::string dynamicPlanKey(const std::string& text, const std::vector<Param>& params);

} // namespace ts
