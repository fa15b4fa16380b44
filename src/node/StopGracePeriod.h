#pragma once

#include "vk/base/SafeThread.h"
#include "vk/filewriting/WholeFileWriting.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// How long a stop may take before the node gives up waiting for it. Once
// begun, it looks at the stop on a thread of its own when the period is over,
// and again whenever the look asks, unless it is ended first: a job thread
// that cannot be stopped (a step stuck inside a library, a read from a share
// that never answers) would otherwise hold the stop, and the node's exit,
// forever.
class StopGracePeriod
{
public:
    using Clock = std::chrono::steady_clock;
    // When to look again, or nothing once the stop needs no more looks.
    using Look = std::function<std::optional<Clock::time_point>()>;

    StopGracePeriod() = default;
    // Ends the period.
    ~StopGracePeriod();

    StopGracePeriod(const StopGracePeriod&) = delete;
    StopGracePeriod& operator=(const StopGracePeriod&) = delete;

    // Any thread. Only the first call counts, so repeated stop requests keep
    // the first deadline; a call after end does nothing.
    // Throws std::system_error when the thread cannot be made.
    void begin(std::chrono::milliseconds period, Look look);
    // A look that has not begun never will; one that runs is waited for. Not
    // to be called from a look.
    void end();

private:
    void wait(std::chrono::milliseconds period, const Look& look);

    std::mutex mutex;
    std::condition_variable endedCondition;
    bool begun = false;
    bool ended = false;
    vk::SafeThread thread;
};

// When a stop is given up. A copy in place cut midway leaves its target part
// old, part new, so one that makes progress (writes, or its disk takes what
// it wrote) holds the stop however long it takes; the stop is overdue once a
// whole grace period has passed, since the stop began or since the last
// progress of such a copy, with none.
class StopDeadline
{
public:
    using Clock = std::chrono::steady_clock;
    // How often copies that hold the stop are looked at: the stop gets its
    // whole period again once the last of them ended.
    static constexpr std::chrono::milliseconds copyLookInterval{500};

    struct Verdict
    {
        // Given up: the process ends around what still runs.
        bool overdue = false;
        // While not overdue.
        Clock::time_point nextLook;
        // Copies that hold the stop and progressed since the previous look
        // (or, at the first, within a look interval), each named once.
        std::vector<vk::InPlaceCopyProgress> beingFinished;
        // When overdue: the copies under way, which the exit cuts.
        std::vector<vk::InPlaceCopyProgress> cut;
    };

    StopDeadline(std::chrono::milliseconds period, Clock::time_point begun);

    // At `now`, with the copies in place under way in the process.
    Verdict look(const std::vector<vk::InPlaceCopyProgress>& copies, Clock::time_point now);

private:
    std::chrono::milliseconds period;
    Clock::time_point lastProgress;
    std::optional<Clock::time_point> previousLook;
    std::vector<std::filesystem::path> named;
};
