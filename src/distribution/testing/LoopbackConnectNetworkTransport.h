#pragma once

#include "distribution/SocketDelegate.h"
#include "distribution/SocketNetworkTransport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>

namespace Distribution::Testing {

// The client side of a node's port for tests and the test master: open()
// connects to 127.0.0.1 at the given port, and the event driver then moves
// the connection's bytes as it does for accepted peers. One connection per
// open; when the node closes it, the handler hears connectionClosed once.
// Always created with std::make_shared.
class LoopbackConnectNetworkTransport : public SocketNetworkTransport, public SocketDelegate
{
public:
    explicit LoopbackConnectNetworkTransport(std::uint16_t port, std::uint64_t timeout = 2000);
    ~LoopbackConnectNetworkTransport() override;

    // Connects; isOpen() tells whether it did.
    std::future<void> open() override;
    void close() override;
    bool isOpen() const override;

    bool isConnected() const override;
    bool hasBytesAvailable() const override;
    // Throws std::runtime_error "Socket not connected" without a connection.
    std::size_t read(void* buffer, std::size_t size) override;
    bool waitForBytes(std::chrono::milliseconds limit) override;
    void ownReaderWillRead() override;
    void ownReaderDidRead() override;
    bool processEvents(Rpc::EventDrivenNetworkTransportHandler& handler) override;

    void attachDriver(std::shared_ptr<Rpc::NetworkTransportEventDriver> driver) override;
    void detachDriver(std::shared_ptr<Rpc::NetworkTransportEventDriver> driver) override;

    bool hasConnections() const override;
    void sendToPeers(std::shared_ptr<Buffer> buffer, bool more) override;

    void socketDidRead(const std::shared_ptr<BufferedSocket>& socket, SocketEventDriver& driver) override;
    void socketDidWrite(const std::shared_ptr<BufferedSocket>& socket, SocketEventDriver& driver) override;

private:
    std::shared_ptr<BufferedSocket> currentConnection() const;

    const std::uint16_t port;
    mutable std::shared_mutex connectionLock;
    bool opened = false;
    bool closedByPeer = false;
    std::shared_ptr<BufferedSocket> connection;
    // The connection an own reader began with, so that it ends there too.
    std::shared_ptr<BufferedSocket> ownReadConnection;
};

} // namespace Distribution::Testing
