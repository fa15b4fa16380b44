#pragma once

#include "distribution/Socket.h"

namespace Distribution {

// The listening socket of a transport, shared with the event driver, which
// accepts on it. Destroying it closes the socket.
class SocketAcceptor
{
public:
    explicit SocketAcceptor(Socket listeningSocket);

    Socket& socket() noexcept { return listener; }
    const Socket& socket() const noexcept { return listener; }

private:
    Socket listener;
};

} // namespace Distribution
