#pragma once

#include "vk/base/SafeThread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// How long a stop may take before the node gives up waiting for it. Once
// begun, it calls its expiry action on a thread of its own unless it is ended
// first: a job thread that cannot be stopped (a step stuck inside a library, a
// read from a share that never answers) would otherwise hold the stop, and the
// node's exit, forever.
class StopGracePeriod
{
public:
    StopGracePeriod() = default;
    // Ends the period.
    ~StopGracePeriod();

    StopGracePeriod(const StopGracePeriod&) = delete;
    StopGracePeriod& operator=(const StopGracePeriod&) = delete;

    // Any thread. Only the first call counts, so repeated stop requests keep
    // the first deadline; a call after end does nothing.
    // Throws std::system_error when the thread cannot be made.
    void begin(std::chrono::milliseconds period, std::function<void()> expiry);
    // An expiry action that has not begun never will; one that runs is waited
    // for. Not to be called from the expiry action.
    void end();

private:
    void wait(std::chrono::milliseconds period, const std::function<void()>& expiry);

    std::mutex mutex;
    std::condition_variable endedCondition;
    bool begun = false;
    bool ended = false;
    vk::SafeThread thread;
};
