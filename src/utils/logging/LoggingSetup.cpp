#include "utils/logging/LoggingSetup.h"

#include <boost/filesystem/path.hpp>
#include <boost/log/core/core.hpp>

namespace KELMIRO::utils {

class LoggingSetup
{
public:
    LoggingSetup()
    {
        // Creates the path conversion facet now, before any logger or sink
        // thread can race on its lazy creation.
        boost::filesystem::path::codecvt();
        core = boost::log::core::get();
        core->set_logging_enabled(false);
    }

private:
    // Keeps the core alive until the process ends, past the loggers that
    // static objects still hold.
    boost::shared_ptr<boost::log::core> core;
};

const LoggingSetup& loggingSetup()
{
    static const LoggingSetup setup;
    return setup;
}

} // namespace KELMIRO::utils
