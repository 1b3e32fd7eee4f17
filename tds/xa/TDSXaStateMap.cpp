// The XA state map: the answer of a DTM procedure call (call outcome,
// transtat, rpcret, rpcstat) looked up in the row sets of an operation's
// list, in order; the first matching row gives the XA code.
#include "tds/xa/TDSXa.h"

namespace {

// Which inputs a row compares: one nibble each.
enum : uint16_t { M_OUT = 0x1000, M_TRAN = 0x0100, M_RET = 0x0010, M_STAT = 0x0001 };

struct StateRow {
    uint16_t mask;   // 0 ends the set; its result is the set's ending value
    int32_t outcome;
    int32_t transtat;
    int32_t rpcret;
    int32_t rpcstat;
    int result;
};

#define OUT0 (M_OUT)
constexpr int32_t X = 0;  // a value the mask does not compare
constexpr int32_t kFF01 = static_cast<int32_t>(0xFF000001u);
constexpr int32_t kFF02 = static_cast<int32_t>(0xFF000002u);
constexpr int32_t kFF03 = static_cast<int32_t>(0xFF000003u);

const StateRow R1[] = {{OUT0 | M_STAT, 0, X, X, -9, 4}, {0, X, X, X, X, -3}};
const StateRow R2[] = {{OUT0 | M_TRAN | M_RET, 0, 1, 0, X, 0}, {0, X, X, X, X, -3}};
const StateRow R3[] = {{OUT0 | M_RET, 0, X, 0, X, 0}, {OUT0 | M_RET | M_STAT, 0, X, 1, -256, 0}, {0, X, X, X, X, -3}};
const StateRow R4[] = {{M_OUT, -1, X, X, X, -3},     {M_RET, X, X, -4, X, -3},     {M_RET, X, X, -5, X, -3},
                       {M_RET, X, X, -9999, X, -3},  {M_STAT, X, X, X, kFF01, -7}, {M_STAT, X, X, X, kFF02, -7},
                       {M_STAT, X, X, X, kFF03, -7}, {M_STAT, X, X, X, -5, -5},    {M_STAT, X, X, X, -6, -3},
                       {0, X, X, X, X, -3}};
const StateRow R5[] = {{OUT0 | M_STAT, 0, X, X, -2, -4},
                       {OUT0 | M_STAT, 0, X, X, -3, -8},
                       {OUT0 | M_STAT, 0, X, X, -9, -7},
                       {OUT0 | M_STAT, 0, X, X, -4, -6},
                       {OUT0 | M_STAT, 0, X, X, -128, -6},
                       {OUT0 | M_STAT, 0, X, X, -1, -3},
                       {OUT0 | M_RET | M_TRAN, 0, 6, 0, X, 100},
                       {OUT0 | M_RET | M_TRAN, 0, 100, 0, X, -4},
                       {OUT0 | M_RET | M_TRAN, 0, 101, 0, X, -4},
                       {OUT0 | M_RET | M_TRAN, 0, 102, 0, X, -4},
                       {OUT0 | M_RET | M_TRAN, 0, 255, 0, X, 4},
                       {OUT0 | M_RET, 0, X, 0, X, -6},
                       {0, X, X, X, X, -3}};
const StateRow R6[] = {{OUT0 | M_RET | M_TRAN, 0, 4, 0, X, 0}, {OUT0 | M_RET | M_TRAN, 0, 3, 0, X, 0},
                       {OUT0 | M_RET | M_TRAN, 0, 2, 0, X, 0}, {OUT0 | M_STAT, 0, X, X, -4, 4},
                       {0, X, X, X, X, -3}};
const StateRow R7[] = {{OUT0 | M_RET | M_TRAN, 0, 4, 0, X, 0}, {OUT0 | M_RET | M_TRAN, 0, 2, 0, X, 0},
                       {OUT0 | M_RET | M_TRAN, 0, 0, 0, X, 0}, {OUT0 | M_STAT, 0, X, X, -4, 4},
                       {0, X, X, X, X, -3}};
const StateRow R8[] = {{OUT0 | M_RET | M_TRAN, 0, 1, 0, X, 0}, {OUT0 | M_RET | M_TRAN, 0, 3, 0, X, 0},
                       {OUT0 | M_RET | M_TRAN, 0, 4, 0, X, 0}, {0, X, X, X, X, -3}};
const StateRow R9[] = {{OUT0 | M_TRAN | M_RET, 0, 1, 0, X, 0}, {OUT0 | M_TRAN | M_STAT, 0, -2, X, -128, 105},
                       {0, X, X, X, X, -3}};
const StateRow R10[] = {{OUT0 | M_TRAN | M_RET, 0, 2, 0, X, 0}, {0, X, X, X, X, -3}};
const StateRow R11[] = {{OUT0 | M_RET, 0, X, 0, X, 0}, {OUT0 | M_RET | M_STAT, 0, X, 1, -1, 104}, {0, X, X, X, X, -3}};
const StateRow R12[] = {{OUT0 | M_RET, 0, X, 0, X, 0}, {OUT0 | M_RET | M_STAT, 0, X, 1, -128, 104},
                        {0, X, X, X, X, -3}};
const StateRow R13[] = {{OUT0 | M_RET, 0, X, 0, X, 0}, {OUT0 | M_RET | M_STAT, 0, X, 1, -256, 3}, {0, X, X, X, X, -3}};
const StateRow R14[] = {{OUT0 | M_RET, 0, X, 0, X, 0}, {0, X, X, X, X, -3}};
const StateRow R15[] = {{OUT0 | M_TRAN | M_RET, 0, 0, 0, X, 0}, {0, X, X, X, X, -3}};
const StateRow R16[] = {{OUT0 | M_TRAN | M_RET, 0, 1, 0, X, 0}, {0, X, X, X, X, -3}};
const StateRow R17[] = {{OUT0 | M_STAT, 0, X, X, -2, -4}, {OUT0 | M_STAT, 0, X, X, -3, -8}, {OUT0 | M_RET, 0, X, 0, X, 0},
                        {0, X, X, X, X, -3}};
const StateRow R18[] = {{OUT0 | M_RET, 0, X, 0, X, 4}, {OUT0 | M_STAT, 0, X, X, -2, -4}, {0, X, X, X, X, -7}};

// A branch the server rolled back (state 6: its session's transaction was
// aborted, a lock wait or a deadlock) answers a prepare or a commit with
// its state and no error. The prepare and one-phase lists would take that
// for success before R5 tells it: it is the rolled-back outcome, and a
// two-phase commit of it is a failed commit (X/Open: rolled back).
const StateRow RA[] = {{OUT0 | M_TRAN | M_RET, 0, 6, 0, X, 100}, {0, X, X, X, X, -3}};
const StateRow RB[] = {{OUT0 | M_TRAN | M_RET, 0, 6, 0, X, -3}, {0, X, X, X, X, -3}};

#undef OUT0

struct ListRow {
    TDSXaList use;
    const StateRow* sets[6];
    const StateRow* tightSets[6];  // with -O1; null first entry: the same
};

const ListRow kLists[] = {
    {TDSXaList::Begin, {R15, R4, R5}, {}},
    {TDSXaList::Join, {R6, R4, R5}, {R16, R6, R4, R5}},
    {TDSXaList::Resume, {R7, R4, R5}, {R16, R7, R4, R5}},
    {TDSXaList::End, {R8, R4, R5}, {R10, R8, R4, R5}},
    {TDSXaList::Suspend, {R9, R4, R5}, {R10, R9, R4, R5}},
    {TDSXaList::Prepare, {RA, R1, R2, R13, R4, R5}, {}},
    {TDSXaList::Commit, {RB, R1, R14, R4, R5}, {}},
    {TDSXaList::CommitOnePhase, {RA, R1, R2, R3, R4, R5}, {}},
    {TDSXaList::Rollback, {R1, R11, R4, R5}, {}},
    {TDSXaList::Abort, {R1, R12, R4, R5}, {}},
    {TDSXaList::Forget, {R14, R4, R5}, {}},
    {TDSXaList::ConnectionCheck, {R17}, {}},
    {TDSXaList::CompletionWait, {R18, R1, R4}, {}},
};

bool matches(const StateRow& r, const TDSXaOutcome& o, int32_t callOutcome)
{
    return ((r.mask & M_OUT) == 0 || r.outcome == callOutcome) && ((r.mask & M_TRAN) == 0 || r.transtat == o.transtat) &&
           ((r.mask & M_RET) == 0 || r.rpcret == o.rpcret) && ((r.mask & M_STAT) == 0 || r.rpcstat == o.rpcstat);
}

} // namespace

int xaStateCheck(const TDSXaOutcome& outcome, TDSXaList list, bool tightlyCoupled, int32_t callOutcome)
{
    for (const ListRow& l : kLists) {
        if (l.use != list)
            continue;
        const StateRow* const* sets = tightlyCoupled && l.tightSets[0] != nullptr ? l.tightSets : l.sets;
        int ending = TDS_XAER_RMERR;
        for (int i = 0; i < 6 && sets[i] != nullptr; ++i) {
            const StateRow* r = sets[i];
            for (; r->mask != 0; ++r)
                if (matches(*r, outcome, callOutcome))
                    return r->result;
            ending = r->result;
        }
        return ending;
    }
    return TDS_XAER_RMERR;
}
