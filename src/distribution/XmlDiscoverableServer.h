#pragma once

#include "distribution/DiscoverableServer.h"
#include "distribution/DiscoveryMessage.h"

#include <map>
#include <string>

// Responder whose datagrams are discovery messages: requests are decoded, and
// the message returned by handleDiscoveryRequest is encoded as the reply.
class XmlDiscoverableServer : public DiscoverableServer
{
public:
    XmlDiscoverableServer() = default;
    ~XmlDiscoverableServer() override;

    // An empty request gets no reply and is not passed on; a request that does
    // not parse arrives with an empty name and no attributes.
    std::string handleRequest(const std::string& request, const std::string& senderAddress) override;

    // Runs on the responder thread; a returned message with an empty name sends nothing.
    virtual DiscoveryMessage handleDiscoveryRequest(const std::string& name,
                                                    const std::map<std::string, std::string>& attributes,
                                                    const std::string& senderAddress) = 0;
};
