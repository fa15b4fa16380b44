/*
 * Checks how a control thread orders, interrupts and drops the controllers queued on it. Recording
 * controllers write what happens to them into a Journal shared by the control thread and the test,
 * which compares the entries as one list, so order and absence count too. Promises tell a test how
 * far a controller has got, and a wait that runs out after 30 seconds fails the test.
 */
#include "vk/backgroundtasks/ControlThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vk::backgroundtasks {
namespace {

using namespace std::chrono_literals;

struct Journal
{
    std::mutex mutex;
    std::vector<std::string> entries;

    void add(std::string entry)
    {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> read()
    {
        std::lock_guard lock(mutex);
        return entries;
    }
};

class RecordingController : public Controller
{
public:
    RecordingController(Journal& journal, std::string name)
        : journal(journal)
        , name(std::move(name))
    {
        // The constructor's parameters hide the members of the same name and are gone when the
        // signals fire, hence `this->`.
        startedSignal.connect([this](Controller&) { this->journal.add(this->name + " started"); });
        finishedSignal.connect([this](Controller&) { this->journal.add(this->name + " finished"); });
    }
    void run() override { journal.add(name + " ran"); }

    Journal& journal;
    std::string name;
};

// Runs until interrupted, after telling the test that it is running.
class BlockingController : public RecordingController
{
public:
    using RecordingController::RecordingController;
    void run() override
    {
        // A promise takes one value, so an instance can run only once; a second run would throw
        // here.
        running.set_value();
        while (!isInterrupted())
            std::this_thread::sleep_for(1ms);
        journal.add(name + " interrupted");
    }
    std::promise<void> running;
};

class ThrowingController : public RecordingController
{
public:
    using RecordingController::RecordingController;
    // Replaces the recording run(), so this controller leaves no "ran" entry.
    void run() override { throw std::runtime_error("failed on purpose"); }
};

// Tells the test when it ran; the test waits for it with a deadline.
class DoneController : public Controller
{
public:
    void run() override { done.set_value(); }
    std::promise<void> done;
};

TEST(ControlThreadTest, RunsControllersInQueueOrderBetweenTheirLifecycleSignals)
{
    Journal journal;
    auto last = std::make_shared<DoneController>();
    {
        ControlThread thread("TestControl");
        thread.enqueueController(std::make_shared<RecordingController>(journal, "a"));
        thread.enqueueController(std::make_shared<ThrowingController>(journal, "b"));
        thread.enqueueController(std::make_shared<RecordingController>(journal, "c"));
        thread.enqueueController(last);
        ASSERT_EQ(last->done.get_future().wait_for(30s), std::future_status::ready);
    }
    // The throwing controller still ends with its second signal.
    EXPECT_EQ(journal.read(),
              (std::vector<std::string>{"a started", "a ran", "a finished", "b started", "b finished", "c started",
                                        "c ran", "c finished"}));
    // execute() clears the flag before it calls run(), so it is down by the time `done` is set.
    EXPECT_FALSE(last->isWaitingToExecute());
}

TEST(ControlThreadTest, StopAllInterruptsTheRunningControllerAndDropsTheWaitingOnes)
{
    // Declared before the thread and so destroyed after it: the controllers write to it through a
    // reference.
    Journal journal;
    auto blocking = std::make_shared<BlockingController>(journal, "a");
    auto dropped = std::make_shared<RecordingController>(journal, "b");
    auto after = std::make_shared<DoneController>();
    ControlThread thread("TestControl");
    std::future<void> running = blocking->running.get_future();
    thread.enqueueController(blocking);
    thread.enqueueController(dropped);
    // Without this wait the stop could find "a" still queued and drop it, which would leave the
    // journal empty.
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    thread.stopAllControllers();
    thread.enqueueController(after);
    // The queue runs in order, so once `after` has run, "a" has finished and its entries are
    // complete.
    ASSERT_EQ(after->done.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(journal.read(), (std::vector<std::string>{"a started", "a interrupted", "a finished"}));
    EXPECT_TRUE(dropped->isInterrupted());
    // Only execute() clears the waiting flag, so a controller dropped from the queue still counts
    // as waiting.
    EXPECT_TRUE(dropped->isWaitingToExecute());
    EXPECT_FALSE(after->isInterrupted());
}

TEST(ControlThreadTest, DestructorInterruptsTheRunningControllerAndJoins)
{
    Journal journal;
    auto blocking = std::make_shared<BlockingController>(journal, "a");
    std::future<void> running = blocking->running.get_future();
    {
        // The end of this scope runs the destructor. The blocking loop ends only on an interrupt,
        // so a join without one would hang.
        ControlThread thread("TestControl");
        thread.enqueueController(blocking);
        ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    }
    EXPECT_EQ(journal.read(), (std::vector<std::string>{"a started", "a interrupted", "a finished"}));
}

} // namespace
} // namespace vk::backgroundtasks
