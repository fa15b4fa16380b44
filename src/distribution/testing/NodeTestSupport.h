/*
 * Collects debug messages under a mutex and hands out copies, so a test can inspect them while
 * other threads go on reporting.
 */
#pragma once

#include "distribution/DebugListener.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Distribution::Testing {

// Keeps every debug text with its category, in arrival order.
class RecordingDebugListener : public DebugListener
{
public:
    void debugMessage(DebugCategory category, const std::string& message) override
    {
        std::lock_guard lock(mutex);
        recorded.emplace_back(category, message);
    }

    std::vector<std::pair<DebugCategory, std::string>> messages() const
    {
        std::lock_guard lock(mutex);
        return recorded;
    }

    // The texts alone.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> all;
        // Iterates over the copy from messages(), which takes the mutex itself; holding it here as
        // well would deadlock, since std::mutex is not recursive.
        for (const auto& message : messages())
            all.push_back(message.second);
        return all;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::pair<DebugCategory, std::string>> recorded;
};

} // namespace Distribution::Testing
