/*
 * Decodes each request for the subclass's handler and encodes the message it returns.
 */
#include "distribution/XmlDiscoverableServer.h"

XmlDiscoverableServer::~XmlDiscoverableServer()
{
    // Subclasses must already have stopped in their own destructors, since their handler is gone
    // here.
    stop();
}

std::string XmlDiscoverableServer::handleRequest(const std::string& request, const std::string& senderAddress)
{
    if (request.empty())
        return {};
    const DiscoveryMessage message = DiscoveryMessage::decode(request);
    const DiscoveryMessage reply = handleDiscoveryRequest(message.name, message.attributes, senderAddress);
    return DiscoveryMessage::encode(reply.name, reply.attributes);
}
