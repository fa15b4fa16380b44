#pragma once

#include "distribution/Socket.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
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
    // "a.b.c.d:port" of the peer, found at construction; empty when unknown.
    const std::string& peerAddress() const noexcept { return peer; }
    std::chrono::steady_clock::time_point connectedAt() const noexcept { return connectionTime; }
    // Tells this connection from every other of the process, also from a
    // later one on the same descriptor and peer address; never 0.
    std::uint64_t connectionNumber() const noexcept { return number; }
    // Closes the connection as a failed send would, dropping unsent blocks.
    void close();

    // Queues a block; it is shared, not copied, and kept until sent.
    void enqueue(std::shared_ptr<const std::vector<std::byte>> buffer);
    // The driver saw the socket writable.
    void handleWritable();
    // A send found the socket's buffer full: the rest waits for writability
    // in the driver. Until then blocks leave on the thread that queues them.
    bool wantsWrite() const;
    // Bytes queued and not yet sent.
    std::size_t bytesToSend() const;

    // One non-blocking receive into the last chunk.
    void receive();
    // Copies at most size bytes of the first chunk (skips them for a null
    // buffer) and never crosses into the next chunk; receives once when
    // nothing is buffered. Returns the count, 0 when nothing is there.
    std::size_t read(void* buffer, std::size_t size);
    std::size_t bytesAvailable() const;
    void discardInput();
    // Received bytes beyond which the driver stops receiving until the reader
    // has taken some; unlimited by default.
    void setInputLimit(std::size_t bytes) noexcept { inputLimit = bytes; }
    bool wantsRead() const;
    // Whether the driver may receive: it wants bytes, and no other thread
    // reads them itself now.
    bool driverMayRead() const;
    // Another thread reads the connection itself for a while.
    void beginOwnReading() noexcept { ++ownReaders; }
    void endOwnReading() noexcept { --ownReaders; }
    bool hasOwnReader() const noexcept { return ownReaders.load() != 0; }
    // Waits at most `limit` for the peer's bytes while nothing is buffered.
    // False when no byte can come any more (the connection is closed).
    bool waitForBytes(std::chrono::milliseconds limit);

    // The transport's marks, each set once: the peer made its handshake; the
    // input or output limit was reached (so that each is logged once).
    std::atomic<bool> handshakeMade{false};
    std::atomic<bool> inputLimitReported{false};
    std::atomic<bool> outputLimitReported{false};

private:
    struct OutputEntry
    {
        std::shared_ptr<const std::vector<std::byte>> buffer;
        std::size_t offset = 0;
    };
    // Chunks are reused (spliced between the two lists), so receiving
    // neither allocates nor clears memory once a chunk exists.
    struct InputChunk
    {
        std::unique_ptr<std::byte[]> bytes;
        std::size_t size = 0;
        std::size_t readOffset = 0;
    };

    enum class SendResult { sent, closed };

    // Output lock held. Sends from offset on until done or the socket would
    // block (then writable is cleared); closed when the connection failed.
    SendResult sendFrom(const std::vector<std::byte>& bytes, std::size_t& offset);
    void sendPending();
    void receiveLocked();
    // Input lock held: the first chunk was read whole.
    void recycleFirstChunk();
    void closeConnection();

    // Guards the descriptor itself, so that a close under one of the two
    // queue locks never races a send or receive under the other. Taken last.
    mutable std::mutex socketLock;
    Socket socket;
    const std::string peer;
    const std::chrono::steady_clock::time_point connectionTime;
    const std::uint64_t number;

    std::atomic<std::size_t> inputLimit{SIZE_MAX};
    std::atomic<int> ownReaders{0};

    mutable std::shared_mutex outputLock;
    std::list<OutputEntry> outputQueue;
    std::size_t outputBytes = 0; // unsent bytes of outputQueue
    // Cleared only when a send would block; the driver then watches for
    // writability.
    bool writable = true;

    mutable std::shared_mutex inputLock;
    std::list<InputChunk> inputChunks;
    std::list<InputChunk> spareChunks; // at most one
    std::size_t inputBytes = 0;        // unread bytes of inputChunks
};

} // namespace Distribution
