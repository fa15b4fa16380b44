#pragma once

#include "distribution/SocketBindManyNetworkTransport.h"

namespace Distribution {

// Sends every block to every connected peer and never receives: what peers
// send is discarded.
class SocketPublishNetworkTransport : public SocketBindManyNetworkTransport
{
public:
    SocketPublishNetworkTransport(std::uint16_t port, std::uint64_t timeout);

    bool isConnected() const override;
    bool canReceive() const override;
    bool hasBytesAvailable() const override;
    // Throws std::runtime_error: the transport cannot receive.
    std::size_t read(void* buffer, std::size_t size) override;

protected:
    void peerDidRead(BufferedSocket& peer) override;
};

} // namespace Distribution
