#include "distribution/RpcExecutor.h"

#include "distribution/RpcErrors.h"
#include "distribution/RpcPackets.h"
#include "vk/serialization/Errors.h"
#include "vk/serialization/Values.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace Rpc {

namespace {

// What a queued call costs besides its block: the operation, the function
// instance and the answer's bookkeeping. It makes a flood of tiny calls count.
constexpr std::uint64_t callOverhead = 512;

// The text of a system error, nothing for any other error.
std::optional<std::string> systemErrorText(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        return std::string(failure.what());
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

// Counts a received call against the executor's pending limit until the call
// is gone: answered, or dropped unanswered with the queue's operations.
class Executor::UnansweredCall
{
public:
    UnansweredCall(std::weak_ptr<Executor> executor, std::uint64_t bytes)
        : executor(std::move(executor)), bytes(bytes)
    {
        if (const auto self = this->executor.lock())
            self->addUnansweredBytes(bytes);
    }
    ~UnansweredCall()
    {
        if (const auto self = executor.lock())
            self->removeUnansweredBytes(bytes);
    }
    UnansweredCall(const UnansweredCall&) = delete;
    UnansweredCall& operator=(const UnansweredCall&) = delete;

private:
    std::weak_ptr<Executor> executor;
    std::uint64_t bytes;
};

// A received call on the operation queue: one object per call, which runs the
// function and sends its answer, and counts as unanswered until it is gone.
class Executor::QueuedCall : public OperationInputQueue::operation
{
public:
    QueuedCall(const std::weak_ptr<Executor>& executor, std::uint64_t transaction,
               NetworkTransport::Connection connection,
               std::shared_ptr<Registry::GenericRegisteredRpcFunction> instance, std::uint64_t bytes)
        : executor(executor), transaction(transaction), connection(connection), instance(std::move(instance)),
          unanswered(executor, bytes)
    {
    }

    bool canRun() override { return true; }

    void run() override
    {
        const auto self = executor.lock();
        if (!self)
            return;
        instance->runExecute();
        self->transmitResultForTransaction(transaction, connection, instance);
    }

private:
    std::weak_ptr<Executor> executor;
    std::uint64_t transaction;
    NetworkTransport::Connection connection;
    std::shared_ptr<Registry::GenericRegisteredRpcFunction> instance;
    UnansweredCall unanswered;
};

Executor::Executor(std::shared_ptr<EventDrivenNetworkTransport> networkTransport, std::shared_ptr<Registry> registry,
                   std::shared_ptr<OperationInputQueue> operationQueue)
    : Transport(std::move(networkTransport)), operationQueue(std::move(operationQueue)), registry(std::move(registry))
{
}

Executor::~Executor()
{
    setFailureHandler({});
}

void Executor::setTimeout(std::uint64_t milliseconds)
{
    timeout = milliseconds;
}

std::uint64_t Executor::receiveTimeout() const
{
    return timeout.load();
}

void Executor::handlePacket(const Invocation& invocation)
{
    auto instance = registry ? registry->find(invocation.name) : nullptr;
    if (!instance)
        throw BadFunctionCall();
    lastInvocation = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    instance->readArguments(reader());
    if (!operationQueue)
        throw BrokenTransport();
    if (!handshakeFunction.empty() && invocation.name == handshakeFunction)
        network().peerDidHandshake();
    // Owned by the input queue itself, as the calls it queues for its own
    // callables are, so that dropping that input's calls drops these too.
    operationQueue->enqueue(operationQueue.get(),
                            std::make_shared<QueuedCall>(weak_from_this(), invocation.transaction, blockConnection(),
                                                         std::move(instance), blockLength() + callOverhead));
}

void Executor::transmitResultForTransaction(std::uint64_t transaction, NetworkTransport::Connection connection,
                                            const std::shared_ptr<Registry::GenericRegisteredRpcFunction>& instance)
{
    try {
        // The packets live on this stack while their block is written: a
        // non-owning pointer archives them without allocating.
        const std::exception_ptr error = instance->exception();
        if (error) {
            const ResultException packet(transaction);
            send(
                [&packet, &error](vk::serialization::Archiver& archiver) {
                    vk::serialization::write(archiver, unownedPacket(packet));
                    vk::serialization::write(archiver, error);
                },
                connection);
        } else {
            const ResultValue packet(transaction);
            send(
                [&packet, &instance](vk::serialization::Archiver& archiver) {
                    vk::serialization::write(archiver, unownedPacket(packet));
                    instance->writeResult(archiver);
                },
                connection);
        }
        // A result that cannot be sent (send false) is dropped: the connection
        // is gone and its failure already reported.
    } catch (const vk::serialization::unknown_type& unknown) {
        // An error no strategy writes loses its text, but a system error
        // keeps it: the caller needs the system's reason (a thread or a
        // descriptor it refused).
        if (const auto text = systemErrorText(instance->exception()))
            sendInternalErrorForTransaction(transaction, InternalErrorType::StdException, *text, connection);
        else
            sendInternalErrorForTransaction(transaction, InternalErrorType::UnknownType, unknown.what(), connection);
    } catch (...) {
        sendInternalErrorForTransaction(transaction, InternalErrorType::StdException, {}, connection);
    }
}

void Executor::handleErrorForTransaction(std::uint64_t transaction, std::exception_ptr error)
{
    const NetworkTransport::Connection connection = blockConnection();
    try {
        std::rethrow_exception(error);
    } catch (const vk::serialization::unknown_type& failure) {
        sendInternalErrorForTransaction(transaction, InternalErrorType::UnknownType, failure.what(), connection);
    } catch (const BadFunctionCall&) {
        sendInternalErrorForTransaction(transaction, InternalErrorType::BadFunctionCall, {}, connection);
    } catch (const UnknownPacketType& failure) {
        sendInternalErrorForTransaction(transaction, InternalErrorType::UnknownPacketType, failure.what(), connection);
    } catch (const TransportTimeout& failure) {
        sendInternalErrorForTransaction(transaction, InternalErrorType::TransportTimeout, failure.what(), connection);
    } catch (const BrokenTransport& failure) {
        sendInternalErrorForTransaction(transaction, InternalErrorType::BrokenTransport, failure.what(), connection);
    } catch (const Exception& failure) {
        sendInternalErrorForTransaction(transaction, InternalErrorType::RpcException, failure.what(), connection);
    } catch (const std::exception& failure) {
        sendInternalErrorForTransaction(transaction, InternalErrorType::StdException, failure.what(), connection);
    } catch (...) {
        sendInternalErrorForTransaction(transaction, InternalErrorType::StdException, {}, connection);
    }
}

void Executor::handleResultInternalError(const ResultInternalError&)
{
}

void Executor::handleResultException(const ResultException&)
{
}

void Executor::handleResultValue(const ResultValue&)
{
}

} // namespace Rpc
