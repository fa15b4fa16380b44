#include "distribution/Node.h"

#include "distribution/ProtocolErrors.h"
#include "vk/base/CrashHandling.h"
#include "vk/serialization/CombinedArchiving.h"

#include <mutex>

namespace Distribution {

namespace {

// The endpoint and the executor are destroyed here, outside the node's lock,
// in the order of the tear-down.
template <class Released>
void release(Released& released)
{
    released.executor.reset();
    released.endpoint.reset();
    released.notificationTransport.reset();
    released.rpcTransport.reset();
}

} // namespace

// A failure callback copied by a transport can still run after the tear-down
// cleared it, or while the node is being destroyed. The callbacks hold this
// relay only weakly, and the node's destructor waits here for any callback
// that is still on its way before the node goes.
class Node::FailureRelay
{
public:
    explicit FailureRelay(Node* node) : node(node) {}

    void transportDidFail(Rpc::Transport& transport, std::exception_ptr error)
    {
        std::shared_lock guard(mutex);
        if (node)
            node->transportDidFail(transport, std::move(error));
    }

    void connectionEvent(const std::string& text)
    {
        std::shared_lock guard(mutex);
        if (node)
            node->reportConnectionEvent(text);
    }

    void detach()
    {
        std::unique_lock guard(mutex);
        node = nullptr;
    }

private:
    std::shared_mutex mutex;
    Node* node;
};

Node::Node(std::shared_ptr<Rpc::NetworkTransportEventDriver> driver, DebugListener* debugListener)
    : driver(std::move(driver)),
      archiving(std::make_shared<vk::serialization::CombinedArchiving>()),
      registry(std::make_shared<Rpc::Registry>()),
      debugListener(debugListener),
      failureRelay(std::make_shared<FailureRelay>(this))
{
    // First, so that the errors keep their type indexes whatever is added later.
    archiving->add(Protocol::makeExceptionArchiving());
}

Node::~Node()
{
    try {
        stop();
    } catch (...) {
        vk::CrashHandling::HandleUncaughtThreadException("Distribution::Node", std::current_exception());
    }
    failureRelay->detach();
}

bool Node::start(std::shared_ptr<OperationInputQueue> operationQueue,
                 std::shared_ptr<Rpc::EventDrivenNetworkTransport> newRpcTransport,
                 std::shared_ptr<Rpc::EventDrivenNetworkTransport> newNotificationTransport)
{
    std::int32_t expected = stopped;
    if (!state.compare_exchange_strong(expected, starting))
        return false;

    Released released;
    bool started = false;
    std::exception_ptr failure;
    {
        std::unique_lock guard(lock);
        try {
            notificationTransport = std::move(newNotificationTransport);
            rpcTransport = std::move(newRpcTransport);
            // An endpoint without a transport would fail on its first send.
            if (rpcTransport && notificationTransport) {
                endpoint = std::make_shared<Rpc::Endpoint>(notificationTransport);
                executor = std::make_shared<Rpc::Executor>(rpcTransport, registry, std::move(operationQueue));
            }
            if (endpoint && executor) {
                endpoint->setArchivingStrategy(archiving);
                executor->setArchivingStrategy(archiving);
                endpoint->setTimeout(timeoutMilliseconds);
                executor->setTimeout(timeoutMilliseconds);
                for (Rpc::Transport* transport : {static_cast<Rpc::Transport*>(endpoint.get()),
                                                  static_cast<Rpc::Transport*>(executor.get())}) {
                    transport->setMaximumBlockLength(limits.maximumBlockLength);
                    transport->setMaximumPendingBytes(limits.maximumUnhandledBytes);
                }
                executor->setHandshakeFunction(handshakeFunctionName);
                auto log = [relay = std::weak_ptr<FailureRelay>(failureRelay)](const std::string& text) {
                    if (const auto target = relay.lock())
                        target->connectionEvent(text);
                };
                notificationTransport->setEventLog(log);
                rpcTransport->setEventLog(log);
                driver->attach(notificationTransport, endpoint);
                driver->attach(rpcTransport, executor);
            }
            if (endpoint && executor && notificationTransport->isOpen() && rpcTransport->isOpen()) {
                const auto relay = std::weak_ptr<FailureRelay>(failureRelay);
                auto relayFailure = [relay](Rpc::Transport& transport, std::exception_ptr error) {
                    if (const auto target = relay.lock())
                        target->transportDidFail(transport, std::move(error));
                };
                endpoint->setFailureHandler(relayFailure);
                executor->setFailureHandler(relayFailure);
                state = running;
                started = true;
            } else {
                released = tearDown();
            }
        } catch (...) {
            failure = std::current_exception();
            released = tearDown();
        }
    }
    release(released);
    if (failure)
        std::rethrow_exception(failure);
    return started;
}

void Node::stop()
{
    std::int32_t expected = running;
    if (!state.compare_exchange_strong(expected, stopping))
        return;
    Released released;
    {
        std::unique_lock guard(lock);
        released = tearDown();
    }
    release(released);
}

Node::Released Node::tearDown()
{
    // Cleared first, so that closing the transports below reports nothing.
    if (endpoint)
        endpoint->setFailureHandler({});
    if (executor)
        executor->setFailureHandler({});
    if (notificationTransport)
        driver->detach(notificationTransport);
    if (rpcTransport)
        driver->detach(rpcTransport);
    Released released{std::move(executor), std::move(endpoint), std::move(notificationTransport),
                      std::move(rpcTransport)};
    state = stopped;
    return released;
}

bool Node::isRunning() const
{
    if (state.load() != running)
        return false;
    std::shared_lock guard(lock);
    return state.load() == running && rpcTransport && rpcTransport->isOpen() && notificationTransport
           && notificationTransport->isOpen();
}

void Node::setFailureHandler(FailureHandler handler)
{
    std::unique_lock guard(failureHandlerLock);
    failureHandler = std::move(handler);
}

void Node::setConnectionEventHandler(ConnectionEventHandler handler)
{
    std::unique_lock guard(failureHandlerLock);
    connectionEventHandler = std::move(handler);
}

void Node::reportConnectionEvent(const std::string& text)
{
    ConnectionEventHandler handler;
    {
        std::shared_lock guard(failureHandlerLock);
        handler = connectionEventHandler;
    }
    if (handler)
        handler(text);
    else if (debugListener)
        debugListener->debugMessage(DebugCategory::Rpc, text);
}

std::shared_ptr<vk::serialization::CombinedArchiving> Node::archivingStrategy() const
{
    return archiving;
}

void Node::addArchivingStrategy(std::shared_ptr<vk::serialization::ArchivingStrategy> strategy)
{
    archiving->add(std::move(strategy));
}

void Node::setPeerLimits(const PeerLimits& newLimits)
{
    std::unique_lock guard(lock);
    limits = newLimits;
}

PeerLimits Node::peerLimits() const
{
    std::shared_lock guard(lock);
    return limits;
}

void Node::setHandshakeFunction(std::string name)
{
    std::unique_lock guard(lock);
    handshakeFunctionName = std::move(name);
}

std::string Node::handshakeFunction() const
{
    std::shared_lock guard(lock);
    return handshakeFunctionName;
}

std::uint64_t Node::timeout() const
{
    std::shared_lock guard(lock);
    return timeoutMilliseconds;
}

std::int64_t Node::lastCallTime() const
{
    std::shared_lock guard(lock);
    return executor ? executor->lastInvocationTime() : 0;
}

bool Node::readArrivedCalls(std::chrono::nanoseconds patience)
{
    // The driver is the node's for its whole life; it needs no lock.
    return driver->handleWaitingInput(std::chrono::steady_clock::now()
                                      + std::chrono::duration_cast<std::chrono::steady_clock::duration>(patience));
}

std::shared_ptr<Rpc::Endpoint> Node::currentEndpoint() const
{
    std::shared_lock guard(lock);
    return endpoint;
}

void Node::transportDidFail(Rpc::Transport& transport, std::exception_ptr error)
{
    bool ours;
    {
        std::shared_lock guard(lock);
        ours = &transport == static_cast<Rpc::Transport*>(endpoint.get())
               || &transport == static_cast<Rpc::Transport*>(executor.get());
    }
    // A transport of an earlier start is no longer the node's concern.
    if (ours)
        nodeDidFail(std::move(error));
}

void Node::nodeDidFail(std::exception_ptr error)
{
    FailureHandler handler;
    {
        std::shared_lock guard(failureHandlerLock);
        handler = failureHandler;
    }
    if (debugListener) {
        std::string text = "Exception";
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                text += " ";
                text += failure.what();
            } catch (...) {
            }
        }
        debugListener->debugMessage(DebugCategory::Rpc, text);
    }
    if (handler)
        handler(*this, error);
}

} // namespace Distribution
