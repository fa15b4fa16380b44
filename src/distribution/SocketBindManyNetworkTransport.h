#pragma once

#include "distribution/SocketAcceptorDelegate.h"
#include "distribution/SocketDelegate.h"
#include "distribution/SocketNetworkTransport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <shared_mutex>

namespace Distribution {

class BufferedSocket;
class SocketAcceptor;

// A socket transport that listens on one TCP port and keeps up to maxPeers
// accepted connections in the order they came; further connections are closed
// at once. Only the bind-one, round-robin and publish subclasses are created.
class SocketBindManyNetworkTransport : public SocketNetworkTransport,
                                       public SocketAcceptorDelegate,
                                       public SocketDelegate
{
public:
    static constexpr std::size_t noPeerLimit = SIZE_MAX;

    SocketBindManyNetworkTransport(std::uint16_t port, std::uint64_t timeout, std::size_t maxPeers);
    ~SocketBindManyNetworkTransport() override;

    std::future<void> open() override;
    void close() override;
    bool isOpen() const override;

    void attachDriver(std::shared_ptr<Rpc::NetworkTransportEventDriver> driver) override;
    void detachDriver(std::shared_ptr<Rpc::NetworkTransportEventDriver> driver) override;

    bool hasConnections() const override;
    // Every peer gets the same shared block.
    void sendToPeers(std::shared_ptr<Buffer> buffer, bool more) override;

    void acceptorDidAccept(std::weak_ptr<BufferedSocket> newSocket, SocketEventDriver& driver) override;
    // A peer whose connection closed leaves the list here.
    void socketDidRead(const std::shared_ptr<BufferedSocket>& socket, SocketEventDriver& driver) final;
    void socketDidWrite(const std::shared_ptr<BufferedSocket>& socket, SocketEventDriver& driver) override;

    // Drops every peer; the listener stays open.
    void disconnectAll();
    // The port the listener is bound to (the system's choice for port 0), 0 when unknown.
    std::uint16_t localPort() const;

protected:
    using PeerList = std::list<std::shared_ptr<BufferedSocket>>;

    // Called with peersLock held exclusively after the peer list was emptied.
    virtual void peersDidClear() {}
    // Called with peersLock held exclusively before a closed peer leaves the
    // list. Returns true when the unsent part of the write buffer was meant
    // for that peer and has to be discarded.
    virtual bool closedPeerWillBeRemoved(const std::shared_ptr<BufferedSocket>& peer) { return false; }
    // Called after bytes of a live peer were received.
    virtual void peerDidRead(BufferedSocket& peer) {}

    mutable std::shared_mutex peersLock;
    PeerList peers;

private:
    enum State : std::int32_t { stateClosed = 0, stateOpening = 1, stateOpen = 2, stateClosing = 3 };

    std::shared_ptr<SocketBindManyNetworkTransport> sharedSelf();

    std::atomic<std::int32_t> state{stateClosed};
    const std::uint16_t port;
    std::shared_ptr<SocketAcceptor> acceptor;
    const std::size_t maxPeers;
};

} // namespace Distribution
