#include "distribution/SocketAcceptor.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace Distribution {

namespace {

// Errors of accept that concern the one pending connection, or say that none
// is pending: the listener itself can go on at once. Linux passes the pending
// connection's network errors on through accept.
bool concernsOnePendingConnection(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPERM:
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

} // namespace

SocketAcceptor::SocketAcceptor(Socket listeningSocket)
    : listener(std::move(listeningSocket))
{
}

SocketAcceptor::Outcome SocketAcceptor::accept(Clock::time_point now)
{
    Outcome outcome;
    if (rests(now))
        return outcome;
    Socket accepted = listener.accept();
    const int error = accepted.isValid() ? 0 : errno;
    if (accepted.isValid()) {
        outcome.connection = std::move(accepted);
        outcome.resumed = std::exchange(refused, false);
        restUntil.reset();
        nextRest = std::chrono::milliseconds(0);
        return outcome;
    }
    if (concernsOnePendingConnection(error))
        return outcome;
    outcome.refusal = error;
    outcome.firstRefusal = !std::exchange(refused, true);
    nextRest = nextRest.count() == 0 ? firstRest : std::min(nextRest * 2, longestRest);
    restUntil = now + nextRest;
    return outcome;
}

} // namespace Distribution
