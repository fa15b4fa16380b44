#pragma once

#include "distribution/Socket.h"

#include <chrono>
#include <optional>

namespace Distribution {

// The listening socket of a transport, shared with the event driver, which
// accepts on it. Destroying it closes the socket.
//
// When the system refuses a new descriptor (the process or the system is at
// its limit of open files, or out of buffers), the pending connection stays
// in the listener's queue and the listener stays readable: the driver would
// retry at once for ever. The acceptor instead rests for a while, twice as
// long after each refusal up to a second, and starts afresh once a
// connection is accepted again. Only the driver thread accepts.
class SocketAcceptor
{
public:
    using Clock = std::chrono::steady_clock;

    // What one accept found.
    struct Outcome
    {
        // Valid when a connection was accepted.
        Socket connection;
        // The errno of a refusal that makes the acceptor rest; 0 otherwise.
        int refusal = 0;
        // The first refusal since the last accepted connection (or ever).
        bool firstRefusal = false;
        // The first connection accepted after a refusal.
        bool resumed = false;
    };

    static constexpr std::chrono::milliseconds firstRest{10};
    static constexpr std::chrono::milliseconds longestRest{1000};

    explicit SocketAcceptor(Socket listeningSocket);

    Socket& socket() noexcept { return listener; }
    const Socket& socket() const noexcept { return listener; }

    // Accepts the next pending connection, unless the acceptor rests.
    Outcome accept(Clock::time_point now = Clock::now());
    // Whether the driver leaves the listener alone at that time.
    bool rests(Clock::time_point now) const noexcept { return restUntil && now < *restUntil; }
    // When the rest ends; nothing while the acceptor does not rest.
    std::optional<Clock::time_point> restEnd() const noexcept { return restUntil; }

private:
    Socket listener;
    std::optional<Clock::time_point> restUntil;
    std::chrono::milliseconds nextRest{0};
    bool refused = false;
};

} // namespace Distribution
