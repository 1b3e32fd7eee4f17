// The setup attribute table: for each data-source key the control that
// shows it, how the control works, its choices, default and length limit.
#pragma once

#include <cstdint>

// How a row's control works.
enum : uint32_t {
    SETUP_KIND_EDIT = 0,       // the text as typed
    SETUP_KIND_RADIO = 1,      // the choices text when checked, else no value
    SETUP_KIND_CHECK = 2,      // "1" or "0"
    SETUP_KIND_COMBO = 3,      // template items; the selection cut at its first blank
    SETUP_KIND_LIST = 4,       // items from the choices list, read the same way
    SETUP_KIND_HIDDEN = 5,     // no control (translator rows added at run time)
    SETUP_KIND_PASSWORD = 6,   // typed in clear, stored scrambled
};

// One row. None of the texts is null.
struct BaseSetupAttribute {
    const char16_t* key;        // long keyword: profile key and output-string keyword
    uint16_t controlId;         // 0 for hidden rows
    uint32_t kind;
    const char16_t* choices;    // radio: the value it stands for; list: "N - text,..." items
    const char16_t* defaultValue;
    uint16_t maxLength;         // text limit of edit fields
    const char16_t* shortKey;   // also accepted in attribute lists; empty when none
    uint32_t flagA;             // carried, not read by the setup
    uint32_t flagB;
};

extern const BaseSetupAttribute sybSetupAttributes[];
extern const uint16_t sybSetupAttributeCount;
