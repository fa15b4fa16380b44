#pragma once

#include "distribution/SocketAcceptorDelegate.h"
#include "distribution/SocketDelegate.h"
#include "distribution/SocketNetworkTransport.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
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

    // A port that cannot be opened leaves the transport closed and logs the
    // port, the step that failed and the system's reason.
    std::future<void> open() override;
    void close() override;
    bool isOpen() const override;

    void attachDriver(std::shared_ptr<Rpc::NetworkTransportEventDriver> driver) override;
    void detachDriver(std::shared_ptr<Rpc::NetworkTransportEventDriver> driver) override;
    // Closes the peers whose handshake time ran out, then as the base.
    bool processEvents(Rpc::EventDrivenNetworkTransportHandler& handler) override;

    // Per peer: received bytes beyond which nothing more is received until
    // the handler took some, and answer bytes beyond which the handler gets no
    // more of the peer's bytes until they are sent. Unlimited by default.
    void setUnhandledBytesLimit(std::size_t bytes) noexcept { unhandledLimit = bytes; }
    std::size_t unhandledBytesLimit() const noexcept { return unhandledLimit; }
    // A peer that has not made its handshake this long after it connected is
    // closed; zero (the default) keeps every peer. Both set before open.
    void setHandshakeTimeLimit(std::chrono::milliseconds limit) noexcept { handshakeLimit = limit; }

    bool waitForBytes(std::chrono::milliseconds limit) override;
    // The own reader takes the bytes of the peer being read, if any.
    void ownReaderWillRead() override;
    void ownReaderDidRead() override;
    std::string peerName() const override;
    void peerDidHandshake() override;
    std::optional<std::chrono::steady_clock::time_point> nextDeadline() const override;

    bool hasConnections() const override;
    // Every peer gets the same shared block.
    void sendToPeers(std::shared_ptr<Buffer> buffer, bool more) override;
    void sendToConnection(std::shared_ptr<Buffer> buffer, Connection connection) override;

    void acceptorDidAccept(std::weak_ptr<BufferedSocket> newSocket, SocketEventDriver& driver) override;
    // Logged: the operator has to free descriptors or raise the limit.
    void acceptorCannotAccept(int error, SocketEventDriver& driver) override;
    void acceptorAcceptsAgain(SocketEventDriver& driver) override;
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
    // The peer whose bytes the handler reads now, if any.
    virtual std::shared_ptr<BufferedSocket> peerBeingRead() const { return nullptr; }
    // Whether the peer's unsent answers exceed the limit; its bytes then wait.
    // Logged the first time for each peer.
    bool answersBackUp(BufferedSocket& peer) const;

    mutable std::shared_mutex peersLock;
    PeerList peers;

private:
    enum State : std::int32_t { stateClosed = 0, stateOpening = 1, stateOpen = 2, stateClosing = 3 };

    std::shared_ptr<SocketBindManyNetworkTransport> sharedSelf();
    void closePeersWithoutHandshake();

    std::atomic<std::int32_t> state{stateClosed};
    const std::uint16_t port;
    std::shared_ptr<SocketAcceptor> acceptor;
    const std::size_t maxPeers;
    std::size_t unhandledLimit = SIZE_MAX;
    std::mutex ownReadMutex;
    std::shared_ptr<BufferedSocket> ownReadPeer;
    std::chrono::milliseconds handshakeLimit{0};
};

} // namespace Distribution
