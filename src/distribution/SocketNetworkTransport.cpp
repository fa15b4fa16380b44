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
        writeBuffer = std::make_shared<Buffer>();
    const auto* bytes = static_cast<const std::byte*>(data);
    if (size != 0)
        writeBuffer->insert(writeBuffer->end(), bytes, bytes + size);
    if (writeBuffer->size() > sendThreshold)
        sendToPeers(std::exchange(writeBuffer, nullptr), true);
}

void SocketNetworkTransport::flush()
{
    std::unique_lock lock(writeLock);
    sendToPeers(std::exchange(writeBuffer, nullptr), false);
}

std::shared_ptr<SocketNetworkTransport::Buffer> SocketNetworkTransport::takeWriteBuffer()
{
    std::unique_lock lock(writeLock);
    return std::exchange(writeBuffer, nullptr);
}

} // namespace Distribution
