/*
 * Turns incoming notification calls into a list that tests can read and wait on. The constructor
 * registers one function per notification; each packs its arguments into a ReceivedNotification
 * and passes it to record, which appends it under the mutex and wakes the waiting tests. The
 * readers return copies, so a test can inspect them while more notifications arrive.
 */
#include "test-master/NotificationRecorder.h"

#include "distribution/ProtocolNotifications.h"
#include "distribution/RpcRegistry.h"

#include <utility>

namespace Distribution::Testing {

namespace Notifications = Protocol::Notifications;
using boost::uuids::uuid;

NotificationRecorder::NotificationRecorder() : functions(std::make_shared<Rpc::Registry>())
{
    // The functions capture this, so the recorder must stay at its address. The initializers name
    // just the fields this kind carries, in the order the struct declares them, as the language
    // requires; the name is the text that tests pass to waitFor.
    functions->registerFunction<Notifications::JobCannotBegin>([this](const uuid& node, const uuid& job) {
        record({.name = "JobCannotBegin", .node = node, .job = job});
    });
    functions->registerFunction<Notifications::JobDidBegin>(
        [this](const uuid& node, const uuid& job, const std::string& host, std::uint32_t port) {
            record({.name = "JobDidBegin", .node = node, .job = job, .hostName = host, .rpcPort = port});
        });
    functions->registerFunction<Notifications::JobDidLogMessage>(
        [this](const uuid& node, const uuid& job, std::uint64_t index, const Protocol::LogMessage& message) {
            record({.name = "JobDidLogMessage", .node = node, .job = job, .messageIndex = index, .message = message});
        });
    functions->registerFunction<Notifications::JobProgressDidChange>(
        [this](const uuid& node, const uuid& job, double progress) {
            record({.name = "JobProgressDidChange", .node = node, .job = job, .progress = progress});
        });
    functions->registerFunction<Notifications::JobDidFinish>(
        [this](const uuid& node, const uuid& job, Protocol::JobFinishType finishType) {
            record({.name = "JobDidFinish", .node = node, .job = job, .finishType = finishType});
        });
}

NotificationRecorder::~NotificationRecorder() = default;

void NotificationRecorder::record(ReceivedNotification notification)
{
    {
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(notification));
    }
    // Wakes all waiters, since they may be waiting for different names or counts.
    arrived.notify_all();
}

std::vector<ReceivedNotification> NotificationRecorder::all() const
{
    std::lock_guard lock(mutex);
    return recorded;
}

void NotificationRecorder::clear()
{
    std::lock_guard lock(mutex);
    recorded.clear();
}

// Takes no lock itself: waitFor calls it with the mutex held, and locking that again would
// deadlock.
std::vector<ReceivedNotification> NotificationRecorder::named(const std::string& name) const
{
    std::vector<ReceivedNotification> matching;
    for (const auto& notification : recorded) {
        if (notification.name == name)
            matching.push_back(notification);
    }
    return matching;
}

std::optional<ReceivedNotification> NotificationRecorder::waitFor(const std::string& name,
                                                                  std::chrono::milliseconds timeout) const
{
    auto matching = waitFor(name, 1, timeout);
    if (matching.empty())
        return std::nullopt;
    // front() is a reference into the local vector, so the move has to be spelled out to avoid a
    // copy.
    return std::move(matching.front());
}

std::vector<ReceivedNotification> NotificationRecorder::waitFor(const std::string& name, std::size_t count,
                                                                std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    std::vector<ReceivedNotification> matching;
    // The predicate runs under the lock, first before any waiting and a last time at the time-out,
    // and refills matching on each run. With a count of 2 and one arrival, the wait thus ends at
    // the time-out with that one in matching.
    arrived.wait_for(lock, timeout, [&] {
        matching = named(name);
        return matching.size() >= count;
    });
    return matching;
}

} // namespace Distribution::Testing
