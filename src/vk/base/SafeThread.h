#pragma once

#include "vk/base/CrashHandling.h"

#include <functional>
#include <string>
#include <thread>

namespace vk {

// A named thread whose body runs inside a crash-safe wrapper: an exception
// that escapes the body goes to the crash handler instead of terminating the
// process. The owner joins it; the destructor joins a thread still running.
class SafeThread
{
public:
    SafeThread() = default;
    SafeThread(std::string name, std::function<void()> body,
               CrashHandling::CrashHandler handler = CrashHandling::GetDefaultCrashHandler());
    SafeThread(SafeThread&&) noexcept = default;
    SafeThread& operator=(SafeThread&& other) noexcept;
    SafeThread(const SafeThread&) = delete;
    SafeThread& operator=(const SafeThread&) = delete;
    ~SafeThread();

    bool joinable() const noexcept { return thread.joinable(); }
    void join();
    std::thread::id get_id() const noexcept { return thread.get_id(); }
    const std::string& name() const noexcept { return threadName; }

private:
    std::string threadName;
    std::thread thread;
};

// Names the calling thread for debuggers and `top` (cut to 15 characters).
void setCurrentThreadName(const std::string& name);

} // namespace vk
