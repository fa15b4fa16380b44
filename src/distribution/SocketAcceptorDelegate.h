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
    // The system refused to accept (error is the errno, e.g. EMFILE); the
    // driver leaves the listener alone for a while, then tries again. Told
    // once until a connection is accepted again.
    virtual void acceptorCannotAccept(int error, SocketEventDriver& driver) {}
    // The first connection after acceptorCannotAccept was accepted; told
    // before acceptorDidAccept.
    virtual void acceptorAcceptsAgain(SocketEventDriver& driver) {}

protected:
    ~SocketAcceptorDelegate() = default;
};

} // namespace Distribution
