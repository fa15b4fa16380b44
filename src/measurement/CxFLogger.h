#pragma once

#include "utils/logging/Logger.h"

namespace KELMIRO {

using CxFLoggerType = base::logging::Logger;

// The process-wide logger of the CxF code, channel "CxF". Its first use runs
// the process-wide logging set-up.
CxFLoggerType& cxfLogger();

} // namespace KELMIRO
