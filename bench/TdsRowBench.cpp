// Client CPU of the protocol library's row path: a captured reply of
// (int, varchar(20), numeric(18,2), datetime) rows is replayed from memory
// to the library (fetch and get-data of every column, streamed and in
// blocks, streamed through the zero-copy read, and streamed and in blocks
// through the whole-row read) and walked by a plain
// decoder of the same bytes. Prints the time
// per row of each and, when valgrind is installed, the instructions per row
// under callgrind and the ratio of library to plain decoder.
#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/TDSCommunication.h"
#include "tds/token/TDSDatatypes.h"
#include "vo/net/BaseSocket.h"
#include "vo/VoError.h"
#include "vo/net/VoTCPIP.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
// Without valgrind's header the program counts as running natively, so the check in main rests on
// the valgrind command alone.
#define RUNNING_ON_VALGRIND 0
#endif

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Size of a whole packet with its 8-byte header, so one carries up to 4088 bytes of tokens.
// runLibrary also hands it to the session in units of 512, as 8.
constexpr uint32_t PACKET = 4096;

// Low byte first, as the values in the token stream are; the length in a packet header goes the
// other way round, high byte first. Bits above the 16th are dropped.
void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The token stream of the reply: ROWFMT, the rows, DONE with the count.
Bytes replyTokens(uint32_t rows)
{
    Bytes body;
    // The column count. With the four descriptions below, of 10, 13, 17 and 11 bytes, the body
    // comes to 53 bytes, the length written after the 0xEE token.
    put16(body, 4);
    struct Col {
        const char* name;
        uint8_t type;
        Bytes info;
    };
    // The third member holds the bytes that follow the type and differ in number: none for id, one
    // for name and at, three for amount. runPlain's step over them has to match this table.
    const Col cols[] = {{"id", 0x38, {}}, {"name", 0x27, {20}}, {"amount", 0x6C, {9, 18, 2}}, {"at", 0x6F, {8}}};
    for (const Col& c : cols) {
        body.push_back(static_cast<uint8_t>(std::strlen(c.name)));
        body.insert(body.end(), c.name, c.name + std::strlen(c.name));
        body.push_back(0x10); // nullable
        put32(body, 0);
        body.push_back(c.type);
        body.insert(body.end(), c.info.begin(), c.info.end());
        body.push_back(0); // locale
    }
    Bytes t{0xEE};
    put16(t, static_cast<uint32_t>(body.size()));
    t.insert(t.end(), body.begin(), body.end());
    for (uint32_t r = 0; r < rows; ++r) {
        t.push_back(0xD1);
        put32(t, r + 1);
        char name[24];
        // The remainder keeps the number to five digits, so a name is 10 to 14 characters long and
        // fits both this buffer and the 20 bytes the decoders allow for it.
        int n = std::snprintf(name, sizeof name, "customer %u", r % 100000);
        t.push_back(static_cast<uint8_t>(n));
        t.insert(t.end(), name, name + n);
        // Length of the sign byte and the 8 bytes of magnitude, which go high byte first unlike
        // the other values. Row 0 holds 100000, that is 1000.00 at scale 2, and ends in the bytes
        // 01 86 A0.
        t.push_back(9);
        t.push_back(0); // positive
        uint64_t cents = 100000ull + r;
        for (int i = 7; i >= 0; --i)
            t.push_back(static_cast<uint8_t>(cents >> (8 * i)));
        t.push_back(8);
        put32(t, 45000 + r % 1000); // days
        // A day has 24 * 60 * 60 * 300 = 25920000 ticks, so the remainder keeps the time within
        // its day.
        put32(t, r % 25920000);     // 1/300 s
    }
    t.push_back(0xFD);
    put16(t, 0x10);
    put16(t, 0);
    put32(t, rows);
    return t;
}

// The tokens in reply packets of PACKET bytes.
Bytes packets(const Bytes& tokens)
{
    // The tokens are cut every 4088 bytes wherever that falls, so a row or a single value can
    // straddle two packets. For example, 5000 bytes of tokens give packets of 4096 and 920 bytes,
    // their lengths written 10 00 and 03 98.
    Bytes all;
    std::size_t at = 0;
    uint8_t number = 1;
    const std::size_t room = PACKET - 8;
    while (at < tokens.size()) {
        std::size_t n = tokens.size() - at < room ? tokens.size() - at : room;
        // Marks the packet that ends the message. Tokens that fill the last packet exactly get the
        // mark on that full packet; no empty one follows.
        const bool last = at + n == tokens.size();
        const uint32_t len = static_cast<uint32_t>(n + 8);
        // The length counts the header too. The packet number is one byte and wraps to 0 after
        // 255, which a long reply passes many times.
        const uint8_t header[8] = {4, static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(len >> 8),
                                   static_cast<uint8_t>(len), 0, 0, number++, 0};
        all.insert(all.end(), header, header + 8);
        all.insert(all.end(), tokens.begin() + static_cast<long>(at), tokens.begin() + static_cast<long>(at + n));
        at += n;
    }
    return all;
}

// What both decoders deliver per row.
struct RowOut {
    int32_t id;
    char name[21];
    uint32_t nameLength;
    uint8_t amount[9];
    uint8_t at[8];
};

// Summed over every decoder run in the process and printed in --run mode, so the decoded values
// have a use and the work cannot be optimised away. The server thread does not touch it, so it
// needs no lock.
uint64_t checksum = 0;

void consume(const RowOut& r)
{
    // Takes something from each of the four columns. Row 0 adds 1 for the id, 10 for the name's
    // length, 160 for the low byte of the amount and 200 for the low byte of the days: 371.
    checksum += static_cast<uint64_t>(r.id) + r.nameLength + r.amount[8] + r.at[0];
}

// ---------------------------------------------------------------------------
// The plain decoder: packets, tokens and values straight from memory.

class PlainReader {
public:
    // Keeps pointers into wire, which must outlive the reader. With an empty wire both payload
    // pointers stay null and equal, so the first read reports the end.
    explicit PlainReader(const Bytes& wire) : m_p(wire.data()), m_end(wire.data() + wire.size()) { nextPacket(); }
    // Copies n bytes, going on into the next packet as often as a value is split; a null out skips
    // them instead. Returns false when the packets run out, with the bytes found until then
    // already copied.
    bool take(void* out, uint32_t n)
    {
        auto* o = static_cast<uint8_t*>(out);
        while (n > 0) {
            if (m_pos == m_payloadEnd && !nextPacket())
                return false;
            uint32_t k = static_cast<uint32_t>(m_payloadEnd - m_pos);
            if (k > n)
                k = n;
            if (o != nullptr) {
                std::memcpy(o, m_pos, k);
                o += k;
            }
            m_pos += k;
            n -= k;
        }
        return true;
    }
    // The short way for tokens and length bytes inside the current payload; only at a packet's end
    // does it go through take, which moves to the next packet.
    bool byte(uint8_t* b)
    {
        if (m_pos != m_payloadEnd) {
            *b = *m_pos++;
            return true;
        }
        return take(b, 1);
    }

private:
    // Steps to the packet at m_p and leaves m_p at the header after it. Returns false, with the
    // current payload unchanged, when fewer than 8 bytes remain.
    bool nextPacket()
    {
        if (m_end - m_p < 8)
            return false;
        const uint32_t len = (static_cast<uint32_t>(m_p[2]) << 8) | m_p[3];
        m_pos = m_p + 8;
        m_payloadEnd = m_p + len;
        m_p += len;
        return true;
    }
    const uint8_t* m_p;
    const uint8_t* m_end;
    const uint8_t* m_pos = nullptr;
    const uint8_t* m_payloadEnd = nullptr;
};

// Kept out of line so that the function exists under its own name, which callgrind's toggle looks
// for. Every way out returns the rows counted so far, so a stream cut short shows as a wrong count
// in main.
__attribute__((noinline)) uint32_t runPlain(const Bytes& wire)
{
    PlainReader r(wire);
    uint8_t types[4] = {};
    uint32_t rows = 0;
    for (;;) {
        uint8_t b = 0;
        if (!r.byte(&b))
            return rows;
        if (b == 0xEE) {
            uint8_t len[2];
            r.take(len, 2);
            std::vector<uint8_t> body(static_cast<std::size_t>(len[0] | (len[1] << 8)));
            r.take(body.data(), static_cast<uint32_t>(body.size()));
            // Starts past the column count. For id, p goes from 2 over the name to 5, over the
            // status and four further bytes to 10, where the type is, and over the type and the
            // empty locale to 12, where the next column begins.
            std::size_t p = 2;
            for (int c = 0; c < 4; ++c) {
                p += 1 + body[p];
                p += 1 + 4;
                types[c] = body[p++];
                p += types[c] == 0x6C ? 3 : types[c] == 0x38 ? 0 : 1;
                p += 1 + body[p];
            }
        } else if (b == 0xD1) {
            // The row's layout is fixed here, not driven by types: a plain int, then three values
            // with a length byte each. The lengths replyTokens writes, at most 14, 9 and 8, are
            // what RowOut's arrays hold; a change there needs one here.
            RowOut out{};
            r.take(&out.id, 4);
            uint8_t n = 0;
            r.byte(&n);
            out.nameLength = n;
            r.take(out.name, n);
            r.byte(&n);
            r.take(out.amount, n);
            r.byte(&n);
            r.take(out.at, n);
            consume(out);
            ++rows;
        } else if (b == 0xFD) {
            // Status, a zero field and the row count, 8 bytes in all; the count returned is that
            // of the rows decoded, not the one stated here.
            r.take(nullptr, 8);
            return rows;
        } else {
            return rows;
        }
    }
}

// ---------------------------------------------------------------------------
// The library, on one end of a socket pair; a thread replays the reply on
// the other.

class BenchSession : public TDSClientAPI {
public:
    BenchSession() : TDSClientAPI(nullptr) {}
    void handleServerMessages(int) override {}
};

// Serves both the streamed and the block runs; which one it is depends on the rowsPerBlock set on
// the session beforehand. A result of 0 means the execute did not lead to rows.
__attribute__((noinline)) uint32_t runLibraryRows(BenchSession& s, TDSCMDStatement* c)
{
    uint32_t rows = 0;
    if (s.tdsExecute(c, "select id, name, amount, at from t") != TDS_ROW)
        return 0;
    RowOut out{};
    uint32_t got = 0;
    while (s.tdsFetch(c, 0, 0) == TDS_ROW) {
        s.tdsGetData(c, 1, &out.id, 4, &got);
        s.tdsGetData(c, 2, out.name, 20, &out.nameLength);
        s.tdsGetData(c, 3, out.amount, 9, &got);
        s.tdsGetData(c, 4, out.at, 8, &got);
        consume(out);
        ++rows;
    }
    // Reads on past the last row until no further result is announced, so that the reply is used
    // up before runLibrary joins the thread sending it.
    while (s.tdsResults(c, 0) == TDS_MORE_RESULTS) {
    }
    return rows;
}

// The same through the zero-copy read: each value is looked at in place and
// copied out as the caller would convert it.
__attribute__((noinline)) uint32_t runLibraryPeek(BenchSession& s, TDSCMDStatement* c)
{
    uint32_t rows = 0;
    if (s.tdsExecute(c, "select id, name, amount, at from t") != TDS_ROW)
        return 0;
    RowOut out{};
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    bool null = false;
    while (s.tdsFetch(c, 0, 0) == TDS_ROW) {
        // Each length is checked before the copy, so a value of an unexpected size is never
        // written into the fixed arrays of RowOut.
        if (s.tdsPeekColumn(c, 1, &p, &n, &null) >= 0 && n == 4)
            std::memcpy(&out.id, p, 4);
        if (s.tdsPeekColumn(c, 2, &p, &n, &null) >= 0 && n <= 20) {
            std::memcpy(out.name, p, n);
            out.nameLength = n;
        }
        if (s.tdsPeekColumn(c, 3, &p, &n, &null) >= 0 && n <= 9)
            std::memcpy(out.amount, p, n);
        if (s.tdsPeekColumn(c, 4, &p, &n, &null) >= 0 && n <= 8)
            std::memcpy(out.at, p, n);
        consume(out);
        ++rows;
    }
    while (s.tdsResults(c, 0) == TDS_MORE_RESULTS) {
    }
    return rows;
}

// The same through the whole-row read: all four values of the row at once,
// falling back to the column reads when the row is not whole in memory.
__attribute__((noinline)) uint32_t runLibraryRowViews(BenchSession& s, TDSCMDStatement* c)
{
    uint32_t rows = 0;
    if (s.tdsExecute(c, "select id, name, amount, at from t") != TDS_ROW)
        return 0;
    RowOut out{};
    uint32_t got = 0;
    TDSColumnView v[4];
    while (s.tdsFetch(c, 0, 0) == TDS_ROW) {
        // The lengths are looked at only once the whole row has been delivered. The views count
        // from 0 while the column reads below count from 1, so v[0] is column 1.
        if (s.tdsPeekRow(c, v, 4) == TDS_LAST_COLUMN && v[0].length == 4 && v[1].length <= 20 &&
            v[2].length <= 9 && v[3].length <= 8) {
            std::memcpy(&out.id, v[0].data, 4);
            std::memcpy(out.name, v[1].data, v[1].length);
            out.nameLength = v[1].length;
            std::memcpy(out.amount, v[2].data, v[2].length);
            std::memcpy(out.at, v[3].data, v[3].length);
        } else {
            s.tdsGetData(c, 1, &out.id, 4, &got);
            s.tdsGetData(c, 2, out.name, 20, &out.nameLength);
            s.tdsGetData(c, 3, out.amount, 9, &got);
            s.tdsGetData(c, 4, out.at, 8, &got);
        }
        consume(out);
        ++rows;
    }
    while (s.tdsResults(c, 0) == TDS_MORE_RESULTS) {
    }
    return rows;
}

// A rowsPerBlock of 0 streams and 50 reads in blocks; how picks the reading function: 1 the
// zero-copy read, 2 the whole-row read, anything else get-data. Returns 0 when the socket pair
// cannot be made.
uint32_t runLibrary(const Bytes& wire, int32_t rowsPerBlock, int how = 0)
{
    // Declared before the session, so it is destroyed after it and is in force during the
    // session's teardown too.
    VoErrorListScope errors;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    BenchSession s;
    s.packetSizeSetting = static_cast<int32_t>(PACKET / 512);
    s.rowsPerBlock = rowsPerBlock;
    // As the driver sets it up (NumReceivePackets, 4 by default).
    s.communication().setReceivePacketCount(4);
    s.initialize();
    s.tdsVersion[0] = 5;
    auto* holder = new BaseSocket(nullptr);
    holder->createSocket();
    static_cast<VoTCPIP*>(holder->socket())->attachDescriptor(fds[0]);
    s.communication().adoptSocketHolder(holder);
    TDSCMDStatement* c = nullptr;
    s.createCommand(&c);
    c->attach(&s);
    // A thread of its own is needed because the reply is far larger than a socket buffer: send
    // blocks until the library reads. It answers one request message only, so anything sent ahead
    // of the query would be taken for it.
    std::thread server([&] {
        // The request, then the reply.
        uint8_t buf[8192];
        for (;;) {
            uint8_t h[8];
            std::size_t have = 0;
            // A stream socket may hand over fewer bytes than asked for, so the header is gathered
            // in a loop; its length field is needed whole.
            while (have < 8) {
                ssize_t n = ::recv(fds[1], h + have, 8 - have, 0);
                if (n <= 0)
                    return;
                have += static_cast<std::size_t>(n);
            }
            std::size_t len = ((static_cast<std::size_t>(h[2]) << 8) | h[3]) - 8;
            while (len > 0) {
                ssize_t n = ::recv(fds[1], buf, len < sizeof buf ? len : sizeof buf, 0);
                if (n <= 0)
                    return;
                len -= static_cast<std::size_t>(n);
            }
            // A request may span several packets; the low bit of the status byte marks its last,
            // and only then does the reply start.
            if ((h[1] & 1) != 0)
                break;
        }
        std::size_t done = 0;
        while (done < wire.size()) {
            // With MSG_NOSIGNAL a closed peer makes send fail and ends the thread, where SIGPIPE
            // would end the whole program.
            ssize_t n = ::send(fds[1], wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    });
    const uint32_t rows = how == 1 ? runLibraryPeek(s, c) : how == 2 ? runLibraryRowViews(s, c) : runLibraryRows(s, c);
    // The thread uses wire and fds by reference, so it has to finish before the descriptor is
    // closed and this function returns. The command is deleted while the session it is attached to
    // still exists.
    server.join();
    delete c;
    ::close(fds[1]);
    return rows;
}

// ---------------------------------------------------------------------------

double perRowNs(uint32_t rows, std::chrono::steady_clock::duration d)
{
    return rows == 0 ? 0 : std::chrono::duration<double, std::nano>(d).count() / rows;
}

// Instructions of the function under callgrind in a child run of this
// program; 0 when valgrind cannot be run.
double callgrindInstructions(const char* self, const char* mode, const char* function, uint32_t rows)
{
    // Process id and mode in the name keep the files of separate runs apart.
    const std::string out = "/tmp/tdsrowbench-" + std::to_string(getpid()) + "-" + mode + ".cg";
    // Collection is off until the named function is entered and goes off again when it returns, so
    // session set-up is not counted. Separate threads keep the replaying server out of the figure,
    // and the quotes keep the shell from expanding the asterisks.
    const std::string cmd = std::string("valgrind --tool=callgrind --separate-threads=yes --collect-atstart=no "
                                        "--toggle-collect='") +
                            function + "' --callgrind-out-file=" + out + " " + self + " --run " + mode + " " +
                            std::to_string(rows) + " > /dev/null 2>&1";
    // The child also exits with 1 when its row count is wrong, so such a run yields 0 and no
    // misleading figure.
    if (std::system(cmd.c_str()) != 0)
        return 0;
    // The main thread's file holds the measured function.
    double total = 0;
    for (const std::string& f : {out + "-01", out}) {
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line)) {
            // The first number after the colon is the instruction count: "totals: 4000000" for
            // 20000 rows makes 200 a row in main.
            if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
                total = std::strtod(line.c_str() + line.find(':') + 1, nullptr);
                break;
            }
        }
        std::remove(f.c_str());
        if (total != 0)
            break;
    }
    for (int t = 2; t < 8; ++t)
        std::remove((out + "-0" + std::to_string(t)).c_str());
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    // The form callgrindInstructions starts under valgrind: mode, then row count. The exit status
    // tells it whether all rows were read.
    if (argc >= 4 && std::strcmp(argv[1], "--run") == 0) {
        const uint32_t rows = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
        const Bytes wire = packets(replyTokens(rows));
        const std::string mode = argv[2];
        // Any mode not named here reads with get-data, streamed for "stream" and in blocks of 50
        // otherwise, which is how "block" gets its setting.
        uint32_t got = mode == "plain"       ? runPlain(wire)
                       : mode == "peek"      ? runLibrary(wire, 0, 1)
                       : mode == "row"       ? runLibrary(wire, 0, 2)
                       : mode == "block-row" ? runLibrary(wire, 50, 2)
                                             : runLibrary(wire, mode == "stream" ? 0 : 50);
        std::printf("%u %llu\n", got, static_cast<unsigned long long>(checksum));
        return got == rows ? 0 : 1;
    }
    // A row count may be given; other arguments (those of the benchmark
    // runner) are ignored.
    const uint32_t rows = argc >= 2 && argv[1][0] >= '0' && argv[1][0] <= '9'
                              ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10))
                              : 1000000;
    const Bytes wire = packets(replyTokens(rows));
    std::printf("TdsRowBench: %u rows of (int, varchar(20), numeric(18,2), datetime), %zu bytes in %u-byte packets\n",
                rows, wire.size(), PACKET);
    // Each library time spans all of runLibrary, with session set-up, the server thread and the
    // join, spread over the rows; the callgrind figures cover the reading function alone.
    auto t0 = std::chrono::steady_clock::now();
    uint32_t plain = runPlain(wire);
    auto t1 = std::chrono::steady_clock::now();
    uint32_t stream = runLibrary(wire, 0);
    auto t2 = std::chrono::steady_clock::now();
    uint32_t block = runLibrary(wire, 50);
    auto t3 = std::chrono::steady_clock::now();
    // A decoder that stopped early would look fast, so no times are printed unless all three
    // counts agree with the rows asked for.
    if (plain != rows || stream != rows || block != rows) {
        std::printf("row counts differ: plain %u, streamed %u, blocks %u\n", plain, stream, block);
        return 1;
    }
    std::printf("time/row: plain %.1f ns, library streamed %.1f ns, library blocks of 50 %.1f ns\n",
                perRowNs(rows, t1 - t0), perRowNs(rows, t2 - t1), perRowNs(rows, t3 - t2));
    // Also skipped when this program itself runs under valgrind, so that no second one is started
    // inside it. A missing valgrind is not a failure.
    if (RUNNING_ON_VALGRIND || std::system("valgrind --version > /dev/null 2>&1") != 0) {
        std::printf("instructions/row: valgrind not available\n");
        return 0;
    }
    const uint32_t cgRows = 20000;
    const double p = callgrindInstructions(argv[0], "plain", "*runPlain*", cgRows) / cgRows;
    // Streamed and block runs share a function and differ by mode only. The pattern
    // "*runLibraryRows*" does not match runLibraryRowViews, which has a V where the s stands.
    const double st = callgrindInstructions(argv[0], "stream", "*runLibraryRows*", cgRows) / cgRows;
    const double bl = callgrindInstructions(argv[0], "block", "*runLibraryRows*", cgRows) / cgRows;
    const double pk = callgrindInstructions(argv[0], "peek", "*runLibraryPeek*", cgRows) / cgRows;
    const double rw = callgrindInstructions(argv[0], "row", "*runLibraryRowViews*", cgRows) / cgRows;
    const double br = callgrindInstructions(argv[0], "block-row", "*runLibraryRowViews*", cgRows) / cgRows;
    // A run that failed shows as 0 instructions; when it is the plain one, every ratio is printed
    // as 0 and nothing is divided by zero.
    std::printf("instructions/row (callgrind, %u rows): plain %.0f, library streamed %.0f (%.2fx), "
                "library blocks %.0f (%.2fx), library streamed with the zero-copy read %.0f (%.2fx), "
                "whole-row read streamed %.0f (%.2fx), in blocks %.0f (%.2fx)\n",
                cgRows, p, st, p > 0 ? st / p : 0, bl, p > 0 ? bl / p : 0, pk, p > 0 ? pk / p : 0, rw,
                p > 0 ? rw / p : 0, br, p > 0 ? br / p : 0);
    return 0;
}
