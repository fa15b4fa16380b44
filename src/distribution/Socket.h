#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <netinet/in.h>
#include <sys/types.h>

namespace Distribution {

// An IPv4 socket address from host-order address and port.
sockaddr_in ipv4SocketAddress(std::uint32_t address, std::uint16_t port);

// Owns one socket descriptor. Destroying or reassigning it shuts the old
// descriptor down in both directions and closes it.
class Socket
{
public:
    using Handle = int;
    static constexpr Handle invalidHandle = -1;

    enum class Direction { receive, send, both };

    Socket() noexcept = default;
    explicit Socket(Handle handle) noexcept;
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    // A new IPv4 TCP socket; invalid when the system refuses one.
    static Socket createTcp();

    bool isValid() const noexcept { return socketHandle != invalidHandle; }
    Handle handle() const noexcept { return socketHandle; }

    bool setBlocking(bool blocking);
    bool setReuseAddress(bool reuse);
    bool setLinger(bool on, int seconds);

    // Binds to every local address (INADDR_ANY), or to the given IPv4 address
    // (host byte order, e.g. INADDR_LOOPBACK).
    bool bind(std::uint16_t port);
    bool bind(std::uint32_t address, std::uint16_t port);
    bool listen(int backlog);
    // The next pending connection, invalid when there is none or accept
    // failed; errno then says why.
    Socket accept();
    bool connect(std::uint32_t address, std::uint16_t port);
    // The local port in host byte order (getsockname), or nothing on failure.
    std::optional<std::uint16_t> localPort() const;
    // The connected peer as "a.b.c.d:port" (getpeername), empty on failure.
    std::string peerAddress() const;

    // Never raises SIGPIPE; results and errno as send(2) and recv(2).
    ssize_t send(const void* data, std::size_t size);
    ssize_t receive(void* buffer, std::size_t size);

    bool shutdown(Direction how);
    // Closes without shutting down first.
    void close() noexcept;

private:
    void shutdownAndClose() noexcept;

    Handle socketHandle = invalidHandle;
};

} // namespace Distribution
