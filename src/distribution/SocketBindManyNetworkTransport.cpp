/*
 * Runs the listening side of a transport: open prepares the listener, attachDriver hands it and
 * the present peers to the event driver, and the driver's callbacks then add and remove peers. The
 * atomic state decides whether open, close, sending and accepting go ahead. peersLock guards the
 * peer list and the acceptor, shared for walking them and exclusive for changing them. Subclasses
 * choose the peer being read and react to removals through hooks. Peers taken off the list are
 * released after the lock, so their destructors do not run under it.
 */
#include "distribution/SocketBindManyNetworkTransport.h"

#include "distribution/BufferedSocket.h"
#include "distribution/NetworkTransportEventDriver.h"
#include "distribution/SocketAcceptor.h"
#include "distribution/SocketEventDriver.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace Distribution {

namespace {

constexpr int listenBacklog = 10;

} // namespace

SocketBindManyNetworkTransport::SocketBindManyNetworkTransport(std::uint16_t port, std::uint64_t timeout,
                                                               std::size_t maxPeers)
    : SocketNetworkTransport(timeout)
    , port(port)
    , maxPeers(maxPeers)
{
}

SocketBindManyNetworkTransport::~SocketBindManyNetworkTransport() = default;

std::future<void> SocketBindManyNetworkTransport::open()
{
    std::int32_t expected = stateClosed;
    // Only a closed transport starts opening; in any other state, or when another thread got here
    // first, the call changes nothing.
    if (state.compare_exchange_strong(expected, stateOpening)) {
        auto listener = std::make_shared<SocketAcceptor>(Socket::createTcp());
        Socket& socket = listener->socket();
        // The first step that fails, while errno still holds its cause.
        const char* failedStep = nullptr;
        // The chain stops at the first failure, so no later call overwrites errno. SO_REUSEADDR
        // has to be set before bind to have an effect on it.
        if (!socket.isValid())
            failedStep = "create a socket for";
        else if (!socket.setBlocking(false) || !socket.setReuseAddress(true))
            failedStep = "set up";
        else if (!socket.bind(port))
            failedStep = "bind";
        else if (!socket.listen(listenBacklog))
            failedStep = "listen on";
        if (failedStep == nullptr) {
            {
                std::unique_lock lock(peersLock);
                acceptor = std::move(listener);
            }
            // Set after the acceptor is in place, so a thread that sees the transport open can
            // find its listener.
            state = stateOpen;
        } else {
            const std::string cause = std::generic_category().message(errno);
            state = stateClosed;
            // The start fails; the operator must learn which port and why.
            logEvent(std::string("Cannot ") + failedStep + " TCP port " + std::to_string(port) + ": " + cause);
        }
        takeWriteBuffer();
    }
    // The future is ready on return and carries no error: after a failed start, callers learn of
    // it from isOpen.
    std::promise<void> done;
    done.set_value();
    return done.get_future();
}

void SocketBindManyNetworkTransport::close()
{
    std::int32_t expected = stateOpen;
    // The state leaves stateOpen before peersLock is taken. acceptorDidAccept tests it under that
    // lock, so a new peer is either in the list emptied below or turned away.
    if (!state.compare_exchange_strong(expected, stateClosing))
        return;
    // Declared outside the locked block, so the references taken over here are let go only after
    // peersLock is free.
    PeerList dropped;
    std::shared_ptr<SocketAcceptor> droppedAcceptor;
    {
        std::unique_lock lock(peersLock);
        dropped.splice(dropped.end(), peers);
        droppedAcceptor = std::exchange(acceptor, nullptr);
        peersDidClear();
        state = stateClosed;
    }
}

bool SocketBindManyNetworkTransport::isOpen() const
{
    return state.load() == stateOpen;
}

std::shared_ptr<SocketBindManyNetworkTransport> SocketBindManyNetworkTransport::sharedSelf()
{
    // Throws std::bad_weak_ptr when the transport is not owned by a shared pointer.
    return std::static_pointer_cast<SocketBindManyNetworkTransport>(shared_from_this());
}

void SocketBindManyNetworkTransport::attachDriver(std::shared_ptr<Rpc::NetworkTransportEventDriver> driver)
{
    // Taken first, so that a transport without a shared owner throws before the base has attached
    // the driver.
    const auto self = sharedSelf();
    EventDrivenNetworkTransport::attachDriver(driver);
    const auto socketDriver = std::dynamic_pointer_cast<SocketEventDriver>(driver);
    if (!socketDriver)
        return;
    // A driver attached after open also gets the connections already accepted. It receives weak
    // references to the transport as delegate, which do not keep the transport alive.
    std::shared_lock lock(peersLock);
    if (acceptor)
        socketDriver->addAcceptor(acceptor, std::weak_ptr<SocketAcceptorDelegate>(self));
    for (const auto& peer : peers)
        socketDriver->addSocket(peer, std::weak_ptr<SocketDelegate>(self));
}

void SocketBindManyNetworkTransport::detachDriver(std::shared_ptr<Rpc::NetworkTransportEventDriver> driver)
{
    // The sockets leave the driver before the base lets go of it; a driver of another kind has
    // none to remove.
    if (const auto socketDriver = std::dynamic_pointer_cast<SocketEventDriver>(driver)) {
        std::shared_lock lock(peersLock);
        if (acceptor)
            socketDriver->removeAcceptor(acceptor);
        for (const auto& peer : peers)
            socketDriver->removeSocket(peer);
    }
    EventDrivenNetworkTransport::detachDriver(std::move(driver));
}

bool SocketBindManyNetworkTransport::hasConnections() const
{
    std::shared_lock lock(peersLock);
    return !peers.empty();
}

void SocketBindManyNetworkTransport::sendToPeers(std::shared_ptr<Buffer> buffer, bool)
{
    if (!buffer || buffer->empty() || !isOpen())
        return;
    std::shared_lock lock(peersLock);
    for (const auto& peer : peers)
        peer->enqueue(buffer);
}

// Looks for the peer with that connection number. When it has already left the list, the buffer is
// dropped without a report.
void SocketBindManyNetworkTransport::sendToConnection(std::shared_ptr<Buffer> buffer, Connection connection)
{
    if (!buffer || buffer->empty() || !isOpen())
        return;
    std::shared_lock lock(peersLock);
    for (const auto& peer : peers) {
        if (peer->connectionNumber() == connection) {
            peer->enqueue(std::move(buffer));
            return;
        }
    }
}

void SocketBindManyNetworkTransport::acceptorDidAccept(std::weak_ptr<BufferedSocket> newSocket,
                                                       SocketEventDriver& driver)
{
    const auto self = sharedSelf();
    std::unique_lock lock(peersLock);
    // The limit is tested under the exclusive lock, so the count cannot change before the peer is
    // added. With maxPeers 1, the first connection finds 0 peers and stays; a second finds 1 and
    // is not kept.
    const auto socket = newSocket.lock();
    // A connection accepted while the transport was closing is not kept either.
    if (!socket || peers.size() >= maxPeers || !isOpen())
        return;
    // Set before the driver gets the socket, so that its reading starts with the limit in force.
    socket->setInputLimit(unhandledLimit);
    peers.push_back(socket);
    driver.addSocket(socket, std::weak_ptr<SocketDelegate>(self));
}

void SocketBindManyNetworkTransport::acceptorCannotAccept(int error, SocketEventDriver&)
{
    // localPort takes peersLock itself, so this must not be called with that lock held.
    logEvent("Cannot accept connections on port " + std::to_string(localPort()) + ": "
             + std::generic_category().message(error) + "; new connections wait until the node can take them.");
}

void SocketBindManyNetworkTransport::acceptorAcceptsAgain(SocketEventDriver&)
{
    logEvent("Accepting connections on port " + std::to_string(localPort()) + " again.");
}

void SocketBindManyNetworkTransport::socketDidRead(const std::shared_ptr<BufferedSocket>& socket,
                                                   SocketEventDriver&)
{
    if (socket->isValid()) {
        // The flag is set only once reading has stopped, and it keeps later calls for the same
        // peer from logging again.
        if (!socket->wantsRead() && !socket->inputLimitReported.exchange(true))
            logEvent("Connection from " + socket->peerAddress() + ": " + std::to_string(socket->bytesAvailable())
                     + " received bytes not yet handled (limit " + std::to_string(unhandledLimit)
                     + "); reading paused.");
        peerDidRead(*socket);
        return;
    }
    PeerList removed;
    bool discardReply = false;
    {
        std::unique_lock lock(peersLock);
        // Asked while the peer is still in the list, so a subclass can still see its position.
        discardReply = closedPeerWillBeRemoved(socket);
        for (auto it = peers.begin(); it != peers.end();) {
            // Taken before the splice, which moves the node into removed. With peers A, B, C and B
            // closed, the walk goes on at C; advancing from B afterwards would lead into the other
            // list.
            const auto next = std::next(it);
            if (*it == socket)
                removed.splice(removed.end(), peers, it);
            it = next;
        }
    }
    // Outside peersLock: the write lock comes before it everywhere else.
    if (discardReply)
        takeWriteBuffer();
}

void SocketBindManyNetworkTransport::socketDidWrite(const std::shared_ptr<BufferedSocket>&, SocketEventDriver&)
{
}

void SocketBindManyNetworkTransport::disconnectAll()
{
    PeerList dropped;
    std::unique_lock lock(peersLock);
    dropped.splice(dropped.end(), peers);
    // The hook needs the lock and an already empty list; the peers themselves are released after
    // the unlock.
    peersDidClear();
    lock.unlock();
}

bool SocketBindManyNetworkTransport::processEvents(Rpc::EventDrivenNetworkTransportHandler& handler)
{
    closePeersWithoutHandshake();
    return SocketNetworkTransport::processEvents(handler);
}

void SocketBindManyNetworkTransport::closePeersWithoutHandshake()
{
    if (handshakeLimit.count() <= 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    std::shared_lock lock(peersLock);
    for (const auto& peer : peers) {
        // A peer is due once its age reaches the limit: with 5000 ms it stays at 4999 and is
        // closed at 5000. Peers already invalid are passed over, so they are not logged again
        // while they wait for removal in socketDidRead.
        if (peer->handshakeMade || now - peer->connectedAt() < handshakeLimit || !peer->isValid())
            continue;
        // The driver then reports the closed connection like any other.
        peer->close();
        logEvent("Connection from " + peer->peerAddress() + " closed: no handshake within "
                 + std::to_string(handshakeLimit.count()) + " ms.");
    }
}

// Gives the moment closePeersWithoutHandshake next has work, using the same conditions. With a
// limit of 5000 ms and peers connected at 1000 and 3000 ms, the result is 6000; without a waiting
// peer there is none.
std::optional<std::chrono::steady_clock::time_point> SocketBindManyNetworkTransport::nextDeadline() const
{
    if (handshakeLimit.count() <= 0)
        return std::nullopt;
    std::optional<std::chrono::steady_clock::time_point> earliest;
    std::shared_lock lock(peersLock);
    for (const auto& peer : peers) {
        // A closed peer leaves the list in the driver's next cycle anyway.
        if (peer->handshakeMade || !peer->isValid())
            continue;
        const auto due = peer->connectedAt() + handshakeLimit;
        if (!earliest || due < *earliest)
            earliest = due;
    }
    return earliest;
}

bool SocketBindManyNetworkTransport::waitForBytes(std::chrono::milliseconds limit)
{
    // Waits outside peersLock: other threads drop peers meanwhile.
    const auto peer = peerBeingRead();
    return peer && peer->waitForBytes(limit);
}

void SocketBindManyNetworkTransport::ownReaderWillRead()
{
    auto peer = peerBeingRead();
    if (peer)
        peer->beginOwnReading();
    std::lock_guard lock(ownReadMutex);
    // Remembered so that ownReaderDidRead ends the reading on this same peer, even if
    // peerBeingRead names another by then.
    ownReadPeer = std::move(peer);
}

void SocketBindManyNetworkTransport::ownReaderDidRead()
{
    std::shared_ptr<BufferedSocket> peer;
    {
        std::lock_guard lock(ownReadMutex);
        // Taking the pointer out makes a second call do nothing, and endOwnReading runs without
        // ownReadMutex held.
        peer = std::exchange(ownReadPeer, nullptr);
    }
    if (peer)
        peer->endOwnReading();
}

std::string SocketBindManyNetworkTransport::peerName() const
{
    const auto peer = peerBeingRead();
    return peer ? peer->peerAddress() : std::string();
}

void SocketBindManyNetworkTransport::peerDidHandshake()
{
    // The mark exempts the peer from the time limit in closePeersWithoutHandshake and
    // nextDeadline.
    if (const auto peer = peerBeingRead())
        peer->handshakeMade = true;
}

bool SocketBindManyNetworkTransport::answersBackUp(BufferedSocket& peer) const
{
    const std::size_t unsent = peer.bytesToSend();
    // Exactly the limit is still allowed: with 1000, 1000 unsent bytes give false and 1001 give
    // true. The default SIZE_MAX can never be exceeded.
    if (unsent <= unhandledLimit)
        return false;
    // The flag silences only repeated messages; the result stays true for as long as the backlog
    // exceeds the limit.
    if (!peer.outputLimitReported.exchange(true))
        logEvent("Connection from " + peer.peerAddress() + ": " + std::to_string(unsent)
                 + " bytes of answers not yet sent (limit " + std::to_string(unhandledLimit) + "); reading paused.");
    return true;
}

std::uint16_t SocketBindManyNetworkTransport::localPort() const
{
    // Keeps close from taking the acceptor away during the query. Callers must not already hold
    // peersLock, which is not recursive.
    std::shared_lock lock(peersLock);
    if (!acceptor)
        return 0;
    return acceptor->socket().localPort().value_or(0);
}

} // namespace Distribution
