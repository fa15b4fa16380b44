#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace vk {

// A function a test runs at a chosen moment of the library's work, such as
// changing a file while it is read: TestingHook<Args...>. Unset, it costs one
// atomic load; what it throws goes no further. One whose result steers the
// work, such as an errno a step is to fail with, is a TestingHook<int(Args...)>:
// unset or throwing, it gives a value-initialized result.
template <class... Args>
class TestingHook;

template <class Result, class... Args>
class TestingHook<Result(Args...)>
{
public:
    void set(std::function<Result(Args...)> hook)
    {
        const std::lock_guard lock(mutex);
        isSet = static_cast<bool>(hook);
        function = std::move(hook);
    }

    Result operator()(Args... args) const noexcept
    {
        if (!isSet.load(std::memory_order_acquire))
            return Result();
        try {
            std::function<Result(Args...)> hook;
            {
                const std::lock_guard lock(mutex);
                hook = function;
            }
            if (hook)
                return hook(args...);
        } catch (...) {
        }
        return Result();
    }

private:
    mutable std::mutex mutex;
    std::function<Result(Args...)> function;
    std::atomic<bool> isSet{false};
};

template <class... Args>
class TestingHook : public TestingHook<void(Args...)>
{
};

} // namespace vk
