#include "distribution/DiscoveryClient.h"

#include "distribution/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <system_error>

using Answer = DiscoveryClient::Answer;

namespace {

constexpr std::size_t maxDatagramSize = 2000;
// Answers that came after their call had ended are dropped before the next
// request; a peer that floods the socket cannot hold the call here for long.
constexpr int maxDiscardedDatagrams = 256;

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(std::int64_t timeoutMs)
{
    const Clock::time_point now = Clock::now();
    // Any deadline in the past expires at once, so "now" stands for all of them.
    if (timeoutMs <= 0)
        return now;
    const auto roomMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
    if (timeoutMs >= roomMs)
        return Clock::time_point::max();
    return now + std::chrono::milliseconds(timeoutMs);
}

// poll() counts whole milliseconds; rounding up never wakes before the deadline.
int pollTimeout(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::milliseconds(1)
                                                                          - Clock::duration(1));
    return ms.count() >= INT_MAX ? INT_MAX : static_cast<int>(ms.count());
}

std::optional<std::uint32_t> resolveIpv4(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), "0", &hints, &found) != 0)
        return std::nullopt;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);
    for (const addrinfo* entry = results.get(); entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr)
            return ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    }
    return std::nullopt;
}

std::string addressText(const in_addr& address)
{
    std::array<char, INET_ADDRSTRLEN> text{};
    if (!::inet_ntop(AF_INET, &address, text.data(), text.size()))
        return {};
    return text.data();
}

} // namespace

DiscoveryClient::Descriptor::~Descriptor()
{
    reset();
}

void DiscoveryClient::Descriptor::reset(int newFd) noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = newFd;
}

int DiscoveryClient::Descriptor::release() noexcept
{
    const int released = fd;
    fd = -1;
    return released;
}

DiscoveryClient::DiscoveryClient(Ipv4InterfaceProvider interfaces)
    : interfaces(std::move(interfaces)),
      interruption(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (interruption.get() < 0)
        throw std::system_error(errno, std::generic_category(), "creating the discovery client");
}

DiscoveryClient::~DiscoveryClient() = default;

void DiscoveryClient::interrupt() noexcept
{
    interrupted = true;
    const std::uint64_t one = 1;
    // Only a counter overflow could refuse this, and then it is readable anyway.
    [[maybe_unused]] const ssize_t written = ::write(interruption.get(), &one, sizeof one);
}

void DiscoveryClient::resume() noexcept
{
    interrupted = false;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(interruption.get(), &count, sizeof count);
}

std::optional<Answer> DiscoveryClient::queryText(const std::string& host, std::uint16_t port,
                                                 const std::string& request, std::int64_t timeoutMs) noexcept
{
    try {
        // A name that does not resolve must not become 0.0.0.0: Linux would
        // deliver that to this host instead of refusing it.
        const auto address = resolveIpv4(host);
        if (!address || *address == INADDR_ANY)
            return std::nullopt;
        return exchange({Target{*address, port}}, request, timeoutMs, true);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Answer> DiscoveryClient::broadcastText(std::uint16_t port, const std::string& request,
                                                     std::int64_t timeoutMs) noexcept
{
    try {
        std::vector<Target> targets;
        for (const std::uint32_t address : broadcastAddresses(interfaces))
            targets.push_back(Target{address, port});
        // Any host may answer a broadcast, so only the port is checked.
        return exchange(targets, request, timeoutMs, false);
    } catch (...) {
        return std::nullopt;
    }
}

bool DiscoveryClient::ensureSocket()
{
    if (socket.get() >= 0)
        return true;
    // Not bound: the first send binds it to an ephemeral port, kept from then on.
    Descriptor made(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (made.get() < 0)
        return false;
    const int on = 1;
    // Also set for a query, whose host may be a broadcast address.
    if (::setsockopt(made.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        return false;
    socket.reset(made.release());
    return true;
}

void DiscoveryClient::discardQueuedDatagrams()
{
    std::array<char, 1> ignored{};
    for (int i = 0; i < maxDiscardedDatagrams; ++i) {
        if (::recv(socket.get(), ignored.data(), ignored.size(), MSG_DONTWAIT) < 0 && errno != EINTR)
            return;
    }
}

std::optional<Answer> DiscoveryClient::exchange(const std::vector<Target>& targets, const std::string& request,
                                                std::int64_t timeoutMs, bool fromTargetAddressOnly)
{
    const std::lock_guard lock(exchangeMutex);
    if (interrupted || !ensureSocket())
        return std::nullopt;
    discardQueuedDatagrams();

    for (const Target& target : targets) {
        const sockaddr_in to = Distribution::ipv4SocketAddress(target.address, target.port);
        ssize_t sent;
        do {
            sent = ::sendto(socket.get(), request.data(), request.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0)
            return std::nullopt;
    }
    if (targets.empty())
        return std::nullopt;

    const auto expected = [&](const sockaddr_in& from) {
        if (from.sin_family != AF_INET || ntohs(from.sin_port) != targets.front().port)
            return false;
        return !fromTargetAddressOnly || ntohl(from.sin_addr.s_addr) == targets.front().address;
    };

    // The deadline starts after all requests were sent. A receive that fails
    // (also an answer too long for the buffer) ends the receiving; the wait
    // then runs out with nothing.
    const Clock::time_point deadline = deadlineAfter(timeoutMs);
    bool receiving = true;
    std::array<char, maxDatagramSize> buffer{};
    for (;;) {
        std::array<pollfd, 2> watched{{{interruption.get(), POLLIN, 0}, {socket.get(), POLLIN, 0}}};
        const int ready = ::poll(watched.data(), receiving ? 2 : 1, pollTimeout(deadline));
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (watched[0].revents != 0 || interrupted)
            return std::nullopt;
        if (ready > 0 && receiving && watched[1].revents != 0) {
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            // MSG_TRUNC reports a datagram's full length, so an over-long one is seen as such.
            const ssize_t length = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                              reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (length < 0) {
                receiving = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            } else if (expected(from)) {
                if (static_cast<std::size_t>(length) > buffer.size())
                    receiving = false;
                else
                    return Answer{std::string(buffer.data(), static_cast<std::size_t>(length)),
                                  addressText(from.sin_addr)};
            }
        }
        if (Clock::now() >= deadline)
            return std::nullopt;
    }
}
