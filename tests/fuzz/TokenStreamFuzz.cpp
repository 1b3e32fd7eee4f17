// The token stream as read from a server: the input's bytes after the first
// are what the server sends (packet headers included) in reply to a command,
// and the protocol library reads them as the driver does: the results loop,
// every row fetched and every column read. The first byte picks the command
// (bit 0: language or procedure call), rows straight from the wire or in
// blocks (bit 1), whole-row views or get-data reads (bit 2) and the get-data
// buffer size (bits 3-4). The stream ends where the input ends: the server
// closes the connection there.
#include "tests/fuzz/FuzzSupport.h"

#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/TDSCommunication.h"
#include "vo/net/BaseSocket.h"
#include "vo/net/VoTCPIP.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

class FuzzSession : public TDSClientAPI {
public:
    FuzzSession() : TDSClientAPI(nullptr) {}
    void handleServerMessages(int) override {}
};

// Queues the server's bytes on the peer end and closes its sending side.
bool serve(int peer, const uint8_t* data, std::size_t size)
{
    int room = static_cast<int>(size + 65536);
    ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::send(peer, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(peer, SHUT_WR);
    return true;
}

void readColumns(FuzzSession& s, TDSCMDStatement* command, uint8_t mode, std::vector<uint8_t>& buffer)
{
    if ((mode & 4) != 0) {
        TDSColumnView views[64] = {};
        int rc = s.tdsPeekRow(command, views, 64);
        if (rc == TDS_MORE_COLUMNS || rc == TDS_LAST_COLUMN) {
            volatile uint8_t sum = 0;
            for (const TDSColumnView& v : views)
                for (uint32_t i = 0; v.data != nullptr && i < v.length; ++i)
                    sum = sum + v.data[i];
            return;
        }
        if (rc != TDS_PEEK_USE_GETDATA)
            return;
    }
    for (uint32_t column = 1; column <= 4096; ++column) {
        uint32_t got = 0;
        int rc = s.tdsGetData(command, column, buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
        if (got > buffer.size())
            fuzzFail("get-data answered more bytes than the buffer holds");
        // The rest of a value longer than the buffer, or the column again.
        if (got == buffer.size() && rc > 0) {
            uint32_t more = 0;
            rc = s.tdsGetData(command, column, buffer.data(), static_cast<uint32_t>(buffer.size()), &more);
            if (more > buffer.size())
                fuzzFail("get-data answered more bytes than the buffer holds");
        }
        if (rc != TDS_MORE_COLUMNS)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 1 << 20)
        return 0;
    const uint8_t mode = data[0];
    static const uint32_t kBuffers[] = {1, 7, 64, 4096};
    std::vector<uint8_t> buffer(kBuffers[(mode >> 3) & 3]);

    VoErrorListScope scope;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    if (!serve(fds[1], data + 1, size - 1)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    {
        FuzzSession session;
        session.packetSizeSetting = 8;
        session.rowsPerBlock = (mode & 2) != 0 ? 8 : 0;
        auto* holder = new BaseSocket(nullptr);
        if (session.initialize() != 0 || holder->createSocket() != VO_OK) {
            delete holder;
            ::close(fds[0]);
        } else {
            static_cast<VoTCPIP*>(holder->socket())->attachDescriptor(fds[0]);
            session.communication().adoptSocketHolder(holder);
            session.tdsVersion[0] = 5;
            TDSCMDStatement* command = nullptr;
            if (session.createCommand(&command) == 0) {
                command->attach(&session);
                const bool rpc = (mode & 1) != 0;
                const char* text = rpc ? "sp_fuzz" : "select * from t";
                if (session.tdsCommand(command, text, rpc ? 230 : 33, 0, 0) == 0 && session.sendCommand(command) == 0) {
                    for (int result = 0; result < 4096; ++result) {
                        int rc = session.tdsResults(command, 0);
                        if (rc == TDS_END || rc < 0)
                            break;
                        for (int row = 0; row < 65536; ++row) {
                            int fetched = session.tdsFetch(command, 0, 0);
                            if (fetched != TDS_ROW)
                                break;
                            readColumns(session, command, mode, buffer);
                        }
                    }
                }
                delete command;
            }
            session.errors().clear();
        }
    }
    ::close(fds[1]);
    fuzzDrainErrors(scope.list());
    return 0;
}
