#pragma once

#include "distribution/NetworkTransport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Rpc {

class EventDrivenNetworkTransportHandler;
class NetworkTransportEventDriver;

// A transport served by an event driver: other threads ask for a send with
// requestSend, and the driver thread lets the handler send or receive one
// block per cycle through processEvents.
class EventDrivenNetworkTransport : public NetworkTransport
{
public:
    EventDrivenNetworkTransport() = default;
    EventDrivenNetworkTransport(const EventDrivenNetworkTransport&) = delete;
    EventDrivenNetworkTransport& operator=(const EventDrivenNetworkTransport&) = delete;

    // Counts one block to send and wakes the driver, if there still is one.
    virtual void requestSend();
    virtual void attachDriver(std::shared_ptr<NetworkTransportEventDriver> driver);
    virtual void detachDriver(std::shared_ptr<NetworkTransportEventDriver> driver);
    // Receives one block when bytes are there and the handler is ready for
    // one, then serves one send request. Returns whether work remains, so the
    // driver keeps polling.
    virtual bool processEvents(EventDrivenNetworkTransportHandler& handler);
    virtual bool hasSendRequest() const;
    virtual void clearSendRequest();
    virtual ~EventDrivenNetworkTransport() = default;

    // The peer being read has made its handshake; a transport that closes
    // peers without one keeps it from now on.
    virtual void peerDidHandshake() {}
    // When the driver has to run a cycle even if no socket has an event (a
    // peer's time runs out); nothing when no such time is due.
    virtual std::optional<std::chrono::steady_clock::time_point> nextDeadline() const { return std::nullopt; }
    // Makes the driver run a cycle soon without asking for a send.
    void wakeDriver();

    // Where lines about this transport's connections go (limits reached,
    // peers closed, broken connections, a port that cannot be opened). Set
    // before the transport is attached.
    using EventLog = std::function<void(const std::string&)>;
    void setEventLog(EventLog log) { eventLog = std::move(log); }
    void logEvent(const std::string& text) const;

protected:
    std::shared_ptr<NetworkTransportEventDriver> lockDriver() const;

private:
    std::atomic<std::uint64_t> pendingSendRequests{0};
    // requestSend runs on any thread while attach and detach replace the pointer.
    mutable std::mutex driverMutex;
    std::weak_ptr<NetworkTransportEventDriver> driver;
    EventLog eventLog;
};

} // namespace Rpc
