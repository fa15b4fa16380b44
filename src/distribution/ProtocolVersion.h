#pragma once

#include <cstdint>

namespace Distribution::Protocol {

// The version both peers report: in the handshake and node-information
// answers, in the discovery messages and on the console. A master accepts a
// node only when the versions agree.
inline constexpr std::int32_t version = 7;

} // namespace Distribution::Protocol
