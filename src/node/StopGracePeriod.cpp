#include "node/StopGracePeriod.h"

#include <algorithm>
#include <utility>

StopGracePeriod::~StopGracePeriod()
{
    end();
}

void StopGracePeriod::begin(std::chrono::milliseconds period, Look look)
{
    std::lock_guard guard(mutex);
    if (begun || ended)
        return;
    thread = vk::SafeThread("stop-grace", [this, period, look = std::move(look)] { wait(period, look); });
    begun = true;
}

void StopGracePeriod::end()
{
    vk::SafeThread waiting;
    {
        std::lock_guard guard(mutex);
        ended = true;
        waiting = std::move(thread);
    }
    endedCondition.notify_all();
    if (waiting.joinable())
        waiting.join();
}

void StopGracePeriod::wait(std::chrono::milliseconds period, const Look& look)
{
    Clock::time_point at = Clock::now() + period;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (endedCondition.wait_until(lock, at, [this] { return ended; }))
                return;
        }
        const std::optional<Clock::time_point> next = look();
        if (!next)
            return;
        at = *next;
    }
}

StopDeadline::StopDeadline(std::chrono::milliseconds period, Clock::time_point begun)
    : period(period), lastProgress(begun)
{
}

StopDeadline::Verdict StopDeadline::look(const std::vector<vk::InPlaceCopyProgress>& copies, Clock::time_point now)
{
    Verdict verdict;
    for (const vk::InPlaceCopyProgress& copy : copies)
        lastProgress = std::max(lastProgress, std::min(copy.lastProgress, now));
    const Clock::time_point deadline = lastProgress + period;
    if (now >= deadline) {
        verdict.overdue = true;
        verdict.cut = copies;
        return verdict;
    }
    // Only a copy seen to progress is said to be finished: one that hangs
    // holds the stop for the rest of its period, and is then cut.
    const Clock::time_point progressSince = previousLook.value_or(now - copyLookInterval);
    previousLook = now;
    for (const vk::InPlaceCopyProgress& copy : copies) {
        if (copy.lastProgress <= progressSince
            || std::find(named.begin(), named.end(), copy.target) != named.end())
            continue;
        named.push_back(copy.target);
        verdict.beingFinished.push_back(copy);
    }
    // A copy under way is looked at again soon, so that the stop's time runs
    // from about its end; one that begins meanwhile is seen at the deadline.
    verdict.nextLook = copies.empty() ? deadline : std::min(deadline, now + copyLookInterval);
    return verdict;
}
