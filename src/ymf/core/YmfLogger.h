#pragma once

#include "utils/logging/Logger.h"

namespace ymf {

// The logger of the appearance-format code, channel "Ymf". Its first use
// runs the process-wide logging set-up.
base::logging::Logger& logger();

} // namespace ymf
