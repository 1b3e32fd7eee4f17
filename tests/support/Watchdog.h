// Ends the test process when a test body outlives its bound, so that a hang
// fails the run at once (exit status 3, with a line on standard error)
// instead of holding CI until its time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class Watchdog {
public:
    Watchdog(const char* what, int seconds)
        : m_thread([this, what, seconds] {
              std::unique_lock<std::mutex> hold(m_lock);
              if (!m_done.wait_for(hold, std::chrono::seconds(seconds), [this] { return m_finished; })) {
                  std::fprintf(stderr, "watchdog: %s still running after %d s: hung\n", what, seconds);
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};
