// The ODBC trace settings of the "ODBC" profile section and the trace
// library a trace context loads, with its entry, exit and data lines and the
// XA transaction identifier written as trace lines.
#pragma once

#include "vo/os/VoLibrary.h"

#include <cstdarg>
#include <cstdint>

// The process-wide settings, as read by baseReadTraceSettings.
struct BaseTraceSettings {
    uint16_t trace = 0;          // "Trace": 1 or 2, else 0
    uint16_t options = 0;        // "TraceOptions": 1..3 (3 when absent and Trace is 2)
    char file[256] = {};         // "TraceFile": the log handed to the library
    char library[256] = {};      // "TraceDll": the trace library
};

// The entry points of a loaded trace library; the extended ones are null
// when the library lacks them.
using BaseTraceOpenLog = uint16_t (*)(const char* logFile, char* message, uint32_t messageSize);
using BaseTraceCloseLog = void (*)();
using BaseTraceVersion = uint32_t (*)();
using BaseTraceLine = void (*)(const char* function, const char* format, va_list arguments);
using BaseTraceInit = void (*)(int zero, void* argument);
using BaseTraceLevel = void (*)(uint16_t options);

struct BaseTraceEntries {
    BaseTraceOpenLog openLogFile = nullptr;
    BaseTraceCloseLog closeLogFile = nullptr;
    BaseTraceVersion version = nullptr;
    VoModule library = nullptr;
    BaseTraceLine traceEntry = nullptr;
    BaseTraceLine traceExit = nullptr;
    BaseTraceLine traceData = nullptr;
    BaseTraceInit traceInit = nullptr;
    BaseTraceLevel setTraceLevel = nullptr;
};

struct BaseTraceContext {
    uint16_t tracingOn = 0;                // 1 once baseEnableTrace loaded a library
    BaseTraceEntries* entries = nullptr;   // null when no library is loaded
};

// The XA transaction identifier of the X/Open XA standard.
constexpr int32_t BASE_XID_DATA = 128;
constexpr int32_t BASE_XID_PART_MAX = 64;
struct BaseXid {
    int32_t formatID;
    int32_t gtrid_length;
    int32_t bqual_length;
    char data[BASE_XID_DATA];
};

// Reads Trace from the "ODBC" section, and while it is 1 or 2 TraceOptions,
// TraceFile and TraceDll, into the process-wide settings (under their lock);
// each connection does this as it is made.
void baseReadTraceSettings();
// A copy of the settings as last read.
BaseTraceSettings baseTraceSettings();

// 0 when the library was loaded, its version is 1000 or more and its log
// opened; 1 otherwise (nothing done when the context has a library already or
// no library is named).
int baseLoadTraceDll(BaseTraceContext* context, const char* logFile, const char* library);
void baseUnloadTraceDll(BaseTraceContext* context);
// Names of 1 to 260 bytes; replaces a library already loaded.
int baseSetTraceDll(BaseTraceContext* context, const char* logFile, int32_t logFileLength, const char* library,
                    int32_t libraryLength);
// Kind 2 with a log file loads the library and switches tracing on; 1 for a
// null context, else 0.
int baseEnableTrace(BaseTraceContext* context, int kind, const char* logFile, int32_t logFileLength,
                    const char* library, int32_t libraryLength);

// One data line through the library's zqTraceData; nothing without it.
void baseTraceData(BaseTraceContext* context, const char* function, const char* format, ...);
void baseTraceEntry(BaseTraceContext* context, const char* function, const char* format, ...);
void baseTraceExit(BaseTraceContext* context, const char* function, const char* format, ...);

// The XID as five data lines (or "xid: NULL"); lengths outside 0..64 each or
// 128 together are written as invalid, never read past the data. 1 when the
// context is null or tracing is off, else 0.
int baseTraceXid(BaseTraceContext* context, const char* function, const BaseXid* xid);
