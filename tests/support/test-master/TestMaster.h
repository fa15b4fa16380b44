#pragma once

#include "distribution/ProtocolRecords.h"
#include "distribution/RpcEndpoint.h"
#include "distribution/RpcErrors.h"
#include "test-master/NotificationRecorder.h"

#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vk::serialization {
class ArchivingStrategy;
class CombinedArchiving;
} // namespace vk::serialization

namespace Rpc {
class Executor;
}

namespace Distribution {
class SocketNetworkTransportEventDriver;
}

namespace Distribution::Testing {

class LoopbackConnectNetworkTransport;

// A stand-in for the distribution server in tests: it connects to a node's
// two ports on 127.0.0.1, calls the node's functions on the RPC port and
// records the notifications that arrive on the notification port. Both
// connections are served by one event driver of its own.
class TestMaster
{
public:
    struct Settings
    {
        std::uint16_t rpcPort = 0;
        std::uint16_t notificationPort = 0;
        // Milliseconds a call waits for its answer; also the limit for each
        // read of a block.
        std::uint64_t callTimeout = 5000;
        // Added after the protocol errors, in this order: a master registers
        // what the node registers (job parameters, generic steps, scanner
        // steps), so that the type indexes agree on both ends.
        std::vector<std::shared_ptr<vk::serialization::ArchivingStrategy>> archivingStrategies;
        // What handshake() sends; a nil identifier is replaced by a random one.
        std::string name = "kelmiro-test-master";
        boost::uuids::uuid identifier{};
    };

    explicit TestMaster(Settings settings);
    ~TestMaster();

    TestMaster(const TestMaster&) = delete;
    TestMaster& operator=(const TestMaster&) = delete;

    // A node serves one master on its RPC port but publishes its
    // notifications to every listener.
    enum class Ports { both, notificationsOnly };

    // Connects the notification port first, then the RPC port, and tells
    // whether the connections stand. The node accepts both on one thread, so
    // once a call on the RPC port has been answered the notification
    // connection is accepted too: notifications sent after the first answered
    // call reach this master. Connections that stand are replaced.
    bool connect(Ports ports = Ports::both);
    // Closes the connections; pending calls fail with "RPC invocation was aborted.".
    void disconnect();
    // Whether the connections made by connect stand; false once the node
    // dropped either.
    bool isConnected() const;
    // Whether neither connection stands any more: the node closes them one
    // after the other, and a call over one not yet seen closed waits for its
    // time-out.
    bool isDropped() const;

    const std::string& name() const noexcept { return masterName; }
    const boost::uuids::uuid& identifier() const noexcept { return masterIdentifier; }
    // The protocol errors, then the strategies of the settings.
    std::shared_ptr<vk::serialization::CombinedArchiving> archivingStrategy() const { return archiving; }

    // One call of the protocol function F. The future fails with
    // Rpc::BrokenTransport without a connection to the RPC port; a call
    // pending when the node closes the connection fails at the time-out.
    template <class F, class... Args>
    std::future<typename F::Result> send(Args&&... args)
    {
        const auto current = currentEndpoint();
        if (!current)
            return failedCall<typename F::Result>();
        return current->template asynchronousRemoteCall<F>(std::forward<Args>(args)...);
    }

    // One call of F, waited for: its result, or the node's error, or
    // Rpc::TransportTimeout when no answer came within the time-out.
    template <class F, class... Args>
    typename F::Result call(Args&&... args)
    {
        // The endpoint fails the call at the time-out; the margin only keeps a
        // lost answer from blocking a test for ever.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(callTimeout) + std::chrono::seconds(1);
        std::shared_ptr<Rpc::Endpoint::Answer<typename F::Result>> answer;
        {
            const auto current = currentEndpoint();
            if (!current)
                return failedCall<typename F::Result>().get();
            answer = current->template startRemoteCall<F>(std::forward<Args>(args)...);
            // This thread reads the answer itself instead of waiting for the
            // driver to hand it over. Released before the wait below, so that
            // a disconnect meanwhile still aborts the call.
            current->receiveUntil([&answer] { return answer->isReady(); }, deadline);
        }
        if (!answer->waitUntil(deadline))
            throw Rpc::TransportTimeout();
        return answer->take();
    }

    // The nine functions a node serves.
    Protocol::HandshakeInfo getHandshakeInfo(const std::string& masterName, const boost::uuids::uuid& masterIdentifier);
    // With this master's name and identifier.
    Protocol::HandshakeInfo handshake();
    void startProcessingJob(const boost::uuids::uuid& job, const Protocol::JobParameters& parameters);
    void stopJob();
    double getCurrentProgress();
    std::vector<Protocol::LogMessage> getCurrentLogMessages();
    Protocol::JobDetails getCurrentJobDetails();
    boost::uuids::uuid getIdentifier();
    std::int32_t ping(std::int32_t value);
    Protocol::NodeInformation getNodeInformation();

    // What arrived on the notification port, in order (kept over reconnects).
    std::vector<ReceivedNotification> notifications() const { return recorder.all(); }
    void clearNotifications() { recorder.clear(); }
    std::optional<ReceivedNotification> waitForNotification(const std::string& name,
                                                            std::chrono::milliseconds timeout) const
    {
        return recorder.waitFor(name, timeout);
    }
    std::vector<ReceivedNotification> waitForNotifications(const std::string& name, std::size_t count,
                                                           std::chrono::milliseconds timeout) const
    {
        return recorder.waitFor(name, count, timeout);
    }

private:
    struct Connection;

    std::shared_ptr<Rpc::Endpoint> currentEndpoint() const;

    template <class T>
    static std::future<T> failedCall()
    {
        std::promise<T> promise;
        promise.set_exception(std::make_exception_ptr(Rpc::BrokenTransport()));
        return promise.get_future();
    }

    const std::uint16_t rpcPort;
    const std::uint16_t notificationPort;
    const std::uint64_t callTimeout;
    const std::string masterName;
    const boost::uuids::uuid masterIdentifier;
    std::shared_ptr<vk::serialization::CombinedArchiving> archiving;
    NotificationRecorder recorder;
    std::shared_ptr<SocketNetworkTransportEventDriver> driver;
    mutable std::mutex connectionMutex;
    std::shared_ptr<Connection> connection;
};

} // namespace Distribution::Testing
