#pragma once

#include "vk/base/SafeThread.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

// UDP responder: every datagram that arrives on its port is handed to
// handleRequest on "DiscoverableServerThread", and a non-empty reply goes back
// to the sender in one datagram.
class DiscoverableServer
{
public:
    DiscoverableServer();
    DiscoverableServer(const DiscoverableServer&) = delete;
    DiscoverableServer& operator=(const DiscoverableServer&) = delete;
    virtual ~DiscoverableServer();

    // Binds the IPv4 any-address on port (with SO_REUSEADDR) and starts the
    // responder thread. On failure the server stays stopped, so nobody can
    // find it by a query, and startFailure() tells the port and the cause. A
    // running server is stopped first.
    void start(std::uint16_t port) noexcept;
    // Empty after a successful start, else e.g. "UDP port 54091: bind:
    // Address already in use".
    const std::string& startFailure() const noexcept { return failure; }

    // Stops and joins the responder thread and releases the socket; harmless
    // when stopped. Must not be called from the responder thread.
    void stop() noexcept;

    // request: the datagram's bytes; senderAddress: the sender's IP address
    // text, without port. An empty reply sends nothing.
    virtual std::string handleRequest(const std::string& request, const std::string& senderAddress) = 0;

private:
    struct Socket;

    void receiveNext();
    void onReceived(bool failed, std::size_t length);

    // The UDP socket and the endpoint the last datagram came from; empty while stopped.
    std::unique_ptr<Socket> socket;
    std::array<char, 2000> receiveBuffer{};
    // Empty while stopped.
    std::unique_ptr<boost::asio::io_context> ioContext;
    vk::SafeThread thread;
    std::string failure;
};
