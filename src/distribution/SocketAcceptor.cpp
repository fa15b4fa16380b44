#include "distribution/SocketAcceptor.h"

#include <utility>

namespace Distribution {

SocketAcceptor::SocketAcceptor(Socket listeningSocket)
    : listener(std::move(listeningSocket))
{
}

} // namespace Distribution
