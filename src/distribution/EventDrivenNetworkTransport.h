#pragma once

#include "distribution/NetworkTransport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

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
    // Receives one block when bytes are there, then serves one send request.
    // Returns whether work remains, so the driver keeps polling.
    virtual bool processEvents(EventDrivenNetworkTransportHandler& handler);
    virtual bool hasSendRequest() const;
    virtual void clearSendRequest();
    virtual ~EventDrivenNetworkTransport() = default;

protected:
    std::shared_ptr<NetworkTransportEventDriver> lockDriver() const;

private:
    std::atomic<std::uint64_t> pendingSendRequests{0};
    // requestSend runs on any thread while attach and detach replace the pointer.
    mutable std::mutex driverMutex;
    std::weak_ptr<NetworkTransportEventDriver> driver;
};

} // namespace Rpc
