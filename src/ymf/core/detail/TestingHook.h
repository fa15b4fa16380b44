#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace ymf::detail {

// A function a test runs at a chosen moment of the library's work, such as
// changing a file while it is read. Unset, it costs one atomic load; what it
// throws goes no further.
template <class... Args>
class TestingHook
{
public:
    void set(std::function<void(Args...)> hook)
    {
        const std::lock_guard lock(mutex);
        isSet = static_cast<bool>(hook);
        function = std::move(hook);
    }

    void operator()(Args... args) const noexcept
    {
        if (!isSet.load(std::memory_order_acquire))
            return;
        try {
            std::function<void(Args...)> hook;
            {
                const std::lock_guard lock(mutex);
                hook = function;
            }
            if (hook)
                hook(args...);
        } catch (...) {
        }
    }

private:
    mutable std::mutex mutex;
    std::function<void(Args...)> function;
    std::atomic<bool> isSet{false};
};

} // namespace ymf::detail
