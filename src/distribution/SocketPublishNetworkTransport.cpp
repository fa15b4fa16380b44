#include "distribution/SocketPublishNetworkTransport.h"

#include "distribution/BufferedSocket.h"

#include <stdexcept>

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

void SocketPublishNetworkTransport::peerDidRead(BufferedSocket& peer)
{
    peer.discardInput();
}

} // namespace Distribution
