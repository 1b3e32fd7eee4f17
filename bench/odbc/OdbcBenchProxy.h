// The loopback proxy of bench_odbc that records the server's replies
// (captured once for the decoder cases).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace bench {

// ---------------------------------------------------------------------------
// The loopback proxy that records the server's replies: every stretch of
// server bytes after a client send is one reply; the largest is kept.

class Proxy {
public:
    // Replies are written to files in dir as they pass, so that this
    // process stays small (a child's peak RSS starts from its parent's).
    Proxy(int serverPort, std::string dir) : m_serverPort(serverPort), m_dir(std::move(dir))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 4) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Proxy() { finish(); }
    int port() const { return m_port; }
    // Stops the proxy; answers the file of the largest reply seen and its
    // size (0 when none).
    std::size_t finish(std::string* path = nullptr)
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
        if (path)
            *path = m_dir + "/reply.bin";
        return m_largest;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(m_serverPort));
            if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                relay(client, server);
            ::close(client);
            if (server >= 0)
                ::close(server);
        }
    }
    void relay(int client, int server)
    {
        static uint8_t buf[65536];
        for (;;) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 100) < 0)
                break;
            if (p[0].revents != 0) {
                const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                endReply();
                if (::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
            if (p[1].revents != 0) {
                const ssize_t n = ::recv(server, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                if (!m_current)
                    m_current = std::fopen((m_dir + "/reply.part").c_str(), "wb");
                if (m_current)
                    std::fwrite(buf, 1, static_cast<std::size_t>(n), m_current);
                m_currentSize += static_cast<std::size_t>(n);
                if (::send(client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
        }
        endReply();
    }
    void endReply()
    {
        if (!m_current)
            return;
        std::fclose(m_current);
        m_current = nullptr;
        if (m_currentSize > m_largest) {
            std::rename((m_dir + "/reply.part").c_str(), (m_dir + "/reply.bin").c_str());
            m_largest = m_currentSize;
        }
        m_currentSize = 0;
    }

    int m_serverPort;
    std::string m_dir;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::FILE* m_current = nullptr;
    std::size_t m_currentSize = 0;
    std::size_t m_largest = 0;
};

} // namespace bench
