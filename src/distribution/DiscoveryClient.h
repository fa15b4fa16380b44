#pragma once

#include "distribution/BroadcastAddresses.h"

#include <cstdint>
#include <optional>
#include <string>

// Sends one request datagram to a host, or to the broadcast address of every
// IPv4 interface, and waits for the first answer. Every call builds its own
// I/O context and socket and runs wholly on the calling thread.
class DiscoveryClient
{
public:
    struct Answer
    {
        std::string text;
        // IP address text of the answering host, without port.
        std::string senderAddress;
    };

    // interfaces: where broadcasts go.
    explicit DiscoveryClient(Ipv4InterfaceProvider interfaces = systemIpv4Interfaces);
    virtual ~DiscoveryClient();

protected:
    // Both wait at most timeoutMs after the request was sent and never throw;
    // no answer, or any network failure, gives nothing. A host that does not
    // resolve to an IPv4 address ends at once.
    std::optional<Answer> queryText(const std::string& host, std::uint16_t port, const std::string& request,
                                    std::int64_t timeoutMs) const noexcept;
    std::optional<Answer> broadcastText(std::uint16_t port, const std::string& request,
                                        std::int64_t timeoutMs) const noexcept;

private:
    Ipv4InterfaceProvider interfaces;
};
