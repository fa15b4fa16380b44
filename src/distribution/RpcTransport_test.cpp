/*
 * Checks the block layout and the error handling of the RPC layer from the called side. The tests
 * build by hand the bytes a peer would send, feed them to an Executor over a memory transport or a
 * socket port, and compare the answers, failure texts and event log lines with expected ones. A
 * received call stops on an OperationQueue until the test runs it, so the test itself decides
 * whether an answer is written before or after a peer leaves. Hence the recurring order: feed,
 * process events, run the queued operation, process events again, then look at what was sent.
 */
#include "distribution/RpcTransport.h"

#include "distribution/OperationQueue.h"
#include "distribution/RpcEndpoint.h"
#include "distribution/RpcErrors.h"
#include "distribution/RpcExecutor.h"
#include "distribution/RpcPackets.h"
#include "distribution/RpcRegistry.h"
#include "distribution/SocketBindOneNetworkTransport.h"
#include "distribution/SocketRoundRobinNetworkTransport.h"
#include "distribution/testing/RpcTestSupport.h"
#include "vk/serialization/testing/ArchiveTesting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Rpc {
namespace {

using namespace Testing;
using archive_test::concat;
using archive_test::hex;
using archive_test::le;

constexpr std::uint64_t none = Transport::noTransaction;

// A string travels as a uint64 byte count followed by its bytes without a terminator, so "Echo"
// takes 8 + 4 = 12 bytes.
Bytes text(const std::string& value)
{
    return concat({le<std::uint64_t>(value.size()), Bytes(value.begin(), value.end())});
}

// Null flag, Invocation {transaction, name}, then the argument bytes.
Bytes invocationBody(std::uint64_t transaction, const std::string& name, const Bytes& arguments)
{
    // Each object opens with an int32 version and closes with an int32 count of the bytes between
    // the two. The inner object holds only the transaction, hence 8. The outer one holds 4 + 8 + 4
    // for the inner object and 8 + n for the name, hence 24 + n. The arguments lie behind that
    // count, outside the packet.
    return concat({hex("00"), le<std::uint64_t>(1), le<std::int32_t>(1), le<std::int32_t>(1),
                   le<std::uint64_t>(transaction), le<std::int32_t>(8), text(name),
                   le<std::int32_t>(static_cast<std::int32_t>(24 + name.size())), arguments});
}

// Null flag, then a ResultValue (2) or ResultException (3) packet.
Bytes resultHead(std::uint64_t typeIndex, std::uint64_t transaction)
{
    // Three nested objects, so three versions in front and three closing counts behind: 8 for the
    // transaction, 4 + 8 + 4 = 16 around it, 4 + 16 + 4 = 24 around that. The head is 41 bytes
    // long; with the two length words before it, the payload starts at offset 57.
    return concat({hex("00"), le(typeIndex), le<std::int32_t>(1), le<std::int32_t>(1), le<std::int32_t>(1),
                   le(transaction), le<std::int32_t>(8), le<std::int32_t>(16), le<std::int32_t>(24)});
}

// The body of a ResultInternalError, type index 4. Its outermost count covers the 24 bytes of the
// nested objects, an int32, the error byte and the text with its 8-byte count: 24 + 4 + 1 + 8 + m
// = 37 + m.
Bytes internalErrorBody(std::uint64_t transaction, std::uint8_t errorType, const std::string& message)
{
    return concat({hex("00"), le<std::uint64_t>(4), le<std::int32_t>(1), le<std::int32_t>(1), le<std::int32_t>(1),
                   le(transaction), le<std::int32_t>(8), le<std::int32_t>(16), le<std::int32_t>(0),
                   Bytes{errorType}, text(message), le<std::int32_t>(static_cast<std::int32_t>(37 + message.size()))});
}

// The text sent when no strategy can write an exception. The type's name is asked for at run time
// because it differs between standard libraries; its length, and so the length of the expected
// block, differs with it.
std::string cannotBeSerialized()
{
    return std::string("\'")
            .append(vk::serialization::typeName(typeid(std::exception_ptr)))
            .append("' cannot be serialized.");
}

// An executor over the memory transport; its calls run when the test says so.
class ExecutorOnMemory : public testing::Test
{
protected:
    // The functions cover the ways a call can end: Echo and Greet return values, Fail throws an
    // error that the strategies can carry to the caller, and Crash throws one that they cannot.
    // The short time-out keeps tests with incomplete blocks quick.
    void SetUp() override
    {
        registry->registerFunction<Echo>([](std::int32_t value) { return value; });
        registry->registerFunction<Greet>([](const std::string& who, std::int32_t times) {
            std::string all;
            for (std::int32_t i = 0; i < times; ++i)
                all += "hi " + who;
            return all;
        });
        registry->registerFunction<Fail>([] { throw BadFunctionCall(); });
        registry->registerFunction<Crash>([] { throw std::runtime_error("boom"); });
        executor->setTimeout(50);
        failures.attachTo(*executor);
    }

    // Receives what was fed, runs the queued calls and sends their answers.
    std::vector<SentBlock> serve()
    {
        // The second pump may also take calls that the first one had to leave unread because of
        // the pending limit. Those are answered by the next serve(), not by this one.
        pump(*transport, *executor);
        while (auto operation = queue->dequeueRunnableOperation())
            operation();
        pump(*transport, *executor);
        return parseBlocks(transport->takeSent());
    }

    // The declaration order matters: the executor's initializer uses the transport, the registry
    // and the queue, so they have to be declared before it.
    std::shared_ptr<MemoryNetworkTransport> transport = std::make_shared<MemoryNetworkTransport>();
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
    std::shared_ptr<OperationQueue> queue = std::make_shared<OperationQueue>(nullptr);
    std::shared_ptr<Executor> executor = std::make_shared<Executor>(transport, registry, queue);
    FailureLog failures;
};

// Compares the parsed answers of one executor with expected blocks written out by hand. The four
// calls can share the connection because none of these errors breaks it.
TEST_F(ExecutorOnMemory, WritesResultBlocksAtTheFixedOffsets)
{
    struct Case
    {
        const char* why;
        Bytes invocation;
        Bytes expected;
    };
    // Despite the variable's name, this is not the text of the exception thrown by Crash. The
    // caller receives the complaint that the exception could not be serialized.
    const std::string boom = cannotBeSerialized();
    const std::vector<Case> cases = {
        {"a value follows the ResultValue at 57", invocationBody(3, "Echo", le<std::int32_t>(7)),
         block(concat({resultHead(2, 3), le<std::int32_t>(7)}))},
        {"an RPC error travels as index 5 with an empty version-0 object, L = 74", invocationBody(4, "Fail", {}),
         block(concat({resultHead(3, 4), hex("00"), le<std::uint64_t>(5), le<std::int32_t>(0), le<std::int32_t>(0)}))},
        {"an unregistered name is ErrorType 3 without text, L = 70", invocationBody(5, "Missing", le<std::int32_t>(1)),
         block(internalErrorBody(5, 3, ""))},
        {"an exception no strategy knows is ErrorType 4, L = 70 + m", invocationBody(6, "Crash", {}),
         block(internalErrorBody(6, 4, boom))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        transport->feed(block(c.invocation));
        EXPECT_EQ(serve(), parseBlocks(c.expected));
        EXPECT_EQ(transport->takeSent(), Bytes{});
    }
    // Checks the hand-built blocks themselves: 16 for the length words, 41 for the head, then a
    // null flag, a type index and two int32 (1 + 8 + 4 + 4 = 17) give 74. An internal error has 54
    // + m bytes of body, which gives 70 + m.
    EXPECT_EQ(block(concat({resultHead(3, 4), hex("00"), le<std::uint64_t>(5), le<std::int32_t>(0),
                            le<std::int32_t>(0)}))
                  .size(),
              74u);
    EXPECT_EQ(block(internalErrorBody(6, 4, boom)).size(), 70 + boom.size());
}

// The rule under test: if the length words are unusable, a block does not arrive in full or the
// peer reports a broken transport, the connection ends. If only the content of a complete block is
// bad, its length still tells where the next block starts, so the error is answered and reading
// goes on.
TEST_F(ExecutorOnMemory, KeepsTheStreamInStepOrBreaksItAsTheBlockDeserves)
{
    struct Expected
    {
        std::uint64_t typeIndex;
        std::uint64_t transaction;
        // -1 stands for an answer that is not an internal error and so carries no error type.
        int errorType;
        // Only the beginning of the text is compared, so an empty string here matches any text.
        std::string textStart;
    };
    struct Case
    {
        const char* why;
        Bytes bytes;
        std::vector<Expected> answers;
        std::vector<std::string> failures;
        bool staysOpen;
    };
    const std::string broken = "RPC connection failed.";
    const std::string unknownPacket =
        std::string("\'")
            .append(vk::serialization::typeName(typeid(Transport::Packet)))
            .append("' cannot be deserialized.");
    const Bytes echo = invocationBody(2, "Echo", le<std::int32_t>(5));
    // The transaction in an answer shows how far reading got. The forged name count of 2^40 fails
    // with 2 bytes left, while the packet is still incomplete, so the answer names no transaction
    // although 6 had already passed. The count of 2^50 inside the arguments fails after the packet
    // was read, so the answer names transaction 7.
    const std::vector<Case> cases = {
        {"unequal length words", concat({le<std::uint64_t>(60), le<std::uint64_t>(61), echo}),
         {{4, none, 6, broken}}, {broken}, false},
        {"a length below 16", concat({le<std::uint64_t>(8), le<std::uint64_t>(8), echo}),
         {{4, none, 6, broken}}, {broken}, false},
        {"a length the limit cannot hold", concat({le(UINT64_MAX), le(UINT64_MAX), echo}),
         {{4, none, 6, broken}}, {broken}, false},
        {"a length above the 64 MiB maximum, before its body came",
         concat({le<std::uint64_t>((64 << 20) + 1), le<std::uint64_t>((64 << 20) + 1)}),
         {{4, none, 6, broken}}, {broken}, false},
        {"a length that never arrives: the read times out",
         concat({le<std::uint64_t>(1000), le<std::uint64_t>(1000), hex("00 01")}),
         {{4, none, 6, broken}}, {broken}, false},
        {"a ResultInternalError 6 from the peer", block(internalErrorBody(8, 6, broken)),
         {{4, 8, 6, broken}}, {broken}, false},
        {"null flag 1: skipped whole", block(concat({hex("01"), le<std::uint64_t>(1), hex("aa bb cc")})),
         {{4, none, 2, "Type of RPC packet not known."}}, {}, true},
        {"a type index no strategy reads", block(concat({hex("00"), le<std::uint64_t>(77), hex("aa bb")})),
         {{4, none, 4, unknownPacket}}, {}, true},
        {"an unregistered name", block(invocationBody(3, "Missing", le<std::int32_t>(1))),
         {{4, 3, 3, ""}}, {}, true},
        {"a handler that reads fewer bytes than the block holds",
         block(invocationBody(4, "Echo", concat({le<std::int32_t>(7), hex("de ad be ef")}))),
         {{2, 4, -1, ""}}, {}, true},
        {"arguments beyond the block's end fail on the limit", block(invocationBody(5, "Echo", {})),
         {{4, 5, 0, "Byte stream is limited to 0 bytes; trying to read 4 bytes."}}, {}, true},
        {"a forged name count fails on the limit before anything is allocated",
         block(concat({hex("00"), le<std::uint64_t>(1), le<std::int32_t>(1), le<std::int32_t>(1),
                       le<std::uint64_t>(6), le<std::int32_t>(8), le<std::uint64_t>(1ull << 40), hex("45 63")})),
         {{4, none, 0, "Byte stream is limited to 2 bytes; trying to read 1099511627776 bytes."}}, {}, true},
        {"a forged string count inside the arguments",
         block(invocationBody(7, "Greet", concat({le<std::uint64_t>(1ull << 50), hex("61")}))),
         {{4, 7, 0, "Byte stream is limited to 1 bytes; trying to read 1125899906842624 bytes."}}, {}, true},
    };
    const Bytes next = block(invocationBody(9, "Echo", le<std::int32_t>(42)));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case needs a transport and an executor of its own, because a broken connection
        // cannot be used again. Registry and queue are shared with the fixture; the loop below
        // empties the queue before the next case.
        auto memory = std::make_shared<MemoryNetworkTransport>();
        auto fresh = std::make_shared<Executor>(memory, registry, queue);
        fresh->setTimeout(50);
        FailureLog log;
        log.attachTo(*fresh);

        // A well-formed call follows directly behind the bad block. It can be answered with 42
        // only if the bad block was skipped exactly to its end.
        memory->feed(c.staysOpen ? concat({c.bytes, next}) : c.bytes);
        pump(*memory, *fresh);
        while (auto operation = queue->dequeueRunnableOperation())
            operation();
        pump(*memory, *fresh);
        const auto answers = parseBlocks(memory->takeSent());

        ASSERT_EQ(answers.size(), c.answers.size() + (c.staysOpen ? 1 : 0));
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            EXPECT_EQ(answers[i].typeIndex, c.answers[i].typeIndex);
            EXPECT_EQ(answers[i].transaction, c.answers[i].transaction);
            EXPECT_EQ(answers[i].errorType, c.answers[i].errorType);
            EXPECT_EQ(answers[i].text.substr(0, c.answers[i].textStart.size()), c.answers[i].textStart);
        }
        EXPECT_EQ(log.texts(), c.failures);
        // An empty writer is enough to ask whether the connection is still usable: send() returns
        // false once it is broken.
        EXPECT_EQ(fresh->send([](vk::serialization::Archiver&) {}), c.staysOpen);
        if (c.staysOpen) {
            EXPECT_EQ(answers.back().transaction, 9u) << "the next block is read in step";
            EXPECT_EQ(answers.back().afterPacket, le<std::int32_t>(42));
            EXPECT_EQ(memory->unreadBytes(), 0u);
        } else {
            // A break may leave part of the block unread, so the check below compares with this
            // amount instead of zero.
            const std::size_t unread = memory->unreadBytes();
            memory->feed(next);
            pump(*memory, *fresh);
            EXPECT_EQ(memory->unreadBytes(), unread + next.size()) << "a broken connection reads nothing more";
            // A true result would make a driver call again at once, and it would spin for ever on
            // bytes that nobody is going to read.
            EXPECT_FALSE(memory->processEvents(*fresh)) << "its unread bytes are no work to poll for";
            EXPECT_EQ(parseBlocks(memory->takeSent()).size(), 0u);
        }
    }
}

// A class no strategy knows, seen through a base pointer.
struct Unregistered
{
    // The virtual destructor makes the class polymorphic, so an object can be of another type than
    // the pointer it is written through.
    virtual ~Unregistered() = default;
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver&) const {}
};
struct DerivedUnregistered : Unregistered
{
};

// A block is encoded in full before it reaches the network transport. A writer that throws halfway
// therefore leaves no partial block behind, which would put the peer out of step.
TEST_F(ExecutorOnMemory, AWriterThatCannotBeMeasuredQueuesNothing)
{
    std::shared_ptr<Unregistered> object = std::make_shared<DerivedUnregistered>();
    // One byte is written before the failing object, so the exception comes when the block has
    // already been started.
    EXPECT_THROW(executor->send([object](vk::serialization::Archiver& archiver) {
        archiver.writeUInt8(0);
        vk::serialization::write(archiver, object);
    }),
                 vk::serialization::unknown_type);
    pump(*transport, *executor);
    EXPECT_EQ(transport->flushes(), 0);
    EXPECT_TRUE(executor->send([](vk::serialization::Archiver&) {})) << "the connection is still usable";
}

// A departed peer is reported to the failure handler, but the transport stays usable, because a
// port can go on to serve another peer.
TEST(Transport, ReportsAClosedPeerWithoutBreakingTheConnection)
{
    auto transport = std::make_shared<MemoryNetworkTransport>();
    auto executor = std::make_shared<Executor>(transport, std::make_shared<Registry>(), nullptr);
    FailureLog failures;
    failures.attachTo(*executor);
    executor->connectionClosed(*transport);
    EXPECT_EQ(failures.texts(), std::vector<std::string>{"RPC connection closed."});
    EXPECT_TRUE(executor->send([](vk::serialization::Archiver&) {}));
}

// Echo is registered here, so the failure comes from the absent queue and not from an unknown
// name. The answer still carries transaction 12, since the packet had been read by then, and the
// call still counts for lastInvocationTime().
TEST(Transport, AnExecutorWithoutAQueueBreaksTheConnectionOnACall)
{
    auto transport = std::make_shared<MemoryNetworkTransport>();
    auto registry = std::make_shared<Registry>();
    registry->registerFunction<Echo>([](std::int32_t value) { return value; });
    auto executor = std::make_shared<Executor>(transport, registry, nullptr);
    FailureLog failures;
    failures.attachTo(*executor);
    transport->feed(block(invocationBody(12, "Echo", le<std::int32_t>(1))));
    pump(*transport, *executor);
    const auto answers = parseBlocks(transport->takeSent());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].errorType, 6);
    EXPECT_EQ(answers[0].transaction, 12u);
    EXPECT_EQ(failures.texts(), std::vector<std::string>{"RPC connection failed."});
    EXPECT_NE(executor->lastInvocationTime(), 0);
}

// The lines a transport writes to its event log.
std::shared_ptr<std::vector<std::string>> recordEvents(EventDrivenNetworkTransport& transport)
{
    // The vector is shared with the callback held by the transport, so it stays valid whichever of
    // the two goes first.
    auto lines = std::make_shared<std::vector<std::string>>();
    transport.setEventLog([lines](const std::string& line) { lines->push_back(line); });
    return lines;
}

// The limit is inclusive and counts the length words. An Echo call is 16 + 45 + 4 = 65 bytes long
// and passes with a limit of 65; the same call with one more argument byte is 66 long and breaks
// the connection.
TEST_F(ExecutorOnMemory, ABlockLongerThanTheMaximumBreaksTheConnectionAndSaysWhy)
{
    const auto events = recordEvents(*transport);
    const Bytes fits = block(invocationBody(1, "Echo", le<std::int32_t>(3)));
    executor->setMaximumBlockLength(fits.size());
    transport->feed(fits);
    ASSERT_EQ(serve().size(), 1u) << "a block of exactly the maximum is served";

    transport->feed(block(invocationBody(2, "Echo", concat({le<std::int32_t>(3), hex("00")}))));
    const auto answers = serve();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].errorType, 6);
    EXPECT_EQ(failures.texts(), std::vector<std::string>{"RPC connection failed."});
    EXPECT_EQ(*events, std::vector<std::string>{"Connection broken: block of " + std::to_string(fits.size() + 1)
                                                + " bytes exceeds the limit of " + std::to_string(fits.size())
                                                + " bytes."});
}

TEST_F(ExecutorOnMemory, TakesNoFurtherCallWhileEarlierOnesAreUnansweredBeyondTheLimit)
{
    const auto events = recordEvents(*transport);
    // With a limit of one byte a single unanswered call is enough to stop reading, so the calls
    // are taken strictly one at a time.
    executor->setMaximumPendingBytes(1);
    const Bytes call = block(invocationBody(1, "Echo", le<std::int32_t>(3)));
    transport->feed(concat({call, call, call}));

    EXPECT_FALSE(transport->processEvents(*executor)) << "waiting for an answer is no work to poll for";
    EXPECT_EQ(transport->unreadBytes(), 2 * call.size()) << "the first call is taken, the others wait";
    transport->processEvents(*executor);
    EXPECT_EQ(transport->unreadBytes(), 2 * call.size());
    EXPECT_EQ(events->size(), 1u) << "the pause is logged once";

    // Each answer lets the next call in; all three are answered in the end.
    std::size_t answered = 0;
    // Each round answers the call taken earlier and, with the way free again, takes the next, so
    // three rounds should do. The bound of 10 turns a stuck connection into a failed test instead
    // of an endless loop.
    for (int round = 0; round < 10 && answered < 3; ++round)
        answered += serve().size();
    EXPECT_EQ(answered, 3u);
    EXPECT_EQ(transport->unreadBytes(), 0u);
    EXPECT_EQ(events->size(), 1u);
    EXPECT_TRUE(failures.texts().empty());
}

TEST_F(ExecutorOnMemory, DroppedCallsNoLongerCountAsPending)
{
    executor->setMaximumPendingBytes(1);
    const Bytes call = block(invocationBody(1, "Echo", le<std::int32_t>(3)));
    transport->feed(concat({call, call}));
    pump(*transport, *executor);
    ASSERT_EQ(transport->unreadBytes(), call.size());
    // Drops the queued call without running it, so no answer will ever release its bytes. They
    // have to be released by the drop itself, or the second call would never be read.
    queue->removeOperations(queue.get());
    pump(*transport, *executor);
    EXPECT_EQ(transport->unreadBytes(), 0u) << "the dropped call freed the way";
}

// A memory stream that waits as a socket would and counts the waits.
class WaitingMemoryTransport : public MemoryNetworkTransport
{
public:
    // Returns false at once when the peer has gone, and otherwise sleeps for the whole limit and
    // returns true although nothing arrived. True therefore promises no bytes; the reader has to
    // try again and watch its own deadline.
    bool waitForBytes(std::chrono::milliseconds limit) override
    {
        ++waits;
        if (peerGone)
            return false;
        std::this_thread::sleep_for(limit);
        return true;
    }

    std::size_t read(void* buffer, std::size_t size) override
    {
        ++reads;
        return MemoryNetworkTransport::read(buffer, size);
    }

    // This name appears in the log line about the break, which on the plain memory transport says
    // only "Connection broken".
    std::string peerName() const override { return "192.0.2.7:4000"; }

    bool peerGone = false;
    int waits = 0;
    int reads = 0;
};

TEST(Transport, AStalledBlockIsWaitedForInsteadOfReadAgainAndAgain)
{
    struct Case
    {
        const char* why;
        bool peerGone;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"the peer stays silent: one wait until the read's time-out", false, "no byte of the block within 50 ms"},
        {"the peer has gone: no waiting at all", true, "the peer closed the connection in the middle of a block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto transport = std::make_shared<WaitingMemoryTransport>();
        transport->peerGone = c.peerGone;
        const auto events = recordEvents(*transport);
        auto executor = std::make_shared<Executor>(transport, std::make_shared<Registry>(), nullptr);
        executor->setTimeout(50);
        FailureLog failures;
        failures.attachTo(*executor);

        // The block claims 1000 bytes but only 17 come: both length words and one byte of the
        // body. The reader is thus stuck in the middle of a block.
        transport->feed(concat({le<std::uint64_t>(1000), le<std::uint64_t>(1000), hex("00")}));
        pump(*transport, *executor);
        EXPECT_GE(transport->waits, 1);
        // The bound leaves room for the reads of the bytes that are there and a few empty ones. A
        // reader that polled without waiting would run far past it within 50 ms.
        EXPECT_LE(transport->reads, 8) << "each read that found nothing waited";
        EXPECT_EQ(failures.texts(), std::vector<std::string>{"RPC connection failed."});
        EXPECT_EQ(*events, std::vector<std::string>{"Connection from 192.0.2.7:4000 broken: " + c.cause + "."});
    }
}

// Built from the whole range, so zero bytes are kept; nearly every block contains some, the null
// flag among them.
std::string wireText(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// An executor of Echo and Crash on a port, its calls left on a queue so that
// a test answers them when it chooses.
template <class Port>
struct QueuedExecutor
{
    // The tests unpack these members by position with a structured binding, so their number, order
    // and public access have to match the names listed there.
    std::shared_ptr<Port> transport = std::make_shared<Port>(0, 2000);
    std::shared_ptr<OperationQueue> queue = std::make_shared<OperationQueue>(nullptr);
    std::shared_ptr<Executor> executor;
    FailureLog failures;

    QueuedExecutor()
    {
        transport->open();
        auto registry = std::make_shared<Registry>();
        registry->registerFunction<Echo>([](std::int32_t value) { return value; });
        registry->registerFunction<Crash>([] { throw std::runtime_error("boom"); });
        executor = std::make_shared<Executor>(transport, registry, queue);
        failures.attachTo(*executor);
    }
};

// Only one peer at a time holds this port, and the next can be accepted while a call of the
// previous one is still unanswered. Each answer names the connection its call came from, so the
// late one must be dropped instead of going to whoever is connected now.
TEST(Executor, AnAnswerToAPeerThatLeftNeverReachesTheNextPeerOfTheBindOnePort)
{
    using Distribution::Testing::ManualDriver;
    using Distribution::Testing::offerPeer;
    struct Case
    {
        const char* why;
        std::string lateCall;
        bool noticedBeforeTheAnswer; // the handler heard of the departure first
    };
    const std::vector<Case> cases = {
        {"a value written before the departure is noticed", "Echo", false},
        {"a value written after the departure is noticed", "Echo", true},
        {"an internal error written after the departure is noticed", "Crash", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QueuedExecutor<Distribution::SocketBindOneNetworkTransport> port;
        auto& [transport, queue, executor, failures] = port;
        ManualDriver driver;

        auto first = offerPeer(*transport, driver);
        // Crash takes no arguments. Its exception is answered as an internal error, which is sent
        // by another path than a value and needs the same protection.
        const Bytes arguments = c.lateCall == "Echo" ? le<std::int32_t>(7) : Bytes{};
        first.say(wireText(block(invocationBody(5, c.lateCall, arguments))));
        transport->processEvents(*executor);
        auto lateAnswer = queue->dequeueRunnableOperation();
        ASSERT_TRUE(lateAnswer) << "the first peer's call waits on the queue";

        first.hangUp();
        // Lets the port find the end of the first peer's stream. The executor hears of it only in
        // processEvents(), so the late answer can fall before or after that notice.
        transport->socketDidRead(first.connection, driver);
        if (c.noticedBeforeTheAnswer)
            transport->processEvents(*executor);
        auto next = offerPeer(*transport, driver);
        ASSERT_TRUE(transport->isConnected()) << "the next peer is accepted before the late answer is written";
        lateAnswer();
        transport->processEvents(*executor);
        // The departure is reported exactly once, and dropping the late answer adds no failure of
        // its own.
        EXPECT_EQ(failures.texts(), std::vector<std::string>{"RPC connection closed."});

        next.say(wireText(block(invocationBody(6, "Echo", le<std::int32_t>(9)))));
        transport->processEvents(*executor);
        auto ownAnswer = queue->dequeueRunnableOperation();
        ASSERT_TRUE(ownAnswer);
        ownAnswer();
        const Bytes expected = block(concat({resultHead(2, 6), le<std::int32_t>(9)}));
        const std::string heard = next.hear(expected.size());
        EXPECT_EQ(heard, wireText(expected)) << "the first bytes the next peer hears answer its own call";
        // Waits 50 ms for a single further byte, to catch a late answer that was delivered after
        // the right one.
        EXPECT_EQ(next.client.receive(1, std::chrono::milliseconds(50)), "") << "and nothing else comes";
        EXPECT_EQ(failures.texts(), std::vector<std::string>{"RPC connection closed."});
    }
}

// This port serves its peers in turns: a turn starts when a peer's call is taken and ends with the
// answer or the peer's departure. A late answer could therefore do double harm, by reaching the
// wrong peer and by ending that peer's turn before its own answer.
TEST(Executor, ALateAnswerToAPeerThatLeftNeitherReachesNorEndsTheTurnOfThePeerServedNextOnTheRoundRobinPort)
{
    using Distribution::Testing::ManualDriver;
    using Distribution::Testing::offerPeer;
    // The three moments differ in who is being served when the late answer is written: still the
    // leaving peer, nobody, or the next peer.
    enum class Written { beforeTheDepartureIsNoticed, beforeTheNextCallIsRead, afterTheNextCallIsRead };
    struct Case
    {
        const char* why;
        std::string lateCall;
        Written written;
    };
    const std::vector<Case> cases = {
        {"a value written before the departure is noticed", "Echo", Written::beforeTheDepartureIsNoticed},
        {"a value written while nobody is served", "Echo", Written::beforeTheNextCallIsRead},
        {"a value written while the next peer is served", "Echo", Written::afterTheNextCallIsRead},
        {"an internal error written while the next peer is served", "Crash", Written::afterTheNextCallIsRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QueuedExecutor<Distribution::SocketRoundRobinNetworkTransport> port;
        auto& [transport, queue, executor, failures] = port;
        ManualDriver driver;

        auto leaving = offerPeer(*transport, driver);
        auto next = offerPeer(*transport, driver);
        auto third = offerPeer(*transport, driver);
        const Bytes arguments = c.lateCall == "Echo" ? le<std::int32_t>(7) : Bytes{};
        leaving.say(wireText(block(invocationBody(5, c.lateCall, arguments))));
        transport->processEvents(*executor);
        auto lateAnswer = queue->dequeueRunnableOperation();
        ASSERT_TRUE(lateAnswer) << "the first peer's call waits on the queue";
        // This call arrives during the first peer's turn and has to stay unread until that turn is
        // over.
        next.say(wireText(block(invocationBody(6, "Echo", le<std::int32_t>(9)))));
        transport->processEvents(*executor);
        ASSERT_FALSE(queue->dequeueRunnableOperation()) << "the next peer waits for its turn";

        leaving.hangUp();
        if (c.written == Written::beforeTheDepartureIsNoticed)
            lateAnswer();
        // Ends the leaving peer's turn. The following processEvents() can then take the call that
        // has been waiting.
        transport->socketDidRead(leaving.connection, driver);
        if (c.written == Written::beforeTheNextCallIsRead)
            lateAnswer();
        transport->processEvents(*executor);
        auto ownAnswer = queue->dequeueRunnableOperation();
        ASSERT_TRUE(ownAnswer) << "the departure ended the first peer's turn";
        if (c.written == Written::afterTheNextCallIsRead)
            lateAnswer();
        EXPECT_TRUE(transport->isConnected()) << "the late answer leaves the next peer's turn on";

        ownAnswer();
        const Bytes expected = block(concat({resultHead(2, 6), le<std::int32_t>(9)}));
        EXPECT_EQ(next.hear(expected.size()), wireText(expected)) << "the next peer hears its own answer first";
        EXPECT_EQ(next.client.receive(1, std::chrono::milliseconds(50)), "") << "and nothing else comes";
        EXPECT_FALSE(transport->isConnected()) << "its own answer ended its turn";

        third.say(wireText(block(invocationBody(7, "Echo", le<std::int32_t>(11)))));
        transport->processEvents(*executor);
        EXPECT_TRUE(queue->dequeueRunnableOperation()) << "the turn passed on to the third peer";
        // Unlike on the bind-one port, a peer's departure is not reported as a failure here, since
        // the port goes on serving the others.
        EXPECT_TRUE(failures.texts().empty());
    }
}

// An idle port picks the peer to serve only when bytes are read. The connection to answer is
// therefore known from the block's first byte on, not when reading begins, and the error has to go
// to that connection.
TEST(Executor, ABlockThatStallsInItsFirstLengthWordIsAnsweredToThePeerServedOnTheRoundRobinPort)
{
    using Distribution::Testing::ManualDriver;
    using Distribution::Testing::offerPeer;
    auto transport = std::make_shared<Distribution::SocketRoundRobinNetworkTransport>(0, 2000);
    transport->open();
    ManualDriver driver;
    auto executor = std::make_shared<Executor>(transport, std::make_shared<Registry>(), nullptr);
    executor->setTimeout(50);
    FailureLog failures;
    failures.attachTo(*executor);

    auto stalling = offerPeer(*transport, driver);
    auto other = offerPeer(*transport, driver);
    // Three of the eight bytes of the first length word; the rest never comes, so the read runs
    // into its 50 ms time-out.
    stalling.say(wireText(hex("3d 00 00")));
    transport->processEvents(*executor);
    // No packet was read, so the error belongs to no transaction. With its text of 22 characters
    // the block is 70 + 22 = 92 bytes long.
    const Bytes expected = block(internalErrorBody(none, 6, "RPC connection failed."));
    EXPECT_EQ(stalling.hear(expected.size()), wireText(expected))
        << "the peer the first bytes came from is told, though the idle port served nobody when the block began";
    EXPECT_FALSE(transport->isConnected()) << "and its turn is over";
    EXPECT_EQ(failures.texts(), std::vector<std::string>{"RPC connection failed."});
}

} // namespace
} // namespace Rpc
