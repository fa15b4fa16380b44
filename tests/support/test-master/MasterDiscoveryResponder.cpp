/*
 * Runs a small UDP responder on a thread of its own. Receiving is a chain: a completed receive is
 * handled, may be answered, and then starts the next one, so one datagram is dealt with at a time.
 * The responder thread and the test share the list of seen announcements and the reply to send,
 * both guarded by the mutex; the condition variable wakes tests that wait for arrivals.
 */
#include "test-master/MasterDiscoveryResponder.h"

#include "distribution/ProtocolVersion.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <sys/socket.h>

#include <stdexcept>
#include <utility>

namespace Distribution::Testing {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

bool isSlaveAnnouncement(const DiscoveryMessage& request)
{
    const auto type = request.attributes.find("type");
    return request.name == "announce" && type != request.attributes.end() && type->second == "slave";
}

} // namespace

struct MasterDiscoveryResponder::Socket
{
    explicit Socket(asio::io_context& context) : socket(context) {}

    udp::socket socket;
    // Filled in by the pending receive, so it must live as long as that does.
    udp::endpoint sender;
};

MasterDiscoveryResponder::MasterDiscoveryResponder(std::uint16_t port)
    : ioContext(std::make_unique<asio::io_context>(1)), socket(std::make_unique<Socket>(*ioContext))
{
    boost::system::error_code error;
    socket->socket.open(udp::v4(), error);
    if (!error)
        socket->socket.bind(udp::endpoint(asio::ip::address_v4::loopback(), port), error);
    if (error)
        throw std::runtime_error("Cannot listen for discovery on 127.0.0.1:" + std::to_string(port) + ": " +
                                 error.message());
    boundPort = socket->socket.local_endpoint().port();
    // Queued before the thread starts, because run() returns at once when the context has no work.
    receiveNext();
    thread = vk::SafeThread("master-discovery", [context = ioContext.get()] { context->run(); });
}

MasterDiscoveryResponder::~MasterDiscoveryResponder()
{
    // The socket is closed only after the responder thread has ended, so it is
    // never touched by two threads at once.
    ioContext->stop();
    if (thread.joinable())
        thread.join();
    boost::system::error_code ignored;
    socket->socket.close(ignored);
}

DiscoveryMessage MasterDiscoveryResponder::answer()
{
    return DiscoveryMessage{{{"type", "master"}, {"version", std::to_string(Protocol::version)}}, "distribution"};
}

DiscoveryMessage MasterDiscoveryResponder::answerFor(const DiscoveryMessage& request)
{
    return isSlaveAnnouncement(request) ? answer() : DiscoveryMessage{};
}

void MasterDiscoveryResponder::setReply(DiscoveryMessage reply)
{
    std::lock_guard lock(mutex);
    slaveReply = std::move(reply);
}

void MasterDiscoveryResponder::receiveNext()
{
    // MSG_TRUNC reports a datagram's full length, so one too long for the
    // buffer is dropped instead of being read cut short.
    socket->socket.async_receive_from(asio::buffer(receiveBuffer), socket->sender, MSG_TRUNC,
                                      [this](const boost::system::error_code& error, std::size_t length) {
                                          if (error == asio::error::operation_aborted)
                                              return;
                                          // Other errors skip the datagram but keep the chain
                                          // going.
                                          if (!error)
                                              onReceived(length);
                                          // Comes after the handling, since the next receive
                                          // reuses the same buffer and sender.
                                          receiveNext();
                                      });
}

void MasterDiscoveryResponder::onReceived(std::size_t length)
{
    const auto receivedAt = std::chrono::steady_clock::now();
    // With the buffer of 2000 bytes, a datagram of 2000 is read, while one of 2400 reports 2400
    // and is dropped.
    if (length == 0 || length > receiveBuffer.size())
        return;
    const DiscoveryMessage request = DiscoveryMessage::decode(std::string(receiveBuffer.data(), length));
    if (request.name != "announce")
        return;
    const udp::endpoint sender = socket->sender;
    DiscoveryMessage reply;
    {
        // Recording and choosing the reply share one lock, so a concurrent setReply counts either
        // fully or not at all for this request. The copy lets the sending happen outside the lock.
        std::lock_guard lock(mutex);
        seen.push_back({request.attributes, sender.address().to_string(), receivedAt});
        if (isSlaveAnnouncement(request))
            reply = slaveReply;
    }
    // Announcements are recorded before the answer goes out, so a client that has its answer can
    // already find its request in announcements().
    arrived.notify_all();
    if (reply.name.empty())
        return;
    // An answer that cannot be sent is dropped, as the slave's own responder does.
    boost::system::error_code ignored;
    socket->socket.send_to(asio::buffer(DiscoveryMessage::encode(reply.name, reply.attributes)), sender, 0, ignored);
}

std::vector<SeenAnnouncement> MasterDiscoveryResponder::announcements() const
{
    std::lock_guard lock(mutex);
    return seen;
}

bool MasterDiscoveryResponder::waitForAnnouncements(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex);
    // Counts from construction on, so earlier arrivals satisfy the wait at once, and a count of 0
    // does not wait.
    return arrived.wait_for(lock, timeout, [&] { return seen.size() >= count; });
}

} // namespace Distribution::Testing
