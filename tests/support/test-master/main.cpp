// kelmiro-test-master: plays the distribution server against a node by hand.
//
//   kelmiro-test-master [--node HOST:PORT] [--notification-port PORT]
//                       [--timeout MS] [--discovery-port PORT] COMMAND [ARGUMENT]
//
// It talks to a node on this host only (127.0.0.1); the notification port
// defaults to the RPC port plus 1, as the node chooses it.

#include "distribution/ProtocolRecords.h"
#include "distribution/ProtocolTextForms.h"
#include "test-master/MasterDiscoveryResponder.h"
#include "test-master/TestMaster.h"
#include "vk/base/Utf8.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Distribution::Testing::MasterDiscoveryResponder;
using Distribution::Testing::ReceivedNotification;
using Distribution::Testing::TestMaster;
namespace Protocol = Distribution::Protocol;

// Nothing ties this text to the code: a new command needs a line here as well as its branch in
// run, and a new default has to be changed in both places.
constexpr const char* usage =
    "usage: kelmiro-test-master [--node HOST:PORT] [--notification-port PORT] [--timeout MS]\n"
    "                           [--discovery-port PORT] COMMAND [ARGUMENT]\n"
    "commands:\n"
    "  ping VALUE                   call \"Ping\" and print the answer\n"
    "  info                         call \"GetNodeInformation\"\n"
    "  handshake                    call \"SlaveGetHandshakeInfo\" as a new master\n"
    "  identifier                   call \"SlaveGetIdentifier\"\n"
    "  progress                     call \"SlaveGetCurrentProgress\"\n"
    "  logs                         call \"SlaveGetCurrentLogMessages\"\n"
    "  details                      call \"SlaveGetCurrentJobDetails\"\n"
    "  stop                         call \"SlaveStopJob\"\n"
    "  listen-notifications [SECS]  print the node's notifications as they arrive (default 60 s)\n"
    "  answer-discovery [SECS]      answer announcements on 127.0.0.1 (default port 4710, 60 s)\n"
    "HOST must be 127.0.0.1 or localhost; the default node is 127.0.0.1:55000.\n";

// Marks a mistake on the command line, as opposed to a failure while talking to the node. main
// answers it with the usage text and exit code 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Accepts a decimal number only if it fills the whole text and fits T. For a 16-bit port "55000"
// passes, while "55000x" leaves a rest, "70000" is out of range and "-1" has a sign that an
// unsigned type does not take. Leading blanks and a plus sign are refused as well.
template <class T>
T number(std::string_view text, std::string_view what)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw UsageError("invalid " + std::string(what) + ": " + std::string(text));
    return value;
}

// Zero fits the type but is no port to connect to, so it is refused separately.
std::uint16_t port(std::string_view text)
{
    const auto value = number<std::uint16_t>(text, "port");
    if (value == 0)
        throw UsageError("invalid port: 0");
    return value;
}

struct Options
{
    std::uint16_t rpcPort = 55000;
    // Empty means that the option was not given; run then derives the port from rpcPort, which may
    // itself be set by a later option.
    std::optional<std::uint16_t> notificationPort;
    std::uint64_t timeout = 5000;
    std::uint16_t discoveryPort = 4710;
    std::string command;
    std::optional<std::string> argument;
};

// Options may stand before, between or after the positional words, and the last one wins if an
// option is repeated. Whether the command exists is left to run.
Options parse(const std::vector<std::string>& arguments)
{
    Options options;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Steps i on to the value, so the loop does not read it again as an argument of its own.
        // The reference argument stays bound to the option, which keeps the error text right.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw UsageError(argument + " needs a value");
            return arguments[++i];
        };
        if (argument == "--node") {
            const std::string& node = value();
            // Without a colon the whole text is the host and the port keeps its earlier value.
            // With one, the port must follow: "localhost:" fails as an invalid port.
            const auto colon = node.rfind(':');
            const std::string host = colon == std::string::npos ? node : node.substr(0, colon);
            // The connections are made by a loop-back transport.
            if (host != "127.0.0.1" && host != "localhost")
                throw UsageError("only a node on 127.0.0.1 can be reached, not " + host);
            if (colon != std::string::npos)
                options.rpcPort = port(std::string_view(node).substr(colon + 1));
        } else if (argument == "--notification-port") {
            options.notificationPort = port(value());
        } else if (argument == "--timeout") {
            options.timeout = number<std::uint64_t>(value(), "time-out");
        } else if (argument == "--discovery-port") {
            options.discoveryPort = port(value());
        } else if (argument.starts_with("--")) {
            // "--help" ends here too, and so prints the usage text with exit code 2.
            throw UsageError("unknown option " + argument);
        } else {
            // A single dash does not make an option, so "ping -5" passes -5 on as the argument.
            positional.push_back(argument);
        }
    }
    if (positional.empty() || positional.size() > 2)
        throw UsageError("expected one command");
    options.command = positional[0];
    if (positional.size() == 2)
        options.argument = positional[1];
    return options;
}

std::string text(const boost::uuids::uuid& identifier)
{
    return Distribution::uuidToString(identifier);
}

// A message without a time prints as "-"; otherwise the form is like 2024-05-06T00:00:00.
std::string text(const boost::posix_time::ptime& time)
{
    return time.is_not_a_date_time() ? "-" : boost::posix_time::to_iso_extended_string(time);
}

std::string text(const Protocol::LogMessage& message)
{
    return text(message.time) + " level " + std::to_string(message.level) + " " + vk::toUtf8Replacing(message.text);
}

std::string text(const Protocol::JobProgress& progress)
{
    return "state " + std::to_string(static_cast<int>(progress.state)) + " progress " +
           std::to_string(progress.progress);
}

// Prints the fields that belong to the kind of notification. A name without a branch, such as
// "JobCannotBegin", gives just the node and the job.
std::string text(const ReceivedNotification& notification)
{
    std::ostringstream line;
    line << notification.name << " node " << text(notification.node) << " job " << text(notification.job);
    if (notification.name == "JobDidBegin")
        line << " host " << notification.hostName << " port " << notification.rpcPort;
    else if (notification.name == "JobDidLogMessage")
        line << " #" << notification.messageIndex << " " << text(notification.message);
    else if (notification.name == "JobProgressDidChange")
        line << " progress " << notification.progress;
    else if (notification.name == "JobDidFinish")
        line << " finish " << static_cast<int>(notification.finishType);
    return line.str();
}

// The type is unsigned, so a negative duration is a usage error; 0 is allowed and ends the loops
// below at once. run evaluates this before it connects or opens a port, so a bad number is
// reported first.
std::chrono::seconds duration(const Options& options)
{
    return std::chrono::seconds(options.argument ? number<std::uint32_t>(*options.argument, "duration") : 60);
}

// Prints by polling: each round takes the full record and writes what lies beyond the count
// already printed. This relies on nobody clearing the record meanwhile.
void listenForNotifications(TestMaster& master, std::chrono::seconds duration)
{
    if (!master.connect(TestMaster::Ports::notificationsOnly))
        throw std::runtime_error("cannot connect to the notification port");
    // std::endl flushes, so lines appear as they happen even when the output goes to a pipe or a
    // file.
    std::cout << "listening for " << duration.count() << " s" << std::endl;
    const auto end = std::chrono::steady_clock::now() + duration;
    std::size_t printed = 0;
    while (std::chrono::steady_clock::now() < end && master.isConnected()) {
        // The sleep stands before the read, so what arrived during the last pause is still printed
        // after the time is up or the node has gone. The price is an overrun of up to about 100
        // ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto received = master.notifications();
        for (; printed < received.size(); ++printed)
            std::cout << text(received[printed]) << std::endl;
    }
    if (!master.isConnected())
        std::cout << "the node closed the connection" << std::endl;
}

// Needs no node and no TestMaster. The responder collects the announcements by itself; the loop
// here prints the new ones and sends nothing.
void answerDiscovery(std::uint16_t port, std::chrono::seconds duration)
{
    MasterDiscoveryResponder responder(port);
    std::cout << "answering announcements on 127.0.0.1:" << responder.port() << " for " << duration.count() << " s"
              << std::endl;
    const auto end = std::chrono::steady_clock::now() + duration;
    std::size_t printed = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto seen = responder.announcements();
        for (; printed < seen.size(); ++printed)
            std::cout << "announce from " << seen[printed].senderAddress
                      << Distribution::formatAttributes({}, seen[printed].attributes) << std::endl;
    }
}

// Checks the command and its argument before it connects, so a typing error is reported even when
// no node is running. Failures leave as exceptions, and a normal return is 0.
int run(const Options& options)
{
    if (options.command == "answer-discovery") {
        answerDiscovery(options.discoveryPort, duration(options));
        return 0;
    }

    TestMaster::Settings settings;
    settings.rpcPort = options.rpcPort;
    // With the default node this gives 55000 + 1 = 55001. The sum is an int, hence the cast.
    settings.notificationPort = options.notificationPort.value_or(static_cast<std::uint16_t>(options.rpcPort + 1));
    settings.callTimeout = options.timeout;
    TestMaster master(settings);

    // Uses the notification port alone, so it can watch a node whose RPC port is already serving
    // another master.
    if (options.command == "listen-notifications") {
        listenForNotifications(master, duration(options));
        return 0;
    }

    const auto needsNoArgument = [&] {
        if (options.argument)
            throw UsageError(options.command + " takes no argument");
    };
    // Kept apart from the list below because it is the one call that takes an argument; the value
    // is parsed before the connection is made.
    if (options.command == "ping") {
        if (!options.argument)
            throw UsageError("ping needs a value");
        const auto value = number<std::int32_t>(*options.argument, "value");
        if (!master.connect())
            throw std::runtime_error("cannot connect to the node");
        std::cout << master.ping(value) << "\n";
        return 0;
    }
    // Has to match the branches further down. A name with no branch would connect, print nothing
    // and return 0; a branch whose name is not listed would never be reached.
    static const std::vector<std::string> calls = {"info", "handshake", "identifier", "progress",
                                                   "logs", "details",   "stop"};
    if (std::find(calls.begin(), calls.end(), options.command) == calls.end())
        throw UsageError("unknown command " + options.command);
    needsNoArgument();
    if (!master.connect())
        throw std::runtime_error("cannot connect to the node");

    if (options.command == "info") {
        const auto [host, version, names] = master.getNodeInformation();
        std::cout << "host " << host << "\nversion " << version << "\n";
        for (const auto& name : names)
            std::cout << "function " << name << "\n";
    } else if (options.command == "handshake") {
        // The settings leave the identifier nil, so each run introduces itself with a new random
        // one. It is printed so that the handshake can be recognised on the node's side.
        const auto [node, version, job, progress] = master.handshake();
        std::cout << "master " << text(master.identifier()) << "\nnode " << text(node) << "\nversion " << version
                  << "\njob " << text(job) << "\n"
                  << text(progress) << "\n";
    } else if (options.command == "identifier") {
        std::cout << text(master.getIdentifier()) << "\n";
    } else if (options.command == "progress") {
        std::cout << master.getCurrentProgress() << "\n";
    } else if (options.command == "logs") {
        for (const auto& message : master.getCurrentLogMessages())
            std::cout << text(message) << "\n";
    } else if (options.command == "details") {
        const Protocol::JobDetails details = master.getCurrentJobDetails();
        // A null pointer is the node's way of saying that it has no job, so this test must come
        // before the details are taken apart.
        if (!details) {
            std::cout << "no job\n";
        } else {
            const auto& [job, parameters, progress, messages] = *details;
            // Tells only whether parameters came along; this program knows no concrete type whose
            // contents it could show.
            std::cout << "job " << text(job) << "\nparameters " << (parameters.parameters ? "present" : "none")
                      << "\n"
                      << text(progress) << "\n";
            for (const auto& message : messages)
                std::cout << text(message) << "\n";
        }
    } else if (options.command == "stop") {
        // Returns once the node has answered the call. If the node refuses, the error is thrown
        // here and the line below is not printed.
        master.stopJob();
        std::cout << "stop requested\n";
    }
    return 0;
}

} // namespace

// Exit codes: 0 for success, 1 for a failure while running, 2 for a wrong command line. UsageError
// is itself a std::exception, so its handler has to come first; otherwise the usage text would
// never be shown.
int main(int argc, char** argv)
{
    try {
        return run(parse(std::vector<std::string>(argv + 1, argv + argc)));
    } catch (const UsageError& error) {
        std::cerr << "kelmiro-test-master: " << error.what() << "\n" << usage;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "kelmiro-test-master: " << error.what() << "\n";
        return 1;
    }
}
