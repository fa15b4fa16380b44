#pragma once

#include "utils/logging/LoggingEnumerations.h"

#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/log/sources/severity_logger.hpp>

namespace base::logging {

// The library logger of the system. Every accessor that builds one runs
// KELMIRO::utils::loggingSetup() right after constructing it.
using Logger = boost::log::sources::severity_channel_logger_mt<ESeverity, EChannel>;

// The same without a channel.
using SeverityLogger = boost::log::sources::severity_logger_mt<ESeverity>;

} // namespace base::logging

namespace KELMIRO {

// The library logger of the model code (no channel). Its first use runs the
// process-wide logging set-up, which leaves the core off unless someone turns
// it on, so a record is only formatted when a sink accepts its severity.
base::logging::SeverityLogger& logger();

} // namespace KELMIRO
