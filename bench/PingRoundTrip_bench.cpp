// "Ping" round trip over loop-back, from the test master to a node executor
// that runs its calls on a worker thread as the slave does, beside a plain
// TCP ping-pong of the same bytes between two blocking loop-back sockets and
// an echo thread. Compare the time per iteration of PingRoundTrip with
// TcpPingPong: the difference is what the RPC layer, the event drivers and
// the worker's hand-over add to a call.

#include "distribution/NodeExecutor.h"
#include "distribution/OperationQueue.h"
#include "distribution/QueueingWorkerThread.h"
#include "distribution/ScopedOperationInputQueue.h"
#include "distribution/Socket.h"
#include "distribution/testing/SocketTestSupport.h"
#include "test-master/TestMaster.h"
#include "vk/base/SafeThread.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/resource.h>

namespace {

// Every allocation of the process, on every thread, so that the counters show
// what both ends of a call allocate.
std::atomic<std::uint64_t> allocationCount{0};

} // namespace

void* operator new(std::size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

std::uint64_t contextSwitches()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_nvcsw + usage.ru_nivcsw);
}

// Allocations and context switches of the whole process per iteration.
class PerCallCounters
{
public:
    PerCallCounters() : allocations(allocationCount.load()), switches(contextSwitches()) {}

    void report(benchmark::State& state) const
    {
        const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["allocs/call"] = static_cast<double>(allocationCount.load() - allocations) / iterations;
        state.counters["switches/call"] = static_cast<double>(contextSwitches() - switches) / iterations;
    }

private:
    std::uint64_t allocations;
    std::uint64_t switches;
};

using Distribution::Socket;

// The blocks of one "Ping": the invocation carries 57 bytes of lengths and
// packet, the 4-byte name and the int32 argument; the answer 57 bytes of
// lengths and packet and the int32 result.
constexpr std::size_t requestBytes = 57 + 4 + 4;
constexpr std::size_t answerBytes = 57 + 4;

bool sendAll(Socket& socket, const std::byte* data, std::size_t size)
{
    while (size != 0) {
        const ssize_t sent = socket.send(data, size);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool receiveAll(Socket& socket, std::byte* data, std::size_t size)
{
    while (size != 0) {
        const ssize_t received = socket.receive(data, size);
        if (received <= 0)
            return false;
        data += received;
        size -= static_cast<std::size_t>(received);
    }
    return true;
}

// Answers every request of requestBytes with answerBytes until the client closes.
class EchoPeer
{
public:
    explicit EchoPeer(Socket accepted) : socket(std::move(accepted))
    {
        socket.setBlocking(true);
        thread = std::thread([this] {
            std::array<std::byte, requestBytes> request{};
            const std::array<std::byte, answerBytes> answer{};
            while (receiveAll(socket, request.data(), request.size()) &&
                   sendAll(socket, answer.data(), answer.size())) {
            }
        });
    }

    ~EchoPeer()
    {
        if (thread.joinable())
            thread.join();
    }

private:
    Socket socket;
    std::thread thread;
};

void TcpPingPong(benchmark::State& state)
{
    auto [accepted, client] = Distribution::Testing::connectedPair();
    client.setBlocking(true);
    {
        EchoPeer peer(std::move(accepted));
        const std::array<std::byte, requestBytes> request{};
        std::array<std::byte, answerBytes> answer{};
        const PerCallCounters counters;
        for (auto _ : state) {
            if (!sendAll(client, request.data(), request.size()) || !receiveAll(client, answer.data(), answer.size())) {
                state.SkipWithError("the echo peer went away");
                break;
            }
            benchmark::DoNotOptimize(answer);
        }
        counters.report(state);
        // Ends the echo loop before the peer is joined.
        client.shutdown(Socket::Direction::send);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (requestBytes + answerBytes)));
}
BENCHMARK(TcpPingPong)->UseRealTime();

// The slave's "slave-execution" worker and its queue; the queue tells the
// worker of new calls.
struct ExecutionThread
{
    ExecutionThread()
    {
        worker.start([](std::function<void()> body) { return vk::SafeThread("bench-execution", std::move(body)); });
    }
    ~ExecutionThread() { worker.stop(); }

    std::shared_ptr<OperationQueue> queue = std::make_shared<OperationQueue>(&worker);
    QueueingWorkerThread worker{queue};
};

void PingRoundTrip(benchmark::State& state)
{
    ExecutionThread execution;
    const auto node = std::make_shared<Distribution::NodeExecutor>(
        0, std::make_unique<ScopedOperationInputQueue>(execution.queue), nullptr);
    if (!node->start(0, 0)) {
        state.SkipWithError("the node did not start");
        return;
    }
    Distribution::Testing::TestMaster::Settings settings;
    settings.rpcPort = node->rpcPort();
    settings.notificationPort = node->notificationPort();
    Distribution::Testing::TestMaster master(settings);
    if (!master.connect()) {
        state.SkipWithError("the master did not connect");
        return;
    }
    std::int32_t value = 0;
    const PerCallCounters counters;
    for (auto _ : state) {
        if (master.ping(value) != value) {
            state.SkipWithError("wrong answer");
            break;
        }
        ++value;
    }
    counters.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (requestBytes + answerBytes)));
}
BENCHMARK(PingRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
