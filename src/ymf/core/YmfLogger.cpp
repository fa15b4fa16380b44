/*
 * Hands out one shared logger, built inside a function-local static on the first call, so
 * construction happens once even when threads race for it.
 */
#include "ymf/core/YmfLogger.h"

#include "utils/logging/LoggingSetup.h"

#include <boost/log/keywords/channel.hpp>

namespace ymf {

namespace {

struct SetUpYmfLogger
{
    SetUpYmfLogger() : logger(boost::log::keywords::channel = base::logging::EChannel::Ymf)
    {
        KELMIRO::utils::loggingSetup();
    }
    base::logging::Logger logger;
};

} // namespace

base::logging::Logger& logger()
{
    static SetUpYmfLogger instance;
    return instance.logger;
}

} // namespace ymf
