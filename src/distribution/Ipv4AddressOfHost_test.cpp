/*
 * Runs the lookup on a local name and on numeric addresses, and compares the text it gives.
 */
#include "distribution/Ipv4AddressOfHost.h"

#include <gtest/gtest.h>

namespace Distribution {
namespace {

// Only names the resolver answers without asking the network.
TEST(Ipv4AddressOfHost, GivesTheFirstIpv4AddressAsDottedText)
{
    struct Case
    {
        const char* host;
        const char* expected;
        const char* why;
    };
    // The IPv6 literal fails inside getaddrinfo, since the lookup asks for AF_INET only, and so
    // gives the empty string.
    const Case cases[] = {
        {"localhost", "127.0.0.1", "a name from the hosts file"},
        {"127.0.0.5", "127.0.0.5", "an address stays itself"},
        {"::1", "", "an IPv6 address has no IPv4 form"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ipv4AddressOfHost(c.host), c.expected) << c.why;
}

} // namespace
} // namespace Distribution
