#pragma once

#include "distribution/SocketBindManyNetworkTransport.h"

namespace Distribution {

// Serves many peers one request at a time: a read picks the next peer with
// bytes, searching from the one after the peer served last, and that peer's
// turn lasts until its reply is flushed or it goes away. Replies go back only
// to the peer whose request is being served.
class SocketRoundRobinNetworkTransport : public SocketBindManyNetworkTransport
{
public:
    SocketRoundRobinNetworkTransport(std::uint16_t port, std::uint64_t timeout);

    bool isConnected() const override;
    bool hasBytesAvailable() const override;
    std::size_t read(void* buffer, std::size_t size) override;
    void sendToPeers(std::shared_ptr<Buffer> buffer, bool more) override;

protected:
    std::shared_ptr<BufferedSocket> peerBeingRead() const override;
    void peersDidClear() override;
    bool closedPeerWillBeRemoved(const std::shared_ptr<BufferedSocket>& peer) override;

private:
    enum class Turn : std::int32_t { idle = 0, serving = 1 };

    void endTurn();

    // All three under peersLock. current is peers.end() while idle;
    // nextInTurn at peers.end() means: start from the first peer.
    Turn turnState = Turn::idle;
    PeerList::iterator current;
    PeerList::iterator nextInTurn;
};

} // namespace Distribution
