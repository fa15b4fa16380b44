#pragma once

#include "distribution/SocketBindManyNetworkTransport.h"

namespace Distribution {

// Sends every block to every connected peer and never receives: what peers
// send is discarded. A peer that falls behind by more than the unhandled-bytes
// limit is closed, so that one listener that does not read neither holds the
// node's memory nor keeps the others from their notifications.
class SocketPublishNetworkTransport : public SocketBindManyNetworkTransport
{
public:
    SocketPublishNetworkTransport(std::uint16_t port, std::uint64_t timeout);

    bool isConnected() const override;
    bool canReceive() const override;
    bool hasBytesAvailable() const override;
    // Throws std::runtime_error: the transport cannot receive.
    std::size_t read(void* buffer, std::size_t size) override;
    void sendToPeers(std::shared_ptr<Buffer> buffer, bool more) override;

protected:
    void peerDidRead(BufferedSocket& peer) override;
};

} // namespace Distribution
