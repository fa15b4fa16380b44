#include "metadata/xml/XmlLogger.h"

#include "utils/logging/LoggingSetup.h"

#include <boost/log/keywords/channel.hpp>

namespace KELMIRO {

namespace {

struct SetUpXmlLogger
{
    SetUpXmlLogger()
        : logger(boost::log::keywords::channel = base::logging::EChannel(L"Xml"))
    {
        utils::loggingSetup();
    }
    XmlLoggerType logger;
};

} // namespace

XmlLoggerType& xmlLogger()
{
    static SetUpXmlLogger instance;
    return instance.logger;
}

} // namespace KELMIRO
