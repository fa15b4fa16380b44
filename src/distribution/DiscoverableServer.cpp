#include "distribution/DiscoverableServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>

namespace asio = boost::asio;
using asio::ip::udp;

struct DiscoverableServer::Socket
{
    explicit Socket(asio::io_context& context) : socket(context) {}

    udp::socket socket;
    udp::endpoint sender;
};

namespace {

std::string describeFailure(std::uint16_t port, const char* cause) noexcept
{
    try {
        return "UDP port " + std::to_string(port) + ": " + cause;
    } catch (...) {
        return {};
    }
}

} // namespace

DiscoverableServer::DiscoverableServer() = default;

DiscoverableServer::~DiscoverableServer()
{
    stop();
}

void DiscoverableServer::start(std::uint16_t port) noexcept
{
    stop();
    failure.clear();
    try {
        ioContext = std::make_unique<asio::io_context>(1);
        socket = std::make_unique<Socket>(*ioContext);
        // asio opens without SOCK_CLOEXEC: a program the node starts must not
        // keep the port.
        const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (handle < 0)
            throw std::system_error(errno, std::system_category(), "socket");
        socket->socket.assign(udp::v4(), handle);
        socket->socket.set_option(asio::socket_base::reuse_address(true));
        socket->socket.bind(udp::endpoint(asio::ip::address_v4::any(), port));
        receiveNext();
        thread = vk::SafeThread("DiscoverableServerThread", [context = ioContext.get()] { context->run(); });
    } catch (const std::exception& e) {
        stop();
        failure = describeFailure(port, e.what());
    } catch (...) {
        stop();
        failure = describeFailure(port, "unknown error");
    }
}

void DiscoverableServer::stop() noexcept
{
    // Stopping the context ends the responder's run without touching the
    // socket from this thread while the responder may be starting a receive;
    // the socket is closed only once the responder thread has ended.
    if (ioContext)
        ioContext->stop();
    if (thread.joinable())
        thread.join();
    if (socket) {
        boost::system::error_code ignored;
        socket->socket.close(ignored);
    }
    socket.reset();
    ioContext.reset();
}

void DiscoverableServer::receiveNext()
{
    // With MSG_TRUNC the kernel reports a datagram's full length, so one that
    // does not fit the buffer is recognised and dropped rather than handled
    // cut short.
    socket->socket.async_receive_from(
        asio::buffer(receiveBuffer), socket->sender, MSG_TRUNC,
        [this](const boost::system::error_code& error, std::size_t length) {
            // Aborted only when the socket is closed while stopping.
            if (error == asio::error::operation_aborted)
                return;
            onReceived(static_cast<bool>(error), length);
        });
}

void DiscoverableServer::onReceived(bool failed, std::size_t length)
{
    if (!failed && length <= receiveBuffer.size()) {
        const udp::endpoint sender = socket->sender;
        const std::string reply = handleRequest(std::string(receiveBuffer.data(), length), sender.address().to_string());
        if (!reply.empty()) {
            // An answer that cannot be sent is dropped; the responder keeps listening.
            boost::system::error_code ignored;
            socket->socket.send_to(asio::buffer(reply), sender, 0, ignored);
        }
    }
    receiveNext();
}
