#pragma once

#include "distribution/Socket.h"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace Distribution {

// One accepted connection with its queue of outgoing blocks and its received
// bytes. The event driver moves bytes (handleWritable, receive); the transport
// enqueues blocks and reads. The socket is non-blocking; a failed send or
// receive, or the peer's shutdown, closes it, after which isValid() is false.
class BufferedSocket
{
public:
    // Received bytes are kept in chunks of at most this size.
    static constexpr std::size_t chunkSize = 65536;

    explicit BufferedSocket(Socket connectedSocket);
    BufferedSocket(const BufferedSocket&) = delete;
    BufferedSocket& operator=(const BufferedSocket&) = delete;
    ~BufferedSocket();

    bool isValid() const;
    Socket::Handle nativeHandle() const;

    // Queues a block; it is shared, not copied, and kept until sent.
    void enqueue(std::shared_ptr<const std::vector<std::byte>> buffer);
    // The driver saw the socket writable.
    void handleWritable();
    // The socket has to wait for writability in the driver.
    bool wantsWrite() const;

    // One non-blocking receive into the last chunk.
    void receive();
    // Copies at most size bytes of the first chunk (skips them for a null
    // buffer) and never crosses into the next chunk; receives once when
    // nothing is buffered. Returns the count, 0 when nothing is there.
    std::size_t read(void* buffer, std::size_t size);
    std::size_t bytesAvailable() const;
    void discardInput();

private:
    struct OutputEntry
    {
        std::shared_ptr<const std::vector<std::byte>> buffer;
        std::size_t offset = 0;
    };
    struct InputChunk
    {
        std::vector<std::byte> bytes;
        std::size_t readOffset = 0;
    };

    void sendPending();
    void receiveLocked();
    void closeConnection();

    // Guards the descriptor itself, so that a close under one of the two
    // queue locks never races a send or receive under the other. Taken last.
    mutable std::mutex socketLock;
    Socket socket;

    mutable std::shared_mutex outputLock;
    std::list<OutputEntry> outputQueue;
    bool writable = false;

    mutable std::shared_mutex inputLock;
    std::list<InputChunk> inputChunks;
};

} // namespace Distribution
