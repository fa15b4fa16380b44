#include "node/StopGracePeriod.h"

#include <utility>

StopGracePeriod::~StopGracePeriod()
{
    end();
}

void StopGracePeriod::begin(std::chrono::milliseconds period, std::function<void()> expiry)
{
    std::lock_guard guard(mutex);
    if (begun || ended)
        return;
    thread = vk::SafeThread("stop-grace", [this, period, expiry = std::move(expiry)] { wait(period, expiry); });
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

void StopGracePeriod::wait(std::chrono::milliseconds period, const std::function<void()>& expiry)
{
    {
        std::unique_lock lock(mutex);
        if (endedCondition.wait_for(lock, period, [this] { return ended; }))
            return;
    }
    expiry();
}
