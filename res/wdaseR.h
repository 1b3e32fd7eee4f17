// C interface of the resource library libwdaseR.so: message texts and
// SQLSTATE strings by number, as UTF-16. SQLSTATE strings have the ids 0 to
// 148 (a framework error index names its SQLSTATE); messages start at 149.
#pragma once

#include <stddef.h>

#define WDASE_RES_API_VERSION 1

// The first message number; the numbers below it are SQLSTATE ids.
#define WDASE_FIRST_MESSAGE_ID 149u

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

// Dialog templates: a caption, a size in pixels and the controls in tab
// order. Static texts have id 0 unless a procedure writes to them.
enum {
    WDASE_CTL_LABEL = 0,     // static text
    WDASE_CTL_EDIT = 1,      // one-line edit field
    WDASE_CTL_PASSWORD = 2,  // edit field that hides what is typed
    WDASE_CTL_CHECK = 3,     // check box
    WDASE_CTL_RADIO = 4,     // radio button
    WDASE_CTL_COMBO = 5,     // combo box with an edit field
    WDASE_CTL_LIST = 6,      // drop-down list (choose only)
    WDASE_CTL_BUTTON = 7,    // push button; its id is the command it sends
    WDASE_CTL_GROUP = 8,     // group frame
    WDASE_CTL_ICON = 9,      // icon area (drawn by the page)
};
typedef struct WdaseResControl {
    unsigned short id;
    unsigned short kind;
    short x, y, width, height;
    const char16_t* text;   // label, button text, or items of a WDASE_CTL_COMBO separated by '\n'
} WdaseResControl;
typedef struct WdaseResDialog {
    unsigned id;
    const char16_t* caption;
    short width, height;
    const WdaseResControl* controls;
    unsigned controlCount;
} WdaseResDialog;

// Template `id`, or null when the library has none.
const WdaseResDialog* wdaseResDialog(unsigned id);

#ifdef __cplusplus
}
#endif

// Names the loader looks up with dlsym.
#define WDASE_RES_SYM_VERSION "wdaseResApiVersion"
#define WDASE_RES_SYM_TEXT "wdaseResText"
#define WDASE_RES_SYM_LOAD "wdaseResLoadString"
#define WDASE_RES_SYM_SQLSTATE "wdaseResSqlState"
#define WDASE_RES_SYM_DIALOG "wdaseResDialog"
