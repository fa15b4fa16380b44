#include "metadata/xml/XercesPlatform.h"

#include <boost/locale/encoding_utf.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/PanicHandler.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <stdexcept>
#include <string>

namespace KELMIRO {
namespace {

class XercesInitializer final : public xercesc::PanicHandler
{
public:
    XercesInitializer()
    {
        try {
            xercesc::XMLPlatformUtils::Initialize(xercesc::XMLUni::fgXercescDefaultLocale, nullptr, this, nullptr);
        } catch (...) {
            initializationError = std::current_exception();
        }
    }

    ~XercesInitializer() override
    {
        if (initializationError)
            return;
        try {
            xercesc::XMLPlatformUtils::Terminate();
        } catch (...) {
            // Process exit: nothing left that could report it.
        }
    }

    XercesInitializer(const XercesInitializer&) = delete;
    XercesInitializer& operator=(const XercesInitializer&) = delete;

    void panic(const PanicReasons reason) override
    {
        throw std::runtime_error(std::string("Fatal Xerces error: ") + getPanicReasonString(reason));
    }

    std::exception_ptr initializationError;
};

// Log and console output are UTF-8 here, so Xerces messages are converted to
// UTF-8 rather than through the locale-dependent local code page.
std::string messageText(const XMLCh* message)
{
    if (message == nullptr || *message == 0)
        return "no error message";
    return boost::locale::conv::utf_to_utf<char>(message);
}

} // namespace

void ensureXercesInitialized()
{
    static XercesInitializer initializer;
    if (initializer.initializationError)
        xmlRethrowAsRuntimeError(initializer.initializationError, "Fatal error during Xerces initialization: ");
}

void xmlRethrowAsRuntimeError(std::exception_ptr error, std::string_view prefix)
{
    try {
        std::rethrow_exception(error);
    } catch (const xercesc::XMLException& e) {
        throw std::runtime_error(std::string(prefix) + messageText(e.getMessage()));
    } catch (const xercesc::DOMException& e) {
        throw std::runtime_error(std::string(prefix) + messageText(e.getMessage()));
    } catch (const xercesc::SAXException& e) {
        throw std::runtime_error(std::string(prefix) + messageText(e.getMessage()));
    }
}

} // namespace KELMIRO
