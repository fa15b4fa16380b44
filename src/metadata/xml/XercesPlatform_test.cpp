#include "metadata/xml/XercesPlatform.h"

#include <gtest/gtest.h>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/RuntimeException.hpp>

#include <functional>
#include <stdexcept>
#include <string>

namespace KELMIRO {
namespace {

std::exception_ptr captured(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(XercesPlatform, RethrowsXercesExceptionsAsRuntimeErrorWithPrefix)
{
    ensureXercesInitialized();
    struct Case
    {
        const char* why;
        std::function<void()> raise;
        std::string expected;
    };
    const Case cases[] = {
        {"SAX exception with a message", [] { throw xercesc::SAXException(u"bad \u00e4 thing"); },
         "Prefix: bad \xC3\xA4 thing"},
        {"SAX exception without a message", [] { throw xercesc::SAXException(); }, "Prefix: no error message"},
        {"XML exception from the message catalogue",
         [] { throw xercesc::RuntimeException(__FILE__, __LINE__, xercesc::XMLExcepts::Gen_ParseInProgress); },
         "Prefix: "},
    };
    for (const Case& c : cases) {
        try {
            xmlRethrowAsRuntimeError(captured(c.raise), "Prefix: ");
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << c.why;
            EXPECT_GT(text.size(), std::string("Prefix: ").size()) << c.why;
            continue;
        }
        ADD_FAILURE() << c.why << ": nothing thrown";
    }
}

TEST(XercesPlatform, LetsOtherExceptionsPassUnchanged)
{
    EXPECT_THROW(xmlRethrowAsRuntimeError(captured([] { throw std::logic_error("x"); }), "Prefix: "), std::logic_error);
    try {
        xmlRethrowAsRuntimeError(captured([] { throw std::runtime_error("as it was"); }), "Prefix: ");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "as it was");
    }
    EXPECT_THROW(xmlRethrowAsRuntimeError(captured([] { throw 42; }), "Prefix: "), int);
}

} // namespace
} // namespace KELMIRO
