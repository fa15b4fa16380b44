/*
 * Sends blocks straight from the enqueueing thread while the socket takes them, and queues the
 * remainder until handleWritable reports room; received bytes gather in chunks that read empties
 * from the front. Output and input have separate locks, so a sender and a reader meet only at
 * socketLock, which is taken after the queue lock and held just for short socket calls. A failed
 * send or receive ends in closeConnection, which leaves bytes already received readable.
 */
#include "distribution/BufferedSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <poll.h>
#include <utility>

namespace Distribution {

namespace {

std::atomic<std::uint64_t> lastConnectionNumber{0};

bool wouldBlock(int error)
{
    // EINTR leaves the socket as it was; the next cycle tries again.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

// Members are initialised in declaration order, socket before peer, so the address is asked of the
// member that has already taken over the connection.
BufferedSocket::BufferedSocket(Socket connectedSocket)
    : socket(std::move(connectedSocket)),
      peer(socket.isValid() ? socket.peerAddress() : std::string()),
      connectionTime(std::chrono::steady_clock::now()),
      number(++lastConnectionNumber)
{
    if (socket.isValid())
        socket.setBlocking(false);
}

BufferedSocket::~BufferedSocket()
{
    closeConnection();
}

bool BufferedSocket::isValid() const
{
    std::lock_guard lock(socketLock);
    return socket.isValid();
}

Socket::Handle BufferedSocket::nativeHandle() const
{
    std::lock_guard lock(socketLock);
    return socket.handle();
}

void BufferedSocket::close()
{
    // Held across closing and clearing, so that no enqueue can slip a block in between.
    std::unique_lock lock(outputLock);
    closeConnection();
    // What was queued can never leave now.
    outputQueue.clear();
    outputBytes = 0;
}

void BufferedSocket::enqueue(std::shared_ptr<const std::vector<std::byte>> buffer)
{
    std::unique_lock lock(outputLock);
    // A closed connection keeps nothing: it may stay in its transport's
    // list until the driver reports it.
    if (!isValid())
        return;
    // A null or empty block counts 0 bytes: it is dropped when it could go out now, otherwise it
    // becomes an entry that sendPending removes without sending.
    const std::size_t size = buffer ? buffer->size() : 0;
    std::size_t offset = 0;
    // Nothing waits before it: the block goes out now, and only what the
    // socket does not take is queued.
    if (writable && outputQueue.empty()) {
        if (size == 0 || sendFrom(*buffer, offset) == SendResult::closed || offset == size)
            return;
    }
    // Only the remainder counts: if the socket took 60,000 of 100,000 bytes, the entry starts at
    // offset 60,000 and adds 40,000 here.
    outputBytes += size - offset;
    outputQueue.push_back({std::move(buffer), offset});
}

void BufferedSocket::handleWritable()
{
    std::unique_lock lock(outputLock);
    writable = true;
    sendPending();
}

bool BufferedSocket::wantsWrite() const
{
    std::shared_lock lock(outputLock);
    return !writable;
}

std::size_t BufferedSocket::bytesToSend() const
{
    std::shared_lock lock(outputLock);
    return outputBytes;
}

BufferedSocket::SendResult BufferedSocket::sendFrom(const std::vector<std::byte>& bytes, std::size_t& offset)
{
    while (offset < bytes.size()) {
        ssize_t sent;
        int error;
        {
            // Taken anew for each send, so that a receive on another thread can get in between two
            // sends of a long block.
            std::lock_guard lock(socketLock);
            if (!socket.isValid())
                return SendResult::closed;
            sent = socket.send(bytes.data() + offset, bytes.size() - offset);
            error = errno;
        }
        if (sent > 0) {
            offset += static_cast<std::size_t>(sent);
        } else if (sent < 0 && wouldBlock(error)) {
            // Waits in the driver's write set.
            writable = false;
            // The result says only that the connection lives; callers compare offset with the size
            // to see whether bytes remain.
            return SendResult::sent;
        } else {
            closeConnection();
            return SendResult::closed;
        }
    }
    return SendResult::sent;
}

void BufferedSocket::sendPending()
{
    while (writable && !outputQueue.empty()) {
        OutputEntry& entry = outputQueue.front();
        const std::size_t before = entry.offset;
        const SendResult result = entry.buffer ? sendFrom(*entry.buffer, entry.offset) : SendResult::sent;
        if (result == SendResult::closed) {
            // The connection is gone; what was queued for it can never leave.
            outputQueue.clear();
            outputBytes = 0;
            return;
        }
        // The offset moves also on a partial send, so the difference is exactly what left in this
        // pass. An unfinished entry stays in front and resumes there at the next writability
        // report.
        outputBytes -= entry.offset - before;
        if (!entry.buffer || entry.offset >= entry.buffer->size())
            outputQueue.pop_front();
    }
}

void BufferedSocket::receive()
{
    std::unique_lock lock(inputLock);
    receiveLocked();
}

void BufferedSocket::receiveLocked()
{
    // A full last chunk is never received into: asking for 0 bytes would return 0, which below
    // means that the peer has ended the stream.
    if (inputChunks.empty() || inputChunks.back().size >= chunkSize) {
        if (spareChunks.empty())
            inputChunks.emplace_back();
        else
            inputChunks.splice(inputChunks.end(), spareChunks, spareChunks.begin());
        InputChunk& fresh = inputChunks.back();
        if (!fresh.bytes)
            fresh.bytes = std::make_unique_for_overwrite<std::byte[]>(chunkSize);
        fresh.size = 0;
        fresh.readOffset = 0;
    }
    InputChunk& chunk = inputChunks.back();

    ssize_t received;
    int error;
    {
        std::lock_guard lock(socketLock);
        if (!socket.isValid()) {
            received = 0;
            error = 0;
        } else {
            received = socket.receive(chunk.bytes.get() + chunk.size, chunkSize - chunk.size);
            error = errno;
        }
    }
    if (received > 0) {
        chunk.size += static_cast<std::size_t>(received);
        inputBytes += static_cast<std::size_t>(received);
    }
    // Nothing arrived in a chunk just begun, so it is taken out again: read and waitForBytes take
    // a non-empty list to mean that unread bytes exist.
    if (chunk.size == 0 && spareChunks.empty())
        spareChunks.splice(spareChunks.end(), inputChunks, std::prev(inputChunks.end()));
    else if (chunk.size == 0)
        inputChunks.pop_back();

    if (received == 0 || (received < 0 && !wouldBlock(error)))
        closeConnection();
}

void BufferedSocket::recycleFirstChunk()
{
    // The chunk keeps its old size and readOffset here; receiveLocked resets both when it takes
    // the chunk back into use.
    if (spareChunks.empty())
        spareChunks.splice(spareChunks.end(), inputChunks, inputChunks.begin());
    else
        inputChunks.pop_front();
}

std::size_t BufferedSocket::read(void* buffer, std::size_t size)
{
    if (size == 0)
        return 0;
    std::unique_lock lock(inputLock);
    if (inputChunks.empty())
        receiveLocked();
    if (inputChunks.empty())
        return 0;

    InputChunk& chunk = inputChunks.front();
    // With 65,532 of 65,536 bytes already read, a request for 10 yields the 4 that are left; the
    // caller asks again for the next chunk.
    const std::size_t count = std::min(size, chunk.size - chunk.readOffset);
    if (buffer != nullptr && count != 0)
        std::memcpy(buffer, chunk.bytes.get() + chunk.readOffset, count);
    chunk.readOffset += count;
    inputBytes -= count;
    if (chunk.readOffset >= chunk.size)
        recycleFirstChunk();
    return count;
}

std::size_t BufferedSocket::bytesAvailable() const
{
    std::shared_lock lock(inputLock);
    return inputBytes;
}

bool BufferedSocket::wantsRead() const
{
    // Checked before a receive and not during it: with a limit of 10 and 9 bytes held, one more
    // receive is allowed and may bring far more than one byte.
    return bytesAvailable() < inputLimit.load();
}

bool BufferedSocket::driverMayRead() const
{
    return ownReaders.load() == 0 && wantsRead();
}

bool BufferedSocket::waitForBytes(std::chrono::milliseconds limit)
{
    Socket::Handle handle;
    {
        std::shared_lock input(inputLock);
        if (!inputChunks.empty())
            return true;
        std::lock_guard lock(socketLock);
        handle = socket.handle();
    }
    if (handle == Socket::invalidHandle)
        return false;
    // Not under socketLock: a sender must not wait for this. A descriptor
    // closed meanwhile only ends the wait early or late, within the limit.
    pollfd watched{handle, POLLIN, 0};
    // A negative limit becomes 0, since poll would take it as waiting forever; the upper bound of
    // 1,000,000 ms keeps the value within int.
    const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, 1000 * 1000);
    if (::poll(&watched, 1, static_cast<int>(milliseconds)) > 0) {
        // Buffered, so that the reader sees them as available.
        std::unique_lock input(inputLock);
        receiveLocked();
    }
    // Also true after a time-out, or when the receive has just met the end of the stream; in that
    // case the next call finds no handle and returns false.
    return true;
}

void BufferedSocket::discardInput()
{
    std::unique_lock lock(inputLock);
    inputChunks.clear();
    inputBytes = 0;
}

void BufferedSocket::closeConnection()
{
    std::lock_guard lock(socketLock);
    // Makes repeated calls harmless, such as the destructor's after close or after a failed send.
    if (!socket.isValid())
        return;
    // Shut down only our sending side so the peer reads what was delivered
    // and then sees an orderly end rather than a reset.
    socket.setLinger(false, 0);
    socket.shutdown(Socket::Direction::send);
    socket.close();
}

} // namespace Distribution
