#include "distribution/RpcTransport.h"

#include "distribution/PeerLimits.h"
#include "distribution/RpcErrors.h"
#include "distribution/RpcPackets.h"
#include "vk/serialization/Archiver.h"
#include "vk/serialization/CombinedArchiving.h"
#include "vk/serialization/ExceptionArchiving.h"
#include "vk/serialization/PolymorphicArchiving.h"
#include "vk/serialization/Unarchiver.h"
#include "vk/serialization/Values.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <shared_mutex>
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

// The encoded block keeps its memory for the next one up to this size.
constexpr std::size_t keptEncodingCapacity = 1 << 20;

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
      userStrategies(std::make_shared<UserStrategies>()),
      maximumBlockLength(Distribution::PeerLimits{}.maximumBlockLength),
      maximumPendingBytes(Distribution::PeerLimits{}.maximumUnhandledBytes)
{
    strategy->add(std::make_shared<PacketArchiving>());
    strategy->add(std::make_shared<RpcExceptionArchiving>());
    strategy->add(userStrategies);
    archiveWriter = std::make_unique<Archiver>(strategy, [this](const void* data, std::uint64_t size) {
        const auto* bytes = static_cast<const std::byte*>(data);
        encodedBlock.insert(encodedBlock.end(), bytes, bytes + size);
    });
    archiveReader = std::make_unique<Unarchiver>(strategy, [this](void* destination, std::uint64_t size) {
        readBytes(destination, size);
    });
}

Transport::~Transport() = default;

void Transport::setArchivingStrategy(std::shared_ptr<ArchivingStrategy> replacement)
{
    userStrategies->replace(std::move(replacement));
}

void Transport::setFailureHandler(FailureHandler handler)
{
    std::lock_guard lock(failureHandlerMutex);
    failureHandler = std::move(handler);
}

bool Transport::send(const BlockWriter& writer, NetworkTransport::Connection connection)
{
    if (!open.load() || !networkTransport->canSend() || !networkTransport->isOpen())
        return false;
    sendBlock(writer, connection);
    return true;
}

void Transport::sendBlock(const BlockWriter& writer, NetworkTransport::Connection connection)
{
    std::exception_ptr failure;
    {
        std::lock_guard lock(sendMutex);
        failure = writeBlock(writer, connection);
    }
    // Outside the lock: a failure handler may send on this transport.
    if (failure)
        reportFailure(failure);
}

std::exception_ptr Transport::writeBlock(const BlockWriter& writer, NetworkTransport::Connection connection)
{
    // The length words are filled in once the body is known, so the block is
    // encoded in one pass and reaches the network transport in one piece.
    encodedBlock.assign(lengthWords, std::byte{0});
    try {
        writer(*archiveWriter);
    } catch (...) {
        encodedBlock.clear();
        throw;
    }
    const std::uint64_t length = encodedBlock.size();
    std::memcpy(encodedBlock.data(), &length, sizeof length);
    std::memcpy(encodedBlock.data() + sizeof length, &length, sizeof length);
    std::exception_ptr failure;
    try {
        networkTransport->writeBlockFor(connection, encodedBlock.data(), encodedBlock.size());
    } catch (...) {
        failure = std::current_exception();
    }
    if (encodedBlock.capacity() > keptEncodingCapacity)
        std::vector<std::byte>().swap(encodedBlock);
    return failure;
}

void Transport::sendInternalErrorForTransaction(std::uint64_t transaction, InternalErrorType type, std::string text,
                                                NetworkTransport::Connection connection) noexcept
{
    try {
        std::shared_ptr<Packet> packet = std::make_shared<ResultInternalError>(transaction, type, std::move(text));
        sendBlock([packet](Archiver& archiver) { vk::serialization::write(archiver, packet); }, connection);
    } catch (...) {
        // The peer is not told; nothing else depends on it.
    }
}

void Transport::sendNextBlock(EventDrivenNetworkTransport&)
{
    // Blocks leave on the thread that sends them; nothing waits for the driver.
}

void Transport::receiveBlock(EventDrivenNetworkTransport&)
{
    std::lock_guard lock(receiveMutex);
    receiveOneBlock();
}

void Transport::receiveUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline)
{
    if (!networkTransport->canReceive())
        return;
    ++callersReceiving;
    networkTransport->ownReaderWillRead();
    try {
        while (!done() && open.load()) {
            {
                std::lock_guard lock(receiveMutex);
                while (!done() && open.load() && networkTransport->hasBytesAvailable())
                    receiveOneBlock();
            }
            const auto now = std::chrono::steady_clock::now();
            if (done() || now >= deadline)
                break;
            // Short waits: bytes that the driver received meanwhile are
            // buffered where this wait does not see them.
            const auto slice = std::min<std::chrono::milliseconds>(
                std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(2));
            if (!networkTransport->waitForBytes(slice))
                break;
        }
    } catch (...) {
        // The driver takes over again; the call ends through its promise.
    }
    networkTransport->ownReaderDidRead();
    --callersReceiving;
    // Bytes of later blocks are the driver's again, and it may be asleep.
    if (networkTransport->hasBytesAvailable())
        networkTransport->wakeDriver();
}

void Transport::receiveOneBlock()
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
    currentBlockLength = 0;
    // Kept for a block that breaks before its first byte; that byte then
    // names the connection (see readBytes).
    currentConnection = networkTransport->connectionBeingRead();
    connectionOfFirstByte = false;
    breakCause.clear();
    try {
        length = in.readUInt64();
        const std::uint64_t repeated = in.readUInt64();
        if (length != repeated)
            breakConnection("the two length words differ (" + std::to_string(length) + ", "
                            + std::to_string(repeated) + ")");
        if (length < lengthWords)
            breakConnection("block length " + std::to_string(length) + " below 16");
        // Checked before anything of the body is read or allocated. A body
        // beyond what the reader's limit can express could never arrive either.
        const std::uint64_t maximum = maximumBlockLength.load();
        if (length > maximum
            || length - lengthWords > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            breakConnection("block of " + std::to_string(length) + " bytes exceeds the limit of "
                            + std::to_string(maximum) + " bytes");
        currentBlockLength = length;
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
        failTransaction(transaction, breakCause.empty() ? "broken while its block was handled" : breakCause);
    } catch (const TransportTimeout&) {
        failTransaction(transaction, breakCause);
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
            failTransaction(transaction, breakCause.empty() ? "block could not be skipped" : breakCause);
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
        breakConnection("block overrun: " + std::to_string(in.byteCount()) + " bytes read of "
                        + std::to_string(length));
    try {
        in.skipBytes(length - in.byteCount());
    } catch (...) {
        if (breakCause.empty())
            breakCause = "rest of the block could not be skipped";
        throw BrokenTransport();
    }
}

void Transport::breakConnection(std::string cause)
{
    breakCause = std::move(cause);
    throw BrokenTransport();
}

std::string Transport::connectionName() const
{
    std::string peer;
    try {
        peer = networkTransport->peerName();
    } catch (...) {
    }
    return peer.empty() ? "Connection" : "Connection from " + peer;
}

void Transport::failTransaction(std::uint64_t transaction, const std::string& cause) noexcept
{
    bool expected = true;
    if (!open.compare_exchange_strong(expected, false))
        return;
    try {
        networkTransport->logEvent(connectionName() + " broken" + (cause.empty() ? "" : ": " + cause) + ".");
    } catch (...) {
    }
    sendInternalErrorForTransaction(transaction, InternalErrorType::BrokenTransport, BrokenTransport().what(),
                                    currentConnection);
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

bool Transport::isReadyToReceive() const
{
    // A broken connection takes nothing more; its bytes stay unread. While a
    // caller reads its own answer, the blocks are its.
    if (!open.load() || callersReceiving.load() != 0)
        return false;
    // Answers written but not yet sent wait in the network transport, which
    // holds the peer's bytes back by itself while they pile up.
    const std::uint64_t pending = unansweredBytes.load();
    const std::uint64_t maximum = maximumPendingBytes.load();
    if (pending < maximum)
        return true;
    try {
        const std::string peer = networkTransport->peerName();
        std::lock_guard lock(pendingReportMutex);
        if (!pendingReported || peer != pendingReportedFor) {
            pendingReported = true;
            pendingReportedFor = peer;
            networkTransport->logEvent(connectionName() + ": " + std::to_string(pending)
                                       + " bytes of calls and answers pending (limit "
                                       + std::to_string(maximum) + "); reading paused.");
        }
    } catch (...) {
    }
    return false;
}

void Transport::addUnansweredBytes(std::uint64_t bytes) noexcept
{
    unansweredBytes += bytes;
}

void Transport::removeUnansweredBytes(std::uint64_t bytes) noexcept
{
    const std::uint64_t before = unansweredBytes.fetch_sub(bytes);
    // The driver may sleep because of these bytes.
    if (before >= maximumPendingBytes.load() && before - bytes < maximumPendingBytes.load())
        networkTransport->wakeDriver();
}

void Transport::readBytes(void* destination, std::uint64_t size)
{
    using Clock = std::chrono::steady_clock;
    auto* bytes = static_cast<unsigned char*>(destination);
    std::uint64_t got = 0;
    // Taken at the first read that finds nothing: bytes already received are
    // copied without asking the clock, which a block of many small fields
    // would otherwise do for each of them.
    std::optional<Clock::time_point> deadline;
    std::uint64_t timeout = 0;
    while (got < size) {
        const std::size_t n = networkTransport->read(bytes != nullptr ? bytes + got : nullptr, size - got);
        got += n;
        if (n != 0) {
            // A transport that serves many peers in turns picks the one it
            // reads in the read that delivers a block's first byte.
            if (!connectionOfFirstByte) {
                currentConnection = networkTransport->connectionBeingRead();
                connectionOfFirstByte = true;
            }
            continue;
        }
        const auto now = Clock::now();
        if (!deadline) {
            timeout = receiveTimeout();
            // A time-out too long for the clock never expires.
            const auto maximum =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count() / 2;
            deadline = timeout >= static_cast<std::uint64_t>(maximum) ? Clock::time_point::max()
                                                                       : now + std::chrono::milliseconds(timeout);
        }
        if (now > *deadline) {
            breakCause = "no byte of the block within " + std::to_string(timeout) + " ms";
            throw TransportTimeout();
        }
        // A peer that stalls in a block costs no CPU: wait for its bytes, at
        // least 1 ms so that the last moments before the deadline do not spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
        if (!networkTransport->waitForBytes(std::max(left, std::chrono::milliseconds(1)))) {
            breakCause = "the peer closed the connection in the middle of a block";
            throw BrokenTransport();
        }
    }
}

} // namespace Rpc
