/*
 * Builds the CxF logger and runs the logging set-up in one function-local static, so that
 * concurrent first calls do not initialise them twice.
 */
#include "measurement/CxFLogger.h"

#include "utils/logging/LoggingSetup.h"

#include <boost/log/keywords/channel.hpp>

namespace KELMIRO {

namespace {

struct SetUpCxFLogger
{
    SetUpCxFLogger() : logger(boost::log::keywords::channel = base::logging::EChannel(L"CxF"))
    {
        utils::loggingSetup();
    }
    CxFLoggerType logger;
};

} // namespace

CxFLoggerType& cxfLogger()
{
    static SetUpCxFLogger instance;
    return instance.logger;
}

} // namespace KELMIRO
