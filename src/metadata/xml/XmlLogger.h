#pragma once

#include "utils/logging/Logger.h"

namespace KELMIRO {

using XmlLoggerType = base::logging::Logger;

// The process-wide logger of the XML code, channel "Xml". Its first use runs
// the process-wide logging set-up.
XmlLoggerType& xmlLogger();

} // namespace KELMIRO
