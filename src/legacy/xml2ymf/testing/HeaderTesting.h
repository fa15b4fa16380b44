#pragma once

#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlLogger.h"
#include "utils/logging/testing/LogCapture.h"

#include <string>

namespace KELMIRO::xml2ymf::testing {

// A parsed header kept alive with its root element.
struct ParsedXml
{
    explicit ParsedXml(const std::string& xml) : doc(xmlParseString(xml)) {}
    xercesc::DOMElement* root() const { return xmlGetRootElement(*doc); }
    boost::shared_ptr<XmlDocWrapperClass> doc;
};

// "severity|message" lines of the "Xml" channel while it lives.
struct XmlLogLines
{
    std::string text() const { return log.text(); }
    // The logger's first use switches logging off, so it comes first.
    bool loggerReady = (xmlLogger(), true);
    KELMIRO::testing::LogCapture log{KELMIRO::testing::recordsOfChannels({base::logging::EChannel(L"Xml")})};
};

} // namespace KELMIRO::xml2ymf::testing
