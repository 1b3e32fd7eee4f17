// One traced socket used by a sending and a receiving thread at once, as a
// connection's cancel and read paths use it: every trace line keeps its own
// dump, and the counts add up.
#include "vo/VoError.h"
#include "vo/net/VoSock.h"
#include "vo/net/VoTCPIP.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Sends 400 pieces through a traced socket while a second thread receives them back from an
// echoing peer, then parses the trace file to prove that no block was torn by the other thread.
// The socket pair needs no network, and the byte total ends both helper threads. Tracing is
// switched off only after both are joined, and the file is read after that. The parser walks from
// block to block, adding up the sent and received bytes and the masked sends.
constexpr int kSends = 400;
// Thirteen bytes fill one dump row of eight and part of a second, so a block has several lines
// that another thread could split.
constexpr std::size_t kPiece = 13;

std::vector<std::string> lines(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(all.substr(at)); // a cut line shows as itself
            break;
        }
        out.push_back(all.substr(at, end - at));
        // Only the line end is skipped, so two in a row give an empty string, which the parser
        // needs to see the end of a block.
        at = end + 2;
    }
    return out;
}

TEST(VoSockThreads, SendAndReceiveOnTwoThreadsTraceWholeBlocks)
{
    char tmpl[] = "/tmp/vosockthreadsXXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    char old[PATH_MAX];
    const std::string back = ::getcwd(old, sizeof old);
    ASSERT_EQ(::chdir(dir.c_str()), 0);

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const std::size_t total = kSends * kPiece;
    {
        VoTCPIP sock;
        sock.attachDescriptor(fds[0]);
        // The bound keeps the reader from waiting for ever if bytes go missing; the receive then
        // fails and the loop ends.
        sock.setReadTimeout(10, 0);
        sock.setTrace(1);
        // The peer sends back everything it reads.
        std::thread echo([&] {
            char buffer[512];
            std::size_t moved = 0;
            // The socket stays open until after the join, so the echo stops by count and not at an
            // end of file.
            while (moved < total) {
                ssize_t n = ::read(fds[1], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                if (::write(fds[1], buffer, static_cast<std::size_t>(n)) != n)
                    break;
                moved += static_cast<std::size_t>(n);
            }
        });
        std::size_t received = 0;
        std::thread reader([&] {
            VoErrorListScope errors;
            char buffer[64];
            while (received < total) {
                std::size_t got = 0;
                if (sock.receive(buffer, sizeof buffer, &got, 0) != VO_SOCK_OK)
                    break;
                received += got;
            }
        });
        {
            VoErrorListScope errors;
            const char piece[kPiece + 1] = "secret-piece.";
            for (int i = 0; i < kSends; ++i) {
                // A mask covers one send only, so it is set again before every even piece, which
                // makes 200 masked sends out of 400.
                if (i % 2 == 0)
                    sock.maskNextSend(0, 6);
                ASSERT_EQ(sock.send(piece, kPiece, 0, 0), VO_SOCK_OK);
            }
        }
        // The reader alone writes the received count, so it is compared only after this join.
        reader.join();
        echo.join();
        EXPECT_EQ(received, total);
        EXPECT_EQ(sock.connected(), 1);
        sock.setTrace(0);
    }
    ::close(fds[1]);

    // Blocks: a line, the dump header, rows, an empty line.
    const std::vector<std::string> text = lines(dir + "/0.out");
    std::size_t sent = 0, read = 0, masked = 0;
    std::size_t i = 0;
    bool whole = true;
    while (i < text.size() && whole) {
        unsigned long n = 0, asked = 0;
        unsigned long long ticks = 0;
        const bool sending = std::sscanf(text[i].c_str(), "Sending %lu bytes [%llu]", &n, &ticks) == 2;
        const bool reading =
            !sending && std::sscanf(text[i].c_str(), "Reading %lu bytes (requested %lu) [%llu]", &n, &asked, &ticks) == 3;
        if ((!sending && !reading) || i + 1 >= text.size() || text[i + 1] != "HEX\t\t\t\tASCII\t\t\tEBCDIC") {
            whole = false;
            break;
        }
        // A length that is a multiple of eight still ends with a blank row: 13 bytes give 2 rows,
        // and 8 bytes give 2 as well.
        const std::size_t rows = n / 8 + 1;
        for (std::size_t r = 0; r < rows; ++r) {
            // A row past the end of the file reads as empty and fails the width check, so nothing
            // is indexed out of range.
            const std::string& row = i + 2 + r < text.size() ? text[i + 2 + r] : std::string();
            if (row.size() != 24 + 1 + 16 + 1 + 16)
                whole = false;
            // Six masked bytes show as six pairs of stars at the start of the first row. Only
            // sends are counted, since the echoed bytes are traced in clear.
            if (sending && r == 0 && row.rfind("** ** ** ** ** ** ", 0) == 0)
                ++masked;
        }
        // A blank dump row is 58 spaces and tabs wide, so it cannot be taken for this empty line.
        if (i + 2 + rows >= text.size() || !text[i + 2 + rows].empty())
            whole = false;
        (sending ? sent : read) += n;
        // The three are the opening line, the dump header and the empty line; a block of 13 bytes
        // takes 5 lines.
        i += 3 + rows;
    }
    EXPECT_TRUE(whole) << "the trace is broken near line " << i;
    EXPECT_EQ(sent, total);
    // A receive may return part of a piece or several at once, so the byte total is fixed but the
    // number of blocks is not.
    EXPECT_EQ(read, total);
    EXPECT_EQ(masked, static_cast<std::size_t>(kSends / 2));

    EXPECT_EQ(::chdir(back.c_str()), 0);
    const std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

} // namespace
