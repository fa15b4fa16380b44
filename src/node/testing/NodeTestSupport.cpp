#include "node/testing/NodeTestSupport.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <unistd.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace NodeTesting {

namespace {

Distribution::Socket boundTcp(std::uint16_t port)
{
    Distribution::Socket socket = Distribution::Socket::createTcp();
    if (!socket.isValid() || !socket.bind(port))
        return Distribution::Socket();
    return socket;
}

std::uint16_t freeUdpPort()
{
    const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        throw std::runtime_error("cannot make a UDP probe");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool ok = ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ::close(handle);
    if (!ok)
        throw std::runtime_error("cannot bind a UDP probe");
    return ntohs(address.sin_port);
}

// Test processes run in parallel, and a port found free is released before
// the node binds it: each process claims the ports it hands out with a lock
// file that it holds until it exits, so two tests never pick one port.
bool claimPortsForThisProcess(int first, int count)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kelmiro-test-ports";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::vector<int> locks;
    for (int offset = 0; offset < count; ++offset) {
        const std::string path = (folder / std::to_string(first + offset)).string();
        const int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (handle < 0 || ::flock(handle, LOCK_EX | LOCK_NB) != 0) {
            if (handle >= 0)
                ::close(handle);
            for (const int lock : locks)
                ::close(lock);
            return false;
        }
        locks.push_back(handle);
    }
    // Left open on purpose: the locks end with the process.
    return true;
}

} // namespace

std::uint16_t freeConsecutiveTcpPorts(int count)
{
    // Below the kernel's ephemeral range (32768 and up by default), so that
    // outgoing connections of other tests do not take the ports meanwhile.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> base(20000, 32000 - count);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int first = base(random);
        std::vector<Distribution::Socket> held;
        for (int offset = 0; offset < count; ++offset) {
            Distribution::Socket socket = boundTcp(static_cast<std::uint16_t>(first + offset));
            if (!socket.isValid())
                break;
            held.push_back(std::move(socket));
        }
        if (static_cast<int>(held.size()) == count && claimPortsForThisProcess(first, count))
            return static_cast<std::uint16_t>(first);
    }
    throw std::runtime_error("no free consecutive TCP ports");
}

BusyPort::BusyPort(std::uint16_t port) : socket(boundTcp(port))
{
    if (!socket.isValid() || !socket.listen(1))
        throw std::runtime_error("cannot hold port " + std::to_string(port));
}

Distribution::SlaveSettings loopbackSlaveSettings()
{
    Distribution::SlaveSettings settings;
    settings.keepAliveInterval = std::chrono::hours(1);
    settings.connectPatience = std::chrono::hours(1);
    settings.answerWait = std::chrono::milliseconds(200);
    settings.progressInterval = std::chrono::milliseconds(100);
    settings.defaultServerPort = freeUdpPort();
    settings.responderPort = freeUdpPort();
    settings.interfaces = [] {
        return std::optional<std::vector<Ipv4Interface>>({{INADDR_LOOPBACK, 0xFFFFFFFFu}});
    };
    return settings;
}

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void processEventsFor(std::chrono::milliseconds time)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelmiro-node-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    folder = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

CoutCapture::CoutCapture() : previous(std::cout.rdbuf(buffer.rdbuf()))
{
}

CoutCapture::~CoutCapture()
{
    std::cout.rdbuf(previous);
}

} // namespace NodeTesting
