/*
 * Checks how the write buffer shared by socket transports reaches sendToPeers. A recording
 * subclass stubs out the connection side and keeps each hand-over, so the tests see when write
 * passes data on by itself, what flush adds, and that the bytes stay complete and in order.
 */
#include "distribution/SocketNetworkTransport.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace Distribution {
namespace {

// Records what the shared write and flush hand to the peers.
class HandOverRecorder : public SocketNetworkTransport
{
public:
    struct HandOver
    {
        std::optional<std::size_t> size; // nothing: an empty pointer
        bool more;
        std::vector<std::byte> bytes;
        // Leaves the bytes out, so that the expected values in the table need only a size and a
        // flag; the contents are compared separately.
        bool operator==(const HandOver& other) const { return size == other.size && more == other.more; }
    };
    std::vector<HandOver> handOvers;

    HandOverRecorder()
        : SocketNetworkTransport(2000)
    {
    }
    // The returned future has no shared state and must not be waited on.
    std::future<void> open() override { return {}; }
    void close() override {}
    bool isOpen() const override { return true; }
    bool hasBytesAvailable() const override { return false; }
    std::size_t read(void*, std::size_t) override { return 0; }
    bool hasConnections() const override { return false; }
    void sendToPeers(std::shared_ptr<Buffer> buffer, bool more) override
    {
        // An empty pointer is recorded as no size, which keeps it distinct from a buffer of size
        // 0.
        handOvers.push_back({buffer ? std::optional(buffer->size()) : std::nullopt, more,
                             buffer ? *buffer : std::vector<std::byte>()});
    }
};

TEST(SocketNetworkTransport, WriteHandsOverOnlyPastTheThresholdAndFlushHandsOverTheRest)
{
    using H = HandOverRecorder::HandOver;
    struct Case
    {
        std::vector<std::size_t> writes;
        bool flush;
        std::vector<H> expected;
        const char* why;
    };
    // The threshold is strict: 65536 bytes stay, one more sends all 65537 with more set. A flush
    // always ends the block with more unset, so after 70000 bytes have already gone it still hands
    // over an empty pointer.
    const Case cases[] = {
        {{65536}, false, {}, "exactly 64 KiB stays buffered"},
        {{65536, 1}, false, {H{65537, true, {}}}, "the 65537th byte hands everything over"},
        {{65536, 1, 5}, true, {H{65537, true, {}}, H{5, false, {}}}, "the flush hands over the rest"},
        {{70000}, true, {H{70000, true, {}}, H{std::nullopt, false, {}}}, "a flush after a hand-over still ends the block"},
        {{}, true, {H{std::nullopt, false, {}}}, "a flush without data still reaches the peers"},
        {{10, 20}, true, {H{30, false, {}}}, "small writes collect into one block"},
    };
    for (const Case& c : cases) {
        HandOverRecorder transport;
        std::vector<std::byte> written;
        for (std::size_t size : c.writes) {
            std::vector<std::byte> bytes(size);
            // The pattern runs on across writes: after 65536 bytes the next write starts with
            // 65536 % 253 = 9. As 253 does not divide 64 KiB, pieces swapped or repeated at that
            // boundary show up.
            for (std::size_t i = 0; i < size; ++i)
                bytes[i] = static_cast<std::byte>((written.size() + i) % 253);
            transport.write(bytes.data(), bytes.size());
            written.insert(written.end(), bytes.begin(), bytes.end());
        }
        if (c.flush)
            transport.flush();
        EXPECT_EQ(transport.handOvers, c.expected) << c.why;

        std::vector<std::byte> handedOver;
        for (const auto& handOver : transport.handOvers)
            handedOver.insert(handedOver.end(), handOver.bytes.begin(), handOver.bytes.end());
        // Without a flush, bytes may rightly remain in the buffer, as in the first case, where
        // nothing is handed over.
        if (c.flush) {
            EXPECT_EQ(handedOver, written) << c.why << ": bytes in order, none lost";
        }
    }
}

TEST(SocketNetworkTransport, TakeWriteBufferRemovesWhatWasWritten)
{
    HandOverRecorder transport;
    transport.write("abc", 3);
    const auto taken = transport.takeWriteBuffer();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->size(), 3u);
    // The three bytes left with the taken buffer, so this flush finds nothing and hands over an
    // empty pointer.
    transport.flush();
    ASSERT_EQ(transport.handOvers.size(), 1u);
    EXPECT_FALSE(transport.handOvers[0].size.has_value());
}

} // namespace
} // namespace Distribution
