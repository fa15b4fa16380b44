#include "node/ConsoleControlSignals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// As the program does: blocked before any thread of this test binary starts,
// so a signal sent to the process waits for the watcher instead of ending it.
const bool signalsBlocked = (ConsoleControlSignals::blockInCurrentThread(), true);

class Received
{
public:
    void add(int signal)
    {
        {
            std::lock_guard guard(mutex);
            signals.push_back(signal);
        }
        condition.notify_all();
    }

    std::vector<int> waitFor(std::size_t count)
    {
        std::unique_lock guard(mutex);
        condition.wait_for(guard, 30s, [&] { return signals.size() >= count; });
        return signals;
    }

    std::vector<int> now()
    {
        std::lock_guard guard(mutex);
        return signals;
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<int> signals;
};

TEST(ConsoleControlSignals, CallsTheHandlerForEachControlSignal)
{
    ASSERT_TRUE(signalsBlocked);
    Received received;
    ConsoleControlSignals watcher([&](int signal) { received.add(signal); });
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // Counted before sending: the watcher may handle the signal before
        // this thread runs again, and a count taken then would wait for one
        // more signal that never comes.
        const std::size_t before = received.now().size();
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        // One at a time: equal pending signals would merge into one.
        received.waitFor(before + 1);
    }
    EXPECT_THAT(received.now(), testing::ElementsAre(SIGINT, SIGTERM, SIGHUP));
}

TEST(ConsoleControlSignals, StopsWatchingWhenDestroyed)
{
    Received received;
    {
        ConsoleControlSignals watcher([&](int signal) { received.add(signal); });
    }

    ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_THAT(received.now(), testing::IsEmpty());

    // The signal that came meanwhile stayed pending; drop it for the next test.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    const timespec noWait{0, 0};
    EXPECT_EQ(::sigtimedwait(&set, nullptr, &noWait), SIGHUP);
}

} // namespace
