#pragma once

#include "distribution/EventDrivenNetworkTransport.h"
#include "distribution/EventDrivenNetworkTransportHandler.h"
#include "distribution/RpcFunction.h"
#include "distribution/testing/SocketTestSupport.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Rpc::Testing {

using Bytes = std::vector<std::uint8_t>;

// A byte stream in memory: the test feeds what the peer sends and reads what
// was flushed. Reads deliver at most `chunk` bytes at a time, as a socket may.
class MemoryNetworkTransport : public EventDrivenNetworkTransport
{
public:
    std::future<void> open() override;
    void close() override;
    bool isOpen() const override;

    bool canSend() const override { return true; }
    bool isConnected() const override { return true; }
    void write(const void* data, std::size_t size) override;
    void flush() override;

    bool canReceive() const override { return receives; }
    bool hasBytesAvailable() const override;
    std::size_t read(void* buffer, std::size_t size) override;

    void feed(const Bytes& bytes);
    // Everything flushed so far, in order; taking it empties it.
    Bytes takeSent();
    std::size_t unreadBytes() const;
    int flushes() const;

    std::atomic<bool> receives{true};
    std::atomic<std::size_t> chunk{7};

private:
    mutable std::mutex mutex;
    bool opened = true;
    Bytes incoming;
    std::size_t readPosition = 0;
    Bytes written;
    Bytes sent;
    int flushCount = 0;
};

// Lets the handler receive and send until the transport has no more work,
// as the event driver would (bounded).
void pump(EventDrivenNetworkTransport& transport, EventDrivenNetworkTransportHandler& handler);

// uint64 length twice (counting themselves), then the body.
Bytes block(const Bytes& body);

// One block as the peer's bytes show it.
struct SentBlock
{
    std::uint64_t length = 0;
    std::uint64_t typeIndex = 0;
    std::uint64_t transaction = 0;
    Bytes afterPacket; // the payload following a ResultValue or ResultException
    int errorType = -1; // of a ResultInternalError
    std::string text;   // of a ResultInternalError
    std::string name;   // of an Invocation

    bool operator==(const SentBlock&) const = default;
};

// Splits flushed bytes into blocks and decodes each packet at the offsets of
// the wire format; throws std::runtime_error on anything else.
std::vector<SentBlock> parseBlocks(const Bytes& bytes);

// Records the failure handler's calls as what() texts ("?" for a non-standard
// exception).
class FailureLog
{
public:
    template <class Transport>
    void attachTo(Transport& transport)
    {
        transport.setFailureHandler([this](auto&, std::exception_ptr error) { record(error); });
    }
    void record(std::exception_ptr error);
    std::vector<std::string> texts() const;

private:
    mutable std::mutex mutex;
    std::vector<std::string> recorded;
};

// Joins two loop-back clients, each connected to one of two listening
// transports, by copying bytes both ways on a thread of its own.
class LoopbackRelay
{
public:
    LoopbackRelay(std::uint16_t portA, std::uint16_t portB);
    ~LoopbackRelay();

    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

private:
    void run();

    Distribution::Testing::LoopbackClient a;
    Distribution::Testing::LoopbackClient b;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Protocol functions for the tests.
struct Echo : Function<std::int32_t(std::int32_t)>
{
    std::string name() const override { return "Echo"; }
};

struct Greet : Function<std::string(const std::string&, std::int32_t)>
{
    std::string name() const override { return "Greet"; }
};

struct Touch : Function<void()>
{
    std::string name() const override { return "Touch"; }
};

struct Fail : Function<void()>
{
    std::string name() const override { return "Fail"; }
};

struct Crash : Function<void()>
{
    std::string name() const override { return "Crash"; }
};

struct Missing : Function<void(std::int32_t)>
{
    std::string name() const override { return "Missing"; }
};

} // namespace Rpc::Testing
