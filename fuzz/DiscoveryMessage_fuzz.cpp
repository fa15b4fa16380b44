// A discovery datagram as a responder decodes it, and the reply it encodes
// from what it decoded, decoded again as a client would.

#include "distribution/DiscoveryMessage.h"
#include "distribution/XmlDiscoverableServer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace {

// Answers every request with the message it decoded, without a socket.
class EchoResponder final : public XmlDiscoverableServer
{
public:
    DiscoveryMessage handleDiscoveryRequest(const std::string& name,
                                            const std::map<std::string, std::string>& attributes,
                                            const std::string&) override
    {
        return DiscoveryMessage{attributes, name};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static EchoResponder responder;
    const std::string reply =
        responder.handleRequest(std::string(reinterpret_cast<const char*>(data), size), "127.0.0.1");
    DiscoveryMessage::decode(reply);
    return 0;
}
