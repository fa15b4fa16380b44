#include "metadata/XmlLogger.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace KELMIRO {
namespace {

namespace expr = boost::log::expressions;

TEST(XmlLogger, WritesRecordsWithSeverityOnChannelXml) {
  auto stream = boost::make_shared<std::ostringstream>();
  auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
  backend->add_stream(stream);
  auto sink = boost::make_shared<boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>>(backend);
  sink->set_formatter(expr::stream << expr::attr<std::string>("Channel") << '|'
                                   << expr::attr<boost::log::trivial::severity_level>("Severity") << '|'
                                   << expr::smessage);
  boost::log::core::get()->add_sink(sink);

  BOOST_LOG_SEV(xmlLogger(), boost::log::trivial::error) << "broken definition";

  boost::log::core::get()->remove_sink(sink);
  sink->flush();
  EXPECT_EQ(stream->str(), "Xml|error|broken definition\n");
}

} // namespace
} // namespace KELMIRO
