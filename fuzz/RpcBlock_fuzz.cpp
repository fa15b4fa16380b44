// The bytes a master sends on the RPC port, fed as one connection's stream
// into an Rpc::Executor that serves the node's protocol functions with the
// node's archiving strategies, so that block framing, packets and the
// argument decoding of every function are exercised. The implementations
// keep a little job state in memory and touch nothing else; every call that
// is decoded runs and its answer is written.

#include "NodeArchiving.h"

#include "distribution/EventDrivenNetworkTransport.h"
#include "distribution/OperationInputQueue.h"
#include "distribution/ProtocolErrors.h"
#include "distribution/ProtocolFunctions.h"
#include "distribution/ProtocolVersion.h"
#include "distribution/RpcExecutor.h"
#include "distribution/RpcRegistry.h"
#include "vk/serialization/CombinedArchiving.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace Protocol = Distribution::Protocol;

// One connection whose incoming bytes are the input. The end of the input is
// a connection that fails in mid-block; answers are counted and dropped.
class InputTransport final : public Rpc::EventDrivenNetworkTransport
{
public:
    InputTransport(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    std::future<void> open() override
    {
        std::promise<void> opened;
        opened.set_value();
        return opened.get_future();
    }
    void close() override { opened = false; }
    bool isOpen() const override { return opened; }

    bool canSend() const override { return true; }
    bool isConnected() const override { return true; }
    void write(const void*, std::size_t count) override { written += count; }
    void flush() override {}

    bool canReceive() const override { return true; }
    bool hasBytesAvailable() const override { return position < size; }
    std::size_t read(void* buffer, std::size_t count) override
    {
        if (position == size)
            throw std::runtime_error("connection lost");
        count = std::min(count, size - position);
        if (buffer != nullptr)
            std::memcpy(buffer, data + position, count);
        position += count;
        return count;
    }

    std::size_t consumed() const { return position; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
    std::size_t written = 0;
    bool opened = true;
};

// Runs the queued calls when asked, on the calling thread.
class ImmediateQueue final : public OperationInputQueue
{
public:
    using OperationInputQueue::enqueue;
    void enqueue(OperationInputQueue*, std::shared_ptr<operation> op) override { queued.push_back(std::move(op)); }

    bool runAll()
    {
        const bool any = !queued.empty();
        while (!queued.empty()) {
            const auto op = std::move(queued.front());
            queued.pop_front();
            if (op->canRun())
                op->run();
        }
        return any;
    }

private:
    std::deque<std::shared_ptr<operation>> queued;
};

// What the functions remember between the calls of one input.
struct JobState
{
    bool processing = false;
    boost::uuids::uuid job{};
    Protocol::JobParameters parameters;
    std::vector<Protocol::LogMessage> log;
};

JobState state;

std::shared_ptr<Rpc::Registry> makeRegistry()
{
    namespace Functions = Protocol::Slave;
    auto registry = std::make_shared<Rpc::Registry>();
    const boost::uuids::uuid node{{0x6b, 0x65, 0x6c, 0x6d, 0x69, 0x72, 0x6f, 0x2d, 0x66, 0x75, 0x7a, 0x7a, 0, 0, 0, 1}};

    registry->registerFunction<Protocol::Ping>([](std::int32_t value) { return value; });
    registry->registerFunction<Protocol::GetNodeInformation>([names = std::weak_ptr<Rpc::Registry>(registry)] {
        const auto current = names.lock();
        return Protocol::NodeInformation("fuzz-node", Protocol::version,
                                         current ? current->list() : std::vector<std::string>{});
    });
    registry->registerFunction<Functions::GetHandshakeInfo>([node](const std::string&, const boost::uuids::uuid&) {
        return Protocol::HandshakeInfo(node, Protocol::version, state.job,
                                       Protocol::JobProgress{Protocol::JobState::started, 0.5});
    });
    registry->registerFunction<Functions::StartProcessingJob>(
        [](const boost::uuids::uuid& job, const Protocol::JobParameters& parameters) {
            if (state.processing)
                throw Protocol::ErrorAlreadyProcessing();
            state.processing = true;
            state.job = job;
            state.parameters = parameters;
            state.log.push_back(Protocol::LogMessage{{}, 0, L"job started"});
        });
    registry->registerFunction<Functions::StopJob>([] { state.processing = false; });
    registry->registerFunction<Functions::GetCurrentProgress>([] { return state.processing ? 0.5 : 0.0; });
    registry->registerFunction<Functions::GetCurrentLogMessages>([] { return state.log; });
    // Writes the decoded job parameters, steps included, back to the master.
    registry->registerFunction<Functions::GetCurrentJobDetails>([]() -> Protocol::JobDetails {
        if (!state.processing)
            return nullptr;
        return std::make_shared<Protocol::JobDetails::element_type>(
            state.job, state.parameters, Protocol::JobProgress{Protocol::JobState::started, 0.5}, state.log);
    });
    registry->registerFunction<Functions::GetIdentifier>([node] { return node; });
    return registry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto registry = makeRegistry();
    static const auto archiving = Fuzzing::makeNodeArchiving();
    state = JobState();

    const auto transport = std::make_shared<InputTransport>(data, size);
    const auto queue = std::make_shared<ImmediateQueue>();
    const auto executor = std::make_shared<Rpc::Executor>(transport, registry, queue);
    executor->setArchivingStrategy(archiving);

    // As the event driver does: receive and send until nothing moves, with
    // the calls run in between as the worker thread would.
    for (int round = 0; round < 100000; ++round) {
        const std::size_t before = transport->consumed();
        const bool more = transport->processEvents(*executor);
        const bool ran = queue->runAll();
        if (!ran && !transport->hasSendRequest() && (!more || transport->consumed() == before))
            break;
    }
    state = JobState();
    return 0;
}
