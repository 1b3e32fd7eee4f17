// Control flow of batches and procedure bodies: if/else, while with break
// and continue, begin/end blocks, and labels with goto, over the statements
// of a batch.
#include "testserver/sql/Commands.h"

#include "testserver/catalogue/Messages.h"

namespace ts {

namespace {

// Splits a batch into statement kinds once, then drives it by index. The constructor classifies
// the statements, ties labels, BEGIN/END pairs and ELSE branches together, and stops at the first
// error, which it leaves in ok_, bad_ and refusal_ for report. After that, step works out which
// index runs next, using unitEnd to find where a branch or body stops. Running loops sit on the
// loops_ stack as pairs of condition index and body end, which step and after both pop when
// control reaches that end.
bool bareWord(const SqlStatement& st, const char* w) { return st.tokens.size() == 1 && st.tokens[0].is(w); }

} // namespace

ControlFlow::ControlFlow(const std::vector<SqlStatement>& stmts) : stmts_(stmts)
{
    kinds_.resize(stmts.size(), Kind::Plain);
    match_.assign(stmts.size(), 0);
    for (std::size_t i = 0; i < stmts.size(); i++) {
        const SqlStatement& st = stmts[i];
        // Only a lone BEGIN opens a block: BEGIN followed by further words stays Plain. The tests
        // after it read tokens[0] unchecked, so a statement must hold at least one token.
        if (bareWord(st, "BEGIN")) kinds_[i] = Kind::Begin;
        else if (st.tokens[0].is("END")) kinds_[i] = Kind::End;
        else if (st.tokens[0].is("ELSE")) kinds_[i] = Kind::Else;
        else if (st.tokens[0].is("IF")) kinds_[i] = Kind::If;
        else if (st.tokens[0].is("WHILE")) kinds_[i] = Kind::While;
        else if (bareWord(st, "BREAK")) kinds_[i] = Kind::Break;
        else if (bareWord(st, "CONTINUE")) kinds_[i] = Kind::Continue;
        else if (st.tokens[0].is("GOTO")) kinds_[i] = Kind::Goto;
        else if (st.tokens.size() == 2 && st.tokens[0].kind == SqlToken::Word && st.tokens[1].text == ":")
            kinds_[i] = Kind::Label;
    }
    // Label names are unique in a batch or procedure; each GOTO names one
    // of them (compared as written, as other names are).
    for (std::size_t i = 0; i < stmts.size(); i++)
        if (kinds_[i] == Kind::Label && !labels_.emplace(stmts[i].tokens[0].text, i).second) {
            refuse(MSG_LABEL_TWICE, stmts[i].tokens[0].text);
            return;
        }
    // Each target is checked before anything runs, so the labels_.at in step finds its entry.
    for (std::size_t i = 0; i < stmts.size(); i++) {
        if (kinds_[i] != Kind::Goto) continue;
        const std::vector<SqlToken>& tk = stmts[i].tokens;
        if (tk.size() != 2 || tk[1].kind != SqlToken::Word) { fail(i); return; }
        if (!labels_.count(tk[1].text)) {
            refuse(MSG_NO_LABEL, tk[1].text);
            return;
        }
    }
    // Blocks pair each BEGIN with its END.
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < stmts.size() && ok_; i++) {
        if (kinds_[i] == Kind::Begin) open.push_back(i);
        if (kinds_[i] != Kind::End) continue;
        if (open.empty() || stmts[i].tokens.size() != 1) { fail(i); return; }
        match_[open.back()] = i;
        match_[i] = open.back();
        open.pop_back();
    }
    if (!open.empty()) { fail(open.back()); return; }
    for (std::size_t i = 0; i < stmts.size() && ok_; i++) {
        if ((kinds_[i] == Kind::If || kinds_[i] == Kind::While) && stmts[i].tokens.size() < 2) { fail(i); return; }
        if (kinds_[i] == Kind::If || kinds_[i] == Kind::While) {
            // A condition needs a statement to govern; without this check unitEnd(i + 1) would
            // take an END or ELSE for the body.
            if (i + 1 >= stmts.size() || kinds_[i + 1] == Kind::End || kinds_[i + 1] == Kind::Else) { fail(i); return; }
        }
    }
    // Every ELSE follows the first branch of an IF.
    std::vector<bool> claimed(stmts.size(), false);
    // This pass relies on the finished match_ table, because unitEnd jumps from a BEGIN to its
    // END.
    for (std::size_t i = 0; i < stmts.size() && ok_; i++) {
        if (kinds_[i] != Kind::If) continue;
        std::size_t t = unitEnd(i + 1);
        if (t < stmts.size() && kinds_[t] == Kind::Else) {
            claimed[t] = true;
            if (t + 1 >= stmts.size() || kinds_[t + 1] == Kind::End || kinds_[t + 1] == Kind::Else) { fail(t); return; }
        }
    }
    for (std::size_t i = 0; i < stmts.size() && ok_; i++)
        if (kinds_[i] == Kind::Else && !claimed[i]) { fail(i); return; }
}

void ControlFlow::fail(std::size_t at)
{
    ok_ = false;
    bad_ = stmts_[at].tokens[0].text;
}

// A nonzero refusal_ makes report send that message with the name; fail leaves it alone, so report
// falls back to the syntax message.
void ControlFlow::refuse(int32_t number, const std::string& name)
{
    ok_ = false;
    refusal_ = number;
    bad_ = name;
}

void ControlFlow::report(ExecContext& cx) const { cx.message(refusal_ != 0 ? refusal_ : MSG_SYNTAX, {bad_}); }

// Returns the index just past the unit starting at k. An IF takes its ELSE with it, so an ELSE
// belongs to the nearest IF: in IF, IF, x, ELSE, y (0 to 4) the inner IF ends at 5, and the outer
// one finds no ELSE there.
std::size_t ControlFlow::unitEnd(std::size_t k) const
{
    if (k >= stmts_.size()) return k;
    switch (kinds_[k]) {
    case Kind::Begin: return match_[k] + 1;
    case Kind::If: {
        std::size_t t = unitEnd(k + 1);
        return t < stmts_.size() && kinds_[t] == Kind::Else ? unitEnd(t + 1) : t;
    }
    case Kind::While: return unitEnd(k + 1);
    default: return k + 1;
    }
}

std::size_t ControlFlow::after(std::size_t i)
{
    std::size_t next = i + 1;
    // The end of a loop's body goes back to its condition.
    if (!loops_.empty() && next == loops_.back().second) {
        next = loops_.back().first;
        loops_.pop_back();
    }
    return next;
}

bool ControlFlow::step(ExecContext& cx, std::size_t i, std::size_t& next, StmtOutcome& failure)
{
    const SqlStatement& st = stmts_[i];
    switch (kinds_[i]) {
    case Kind::If: case Kind::While: {
        Cell v;
        if (!evaluateCondition(cx, st, 1, st.tokens.size(), v, failure)) return false;
        // A null or text result counts as false.
        bool yes = (v.kind == Cell::Int && v.i != 0) || (v.kind == Cell::Real && v.d != 0);
        std::size_t thenEnd = unitEnd(i + 1);
        if (kinds_[i] == Kind::While) {
            if (yes) {
                // Each true test pushes the loop anew; the entry is popped when control returns to
                // the condition, so the stack does not grow with the iterations.
                loops_.emplace_back(i, thenEnd);
                next = i + 1;
                return true;
            }
            next = thenEnd;
            break;
        }
        if (yes) next = i + 1;
        else next = thenEnd < stmts_.size() && kinds_[thenEnd] == Kind::Else ? thenEnd + 1 : thenEnd;
        break;
    }
    case Kind::Else:
        // The first branch ran: the second is passed over.
        next = unitEnd(i + 1);
        break;
    case Kind::Break: case Kind::Continue:
        if (loops_.empty()) {
            next = i + 1;
            return true;
        }
        next = kinds_[i] == Kind::Break ? loops_.back().second : loops_.back().first;
        loops_.pop_back();
        return true;
    case Kind::Goto: {
        // The loops the label lies outside of end.
        next = labels_.at(st.tokens[1].text);
        while (!loops_.empty() && (next < loops_.back().first || next >= loops_.back().second)) loops_.pop_back();
        return true;
    }
    default:
        next = i + 1;
        break;
    }
    // Leaving a loop's body at its end goes back to the condition.
    if (!loops_.empty() && next == loops_.back().second) {
        next = loops_.back().first;
        loops_.pop_back();
    }
    return true;
}

} // namespace ts
