/*
 * Collects written bytes in one buffer and passes it to the subclass through sendToPeers or
 * sendToConnection. writeLock is held during these calls, so blocks leave in the order they were
 * written, and a subclass must not call back into write, flush or takeWriteBuffer from them.
 */
#include "distribution/SocketNetworkTransport.h"

#include <mutex>
#include <utility>

namespace Distribution {

SocketNetworkTransport::SocketNetworkTransport(std::uint64_t timeout)
    : timeoutMilliseconds(timeout)
{
}

bool SocketNetworkTransport::canSend() const
{
    return true;
}

bool SocketNetworkTransport::isConnected() const
{
    return true;
}

bool SocketNetworkTransport::canReceive() const
{
    return true;
}

void SocketNetworkTransport::write(const void* data, std::size_t size)
{
    std::unique_lock lock(writeLock);
    if (!writeBuffer)
        writeBuffer = emptyBuffer();
    const auto* bytes = static_cast<const std::byte*>(data);
    if (size != 0)
        writeBuffer->insert(writeBuffer->end(), bytes, bytes + size);
    // Exactly 65536 bytes still wait; one more sends them all. The exchange leaves no buffer, so
    // the next write fetches a new one.
    if (writeBuffer->size() > sendThreshold)
        sendToPeers(std::exchange(writeBuffer, nullptr), true);
}

void SocketNetworkTransport::flush()
{
    std::unique_lock lock(writeLock);
    std::shared_ptr<Buffer> block = std::exchange(writeBuffer, nullptr);
    sendToPeers(block, false);
    // Only small buffers are kept, so one huge answer does not hold its memory for good.
    if (block && block->capacity() <= sendThreshold)
        spareBuffer = std::move(block);
}

void SocketNetworkTransport::writeBlockFor(Connection connection, const void* data, std::size_t size)
{
    // Must come before the lock: write and flush each take writeLock, which is not recursive.
    if (connection == anyConnection) {
        write(data, size);
        flush();
        return;
    }
    std::unique_lock lock(writeLock);
    // Bytes written before leave first, to whoever a flush sends them.
    if (writeBuffer)
        sendToPeers(std::exchange(writeBuffer, nullptr), false);
    std::shared_ptr<Buffer> block = emptyBuffer();
    const auto* bytes = static_cast<const std::byte*>(data);
    block->assign(bytes, bytes + size);
    sendToConnection(block, connection);
    if (block->capacity() <= sendThreshold)
        spareBuffer = std::move(block);
}

std::shared_ptr<SocketNetworkTransport::Buffer> SocketNetworkTransport::emptyBuffer()
{
    // The last block's buffer is free again once no peer queues it.
    if (spareBuffer && spareBuffer.use_count() == 1) {
        // A use count of 1 means that only spareBuffer holds it; clearing it earlier would wipe
        // bytes a peer has yet to send.
        std::shared_ptr<Buffer> buffer = std::exchange(spareBuffer, nullptr);
        buffer->clear();
        return buffer;
    }
    return std::make_shared<Buffer>();
}

std::shared_ptr<SocketNetworkTransport::Buffer> SocketNetworkTransport::takeWriteBuffer()
{
    std::unique_lock lock(writeLock);
    return std::exchange(writeBuffer, nullptr);
}

} // namespace Distribution
