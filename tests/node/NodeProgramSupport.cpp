/*
 * Gives the node tests bounded waiting and a common text form for what a node logs. A test builds
 * a master from masterSettings, hands it to connectWhenReady together with the running node, and
 * later polls with waitUntil. Log text arrives by two routes, the job log file and the
 * notifications; jobLogEntries and entryOf bring both to "LEVEL text", so a change to one form
 * needs the same change in the other.
 */
#include "NodeProgramSupport.h"

#include "NodeProcess.h"

#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/StepArchiving.h"
#include "vk/base/Utf8.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <regex>
#include <thread>

namespace NodeProgramTesting {

using namespace std::chrono_literals;

Distribution::Testing::TestMaster::Settings masterSettings(std::uint16_t port)
{
    Distribution::Testing::TestMaster::Settings settings;
    settings.rpcPort = port;
    // The caller must have both ports free, as freeConsecutiveTcpPorts(2) provides: with port
    // 5000, calls use 5000 and notifications 5001.
    settings.notificationPort = static_cast<std::uint16_t>(port + 1);
    // Generous: a loaded machine may answer slowly.
    settings.callTimeout = 20000;
    settings.archivingStrategies = {
        Libraries::Devices::Postprocessing::Distributed::makeProcessingParametersArchiving(),
        Libraries::Devices::Postprocessing::makeStepArchiving()};
    return settings;
}

bool connectWhenReady(Distribution::Testing::TestMaster& master, NodeProcess& node, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // A zero wait only asks whether the node has ended, so a node that dies at startup fails
        // the test at once instead of using up the limit.
        if (node.waitForExit(0ms))
            return false;
        try {
            // An accepted connection is not enough: the ping must return its own number. An
            // exception from either call counts as one failed try.
            if (master.connect() && master.ping(41) == 41)
                return true;
        } catch (const std::exception&) {
            // Not listening yet.
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    // A file that cannot be opened reads as empty text, the same as an empty file.
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the deadline, so the condition runs at least once even with a limit of
        // zero, and once more after the last sleep.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<std::string> jobLogEntries(const std::filesystem::path& file)
{
    static const std::regex shape(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} ([A-Z]+) (.*)$)");
    const std::string separator(80, '-');
    std::vector<std::string> entries;
    std::ifstream stream(file, std::ios::binary);
    for (std::string line; std::getline(stream, line);) {
        std::smatch match;
        // Only a line of exactly 80 dashes is a separator. Otherwise the time stamp is cut off, as
        // it differs from run to run, leaving for example "INFO decoding".
        if (line == separator)
            entries.emplace_back("----");
        else if (std::regex_match(line, match, shape))
            entries.push_back(match[1].str() + " " + match[2].str());
        else
            entries.push_back(line);
    }
    return entries;
}

std::vector<Distribution::Testing::ReceivedNotification> named(
    const std::vector<Distribution::Testing::ReceivedNotification>& notifications, const std::string& name)
{
    std::vector<Distribution::Testing::ReceivedNotification> result;
    std::copy_if(notifications.begin(), notifications.end(), std::back_inserter(result),
                 [&name](const auto& notification) { return notification.name == name; });
    return result;
}

std::string entryOf(const Distribution::Protocol::LogMessage& message)
{
    switch (message.level) {
    case 0: return "INFO " + vk::toUtf8(message.text);
    case 1: return "WARNING " + vk::toUtf8(message.text);
    case 2: return "ERROR " + vk::toUtf8(message.text);
    // An empty text at this level gives the same "----" as a separator line in jobLogEntries.
    case 3: return message.text.empty() ? "----" : "---- " + vk::toUtf8(message.text);
    default: return "level " + std::to_string(message.level) + " " + vk::toUtf8(message.text);
    }
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // The search resumes behind each match, so "aa" occurs once in "aaa". The part must not be
    // empty, or the search would never advance.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name(name)
{
    // The old value is copied because setenv may invalidate the pointer. An empty optional means
    // the variable was unset, which the destructor restores differently from an empty value. The
    // name is kept as a pointer and must outlive the object.
    if (const char* old = std::getenv(name))
        previous = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (previous)
        ::setenv(name, previous->c_str(), 1);
    else
        ::unsetenv(name);
}

std::string hostName()
{
    std::array<char, 256> name{};
    // The last byte is held back and stays zero, so a name that fills the buffer is still
    // terminated.
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

std::vector<std::string> localeSetting()
{
    if (const char* locale = std::getenv("LC_ALL"))
        return {std::string("LC_ALL=") + locale};
    return {};
}

} // namespace NodeProgramTesting
