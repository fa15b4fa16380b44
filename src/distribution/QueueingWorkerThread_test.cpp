/*
 * Drives a QueueingWorkerThread through a real OperationQueue and real threads, and checks order,
 * wake-ups, restart and crash reporting. The fixture ties the pair together: operations enter the
 * queue from the test thread, the worker takes them on the thread made by factory(), and an
 * exception that leaves the loop ends up in crashReports. Since the work is asynchronous, tests
 * wait with eventually() or a condition variable for a result, and call stop() where they need the
 * worker to be finished.
 */
#include "distribution/QueueingWorkerThread.h"

#include "distribution/OperationQueue.h"
#include "vk/base/CrashHandling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls until the condition holds or a generous deadline passes.
template <typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class WorkerTest : public testing::Test
{
protected:
    QueueingWorkerThread::ThreadFactory factory()
    {
        return [this](std::function<void()> body) {
            ++threadsMade;
            // The handler is called for an exception that leaves the body, while the test thread
            // may be polling reports(); both therefore lock the mutex.
            vk::SafeThread thread("test-worker", std::move(body), [this](std::string_view where, std::exception_ptr error) {
                std::lock_guard lock(mutex);
                crashReports.push_back(std::string(where) + ": " + vk::CrashHandling::describe(error));
            });
            workerId = thread.get_id();
            return thread;
        };
    }

    std::vector<std::string> reports()
    {
        std::lock_guard lock(mutex);
        return crashReports;
    }

    std::atomic<int> threadsMade{0};
    std::thread::id workerId;
    std::mutex mutex;
    std::vector<std::string> crashReports;

    // The queue tells the worker of changes; the worker drains the queue.
    std::shared_ptr<OperationQueue> queue = std::make_shared<OperationQueue>(&worker);
    // Declared last, so it is destroyed first: its destructor joins the thread while the queue,
    // the mutex and the reports still exist.
    QueueingWorkerThread worker{queue};
};

TEST_F(WorkerTest, RunsOperationsInOrderOneAtATimeOnItsThread)
{
    constexpr int count = 20;
    std::mutex logMutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> active{0};
    std::atomic<int> mostActive{0};

    auto record = [&](int i) {
        return [&, i] {
            const int now = ++active;
            mostActive = std::max(mostActive.load(), now);
            // Giving up the core here widens the window in which a second operation could start,
            // which would raise active to 2.
            std::this_thread::yield();
            {
                std::lock_guard lock(logMutex);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }
            --active;
        };
    };

    // Half is queued before the start, so the worker finds a backlog and must keep it ordered.
    for (int i = 0; i < count / 2; ++i)
        queue->enqueue(record(i));
    worker.start(factory());
    for (int i = count / 2; i < count; ++i)
        queue->enqueue(record(i));

    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(logMutex);
        return order.size() == count;
    }));
    // Joining the worker makes it certain that the last operation has finished, and lets the
    // checks below read order and threads without logMutex.
    worker.stop();

    std::vector<int> expected(count);
    for (int i = 0; i < count; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(mostActive, 1);
    EXPECT_NE(workerId, std::this_thread::get_id());
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [&](auto id) { return id == workerId; }));
}

TEST_F(WorkerTest, RunsAnOperationQueuedWhileItWaits)
{
    std::atomic<int> ran{0};
    worker.start(factory());
    queue->enqueue([&] { ++ran; });
    ASSERT_TRUE(eventually([&] { return ran == 1; }));

    // The worker is idle now; each new operation has to wake it.
    for (int i = 2; i <= 5; ++i) {
        queue->enqueue([&] { ++ran; });
        ASSERT_TRUE(eventually([&] { return ran == i; }));
    }
}

TEST_F(WorkerTest, NoOperationIsMissedWhileTheWorkerGoesFromSpinningToSleep)
{
    // Gaps around the worker's brief spin after each operation, so that
    // operations arrive while it spins, as it gives up and once it sleeps.
    std::mutex ranMutex;
    std::condition_variable ranChanged;
    int ran = 0;
    worker.start(factory());
    for (int i = 1; i <= 600; ++i) {
        // 37 and 300 share no factor, so 600 rounds go through each gap from 0 to 299 microseconds
        // twice, in scattered order: 37, 74 and so on to 296, then 33. The worker spins for about
        // 100 microseconds, so the gaps fall on both sides of the point where it goes to sleep.
        std::this_thread::sleep_for(std::chrono::microseconds((i * 37) % 300));
        queue->enqueue([&] {
            {
                std::lock_guard lock(ranMutex);
                ++ran;
            }
            ranChanged.notify_all();
        });
        std::unique_lock lock(ranMutex);
        ASSERT_TRUE(ranChanged.wait_for(lock, 5s, [&] { return ran == i; })) << "operation " << i << " never ran";
    }
}

// Can run only once the test allows it; counts how often the worker asks.
class HeldOperation : public OperationInputQueue::operation
{
public:
    bool canRun() override
    {
        ++asked;
        return allowed;
    }
    void run() override { ran = true; }

    std::atomic<int> asked{0};
    std::atomic<bool> allowed{false};
    std::atomic<bool> ran{false};
};

TEST_F(WorkerTest, AnIdleWorkerLooksIntoTheQueueOnlyWhenItChanges)
{
    auto held = std::make_shared<HeldOperation>();
    queue->enqueue(queue.get(), held);
    worker.start(factory());
    ASSERT_TRUE(eventually([&] { return held->asked >= 1; }));

    // A worker that polled would ask again and again while nothing changes.
    std::this_thread::sleep_for(300ms);
    const int askedWhileIdle = held->asked;
    EXPECT_LE(askedWhileIdle, 2) << "one look before the wait, one as the wait begins";

    // Setting the flag notifies nobody. Queueing a second operation is the change that sends the
    // worker back into the queue, where it finds the held one runnable as well.
    held->allowed = true;
    std::atomic<bool> otherRan{false};
    queue->enqueue([&] { otherRan = true; });
    ASSERT_TRUE(eventually([&] { return held->ran && otherRan; }));
}

TEST_F(WorkerTest, StartingTwiceKeepsOneThreadAndStartAfterStopResumesThePendingWork)
{
    std::atomic<int> ran{0};
    worker.start(factory());
    worker.start(factory());
    EXPECT_EQ(threadsMade, 1);
    queue->enqueue([&] { ++ran; });
    ASSERT_TRUE(eventually([&] { return ran == 1; }));

    // The join leaves no thread held, so the later start makes a second one and lowers the stop
    // flag again.
    worker.stop();
    queue->enqueue([&] { ++ran; });
    // Stopped: nothing takes the operation, it stays queued for the next start.
    EXPECT_EQ(ran, 1);

    worker.start(factory());
    EXPECT_EQ(threadsMade, 2);
    ASSERT_TRUE(eventually([&] { return ran == 2; }));
}

TEST_F(WorkerTest, StopWithoutStartReturnsAndStopIsRepeatable)
{
    // With no thread to join, stop just leaves the stop flag raised; start has to lower it, or the
    // loop would end at once.
    worker.stop();
    worker.stop();
    EXPECT_EQ(threadsMade, 0);

    worker.start(factory());
    worker.stop();
    worker.stop();
    EXPECT_EQ(threadsMade, 1);
}

TEST_F(WorkerTest, AThrowingOperationEndsTheLoopAndReachesTheCrashHandler)
{
    std::atomic<bool> followUpRan{false};
    // Both are queued before the start, so the worker is sure to meet the throwing one first.
    queue->enqueue([] { throw std::runtime_error("operation failed"); });
    queue->enqueue([&] { followUpRan = true; });
    worker.start(factory());

    ASSERT_TRUE(eventually([&] { return !reports().empty(); }));
    worker.stop();
    EXPECT_EQ(reports(), (std::vector<std::string>{"test-worker: operation failed"}));
    EXPECT_FALSE(followUpRan);

    // The later operation was never taken.
    auto next = queue->dequeueRunnableOperation();
    // The worker is joined by now, so the test thread is the only one taking from the queue.
    ASSERT_TRUE(next);
    next();
    EXPECT_TRUE(followUpRan);
}

} // namespace
