// The abstract socket's shared state and the socket trace: numbered trace
// files, trace lines and the hex, ASCII and EBCDIC dump.
#include "vo/net/VoSock.h"
#include "vo/VoError.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Message number of "cannot create file %s1" (file layer).
constexpr uint16_t MSG_CANNOT_CREATE_FILE = 1501;
// Highest trace file number tried before giving up.
constexpr int TRACE_NUMBER_LIMIT = 1000000;

// Texts of the trace lines by line kind.
const char* const kTraceLines[] = {
    "Sending %d bytes [%" PRIu64 "]\r\n",
    "Reading %d bytes (requested %d) [%" PRIu64 "]\r\n",
    "Changed SO_RCVBUF from %d to %d\r\n",
    "Failed to change SO_RCVBUF from %d to %d\r\n",
    "SO_RCVBUF is %d\r\n",
    "Changed SO_SNDBUF from %d to %d\r\n",
    "Failed to change SO_SNDBUF from %d to %d\r\n",
    "SO_SNDBUF is %d\r\n",
};

const char kDumpHeader[] = "HEX\t\t\t\tASCII\t\t\tEBCDIC\r\n";

// EBCDIC ranges shown as letters and digits: first byte, last byte, first
// character shown.
struct EbcdicRun {
    uint8_t first;
    uint8_t last;
    char shown;
};
const EbcdicRun kEbcdicRuns[] = {
    {0x81, 0x89, 'a'}, {0x91, 0x99, 'j'}, {0xA2, 0xA9, 's'},
    {0xC1, 0xC9, 'A'}, {0xD1, 0xD9, 'J'}, {0xE2, 0xE9, 'S'},
    {0xF0, 0xF9, '0'},
};
// Single EBCDIC bytes with a printable ASCII counterpart.
struct EbcdicChar {
    uint8_t byte;
    char shown;
};
const EbcdicChar kEbcdicChars[] = {
    {0x40, ' '}, {0x4C, '<'}, {0x4D, '('}, {0x4E, '+'}, {0x4F, '|'}, {0x50, '&'},
    {0x5A, '!'}, {0x5B, '$'}, {0x5C, '*'}, {0x5D, ')'}, {0x5E, ';'}, {0x60, '-'},
    {0x61, '/'}, {0x6B, ','}, {0x6C, '%'}, {0x6D, '_'}, {0x6E, '>'}, {0x6F, '?'},
    {0x7A, ':'}, {0x7B, '#'}, {0x7C, '@'}, {0x7D, '\''}, {0x7E, '='}, {0x7F, '"'},
    {0xB9, '`'},
};

void writeAll(int fd, const char* text, std::size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the trace is best effort; the transfer goes on
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

} // namespace

char voEbcdicToAscii(uint8_t byte)
{
    for (const EbcdicRun& run : kEbcdicRuns) {
        if (byte >= run.first && byte <= run.last)
            return static_cast<char>(run.shown + (byte - run.first));
    }
    for (const EbcdicChar& c : kEbcdicChars) {
        if (c.byte == byte)
            return c.shown;
    }
    return '.';
}

uint64_t voTraceTicks()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

VoSock::VoSock() = default;

VoSock::~VoSock()
{
    std::lock_guard<std::mutex> hold(m_traceLock);
    closeTraceFile();
}

void VoSock::setTrace(uint16_t flags)
{
    std::lock_guard<std::mutex> hold(m_traceLock);
    m_traceFlags = flags;
    if (flags == 0)
        closeTraceFile();
    else if (m_traceFd < 0)
        openTraceFile();
}

// The first free number wins. The file is made exclusively, readable by its
// owner only (it may hold the data of the session), and never through a link.
// Called with the trace lock held.
void VoSock::openTraceFile()
{
    char name[32];
    for (int n = 0; n < TRACE_NUMBER_LIMIT; ++n) {
        std::snprintf(name, sizeof name, "%d.out", n);
        int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            m_traceNumber = n;
            m_traceFd = fd;
            return;
        }
        if (errno != EEXIST)
            break;
    }
    // Tracing stays off for this socket; the transfer itself is unaffected.
    voPostWarning(MSG_CANNOT_CREATE_FILE)->addParam(name);
}

void VoSock::closeTraceFile()
{
    const int fd = m_traceFd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    m_traceNumber = -1;
}

void VoSock::maskNextSend(std::size_t offset, std::size_t length)
{
    if (length == 0)
        return;
    std::lock_guard<std::mutex> hold(m_traceLock);
    if (m_maskCount == MASK_MAX) {
        // Merge into the last range so that nothing secret goes out in clear.
        MaskRange& last = m_mask[MASK_MAX - 1];
        std::size_t end = offset + length > last.offset + last.length ? offset + length
                                                                       : last.offset + last.length;
        if (offset < last.offset)
            last.offset = offset;
        last.length = end - last.offset;
        return;
    }
    m_mask[m_maskCount++] = MaskRange{offset, length};
}

bool VoSock::isMasked(std::size_t offset) const
{
    for (int i = 0; i < m_maskCount; ++i) {
        if (offset >= m_mask[i].offset && offset - m_mask[i].offset < m_mask[i].length)
            return true;
    }
    return false;
}

void VoSock::writeTrace(const void* buffer, std::size_t length, int lineKind,
                        uint64_t elapsedTicks, std::size_t requested)
{
    if (m_traceFd.load(std::memory_order_relaxed) < 0 || m_traceFlags.load(std::memory_order_relaxed) == 0 ||
        lineKind < 0 || lineKind > 7)
        return;
    // The send and the receive thread may trace at once: one line and its
    // dump at a time, and the file cannot close in the middle of either.
    std::lock_guard<std::mutex> hold(m_traceLock);
    const int fd = m_traceFd.load(std::memory_order_relaxed);
    const uint16_t flags = m_traceFlags.load(std::memory_order_relaxed);
    if (fd < 0 || flags == 0)
        return;
    char line[128];
    int n;
    const char* format = kTraceLines[lineKind];
    int len = static_cast<int>(length);
    if (lineKind == 0)
        n = std::snprintf(line, sizeof line, format, len, elapsedTicks);
    else if (lineKind == 1)
        n = std::snprintf(line, sizeof line, format, len, static_cast<int>(requested), elapsedTicks);
    else if (lineKind == 4 || lineKind == 7)
        n = std::snprintf(line, sizeof line, format, len);
    else
        n = std::snprintf(line, sizeof line, format, len, static_cast<int>(requested));
    if (n > 0)
        writeAll(fd, line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
    // For the buffer-size lines the two numbers travel in length and requested.
    if ((lineKind == 0 || lineKind == 1) && (flags & VO_TRACE_NO_DUMP) == 0)
        writeDump(static_cast<const uint8_t*>(buffer), buffer != nullptr ? length : 0,
                  lineKind == 0);
}

// Rows of 8 bytes, as long as the row's start is not past the length, so a
// length that is a multiple of 8 ends with a row of blanks. Called with the
// trace lock held.
void VoSock::writeDump(const uint8_t* bytes, std::size_t length, bool masked)
{
    const int fd = m_traceFd.load(std::memory_order_relaxed);
    writeAll(fd, kDumpHeader, sizeof kDumpHeader - 1);
    char row[80];
    for (std::size_t start = 0; start <= length; start += 8) {
        std::size_t p = 0;
        for (int column = 0; column < 3; ++column) {
            for (std::size_t i = start; i < start + 8; ++i) {
                bool present = i < length;
                bool hidden = present && masked && isMasked(i);
                uint8_t b = present ? bytes[i] : 0;
                if (column == 0) {
                    if (!present)
                        std::memcpy(row + p, "   ", 3);
                    else if (hidden)
                        std::memcpy(row + p, "** ", 3);
                    else
                        std::snprintf(row + p, 4, "%.2X ", b);
                    p += 3;
                } else {
                    char shown = ' ';
                    if (hidden)
                        shown = '*';
                    else if (present && column == 1)
                        shown = (b >= 0x20 && b <= 0x7F) ? static_cast<char>(b) : '.';
                    else if (present)
                        shown = voEbcdicToAscii(b);
                    row[p++] = shown;
                    row[p++] = ' ';
                }
            }
            if (column < 2)
                row[p++] = '\t';
        }
        row[p++] = '\r';
        row[p++] = '\n';
        writeAll(fd, row, p);
    }
    writeAll(fd, "\r\n", 2);
}
