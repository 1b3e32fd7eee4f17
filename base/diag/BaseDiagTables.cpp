// Tables of the diagnostics: the dynamic function of an execution by the
// statement's classification, and the ODBC 2 form of ODBC 3 SQLSTATEs.
#include "base/diag/BaseError.h"

#include <cstring>

namespace {

// Statement types and subtypes of the classification.
enum : uint32_t { T_ALTER = 1, T_CREATE, T_DELETE, T_DROP, T_GRANT, T_INSERT, T_REVOKE, T_SELECT, T_UPDATE };
// S_ANY is a wildcard in a table row but not in a statement: a CREATE with subtype 0 matches
// nothing below, since the CREATE rows name 1, 2 and 3.
enum : uint32_t { S_ANY = 0, S_TABLE = 1, S_INDEX = 2, S_VIEW = 3 };
enum : int { P_ANY = -1, P_NO = 0, P_YES = 1 };

struct DynamicFunction {
    uint32_t type;
    uint32_t subtype;   // S_ANY: any subtype
    int positioned;     // P_ANY: either
    const char16_t* text;
    int32_t code;
};

// Searched from the top. The DELETE and UPDATE rows come in pairs split by the positioned flag, so
// a statement matches one row at most. The texts are literals, so a list can go on holding the
// bare pointer.
const DynamicFunction kDynamicFunctions[] = {
    {T_ALTER, S_TABLE, P_ANY, u"ALTER TABLE", SQL_DIAG_ALTER_TABLE},
    {T_CREATE, S_TABLE, P_ANY, u"CREATE TABLE", SQL_DIAG_CREATE_TABLE},
    {T_CREATE, S_INDEX, P_ANY, u"CREATE INDEX", SQL_DIAG_CREATE_INDEX},
    {T_CREATE, S_VIEW, P_ANY, u"CREATE VIEW", SQL_DIAG_CREATE_VIEW},
    {T_DELETE, S_ANY, P_NO, u"DELETE WHERE", SQL_DIAG_DELETE_WHERE},
    {T_DELETE, S_ANY, P_YES, u"DYNAMIC DELETE CURSOR", SQL_DIAG_DYNAMIC_DELETE_CURSOR},
    {T_DROP, S_TABLE, P_ANY, u"DROP TABLE", SQL_DIAG_DROP_TABLE},
    {T_DROP, S_INDEX, P_ANY, u"DROP INDEX", SQL_DIAG_DROP_INDEX},
    {T_DROP, S_VIEW, P_ANY, u"DROP VIEW", SQL_DIAG_DROP_VIEW},
    {T_GRANT, S_ANY, P_ANY, u"GRANT", SQL_DIAG_GRANT},
    {T_INSERT, S_ANY, P_ANY, u"INSERT", SQL_DIAG_INSERT},
    {T_REVOKE, S_ANY, P_ANY, u"REVOKE", SQL_DIAG_REVOKE},
    {T_SELECT, S_ANY, P_ANY, u"SELECT CURSOR", SQL_DIAG_SELECT_CURSOR},
    {T_UPDATE, S_ANY, P_NO, u"UPDATE WHERE", SQL_DIAG_UPDATE_WHERE},
    {T_UPDATE, S_ANY, P_YES, u"DYNAMIC UPDATE CURSOR", SQL_DIAG_DYNAMIC_UPDATE_CURSOR},
};

// Both strings need five characters, the length sameState and putState work with.
struct StateMap {
    const char* odbc3;
    const char* odbc2;
};

// ODBC 3 SQLSTATEs whose ODBC 2 form the class rules below do not give.
const StateMap kOdbc2States[] = {
    {"01S07", "01004"}, {"42000", "37000"}, {"07002", "S1002"}, {"07005", "24000"},
    {"07008", "S1000"}, {"22007", "22008"}, {"22018", "22005"}, {"HY007", "S1010"},
    {"HY020", "S1011"}, {"HY018", "70100"}, {"HY024", "S1009"},
};

// 07009 by the function that reported it.
struct FunctionState {
    uint16_t function;
    const char* odbc2;
};

const FunctionState k07009States[] = {
    {SQL_API_SQLBINDPARAMETER, "S1093"}, {SQL_API_SQLDESCRIBEPARAM, "S1093"},
    {SQL_API_SQLBINDCOL, "S1002"},       {SQL_API_SQLCOLATTRIBUTE, "S1002"},
    {SQL_API_SQLFETCH, "S1002"},         {SQL_API_SQLGETDATA, "S1002"},
    {SQL_API_SQLFETCHSCROLL, "S1002"},
};

// The same rules on UTF-16 and narrow text.
template <typename Unit>
bool sameState(const Unit* state, const char* ascii)
{
    // The loop ends at the first difference, so a shorter terminated state fails at its terminator
    // and nothing behind it is read.
    for (int i = 0; i < 5; ++i)
        if (state[i] != static_cast<Unit>(ascii[i]))
            return false;
    return true;
}

template <typename Unit>
void putState(Unit* state, const char* ascii)
{
    // No terminator is written; whatever follows the five units in the caller's buffer stays.
    for (int i = 0; i < 5; ++i)
        state[i] = static_cast<Unit>(ascii[i]);
}

template <typename Unit>
void toOdbc2(Unit* state, uint16_t functionNumber)
{
    // Exact pairs go before the class rules, which would give another answer for some of them:
    // HY024 becomes S1009 here, while the HY rule would make it S1024.
    for (const StateMap& m : kOdbc2States) {
        if (sameState(state, m.odbc3)) {
            putState(state, m.odbc2);
            return;
        }
    }
    if (sameState(state, "07009")) {
        for (const FunctionState& f : k07009States) {
            if (f.function == functionNumber) {
                putState(state, f.odbc2);
                return;
            }
        }
        // A function without a row, or function number 0, leaves the state as 07009.
        return;
    }
    if (state[0] == 'H' && state[1] == 'Y') {
        // Only the class changes and the last three units stay: HY010 becomes S1010.
        state[0] = 'S';
        state[1] = '1';
    } else if (state[0] == '4' && state[1] == '2' && state[2] == 'S') {
        // Three units are replaced and the last two stay: 42S02 becomes S0002.
        state[0] = 'S';
        state[1] = '0';
        state[2] = '0';
    }
}

} // namespace

void BaseErrorList::setDynamicFunction(uint32_t statementType, uint32_t subtype, uint32_t positioned, uint32_t call)
{
    // Cleared first, so that a statement matching no row reports an empty text and code 0 instead
    // of the previous execution's function.
    clearDynamicFunction();
    // A procedure call wins over the classification, whatever type came with it.
    if (call != 0) {
        dynamicFunction = u"CALL";
        dynamicFunctionCode = SQL_DIAG_CALL;
        return;
    }
    for (const DynamicFunction& f : kDynamicFunctions) {
        if (f.type != statementType || (f.subtype != S_ANY && f.subtype != subtype))
            continue;
        // Any nonzero flag counts as P_YES: type 3 with positioned 4 passes over DELETE WHERE and
        // takes DYNAMIC DELETE CURSOR.
        if (f.positioned != P_ANY && f.positioned != (positioned != 0 ? P_YES : P_NO))
            continue;
        dynamicFunction = f.text;
        dynamicFunctionCode = f.code;
        return;
    }
}

void baseOdbc2SqlStateW(char16_t* state, uint16_t functionNumber)
{
    toOdbc2(state, functionNumber);
}

void baseOdbc2SqlState(char* state, uint16_t functionNumber)
{
    toOdbc2(state, functionNumber);
}

void baseOdbc2SqlStateW(const BaseErrorList* list, char16_t* state)
{
    // Without a list the function number is 0, so 07009 stays as it is while the other states
    // convert as usual.
    toOdbc2(state, list != nullptr ? list->functionNumber : 0);
}

void baseOdbc2SqlState(const BaseErrorList* list, char* state)
{
    toOdbc2(state, list != nullptr ? list->functionNumber : 0);
}
