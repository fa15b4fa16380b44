#pragma once

#include "utils/LoggingEnumerations.h"

#include <boost/log/sources/severity_channel_logger.hpp>

namespace base::logging {

// The library logger of the system. Every accessor that builds one runs
// KELMIRO::utils::loggingSetup() right after constructing it.
using Logger = boost::log::sources::severity_channel_logger_mt<ESeverity, EChannel>;

} // namespace base::logging
