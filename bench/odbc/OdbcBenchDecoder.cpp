// The floor the fetch cases are compared with: the reply bytes captured
// once from the server, walked token by token from memory by the bare
// decoder and by the converting one.
#include <sql.h>
#include <sqlext.h>

// Callgrind's client requests mark the measured part; without valgrind's
// headers they are no-ops.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <link.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OdbcBenchCases.h"
#include "OdbcBenchSupport.h"

namespace bench {

namespace {

uint64_t checksum = 0;

// ---------------------------------------------------------------------------
// The bare decoder: the captured reply, packets and tokens, walked from
// memory. Values are located and summed, not converted.

struct ColumnShape {
    uint8_t type = 0;
    int width = 0;        // fixed width, or 0
    int lengthBytes = 0;  // 1 or 4 when the row carries a length
    int scale = 0;        // numeric and decimal
};

// The second floor: the four values of a row converted to the C types the
// block fetch binds (the int to a 64-bit integer, the rest to text), with
// plain code and nothing else: no descriptors, no diagnostics, no ODBC.
struct PlainRow {
    int64_t id = 0;
    char name[21];
    char amount[48];
    char at[32];
};

// Digits of a value below 10^39, written backwards from end; the start.
char* digitsBackwards(unsigned __int128 v, char* end)
{
    do {
        *--end = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    return end;
}

// Numeric wire value: a sign byte (1 negative) and the magnitude big-endian.
void numericToText(const uint8_t* v, uint32_t n, int scale, char* out)
{
    unsigned __int128 m = 0;
    for (uint32_t i = 1; i < n; ++i)
        m = (m << 8) | v[i];
    char buf[48];
    char* end = buf + sizeof buf;
    char* p = digitsBackwards(m, end);
    while (end - p <= scale)
        *--p = '0';
    char* o = out;
    if (n > 0 && v[0] == 1)
        *o++ = '-';
    const long whole = (end - p) - scale;
    std::memcpy(o, p, static_cast<std::size_t>(whole));
    o += whole;
    if (scale > 0) {
        *o++ = '.';
        std::memcpy(o, p + whole, static_cast<std::size_t>(scale));
        o += scale;
    }
    *o = '\0';
}

void two(char* o, unsigned v) { o[0] = static_cast<char>('0' + v / 10); o[1] = static_cast<char>('0' + v % 10); }

// Datetime wire value: days since 1900-01-01 and 1/300 s since midnight,
// both little-endian 32-bit; written as YYYY-MM-DD hh:mm:ss.fff.
void datetimeToText(const uint8_t* v, char* out)
{
    const int32_t days = static_cast<int32_t>(v[0] | (v[1] << 8) | (v[2] << 16) | (static_cast<uint32_t>(v[3]) << 24));
    const uint32_t ticks = v[4] | (v[5] << 8) | (v[6] << 16) | (static_cast<uint32_t>(v[7]) << 24);
    // Civil date from a day count (days since 1970-01-01 in the algorithm).
    const int64_t z = static_cast<int64_t>(days) - 25567 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const unsigned y = static_cast<unsigned>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
    const uint64_t ms = (static_cast<uint64_t>(ticks) * 10 + 1) / 3;
    const unsigned secs = static_cast<unsigned>(ms / 1000);
    two(out, y / 100);
    two(out + 2, y % 100);
    out[4] = '-';
    two(out + 5, m);
    out[7] = '-';
    two(out + 8, d);
    out[10] = ' ';
    two(out + 11, secs / 3600);
    out[13] = ':';
    two(out + 14, secs / 60 % 60);
    out[16] = ':';
    two(out + 17, secs % 60);
    out[19] = '.';
    const unsigned f = static_cast<unsigned>(ms % 1000);
    out[20] = static_cast<char>('0' + f / 100);
    two(out + 21, f % 100);
    out[23] = '\0';
}

// Length of a value of a fixed-width type, 0 for types that carry their
// length, -1 for a type this walker does not know.
int fixedWidth(uint8_t t)
{
    switch (t) {
    case 0x30: case 0x32: return 1;            // int1, bit
    case 0x34: case 0x41: return 2;            // int2, uint2
    case 0x38: case 0x3B: case 0x3A: case 0x7A: case 0x42: case 0x31: case 0x33: return 4;
    case 0xBF: case 0x3E: case 0x3D: case 0x3C: case 0x43: case 0xBB: case 0xBC: return 8;
    default: return 0;
    }
}

class Walker {
public:
    Walker(const uint8_t* p, std::size_t n, PlainRow* convert = nullptr)
        : m_p(p), m_end(p + n), m_convert(convert)
    {
        nextPacket();
    }

    // Rows walked, or -1 when the bytes are not what the walker knows.
    int64_t walk()
    {
        int64_t rows = 0;
        std::vector<ColumnShape> cols;
        for (;;) {
            uint8_t token = 0;
            if (!byte(token))
                return rows;
            switch (token) {
            case 0xD1: // row
                if (m_convert) {
                    if (!convertRow(cols))
                        return -1;
                    ++rows;
                    break;
                }
                for (const ColumnShape& c : cols) {
                    uint32_t n = static_cast<uint32_t>(c.width);
                    if (c.lengthBytes == 1) {
                        uint8_t b = 0;
                        if (!byte(b))
                            return -1;
                        n = b;
                    } else if (c.lengthBytes == 4) {
                        n = u32();
                    }
                    m_sum += n;
                    if (n != 0) {
                        m_sum += *current();
                        if (!skip(n))
                            return -1;
                    }
                }
                ++rows;
                break;
            case 0xEE: // row format
            case 0x61: // wide row format
                if (!rowFormat(token == 0x61, cols))
                    return -1;
                break;
            case 0xFD: case 0xFE: case 0xFF: // done
                if (!skip(8))
                    return -1;
                break;
            case 0x79: // return status
                if (!skip(4))
                    return -1;
                break;
            case 0x20: case 0x22: case 0x23: case 0x62: // tokens with a 4-byte length
                if (!skip(u32()))
                    return -1;
                break;
            default: // tokens with a 2-byte length
                if (!skip(u16()))
                    return -1;
                break;
            }
        }
    }
    uint64_t sum() const { return m_sum; }

private:
    // Copies n value bytes (which may cross a packet) into dst.
    bool read(uint8_t* dst, uint32_t n)
    {
        while (n > 0) {
            if (!more())
                return false;
            uint32_t k = static_cast<uint32_t>(m_payloadEnd - m_pos);
            if (k > n)
                k = n;
            std::memcpy(dst, m_pos, k);
            dst += k;
            m_pos += k;
            n -= k;
        }
        return true;
    }
    // The benchmark's row: int, varchar(20), numeric(18,2), datetime.
    bool convertRow(const std::vector<ColumnShape>& cols)
    {
        uint8_t v[256];
        PlainRow& r = *m_convert;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            const ColumnShape& c = cols[i];
            uint32_t n = static_cast<uint32_t>(c.width);
            if (c.lengthBytes == 1) {
                uint8_t b = 0;
                if (!byte(b))
                    return false;
                n = b;
            } else if (c.lengthBytes == 4) {
                n = u32();
            }
            if (n > sizeof v || !read(v, n))
                return false;
            switch (i) {
            case 0:
                r.id = n == 4 ? static_cast<int32_t>(v[0] | (v[1] << 8) | (v[2] << 16) | (static_cast<uint32_t>(v[3]) << 24)) : 0;
                break;
            case 1: {
                const uint32_t k = n < sizeof r.name - 1 ? n : sizeof r.name - 1;
                std::memcpy(r.name, v, k);
                r.name[k] = '\0';
                break;
            }
            case 2:
                numericToText(v, n, c.scale, r.amount);
                break;
            case 3:
                if (n == 8)
                    datetimeToText(v, r.at);
                break;
            default:
                break;
            }
            m_sum += n;
        }
        m_sum += static_cast<uint64_t>(r.id) + static_cast<uint8_t>(r.amount[0]) + static_cast<uint8_t>(r.at[3]);
        return true;
    }

    bool nextPacket()
    {
        if (m_end - m_p < 8)
            return false;
        const uint32_t len = (static_cast<uint32_t>(m_p[2]) << 8) | m_p[3];
        if (len < 8 || static_cast<std::size_t>(m_end - m_p) < len)
            return false;
        m_pos = m_p + 8;
        m_payloadEnd = m_p + len;
        m_p += len;
        return true;
    }
    bool more()
    {
        while (m_pos == m_payloadEnd)
            if (!nextPacket())
                return false;
        return true;
    }
    const uint8_t* current() { return more() ? m_pos : &m_zero; }
    bool byte(uint8_t& b)
    {
        if (m_pos == m_payloadEnd && !more())
            return false;
        b = *m_pos++;
        return true;
    }
    bool skip(uint32_t n)
    {
        while (n > 0) {
            if (!more())
                return false;
            uint32_t k = static_cast<uint32_t>(m_payloadEnd - m_pos);
            if (k > n)
                k = n;
            m_pos += k;
            n -= k;
        }
        return true;
    }
    uint32_t u16()
    {
        uint8_t a = 0, b = 0;
        byte(a);
        byte(b);
        return a | (static_cast<uint32_t>(b) << 8);
    }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | (u16() << 16);
    }
    bool text8()
    {
        uint8_t n = 0;
        return byte(n) && skip(n);
    }
    bool rowFormat(bool wide, std::vector<ColumnShape>& cols)
    {
        wide ? u32() : u16();
        const uint32_t n = u16();
        cols.assign(n, {});
        for (ColumnShape& c : cols) {
            if (wide && !(text8() && text8() && text8() && text8()))
                return false;
            if (!text8() || !skip(wide ? 4 : 1) || !skip(4) || !byte(c.type))
                return false;
            const int w = fixedWidth(c.type);
            if (w > 0) {
                c.width = w;
            } else if (c.type == 0xAF || c.type == 0xE1) { // long char, long binary
                c.lengthBytes = 4;
                u32();
            } else if (c.type == 0x6C || c.type == 0x6A || c.type == 0x3F || c.type == 0x37) { // numeric, decimal
                c.lengthBytes = 1;
                uint8_t precision = 0, scale = 0;
                if (!skip(1) || !byte(precision) || !byte(scale))
                    return false;
                c.scale = scale;
            } else if (c.type == 0x26 || c.type == 0x44 || c.type == 0x27 || c.type == 0x2F || c.type == 0x2D ||
                       c.type == 0x25 || c.type == 0x6D || c.type == 0x6E || c.type == 0x6F || c.type == 0x7B ||
                       c.type == 0x93 || c.type == 0x68) {
                c.lengthBytes = 1;
                if (!skip(1))
                    return false;
            } else {
                return false; // text, image and the rest are not in the measured table
            }
            if (!text8()) // locale
                return false;
        }
        return true;
    }

    const uint8_t* m_p;
    const uint8_t* m_end;
    const uint8_t* m_pos = nullptr;
    const uint8_t* m_payloadEnd = nullptr;
    PlainRow* m_convert;
    uint64_t m_sum = 0;
    uint8_t m_zero = 0;
};

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

__attribute__((noinline)) int64_t walkOnce(const std::vector<uint8_t>& wire, PlainRow* convert)
{
    Walker w(wire.data(), wire.size(), convert);
    const int64_t rows = w.walk();
    checksum += w.sum();
    return rows;
}


} // namespace

void caseDecoder(const std::string& replyPath, uint64_t expected, bool once, bool convert)
{
    static PlainRow row;
    const std::vector<uint8_t> wire = readFile(replyPath);
    if (wire.empty())
        fail("no captured reply in " + replyPath);
    // Enough passes for a CPU figure well above the clock's grain.
    const uint64_t passes = once ? 1 : (expected >= 20000000 ? 1 : 20000000 / (expected ? expected : 1));
    CALLGRIND_TOGGLE_COLLECT;
    Span span;
    int64_t rows = 0;
    for (uint64_t i = 0; i < passes; ++i)
        rows = walkOnce(wire, convert ? &row : nullptr);
    Usage u = span.stop();
    CALLGRIND_TOGGLE_COLLECT;
    if (rows != static_cast<int64_t>(expected))
        fail("the decoder walked " + std::to_string(rows) + " rows of " + std::to_string(expected) + " in " +
             std::to_string(wire.size()) + " bytes");
    u.cpuUs /= static_cast<double>(passes);
    u.wallUs /= static_cast<double>(passes);
    u.maxRssKb = maxRssKb();
    report(expected, u);
}

} // namespace bench
