#pragma once

#include <memory>

namespace vk::serialization {
class CombinedArchiving;
}

namespace Fuzzing {

// The node's own strategy chain in the order the node program registers it:
// protocol errors, job parameters, generic steps, scanner steps. On an RPC
// transport it follows the packets and RPC errors; in the saved node state it
// stands alone.
std::shared_ptr<vk::serialization::CombinedArchiving> makeNodeArchiving();

} // namespace Fuzzing
