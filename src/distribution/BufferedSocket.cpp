#include "distribution/BufferedSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <utility>

namespace Distribution {

namespace {

bool wouldBlock(int error)
{
    // EINTR leaves the socket as it was; the next cycle tries again.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

BufferedSocket::BufferedSocket(Socket connectedSocket)
    : socket(std::move(connectedSocket)),
      peer(socket.isValid() ? socket.peerAddress() : std::string()),
      connectionTime(std::chrono::steady_clock::now())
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
    closeConnection();
}

void BufferedSocket::enqueue(std::shared_ptr<const std::vector<std::byte>> buffer)
{
    std::unique_lock lock(outputLock);
    outputBytes += buffer ? buffer->size() : 0;
    outputQueue.push_back({std::move(buffer), 0});
    if (writable)
        sendPending();
}

void BufferedSocket::handleWritable()
{
    std::unique_lock lock(outputLock);
    if (!outputQueue.empty())
        sendPending();
    else
        writable = true;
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

void BufferedSocket::sendPending()
{
    writable = false;
    while (!outputQueue.empty()) {
        OutputEntry& entry = outputQueue.front();
        const std::size_t size = entry.buffer ? entry.buffer->size() : 0;
        if (entry.offset < size)
            break;
        outputQueue.pop_front();
    }
    if (outputQueue.empty())
        return;

    OutputEntry& entry = outputQueue.front();
    ssize_t sent;
    int error;
    {
        std::lock_guard lock(socketLock);
        if (!socket.isValid()) {
            // The connection is gone; what was queued for it can never leave.
            outputQueue.clear();
            outputBytes = 0;
            return;
        }
        sent = socket.send(entry.buffer->data() + entry.offset, entry.buffer->size() - entry.offset);
        error = errno;
    }
    if (sent > 0) {
        entry.offset += static_cast<std::size_t>(sent);
        outputBytes -= static_cast<std::size_t>(sent);
        if (entry.offset >= entry.buffer->size())
            outputQueue.pop_front();
    } else if (sent < 0 && wouldBlock(error)) {
        // Waits in the driver's write set.
    } else {
        closeConnection();
        outputQueue.clear();
        outputBytes = 0;
    }
}

void BufferedSocket::receive()
{
    std::unique_lock lock(inputLock);
    receiveLocked();
}

void BufferedSocket::receiveLocked()
{
    if (inputChunks.empty() || inputChunks.back().bytes.size() >= chunkSize)
        inputChunks.emplace_back();
    InputChunk& chunk = inputChunks.back();
    const std::size_t held = chunk.bytes.size();
    chunk.bytes.resize(chunkSize);

    ssize_t received;
    int error;
    {
        std::lock_guard lock(socketLock);
        if (!socket.isValid()) {
            received = 0;
            error = 0;
        } else {
            received = socket.receive(chunk.bytes.data() + held, chunkSize - held);
            error = errno;
        }
    }
    chunk.bytes.resize(held + (received > 0 ? static_cast<std::size_t>(received) : 0));
    if (chunk.bytes.empty())
        inputChunks.pop_back();

    if (received == 0 || (received < 0 && !wouldBlock(error)))
        closeConnection();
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
    const std::size_t count = std::min(size, chunk.bytes.size() - chunk.readOffset);
    if (buffer != nullptr && count != 0)
        std::memcpy(buffer, chunk.bytes.data() + chunk.readOffset, count);
    chunk.readOffset += count;
    if (chunk.readOffset >= chunk.bytes.size())
        inputChunks.pop_front();
    return count;
}

std::size_t BufferedSocket::bytesAvailable() const
{
    std::shared_lock lock(inputLock);
    std::size_t total = 0;
    for (const InputChunk& chunk : inputChunks)
        total += chunk.bytes.size() - chunk.readOffset;
    return total;
}

bool BufferedSocket::wantsRead() const
{
    return bytesAvailable() < inputLimit.load();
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
    const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, 1000 * 1000);
    ::poll(&watched, 1, static_cast<int>(milliseconds));
    return true;
}

void BufferedSocket::discardInput()
{
    std::unique_lock lock(inputLock);
    inputChunks.clear();
}

void BufferedSocket::closeConnection()
{
    std::lock_guard lock(socketLock);
    if (!socket.isValid())
        return;
    // Shut down only our sending side so the peer reads what was delivered
    // and then sees an orderly end rather than a reset.
    socket.setLinger(false, 0);
    socket.shutdown(Socket::Direction::send);
    socket.close();
}

} // namespace Distribution
