#pragma once

#include "distribution/OperationInputQueue.h"
#include "distribution/RpcRegistry.h"
#include "distribution/RpcTransport.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace Rpc {

// The called side of remote-procedure calls. An invocation's function is
// looked up and its arguments read on the event driver's thread (they belong
// to the block being read); the function runs on the operation queue, one
// call at a time in arrival order, and its result, exception or an internal
// error goes back under the invocation's transaction. Always created with
// std::make_shared: queued calls hold it only weakly, so a call whose executor
// is gone before it runs is dropped without an answer.
class Executor : public Transport, public std::enable_shared_from_this<Executor>
{
public:
    Executor(std::shared_ptr<EventDrivenNetworkTransport> networkTransport, std::shared_ptr<Registry> registry,
             std::shared_ptr<OperationInputQueue> operationQueue);
    ~Executor() override;

    // Milliseconds that each read of a block may wait for its bytes.
    void setTimeout(std::uint64_t milliseconds);
    // A well-formed call of this name tells the network transport that the
    // peer being read has made its handshake. Set before the transport is
    // attached; empty (the default) for none.
    void setHandshakeFunction(std::string name) { handshakeFunction = std::move(name); }
    // Nanoseconds of the monotonic clock when the last invocation of a
    // registered name arrived; 0 before the first.
    std::int64_t lastInvocationTime() const noexcept { return lastInvocation.load(); }

protected:
    std::uint64_t receiveTimeout() const override;
    void handlePacket(const Invocation& invocation) override;
    void handleErrorForTransaction(std::uint64_t transaction, std::exception_ptr error) override;
    // Results that reach an executor are skipped.
    void handleResultInternalError(const ResultInternalError& result) override;
    void handleResultException(const ResultException& result) override;
    void handleResultValue(const ResultValue& result) override;

private:
    class UnansweredCall;
    class QueuedCall;

    // The answer goes back to the connection the call came from, or nowhere.
    void transmitResultForTransaction(std::uint64_t transaction, NetworkTransport::Connection connection,
                                      const std::shared_ptr<Registry::GenericRegisteredRpcFunction>& instance);

    std::atomic<std::uint64_t> timeout{500};
    std::shared_ptr<OperationInputQueue> operationQueue;
    std::atomic<std::int64_t> lastInvocation{0};
    std::shared_ptr<Registry> registry;
    std::string handshakeFunction;
};

} // namespace Rpc
