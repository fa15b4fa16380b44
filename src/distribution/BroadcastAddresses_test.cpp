/*
 * Checks that broadcastAddresses yields one target per interface in list order, and that the
 * system's own list holds the loopback interface. The first test feeds hand-made lists through a
 * provider callback, so its results do not depend on the machine; the second reads the real
 * interfaces.
 */
#include "distribution/BroadcastAddresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

Ipv4InterfaceProvider fixedList(std::optional<std::vector<Ipv4Interface>> list)
{
    return [list] { return list; };
}

TEST(BroadcastAddresses, AreAddressOrNotMaskPerInterfaceInListOrder)
{
    struct Case
    {
        std::string why;
        std::optional<std::vector<Ipv4Interface>> interfaces;
        std::vector<std::uint32_t> expected;
    };
    // A target is the address with all bits outside the mask set: 0xC0A80117 with mask 0xFFFFFF00
    // gives 0xC0A801FF, and a full mask leaves the address unchanged.
    const std::vector<Case> cases = {
        {"no interface, no target", std::vector<Ipv4Interface>{}, {}},
        {"unreadable list falls back to the limited broadcast", std::nullopt, {0xFFFFFFFFu}},
        {"loopback counts like any other interface",
         std::vector<Ipv4Interface>{{0x7F000001u, 0xFF000000u}},
         {0x7FFFFFFFu}},
        {"order kept, unsorted",
         std::vector<Ipv4Interface>{{0xC0A80117u, 0xFFFFFF00u}, {0x0A010203u, 0xFFFF0000u}, {0x7F000001u, 0xFFFFFFFFu}},
         {0xC0A801FFu, 0x0A01FFFFu, 0x7F000001u}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(broadcastAddresses(fixedList(c.interfaces)), c.expected) << c.why;
}

TEST(BroadcastAddresses, SystemListIncludesLoopbackWithItsMask)
{
    const auto interfaces = systemIpv4Interfaces();
    ASSERT_TRUE(interfaces.has_value());
    const bool hasLoopback = std::any_of(interfaces->begin(), interfaces->end(), [](const Ipv4Interface& entry) {
        return entry.address == 0x7F000001u && entry.netmask == 0xFF000000u;
    });
    EXPECT_TRUE(hasLoopback);
}

} // namespace
