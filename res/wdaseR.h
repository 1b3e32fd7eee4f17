// C interface of the resource library libwdaseR.so: message texts and
// SQLSTATE strings by number, as UTF-16. SQLSTATE strings have the ids 0 to
// 148 (a framework error index names its SQLSTATE); messages start at 149.
#pragma once

#include <stddef.h>

#define WDASE_RES_API_VERSION 1

#ifdef __cplusplus
extern "C" {
#endif

// Version of this interface; a loader refuses a library whose version differs.
int wdaseResApiVersion(void);

// The zero-terminated UTF-16 text of string `number`, its length in units in
// *units when units is not null; null (and 0) when the library has no such string.
const char16_t* wdaseResText(unsigned number, size_t* units);

// Copies string `number` into buffer (bufferUnits units, terminator included),
// cut to fit; returns the units copied, 0 with an empty buffer when missing.
int wdaseResLoadString(unsigned number, char16_t* buffer, int bufferUnits);

// The 5-character SQLSTATE of id, or null when the id has none.
const char16_t* wdaseResSqlState(unsigned id);

#ifdef __cplusplus
}
#endif

// Names the loader looks up with dlsym.
#define WDASE_RES_SYM_VERSION "wdaseResApiVersion"
#define WDASE_RES_SYM_TEXT "wdaseResText"
#define WDASE_RES_SYM_LOAD "wdaseResLoadString"
#define WDASE_RES_SYM_SQLSTATE "wdaseResSqlState"
