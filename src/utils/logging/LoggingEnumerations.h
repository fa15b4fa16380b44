#pragma once

#include "vk/base/SmartEnum.h"

namespace base::logging {

struct ESeverityBase
{
    enum value_type { trace, debug, info, warning, error, fatal };
    static const char* const names[6];
};

struct EChannelBase
{
    enum value_type { Ymf, decode };
    static const char* const names[2];
};

// The severity and channel attributes of the system's loggers. Channels of
// other areas ("Xml", "CxF", ...) are values added by name.
using ESeverity = vk::SmartEnum<ESeverityBase>;
using EChannel = vk::SmartEnum<EChannelBase>;

} // namespace base::logging
