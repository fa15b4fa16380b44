/*
 * Narrows the listening base class to a single peer by passing it a limit of 1, so peers.front()
 * is the connection that every read-side query refers to. A departure travels in two steps:
 * closedPeerWillBeRemoved sets peerClosed, and the next processEvents turns the flag into one
 * connectionClosed call.
 */
#include "distribution/SocketBindOneNetworkTransport.h"

#include "distribution/BufferedSocket.h"
#include "distribution/EventDrivenNetworkTransportHandler.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace Distribution {

SocketBindOneNetworkTransport::SocketBindOneNetworkTransport(std::uint16_t port, std::uint64_t timeout)
    : SocketBindManyNetworkTransport(port, timeout, 1)
{
}

bool SocketBindOneNetworkTransport::isConnected() const
{
    return hasConnections();
}

bool SocketBindOneNetworkTransport::hasBytesAvailable() const
{
    std::shared_lock lock(peersLock);
    // The empty check must precede front(). Received bytes stay hidden while the peer's answers
    // back up, which holds back further requests.
    return !peers.empty() && canReceive() && peers.front()->bytesAvailable() != 0 && !answersBackUp(*peers.front());
}

std::shared_ptr<BufferedSocket> SocketBindOneNetworkTransport::peerBeingRead() const
{
    std::shared_lock lock(peersLock);
    return peers.empty() ? nullptr : peers.front();
}

Rpc::NetworkTransport::Connection SocketBindOneNetworkTransport::connectionBeingRead() const
{
    std::shared_lock lock(peersLock);
    return peers.empty() ? noConnection : peers.front()->connectionNumber();
}

std::size_t SocketBindOneNetworkTransport::read(void* buffer, std::size_t size)
{
    std::shared_lock lock(peersLock);
    if (peers.empty())
        throw std::runtime_error("Socket not connected");
    return peers.front()->read(buffer, size);
}

bool SocketBindOneNetworkTransport::processEvents(Rpc::EventDrivenNetworkTransportHandler& handler)
{
    const bool workRemains = SocketBindManyNetworkTransport::processEvents(handler);
    bool closed;
    {
        // Taking and clearing the flag in one step reports a departure once. The lock ends before
        // the handler is called, since the handler may call read, which takes it again.
        std::unique_lock lock(peersLock);
        closed = std::exchange(peerClosed, false);
    }
    if (closed)
        handler.connectionClosed(*this);
    return workRemains;
}

bool SocketBindOneNetworkTransport::closedPeerWillBeRemoved(const std::shared_ptr<BufferedSocket>& peer)
{
    // Uses peers and peerClosed without locking, so the caller must hold peersLock exclusively.
    // Another connection's end is not a departure.
    if (peers.empty() || peers.front() != peer)
        return false;
    peerClosed = true;
    // Unsent answers were meant for the one peer; the next must not get them.
    return true;
}

} // namespace Distribution
