#include "distribution/RpcTransport.h"

#include "distribution/RpcErrors.h"
#include "distribution/RpcPackets.h"
#include "vk/serialization/Archiver.h"
#include "vk/serialization/CombinedArchiving.h"
#include "vk/serialization/ExceptionArchiving.h"
#include "vk/serialization/PolymorphicArchiving.h"
#include "vk/serialization/Unarchiver.h"
#include "vk/serialization/Values.h"

#include <chrono>
#include <limits>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <utility>

namespace Rpc {

namespace {

using vk::serialization::Archiver;
using vk::serialization::ArchivingStrategy;
using vk::serialization::Unarchiver;

using PacketArchiving =
    vk::serialization::PolymorphicArchiving<Transport::Packet,
                                            std::tuple<Transport::Invocation, Transport::ResultValue,
                                                       Transport::ResultException, Transport::ResultInternalError>>;
using RpcExceptionArchiving =
    vk::serialization::ExceptionArchiving<BadFunctionCall, UnknownException, UnknownPacketType, TransportTimeout,
                                          BrokenTransport>;

constexpr std::uint64_t lengthWords = 16;

} // namespace

// The slot of the user strategies: one strategy that can be replaced while
// other threads archive. The lock only guards the pointer, so a strategy that
// re-enters the chain for nested objects never meets it twice.
class Transport::UserStrategies : public ArchivingStrategy
{
public:
    void replace(std::shared_ptr<ArchivingStrategy> replacement)
    {
        std::unique_lock lock(mutex);
        member = std::move(replacement);
    }

    bool write(Archiver& archiver, const WriteRequest& request, std::uint64_t firstIndex) const override
    {
        const auto current = snapshot();
        return current && current->write(archiver, request, firstIndex);
    }

    bool read(Unarchiver& unarchiver, ReadRequest& request, std::uint64_t firstIndex) const override
    {
        const auto current = snapshot();
        return current && current->read(unarchiver, request, firstIndex);
    }

    std::uint64_t typeCount() const override
    {
        const auto current = snapshot();
        return current ? current->typeCount() : 0;
    }

private:
    std::shared_ptr<ArchivingStrategy> snapshot() const
    {
        std::shared_lock lock(mutex);
        return member;
    }

    mutable std::shared_mutex mutex;
    std::shared_ptr<ArchivingStrategy> member;
};

Transport::Transport(std::shared_ptr<EventDrivenNetworkTransport> networkTransport)
    : networkTransport(std::move(networkTransport)),
      strategy(std::make_shared<vk::serialization::CombinedArchiving>()),
      userStrategies(std::make_shared<UserStrategies>())
{
    strategy->add(std::make_shared<PacketArchiving>());
    strategy->add(std::make_shared<RpcExceptionArchiving>());
    strategy->add(userStrategies);
    archiveWriter = std::make_unique<Archiver>(strategy, [this](const void* data, std::uint64_t size) {
        writeBytes(data, size);
    });
    archiveReader = std::make_unique<Unarchiver>(strategy, [this](void* destination, std::uint64_t size) {
        readBytes(destination, size);
    });
}

Transport::~Transport()
{
    std::lock_guard lock(sendQueueMutex);
    sendQueue.clear();
}

void Transport::setArchivingStrategy(std::shared_ptr<ArchivingStrategy> replacement)
{
    userStrategies->replace(std::move(replacement));
}

void Transport::setFailureHandler(FailureHandler handler)
{
    std::lock_guard lock(failureHandlerMutex);
    failureHandler = std::move(handler);
}

bool Transport::send(BlockWriter writer)
{
    if (!open.load() || !networkTransport->canSend() || !networkTransport->isOpen())
        return false;
    enqueueSendBlock(std::move(writer));
    return true;
}

void Transport::enqueueSendBlock(BlockWriter writer)
{
    Archiver counter(strategy, [](const void*, std::uint64_t) {});
    writer(counter);
    {
        std::lock_guard lock(sendQueueMutex);
        sendQueue.push_back(QueuedBlock{counter.byteCount(), std::move(writer)});
    }
    networkTransport->requestSend();
}

void Transport::sendInternalErrorForTransaction(std::uint64_t transaction, InternalErrorType type,
                                                std::string text) noexcept
{
    try {
        std::shared_ptr<Packet> packet = std::make_shared<ResultInternalError>(transaction, type, std::move(text));
        enqueueSendBlock([packet](Archiver& archiver) { vk::serialization::write(archiver, packet); });
    } catch (...) {
        // The peer is not told; nothing else depends on it.
    }
}

void Transport::sendNextBlock(EventDrivenNetworkTransport&)
{
    QueuedBlock block;
    {
        std::lock_guard lock(sendQueueMutex);
        if (sendQueue.empty())
            return;
        block = std::move(sendQueue.front());
        sendQueue.pop_front();
    }
    try {
        writeQueuedBlock(block);
    } catch (...) {
        reportFailure(std::current_exception());
    }
}

void Transport::writeQueuedBlock(const QueuedBlock& block)
{
    const std::uint64_t length = block.size + lengthWords;
    archiveWriter->writeUInt64(length);
    archiveWriter->writeUInt64(length);
    block.writer(*archiveWriter);
    networkTransport->flush();
}

void Transport::receiveBlock(EventDrivenNetworkTransport&)
{
    if (!open.load())
        return;

    std::uint64_t transaction = noTransaction;
    std::uint64_t length = 0;
    // Set once both length words are read and agree: only then can the rest
    // of a failed block be skipped.
    bool framed = false;
    Unarchiver& in = *archiveReader;
    in.resetByteCount();
    in.setLimit(Unarchiver::unlimited);
    try {
        length = in.readUInt64();
        const std::uint64_t repeated = in.readUInt64();
        // A body beyond what the limit can express could never arrive; such a
        // length is as broken as two that differ.
        if (length != repeated || length < lengthWords
            || length - lengthWords > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw BrokenTransport();
        // Nothing of the body is read before this: every count in it is now
        // checked against what the block can still hold.
        in.setLimit(static_cast<std::int64_t>(length - lengthWords));
        framed = true;

        std::shared_ptr<Packet> packet;
        vk::serialization::read(in, packet);
        if (!packet)
            throw UnknownPacketType();
        transaction = packet->transaction;
        dispatchPacket(*packet);
        skipLeftover(length);
    } catch (const BrokenTransport&) {
        failTransaction(transaction);
    } catch (const TransportTimeout&) {
        failTransaction(transaction);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        bool inStep = false;
        if (framed) {
            try {
                skipLeftover(length);
                inStep = true;
            } catch (...) {
            }
        }
        if (!inStep) {
            failTransaction(transaction);
            return;
        }
        try {
            handleErrorForTransaction(transaction, error);
        } catch (...) {
            // The handlers answer or report errors themselves; the driver's
            // thread must not end here.
        }
    }
}

void Transport::dispatchPacket(const Packet& packet)
{
    if (const auto* invocation = dynamic_cast<const Invocation*>(&packet)) {
        handlePacket(*invocation);
        return;
    }
    if (const auto* result = dynamic_cast<const Result*>(&packet)) {
        result->notify(*this);
        return;
    }
    throw UnknownPacketType();
}

void Transport::skipLeftover(std::uint64_t length)
{
    Unarchiver& in = *archiveReader;
    if (in.byteCount() > length)
        throw BrokenTransport();
    try {
        in.skipBytes(length - in.byteCount());
    } catch (...) {
        throw BrokenTransport();
    }
}

void Transport::failTransaction(std::uint64_t transaction) noexcept
{
    bool expected = true;
    if (!open.compare_exchange_strong(expected, false))
        return;
    sendInternalErrorForTransaction(transaction, InternalErrorType::BrokenTransport, BrokenTransport().what());
    reportFailure(std::make_exception_ptr(BrokenTransport()));
}

void Transport::reportFailure(std::exception_ptr error) noexcept
{
    FailureHandler handler;
    {
        std::lock_guard lock(failureHandlerMutex);
        handler = failureHandler;
    }
    if (!handler)
        return;
    try {
        handler(*this, std::move(error));
    } catch (...) {
        // A failing failure handler has no one left to tell.
    }
}

void Transport::connectionClosed(EventDrivenNetworkTransport&)
{
    reportFailure(std::make_exception_ptr(ClosedTransport()));
}

bool Transport::canReceiveResults() const
{
    return networkTransport->canReceive();
}

void Transport::readBytes(void* destination, std::uint64_t size)
{
    using Clock = std::chrono::steady_clock;
    const std::uint64_t timeout = receiveTimeout();
    // A time-out too long for the clock never expires.
    const auto maximum = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count() / 2;
    const auto deadline = timeout >= static_cast<std::uint64_t>(maximum)
        ? Clock::time_point::max()
        : Clock::now() + std::chrono::milliseconds(timeout);
    auto* bytes = static_cast<unsigned char*>(destination);
    std::uint64_t got = 0;
    while (got < size) {
        if (Clock::now() > deadline)
            throw TransportTimeout();
        const std::size_t n = networkTransport->read(bytes != nullptr ? bytes + got : nullptr, size - got);
        got += n;
        if (n == 0)
            std::this_thread::yield();
    }
}

void Transport::writeBytes(const void* data, std::uint64_t size)
{
    networkTransport->write(data, size);
}

} // namespace Rpc
