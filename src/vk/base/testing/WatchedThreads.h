#pragma once

#include "vk/base/testing/ChildProcess.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vk::testing {

// One thread's work: `step` is one unit of it (an open, a save), done over
// and over; it throws where the work fails.
struct RepeatedWork
{
    std::string name;
    std::function<void()> step;
};

struct WatchedThreadsOutcome
{
    // Every thread kept finishing steps and ended when the time was up.
    bool passed = false;
    // The steps each thread finished; else the threads that stalled, or the
    // first failure.
    std::string report;
};

namespace detail {

struct WatchedThreadsState
{
    explicit WatchedThreadsState(std::size_t count) : steps(count), ended(count) {}

    std::vector<std::atomic<std::uint64_t>> steps;
    std::vector<std::atomic<bool>> ended;
    std::atomic<bool> stop{false};
    std::mutex failureMutex;
    std::string failure;
};

inline std::string seconds(std::chrono::steady_clock::duration time)
{
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(time).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// Runs in the child; throws the report of a stall or a failure.
inline std::string watchThreads(const std::vector<RepeatedWork>& works, std::chrono::milliseconds duration,
                                std::chrono::milliseconds stallLimit)
{
    using Clock = std::chrono::steady_clock;
    // Shared with the threads: on a stall they are left behind, stuck, and
    // must not outlive what they touch.
    const auto state = std::make_shared<WatchedThreadsState>(works.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < works.size(); ++i)
        threads.emplace_back([state, i, &work = works[i]] {
            try {
                while (!state->stop.load()) {
                    work.step();
                    state->steps[i].fetch_add(1);
                }
            } catch (...) {
                std::string text = work.name + " failed: ";
                try {
                    std::rethrow_exception(std::current_exception());
                } catch (const std::exception& error) {
                    text += error.what();
                } catch (...) {
                    text += "unknown exception";
                }
                const std::lock_guard lock(state->failureMutex);
                if (state->failure.empty())
                    state->failure = std::move(text);
                state->stop = true;
            }
            state->ended[i] = true;
        });
    const Clock::time_point start = Clock::now();
    std::vector<std::uint64_t> seen(works.size(), 0);
    std::vector<Clock::time_point> lastStep(works.size(), start);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const Clock::time_point now = Clock::now();
        if (now - start >= duration)
            state->stop = true;
        bool allEnded = true;
        std::string stalled;
        for (std::size_t i = 0; i < works.size(); ++i) {
            const std::uint64_t steps = state->steps[i].load();
            if (steps != seen[i]) {
                seen[i] = steps;
                lastStep[i] = now;
            }
            if (state->ended[i].load())
                continue;
            allEnded = false;
            if (now - lastStep[i] >= stallLimit)
                stalled += (stalled.empty() ? "" : ", ") + works[i].name + " (after " + std::to_string(steps)
                    + " steps)";
        }
        if (!stalled.empty()) {
            // The child ends at once: a stuck thread can be neither joined
            // nor stopped.
            for (std::thread& thread : threads)
                thread.detach();
            throw std::runtime_error("no step finished for " + seconds(stallLimit) + " by " + stalled + ", "
                                     + seconds(now - start) + " after the start");
        }
        if (allEnded)
            break;
    }
    for (std::thread& thread : threads)
        thread.join();
    if (!state->failure.empty())
        throw std::runtime_error(state->failure);
    std::string report;
    for (std::size_t i = 0; i < works.size(); ++i)
        report += (i == 0 ? "" : ", ") + works[i].name + ": " + std::to_string(seen[i]) + " steps";
    return report;
}

} // namespace detail

// Runs every work on a thread of its own, over and over for `duration`, in a
// forked child (so that threads that hang cannot hang the test program), and
// fails as soon as a thread has finished no step for `stallLimit`: its step
// waits for something that does not come, such as a lock another thread
// holds while it waits for one this thread holds.
inline WatchedThreadsOutcome runWatchedThreads(const std::vector<RepeatedWork>& works,
                                               std::chrono::milliseconds duration,
                                               std::chrono::milliseconds stallLimit)
{
    // Only where the watch itself hangs.
    const std::chrono::milliseconds backstop = duration + stallLimit + std::chrono::seconds(30);
    const ChildOutcome outcome =
        runInChildProcessWithin(backstop, [&] { return detail::watchThreads(works, duration, stallLimit); });
    if (outcome.status == childTimedOut)
        return {false, "the watched child did not end within " + detail::seconds(backstop)};
    if (outcome.status != 0)
        return {false, outcome.report.empty() ? "the watched child ended with status " + std::to_string(outcome.status)
                                              : outcome.report};
    return {true, outcome.report};
}

} // namespace vk::testing
