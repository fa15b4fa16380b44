#pragma once

#include "distribution/EventDrivenNetworkTransport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace Distribution {

// A transport over TCP. Written bytes collect in a write buffer that goes to
// the peers whenever it grows past 64 KiB and at every flush; which peers get
// it is the subclass's choice. Always created with std::make_shared: the
// driver and the connections refer back to it through weak pointers.
class SocketNetworkTransport : public Rpc::EventDrivenNetworkTransport,
                               public std::enable_shared_from_this<SocketNetworkTransport>
{
public:
    using Buffer = std::vector<std::byte>;

    // A write buffer holding more than this many bytes is handed to the peers.
    static constexpr std::size_t sendThreshold = 65536;

    // timeout: milliseconds; kept for the creator, not used by the transport.
    explicit SocketNetworkTransport(std::uint64_t timeout);

    bool canSend() const override;
    bool isConnected() const override;
    bool canReceive() const override;
    void write(const void* data, std::size_t size) override;
    void flush() override;
    // A block for one connection goes to that peer alone (sendToConnection),
    // whole; one for anyConnection as written and flushed.
    void writeBlockFor(Connection connection, const void* data, std::size_t size) override;

    virtual bool hasConnections() const = 0;
    // Hands a block (or, with more = true, a 64 KiB step of one) to the peers.
    // buffer may be empty; a flush without data still marks the end of a reply.
    virtual void sendToPeers(std::shared_ptr<Buffer> buffer, bool more) = 0;
    // Hands a whole block to the peer of that connection; nobody gets it when
    // that peer has gone. A transport that names no connections has none.
    virtual void sendToConnection(std::shared_ptr<Buffer>, Connection) {}

    // Removes and returns what was written but not yet handed over.
    std::shared_ptr<Buffer> takeWriteBuffer();
    std::uint64_t timeout() const noexcept { return timeoutMilliseconds; }

private:
    // Under writeLock: an empty buffer, the last block's when no peer still holds it.
    std::shared_ptr<Buffer> emptyBuffer();

    const std::uint64_t timeoutMilliseconds;
    std::shared_mutex writeLock;
    std::shared_ptr<Buffer> writeBuffer;
    // The buffer of the last small block, reused when no peer still holds it.
    std::shared_ptr<Buffer> spareBuffer;
};

} // namespace Distribution
