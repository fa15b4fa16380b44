/*
 * Drives a BufferedSocket over a loop-back connection whose other end is a plain test client. No
 * event driver runs here, so the tests call receive and handleWritable themselves, repeating them
 * inside waitUntil because bytes and shutdowns arrive with a delay. They cover chunk-wise reading,
 * direct and queued sending, the input limit, bounded waiting, and what remains of both queues
 * once a connection has ended.
 */
#include "distribution/BufferedSocket.h"

#include "distribution/testing/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <poll.h>
#include <vector>

namespace Distribution {
namespace {

using namespace Testing;

// The i / 251 term shifts the sequence, so it does not simply repeat every 256 bytes and misplaced
// data shows up: index 0 gives 0, index 256 gives (1792 + 1) % 256 = 1.
std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

// One receive takes just what has arrived, possibly a part of what the peer sent, so it is
// repeated until count bytes are held.
bool receiveUntilBuffered(BufferedSocket& socket, std::size_t count)
{
    return waitUntil([&] {
        socket.receive();
        return socket.bytesAvailable() >= count;
    });
}

struct Connection
{
    std::shared_ptr<BufferedSocket> buffered;
    LoopbackClient peer;
};

Connection connect()
{
    auto [server, client] = connectedPair();
    return {std::make_shared<BufferedSocket>(std::move(server)), LoopbackClient(std::move(client))};
}

TEST(BufferedSocket, ReadNeverCrossesAChunkAndANullBufferSkips)
{
    auto [buffered, peer] = connect();
    // 65,544 bytes fill the first chunk and leave 8 for a second one.
    const std::string sent = pattern(BufferedSocket::chunkSize + 8);
    peer.send(sent);
    ASSERT_TRUE(receiveUntilBuffered(*buffered, sent.size()));

    struct Step
    {
        bool skip;
        std::size_t size;
        std::size_t expectedCount;
        std::size_t expectedOffset;
        const char* why;
    };
    // The steps build on each other: skipping 65,532 bytes leaves 4 in the first chunk, so a
    // request for 10 stops there and the next one starts at offset 65,536.
    const Step steps[] = {
        {true, 65532, 65532, 0, "a null buffer skips bytes"},
        {false, 10, 4, 65532, "only the 4 bytes left in the first chunk"},
        {false, 10, 8, 65536, "then the second chunk"},
        {false, 10, 0, 0, "nothing left, nothing arrives"},
        {false, 0, 0, 0, "a zero-size read"},
    };
    std::size_t offset = 0;
    for (const Step& step : steps) {
        std::vector<char> buffer(step.size);
        const std::size_t count = buffered->read(step.skip ? nullptr : buffer.data(), step.size);
        ASSERT_EQ(count, step.expectedCount) << step.why;
        if (!step.skip && count != 0) {
            EXPECT_EQ(std::string(buffer.data(), count), sent.substr(step.expectedOffset, count)) << step.why;
        }
        offset += count;
    }
    EXPECT_EQ(offset, sent.size());
    EXPECT_EQ(buffered->bytesAvailable(), 0u);
    EXPECT_TRUE(buffered->isValid());
}

TEST(BufferedSocket, ReadReceivesOnceWhenNothingIsBuffered)
{
    auto [buffered, peer] = connect();
    char buffer[16];
    EXPECT_EQ(buffered->read(buffer, sizeof buffer), 0u) << "nothing sent: returns at once";
    EXPECT_TRUE(buffered->isValid());

    peer.send("hello");
    pollfd entry{buffered->nativeHandle(), POLLIN, 0};
    // Waits for the bytes without receiving them, so that the read below has to fetch them itself
    // with its single receive.
    ASSERT_EQ(::poll(&entry, 1, static_cast<int>(patience.count())), 1);
    ASSERT_EQ(buffered->read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
}

TEST(BufferedSocket, PeerShutdownClosesTheConnectionButKeepsWhatArrived)
{
    auto [buffered, peer] = connect();
    peer.send("last words");
    peer.close();
    // The text and the end of the stream may come in separate receives; the connection closes at
    // the one that returns 0 bytes.
    ASSERT_TRUE(waitUntil([&] {
        buffered->receive();
        return !buffered->isValid();
    }));
    char buffer[32];
    ASSERT_EQ(buffered->read(buffer, sizeof buffer), 10u);
    EXPECT_EQ(std::string(buffer, 10), "last words");
    EXPECT_EQ(buffered->read(buffer, sizeof buffer), 0u);
}

TEST(BufferedSocket, DiscardInputDropsEverythingReceived)
{
    auto [buffered, peer] = connect();
    peer.send(pattern(1000));
    // Without this wait the discard could run before the bytes arrive and the check below would
    // prove nothing.
    ASSERT_TRUE(receiveUntilBuffered(*buffered, 1000));
    buffered->discardInput();
    EXPECT_EQ(buffered->bytesAvailable(), 0u);
}

TEST(BufferedSocket, BlocksLeaveAtOnceUntilTheSocketIsFullThenWaitForWritabilitySharedNotCopied)
{
    auto first = connect();
    auto second = connect();
    EXPECT_FALSE(first.buffered->wantsWrite()) << "a new connection sends without asking the driver";
    first.buffered->enqueue(std::make_shared<std::vector<std::byte>>(3, std::byte{'x'}));
    EXPECT_EQ(first.peer.receive(3), "xxx");
    EXPECT_FALSE(first.buffered->wantsWrite()) << "a send that went through needs no writability report";
    EXPECT_EQ(first.buffered->bytesToSend(), 0u);

    // More than loop-back's socket buffers hold while the peers read nothing.
    const std::string text = pattern(24 << 20);
    auto block = std::make_shared<std::vector<std::byte>>(reinterpret_cast<const std::byte*>(text.data()),
                                                          reinterpret_cast<const std::byte*>(text.data()) + text.size());
    first.buffered->enqueue(block);
    second.buffered->enqueue(block);
    // One owner here and one queue entry in each connection; copied bytes would leave the count at
    // 1.
    EXPECT_EQ(block.use_count(), 3);
    EXPECT_TRUE(first.buffered->wantsWrite()) << "a full socket waits for writability";
    EXPECT_GT(first.buffered->bytesToSend(), 0u);
    // Although the block is tiny, it must queue behind the unsent rest of the large one.
    first.buffered->enqueue(std::make_shared<std::vector<std::byte>>(2, std::byte{'y'}));

    std::string gotFirst, gotSecond;
    // One thread plays both sides: each handleWritable sends until the socket is full again, and
    // each short receive makes room for the next round.
    ASSERT_TRUE(waitUntil([&] {
        first.buffered->handleWritable();
        second.buffered->handleWritable();
        gotFirst += first.peer.receive(text.size() + 2 - gotFirst.size(), 1ms);
        gotSecond += second.peer.receive(text.size() - gotSecond.size(), 1ms);
        return gotFirst.size() == text.size() + 2 && gotSecond.size() == text.size();
    }, 20s));
    // Compared inside EXPECT_TRUE, so that a failure does not print two strings of 24 MiB.
    EXPECT_TRUE(gotFirst == text + "yy") << "queued blocks keep their order";
    EXPECT_TRUE(gotSecond == text);
    EXPECT_EQ(block.use_count(), 1) << "sent blocks are released";
    EXPECT_FALSE(first.buffered->wantsWrite());
}

TEST(BufferedSocket, PeerResetDuringAWriteClosesTheConnectionWithoutSigpipe)
{
    auto [buffered, peer] = connect();
    buffered->handleWritable();
    auto block = std::make_shared<std::vector<std::byte>>(8 << 20, std::byte{1});
    buffered->enqueue(block);
    // Later sends meet a connection that the peer has reset. An unhandled SIGPIPE would end the
    // test process, so reaching the checks below shows that none was raised.
    peer.reset();
    ASSERT_TRUE(waitUntil([&] {
        buffered->handleWritable();
        return !buffered->isValid();
    }));
    EXPECT_EQ(block.use_count(), 1) << "bytes queued for a closed connection are dropped";
}

TEST(BufferedSocket, DestructionEndsTheStreamInOrder)
{
    auto [buffered, peer] = connect();
    buffered->handleWritable();
    buffered->enqueue(std::make_shared<std::vector<std::byte>>(4, std::byte{'z'}));
    // Drops the sole reference and so runs the destructor; enqueue has already handed the 4 bytes
    // to the socket, and they must arrive before the end of the stream.
    buffered.reset();
    EXPECT_EQ(peer.receive(4), "zzzz");
    EXPECT_TRUE(peer.waitForClose());
}

TEST(BufferedSocket, AnInputLimitStopsWantingBytesUntilTheReaderTakesSome)
{
    auto [buffered, peer] = connect();
    buffered->setInputLimit(10);
    EXPECT_TRUE(buffered->wantsRead());
    peer.send(pattern(12));
    ASSERT_TRUE(receiveUntilBuffered(*buffered, 12));
    EXPECT_FALSE(buffered->wantsRead()) << "12 bytes held, 10 allowed";
    std::vector<char> taken(3);
    ASSERT_EQ(buffered->read(taken.data(), taken.size()), 3u);
    // 12 - 3 leaves 9 bytes, which is below the limit of 10 again.
    EXPECT_TRUE(buffered->wantsRead());
}

TEST(BufferedSocket, WaitingForBytesEndsWhenTheyComeAndFailsOnceThePeerHasGone)
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    auto [buffered, peer] = connect();

    auto start = Clock::now();
    EXPECT_TRUE(buffered->waitForBytes(100ms));
    // The 10 ms of slack allow for a wait that ends slightly early.
    EXPECT_GE(Clock::now() - start, 90ms) << "nothing came, so it waited";

    peer.send("x");
    start = Clock::now();
    EXPECT_TRUE(buffered->waitForBytes(5s));
    // Less than the 5 s limit, so a wait that merely ran out would fail here.
    EXPECT_LT(Clock::now() - start, 4s) << "the byte ended the wait";
    char byte = 0;
    EXPECT_EQ(buffered->read(&byte, 1), 1u);

    peer.close();
    // This call itself receives the end of the stream and closes the connection, yet still returns
    // true; the last call below, with nothing buffered and no handle left, returns false.
    EXPECT_TRUE(buffered->waitForBytes(5s)) << "the end of the stream is readable";
    EXPECT_EQ(buffered->read(&byte, 1), 0u);
    EXPECT_FALSE(buffered->isValid());
    EXPECT_FALSE(buffered->waitForBytes(5s));
}

} // namespace
} // namespace Distribution
