#pragma once

#include "distribution/Node.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

class ScopedOperationInputQueue;

namespace Distribution {

class SocketBindManyNetworkTransport;

// The node of the slave: makes the socket transports of its two TCP ports
// (listening on every interface), serves "Ping" and "GetNodeInformation"
// besides what its owner registers, and can drop every connection at once.
// Always created with std::make_shared.
class NodeExecutor : public Node, public std::enable_shared_from_this<NodeExecutor>
{
public:
    // The RPC port's transport mode that serves many peers, one request at a
    // time; any other mode serves one peer.
    static constexpr std::int32_t roundRobinTransportMode = 1;

    // Starts the node's "net-driver" thread. Received calls are queued on the
    // input queue, which may be empty.
    NodeExecutor(std::int32_t transportMode, std::unique_ptr<ScopedOperationInputQueue> operationQueue,
                 DebugListener* debugListener);
    ~NodeExecutor();

    // Port 0 lets the system choose; rpcPort() and notificationPort() then
    // tell the choice. False when the node runs already or a port cannot be
    // opened; the ports then stay as they were.
    bool start(std::uint16_t rpcPort, std::uint16_t notificationPort);
    // Stops the node and drops the calls received but not yet run, unanswered.
    void stop();
    // Drops every peer of both ports (the listeners stay open) and every call
    // not yet run; the node keeps running.
    void resetTransports();

    std::string hostName() const;
    // 0 while stopped.
    std::uint16_t rpcPort() const;
    std::uint16_t notificationPort() const;

private:
    static std::string localHostName();
    // Under the exclusive executorLock.
    void dropQueuedCalls();

    const std::int32_t transportMode;
    std::shared_ptr<ScopedOperationInputQueue> operationQueue;
    std::weak_ptr<SocketBindManyNetworkTransport> rpcNetworkTransport;
    std::weak_ptr<SocketBindManyNetworkTransport> notificationNetworkTransport;
    mutable std::shared_mutex executorLock;
    const std::string localName;
    std::uint16_t rpcListenPort = 0;
    std::uint16_t notificationListenPort = 0;
};

} // namespace Distribution
