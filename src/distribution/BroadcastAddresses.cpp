/*
 * Turns the system's interface list into IPv4 broadcast targets, taking the list through a
 * callable so that another source can replace getifaddrs().
 */
#include "distribution/BroadcastAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

std::optional<std::vector<Ipv4Interface>> systemIpv4Interfaces()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    // Frees the whole list on every later exit, even if push_back throws.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);

    std::vector<Ipv4Interface> interfaces;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An entry may lack an address, so the null test must precede the family read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const auto* netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
        interfaces.push_back({ntohl(address->sin_addr.s_addr), ntohl(netmask->sin_addr.s_addr)});
    }
    return interfaces;
}

std::vector<std::uint32_t> broadcastAddresses(const Ipv4InterfaceProvider& interfaces)
{
    const auto list = interfaces();
    if (!list)
        return {0xFFFFFFFFu};
    std::vector<std::uint32_t> addresses;
    addresses.reserve(list->size());
    // With netmask 0xFFFFFFF0, an address ending in 0x25 yields 0x2F; an all-ones netmask yields
    // the address itself.
    for (const auto& entry : *list)
        addresses.push_back(entry.address | ~entry.netmask);
    return addresses;
}
