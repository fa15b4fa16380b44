#include "distribution/DiscoveryClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace asio = boost::asio;
using asio::ip::udp;
using Answer = DiscoveryClient::Answer;

namespace {

constexpr std::size_t maxDatagramSize = 2000;

std::chrono::steady_clock::time_point deadlineAfter(std::int64_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const Clock::time_point now = Clock::now();
    // Any deadline in the past expires at once, so "now" stands for all of them.
    if (timeoutMs <= 0)
        return now;
    const auto roomMs = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now).count();
    if (timeoutMs >= roomMs)
        return Clock::time_point::max();
    return now + milliseconds(timeoutMs);
}

// One receive is outstanding at a time; the deadline cancels it. A failed
// receive (also an answer too long for the buffer) starts nothing more, so the
// run ends at the deadline with what was gathered.
std::vector<Answer> collectAnswers(asio::io_context& context, udp::socket& socket, std::int64_t timeoutMs,
                                   std::size_t maxAnswers)
{
    std::vector<Answer> answers;
    asio::steady_timer deadline(context, deadlineAfter(timeoutMs));

    std::function<void()> receiveNext = [&] {
        auto buffer = std::make_shared<std::array<char, maxDatagramSize>>();
        auto sender = std::make_shared<udp::endpoint>();
        // MSG_TRUNC reports a datagram's full length, so an over-long one is seen as such.
        socket.async_receive_from(
            asio::buffer(*buffer), *sender, MSG_TRUNC,
            [&, buffer, sender](const boost::system::error_code& error, std::size_t length) {
                if (error || length > buffer->size())
                    return;
                answers.push_back({std::string(buffer->data(), length), sender->address().to_string()});
                if (answers.size() < maxAnswers)
                    receiveNext();
                else
                    deadline.cancel();
            });
    };
    receiveNext();
    deadline.async_wait([&](const boost::system::error_code& error) {
        if (!error)
            socket.cancel();
    });
    context.run();
    return answers;
}

std::optional<Answer> exchange(const std::vector<udp::endpoint>& targets, const std::string& request,
                               std::int64_t timeoutMs) noexcept
{
    try {
        asio::io_context context(1);
        udp::socket socket(context, udp::v4());
        socket.set_option(asio::socket_base::broadcast(true));
        for (const auto& target : targets)
            socket.send_to(asio::buffer(request), target);
        auto answers = collectAnswers(context, socket, timeoutMs, 1);
        if (answers.empty())
            return std::nullopt;
        return std::move(answers.front());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<asio::ip::address_v4> resolveIpv4(const std::string& host)
{
    asio::io_context context(1);
    asio::ip::tcp::resolver resolver(context);
    boost::system::error_code error;
    const auto results = resolver.resolve(host, "0", asio::ip::resolver_base::address_configured, error);
    if (error)
        return std::nullopt;
    for (const auto& entry : results) {
        if (entry.endpoint().address().is_v4())
            return entry.endpoint().address().to_v4();
    }
    return std::nullopt;
}

} // namespace

DiscoveryClient::DiscoveryClient(Ipv4InterfaceProvider interfaces) : interfaces(std::move(interfaces)) {}

DiscoveryClient::~DiscoveryClient() = default;

std::optional<Answer> DiscoveryClient::queryText(const std::string& host, std::uint16_t port,
                                                 const std::string& request, std::int64_t timeoutMs) const noexcept
{
    try {
        // A name that does not resolve must not become 0.0.0.0: Linux would
        // deliver that to this host instead of refusing it.
        const auto address = resolveIpv4(host);
        if (!address || address->is_unspecified())
            return std::nullopt;
        return exchange({udp::endpoint(*address, port)}, request, timeoutMs);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Answer> DiscoveryClient::broadcastText(std::uint16_t port, const std::string& request,
                                                     std::int64_t timeoutMs) const noexcept
{
    try {
        std::vector<udp::endpoint> targets;
        for (const std::uint32_t address : broadcastAddresses(interfaces))
            targets.emplace_back(asio::ip::address_v4(address), port);
        return exchange(targets, request, timeoutMs);
    } catch (...) {
        return std::nullopt;
    }
}
