#pragma once

#include <memory>

namespace Distribution {

class BufferedSocket;
class SocketEventDriver;

// Told by the driver thread about a new connection on a listening socket. The
// driver drops its own reference afterwards, so a connection the delegate does
// not keep is closed.
class SocketAcceptorDelegate
{
public:
    virtual void acceptorDidAccept(std::weak_ptr<BufferedSocket> newSocket, SocketEventDriver& driver) = 0;

protected:
    ~SocketAcceptorDelegate() = default;
};

} // namespace Distribution
