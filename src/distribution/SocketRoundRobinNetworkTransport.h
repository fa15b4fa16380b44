#pragma once

#include "distribution/SocketBindManyNetworkTransport.h"

namespace Distribution {

// Serves many peers one request at a time: a read picks the next peer with
// bytes, searching from the one after the peer served last, and that peer's
// turn lasts until its reply is flushed or it goes away. Replies go back only
// to the peer whose request is being served; a block for a connection goes to
// that peer alone, so a late answer to a peer that left reaches nobody and
// leaves the turn of the peer served now as it is.
class SocketRoundRobinNetworkTransport : public SocketBindManyNetworkTransport
{
public:
    SocketRoundRobinNetworkTransport(std::uint16_t port, std::uint64_t timeout);

    bool isConnected() const override;
    bool hasBytesAvailable() const override;
    std::size_t read(void* buffer, std::size_t size) override;
    void sendToPeers(std::shared_ptr<Buffer> buffer, bool more) override;
    // The served peer's; noConnection while idle.
    Connection connectionBeingRead() const override;
    // Ends the turn when it is the served peer's, as a flushed reply does.
    void sendToConnection(std::shared_ptr<Buffer> buffer, Connection connection) override;

protected:
    std::shared_ptr<BufferedSocket> peerBeingRead() const override;
    void peersDidClear() override;
    bool closedPeerWillBeRemoved(const std::shared_ptr<BufferedSocket>& peer) override;

private:
    enum class Turn : std::int32_t { idle = 0, serving = 1 };

    void endTurn();
    // Under peersLock, held exclusively, while serving: hands the buffer to
    // the served peer and, unless more follows, ends its turn. Returns whether
    // other peers wait with bytes, so that the caller wakes the driver once
    // the lock is released.
    bool sendToServedPeer(const std::shared_ptr<Buffer>& buffer, bool more);

    // All three under peersLock. current is peers.end() while idle;
    // nextInTurn at peers.end() means: start from the first peer.
    Turn turnState = Turn::idle;
    PeerList::iterator current;
    PeerList::iterator nextInTurn;
};

} // namespace Distribution
