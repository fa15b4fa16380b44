#pragma once

#include "distribution/DiscoveryClient.h"
#include "distribution/DiscoveryReply.h"

#include <cstdint>
#include <map>
#include <string>

// Discovery client speaking discovery messages: the request is the encoded
// element, the first answer is decoded into the reply.
class XmlDiscoveryClient : public DiscoveryClient
{
public:
    using DiscoveryClient::DiscoveryClient;
    ~XmlDiscoveryClient() override;

    // Block for at most timeoutMs after sending and never throw; the reply is
    // all empty when no answer came.
    DiscoveryReply query(const std::string& host, std::uint16_t port, const std::string& name,
                         const std::map<std::string, std::string>& attributes, std::int64_t timeoutMs);
    DiscoveryReply broadcast(std::uint16_t port, const std::string& name,
                             const std::map<std::string, std::string>& attributes, std::int64_t timeoutMs);
};
