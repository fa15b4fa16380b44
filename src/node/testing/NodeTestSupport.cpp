/*
 * Implements the helpers that let node tests run on loop-back and wait for a bounded time. The two
 * event loops alternate between processing Qt events and short sleeps, so work queued to the
 * calling thread goes on while a test waits for it.
 */
#include "node/testing/NodeTestSupport.h"

#include "distribution/testing/TestPorts.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace NodeTesting {

namespace {

// A failure to create or to bind gives an invalid socket, which BusyPort turns into its exception.
Distribution::Socket boundTcp(std::uint16_t port)
{
    Distribution::Socket socket = Distribution::Socket::createTcp();
    if (!socket.isValid() || !socket.bind(port))
        return Distribution::Socket();
    return socket;
}

} // namespace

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
    settings.defaultServerPort = Distribution::Testing::freeUdpPort();
    settings.responderPort = Distribution::Testing::freeUdpPort();
    // The full mask makes loop-back a network of one address, so its broadcast address is
    // loop-back itself.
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
        // Checked after the condition, so even a limit of zero tests the condition once.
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

CoutCapture::CoutCapture() : previous(std::cout.rdbuf(buffer.rdbuf()))
{
}

// Puts the old buffer back before the member buffer is destroyed; nested captures must therefore
// end in reverse order.
CoutCapture::~CoutCapture()
{
    std::cout.rdbuf(previous);
}

// Without a reader, a non-blocking open for writing fails instead of waiting.
bool fillFifo(const std::filesystem::path& fifo)
{
    const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (filler < 0)
        return false;
    const std::string page(4096, 'x');
    while (::write(filler, page.data(), page.size()) > 0) {
    }
    // A non-blocking write of a whole page can fail while a little room is left; single bytes use
    // up that rest.
    while (::write(filler, "x", 1) > 0) {
    }
    ::close(filler);
    return true;
}

} // namespace NodeTesting
