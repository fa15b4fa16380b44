#pragma once

#include "distribution/BroadcastAddresses.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Sends one request datagram to a host, or to the broadcast address of every
// IPv4 interface, and waits for the first answer from where it asked. The
// socket is made on first use and kept, so a node that announces every second
// does not build a new socket each time; calls run wholly on the calling
// thread, one at a time.
class DiscoveryClient
{
public:
    struct Answer
    {
        std::string text;
        // IP address text of the answering host, without port.
        std::string senderAddress;
    };

    // interfaces: where broadcasts go. Throws std::system_error when the
    // system has no descriptor left for the interruption signal.
    explicit DiscoveryClient(Ipv4InterfaceProvider interfaces = systemIpv4Interfaces);
    virtual ~DiscoveryClient();

    DiscoveryClient(const DiscoveryClient&) = delete;
    DiscoveryClient& operator=(const DiscoveryClient&) = delete;

    // Ends a wait in progress at once, and makes every later call end at once
    // with nothing, until resume. Safe from any thread.
    void interrupt() noexcept;
    void resume() noexcept;

protected:
    // Both wait at most timeoutMs after the request was sent and never throw;
    // no answer, or any network failure, gives nothing. A host that does not
    // resolve to an IPv4 address ends at once. A query takes its answer only
    // from the address and port it asked; a broadcast from any address, but
    // only from the port it asked.
    std::optional<Answer> queryText(const std::string& host, std::uint16_t port, const std::string& request,
                                    std::int64_t timeoutMs) noexcept;
    std::optional<Answer> broadcastText(std::uint16_t port, const std::string& request,
                                        std::int64_t timeoutMs) noexcept;

private:
    // Closes its descriptor exactly once.
    class Descriptor
    {
    public:
        explicit Descriptor(int fd = -1) noexcept : fd(fd) {}
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor();
        void reset(int newFd = -1) noexcept;
        int release() noexcept;
        int get() const noexcept { return fd; }

    private:
        int fd;
    };

    struct Target
    {
        std::uint32_t address = 0; // host byte order
        std::uint16_t port = 0;
    };

    std::optional<Answer> exchange(const std::vector<Target>& targets, const std::string& request,
                                   std::int64_t timeoutMs, bool fromTargetAddressOnly);
    bool ensureSocket();
    void discardQueuedDatagrams();

    Ipv4InterfaceProvider interfaces;
    std::atomic<bool> interrupted{false};
    // An eventfd that is readable while interrupted; created with the client.
    Descriptor interruption;
    // Guards the socket: one exchange at a time.
    std::mutex exchangeMutex;
    Descriptor socket;
};
