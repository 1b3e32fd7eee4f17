// The diagnostic records of a handle, read through the SQLGetDiagRecW the
// caller names: the test program's own (the Driver Manager's or the
// framework's export), one a fuzzer loaded from the driver, or any function
// of that signature (the bulk export's record reader). Apart from the
// handle operations of OdbcHandles, so that a program that loads the driver
// itself binds to no ODBC entry point by including it.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>
#include <vector>

// ASCII or UTF-8 text as UTF-16, and back (tests/support/OdbcHandles.cpp).
std::u16string odbcWide(const std::string& text);
std::string odbcNarrow(const std::u16string& text);

// One diagnostic record as SQLGetDiagRecW and SQLGetDiagFieldW give it.
struct OdbcDiag {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;         // UTF-8, at most 1,023 characters
    SQLLEN row = 0;              // SQL_DIAG_ROW_NUMBER (OdbcHandles::diagnostics, statements only)
    SQLINTEGER column = 0;       // SQL_DIAG_COLUMN_NUMBER (likewise)
};

// The records 1 to most - 1 of a handle, stopping at the first that is not
// there; none of a null handle.
template <typename GetDiagRecW>
std::vector<OdbcDiag> odbcDiagRecords(GetDiagRecW get, SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT most = 1000)
{
    std::vector<OdbcDiag> out;
    if (handle == nullptr)
        return out;
    for (SQLSMALLINT i = 1; i < most; ++i) {
        SQLWCHAR state[6] = {};
        SQLWCHAR text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(get(type, handle, i, state, &native, text, 1024, &length)))
            break;
        OdbcDiag d;
        d.state = odbcNarrow(reinterpret_cast<char16_t*>(state));
        d.native = native;
        d.message = odbcNarrow(reinterpret_cast<char16_t*>(text));
        out.push_back(d);
    }
    return out;
}
