/*
 * Holds the severity and channel names, each table ordered like its enumerators.
 */
#include "utils/logging/LoggingEnumerations.h"

namespace base::logging {

const char* const ESeverityBase::names[6] = {"trace", "debug", "info", "warning", "error", "fatal"};

const char* const EChannelBase::names[2] = {"Ymf", "decode"};

} // namespace base::logging
