// The statement's working state of one parameter across bindings and
// executions: the validated mark, the value collected from SQLPutData
// pieces, the send length of a long value and the description recorded at
// the first execution after a prepare. Indexed by parameter number (from 1).
#pragma once

#include "base/basestmt.h"

struct BaseParamState {
    // Set by the one-time validation, cleared by SQLBindParameter.
    uint8_t validated = 0;
    // The recorded description (effective type, SQL type, size, digits).
    uint8_t recorded = 0;
    int16_t recordedIoType = 0;
    int16_t recordedSqlType = 0;
    SQLLEN recordedSize = 0;
    int16_t recordedDigits = 0;
    // Effective parameter type (the bound one, or input when forced).
    int16_t effectiveIoType = SQL_PARAM_INPUT;
    // Data at execution: the collected value and its length (-1 NULL).
    char* valueBuffer = nullptr;
    SQLLEN valueCapacity = 0;
    SQLLEN collected = 0;
    // UTF-8 characters collected, where a column size counts them.
    SQLLEN collectedChars = 0;
    // Pieces given for the value so far.
    uint32_t pieces = 0;
    // Set when the application gave the long value's length with
    // SQL_LEN_DATA_AT_EXEC (the IPD record's LENGTH holds it, in bytes).
    bool declaredLength = false;
    // The length the driver sends for a long value.
    SQLLEN sendLength = 0;
    // The column size the server described for the parameter, kept at full
    // width (the record's precision holds 16 bits only).
    SQLLEN describedSize = -1;
};

// Makes sure states 0..n exist; VO_FAIL after posting out of memory.
VoStatus baseEnsureParamStates(BaseStatement* statement, uint16_t n);
// The most a long value given at execution may hold (DefaultLongDataBuffLen,
// in bytes).
SQLLEN baseLongDataCap(const BaseConnection* connection);
// The state of parameter n (from 1, no return-value shift); null when
// none was made.
BaseParamState* baseParamState(const BaseStatement* statement, uint16_t n);
// Frees the value buffers of every parameter (after each execution).
void baseReleaseParamValues(BaseStatement* statement);
// Frees every state.
void baseFreeParamStates(BaseStatement* statement);
// SQLFreeStmt SQL_RESET_PARAMS: the driver's parameter state dropped, every
// APD record's pointers cleared and the APD emptied, the bindings forgotten.
VoStatus baseResetParams(BaseStatement* statement);

// Error and message numbers of parameters and execution.
constexpr uint16_t BASE_ERR_PARAM_NOT_BOUND = 15;      // 07002
constexpr uint16_t BASE_ERR_DEFAULT_PARAM = 20;        // 07S01
constexpr uint16_t BASE_ERR_STRING_TRUNCATED = 32;     // 22001
constexpr uint16_t BASE_ERR_INDICATOR_REQUIRED = 33;   // 22002
constexpr uint16_t BASE_ERR_NON_CHAR_PIECES = 34;      // HY019 (non-character data sent in pieces)
constexpr uint16_t BASE_ERR_INVALID_CURSOR_STATE = 44; // 24000
constexpr uint16_t BASE_ERR_FUNCTION_SEQUENCE = 67;    // HY010
constexpr uint16_t BASE_ERR_NULL_OUTPUT = 66;          // HY009
constexpr uint16_t BASE_ERR_NULL_PIECE = 77;           // HY020
constexpr uint16_t BASE_ERR_BAD_STRING_LENGTH = 82;    // HY090
constexpr uint16_t BASE_ERR_PRECISION = 94;            // HY104
constexpr uint16_t BASE_ERR_GENERAL_ERROR = 60;        // HY000
constexpr uint16_t BASE_WARN_DOWNGRADED = 9;           // 01S02
constexpr uint32_t BASE_MSG_PARAM_CHANGED = 6000;
constexpr uint32_t BASE_MSG_BAD_LENGTH = 6001;
constexpr uint32_t BASE_MSG_PARAM_NOT_BOUND = 6012;
constexpr uint32_t BASE_MSG_PARAM_LENGTH_ZERO = 6053;
constexpr uint32_t BASE_MSG_TIMESTAMP_PRECISION = 6054;
constexpr uint32_t BASE_MSG_TIMESTAMP_SCALE = 6055;
constexpr uint32_t BASE_MSG_NEGATIVE_SCALE = 6056;
constexpr uint32_t BASE_MSG_PARAM_SENT = 6044;
constexpr uint32_t BASE_MSG_PARAM_TAG = 6073;
constexpr uint32_t BASE_MSG_DEFAULT_PARAM = 6074;
constexpr uint32_t BASE_MSG_LONG_CUT = 6076;
constexpr uint32_t BASE_MSG_NO_PROCEDURE = 6083;
constexpr uint32_t BASE_MSG_FEW_PROC_PARAMS = 6171;
