#pragma once

// Free loop-back ports for tests that run as parallel processes.
//
// A port found free by binding it is released again before the code under
// test binds it, and that code binds with SO_REUSEADDR: two test processes
// that were handed the same port would share it, and one would hear the
// other's traffic. Ports handed out here are therefore taken below the
// kernel's ephemeral range (32768 and up by default, so outgoing sockets do
// not take them meanwhile) and claimed by a name in the abstract socket
// namespace that this process holds until it exits.

#include <cstdint>

namespace Distribution::Testing {

// The first of `count` consecutive TCP ports, all free a moment ago on every
// address and given to no other test process.
std::uint16_t freeConsecutiveTcpPorts(int count);

// A UDP port, free a moment ago on every address and given to no other test
// process.
std::uint16_t freeUdpPort();

} // namespace Distribution::Testing
