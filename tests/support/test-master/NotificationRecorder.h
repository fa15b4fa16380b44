#pragma once

#include "distribution/ProtocolRecords.h"

#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Rpc {
class Registry;
}

namespace Distribution::Testing {

// One notification as the master received it. Every notification carries the
// node and the job; the other fields hold what its kind adds and keep their
// defaults otherwise.
struct ReceivedNotification
{
    std::string name{};
    boost::uuids::uuid node{};
    boost::uuids::uuid job{};
    // "JobDidBegin"
    std::string hostName{};
    std::uint32_t rpcPort = 0;
    // "JobDidLogMessage"
    std::uint64_t messageIndex = 0;
    Protocol::LogMessage message{};
    // "JobProgressDidChange"
    double progress = 0.0;
    // "JobDidFinish"
    Protocol::JobFinishType finishType = Protocol::JobFinishType::succeeded;

    friend bool operator==(const ReceivedNotification&, const ReceivedNotification&) = default;
};

// The master's side of the notification port: a registry that implements the
// five notifications by recording them in arrival order, and bounded waits
// for what a test expects to arrive.
class NotificationRecorder
{
public:
    NotificationRecorder();
    ~NotificationRecorder();

    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    // For the executor of the notification connection. Its functions refer
    // back to this recorder, which must outlive every call through them.
    std::shared_ptr<Rpc::Registry> registry() const { return functions; }

    // Everything recorded since construction or the last clear, in order.
    std::vector<ReceivedNotification> all() const;
    void clear();

    // The first recorded notification of that name, once there is one; empty
    // when none arrived within the time-out.
    std::optional<ReceivedNotification> waitFor(const std::string& name, std::chrono::milliseconds timeout) const;
    // The recorded notifications of that name, in order, as soon as there are
    // at least count of them, or what there is when the time-out ends.
    std::vector<ReceivedNotification> waitFor(const std::string& name, std::size_t count,
                                              std::chrono::milliseconds timeout) const;

private:
    void record(ReceivedNotification notification);
    std::vector<ReceivedNotification> named(const std::string& name) const; // under mutex

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<ReceivedNotification> recorded;
    std::shared_ptr<Rpc::Registry> functions;
};

} // namespace Distribution::Testing
