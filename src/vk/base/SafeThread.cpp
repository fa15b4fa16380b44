/*
 * Runs a body on a std::thread under a given name and passes what it throws to a handler.
 * Assignment and destruction first join a joinable thread, or detach it when running on that very
 * thread, because std::thread terminates the process if a joinable handle is overwritten or
 * destroyed.
 */
#include "vk/base/SafeThread.h"

#include <pthread.h>

namespace vk {

void setCurrentThreadName(const std::string& name)
{
    // The kernel keeps 15 characters and the terminator.
    const std::string cut = name.substr(0, 15);
    // A longer name would be refused with ERANGE, not shortened.
    pthread_setname_np(pthread_self(), cut.c_str());
}

SafeThread::SafeThread(std::string name, std::function<void()> body, CrashHandling::CrashHandler handler)
    : threadName(std::move(name))
{
    // The lambda holds its own copy of the name, so the SafeThread may be moved while the body
    // runs.
    thread = std::thread([name = threadName, body = std::move(body), handler = std::move(handler)]() noexcept {
        setCurrentThreadName(name);
        try {
            body();
        } catch (...) {
            // The lambda is noexcept: an exception leaving the handler would terminate the process
            // if it were not swallowed here.
            try {
                if (handler)
                    handler(name, std::current_exception());
            } catch (...) {
            }
        }
    });
}

SafeThread& SafeThread::operator=(SafeThread&& other) noexcept
{
    if (this != &other) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else if (thread.joinable())
            thread.detach();
        thread = std::move(other.thread);
        threadName = std::move(other.threadName);
    }
    return *this;
}

SafeThread::~SafeThread()
{
    if (!thread.joinable())
        return;
    // A thread that destroys its own handle cannot join itself.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void SafeThread::join()
{
    thread.join();
}

} // namespace vk
