/*
 * Checks remote calls from the calling side in three settings: over an in-memory transport,
 * against a real executor through a loop-back relay, and against a socket peer that never answers.
 * The in-memory tests compare or feed hand-built bytes, so they pin down the block layout as well
 * as the outcomes. Thrown errors are flattened into strings of kind and text, which lets tables of
 * cases compare them directly, next to what the failure handler heard. The socket fixtures attach
 * their transports to an event driver in SetUp and detach them in TearDown, before the members are
 * destroyed.
 */
#include "distribution/RpcEndpoint.h"

#include "distribution/OperationQueue.h"
#include "distribution/QueueingWorkerThread.h"
#include "distribution/RpcErrors.h"
#include "distribution/RpcExecutor.h"
#include "distribution/RpcRegistry.h"
#include "distribution/SocketBindOneNetworkTransport.h"
#include "distribution/SocketNetworkTransportEventDriver.h"
#include "distribution/testing/RpcTestSupport.h"
#include "vk/serialization/testing/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace Rpc {
namespace {

using namespace Testing;
using Distribution::Testing::LoopbackClient;
using Distribution::Testing::patience;
using Distribution::Testing::waitUntil;
using archive_test::concat;
using archive_test::hex;
using archive_test::le;

// "<kind>: <what()>" of the exception that taking a finished call's result
// throws; "value" when it throws none.
template <class Take>
std::string outcomeOfTaking(Take take)
{
    // The handlers run from derived to base: the RPC errors derive from Exception, and that from
    // std::runtime_error, so an earlier base handler would swallow the more specific kinds. An RPC
    // error without its own handler, such as InvalidTransaction, comes out as "Exception: ...".
    try {
        take();
        return "value";
    } catch (const BadFunctionCall& error) {
        return std::string("BadFunctionCall: ") + error.what();
    } catch (const UnknownPacketType& error) {
        return std::string("UnknownPacketType: ") + error.what();
    } catch (const TransportTimeout& error) {
        return std::string("TransportTimeout: ") + error.what();
    } catch (const BrokenTransport& error) {
        return std::string("BrokenTransport: ") + error.what();
    } catch (const InvocationAborted& error) {
        return std::string("InvocationAborted: ") + error.what();
    } catch (const UnknownException& error) {
        return std::string("UnknownException: ") + error.what();
    } catch (const InternalError& error) {
        return std::string("InternalError: ") + error.what();
    } catch (const Exception& error) {
        return std::string("Exception: ") + error.what();
    } catch (const vk::serialization::unknown_type& error) {
        return std::string("unknown_type: ") + error.what();
    } catch (const std::exception& error) {
        return std::string("std::exception: ") + error.what();
    }
}

// The outcome of a call, "pending" when it does not finish in time.
template <class T>
std::string outcomeOf(std::future<T>& future)
{
    // Without this bounded wait, get() would block the whole test run on a call that never ends.
    if (future.wait_for(patience) != std::future_status::ready)
        return "pending";
    // get() empties the future, so the outcome of a call can be asked for only once.
    return outcomeOfTaking([&] { future.get(); });
}

// The same for a waited call, which offers a deadline instead of a duration and take() instead of
// get().
template <class T>
std::string outcomeOf(const std::shared_ptr<Endpoint::Answer<T>>& answer)
{
    // take() reads plain fields that another thread may have written. Seeing the answer ready is
    // what makes them visible, so the wait must come first.
    if (!answer->waitUntil(std::chrono::steady_clock::now() + patience))
        return "pending";
    return outcomeOfTaking([&] { answer->take(); });
}

// A string as the blocks carry it: an eight-byte length, then the characters without a terminator.
// "Greet" takes 8 + 5 = 13 bytes.
Bytes text(const std::string& value)
{
    return concat({le<std::uint64_t>(value.size()), Bytes(value.begin(), value.end())});
}

// The start of a result block's body. Type index 2 is used for a value and 3 for an exception; the
// caller appends that payload and wraps the whole in block(), so the length covers both.
Bytes resultHead(std::uint64_t typeIndex, std::uint64_t transaction)
{
    return concat({hex("00"), le(typeIndex), le<std::int32_t>(1), le<std::int32_t>(1), le<std::int32_t>(1),
                   le(transaction), le<std::int32_t>(8), le<std::int32_t>(16), le<std::int32_t>(24)});
}

// A complete internal-error block, already wrapped. The closing number grows with the message:
// "disk full" has 9 characters and gives 37 + 9 = 46.
Bytes internalError(std::uint64_t transaction, std::uint8_t errorType, const std::string& message)
{
    return block(concat({hex("00"), le<std::uint64_t>(4), le<std::int32_t>(1), le<std::int32_t>(1),
                         le<std::int32_t>(1), le(transaction), le<std::int32_t>(8), le<std::int32_t>(16),
                         le<std::int32_t>(0), Bytes{errorType}, text(message),
                         le<std::int32_t>(static_cast<std::int32_t>(37 + message.size()))}));
}

// The expected block is spelled out by hand rather than made with the endpoint's own writer, so a
// change of layout on the writing side cannot go unnoticed.
TEST(Endpoint, WritesTheInvocationHeadAtTheFixedOffsets)
{
    auto transport = std::make_shared<MemoryNetworkTransport>();
    auto endpoint = std::make_shared<Endpoint>(transport);
    auto call = endpoint->asynchronousRemoteCall<Greet>("ab", 3);
    pump(*transport, *endpoint);

    // The string takes 8 + 2 bytes and the number 4, so there are 14 argument bytes and the block
    // is 57 + 5 + 14 = 76 bytes long.
    const Bytes arguments = concat({text("ab"), le<std::int32_t>(3)});
    const std::size_t n = 5;
    const Bytes expected = block(concat({hex("00"), le<std::uint64_t>(1), le<std::int32_t>(1), le<std::int32_t>(1),
                                         le<std::uint64_t>(1), le<std::int32_t>(8), text("Greet"),
                                         le<std::int32_t>(24 + n), arguments}));
    const Bytes sent = transport->takeSent();
    EXPECT_EQ(sent, expected);
    // Fatal on a mismatch, because the checks below index the block up to byte 57.
    ASSERT_EQ(sent.size(), 57 + n + arguments.size()) << "L = 57 + n + the argument bytes";
    EXPECT_EQ(sent[16], 0) << "null flag at 16";
    EXPECT_EQ(sent[17], 1) << "type index 1 at 17";
    EXPECT_EQ(sent[33], 1) << "transaction at 33";
    // The name's characters start after the 16-byte block head, 29 bytes of fixed fields and the
    // 8-byte name length: 16 + 29 + 8 = 53.
    EXPECT_EQ(std::memcmp(sent.data() + 53, "Greet", n), 0) << "name at 53";
}

// The numbering rule is a static function with the pending test passed in, so the wrap-around can
// be tried without making 2^64 calls.
TEST(Endpoint, NumbersTransactionsAfterTheLastAndSkipsAllOnesAndPendingNumbers)
{
    struct Case
    {
        const char* why;
        std::uint64_t last;
        std::set<std::uint64_t> pending;
        std::uint64_t expected;
    };
    // The last case traced: after UINT64_MAX - 1 comes all ones, which is reserved, then the count
    // wraps to 0 and 1, both pending, and stops at 2. The pending 3 is never reached. Zero is an
    // ordinary number after a wrap, although a new endpoint starts at 1.
    const std::vector<Case> cases = {
        {"a new endpoint starts at 1", 0, {}, 1},
        {"the next number", 41, {}, 42},
        {"a pending number is skipped", 4, {5, 6}, 7},
        {"all ones means no transaction", UINT64_MAX - 1, {}, 0},
        {"after the wrap pending numbers are skipped", UINT64_MAX - 1, {0, 1, 3}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(Endpoint::nextTransaction(c.last, [&](std::uint64_t number) { return c.pending.count(number) != 0; }),
                  c.expected);
    }
}

// Covers both ends of a call on a connection that cannot receive: no answer can ever complete it,
// so queueing must, and a failure to queue must still reach the caller.
TEST(Endpoint, CompletesASendOnlyCallOnceQueuedAndFailsItWithBrokenTransportWhenItCannotBeSent)
{
    auto transport = std::make_shared<MemoryNetworkTransport>();
    transport->receives = false;
    auto endpoint = std::make_shared<Endpoint>(transport);
    FailureLog failures;
    failures.attachTo(*endpoint);

    auto sent = endpoint->asynchronousRemoteCall<Touch>();
    // A wait of zero, made before pump runs, shows that queueing alone completed the call.
    EXPECT_EQ(sent.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(outcomeOf(sent), "value");
    pump(*transport, *endpoint);
    const auto blocks = parseBlocks(transport->takeSent());
    ASSERT_EQ(blocks.size(), 1u);
    // Nothing will be matched to an answer, so the block carries the reserved number instead of
    // using one up.
    EXPECT_EQ(blocks[0].transaction, Transport::noTransaction);
    EXPECT_EQ(blocks[0].name, "Touch");

    // On a closed transport the block cannot be queued. The error then arrives twice, through the
    // future and through the failure handler, and the call itself does not throw.
    transport->close();
    auto lost = endpoint->asynchronousRemoteCall<Touch>();
    EXPECT_EQ(outcomeOf(lost), "BrokenTransport: RPC connection failed.");
    EXPECT_EQ(failures.texts(), std::vector<std::string>{"RPC connection failed."});
}

TEST(Endpoint, FailsACallThatCannotBeSentAndForgetsIt)
{
    auto transport = std::make_shared<MemoryNetworkTransport>();
    transport->close();
    auto endpoint = std::make_shared<Endpoint>(transport);
    FailureLog failures;
    failures.attachTo(*endpoint);
    auto call = endpoint->asynchronousRemoteCall<Echo>(1);
    EXPECT_EQ(outcomeOf(call), "BrokenTransport: RPC connection failed.");
    EXPECT_EQ(failures.texts(), std::vector<std::string>{"RPC connection failed."});

    // Answers transaction 1, the number the failed call would have had as the first of this
    // endpoint. Were it still registered, the answer would complete its promise a second time
    // instead of being reported as unmatched.
    transport->feed(block(concat({resultHead(2, 1), le<std::int32_t>(1)})));
    pump(*transport, *endpoint);
    EXPECT_EQ(failures.texts(), (std::vector<std::string>{"RPC connection failed.",
                                                          "RPC result does not match any previous invocation."}))
        << "the failed call is no longer pending";
}

// Runs each kind of answer through both call forms, since Promise and Answer complete through
// separate code and must agree.
TEST(Endpoint, TurnsEveryAnswerIntoTheCallsOutcome)
{
    struct Case
    {
        const char* why;
        Bytes answer; // for transaction 1
        std::string outcome;
        std::vector<std::string> failures;
        // False only where the answer ends the connection, which also ends the other pending call.
        bool staysOpen = true;
    };
    const std::string broken = "RPC connection failed.";
    // Exceptions sent as result objects reach only the caller, so their failure lists are empty.
    // Internal errors are also told to the failure handler, as is a value that cannot be read:
    // there an Echo result needs 4 bytes and the block holds 2.
    const std::vector<Case> cases = {
        {"a value", block(concat({resultHead(2, 1), le<std::int32_t>(77)})), "value", {}},
        {"an RPC error object", block(concat({resultHead(3, 1), hex("00"), le<std::uint64_t>(5), le<std::int32_t>(0),
                                              le<std::int32_t>(0)})),
         "BadFunctionCall: Bad RPC function call.", {}},
        {"an exception object no strategy reads",
         block(concat({resultHead(3, 1), hex("00"), le<std::uint64_t>(99), le<std::int32_t>(0), le<std::int32_t>(0)})),
         "UnknownException: Unknown exception type returned.", {}},
        {"an empty exception", block(concat({resultHead(3, 1), hex("01")})),
         "UnknownException: Unknown exception type returned.", {}},
        {"internal error 0 keeps the peer's text", internalError(1, 0, "disk full"), "InternalError: disk full",
         {"disk full"}},
        {"internal error 1 keeps the peer's text", internalError(1, 1, "odd"), "Exception: odd", {"odd"}},
        {"internal error 2 has its own text", internalError(1, 2, "x"),
         "UnknownPacketType: Type of RPC packet not known.", {"Type of RPC packet not known."}},
        {"internal error 3 has its own text", internalError(1, 3, "ignored"), "BadFunctionCall: Bad RPC function call.",
         {"Bad RPC function call."}},
        {"internal error 4 keeps the peer's text", internalError(1, 4, "'x' cannot be serialized."),
         "unknown_type: 'x' cannot be serialized.", {"'x' cannot be serialized."}},
        {"internal error 5 has its own text", internalError(1, 5, ""), "TransportTimeout: RPC connection timed out.",
         {"RPC connection timed out."}},
        {"internal error 6 breaks the connection and every pending call", internalError(1, 6, broken),
         "BrokenTransport: " + broken, {broken}, false},
        {"an unreadable value fails the call", block(concat({resultHead(2, 1), hex("01 02")})),
         "std::exception: Byte stream is limited to 2 bytes; trying to read 4 bytes.",
         {"Byte stream is limited to 2 bytes; trying to read 4 bytes."}},
    };
    // Each answer once for a call with a future and once for a waited call.
    for (const bool waited : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.why) + (waited ? ", waited call" : ""));
        auto transport = std::make_shared<MemoryNetworkTransport>();
        auto endpoint = std::make_shared<Endpoint>(transport);
        FailureLog failures;
        failures.attachTo(*endpoint);
        // Only one of these two is filled in each round; the other stays empty and must not be
        // touched.
        std::future<std::int32_t> call;
        std::shared_ptr<Endpoint::Answer<std::int32_t>> answer;
        if (waited)
            answer = endpoint->startRemoteCall<Echo>(77);
        else
            call = endpoint->asynchronousRemoteCall<Echo>(77);
        // This second call gets transaction 2, so an answer to transaction 1 can end it only by
        // breaking the whole connection.
        auto other = endpoint->asynchronousRemoteCall<Echo>(78);
        pump(*transport, *endpoint);
        transport->takeSent();

        transport->feed(c.answer);
        pump(*transport, *endpoint);
        // The outcome string says just "value" and taking the result uses it up, so the number is
        // checked here directly.
        if (waited && c.outcome == "value") {
            ASSERT_TRUE(answer->waitUntil(std::chrono::steady_clock::now() + patience));
            EXPECT_EQ(answer->take(), 77);
        } else {
            EXPECT_EQ(waited ? outcomeOf(answer) : outcomeOf(call), c.outcome);
        }
        // A break that ends two pending calls is still reported once, not once for each call.
        EXPECT_EQ(failures.texts(), c.failures);
        EXPECT_EQ(other.wait_for(std::chrono::seconds(0)) == std::future_status::ready, !c.staysOpen)
            << "only a break touches the other call";
        // The returned flag tells whether the connection still accepts blocks after the answer.
        EXPECT_EQ(endpoint->send([](vk::serialization::Archiver&) {}), c.staysOpen);
    }
}

// Both blocks arrive in one piece, so the unmatched one for transaction 9 must be skipped exactly
// to its end for the answer to transaction 1 to be read.
TEST(Endpoint, ReportsAResultForNoPendingCallAndSkipsIt)
{
    auto transport = std::make_shared<MemoryNetworkTransport>();
    auto endpoint = std::make_shared<Endpoint>(transport);
    FailureLog failures;
    failures.attachTo(*endpoint);
    auto call = endpoint->asynchronousRemoteCall<Echo>(5);
    transport->feed(concat({block(concat({resultHead(2, 9), le<std::int32_t>(1)})),
                            block(concat({resultHead(2, 1), le<std::int32_t>(5)}))}));
    pump(*transport, *endpoint);
    EXPECT_EQ(failures.texts(), std::vector<std::string>{"RPC result does not match any previous invocation."});
    ASSERT_EQ(call.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(call.get(), 5);
}

// A call the system refuses something it needs (a thread, a descriptor).
struct RefusedBySystem : Function<void()>
{
    std::string name() const override { return "RefusedBySystem"; }
};

// An endpoint and an executor, each on its own listening loop-back transport
// of one event driver, joined by a relay; calls run on a worker thread.
class EndpointAndExecutor : public testing::Test
{
protected:
    // Functions are registered and the worker runs before the transports are attached, so no
    // invocation can arrive ahead of what it needs.
    void SetUp() override
    {
        registry->registerFunction<Echo>([](std::int32_t value) { return value; });
        registry->registerFunction<Greet>([](const std::string& who, std::int32_t times) {
            std::string all;
            for (std::int32_t i = 0; i < times; ++i)
                all += who;
            return all;
        });
        registry->registerFunction<Touch>([this] { ++touches; });
        registry->registerFunction<Fail>([] { throw BadFunctionCall(); });
        registry->registerFunction<Crash>([] { throw std::runtime_error("boom"); });
        // EMFILE gives the error a system reason, which the failure test expects to find in the
        // caller's text.
        registry->registerFunction<RefusedBySystem>(
            [] { throw std::system_error(EMFILE, std::generic_category(), "accepting"); });
        worker.start([](std::function<void()> body) { return vk::SafeThread("rpc-test-worker", std::move(body)); });

        // Overrides the endpoint's default of 500 milliseconds, leaving slow test machines more
        // room before a call expires.
        executor->setTimeout(2000);
        endpoint->setTimeout(2000);
        failures.attachTo(*endpoint);
        driver->attach(executorTransport, executor);
        driver->attach(endpointTransport, endpoint);
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown.
        ASSERT_TRUE(executorTransport->isOpen());
        ASSERT_TRUE(endpointTransport->isOpen());
    }

    // The relay goes first, then the transports leave the driver, and the worker stops last, once
    // neither side is being served.
    void TearDown() override
    {
        relay.reset();
        driver->detach(endpointTransport);
        driver->detach(executorTransport);
        worker.stop();
    }

    // Both sides listen, so neither could reach the other alone; the relay connects to both ports.
    // The ports are read here because the transports are open only after SetUp.
    void connect()
    {
        relay = std::make_unique<LoopbackRelay>(endpointTransport->localPort(), executorTransport->localPort());
        ASSERT_TRUE(waitUntil([&] { return endpointTransport->isConnected() && executorTransport->isConnected(); }));
    }

    std::shared_ptr<Distribution::SocketNetworkTransportEventDriver> driver =
        std::make_shared<Distribution::SocketNetworkTransportEventDriver>();
    std::shared_ptr<Distribution::SocketBindOneNetworkTransport> executorTransport =
        std::make_shared<Distribution::SocketBindOneNetworkTransport>(0, 2000);
    std::shared_ptr<Distribution::SocketBindOneNetworkTransport> endpointTransport =
        std::make_shared<Distribution::SocketBindOneNetworkTransport>(0, 2000);
    // Queue and worker refer to each other. The queue gets the address of the worker declared
    // next, while the worker copies the queue pointer, so the queue must stay declared first.
    std::shared_ptr<OperationQueue> queue = std::make_shared<OperationQueue>(&worker);
    QueueingWorkerThread worker{queue};
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
    std::shared_ptr<Executor> executor = std::make_shared<Executor>(executorTransport, registry, queue);
    std::shared_ptr<Endpoint> endpoint = std::make_shared<Endpoint>(endpointTransport);
    std::unique_ptr<LoopbackRelay> relay;
    FailureLog failures;
    // Atomic because Touch runs on the worker thread while the test reads the count on its own.
    std::atomic<int> touches{0};
};

TEST_F(EndpointAndExecutor, AnswersCallsWithTheirValues)
{
    connect();
    auto echo = endpoint->asynchronousRemoteCall<Echo>(12345);
    auto greet = endpoint->asynchronousRemoteCall<Greet>(std::string("ab"), 3);
    auto touch = endpoint->asynchronousRemoteCall<Touch>();
    ASSERT_EQ(echo.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(echo.get(), 12345);
    ASSERT_EQ(greet.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(greet.get(), "ababab");
    // Waiting for the outcome first guarantees that the function has run before its count is read.
    EXPECT_EQ(outcomeOf(touch), "value");
    EXPECT_EQ(touches.load(), 1);
    EXPECT_NE(executor->lastInvocationTime(), 0);
    EXPECT_EQ(failures.texts(), std::vector<std::string>{});
}

// Here the test thread takes over reading the connection for a while, then hands it back to the
// driver.
TEST_F(EndpointAndExecutor, ACallerReadsItsOwnAnswersUntilDoneOrTheDeadlineAndLeavesTheRestToTheDriver)
{
    connect();
    using namespace std::chrono_literals;
    const auto ready = [](auto& future) { return future.wait_for(0s) == std::future_status::ready; };
    auto first = endpoint->asynchronousRemoteCall<Echo>(1);
    auto second = endpoint->asynchronousRemoteCall<Greet>(std::string("x"), 2);
    // Waits only for the second call. The first was sent earlier, so its answer is handled before
    // the condition can come true.
    endpoint->receiveUntil([&] { return ready(second); }, std::chrono::steady_clock::now() + patience);
    ASSERT_TRUE(ready(first)) << "the answers before the awaited one are handled on the way";
    ASSERT_TRUE(ready(second));
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(second.get(), "xx");

    // Nothing comes: the wait ends at the deadline, and the driver serves
    // the connection again afterwards.
    const auto start = std::chrono::steady_clock::now();
    // The condition is never true, so only the deadline can end this wait.
    endpoint->receiveUntil([] { return false; }, start + 50ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    // Nobody calls receiveUntil for this one; its answer shows that the driver is reading again.
    auto third = endpoint->asynchronousRemoteCall<Echo>(3);
    ASSERT_EQ(third.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(third.get(), 3);
    EXPECT_EQ(failures.texts(), std::vector<std::string>{});
}

// Follows errors from the place they are thrown on the executor's side to what the caller's future
// and failure handler see.
TEST_F(EndpointAndExecutor, AnswersFailedCallsWithTheErrorsTheCallerCanRead)
{
    connect();
    struct Case
    {
        const char* why;
        std::function<std::future<void>()> call;
        std::string outcome;
        std::vector<std::string> failures; // heard by the caller's failure handler
    };
    // The type's name is asked for at run time, since its spelling may differ between platforms.
    const std::string unserializable =
        std::string("\'")
            .append(vk::serialization::typeName(typeid(std::exception_ptr)))
            .append("' cannot be serialized.");
    // Only the last case has no failure report: its error is sent as the call's result, while the
    // others come back as internal errors.
    const std::vector<Case> cases = {
        {"an unregistered name is an internal error",
         [&] { return endpoint->asynchronousRemoteCall<Missing>(1); }, "BadFunctionCall: Bad RPC function call.",
         {"Bad RPC function call."}},
        {"an exception no strategy knows loses its text",
         [&] { return endpoint->asynchronousRemoteCall<Crash>(); }, "unknown_type: " + unserializable,
         {unserializable}},
        {"a system error keeps its reason",
         [&] { return endpoint->asynchronousRemoteCall<RefusedBySystem>(); },
         "InternalError: accepting: Too many open files", {"accepting: Too many open files"}},
        {"an RPC error thrown by the function travels as itself",
         [&] { return endpoint->asynchronousRemoteCall<Fail>(); }, "BadFunctionCall: Bad RPC function call.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The log keeps growing over the cases, so each one compares only the entries added after
        // this count.
        const std::size_t before = failures.texts().size();
        auto call = c.call();
        EXPECT_EQ(outcomeOf(call), c.outcome);
        const auto all = failures.texts();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.failures);
    }
    auto echo = endpoint->asynchronousRemoteCall<Echo>(9);
    ASSERT_EQ(echo.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(echo.get(), 9) << "the connection goes on";
}

// A peer that reads the endpoint's blocks and never answers.
class EndpointWithSilentPeer : public testing::Test
{
protected:
    void SetUp() override
    {
        failures.attachTo(*endpoint);
        driver->attach(transport, endpoint);
        ASSERT_TRUE(transport->isOpen());
        peer = std::make_unique<LoopbackClient>(transport->localPort());
        ASSERT_TRUE(peer->isConnected());
        // The client's side may be connected before the driver has accepted it, so the transport's
        // own view is awaited too.
        ASSERT_TRUE(waitUntil([&] { return transport->isConnected(); }));
    }

    void TearDown() override { driver->detach(transport); }

    // The transaction of the next block the peer receives.
    std::uint64_t nextTransaction()
    {
        // The first 8 bytes of the 16-byte head hold the length of the whole block, head included,
        // so length - 16 bytes remain.
        const std::string head = peer->receive(16);
        if (head.size() != 16)
            return 0;
        std::uint64_t length;
        std::memcpy(&length, head.data(), 8);
        const std::string body = peer->receive(length - 16);
        // The transaction sits at byte 33 of the block, which is 17 in the body, and ends at 17 +
        // 8 = 25. A shorter body yields 0, a number these tests never expect.
        if (body.size() < 25)
            return 0;
        std::uint64_t transaction;
        std::memcpy(&transaction, body.data() + 33 - 16, 8);
        return transaction;
    }

    std::shared_ptr<Distribution::SocketNetworkTransportEventDriver> driver =
        std::make_shared<Distribution::SocketNetworkTransportEventDriver>();
    std::shared_ptr<Distribution::SocketBindOneNetworkTransport> transport =
        std::make_shared<Distribution::SocketBindOneNetworkTransport>(0, 2000);
    std::shared_ptr<Endpoint> endpoint = std::make_shared<Endpoint>(transport);
    std::unique_ptr<LoopbackClient> peer;
    FailureLog failures;
};

// The void call is numbered like the others: on a connection that can receive, it too waits for an
// answer.
TEST_F(EndpointWithSilentPeer, NumbersCallsFromOne)
{
    auto first = endpoint->asynchronousRemoteCall<Echo>(1);
    auto second = endpoint->asynchronousRemoteCall<Echo>(2);
    auto third = endpoint->asynchronousRemoteCall<Touch>();
    EXPECT_EQ(nextTransaction(), 1u);
    EXPECT_EQ(nextTransaction(), 2u);
    EXPECT_EQ(nextTransaction(), 3u);
}

TEST_F(EndpointWithSilentPeer, FailsACallOlderThanTheTimeout)
{
    // Set before the calls are made, so both are judged by the short limit from the start.
    endpoint->setTimeout(100);
    const auto start = std::chrono::steady_clock::now();
    auto call = endpoint->asynchronousRemoteCall<Echo>(1);
    auto waited = endpoint->startRemoteCall<Echo>(2);
    EXPECT_EQ(outcomeOf(call), "TransportTimeout: RPC connection timed out.");
    EXPECT_EQ(outcomeOf(waited), "TransportTimeout: RPC connection timed out.");
    // The clock was read before either call was created, so neither may have expired sooner than
    // its full 100 milliseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // One report for each expired call, unlike a broken connection, which is reported once.
    EXPECT_EQ(failures.texts(), (std::vector<std::string>{"RPC connection timed out.", "RPC connection timed out."}));
    EXPECT_EQ(nextTransaction(), 1u) << "the calls were sent";
    EXPECT_EQ(nextTransaction(), 2u);
}

TEST_F(EndpointWithSilentPeer, AbortsPendingCallsWhenDestroyedWithoutTellingTheFailureHandler)
{
    auto first = endpoint->asynchronousRemoteCall<Echo>(1);
    auto second = endpoint->asynchronousRemoteCall<Touch>();
    auto waited = endpoint->startRemoteCall<Echo>(3);
    EXPECT_EQ(nextTransaction(), 1u);
    // The driver was given a shared pointer to the endpoint. Detaching first lets the reset below
    // drop the last owner and run the destructor here. TearDown detaches the same transport again.
    driver->detach(transport);
    endpoint.reset();
    // The futures and the answer outlive the endpoint, so its abort can still be read from them.
    EXPECT_EQ(outcomeOf(first), "InvocationAborted: RPC invocation was aborted.");
    EXPECT_EQ(outcomeOf(second), "InvocationAborted: RPC invocation was aborted.");
    EXPECT_EQ(outcomeOf(waited), "InvocationAborted: RPC invocation was aborted.");
    EXPECT_EQ(failures.texts(), std::vector<std::string>{});
}

} // namespace
} // namespace Rpc
