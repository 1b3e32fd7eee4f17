// The diagnostic records of a handle as the call-sequence fuzzers read
// them: each record's SQLSTATE, native error and message (characters past
// ASCII shown as '?'), through the SQLGetDiagRecW the fuzzer loaded from the
// driver.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <vector>

namespace fuzz {

struct DiagRecord {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;
};

// Reads the records 1 to most - 1, stopping at the first that is not there.
template <typename GetDiagRecW>
std::vector<DiagRecord> readRecords(GetDiagRecW get, SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT most)
{
    std::vector<DiagRecord> out;
    for (SQLSMALLINT i = 1; i < most; ++i) {
        SQLWCHAR state[6] = {};
        SQLWCHAR text[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(get(type, h, i, state, &native, text, 512, &length)))
            break;
        DiagRecord d;
        for (int k = 0; k < 5; ++k)
            d.state += static_cast<char>(state[k]);
        d.native = native;
        for (int k = 0; k < length && k < 511; ++k)
            d.message += static_cast<char>(text[k] < 128 ? text[k] : '?');
        out.push_back(d);
    }
    return out;
}

} // namespace fuzz
