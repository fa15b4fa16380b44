#include "distribution/SocketRoundRobinNetworkTransport.h"

#include "distribution/BufferedSocket.h"

#include <algorithm>
#include <mutex>

namespace Distribution {

SocketRoundRobinNetworkTransport::SocketRoundRobinNetworkTransport(std::uint16_t port, std::uint64_t timeout)
    : SocketBindManyNetworkTransport(port, timeout, noPeerLimit)
    , current(peers.end())
    , nextInTurn(peers.end())
{
}

bool SocketRoundRobinNetworkTransport::isConnected() const
{
    bool serving;
    {
        std::shared_lock lock(peersLock);
        serving = turnState == Turn::serving;
    }
    return serving && isOpen() && canSend();
}

bool SocketRoundRobinNetworkTransport::hasBytesAvailable() const
{
    std::shared_lock lock(peersLock);
    if (turnState == Turn::serving)
        return false;
    for (const auto& peer : peers) {
        if (peer->bytesAvailable() != 0 && !answersBackUp(*peer))
            return true;
    }
    return false;
}

std::shared_ptr<BufferedSocket> SocketRoundRobinNetworkTransport::peerBeingRead() const
{
    std::shared_lock lock(peersLock);
    return current == peers.end() ? nullptr : *current;
}

std::size_t SocketRoundRobinNetworkTransport::read(void* buffer, std::size_t size)
{
    std::unique_lock lock(peersLock);
    if (current == peers.end()) {
        // A peer whose answers back up waits; the others take their turns.
        const auto hasBytes = [this](const auto& peer) {
            return peer->bytesAvailable() != 0 && !answersBackUp(*peer);
        };
        auto found = std::find_if(nextInTurn, peers.end(), hasBytes);
        if (found == peers.end()) {
            found = std::find_if(peers.begin(), nextInTurn, hasBytes);
            if (found == nextInTurn)
                found = peers.end();
        }
        if (found != peers.end()) {
            current = found;
            turnState = Turn::serving;
        }
    }
    if (current == peers.end())
        return 0;
    return (*current)->read(buffer, size);
}

Rpc::NetworkTransport::Connection SocketRoundRobinNetworkTransport::connectionBeingRead() const
{
    std::shared_lock lock(peersLock);
    return current == peers.end() ? noConnection : (*current)->connectionNumber();
}

void SocketRoundRobinNetworkTransport::sendToPeers(std::shared_ptr<Buffer> buffer, bool more)
{
    bool othersWait = false;
    {
        std::unique_lock lock(peersLock);
        if (turnState != Turn::serving || current == peers.end())
            return;
        othersWait = sendToServedPeer(buffer, more);
    }
    // Replies end their turn on the thread that sends them; the driver may be
    // asleep with the next requests already received.
    if (othersWait)
        wakeDriver();
}

void SocketRoundRobinNetworkTransport::sendToConnection(std::shared_ptr<Buffer> buffer, Connection connection)
{
    bool othersWait = false;
    {
        // One lock from the check to the enqueue: the peer cannot leave, nor
        // its turn pass to another, in between.
        std::unique_lock lock(peersLock);
        if (turnState == Turn::serving && current != peers.end() && (*current)->connectionNumber() == connection) {
            othersWait = sendToServedPeer(buffer, false);
        } else {
            // A peer whose turn is over still gets what is meant for it; a
            // peer that left gets nothing.
            const auto peer = std::find_if(peers.begin(), peers.end(), [connection](const auto& candidate) {
                return candidate->connectionNumber() == connection;
            });
            if (peer != peers.end() && buffer && !buffer->empty())
                (*peer)->enqueue(buffer);
        }
    }
    if (othersWait)
        wakeDriver();
}

bool SocketRoundRobinNetworkTransport::sendToServedPeer(const std::shared_ptr<Buffer>& buffer, bool more)
{
    if (buffer && !buffer->empty())
        (*current)->enqueue(buffer);
    if (more)
        return false;
    nextInTurn = std::next(current);
    endTurn();
    return std::any_of(peers.begin(), peers.end(), [](const auto& peer) { return peer->bytesAvailable() != 0; });
}

void SocketRoundRobinNetworkTransport::peersDidClear()
{
    endTurn();
    nextInTurn = peers.begin();
}

bool SocketRoundRobinNetworkTransport::closedPeerWillBeRemoved(const std::shared_ptr<BufferedSocket>& peer)
{
    bool wasServed = false;
    if (current != peers.end() && *current == peer) {
        endTurn();
        wasServed = true;
    }
    // The search goes on with the peer after the one that leaves, so the
    // order of turns stays as it was.
    if (nextInTurn != peers.end() && *nextInTurn == peer)
        nextInTurn = std::next(nextInTurn);
    return wasServed;
}

void SocketRoundRobinNetworkTransport::endTurn()
{
    current = peers.end();
    turnState = Turn::idle;
}

} // namespace Distribution
