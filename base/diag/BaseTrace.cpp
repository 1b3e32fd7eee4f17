// The ODBC trace settings and the trace library of a trace context.
#include "base/diag/BaseTrace.h"
#include "vo/os/VoProcess.h"

#include "vo/VoError.h"
#include "vo/VoObject.h"
#include "vo/profile/VoProfile.h"

#include <cstring>
#include <mutex>

namespace {

// Guards the settings and the loading and unloading of trace libraries, so
// that two threads setting up tracing never interleave the library calls.
std::mutex g_traceLock;
// The flag is never read; it exists so that its initialiser makes the call on the lock during
// static initialisation.
[[maybe_unused]] const bool g_traceLockRenewed = voRenewInChild(g_traceLock);
BaseTraceSettings g_settings;

// Longest file or library name in bytes, terminator not counted: the buffers in baseSetTraceDll
// are one byte longer.
constexpr int32_t kNameMax = 260;
constexpr uint32_t kMessageBytes = 1000;

// Unloads the library before releasing the record that holds its handle. Every entry pointer is
// dead afterwards, so a context must not keep the record.
void freeEntries(BaseTraceEntries* entries)
{
    if (entries == nullptr)
        return;
    if (entries->library != nullptr)
        bosFreeLibrary(entries->library);
    ramFree(entries);
}

// The cast checks nothing: Fn has to match the signature the library exports under that name. A
// missing entry has to be tested for null before it is called.
template <typename Fn>
Fn entryOf(VoModule library, const char* name)
{
    return reinterpret_cast<Fn>(bosGetProcAddress(library, name));
}

// The call uses up the argument list, so a caller needs a fresh va_start for each line.
void traceLine(BaseTraceLine line, const char* function, const char* format, va_list arguments)
{
    if (line != nullptr)
        line(function, format, arguments);
}

// One of the loaded library's line entries; null when none is loaded.
BaseTraceLine lineOf(BaseTraceContext* context, BaseTraceLine BaseTraceEntries::*entry)
{
    // The member pointer picks the entry, so the three public line writers share these null
    // checks.
    return context != nullptr && context->entries != nullptr ? context->entries->*entry : nullptr;
}

// The bytes as "%02x " each.
void hexList(char* out, const char* bytes, int32_t count)
{
    // out needs 3 * count + 1 bytes. The bytes 0a ff give "0a ff " with the trailing blank kept,
    // and a count of 0 gives an empty string.
    static const char kDigits[] = "0123456789abcdef";
    for (int32_t k = 0; k < count; ++k) {
        // Without the unsigned cast a byte of 80 or above could be negative and index outside the
        // digits.
        auto b = static_cast<unsigned char>(bytes[k]);
        out[3 * k] = kDigits[b >> 4];
        out[3 * k + 1] = kDigits[b & 15];
        out[3 * k + 2] = ' ';
    }
    out[3 * count] = '\0';
}

} // namespace

void baseReadTraceSettings()
{
    // Room for one character and the terminator: a setting is judged by its first character alone.
    char16_t trace[2] = {};
    char16_t options[2] = {};
    BaseTraceSettings read;
    voGetPrivateProfileStringW(u"ODBC", u"Trace", u"0", trace, 2, u"ODBC.INI", 1);
    read.trace = trace[0] == u'1' ? 1 : trace[0] == u'2' ? 2 : 0;
    // With tracing off the file, library and options serve nothing (the
    // trace library is loaded only at a trace level): they are left unread,
    // three profile reads fewer for each connection.
    if (read.trace != 0) {
        voGetPrivateProfileStringA("ODBC", "TraceFile", "", read.file, sizeof read.file, "ODBC.INI", 1);
        voGetPrivateProfileStringA("ODBC", "TraceDll", "", read.library, sizeof read.library, "ODBC.INI", 1);
        voGetPrivateProfileStringW(u"ODBC", u"TraceOptions", u"0", options, 2, u"ODBC.INI", 1);
    }
    // With tracing off options is still zeroed, so the result is 0. At trace level 2 an explicit
    // "0" gives 3, just as a missing entry does.
    if (options[0] >= u'1' && options[0] <= u'3')
        read.options = static_cast<uint16_t>(options[0] - u'0');
    else
        read.options = read.trace == 2 ? 3 : 0;
    // The lock is taken only for the copy: the profile is read into a local first, so no thread
    // waits on file access or sees half-read settings.
    std::lock_guard<std::mutex> hold(g_traceLock);
    g_settings = read;
}

BaseTraceSettings baseTraceSettings()
{
    std::lock_guard<std::mutex> hold(g_traceLock);
    return g_settings;
}

int baseLoadTraceDll(BaseTraceContext* context, const char* logFile, const char* library)
{
    if (context == nullptr || context->entries != nullptr || library == nullptr || library[0] == '\0')
        return 1;
    std::lock_guard<std::mutex> hold(g_traceLock);
    // The storage comes back raw. The assignment of a default record below makes every pointer
    // null, which the checks and freeEntries rely on when the library does not load.
    auto* entries = static_cast<BaseTraceEntries*>(ramAlloc(sizeof(BaseTraceEntries)));
    if (entries == nullptr) {
        voPostOutOfMemory();
        return 1;
    }
    *entries = BaseTraceEntries();
    entries->library = bosLoadLibraryA(library, 0);
    if (entries->library != nullptr) {
        entries->openLogFile = entryOf<BaseTraceOpenLog>(entries->library, "TraceOpenLogFile");
        entries->closeLogFile = entryOf<BaseTraceCloseLog>(entries->library, "TraceCloseLogFile");
        entries->version = entryOf<BaseTraceVersion>(entries->library, "TraceVersion");
    }
    char message[kMessageBytes] = {};
    // The order matters: no entry is called until all three are found, and the log is opened last.
    // A version of 999 is refused before any log is opened, so the failure path has no log to
    // close.
    if (entries->openLogFile != nullptr && entries->closeLogFile != nullptr && entries->version != nullptr &&
        entries->version() >= 1000 && entries->openLogFile(logFile != nullptr ? logFile : "", message,
                                                           kMessageBytes) == 0) {
        // These five are optional and do not affect the result; a missing line entry just makes
        // its trace lines do nothing.
        entries->traceEntry = entryOf<BaseTraceLine>(entries->library, "zqTraceEntry");
        entries->traceExit = entryOf<BaseTraceLine>(entries->library, "zqTraceExit");
        entries->traceData = entryOf<BaseTraceLine>(entries->library, "zqTraceData");
        entries->traceInit = entryOf<BaseTraceInit>(entries->library, "zqTraceInit");
        entries->setTraceLevel = entryOf<BaseTraceLevel>(entries->library, "zqSetTraceLevel");
        // The context gets the record only once it is complete; after a failure it stays null and
        // another load may be tried.
        context->entries = entries;
        return 0;
    }
    freeEntries(entries);
    return 1;
}

void baseUnloadTraceDll(BaseTraceContext* context)
{
    if (context == nullptr || context->entries == nullptr)
        return;
    std::lock_guard<std::mutex> hold(g_traceLock);
    // The log is closed first, because the closing routine lives in the library that freeEntries
    // unloads.
    if (context->entries->closeLogFile != nullptr)
        context->entries->closeLogFile();
    freeEntries(context->entries);
    context->entries = nullptr;
}

int baseSetTraceDll(BaseTraceContext* context, const char* logFile, int32_t logFileLength, const char* library,
                    int32_t libraryLength)
{
    if (context == nullptr || logFile == nullptr || library == nullptr || logFileLength < 1 ||
        logFileLength > kNameMax || libraryLength < 1 || libraryLength > kNameMax)
        return 1;
    // Zeroed and one byte longer than the limit, so a name of the full 260 bytes is still
    // terminated.
    char log[kNameMax + 1] = {};
    char lib[kNameMax + 1] = {};
    // A terminator inside the given length ends the name: "a.log" passed with length 8 copies 5
    // bytes.
    std::memcpy(log, logFile, strnlen(logFile, static_cast<std::size_t>(logFileLength)));
    std::memcpy(lib, library, strnlen(library, static_cast<std::size_t>(libraryLength)));
    // Both calls take g_traceLock, which is not recursive, so it must not be held here. Rejected
    // arguments leave the old library in place, but a failed load leaves the context with none.
    baseUnloadTraceDll(context);
    return baseLoadTraceDll(context, log, lib);
}

int baseEnableTrace(BaseTraceContext* context, int kind, const char* logFile, int32_t logFileLength,
                    const char* library, int32_t libraryLength)
{
    if (context == nullptr)
        return 1;
    // A failed load is not reported by the return value; tracingOn is what tells success.
    if (kind == 2 && logFile != nullptr &&
        baseSetTraceDll(context, logFile, logFileLength, library, libraryLength) == 0)
        context->tracingOn = 1;
    return 0;
}

void baseTraceData(BaseTraceContext* context, const char* function, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    traceLine(lineOf(context, &BaseTraceEntries::traceData), function, format, arguments);
    va_end(arguments);
}

void baseTraceEntry(BaseTraceContext* context, const char* function, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    traceLine(lineOf(context, &BaseTraceEntries::traceEntry), function, format, arguments);
    va_end(arguments);
}

void baseTraceExit(BaseTraceContext* context, const char* function, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    traceLine(lineOf(context, &BaseTraceEntries::traceExit), function, format, arguments);
    va_end(arguments);
}

int baseTraceXid(BaseTraceContext* context, const char* function, const BaseXid* xid)
{
    if (context == nullptr || context->tracingOn == 0)
        return 1;
    if (xid == nullptr) {
        baseTraceData(context, function, "xid: NULL");
        return 0;
    }
    // The 4 is the field width taken by the asterisk: under printf rules a formatID of 300 reads
    // 0x012c (300).
    baseTraceData(context, function, "xid->formatID: 0x%0*x (%d)", 4, xid->formatID, xid->formatID);
    // The lengths come from the transaction manager: only what fits the
    // identifier's data is read.
    int32_t g = xid->gtrid_length;
    int32_t b = xid->bqual_length;
    // The sum is reached only after both parts are known to be 0 to 64, so it cannot overflow.
    bool valid = g >= 0 && g <= BASE_XID_PART_MAX && b >= 0 && b <= BASE_XID_PART_MAX && g + b <= BASE_XID_DATA;
    // Sized for the whole data, 385 bytes, while one part needs at most 193. It is filled only for
    // valid lengths and reused for the second part.
    char text[3 * BASE_XID_DATA + 1];
    baseTraceData(context, function, "xid->gtrid_length: 0x%0*x (%d)", 4, g, g);
    if (valid)
        hexList(text, xid->data, g);
    baseTraceData(context, function, "xid->gtrid: %s", valid ? text : "invalid");
    baseTraceData(context, function, "xid->bqual_length: 0x%0*x (%d)", 4, b, b);
    // The second part follows the first without a gap: with g = 3 it starts at data[3].
    if (valid)
        hexList(text, xid->data + g, b);
    baseTraceData(context, function, "xid->bqual: %s", valid ? text : "invalid");
    return 0;
}
