#include "distribution/testing/TestPorts.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace Distribution::Testing {

namespace {

class Handle
{
public:
    explicit Handle(int value) : value(value) {}
    Handle(Handle&& other) noexcept : value(other.value) { other.value = -1; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (value >= 0)
            ::close(value);
    }
    int get() const { return value; }
    bool isValid() const { return value >= 0; }
    // Leaves the descriptor open for the rest of the process.
    void keep() { value = -1; }

private:
    int value;
};

// Bound on every address without SO_REUSEADDR, so it fails while anyone holds the port.
Handle boundProbe(int type, int port)
{
    Handle probe(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (probe.isValid() && ::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return probe;
    return Handle(-1);
}

// A name per port in the abstract socket namespace, bound for the rest of
// this process: the kernel lets go of it when the process ends, however it
// ends, and nothing is left on disk.
bool claimPortsForThisProcess(int first, int count)
{
    std::vector<Handle> claims;
    for (int offset = 0; offset < count; ++offset) {
        Handle claim(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const std::string name = "kelmiro-test-port-" + std::to_string(first + offset);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path[0] stays 0: the name is abstract.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (!claim.isValid() || ::bind(claim.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
            return false;
        claims.push_back(std::move(claim));
    }
    for (Handle& claim : claims)
        claim.keep();
    return true;
}

std::uint16_t freeConsecutivePorts(int type, int count)
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> base(20000, 32000 - count);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int first = base(random);
        std::vector<Handle> held;
        for (int offset = 0; offset < count; ++offset) {
            Handle probe = boundProbe(type, first + offset);
            if (!probe.isValid())
                break;
            held.push_back(std::move(probe));
        }
        if (static_cast<int>(held.size()) == count && claimPortsForThisProcess(first, count))
            return static_cast<std::uint16_t>(first);
    }
    throw std::runtime_error("no free consecutive ports for the tests");
}

} // namespace

std::uint16_t freeConsecutiveTcpPorts(int count)
{
    return freeConsecutivePorts(SOCK_STREAM, count);
}

std::uint16_t freeUdpPort()
{
    return freeConsecutivePorts(SOCK_DGRAM, 1);
}

} // namespace Distribution::Testing
