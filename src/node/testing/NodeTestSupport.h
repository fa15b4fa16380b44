#pragma once

// Helpers of the node's tests: free loop-back ports, a port held busy, slave
// settings that stay on loop-back, output capture and bounded waits.

#include "distribution/Slave.h"
#include "distribution/Socket.h"
#include "distribution/testing/TestPorts.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <sstream>
#include <streambuf>

namespace NodeTesting {

using namespace std::chrono_literals;

// Generous: the tests run on loaded machines.
constexpr std::chrono::milliseconds patience = 30s;

// The first of `count` consecutive TCP ports that were all free a moment ago
// and that no other test process has been given.
using Distribution::Testing::freeConsecutiveTcpPorts;

// Keeps a TCP port listening on every address, so a node cannot take it.
class BusyPort
{
public:
    explicit BusyPort(std::uint16_t port);
    void release() { socket = Distribution::Socket(); }

private:
    Distribution::Socket socket;
};

// Long intervals, short answer waits, announcements and the discovery
// responder on free loop-back ports only.
Distribution::SlaveSettings loopbackSlaveSettings();

// Polls the condition, processing the Qt events of this thread in between,
// until it holds or the time is up.
bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = patience);
// Processes the events of this thread for the given time.
void processEventsFor(std::chrono::milliseconds time);

// Redirects std::cout into a string while it exists.
class CoutCapture
{
public:
    CoutCapture();
    ~CoutCapture();
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    std::string text() const { return buffer.str(); }
    void clear() { buffer.str({}); }

private:
    std::stringstream buffer;
    std::streambuf* previous;
};

using TemporaryFolder = vk::testing::StdTemporaryFolder;

// Arguments for a QCoreApplication that outlive it.
struct ProgramArguments
{
    int argc = 1;
    char name[16] = "node_tests";
    char* argv[2] = {name, nullptr};
};

// Fills the pipe of `fifo`, which someone has open for reading, as a reader
// that stopped reading leaves it. False when it cannot be opened to write.
bool fillFifo(const std::filesystem::path& fifo);

} // namespace NodeTesting
