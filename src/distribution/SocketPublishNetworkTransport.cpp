/*
 * Broadcasts blocks through the base class and refuses to receive. After each hand-over it
 * measures the backlog of every peer and closes those above the limit; the driver is then woken to
 * have them removed, since the peer list itself is not changed here.
 */
#include "distribution/SocketPublishNetworkTransport.h"

#include "distribution/BufferedSocket.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Distribution {

SocketPublishNetworkTransport::SocketPublishNetworkTransport(std::uint16_t port, std::uint64_t timeout)
    : SocketBindManyNetworkTransport(port, timeout, noPeerLimit)
{
}

bool SocketPublishNetworkTransport::isConnected() const
{
    return hasConnections() && isOpen() && canSend();
}

bool SocketPublishNetworkTransport::canReceive() const
{
    return false;
}

bool SocketPublishNetworkTransport::hasBytesAvailable() const
{
    return false;
}

std::size_t SocketPublishNetworkTransport::read(void*, std::size_t)
{
    throw std::runtime_error("NetworkTransport cannot be used for receiving data.");
}

void SocketPublishNetworkTransport::sendToPeers(std::shared_ptr<Buffer> buffer, bool more)
{
    SocketBindManyNetworkTransport::sendToPeers(std::move(buffer), more);
    // Collected under the lock and logged after its release, so the event log does not run while
    // peersLock is held.
    std::vector<std::string> lines;
    {
        std::shared_lock lock(peersLock);
        for (const auto& peer : peers) {
            // Read before close(), which drops the queue. A backlog of exactly the limit is still
            // allowed, and a peer already closed is skipped, so it is not reported again on later
            // blocks.
            const std::size_t unsent = peer->bytesToSend();
            if (unsent <= unhandledBytesLimit() || !peer->isValid())
                continue;
            // Drops what was queued for it; the driver removes it next cycle.
            peer->close();
            lines.push_back("Connection from " + peer->peerAddress() + " closed: " + std::to_string(unsent)
                            + " bytes of notifications not yet sent (limit " + std::to_string(unhandledBytesLimit())
                            + ").");
        }
    }
    if (lines.empty())
        return;
    for (const std::string& line : lines)
        logEvent(line);
    wakeDriver();
}

void SocketPublishNetworkTransport::peerDidRead(BufferedSocket& peer)
{
    peer.discardInput();
}

} // namespace Distribution
