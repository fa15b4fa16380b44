#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Distribution {

// What one network peer may make the node hold or wait for. The protocol
// itself sets no such bounds; a node on a shared network needs them so that
// no peer can take its memory, its CPU or its one RPC connection.
struct PeerLimits
{
    // A longer block breaks the connection before any of it is read; well
    // above the largest job a master sends.
    std::uint64_t maximumBlockLength = 64 * 1024 * 1024;
    // Per peer: received bytes not yet handled, and the bytes of answers not
    // yet sent. Above it the node reads nothing more from that peer until the
    // backlog is worked off, so TCP makes the sender wait.
    std::size_t maximumUnhandledBytes = 4 * 1024 * 1024;
    // A peer of the RPC port that has not made its handshake by then is
    // closed, so a silent one cannot hold the port.
    std::chrono::milliseconds handshakeTimeLimit = std::chrono::seconds(10);
};

} // namespace Distribution
