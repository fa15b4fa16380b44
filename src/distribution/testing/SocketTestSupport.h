#pragma once

#include "distribution/EventDrivenNetworkTransportHandler.h"
#include "distribution/Socket.h"
#include "distribution/SocketEventDriver.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Distribution::Testing {

using namespace std::chrono_literals;

// How long a test waits for an asynchronous effect before it fails.
constexpr std::chrono::milliseconds patience = 5s;

// Polls the condition until it holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = patience);

// Two connected loop-back TCP sockets: {accepted end, connecting end}.
std::pair<Socket, Socket> connectedPair();

// A blocking client on 127.0.0.1 that plays a master or a listener.
class LoopbackClient
{
public:
    explicit LoopbackClient(std::uint16_t port);
    explicit LoopbackClient(Socket connected)
        : socket(std::move(connected))
    {
    }

    bool isConnected() const { return socket.isValid(); }
    void send(const std::string& bytes);
    // Sends a request framed as the RecordingHandler reads it.
    void sendFrame(const std::string& payload);
    // Reads up to count bytes; fewer when the time is up or the peer closed.
    std::string receive(std::size_t count, std::chrono::milliseconds limit = patience);
    std::optional<std::string> receiveFrame(std::chrono::milliseconds limit = patience);
    // True when the node closed the connection within the limit (bytes
    // arriving meanwhile are discarded).
    bool waitForClose(std::chrono::milliseconds limit = patience);
    // Closes with a reset instead of an orderly shutdown.
    void reset();
    void close() { socket = Socket(); }

private:
    Socket socket;
};

// A transport user that reads length-prefixed frames (one length byte) and
// writes the frames queued with queue() or answered by the reply rule.
// Records what happened, in order, as "recv:<payload>" and "send:<payload>".
class RecordingHandler : public Rpc::EventDrivenNetworkTransportHandler
{
public:
    // Returns the answer for a received request, or nothing for no answer.
    std::function<std::optional<std::string>(const std::string&)> replyRule;

    void sendNextBlock(Rpc::EventDrivenNetworkTransport& transport) override;
    void receiveBlock(Rpc::EventDrivenNetworkTransport& transport) override;
    void connectionClosed(Rpc::EventDrivenNetworkTransport& transport) override;

    // Queues a frame and asks the transport to send it.
    void queue(Rpc::EventDrivenNetworkTransport& transport, const std::string& payload);

    std::vector<std::string> events() const;
    int sendCalls() const;
    int closedCalls() const;

private:
    mutable std::mutex mutex;
    std::deque<std::string> outbox;
    std::vector<std::string> log;
    int sends = 0;
    int closes = 0;
};

std::string frame(const std::string& payload);

// Stands in for the driver thread when a test moves the bytes itself.
class ManualDriver : public SocketEventDriver
{
public:
    std::vector<std::weak_ptr<BufferedSocket>> addedSockets;

    void addSocket(std::weak_ptr<BufferedSocket> socket, std::weak_ptr<SocketDelegate>) override
    {
        addedSockets.push_back(std::move(socket));
    }
    void addAcceptor(std::weak_ptr<SocketAcceptor>, std::weak_ptr<SocketAcceptorDelegate>) override {}
    void removeSocket(const std::shared_ptr<BufferedSocket>&) override {}
    void removeAcceptor(const std::shared_ptr<SocketAcceptor>&) override {}
};

// A peer handed to a transport by hand: the connection as the transport
// sees it and the client at the other end.
struct ManualPeer
{
    std::shared_ptr<BufferedSocket> connection;
    LoopbackClient client;

    // Sends bytes from the client and waits until the connection holds them.
    void say(const std::string& bytes);
    // Moves queued output as the driver would and returns what the client
    // got: count bytes, or fewer when the time is up.
    std::string hear(std::size_t count);
    // Waits until the client's close reached the connection.
    void hangUp();
};

// The send and receive buffer size asked for on both ends of a manual
// peer's connection (the kernel doubles it).
inline constexpr int manualPeerBufferBytes = 64 * 1024;

// Connects a new loop-back client and offers its connection to the delegate
// as the driver would after an accept; the connection is seen writable once.
ManualPeer offerPeer(SocketAcceptorDelegate& delegate, SocketEventDriver& driver);

} // namespace Distribution::Testing
