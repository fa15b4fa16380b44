/*
 * Keeps one TCP client connection on loop-back and lets an event driver move its bytes. The
 * connection pointer and the opened and closedByPeer flags are guarded by connectionLock; reads
 * and sends first copy the pointer through currentConnection() and then use the socket without the
 * lock. attachDriver() registers the socket that exists at that moment, so open() has to come
 * first. When the driver reports the socket closed and drained, socketDidRead() drops it and sets
 * closedByPeer, which the next processEvents() turns into a call to the handler.
 */
#include "distribution/testing/LoopbackConnectNetworkTransport.h"

#include "distribution/BufferedSocket.h"
#include "distribution/EventDrivenNetworkTransportHandler.h"
#include "distribution/NetworkTransportEventDriver.h"
#include "distribution/Socket.h"
#include "distribution/SocketEventDriver.h"

#include <netinet/in.h>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace Distribution::Testing {

LoopbackConnectNetworkTransport::LoopbackConnectNetworkTransport(std::uint16_t port, std::uint64_t timeout)
    : SocketNetworkTransport(timeout), port(port)
{
}

LoopbackConnectNetworkTransport::~LoopbackConnectNetworkTransport() = default;

std::future<void> LoopbackConnectNetworkTransport::open()
{
    // A call while opened is set changes nothing, even after the peer has closed, because only
    // close() resets the flag. A failed connect leaves the state as it was, and the returned
    // future is ready without an exception either way.
    std::unique_lock lock(connectionLock);
    if (!opened) {
        Socket socket = Socket::createTcp();
        if (socket.isValid() && socket.connect(INADDR_LOOPBACK, port)) {
            connection = std::make_shared<BufferedSocket>(std::move(socket));
            closedByPeer = false;
            opened = true;
        }
    }
    std::promise<void> done;
    done.set_value();
    return done.get_future();
}

void LoopbackConnectNetworkTransport::close()
{
    // Declared before the lock and so destroyed after it: if this was the last reference, the
    // socket is torn down with connectionLock already released.
    std::shared_ptr<BufferedSocket> dropped;
    std::unique_lock lock(connectionLock);
    opened = false;
    dropped = std::exchange(connection, nullptr);
}

bool LoopbackConnectNetworkTransport::isOpen() const
{
    std::shared_lock lock(connectionLock);
    return opened;
}

// The returned copy keeps the socket alive for the caller even if close() or socketDidRead() drops
// the connection meanwhile.
std::shared_ptr<BufferedSocket> LoopbackConnectNetworkTransport::currentConnection() const
{
    std::shared_lock lock(connectionLock);
    return connection;
}

bool LoopbackConnectNetworkTransport::isConnected() const
{
    const auto current = currentConnection();
    return current && current->isValid();
}

bool LoopbackConnectNetworkTransport::hasConnections() const
{
    return isConnected();
}

bool LoopbackConnectNetworkTransport::hasBytesAvailable() const
{
    const auto current = currentConnection();
    return current && current->bytesAvailable() != 0;
}

std::size_t LoopbackConnectNetworkTransport::read(void* buffer, std::size_t size)
{
    const auto current = currentConnection();
    if (!current)
        throw std::runtime_error("Socket not connected");
    return current->read(buffer, size);
}

bool LoopbackConnectNetworkTransport::waitForBytes(std::chrono::milliseconds limit)
{
    const auto current = currentConnection();
    return current && current->waitForBytes(limit);
}

void LoopbackConnectNetworkTransport::ownReaderWillRead()
{
    std::unique_lock lock(connectionLock);
    ownReadConnection = connection;
    if (ownReadConnection)
        ownReadConnection->beginOwnReading();
}

// Ends own reading on the remembered socket, even if the connection was dropped or replaced since.
// Without a remembered socket it does nothing.
void LoopbackConnectNetworkTransport::ownReaderDidRead()
{
    std::shared_ptr<BufferedSocket> reading;
    {
        std::unique_lock lock(connectionLock);
        reading = std::exchange(ownReadConnection, nullptr);
    }
    if (reading)
        reading->endOwnReading();
}

bool LoopbackConnectNetworkTransport::processEvents(Rpc::EventDrivenNetworkTransportHandler& handler)
{
    const bool workRemains = SocketNetworkTransport::processEvents(handler);
    bool closed;
    {
        // Taking and clearing the flag in one step gives one call per close. The handler is called
        // after the unlock, so it may use methods of this transport that take connectionLock.
        std::unique_lock lock(connectionLock);
        closed = std::exchange(closedByPeer, false);
    }
    if (closed)
        handler.connectionClosed(*this);
    return workRemains;
}

void LoopbackConnectNetworkTransport::attachDriver(std::shared_ptr<Rpc::NetworkTransportEventDriver> driver)
{
    // Throws std::bad_weak_ptr if no shared_ptr owns this object. The socket is registered with a
    // weak reference to its delegate, so that registration does not keep the transport alive.
    const auto self = std::static_pointer_cast<LoopbackConnectNetworkTransport>(shared_from_this());
    SocketNetworkTransport::attachDriver(driver);
    const auto socketDriver = std::dynamic_pointer_cast<SocketEventDriver>(driver);
    if (const auto current = currentConnection(); socketDriver && current)
        socketDriver->addSocket(current, std::weak_ptr<SocketDelegate>(self));
}

void LoopbackConnectNetworkTransport::detachDriver(std::shared_ptr<Rpc::NetworkTransportEventDriver> driver)
{
    // Undoes attachDriver() in reverse: the socket leaves the driver before the base class
    // detaches from it.
    const auto socketDriver = std::dynamic_pointer_cast<SocketEventDriver>(driver);
    if (const auto current = currentConnection(); socketDriver && current)
        socketDriver->removeSocket(current);
    SocketNetworkTransport::detachDriver(std::move(driver));
}

void LoopbackConnectNetworkTransport::sendToPeers(std::shared_ptr<Buffer> buffer, bool)
{
    const auto current = currentConnection();
    if (current && buffer && !buffer->empty())
        current->enqueue(std::move(buffer));
}

void LoopbackConnectNetworkTransport::socketDidRead(const std::shared_ptr<BufferedSocket>& socket, SocketEventDriver&)
{
    // The driver reports a closed connection on every cycle, so what arrived
    // before the close is still read before the connection is dropped.
    if (socket->isValid() || socket->bytesAvailable() != 0)
        return;
    // Dropping the closed connection lets the driver forget it.
    std::shared_ptr<BufferedSocket> dropped;
    std::unique_lock lock(connectionLock);
    // A late report about an earlier socket must not drop a connection opened since. The opened
    // flag stays set here, so isOpen() remains true while isConnected() turns false.
    if (connection == socket) {
        dropped = std::exchange(connection, nullptr);
        closedByPeer = true;
    }
}

void LoopbackConnectNetworkTransport::socketDidWrite(const std::shared_ptr<BufferedSocket>&, SocketEventDriver&)
{
}

} // namespace Distribution::Testing
