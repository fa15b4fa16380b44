#include "distribution/testing/SlaveTestSupport.h"

#include "distribution/OperationInputQueue.h"
#include "distribution/ProtocolErrors.h"
#include "distribution/ProtocolFunctions.h"
#include "distribution/ProtocolNotifications.h"
#include "distribution/Socket.h"
#include "distribution/SocketNetworkTransportEventDriver.h"
#include "distribution/testing/ProtocolTestSupport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <netinet/in.h>

#include <algorithm>
#include <thread>

namespace Distribution::Testing {
namespace {

using namespace std::chrono_literals;
namespace Notifications = Protocol::Notifications;

// Runs every notification at once, on the driver thread that read it, so the
// record keeps the order of arrival.
class ImmediateQueue : public OperationInputQueue
{
public:
    using OperationInputQueue::enqueue;
    void enqueue(OperationInputQueue*, std::shared_ptr<operation> op) override { op->run(); }
};

std::string text(const boost::uuids::uuid& value)
{
    return boost::uuids::to_string(value);
}

ReceivedNotification notification(std::string name, const boost::uuids::uuid& node, const boost::uuids::uuid& job)
{
    ReceivedNotification received;
    received.name = std::move(name);
    received.node = node;
    received.job = job;
    return received;
}

} // namespace

std::pair<std::uint16_t, std::uint16_t> freeTcpPorts()
{
    // Both probes are held at once, so the ports differ.
    Socket first = Socket::createTcp();
    Socket second = Socket::createTcp();
    if (!first.bind(0) || !second.bind(0))
        throw std::runtime_error("cannot bind a TCP probe");
    return {first.localPort().value_or(0), second.localPort().value_or(0)};
}

std::uint16_t freeUdpPort()
{
    boost::asio::io_context context;
    boost::asio::ip::udp::socket probe(
        context, boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), 0));
    return probe.local_endpoint().port();
}

Ipv4InterfaceProvider loopbackInterfaces()
{
    return [] { return std::optional<std::vector<Ipv4Interface>>({{INADDR_LOOPBACK, 0xFFFFFFFFu}}); };
}

SlaveSettings testSettings()
{
    SlaveSettings settings;
    settings.keepAliveInterval = 1h;
    settings.connectPatience = 1h;
    settings.answerWait = 200ms;
    settings.progressInterval = 1h;
    // Nobody listens there; only the broadcast tests point it at a responder.
    settings.defaultServerPort = freeUdpPort();
    settings.responderPort = freeUdpPort();
    settings.interfaces = loopbackInterfaces();
    return settings;
}

void Gate::open()
{
    {
        std::lock_guard lock(mutex);
        opened = true;
    }
    condition.notify_all();
}

bool Gate::isOpen()
{
    std::lock_guard lock(mutex);
    return opened;
}

bool Gate::wait(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    return condition.wait_for(lock, limit, [this] { return opened; });
}

bool ScriptedHandler::preparePostprocessing(ProcessingEventHandler& eventHandler, const std::string& nodeName,
                                            const Protocol::ProcessingParameters* parameters)
{
    {
        std::lock_guard lock(mutex);
        events = &eventHandler;
        names.push_back(nodeName);
    }
    if (onPrepare)
        return onPrepare(eventHandler, parameters);
    const auto* named = dynamic_cast<const NamedParameters*>(parameters);
    return !(named && named->name == L"refuse");
}

bool ScriptedHandler::performPostprocessing(const std::string& nodeName, StopFunction shouldStop)
{
    ProcessingEventHandler* handler;
    {
        std::lock_guard lock(mutex);
        handler = events;
        names.push_back(nodeName);
    }
    if (!shouldStop)
        throw std::logic_error("the slave passed no stop function");
    return onPerform ? onPerform(*handler, shouldStop) : true;
}

std::vector<std::string> ScriptedHandler::nodeNames() const
{
    std::lock_guard lock(mutex);
    return names;
}

void RecordingDelegate::didBeginProcessing(const boost::uuids::uuid& job)
{
    record("begin " + text(job));
}

void RecordingDelegate::didLogMessage(const boost::uuids::uuid& job, const Protocol::LogMessage& message)
{
    record("log " + text(job) + " " + std::to_string(message.level));
}

void RecordingDelegate::didEndProcessing(const boost::uuids::uuid& job, Protocol::JobFinishType finishType)
{
    record("end " + text(job) + " " + std::to_string(static_cast<int>(finishType)));
}

void RecordingDelegate::didDiscoverServer(const std::string& address)
{
    record("discover " + address);
}

void RecordingDelegate::didConnectToServer(const std::string& name, const boost::uuids::uuid& master)
{
    record("connect " + name + " " + text(master));
}

void RecordingDelegate::didDisconnectFromServer(const std::string& name, const boost::uuids::uuid& master)
{
    record("disconnect " + name + " " + text(master));
}

void RecordingDelegate::didFail()
{
    record("fail");
}

void RecordingDelegate::didFinishDiscoveryAttempt(bool success)
{
    record(std::string("attempt ") + (success ? "1" : "0"));
}

std::vector<std::string> RecordingDelegate::events() const
{
    std::lock_guard lock(mutex);
    return recorded;
}

bool RecordingDelegate::contains(const std::string& event) const
{
    std::lock_guard lock(mutex);
    return std::find(recorded.begin(), recorded.end(), event) != recorded.end();
}

void RecordingDelegate::clear()
{
    std::lock_guard lock(mutex);
    recorded.clear();
}

void RecordingDelegate::record(std::string event)
{
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(event));
}

TestResponder::TestResponder()
    : reply{{{"type", "master"}, {"version", "7"}}, "distribution"},
      boundPort(freeUdpPort())
{
    start(boundPort);
}

TestResponder::~TestResponder()
{
    stop();
}

void TestResponder::setReply(DiscoveryMessage newReply)
{
    std::lock_guard lock(mutex);
    reply = std::move(newReply);
}

std::vector<TestResponder::Request> TestResponder::requests() const
{
    std::lock_guard lock(mutex);
    return received;
}

std::size_t TestResponder::count() const
{
    std::lock_guard lock(mutex);
    return received.size();
}

DiscoveryMessage TestResponder::handleDiscoveryRequest(const std::string& name, const Attributes& attributes,
                                                       const std::string& senderAddress)
{
    std::lock_guard lock(mutex);
    received.push_back({name, attributes, senderAddress, Clock::now()});
    return reply;
}

TestMaster::TestMaster(std::uint16_t port)
    : driver(std::make_shared<SocketNetworkTransportEventDriver>()),
      transport(std::make_shared<LoopbackConnectNetworkTransport>(port)),
      endpoint(std::make_shared<Rpc::Endpoint>(transport))
{
    endpoint->setTimeout(5000);
    endpoint->setArchivingStrategy(nodeArchiving());
    driver->attach(transport, endpoint);
}

TestMaster::~TestMaster()
{
    driver->detach(transport);
}

bool TestMaster::isConnected() const
{
    return transport->isConnected();
}

NotificationRecorder::NotificationRecorder(std::uint16_t port)
    : driver(std::make_shared<SocketNetworkTransportEventDriver>()),
      transport(std::make_shared<LoopbackConnectNetworkTransport>(port)),
      registry(std::make_shared<Rpc::Registry>())
{
    using Uuid = boost::uuids::uuid;
    registry->registerFunction<Notifications::JobCannotBegin>([this](const Uuid& node, const Uuid& job) {
        record(notification("JobCannotBegin", node, job));
    });
    registry->registerFunction<Notifications::JobDidBegin>(
        [this](const Uuid& node, const Uuid& job, const std::string& host, std::uint32_t port) {
            ReceivedNotification received = notification("JobDidBegin", node, job);
            received.host = host;
            received.port = port;
            record(std::move(received));
        });
    registry->registerFunction<Notifications::JobProgressDidChange>(
        [this](const Uuid& node, const Uuid& job, double progress) {
            ReceivedNotification received = notification("JobProgressDidChange", node, job);
            received.progress = progress;
            record(std::move(received));
        });
    registry->registerFunction<Notifications::JobDidLogMessage>(
        [this](const Uuid& node, const Uuid& job, std::uint64_t index, const Protocol::LogMessage& message) {
            ReceivedNotification received = notification("JobDidLogMessage", node, job);
            received.index = index;
            received.message = message;
            record(std::move(received));
        });
    registry->registerFunction<Notifications::JobDidFinish>(
        [this](const Uuid& node, const Uuid& job, Protocol::JobFinishType finishType) {
            ReceivedNotification received = notification("JobDidFinish", node, job);
            received.finishType = finishType;
            record(std::move(received));
        });
    executor = std::make_shared<Rpc::Executor>(transport, registry, std::make_shared<ImmediateQueue>());
    executor->setArchivingStrategy(nodeArchiving());
    driver->attach(transport, executor);
}

NotificationRecorder::~NotificationRecorder()
{
    driver->detach(transport);
}

std::vector<ReceivedNotification> NotificationRecorder::all() const
{
    std::lock_guard lock(mutex);
    return received;
}

std::vector<std::string> NotificationRecorder::names() const
{
    std::vector<std::string> result;
    for (const auto& notification : all())
        result.push_back(notification.name);
    return result;
}

bool NotificationRecorder::waitFor(const std::string& name, std::chrono::milliseconds limit) const
{
    return waitUntil(
        [&] {
            const auto seen = names();
            return std::find(seen.begin(), seen.end(), name) != seen.end();
        },
        limit);
}

void NotificationRecorder::clear()
{
    std::lock_guard lock(mutex);
    received.clear();
}

void NotificationRecorder::record(ReceivedNotification notification)
{
    std::lock_guard lock(mutex);
    received.push_back(std::move(notification));
}

SlaveHarness::SlaveHarness(SlaveSettings settings, Announcing announcing)
    : identifier(boost::uuids::random_generator()())
{
    std::tie(rpcPort, notificationPort) = freeTcpPorts();
    if (announcing == Announcing::byBroadcast)
        settings.defaultServerPort = responder.port();
    slave = std::make_unique<Slave>(identifier, &delegate, &debugListener, std::move(settings));
    slave->registerArchivingStrategy(parametersArchiving());
    slave->setProcessingHandler(&handler);
    if (announcing == Announcing::toServer)
        slave->setServer("127.0.0.1", responder.port());
}

SlaveHarness::~SlaveHarness()
{
    // The peers go first, so the slave does not see them leave while it stops.
    master.reset();
    notifications.reset();
    slave.reset();
}

bool SlaveHarness::start()
{
    return slave->start(rpcPort, notificationPort);
}

void SlaveHarness::connectMaster()
{
    notifications = std::make_unique<NotificationRecorder>(notificationPort);
    master = std::make_unique<TestMaster>(rpcPort);
    // A refused job is the cheapest notification. Each probe has its own
    // identifier: once the latest one is heard, nothing of the earlier ones
    // can follow it, and the slave is no longer busy.
    for (std::uint8_t attempt = 0; attempt < 50; ++attempt) {
        const auto probe = countingUuid(static_cast<std::uint8_t>(0x80 + attempt));
        try {
            master->call<Protocol::Slave::StartProcessingJob>(probe,
                                                              Protocol::JobParameters{namedParameters(L"refuse")});
        } catch (const Protocol::ErrorAlreadyProcessing&) {
            // An earlier probe's thread is still ending.
            std::this_thread::sleep_for(10ms);
            continue;
        }
        const bool heard = waitUntil(
            [&] {
                const auto seen = notifications->all();
                return std::any_of(seen.begin(), seen.end(), [&](const ReceivedNotification& notification) {
                    return notification.name == "JobCannotBegin" && notification.job == probe;
                });
            },
            100ms);
        if (heard) {
            notifications->clear();
            return;
        }
    }
    throw std::runtime_error("the slave never accepted the notification listener");
}

std::shared_ptr<vk::serialization::ArchivingStrategy> parametersArchiving()
{
    return std::make_shared<
        vk::serialization::PolymorphicArchiving<Protocol::ProcessingParameters, std::tuple<NamedParameters>>>();
}

std::vector<std::string> startingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> matching;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0)
            matching.push_back(line);
    }
    return matching;
}

} // namespace Distribution::Testing
