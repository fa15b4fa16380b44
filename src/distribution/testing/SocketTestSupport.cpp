/*
 * Gives socket tests a client end that waits with deadlines, a handler that logs the frames it
 * exchanges through a transport, and a peer whose bytes the test moves itself. Client and handler
 * share one frame format, a length byte followed by the payload. The handler keeps its outbox, log
 * and counters under one mutex, so a test thread can queue frames and read results while another
 * thread runs the callbacks. A manual peer starts in offerPeer(), which builds on connectedPair();
 * after that, bytes move only when the test calls the connection, as say(), hear() and hangUp() do
 * in loops bounded by a deadline.
 */
#include "distribution/testing/SocketTestSupport.h"

#include "distribution/BufferedSocket.h"
#include "distribution/EventDrivenNetworkTransport.h"
#include "distribution/SocketAcceptorDelegate.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdexcept>
#include <thread>

namespace Distribution::Testing {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline)
{
    // Clamped at zero because poll() takes a negative timeout as "wait forever". The cast
    // truncates, so 0.9 ms left also becomes 0 and poll() just looks once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool waitReadable(const Socket& socket, Clock::time_point deadline)
{
    pollfd entry{socket.handle(), POLLIN, 0};
    // A hang-up or socket error also makes poll() return above zero, so callers learn of a close
    // from the receive that follows.
    return ::poll(&entry, 1, millisecondsLeft(deadline)) > 0;
}

// Reads exactly count bytes through the transport, as the RPC layer does:
// a read that finds nothing is repeated until the time is up.
bool readExactly(Rpc::NetworkTransport& transport, void* buffer, std::size_t count)
{
    const auto deadline = Clock::now() + patience;
    std::size_t got = 0;
    // A count of zero succeeds without touching the transport, which is how the payload of an
    // empty frame is read.
    while (got < count) {
        if (Clock::now() > deadline)
            return false;
        const std::size_t n = transport.read(static_cast<char*>(buffer) + got, count - got);
        got += n;
        if (n == 0)
            std::this_thread::yield();
    }
    return true;
}

} // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a zero limit,
    // and a change during the last sleep still counts.
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::pair<Socket, Socket> connectedPair()
{
    Socket listener = Socket::createTcp();
    // Port 0 lets the kernel choose a free port, which the client then asks the listener for.
    if (!listener.bind(INADDR_LOOPBACK, 0) || !listener.listen(1))
        throw std::runtime_error("cannot listen on loop-back");
    Socket client = Socket::createTcp();
    // One thread can do both ends: the kernel completes the handshake from the listen backlog
    // before accept() is called.
    if (!client.connect(INADDR_LOOPBACK, listener.localPort().value_or(0)))
        throw std::runtime_error("cannot connect on loop-back");
    Socket server = listener.accept();
    if (!server.isValid())
        throw std::runtime_error("cannot accept on loop-back");
    return {std::move(server), std::move(client)};
}

std::string frame(const std::string& payload)
{
    // The length has to fit one byte. "abc" becomes four bytes, 3 and then the text; an empty
    // payload becomes a single zero byte.
    if (payload.size() > 255)
        throw std::invalid_argument("frame payload longer than 255 bytes");
    return std::string(1, static_cast<char>(payload.size())) + payload;
}

LoopbackClient::LoopbackClient(std::uint16_t port)
    : socket(Socket::createTcp())
{
    // A failed connect does not throw; it leaves an empty socket, which isConnected() reports.
    if (!socket.connect(INADDR_LOOPBACK, port))
        socket = Socket();
}

void LoopbackClient::send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = socket.send(bytes.data() + sent, bytes.size() - sent);
        if (n <= 0)
            throw std::runtime_error("test client cannot send");
        sent += static_cast<std::size_t>(n);
    }
}

void LoopbackClient::sendFrame(const std::string& payload)
{
    send(frame(payload));
}

std::string LoopbackClient::receive(std::size_t count, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    std::string result;
    // The deadline covers the whole call, not each read, so a peer that trickles bytes cannot
    // extend it.
    while (result.size() < count && waitReadable(socket, deadline)) {
        char buffer[4096];
        // Capped at what is still missing, so bytes of a following frame stay in the socket for
        // the next call.
        const ssize_t n = socket.receive(buffer, std::min(sizeof buffer, count - result.size()));
        if (n <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    return result;
}

std::optional<std::string> LoopbackClient::receiveFrame(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    const std::string length = receive(1, limit);
    if (length.size() != 1)
        return std::nullopt;
    // Through unsigned char, since a length of 200 in a signed char would be -56 and turn into a
    // huge count.
    const auto size = static_cast<unsigned char>(length[0]);
    // The payload gets only the time the length byte left over. A zero length yields an empty
    // string, distinct from the nullopt of a missing or cut frame.
    std::string payload = receive(size, std::chrono::milliseconds(millisecondsLeft(deadline)));
    if (payload.size() != size)
        return std::nullopt;
    return payload;
}

bool LoopbackClient::waitForClose(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (waitReadable(socket, deadline)) {
        char buffer[4096];
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        if (socket.receive(buffer, sizeof buffer) <= 0)
            return true;
    }
    return false;
}

void LoopbackClient::reset()
{
    // Lingering with a zero timeout makes close() drop the connection with a reset. It must be set
    // before the close.
    socket.setLinger(true, 0);
    socket.close();
}

void RecordingHandler::sendNextBlock(Rpc::EventDrivenNetworkTransport& transport)
{
    std::string payload;
    {
        std::lock_guard lock(mutex);
        // Counted before the outbox check, so sendCalls() includes calls that found nothing to
        // send.
        ++sends;
        if (outbox.empty())
            return;
        payload = std::move(outbox.front());
        outbox.pop_front();
    }
    // Written without the mutex, so a slow write does not block queue() or events() on other
    // threads. The log entry follows the flush, so a write that throws leaves none.
    const std::string bytes = frame(payload);
    transport.write(bytes.data(), bytes.size());
    transport.flush();
    std::lock_guard lock(mutex);
    log.push_back("send:" + payload);
}

void RecordingHandler::receiveBlock(Rpc::EventDrivenNetworkTransport& transport)
{
    unsigned char length = 0;
    if (!readExactly(transport, &length, 1))
        throw std::runtime_error("test handler: no frame length");
    std::string payload(length, '\0');
    if (!readExactly(transport, payload.data(), length))
        throw std::runtime_error("test handler: frame cut short");
    {
        std::lock_guard lock(mutex);
        log.push_back("recv:" + payload);
    }
    // Runs after the lock is released because queue() takes the same non-recursive mutex. The
    // request is already logged, so its "recv:" line precedes the "send:" of its answer.
    if (replyRule) {
        if (auto reply = replyRule(payload))
            queue(transport, *reply);
    }
}

void RecordingHandler::connectionClosed(Rpc::EventDrivenNetworkTransport&)
{
    std::lock_guard lock(mutex);
    ++closes;
}

void RecordingHandler::queue(Rpc::EventDrivenNetworkTransport& transport, const std::string& payload)
{
    {
        std::lock_guard lock(mutex);
        outbox.push_back(payload);
    }
    // Asked for after the push, so the send finds the frame, and outside the lock, so a
    // sendNextBlock() called from here could take the mutex.
    transport.requestSend();
}

std::vector<std::string> RecordingHandler::events() const
{
    std::lock_guard lock(mutex);
    return log;
}

int RecordingHandler::sendCalls() const
{
    std::lock_guard lock(mutex);
    return sends;
}

int RecordingHandler::closedCalls() const
{
    std::lock_guard lock(mutex);
    return closes;
}

void ManualPeer::say(const std::string& bytes)
{
    // Bytes already held are counted in: with 10 waiting and 4 sent, the wait ends at 14. Nothing
    // else may consume from the connection meanwhile.
    const std::size_t before = connection->bytesAvailable();
    client.send(bytes);
    if (!waitUntil([&] {
            connection->receive();
            return connection->bytesAvailable() >= before + bytes.size();
        }))
        throw std::runtime_error("bytes from the test client did not arrive");
}

std::string ManualPeer::hear(std::size_t count)
{
    // No pause between rounds: each round moves what the small buffers hold,
    // so a pause per round would make a large answer take longer the busier
    // the machine is.
    std::string heard;
    const auto deadline = Clock::now() + patience;
    while (heard.size() < count && Clock::now() < deadline) {
        connection->handleWritable();
        // The short limit returns to handleWritable() soon after the client has drained what
        // arrived, since more output may only fit once that space is free.
        heard += client.receive(count - heard.size(), 1ms);
    }
    return heard;
}

void ManualPeer::hangUp()
{
    client.close();
    if (!waitUntil([&] {
            // The connection notices the close only by reading, so the loop keeps receiving until
            // it turns invalid.
            connection->receive();
            return !connection->isValid();
        }))
        throw std::runtime_error("the test client's close did not arrive");
}

ManualPeer offerPeer(SocketAcceptorDelegate& delegate, SocketEventDriver& driver)
{
    auto [server, client] = connectedPair();
    // Fixed small buffers (loop-back otherwise grows them to megabytes), so
    // that answers back up after a few hundred kilobytes.
    const int bufferBytes = manualPeerBufferBytes;
    for (const Socket* end : {&server, &client})
        for (const int option : {SO_SNDBUF, SO_RCVBUF})
            if (::setsockopt(end->handle(), SOL_SOCKET, option, &bufferBytes, sizeof bufferBytes) != 0)
                throw std::runtime_error("cannot size the socket buffers of a test peer");
    // The sizes are set before this line because the accepted socket is moved into the connection
    // here.
    ManualPeer peer{std::make_shared<BufferedSocket>(std::move(server)), LoopbackClient(std::move(client))};
    // Done before the delegate sees the connection, which therefore has been reported writable by
    // the time it is offered.
    peer.connection->handleWritable();
    delegate.acceptorDidAccept(peer.connection, driver);
    return peer;
}

} // namespace Distribution::Testing
