// Limits for timed tests that hold on a busy machine, where other work
// stretches every step of a call by its scheduling delays.
//
// A test of a bound (a time-out, an attention's wait, a lock's wait) checks
// that the call did not end before the bound and that it ended within
// upperLimit(bound): several times the bound plus a fixed allowance. The
// fault such a test looks for (a wait per read instead of one deadline, a
// wait without end) must run well past that limit, so a fixture's stalling
// peer stalls for longer than upperLimit(bound).
//
// A test of growth never bounds an absolute time: it takes the processor
// time of two sizes in the same run, each the best of a few runs, and
// bounds their ratio.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>

namespace timebounds {

constexpr double kFactor = 3.0;
constexpr double kAllowanceSeconds = 5.0;

// The latest a call bounded at boundSeconds may end.
constexpr double upperLimit(double boundSeconds)
{
    return kFactor * boundSeconds + kAllowanceSeconds;
}

// The latest a call that has no wait of its own (it must answer at once) may
// end: the allowance alone.
constexpr double kPromptSeconds = kAllowanceSeconds;

inline double secondsSince(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The processor time the calling thread has used, in seconds: unlike the
// wall clock it does not run on while the thread waits for a processor, so
// a busy machine leaves it nearly as it is.
inline double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The least processor time of runs runs of work() on this thread, in
// seconds: the one least disturbed by the rest of the machine (caches
// shared with other work).
template <class Work>
double bestCpuSeconds(Work&& work, int runs = 3)
{
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        const double started = threadCpuSeconds();
        work();
        const double took = threadCpuSeconds() - started;
        best = i == 0 ? took : std::min(best, took);
    }
    return best;
}

} // namespace timebounds
