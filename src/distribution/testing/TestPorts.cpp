#include "distribution/testing/TestPorts.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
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

bool claimPortsForThisProcess(int first, int count)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kelmiro-test-ports";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::vector<Handle> locks;
    for (int offset = 0; offset < count; ++offset) {
        const std::string path = (folder / std::to_string(first + offset)).string();
        // Read access is enough for a lock, so a file another user left behind still serves.
        Handle lock(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
        if (!lock.isValid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            return false;
        locks.push_back(std::move(lock));
    }
    for (Handle& lock : locks)
        lock.keep();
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
