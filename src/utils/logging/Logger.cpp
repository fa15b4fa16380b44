#include "utils/logging/Logger.h"

#include "utils/logging/LoggingSetup.h"

#include <boost/log/keywords/severity.hpp>

namespace KELMIRO {

namespace {

struct SetUpLibraryLogger
{
    // The keyword form: the default constructor would make the default
    // severity from the integer 0, which the named severities do not accept.
    SetUpLibraryLogger() : logger(boost::log::keywords::severity = base::logging::ESeverity())
    {
        KELMIRO::utils::loggingSetup();
    }
    base::logging::SeverityLogger logger;
};

} // namespace

base::logging::SeverityLogger& logger()
{
    static SetUpLibraryLogger instance;
    return instance.logger;
}

} // namespace KELMIRO
