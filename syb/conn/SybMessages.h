// How the session's collected library errors and server messages become
// ODBC diagnostics: the mapping (a pure table, testable alone) and its use.
#pragma once

#include <cstdint>

// What one record becomes.
struct SybDiagnosticMapping {
    enum Post : uint8_t { DROP = 0, ERROR = 1, WARNING = 2 };
    Post post = DROP;
    uint16_t errorIndex = 0;     // the framework's error index (selects the SQLSTATE)
    int32_t nativeCode = 0;      // 0: none
    bool serverStyle = false;    // posted as a server diagnostic with its own text
    bool alsoMessage1213 = false; // error (60, 1213) follows
};

// A library error of code C, with the record's warning flag and whether it
// carries a native error text.
// notice: the library posted the record as informational (the failover
// server took the connection at the connect): a general warning, 01000.
SybDiagnosticMapping sybMapLibraryError(int32_t code, bool warning, bool hasNativeText, bool notice = false);
// A server message of number N and severity S, with the record's warning flag.
SybDiagnosticMapping sybMapServerMessage(int32_t number, uint8_t severity, bool warning);
