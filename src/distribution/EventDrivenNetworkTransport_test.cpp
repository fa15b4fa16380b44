/*
 * Calls processEvents directly on a transport with counted input and a handler that records its
 * calls. No driver is attached, so requestSend only raises the count and everything runs on the
 * test's thread. This makes the outcome of each cycle exact.
 */
#include "distribution/EventDrivenNetworkTransport.h"

#include "distribution/EventDrivenNetworkTransportHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Rpc {
namespace {

// A transport whose incoming bytes are a counter the test sets.
class CountingTransport : public EventDrivenNetworkTransport
{
public:
    int unreadBlocks = 0;

    // The returned future has no shared state and must not be waited on; these tests never open
    // the transport.
    std::future<void> open() override { return {}; }
    void close() override {}
    bool isOpen() const override { return true; }
    bool canSend() const override { return true; }
    bool isConnected() const override { return true; }
    void write(const void*, std::size_t) override {}
    void flush() override {}
    bool canReceive() const override { return true; }
    bool hasBytesAvailable() const override { return unreadBlocks > 0; }
    std::size_t read(void*, std::size_t) override { return 0; }
};

// Keeps the inherited isReadyToReceive, which is true, so unreadBlocks alone decides whether a
// receive happens.
class LoggingHandler : public EventDrivenNetworkTransportHandler
{
public:
    std::vector<std::string> calls;

    void sendNextBlock(EventDrivenNetworkTransport&) override { calls.push_back("send"); }
    void receiveBlock(EventDrivenNetworkTransport& transport) override
    {
        calls.push_back("receive");
        // The cast holds because only a CountingTransport is passed in; without the decrement the
        // transport would report bytes for ever.
        --static_cast<CountingTransport&>(transport).unreadBlocks;
    }
    void connectionClosed(EventDrivenNetworkTransport&) override { calls.push_back("closed"); }
};

TEST(EventDrivenNetworkTransport, ServesOneBlockEachWayPerCallAndReportsWhatRemains)
{
    CountingTransport transport;
    LoggingHandler handler;
    transport.requestSend();
    transport.requestSend();
    transport.unreadBlocks = 3;

    struct Expected
    {
        std::vector<std::string> calls;
        bool workRemains;
    };
    // Starting from 2 requests and 3 blocks, the first cycle leaves 1 and 2, the second 0 and 1.
    // The block still unread keeps the second result true; the third cycle empties both.
    const Expected cycles[] = {
        {{"receive", "send"}, true},
        {{"receive", "send"}, true},
        {{"receive"}, false},
        {{}, false},
    };
    for (const Expected& cycle : cycles) {
        handler.calls.clear();
        EXPECT_EQ(transport.processEvents(handler), cycle.workRemains);
        EXPECT_EQ(handler.calls, cycle.calls);
    }
    EXPECT_FALSE(transport.hasSendRequest());
}

TEST(EventDrivenNetworkTransport, SendRequestCountNeverDropsBelowZero)
{
    CountingTransport transport;
    // Nothing was requested yet: an unguarded decrement would wrap the unsigned count to its
    // maximum and look like a pending send.
    transport.clearSendRequest();
    EXPECT_FALSE(transport.hasSendRequest());
    transport.requestSend();
    EXPECT_TRUE(transport.hasSendRequest());
}

} // namespace
} // namespace Rpc
