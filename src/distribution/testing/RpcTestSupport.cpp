/*
 * Supplies the in-memory and loop-back ends for RPC tests and a strict decoder for what a
 * transport sends. Bytes given to feed() come out through read(), while written bytes become
 * visible to takeSent() only after flush(). parseBlocks() then cuts the taken bytes into blocks
 * and checks every version, marker and trailer with a Cursor limited to one block. FailureLog
 * collects error texts under its own mutex, and LoopbackRelay copies bytes between two real
 * connections on a thread that its destructor stops and joins.
 */
#include "distribution/testing/RpcTestSupport.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Rpc::Testing {

std::future<void> MemoryNetworkTransport::open()
{
    {
        std::lock_guard lock(mutex);
        opened = true;
    }
    std::promise<void> done;
    done.set_value();
    return done.get_future();
}

// Changes only what isOpen() reports; reading, writing and the buffered bytes are not affected.
void MemoryNetworkTransport::close()
{
    std::lock_guard lock(mutex);
    opened = false;
}

bool MemoryNetworkTransport::isOpen() const
{
    std::lock_guard lock(mutex);
    return opened;
}

void MemoryNetworkTransport::write(const void* data, std::size_t size)
{
    std::lock_guard lock(mutex);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    written.insert(written.end(), bytes, bytes + size);
}

// Appends to sent, so several flushes add up until takeSent(). A flush with nothing written still
// counts in flushCount.
void MemoryNetworkTransport::flush()
{
    std::lock_guard lock(mutex);
    sent.insert(sent.end(), written.begin(), written.end());
    written.clear();
    ++flushCount;
}

bool MemoryNetworkTransport::hasBytesAvailable() const
{
    std::lock_guard lock(mutex);
    return readPosition < incoming.size();
}

std::size_t MemoryNetworkTransport::read(void* buffer, std::size_t size)
{
    std::lock_guard lock(mutex);
    // The smallest of the request, the unread rest and chunk wins. With 10 unread bytes and a
    // chunk of 7, a request for 16 returns 7, the next one 3 and then 0. A null buffer skips the
    // bytes, since readPosition advances all the same.
    const std::size_t count = std::min({size, incoming.size() - readPosition, chunk.load()});
    if (buffer != nullptr && count != 0)
        std::memcpy(buffer, incoming.data() + readPosition, count);
    readPosition += count;
    return count;
}

void MemoryNetworkTransport::feed(const Bytes& bytes)
{
    std::lock_guard lock(mutex);
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
}

Bytes MemoryNetworkTransport::takeSent()
{
    std::lock_guard lock(mutex);
    Bytes taken;
    taken.swap(sent);
    return taken;
}

std::size_t MemoryNetworkTransport::unreadBytes() const
{
    std::lock_guard lock(mutex);
    return incoming.size() - readPosition;
}

int MemoryNetworkTransport::flushes() const
{
    std::lock_guard lock(mutex);
    return flushCount;
}

void pump(EventDrivenNetworkTransport& transport, EventDrivenNetworkTransportHandler& handler)
{
    // processEvents() does the work inside the condition. The limit of 1000 rounds ends the loop
    // even if the transport keeps reporting work.
    for (int round = 0; round < 1000 && transport.processEvents(handler); ++round) {
    }
}

Bytes block(const Bytes& body)
{
    // The two length fields take 16 bytes and are included in the count: a body of 3 bytes gives a
    // length of 19, stored twice in the machine's byte order.
    const std::uint64_t length = body.size() + 16;
    Bytes bytes(length);
    std::memcpy(bytes.data(), &length, 8);
    std::memcpy(bytes.data() + 8, &length, 8);
    std::copy(body.begin(), body.end(), bytes.begin() + 16);
    return bytes;
}

namespace {

// Reads values one after another from the range between position and end and throws instead of
// passing its end. It refers to the bytes without copying them, so they must outlive it.
class Cursor
{
public:
    Cursor(const Bytes& bytes, std::size_t begin, std::size_t end) : bytes(bytes), position(begin), end(end) {}

    template <class T>
    T take()
    {
        T value;
        need(sizeof value);
        // Copied bytewise because a value may start at any offset, aligned or not.
        std::memcpy(&value, bytes.data() + position, sizeof value);
        position += sizeof value;
        return value;
    }

    std::string takeString()
    {
        const auto count = take<std::uint64_t>();
        need(count);
        std::string text(reinterpret_cast<const char*>(bytes.data() + position), count);
        position += count;
        return text;
    }

    template <class T>
    void expect(T expected, const char* what)
    {
        if (take<T>() != expected)
            throw std::runtime_error(std::string("unexpected ") + what);
    }

    Bytes rest()
    {
        Bytes tail(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
        position = end;
        return tail;
    }

    std::size_t offset() const { return position; }

private:
    void need(std::uint64_t count) const
    {
        // Position never exceeds end, so the subtraction cannot wrap. Adding count to position
        // instead could overflow with a huge string length read from the bytes.
        if (count > end - position)
            throw std::runtime_error("block too short");
    }

    const Bytes& bytes;
    std::size_t position;
    std::size_t end;
};

} // namespace

std::vector<SentBlock> parseBlocks(const Bytes& bytes)
{
    std::vector<SentBlock> blocks;
    std::size_t start = 0;
    while (start < bytes.size()) {
        Cursor head(bytes, start, bytes.size());
        SentBlock parsed;
        parsed.length = head.take<std::uint64_t>();
        // The length is checked against the remaining bytes before it is added to start, so end
        // stays inside the buffer. The minimum of 16 covers the two length fields themselves.
        if (head.take<std::uint64_t>() != parsed.length || parsed.length < 16 || parsed.length > bytes.size() - start)
            throw std::runtime_error("bad block length");
        const std::size_t end = start + parsed.length;
        // Ending this cursor at the block's end keeps a damaged packet from reading into the next
        // block.
        Cursor in(bytes, start + 16, end);
        in.expect<std::uint8_t>(0, "null flag");
        parsed.typeIndex = in.take<std::uint64_t>();
        in.expect<std::int32_t>(1, "packet version");
        if (parsed.typeIndex == 1) {
            in.expect<std::int32_t>(1, "Packet version");
            parsed.transaction = in.take<std::uint64_t>();
            in.expect<std::int32_t>(8, "Packet trailer");
            parsed.name = in.takeString();
            // A trailer counts the bytes between its level's version and itself. Here that is 16
            // for the packet part (4 version, 8 transaction, 4 trailer), 8 for the string length
            // and then the name: 28 for "Echo".
            in.expect<std::int32_t>(static_cast<std::int32_t>(24 + parsed.name.size()), "Invocation trailer");
            parsed.afterPacket = in.rest();
        } else if (parsed.typeIndex >= 2 && parsed.typeIndex <= 4) {
            in.expect<std::int32_t>(1, "Result version");
            in.expect<std::int32_t>(1, "Packet version");
            parsed.transaction = in.take<std::uint64_t>();
            in.expect<std::int32_t>(8, "Packet trailer");
            in.expect<std::int32_t>(16, "Result trailer");
            if (parsed.typeIndex == 4) {
                in.expect<std::int32_t>(0, "enumeration marker");
                parsed.errorType = in.take<std::uint8_t>();
                parsed.text = in.takeString();
                // The result part takes 24 bytes (4 version, 16 packet, 4 trailer), the marker 4,
                // the error type 1 and the string length 8, which makes 37 before the text.
                in.expect<std::int32_t>(static_cast<std::int32_t>(37 + parsed.text.size()), "internal error trailer");
                if (in.offset() != end)
                    throw std::runtime_error("bytes after an internal error");
            } else {
                in.expect<std::int32_t>(24, "result trailer");
                parsed.afterPacket = in.rest();
            }
        } else {
            throw std::runtime_error("unknown packet type index");
        }
        blocks.push_back(std::move(parsed));
        start = end;
    }
    return blocks;
}

// Rethrowing is how the text is reached, so the pointer must hold an exception; rethrowing a null
// one is undefined.
void FailureLog::record(std::exception_ptr error)
{
    std::string text = "?";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        text = failure.what();
    } catch (...) {
    }
    std::lock_guard lock(mutex);
    recorded.push_back(text);
}

std::vector<std::string> FailureLog::texts() const
{
    std::lock_guard lock(mutex);
    return recorded;
}

LoopbackRelay::LoopbackRelay(std::uint16_t portA, std::uint16_t portB)
    : a(portA), b(portB)
{
    // Checked before the thread starts: a constructor that throws runs no destructor, and
    // destroying a thread that was not joined ends the program.
    if (!a.isConnected() || !b.isConnected())
        throw std::runtime_error("relay cannot connect on loop-back");
    thread = std::thread([this] { run(); });
}

LoopbackRelay::~LoopbackRelay()
{
    stop = true;
    // Joining here, before the members are destroyed, keeps run() from using a, b or stop after
    // their end.
    thread.join();
}

void LoopbackRelay::run()
{
    using namespace std::chrono_literals;
    // An exception that left the thread function would end the whole program, so it is caught
    // here.
    try {
        while (!stop.load()) {
            if (const std::string bytes = a.receive(65536, 1ms); !bytes.empty())
                b.send(bytes);
            if (const std::string bytes = b.receive(65536, 1ms); !bytes.empty())
                a.send(bytes);
        }
    } catch (const std::exception&) {
        // A side went away: the relay ends and the test sees no more answers.
    }
}

} // namespace Rpc::Testing
