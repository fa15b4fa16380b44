#pragma once

// Helpers shared by the end-to-end tests of the node program: the test
// master's settings for a node, bounded waits on the node and its files, and
// the job log and the master's log messages in one comparable form.

#include "distribution/ProtocolRecords.h"
#include "test-master/TestMaster.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class NodeProcess;

namespace NodeProgramTesting {

// A master that registers what the node registers, in the same order.
Distribution::Testing::TestMaster::Settings masterSettings(std::uint16_t port);

// Connects as soon as the node listens and proves it with a ping; false when
// the node exited or did not answer in time.
bool connectWhenReady(Distribution::Testing::TestMaster& master, NodeProcess& node,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

std::string readFile(const std::filesystem::path& path);

// Polls the condition until it holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// The entries of a job log, each as "LEVEL text", a separator as "----". A
// line of another shape is kept whole, so that it fails a comparison visibly.
std::vector<std::string> jobLogEntries(const std::filesystem::path& file);

// The notifications of the given name, in arrival order.
std::vector<Distribution::Testing::ReceivedNotification> named(
    const std::vector<Distribution::Testing::ReceivedNotification>& notifications, const std::string& name);

// A log message as the master received it, in the form of jobLogEntries.
std::string entryOf(const Distribution::Protocol::LogMessage& message);

// How often the part occurs in the text, without overlaps.
std::size_t countOf(const std::string& text, const std::string& part);

// Sets an environment variable of this process (which a node started with
// the default environment inherits) for one scope.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};

// The name the node reports itself by.
std::string hostName();

// "LC_ALL=" with this process's value, for a node started with an exact
// environment (CTest runs the ...InAnyLocale suites under several locales);
// nothing when LC_ALL is unset.
std::vector<std::string> localeSetting();

} // namespace NodeProgramTesting
