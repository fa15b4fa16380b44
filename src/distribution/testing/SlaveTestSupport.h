#pragma once

// The peers of a slave under test, all on loop-back: a master's RPC
// connection, its notification listener, a discovery responder standing in
// for the distribution server, and a job handler and a delegate that the test
// scripts and reads.

#include "distribution/ProcessingHandler.h"
#include "distribution/ProtocolRecords.h"
#include "distribution/RpcEndpoint.h"
#include "distribution/RpcExecutor.h"
#include "distribution/RpcRegistry.h"
#include "distribution/Slave.h"
#include "distribution/SlaveDelegate.h"
#include "distribution/XmlDiscoverableServer.h"
#include "distribution/testing/LoopbackConnectNetworkTransport.h"
#include "distribution/testing/NodeTestSupport.h"
#include "distribution/testing/SocketTestSupport.h"

#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Distribution {
class SocketNetworkTransportEventDriver;
}

namespace Distribution::Testing {

using Attributes = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// Ports that were free a moment ago, distinct from each other.
std::pair<std::uint16_t, std::uint16_t> freeTcpPorts();
std::uint16_t freeUdpPort();

// Broadcasts reach 127.0.0.1 only.
Ipv4InterfaceProvider loopbackInterfaces();

// Long intervals (nothing times out by itself), short answer waits, loop-back
// only, and a free responder port.
SlaveSettings testSettings();

// A one-shot signal between the test and a job thread.
class Gate
{
public:
    void open();
    bool isOpen();
    // False when the time was up first.
    bool wait(std::chrono::milliseconds limit = patience);

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool opened = false;
};

// The job handler. Without a script, preparation agrees unless the job's
// parameters are NamedParameters called "refuse", and the run completes.
class ScriptedHandler : public ProcessingHandler
{
public:
    using Prepare = std::function<bool(ProcessingEventHandler&, const Protocol::ProcessingParameters*)>;
    using Perform = std::function<bool(ProcessingEventHandler&, const StopFunction&)>;

    // Set before the job that uses them starts.
    Prepare onPrepare;
    Perform onPerform;

    bool preparePostprocessing(ProcessingEventHandler& eventHandler, const std::string& nodeName,
                               const Protocol::ProcessingParameters* parameters) override;
    bool performPostprocessing(const std::string& nodeName, StopFunction shouldStop) override;

    // The node names of every call, in order.
    std::vector<std::string> nodeNames() const;

private:
    mutable std::mutex mutex;
    ProcessingEventHandler* events = nullptr;
    std::vector<std::string> names;
};

// Keeps every delegate call as a line of text: "begin <job>", "log <job> <level>",
// "end <job> <finish type>", "discover <address>", "connect <name> <master>",
// "disconnect <name> <master>", "fail", "attempt <0|1>".
class RecordingDelegate : public SlaveDelegate
{
public:
    void didBeginProcessing(const boost::uuids::uuid& job) override;
    void didLogMessage(const boost::uuids::uuid& job, const Protocol::LogMessage& message) override;
    void didEndProcessing(const boost::uuids::uuid& job, Protocol::JobFinishType finishType) override;
    void didDiscoverServer(const std::string& address) override;
    void didConnectToServer(const std::string& name, const boost::uuids::uuid& master) override;
    void didDisconnectFromServer(const std::string& name, const boost::uuids::uuid& master) override;
    void didFail() override;
    void didFinishDiscoveryAttempt(bool success) override;

    std::vector<std::string> events() const;
    bool contains(const std::string& event) const;
    void clear();

private:
    void record(std::string event);

    mutable std::mutex mutex;
    std::vector<std::string> recorded;
};

// The distribution server's discovery port: records the announcements and
// answers each with the reply (none while its name is empty).
class TestResponder : public XmlDiscoverableServer
{
public:
    struct Request
    {
        std::string name;
        Attributes attributes;
        std::string sender;
        Clock::time_point receivedAt;
    };

    // Answers as a master of this protocol version until told otherwise.
    TestResponder();
    ~TestResponder() override;

    std::uint16_t port() const { return boundPort; }
    void setReply(DiscoveryMessage reply);
    std::vector<Request> requests() const;
    std::size_t count() const;

    DiscoveryMessage handleDiscoveryRequest(const std::string& name, const Attributes& attributes,
                                            const std::string& senderAddress) override;

private:
    mutable std::mutex mutex;
    std::vector<Request> received;
    DiscoveryMessage reply;
    std::uint16_t boundPort;
};

// A master's connection to the slave's RPC port, with a driver of its own. Its
// strategies are those of nodeArchiving(), which the slaves of these tests
// register too.
class TestMaster
{
public:
    explicit TestMaster(std::uint16_t port);
    ~TestMaster();

    TestMaster(const TestMaster&) = delete;
    TestMaster& operator=(const TestMaster&) = delete;

    bool isConnected() const;

    template <class F, class... Args>
    typename F::Result call(Args&&... args)
    {
        auto answer = endpoint->asynchronousRemoteCall<F>(std::forward<Args>(args)...);
        if (answer.wait_for(patience) != std::future_status::ready)
            throw std::runtime_error("the slave did not answer");
        return answer.get();
    }

private:
    std::shared_ptr<SocketNetworkTransportEventDriver> driver;
    std::shared_ptr<LoopbackConnectNetworkTransport> transport;
    std::shared_ptr<Rpc::Endpoint> endpoint;
};

// One notification as the master received it; the fields beyond the two
// identifiers are those of its kind.
struct ReceivedNotification
{
    std::string name;
    boost::uuids::uuid node{};
    boost::uuids::uuid job{};
    std::string host;
    std::uint32_t port = 0;
    double progress = 0.0;
    std::uint64_t index = 0;
    Protocol::LogMessage message;
    Protocol::JobFinishType finishType = Protocol::JobFinishType::succeeded;
};

// A master's connection to the slave's notification port.
class NotificationRecorder
{
public:
    explicit NotificationRecorder(std::uint16_t port);
    ~NotificationRecorder();

    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    std::vector<ReceivedNotification> all() const;
    std::vector<std::string> names() const;
    // Waits until a notification of that name has arrived.
    bool waitFor(const std::string& name, std::chrono::milliseconds limit = patience) const;
    void clear();

private:
    void record(ReceivedNotification notification);

    mutable std::mutex mutex;
    std::vector<ReceivedNotification> received;
    std::shared_ptr<SocketNetworkTransportEventDriver> driver;
    std::shared_ptr<LoopbackConnectNetworkTransport> transport;
    std::shared_ptr<Rpc::Registry> registry;
    std::shared_ptr<Rpc::Executor> executor;
};

// A slave with its test peers. The slave announces to the responder and
// registers the parameters strategy of nodeArchiving().
class SlaveHarness
{
public:
    // Where the slave announces: to the responder as its configured server,
    // or by broadcast on the responder's port (no server set).
    enum class Announcing { toServer, byBroadcast };

    explicit SlaveHarness(SlaveSettings settings = testSettings(), Announcing announcing = Announcing::toServer);
    ~SlaveHarness();

    bool start();
    // Connects a master and its notification listener, and makes sure the
    // slave has accepted the listener before the test's own job (a
    // notification reaches only the peers accepted so far).
    void connectMaster();

    const boost::uuids::uuid identifier;
    RecordingDebugListener debugListener;
    RecordingDelegate delegate;
    ScriptedHandler handler;
    TestResponder responder;
    std::uint16_t rpcPort = 0;
    std::uint16_t notificationPort = 0;
    std::unique_ptr<Slave> slave;
    std::unique_ptr<NotificationRecorder> notifications;
    std::unique_ptr<TestMaster> master;
};

// The test's parameters strategy, to register with a slave.
std::shared_ptr<vk::serialization::ArchivingStrategy> parametersArchiving();

// The lines that start with the prefix.
std::vector<std::string> startingWith(const std::vector<std::string>& lines, const std::string& prefix);

} // namespace Distribution::Testing
