#pragma once

#include <memory>

namespace Distribution {

class BufferedSocket;
class SocketAcceptor;
class SocketAcceptorDelegate;
class SocketDelegate;

// What a socket transport asks of the event driver: watch or forget a
// connection or a listening socket. The driver keeps only weak pointers.
class SocketEventDriver
{
public:
    virtual void addSocket(std::weak_ptr<BufferedSocket> socket, std::weak_ptr<SocketDelegate> delegate) = 0;
    virtual void addAcceptor(std::weak_ptr<SocketAcceptor> acceptor,
                             std::weak_ptr<SocketAcceptorDelegate> delegate) = 0;
    virtual void removeSocket(const std::shared_ptr<BufferedSocket>& socket) = 0;
    virtual void removeAcceptor(const std::shared_ptr<SocketAcceptor>& acceptor) = 0;

protected:
    ~SocketEventDriver() = default;
};

} // namespace Distribution
