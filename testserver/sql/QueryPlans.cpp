// The translations of a session's repeated SELECT batches.
#include "testserver/sql/QueryPlans.h"

#include "testserver/sql/Commands.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace ts {

namespace {

// Whether a plan was made under what the session stands under now.
bool holds(const QueryPlan& p, const SessionState& s)
{
    // All five stamps must match. A plan from before a schema change, or from another connection,
    // user, database or set of options, may hold a rewrite that no longer fits.
    return p.epoch == schemaEpoch() && p.db == s.db && p.uid == s.uid && p.opt == s.opt && p.database == s.database;
}

// Whether two plans were made under the same stamps.
bool sameStamps(const QueryPlan& a, const QueryPlan& b)
{
    return a.epoch == b.epoch && a.db == b.db && a.uid == b.uid && a.opt == b.opt && a.database == b.database;
}

// Used by learnShape on the column hints of two plans: a difference in any of these means that the
// literal's value influenced the result's type, so the two texts cannot share one plan.
bool sameType(const DeclaredType& a, const DeclaredType& b)
{
    return a.name == b.name && a.family == b.family && a.length == b.length && a.precision == b.precision &&
           a.scale == b.scale && a.nullable == b.nullable && a.identity == b.identity && a.key == b.key &&
           a.primaryKey == b.primaryKey;
}

// Bytes from 0x80 up count as name characters, so a name with UTF-8 letters is not broken in the
// middle. The cast is needed because isalnum is undefined for negative char values.
bool nameChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || c == '#' || c == '@' || u >= 0x80;
}

// Whether the literal ending at e ends its operand: the end, ")" or a word
// that ends a condition.
bool endsCondition(std::string_view t, std::size_t e)
{
    while (e < t.size() && std::isspace(static_cast<unsigned char>(t[e]))) e++;
    if (e == t.size() || t[e] == ')') return true;
    for (const char* w : {"AND", "OR", "ORDER", "GROUP", "HAVING"}) {
        const std::size_t n = std::strlen(w);
        // The word must end there too: in "ORDERS" neither OR nor ORDER matches, as a name
        // character follows each. What follows "a = 5 + 1" is no such word, so the 5 is not taken
        // for the whole operand.
        if (t.size() - e >= n && strncasecmp(t.data() + e, w, n) == 0 && (t.size() - e == n || !nameChar(t[e + n])))
            return true;
    }
    return false;
}

// The number tokens of a storage text outside its quoted parts: runs of
// name characters that start with a digit where no name or "." goes before.
std::vector<std::pair<std::size_t, std::size_t>> numberTokens(std::string_view t)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        // A doubled quote needs no case of its own: 'it''s' reads as two quoted parts side by
        // side, and both are skipped.
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            std::size_t e = i + 1;
            while (e < t.size() && t[e] != close) e++;
            i = e + 1;
            continue;
        }
        // The 1 in "t1" is part of a name and starts no token, while "1.5" is taken whole. Without
        // the test on the character before, digits within names would be compared as literals.
        if (std::isdigit(static_cast<unsigned char>(c)) && (i == 0 || (!nameChar(t[i - 1]) && t[i - 1] != '.'))) {
            std::size_t e = i;
            while (e < t.size() && (nameChar(t[e]) || t[e] == '.')) e++;
            out.emplace_back(i, e);
            i = e;
            continue;
        }
        i++;
    }
    return out;
}

// The literal whose text is a in one text and b in the other (they
// differ), or npos when none or more than one is.
std::size_t slotOf(const std::vector<std::string>& one, const std::vector<std::string>& other, std::string_view a,
                   std::string_view b)
{
    std::size_t found = std::string::npos;
    for (std::size_t j = 0; j < one.size(); j++) {
        if (one[j] != a || other[j] != b) continue;
        // If two literals both went from 5 to 7, a 7 in the rewrite could have come from either.
        // npos makes learnShape refuse the shape instead of guessing.
        if (found != std::string::npos) return std::string::npos;
        found = j;
    }
    return found;
}

} // namespace

// Cuts the literals out of a SELECT and leaves a shape that texts differing only in them share.
// "SELECT a FROM t WHERE b = 42" keeps all up to the 42, which becomes the byte 1, then "2" for
// its digits and "t" for its size. The contents of out count only when the result is true.
bool liftLiterals(std::string_view t, LiftedLiterals& out)
{
    out.shape.clear();
    out.texts.clear();
    out.values.clear();
    std::size_t i = 0;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) i++;
    // The length test also guarantees that the character after SELECT exists, so a longer word
    // such as SELECTED can be told apart and refused.
    if (t.size() - i < 7 || strncasecmp(t.data() + i, "SELECT", 6) != 0 || nameChar(t[i + 6])) return false;
    // The last two characters that were no space, outside quoted parts.
    char last = 0, before = 0;
    std::size_t copied = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '\'' || c == '"' || c == '[') {
            const char close = c == '[' ? ']' : c;
            std::size_t e = i + 1;
            while (e < t.size() && t[e] != close) e++;
            if (e == t.size()) return false;
            i = e + 1;
            before = last;
            last = close;
            continue;
        }
        // Comments, parameter markers and variables make the whole text unfit, not just the part
        // around them.
        if ((c == '-' && i + 1 < t.size() && t[i + 1] == '-') || (c == '/' && i + 1 < t.size() && t[i + 1] == '*') ||
            c == '?' || c == '@')
            return false;
        if (std::isspace(static_cast<unsigned char>(c))) {
            i++;
            continue;
        }
        if (nameChar(c) || c == '.') {
            std::size_t e = i;
            while (e < t.size() && (nameChar(t[e]) || t[e] == '.')) e++;
            const std::size_t digits = e - i;
            // Nine digits at most keep the value within a 32-bit integer, as findShape passes it
            // on as one. A leading zero is refused, so 0 is lifted but 007 stays in the text.
            bool plain = digits <= 9 && (t[i] != '0' || digits == 1);
            for (std::size_t k = i; k < e && plain; k++) plain = std::isdigit(static_cast<unsigned char>(t[k])) != 0;
            // After "=", "<" or ">" (not the old outer join's "*=").
            const bool compared = (last == '=' && before != '*') || last == '<' || last == '>';
            if (plain && compared && endsCondition(t, e)) {
                int64_t v = 0;
                for (std::size_t k = i; k < e; k++) v = v * 10 + (t[k] - '0');
                out.shape.append(t.substr(copied, i - copied));
                out.shape += '\x01';
                // The digit count is part of the shape, so texts of one shape have their tokens at
                // the same offsets; learnShape compares those and findShape overwrites in place.
                // The size letter keeps 200 and 300 in different shapes, "t" and "s".
                out.shape += static_cast<char>('0' + digits);
                out.shape += v == 0 ? 'z' : v <= 255 ? 't' : v <= 32767 ? 's' : 'i';
                copied = e;
                out.texts.emplace_back(t.substr(i, digits));
                out.values.push_back(v);
            }
            // Any word or number is remembered as 'a', since only operators matter to the
            // comparison test. Spaces are not recorded, so "b =  5" counts like "b=5".
            before = last;
            last = 'a';
            i = e;
            continue;
        }
        before = last;
        last = c;
        i++;
    }
    if (out.values.empty()) return false;
    out.shape.append(t.substr(copied));
    return true;
}

// Looks a plan up by its exact text. One whose stamps no longer hold is erased on the way, so the
// caller makes a new one. The pointer leads into the map and is good only until that entry is
// erased or keep empties the map.
QueryPlan* QueryPlans::find(const std::string& text, const SessionState& s)
{
    auto it = plans_.find(text);
    if (it == plans_.end()) return nullptr;
    QueryPlan& p = it->second;
    if (!holds(p, s)) {
        plans_.erase(it);
        return nullptr;
    }
    return &p;
}

// Serves a text from the plan of its shape: the stored statement gets this text's literals, and
// values gets one integer for each "?" of the stored SQL. Null means no usable plan, either
// because the shape is unknown or stale, or because it is refused or still has only a sample.
QueryPlan* QueryPlans::findShape(const LiftedLiterals& text, const SessionState& s, SqlStatement& statement,
                                 std::vector<Param>& values)
{
    auto it = shapes_.find(text.shape);
    if (it == shapes_.end()) return nullptr;
    Shape& sh = it->second;
    // Only a finished shape has its stamps in plan; before that, and after a refusal, they are in
    // the sample. A refused shape is thus dropped as well once the stamps change, and may be
    // learned afresh.
    if (!holds(sh.refused || !sh.made ? sh.sample : sh.plan, s)) {
        shapes_.erase(it);
        return nullptr;
    }
    if (!sh.made) return nullptr;
    statement = sh.plan.statement;
    const std::size_t base = statement.tokens.empty() ? 0 : statement.tokens[0].begin;
    for (const auto& [k, j] : sh.tokenSlots) {
        SqlToken& tok = statement.tokens[k];
        tok.text = text.texts[j];
        // Old and new literal have the same number of digits, as the shape demands, so the
        // replacement moves nothing and the offsets of later tokens remain right.
        statement.text.replace(tok.begin - base, tok.text.size(), tok.text);
    }
    values.clear();
    values.reserve(sh.sqlSlots.size());
    // The order is that of the "?" marks, not of the literals in the text. A literal the rewrite
    // uses twice appears twice here.
    for (std::size_t j : sh.sqlSlots) {
        Param p;
        p.type = 0x38;  // int
        p.maxLength = 4;
        p.value.kind = Cell::Int;
        p.value.i = text.values[j];
        values.push_back(std::move(p));
    }
    return &sh.plan;
}

// Works out from two texts of one shape where the literals go. The first plan is kept as a sample;
// a second with other literals is compared with it, and each difference must be traced to exactly
// one literal. The outcome is either a finished plan or a refusal, and both are final while the
// stamps hold.
void QueryPlans::learnShape(const LiftedLiterals& text, const QueryPlan& plan)
{
    if (shapes_.size() >= kMaxPlans && shapes_.find(text.shape) == shapes_.end()) shapes_.clear();
    Shape& sh = shapes_[text.shape];
    if (sh.refused || sh.made) return;
    // A sample made under other stamps cannot be compared, as differences might come from the
    // schema or options and not from the literals. The new plan takes its place.
    if (sh.sampleLiterals.empty() || !sameStamps(sh.sample, plan)) {
        sh.sample = plan;
        sh.sampleLiterals = text.texts;
        return;
    }
    const std::vector<std::string>& one = sh.sampleLiterals;
    const std::vector<std::string>& other = text.texts;
    if (one.size() != other.size()) {
        sh.refused = true;
        return;
    }
    // Each literal must differ between the two texts, or its places could
    // not be told from the rewrite's own numbers: the next text decides.
    for (std::size_t j = 0; j < one.size(); j++)
        if (one[j] == other[j]) return;
    const QueryPlan& a = sh.sample;
    bool same = a.hintsFirst == plan.hintsFirst && a.outer == plan.outer && a.hints.size() == plan.hints.size() &&
                a.statement.tokens.size() == plan.statement.tokens.size() && a.filled && plan.filled;
    for (std::size_t k = 0; same && k < a.hints.size(); k++) same = sameType(a.hints[k], plan.hints[k]);
    // The statements: the same tokens but the literals.
    std::vector<std::pair<std::size_t, std::size_t>> tokenSlots;
    const std::size_t base = a.statement.tokens.empty() ? 0 : a.statement.tokens[0].begin;
    for (std::size_t k = 0; same && k < a.statement.tokens.size(); k++) {
        const SqlToken& x = a.statement.tokens[k];
        const SqlToken& y = plan.statement.tokens[k];
        same = x.kind == y.kind && x.begin == y.begin && x.end == y.end;
        if (!same || x.text == y.text) continue;
        const std::size_t j = x.kind == SqlToken::Number ? slotOf(one, other, x.text, y.text) : std::string::npos;
        // The token's text must also stand at its offset in the statement text, because findShape
        // will overwrite exactly that spot.
        same = j != std::string::npos && x.begin >= base && a.statement.text.compare(x.begin - base, x.text.size(), x.text) == 0;
        tokenSlots.emplace_back(k, j);
    }
    // The storage texts: the same but the literals, each literal at least
    // once (a rewrite that dropped one answers by another value).
    std::string sql;
    std::vector<std::size_t> sqlSlots;
    if (same) {
        const auto na = numberTokens(a.sql);
        const auto nb = numberTokens(plan.sql);
        same = na.size() == nb.size();
        std::size_t ea = 0, eb = 0;
        // With the literals 42 and 77, "b = 42 LIMIT 100" and "b = 77 LIMIT 100" have equal gaps,
        // so the first number becomes "?" and the 100 stays as the rewrite's own. A gap that
        // differs, or a number that fits no literal, refuses the shape.
        for (std::size_t k = 0; same && k < na.size(); k++) {
            const std::string_view gapA = std::string_view(a.sql).substr(ea, na[k].first - ea);
            const std::string_view gapB = std::string_view(plan.sql).substr(eb, nb[k].first - eb);
            const std::string_view ta = std::string_view(a.sql).substr(na[k].first, na[k].second - na[k].first);
            const std::string_view tb = std::string_view(plan.sql).substr(nb[k].first, nb[k].second - nb[k].first);
            same = gapA == gapB;
            sql += gapA;
            if (ta == tb) {
                sql += ta;
            } else {
                const std::size_t j = slotOf(one, other, ta, tb);
                same = same && j != std::string::npos;
                sql += '?';
                sqlSlots.push_back(j);
            }
            ea = na[k].second;
            eb = nb[k].second;
        }
        same = same && std::string_view(a.sql).substr(ea) == std::string_view(plan.sql).substr(eb);
        sql += std::string_view(a.sql).substr(ea);
        for (std::size_t j = 0; same && j < one.size(); j++) {
            bool used = false;
            for (std::size_t u : sqlSlots) used = used || u == j;
            same = used;
        }
    }
    if (!same) {
        sh.refused = true;  // (the sample keeps the stamps it holds under)
        return;
    }
    // The finished plan takes over the sample's stamps, hints and statement. The statement still
    // holds the sample's literals, which findShape replaces through tokenSlots.
    sh.plan = sh.sample;
    sh.plan.sql = std::move(sql);
    sh.plan.described = KnownColumns();
    sh.sqlSlots = std::move(sqlSlots);
    sh.tokenSlots = std::move(tokenSlots);
    sh.made = true;
    // From here on findShape reads the stamps from plan, so the sample is no longer needed and is
    // emptied.
    sh.sample = QueryPlan();
}

// Takes the plan over and replaces any older one for the same text. When the map is full
// everything goes, so pointers handed out by find before this call must not be used after it.
void QueryPlans::keep(const std::string& text, QueryPlan&& plan)
{
    // (A session that runs more distinct queries than this starts over:
    // no bookkeeping on the way of each hit.)
    if (plans_.size() >= kMaxPlans) plans_.clear();
    plans_.insert_or_assign(text, std::move(plan));
}

bool QueryPlans::canMake(const SessionState& s)
{
    // Both the session's own count and SQLite's state must show no open transaction. With a null
    // schema name SQLite reports the highest state over all attached databases, so a read in
    // progress on any of them counts too.
    return s.db != nullptr && s.tranCount == 0 && sqlite3_txn_state(s.db, nullptr) == SQLITE_TXN_NONE;
}

// Fills in the five fields that holds and sameStamps compare. A new condition for a plan has to be
// added in all three places, or stale plans would be served.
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

// Refuses statements whose meaning does not rest on the text alone, or that do more than select:
// variables, INTO and COMPUTE, and markers unless the caller allows them. INTO and COMPUTE count
// only as plain words, so a bracketed column [into] does no harm.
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
    // The byte 1 divides the text from the formats. A value of length 4, precision 0 and scale 0
    // then adds its type byte, "4.0.0," and "v", or "n" when it is NULL, so a NULL and a value get
    // separate plans.
    key += '\x01';
    for (const Param& p : params) {
        key += static_cast<char>(p.type);
        key += std::to_string(p.maxLength) + "." + std::to_string(p.precision) + "." + std::to_string(p.scale) + ",";
        key += p.value.kind == Cell::Null ? 'n' : 'v';
    }
    return key;
}

} // namespace ts
