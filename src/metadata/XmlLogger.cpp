/*
 * Creates the shared XML logger on the first call, thread-safely, as a function-local static.
 */
#include "metadata/XmlLogger.h"

#include <boost/log/keywords/channel.hpp>

namespace KELMIRO {

XmlLoggerType& xmlLogger() {
  static XmlLoggerType logger(boost::log::keywords::channel = std::string("Xml"));
  return logger;
}

} // namespace KELMIRO
