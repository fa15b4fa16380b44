#pragma once

#include "distribution/DiscoveryMessage.h"
#include "vk/base/SafeThread.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace Distribution::Testing {

// An "announce" request as the responder received it.
struct SeenAnnouncement
{
    std::map<std::string, std::string> attributes;
    // IP address text of the sender, without port.
    std::string senderAddress;
    // When the datagram was read, for tests of how a slave paces its announcements.
    std::chrono::steady_clock::time_point receivedAt{};

    // The same announcement from the same sender; the arrival time is left
    // out, so that expected announcements can be written down.
    friend bool operator==(const SeenAnnouncement& a, const SeenAnnouncement& b)
    {
        return a.attributes == b.attributes && a.senderAddress == b.senderAddress;
    }
};

// Answers discovery as a master does: a slave's "announce" request (type
// "slave") gets the master's "distribution" answer back, or the reply a test
// set in its place. Listens on UDP on 127.0.0.1 only, so it never answers
// anything from outside this host, and records every "announce" it receives
// on "master-discovery".
class MasterDiscoveryResponder
{
public:
    // Port 0 lets the system choose; port() tells the choice. Throws
    // std::runtime_error when the port cannot be bound.
    explicit MasterDiscoveryResponder(std::uint16_t port);
    ~MasterDiscoveryResponder();

    MasterDiscoveryResponder(const MasterDiscoveryResponder&) = delete;
    MasterDiscoveryResponder& operator=(const MasterDiscoveryResponder&) = delete;

    std::uint16_t port() const noexcept { return boundPort; }

    // The answer a slave accepts: exactly the name and the two attributes.
    static DiscoveryMessage answer();
    // The answer to one request; the empty message for anything but a
    // slave's announcement.
    static DiscoveryMessage answerFor(const DiscoveryMessage& request);

    // What a slave's announcement is answered with from now on instead of
    // answer(), so that a test can play a master that answers wrongly; a
    // reply without a name sends nothing (a master that stays silent).
    // Anything but a slave's announcement stays unanswered.
    void setReply(DiscoveryMessage reply);

    // In arrival order.
    std::vector<SeenAnnouncement> announcements() const;
    // Whether at least count announcements arrived within the time-out.
    bool waitForAnnouncements(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Socket;

    void receiveNext();
    void onReceived(std::size_t length);

    std::unique_ptr<boost::asio::io_context> ioContext;
    std::unique_ptr<Socket> socket;
    std::uint16_t boundPort = 0;
    std::array<char, 2000> receiveBuffer{};
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<SeenAnnouncement> seen;
    DiscoveryMessage slaveReply = answer();
    vk::SafeThread thread;
};

} // namespace Distribution::Testing
