#include "distribution/NodeExecutor.h"

#include "distribution/ProtocolFunctions.h"
#include "distribution/ProtocolVersion.h"
#include "distribution/ScopedOperationInputQueue.h"
#include "distribution/SocketBindOneNetworkTransport.h"
#include "distribution/SocketNetworkTransportEventDriver.h"
#include "distribution/SocketPublishNetworkTransport.h"
#include "distribution/SocketRoundRobinNetworkTransport.h"
#include "vk/base/CrashHandling.h"

#include <boost/asio/ip/host_name.hpp>

#include <mutex>
#include <utility>

namespace Distribution {

NodeExecutor::NodeExecutor(std::int32_t transportMode, std::unique_ptr<ScopedOperationInputQueue> operationQueue,
                           DebugListener* debugListener)
    : Node(std::make_shared<SocketNetworkTransportEventDriver>(), debugListener),
      transportMode(transportMode),
      operationQueue(std::move(operationQueue)),
      localName(localHostName())
{
    registerExecutorImplementationFor<Protocol::Ping>([](std::int32_t value) { return value; });
    // The registry owns this function, so it holds the registry only weakly.
    registerExecutorImplementationFor<Protocol::GetNodeInformation>(
        [host = localName, registry = std::weak_ptr<Rpc::Registry>(functionRegistry())] {
            const auto names = registry.lock();
            return Protocol::NodeInformation(host, Protocol::version,
                                             names ? names->list() : std::vector<std::string>{});
        });
}

NodeExecutor::~NodeExecutor()
{
    try {
        stop();
    } catch (...) {
        vk::CrashHandling::HandleUncaughtThreadException("Distribution::NodeExecutor", std::current_exception());
    }
}

std::string NodeExecutor::localHostName()
{
    try {
        return boost::asio::ip::host_name();
    } catch (...) {
        return "localhost";
    }
}

bool NodeExecutor::start(std::uint16_t rpcPort, std::uint16_t notificationPort)
{
    std::unique_lock guard(executorLock);
    const std::uint64_t t = timeout();
    std::shared_ptr<SocketBindManyNetworkTransport> rpc;
    if (transportMode == roundRobinTransportMode)
        rpc = std::make_shared<SocketRoundRobinNetworkTransport>(rpcPort, t);
    else
        rpc = std::make_shared<SocketBindOneNetworkTransport>(rpcPort, t);
    auto notification = std::make_shared<SocketPublishNetworkTransport>(notificationPort, t);
    const PeerLimits limits = peerLimits();
    rpc->setUnhandledBytesLimit(limits.maximumUnhandledBytes);
    notification->setUnhandledBytesLimit(limits.maximumUnhandledBytes);
    // Only a node whose owner names a handshake can tell a silent peer.
    if (!handshakeFunction().empty())
        rpc->setHandshakeTimeLimit(limits.handshakeTimeLimit);

    const bool started = Node::start(operationQueue, rpc, notification);
    if (started) {
        rpcNetworkTransport = rpc;
        notificationNetworkTransport = notification;
        rpcListenPort = rpc->localPort();
        notificationListenPort = notification->localPort();
    }
    return started;
}

void NodeExecutor::stop()
{
    std::unique_lock guard(executorLock);
    Node::stop();
    rpcNetworkTransport.reset();
    notificationNetworkTransport.reset();
    rpcListenPort = 0;
    notificationListenPort = 0;
    dropQueuedCalls();
}

void NodeExecutor::resetTransports()
{
    std::unique_lock guard(executorLock);
    if (const auto rpc = rpcNetworkTransport.lock())
        rpc->disconnectAll();
    if (const auto notification = notificationNetworkTransport.lock())
        notification->disconnectAll();
    dropQueuedCalls();
}

void NodeExecutor::dropQueuedCalls()
{
    if (operationQueue)
        operationQueue->removeOperations();
}

std::string NodeExecutor::hostName() const
{
    return localName;
}

std::uint16_t NodeExecutor::rpcPort() const
{
    std::shared_lock guard(executorLock);
    return rpcListenPort;
}

std::uint16_t NodeExecutor::notificationPort() const
{
    std::shared_lock guard(executorLock);
    return notificationListenPort;
}

} // namespace Distribution
