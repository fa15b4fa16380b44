#pragma once

#include "distribution/EventDrivenNetworkTransport.h"
#include "distribution/EventDrivenNetworkTransportHandler.h"
#include "vk/serialization/Forward.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Rpc {

// Turns a byte-stream connection into one that carries packets. Every packet
// and its payload travel as one block: uint64 length L twice (L counts the
// whole block), then the packet as a polymorphic pointer, then the payload.
// Blocks are encoded whole on the sending thread and handed to the network
// transport there, one block at a time in the order of the senders; they are
// read one per call of receiveBlock; a block that cannot be read is skipped
// to its end so the stream stays in step, and a connection that can no
// longer be kept in step is broken for good. Common base of Endpoint (the
// calling side) and Executor (the called side).
class Transport : public EventDrivenNetworkTransportHandler
{
public:
    class Packet;
    class Invocation;
    class Result;
    class ResultValue;
    class ResultException;
    class ResultInternalError;

    // The kinds of a ResultInternalError (there named ErrorType); one byte on
    // the wire.
    enum class InternalErrorType : std::uint8_t {
        StdException = 0,
        RpcException = 1,
        UnknownPacketType = 2,
        BadFunctionCall = 3,
        UnknownType = 4,
        TransportTimeout = 5,
        BrokenTransport = 6,
    };

    // Writes the body of a block (everything after the two length words).
    using BlockWriter = std::function<void(vk::serialization::Archiver&)>;
    // Told of every failure of the connection, with the failing transport.
    using FailureHandler = std::function<void(Transport&, std::exception_ptr)>;

    // The transaction of a packet that belongs to no call.
    static constexpr std::uint64_t noTransaction = UINT64_MAX;

    explicit Transport(std::shared_ptr<EventDrivenNetworkTransport> networkTransport);
    ~Transport() override;

    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Replaces the user strategies (type indexes from 10 on) by exactly this
    // one; an empty pointer leaves none.
    void setArchivingStrategy(std::shared_ptr<vk::serialization::ArchivingStrategy> strategy);
    // An empty handler removes it.
    void setFailureHandler(FailureHandler handler);

    // A block longer than this (length words included) breaks the connection
    // before any of its body is read.
    void setMaximumBlockLength(std::uint64_t bytes) noexcept { maximumBlockLength = bytes; }
    // No further block is taken while this many bytes of calls received and
    // not yet answered are pending. Answers not yet sent are the network
    // transport's to bound.
    void setMaximumPendingBytes(std::uint64_t bytes) noexcept { maximumPendingBytes = bytes; }

    // Sends a block while the connection is usable; false (and the writer
    // dropped) otherwise. A writer that fails throws here and nothing of its
    // block is sent. A failure of the network transport itself goes to the
    // failure handler. An answer names the network connection whose call it
    // answers: it reaches that peer or, once the peer has gone, nobody.
    bool send(const BlockWriter& writer,
              NetworkTransport::Connection connection = NetworkTransport::anyConnection);

    // Reads and handles the connection's blocks on the calling thread until
    // `done` holds, the deadline passes or no byte can come any more. The
    // event driver leaves the blocks to this thread meanwhile, so a caller
    // that waits for its answer takes it without a hand-over between threads.
    void receiveUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

    // Called by the event driver's thread.
    void sendNextBlock(EventDrivenNetworkTransport& transport) override;
    void receiveBlock(EventDrivenNetworkTransport& transport) override;
    void connectionClosed(EventDrivenNetworkTransport& transport) override;
    bool isReadyToReceive() const override;

protected:
    // Milliseconds that each read of a block may wait for its bytes.
    virtual std::uint64_t receiveTimeout() const = 0;
    // The handlers read the packet's payload through reader().
    virtual void handleResultInternalError(const ResultInternalError& result) = 0;
    virtual void handleResultException(const ResultException& result) = 0;
    virtual void handleResultValue(const ResultValue& result) = 0;
    virtual void handlePacket(const Invocation& invocation) = 0;
    // A block failed after its packet's transaction (or none) was known; the
    // rest of the block has been skipped and the connection goes on.
    virtual void handleErrorForTransaction(std::uint64_t transaction, std::exception_ptr error) = 0;
    virtual bool canReceiveResults() const;

    // Queued even after the connection broke, so the peer hears of the break.
    void sendInternalErrorForTransaction(std::uint64_t transaction, InternalErrorType type, std::string text,
                                         NetworkTransport::Connection connection) noexcept;
    // Breaks the connection once: tells the peer of the block being read and
    // the failure handler, and logs the cause with the peer's address.
    void failTransaction(std::uint64_t transaction, const std::string& cause = {}) noexcept;
    // Calls the failure handler, if any, outside its mutex.
    void reportFailure(std::exception_ptr error) noexcept;

    // A pointer to a packet that outlives the block being written, without
    // ownership: writing it this way allocates nothing.
    static std::shared_ptr<const Packet> unownedPacket(const Packet& packet) noexcept
    {
        return std::shared_ptr<const Packet>(std::shared_ptr<const Packet>(), &packet);
    }

    // The reader of the block being received; the driver's thread only.
    vk::serialization::Unarchiver& reader() noexcept { return *archiveReader; }
    // The length of the block being received; the driver's thread only.
    std::uint64_t blockLength() const noexcept { return currentBlockLength; }
    // The network connection the block being received came from, which its
    // answers go back to; the driver's thread only.
    NetworkTransport::Connection blockConnection() const noexcept { return currentConnection; }
    EventDrivenNetworkTransport& network() const noexcept { return *networkTransport; }

    // Bytes of received calls whose answers are still to come; they count
    // against the pending limit until removed again (from any thread).
    void addUnansweredBytes(std::uint64_t bytes) noexcept;
    void removeUnansweredBytes(std::uint64_t bytes) noexcept;

private:
    class UserStrategies;

    void sendBlock(const BlockWriter& writer, NetworkTransport::Connection connection);
    // Under sendMutex: encodes the block and hands it to the network
    // transport; returns that transport's failure, if any. A failing writer
    // throws.
    std::exception_ptr writeBlock(const BlockWriter& writer, NetworkTransport::Connection connection);
    // Under receiveMutex.
    void receiveOneBlock();
    void dispatchPacket(const Packet& packet);
    void skipLeftover(std::uint64_t length);
    void readBytes(void* destination, std::uint64_t size);
    [[noreturn]] void breakConnection(std::string cause);
    std::string connectionName() const;

    std::atomic<bool> open{true};
    std::shared_ptr<EventDrivenNetworkTransport> networkTransport;
    std::shared_ptr<vk::serialization::CombinedArchiving> strategy;
    std::shared_ptr<UserStrategies> userStrategies;
    std::unique_ptr<vk::serialization::Archiver> archiveWriter;
    std::unique_ptr<vk::serialization::Unarchiver> archiveReader;
    std::mutex failureHandlerMutex;
    FailureHandler failureHandler;
    // Guards the writer and the encoded block, and keeps blocks whole and in
    // order on the network transport.
    std::mutex sendMutex;
    std::vector<std::byte> encodedBlock;

    // Held while a block is read, by the driver or by a caller in receiveUntil.
    std::mutex receiveMutex;
    std::atomic<int> callersReceiving{0};

    std::atomic<std::uint64_t> maximumBlockLength;
    std::atomic<std::uint64_t> maximumPendingBytes;
    std::atomic<std::uint64_t> unansweredBytes{0};
    // Driver's thread only: the block being read and why it broke the connection.
    std::uint64_t currentBlockLength = 0;
    NetworkTransport::Connection currentConnection = NetworkTransport::anyConnection;
    // Whether currentConnection was taken when the block's first byte came.
    bool connectionOfFirstByte = false;
    std::string breakCause;
    // The peer whose pending limit was last logged, so that a peer that keeps
    // hitting it gets one line.
    mutable std::mutex pendingReportMutex;
    mutable std::string pendingReportedFor;
    mutable bool pendingReported = false;
};

} // namespace Rpc
