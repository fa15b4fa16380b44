#pragma once

#include "distribution/SocketBindManyNetworkTransport.h"

namespace Distribution {

// Serves one peer at a time: the first connection is kept, every further one
// is closed while it lasts. The handler hears of the peer's departure through
// connectionClosed.
class SocketBindOneNetworkTransport : public SocketBindManyNetworkTransport
{
public:
    SocketBindOneNetworkTransport(std::uint16_t port, std::uint64_t timeout);

    bool isConnected() const override;
    bool hasBytesAvailable() const override;
    // Throws std::runtime_error "Socket not connected" without a peer.
    std::size_t read(void* buffer, std::size_t size) override;
    // The one peer's; answers written for it never reach the peer after it.
    Connection connectionBeingRead() const override;
    bool processEvents(Rpc::EventDrivenNetworkTransportHandler& handler) override;

protected:
    std::shared_ptr<BufferedSocket> peerBeingRead() const override;
    bool closedPeerWillBeRemoved(const std::shared_ptr<BufferedSocket>& peer) override;

private:
    bool peerClosed = false;
};

} // namespace Distribution
