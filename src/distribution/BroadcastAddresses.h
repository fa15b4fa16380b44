#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// One IPv4 address of a network interface; both values in host byte order.
struct Ipv4Interface
{
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
};

// Lists the IPv4 interface addresses, or nothing when the system cannot tell.
using Ipv4InterfaceProvider = std::function<std::optional<std::vector<Ipv4Interface>>()>;

// Every IPv4 address of every interface from getifaddrs(), loopback included,
// in the system's order.
std::optional<std::vector<Ipv4Interface>> systemIpv4Interfaces();

// The directed broadcast address (address OR NOT mask) of every listed
// interface, in list order. An empty list gives no address; when the list
// cannot be read, the limited broadcast 255.255.255.255 stands in for all.
std::vector<std::uint32_t> broadcastAddresses(const Ipv4InterfaceProvider& interfaces);
