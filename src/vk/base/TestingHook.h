#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace vk {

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

// One whose result steers the work, such as an errno a step is to fail with
// (TestingHook<int(std::uint64_t)>): a value-initialized result where it is
// unset or throws.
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
            return Result{};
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
        return Result{};
    }

private:
    mutable std::mutex mutex;
    std::function<Result(Args...)> function;
    std::atomic<bool> isSet{false};
};

} // namespace vk
