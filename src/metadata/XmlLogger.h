#pragma once

#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/log/trivial.hpp>

#include <string>

namespace KELMIRO {

using XmlLoggerType =
    boost::log::sources::severity_channel_logger_mt<boost::log::trivial::severity_level, std::string>;

// The process-wide logger of the XML code, channel "Xml".
XmlLoggerType& xmlLogger();

} // namespace KELMIRO
