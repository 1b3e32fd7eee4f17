// A small ODBC trace library for the tests: it opens the log it is given and
// writes one line per call. The version it reports comes from the build, so
// a second copy can answer one that is too old.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifndef TRACE_VERSION
#define TRACE_VERSION 1000
#endif

namespace {
FILE* g_log = nullptr;

void line(const char* kind, const char* function, const char* format, va_list arguments)
{
    if (g_log == nullptr)
        return;
    std::fprintf(g_log, "%s %s: ", kind, function);
    std::vfprintf(g_log, format, arguments);
    std::fputc('\n', g_log);
    std::fflush(g_log);
}
} // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t TraceVersion()
{
    return TRACE_VERSION;
}

__attribute__((visibility("default"))) uint16_t TraceOpenLogFile(const char* logFile, char* message, uint32_t size)
{
    g_log = std::fopen(logFile, "a");
    if (g_log == nullptr && message != nullptr && size > 0)
        std::snprintf(message, size, "cannot open %s", logFile);
    return g_log != nullptr ? 0 : 1;
}

__attribute__((visibility("default"))) void TraceCloseLogFile()
{
    if (g_log != nullptr)
        std::fclose(g_log);
    g_log = nullptr;
}

__attribute__((visibility("default"))) void zqTraceEntry(const char* function, const char* format, va_list a)
{
    line("entry", function, format, a);
}

__attribute__((visibility("default"))) void zqTraceExit(const char* function, const char* format, va_list a)
{
    line("exit", function, format, a);
}

__attribute__((visibility("default"))) void zqTraceData(const char* function, const char* format, va_list a)
{
    line("data", function, format, a);
}

} // extern "C"
