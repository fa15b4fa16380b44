#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>

namespace Rpc {

// The byte stream under the RPC layer: blocks are written and flushed whole,
// and read back in whatever pieces have arrived so far.
class NetworkTransport
{
public:
    virtual ~NetworkTransport() = default;

    // Starts listening. The future is already satisfied on return; a failure
    // is not carried by it, callers ask isOpen() afterwards.
    virtual std::future<void> open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual bool canSend() const = 0;
    virtual bool isConnected() const = 0;
    virtual void write(const void* data, std::size_t size) = 0;
    virtual void flush() = 0;

    // Names one connection of a transport whose peers come and go, so that an
    // answer reaches the peer whose call it answers or nobody: the next peer
    // must never read an answer meant for the one before. Numbers are not
    // reused.
    using Connection = std::uint64_t;
    // The block goes wherever write and flush send it.
    static constexpr Connection anyConnection = 0;
    // A connection that no block reaches.
    static constexpr Connection noConnection = UINT64_MAX;
    // The connection whose bytes read() delivers now; anyConnection where the
    // transport does not tell its connections apart.
    virtual Connection connectionBeingRead() const { return anyConnection; }
    // Writes and flushes one whole block for the connection; a block for a
    // connection that has gone is dropped.
    virtual void writeBlockFor(Connection, const void* data, std::size_t size)
    {
        write(data, size);
        flush();
    }

    virtual bool canReceive() const = 0;
    virtual bool hasBytesAvailable() const = 0;
    // Delivers at most size bytes, 0 when nothing has arrived; never waits.
    // A null buffer skips the bytes instead of copying them.
    virtual std::size_t read(void* buffer, std::size_t size) = 0;
    // Called after a read delivered nothing in the middle of a block: waits at
    // most `limit` for more bytes of the peer being read. False when none can
    // come any more (the peer has gone). A transport that cannot wait returns
    // true at once, and the caller reads again.
    virtual bool waitForBytes(std::chrono::milliseconds) { return true; }
    // Another thread than the event driver's reads the peer's bytes between
    // these two calls; the driver leaves them alone meanwhile, so that they
    // wake that thread and are not taken from under it.
    virtual void ownReaderWillRead() {}
    virtual void ownReaderDidRead() {}
    // The peer being read, for log lines ("a.b.c.d:port"); empty when unknown.
    virtual std::string peerName() const { return {}; }
};

} // namespace Rpc
