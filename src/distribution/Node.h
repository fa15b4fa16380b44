#pragma once

#include "distribution/DebugListener.h"
#include "distribution/EventDrivenNetworkTransport.h"
#include "distribution/NetworkTransportEventDriver.h"
#include "distribution/OperationInputQueue.h"
#include "distribution/PeerLimits.h"
#include "distribution/RpcEndpoint.h"
#include "distribution/RpcErrors.h"
#include "distribution/RpcExecutor.h"
#include "distribution/RpcFunction.h"
#include "distribution/RpcRegistry.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

namespace vk::serialization {
class ArchivingStrategy;
class CombinedArchiving;
} // namespace vk::serialization

namespace Distribution {

namespace detail {

// An implementation that writes its debug line before it runs.
template <class R, class... Args>
std::function<R(Args...)> withDebugLine(DebugListener* listener, std::string line,
                                        std::function<R(Args...)> implementation)
{
    return [listener, line = std::move(line), implementation = std::move(implementation)](Args... args) -> R {
        listener->debugMessage(DebugCategory::Rpc, line);
        return implementation(std::forward<Args>(args)...);
    };
}

} // namespace detail

// The remote-procedure-call node of the process: an Rpc::Executor serves the
// registry's functions on the RPC transport, an Rpc::Endpoint sends the
// notifications on the notification transport, and one event driver serves
// both. The registry, the combined archiving strategy, the failure handler and
// the debug listener outlive every start; each start makes new transports, a
// new endpoint and a new executor.
class Node
{
public:
    // Told of every failure of the running node's transports, on the thread
    // that found it. It must not stop or destroy the node on that thread.
    using FailureHandler = std::function<void(const Node&, std::exception_ptr)>;
    // Told what happened to a peer connection (a break with its cause, a bound
    // that was hit), as one line naming the peer, on the network thread; and
    // why a port cannot be opened, on the thread that starts the node.
    using ConnectionEventHandler = std::function<void(const std::string&)>;

    Node(std::shared_ptr<Rpc::NetworkTransportEventDriver> driver, DebugListener* debugListener);
    ~Node();

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Attaches both transports to the driver and serves calls on the RPC
    // transport through the input queue. False when the node is not stopped
    // or a transport does not open; then nothing of this start remains.
    // Throws std::system_error when the endpoint's thread cannot be made.
    bool start(std::shared_ptr<OperationInputQueue> operationQueue,
               std::shared_ptr<Rpc::EventDrivenNetworkTransport> rpcTransport,
               std::shared_ptr<Rpc::EventDrivenNetworkTransport> notificationTransport);
    // Stops a running node; does nothing in any other state.
    void stop();
    bool isRunning() const;

    // An empty handler clears it.
    void setFailureHandler(FailureHandler handler);
    // Without a handler the lines go to the debug listener (category Rpc).
    void setConnectionEventHandler(ConnectionEventHandler handler);

    // The strategies both RPC transports use after the packets and RPC
    // errors; the protocol errors come first.
    std::shared_ptr<vk::serialization::CombinedArchiving> archivingStrategy() const;
    void addArchivingStrategy(std::shared_ptr<vk::serialization::ArchivingStrategy> strategy);

    // Apply from the next start on.
    void setPeerLimits(const PeerLimits& limits);
    PeerLimits peerLimits() const;
    // The function whose call counts as a peer's handshake on the RPC
    // transport; empty (the default) for none.
    void setHandshakeFunction(std::string name);
    std::string handshakeFunction() const;

    // Milliseconds.
    std::uint64_t timeout() const;
    // Nanoseconds of the monotonic clock when the last call arrived; 0 before
    // the first call of this start and while stopped.
    std::int64_t lastCallTime() const;
    // Returns once the calls that had arrived on the node's connections when
    // called have been read (so that lastCallTime counts them), or after the
    // patience. False in that case or when the node's driver no longer runs.
    // Not on the network thread.
    bool readArrivedCalls(std::chrono::nanoseconds patience);

    // Registers the implementation of the protocol function F. A name that is
    // already registered keeps its first implementation.
    template <class F>
    void registerExecutorImplementationFor(std::function<Rpc::SignatureOf<F>> implementation)
    {
        if (debugListener && implementation)
            implementation = detail::withDebugLine(debugListener, "execute " + F{}.name(), std::move(implementation));
        registry->template registerFunction<F>(std::move(implementation));
    }

    // Sends the notification N while the node is running; dropped otherwise
    // and when sending fails (after the failure was reported).
    template <class N, class... Args>
    void notify(Args&&... args) noexcept
    {
        if (!isRunning())
            return;
        try {
            invoke<N>(std::forward<Args>(args)...);
        } catch (...) {
            // Notifications are never waited for; the failure has been reported.
        }
    }

    // Sends N and waits for its completion, which on the notification port
    // comes as soon as the block is queued. Throws Rpc::BrokenTransport when
    // the node is not started, and the call's error when it fails.
    template <class N, class... Args>
    typename N::Result invoke(Args&&... args)
    {
        const std::shared_ptr<Rpc::Endpoint> current = currentEndpoint();
        if (!current) {
            nodeDidFail(std::make_exception_ptr(Rpc::BrokenTransport()));
            throw Rpc::BrokenTransport();
        }
        if (debugListener)
            debugListener->debugMessage(DebugCategory::Rpc, "invoke " + N{}.name());
        return current->template asynchronousRemoteCall<N>(std::forward<Args>(args)...).get();
    }

protected:
    const std::shared_ptr<Rpc::Registry>& functionRegistry() const noexcept { return registry; }

private:
    class FailureRelay;

    std::shared_ptr<Rpc::Endpoint> currentEndpoint() const;
    void transportDidFail(Rpc::Transport& transport, std::exception_ptr error);
    void nodeDidFail(std::exception_ptr error);
    void reportConnectionEvent(const std::string& text);
    // Under the exclusive lock; hands back what it released, so that the
    // caller destroys the endpoint and the executor after unlocking (their
    // threads may be waiting for the lock in a failure callback).
    struct Released
    {
        std::shared_ptr<Rpc::Executor> executor;
        std::shared_ptr<Rpc::Endpoint> endpoint;
        std::shared_ptr<Rpc::EventDrivenNetworkTransport> notificationTransport;
        std::shared_ptr<Rpc::EventDrivenNetworkTransport> rpcTransport;
    };
    Released tearDown();

    enum State : std::int32_t { stopped = 0, starting = 1, running = 2, stopping = 3 };

    std::atomic<std::int32_t> state{stopped};
    mutable std::shared_mutex lock;
    std::shared_ptr<Rpc::NetworkTransportEventDriver> driver;
    std::shared_ptr<Rpc::EventDrivenNetworkTransport> notificationTransport;
    std::shared_ptr<Rpc::EventDrivenNetworkTransport> rpcTransport;
    std::shared_ptr<Rpc::Endpoint> endpoint;
    std::shared_ptr<Rpc::Executor> executor;
    std::uint64_t timeoutMilliseconds = 2000;
    PeerLimits limits;
    std::string handshakeFunctionName;
    mutable std::shared_mutex failureHandlerLock;
    FailureHandler failureHandler;
    ConnectionEventHandler connectionEventHandler;
    std::shared_ptr<vk::serialization::CombinedArchiving> archiving;
    std::shared_ptr<Rpc::Registry> registry;
    DebugListener* debugListener;
    // Lets the transports' failure callbacks reach the node only while it lives.
    std::shared_ptr<FailureRelay> failureRelay;
};

} // namespace Distribution
