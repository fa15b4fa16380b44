/*
 * Wraps the system calls for one IPv4 TCP descriptor, whose number is the only state. A server
 * goes through createTcp, the options, bind, listen and accept; a client goes from createTcp to
 * connect, and both then send and receive. Failed calls come back as false, -1, an empty value or
 * an invalid Socket, with the cause left in errno. Moving hands the descriptor on and leaves the
 * source invalid, so one object at a time closes it.
 */
#include "distribution/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace Distribution {

sockaddr_in ipv4SocketAddress(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    // Address and port are stored in network order: 0x7F000001 becomes the bytes 127, 0, 0, 1 and
    // port 80 the bytes 0, 80.
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(port);
    return result;
}

Socket::Socket(Handle handle) noexcept
    : socketHandle(handle)
{
}

Socket::Socket(Socket&& other) noexcept
    : socketHandle(std::exchange(other.socketHandle, invalidHandle))
{
}

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this test, moving a socket onto itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        shutdownAndClose();
        socketHandle = std::exchange(other.socketHandle, invalidHandle);
    }
    return *this;
}

Socket::~Socket()
{
    shutdownAndClose();
}

Socket Socket::createTcp()
{
    // Close-on-exec: the node starts external tools, which must not inherit
    // its listeners and connections.
    return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

bool Socket::setBlocking(bool blocking)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK changes.
    const int flags = ::fcntl(socketHandle, F_GETFL, 0);
    if (flags < 0)
        return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || ::fcntl(socketHandle, F_SETFL, wanted) == 0;
}

bool Socket::setReuseAddress(bool reuse)
{
    const int value = reuse ? 1 : 0;
    return ::setsockopt(socketHandle, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value) == 0;
}

bool Socket::setLinger(bool on, int seconds)
{
    const linger value{on ? 1 : 0, seconds};
    return ::setsockopt(socketHandle, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

bool Socket::bind(std::uint16_t port)
{
    return bind(INADDR_ANY, port);
}

bool Socket::bind(std::uint32_t address, std::uint16_t port)
{
    const sockaddr_in endpoint = ipv4SocketAddress(address, port);
    return ::bind(socketHandle, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0;
}

bool Socket::listen(int backlog)
{
    return ::listen(socketHandle, backlog) == 0;
}

Socket Socket::accept()
{
    // Close-on-exec has to be asked for again, as accepted descriptors do not inherit it. A failed
    // accept4 returns -1, which equals invalidHandle.
    return Socket(::accept4(socketHandle, nullptr, nullptr, SOCK_CLOEXEC));
}

bool Socket::connect(std::uint32_t address, std::uint16_t port)
{
    const sockaddr_in endpoint = ipv4SocketAddress(address, port);
    // On a non-blocking socket, false with errno EINPROGRESS means the connection is still being
    // made.
    return ::connect(socketHandle, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0;
}

std::optional<std::uint16_t> Socket::localPort() const
{
    sockaddr_in endpoint{};
    socklen_t length = sizeof endpoint;
    if (::getsockname(socketHandle, reinterpret_cast<sockaddr*>(&endpoint), &length) != 0
        || endpoint.sin_family != AF_INET)
        return std::nullopt;
    return ntohs(endpoint.sin_port);
}

std::string Socket::peerAddress() const
{
    sockaddr_in endpoint{};
    socklen_t length = sizeof endpoint;
    if (::getpeername(socketHandle, reinterpret_cast<sockaddr*>(&endpoint), &length) != 0
        || endpoint.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &endpoint.sin_addr, text, sizeof text) == nullptr)
        return {};
    return std::string(text) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

ssize_t Socket::send(const void* data, std::size_t size)
{
    // May take fewer than size bytes. A closed connection gives -1 with EPIPE, not a signal that
    // would end the process by default.
    return ::send(socketHandle, data, size, MSG_NOSIGNAL);
}

ssize_t Socket::receive(void* buffer, std::size_t size)
{
    return ::recv(socketHandle, buffer, size, 0);
}

bool Socket::shutdown(Direction how)
{
    const int value = how == Direction::receive ? SHUT_RD : how == Direction::send ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(socketHandle, value) == 0;
}

void Socket::close() noexcept
{
    if (socketHandle == invalidHandle)
        return;
    // Linux releases the descriptor even when close reports EINTR; retrying
    // could close a descriptor another thread has just been given.
    ::close(socketHandle);
    // Makes a later close, and the one in the destructor, do nothing.
    socketHandle = invalidHandle;
}

void Socket::shutdownAndClose() noexcept
{
    if (socketHandle == invalidHandle)
        return;
    ::shutdown(socketHandle, SHUT_RDWR);
    close();
}

} // namespace Distribution
