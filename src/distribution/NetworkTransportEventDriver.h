#pragma once

#include <chrono>
#include <memory>

namespace Rpc {

class EventDrivenNetworkTransport;
class EventDrivenNetworkTransportHandler;

// Drives every transport of a node from one thread. It holds transports and
// handlers only weakly; their owners decide how long they live.
class NetworkTransportEventDriver
{
public:
    // Opens the transport and, when it opened, serves it with the handler.
    virtual void attach(std::weak_ptr<EventDrivenNetworkTransport> transport,
                        std::weak_ptr<EventDrivenNetworkTransportHandler> handler) = 0;
    // Stops serving the transport and closes it.
    virtual void detach(std::weak_ptr<EventDrivenNetworkTransport> transport) = 0;
    // Makes the driver run one more cycle soon.
    virtual void wake() = 0;
    // Returns once the bytes that waited on the transports' connections when
    // called have been read and offered to the handlers. False when the
    // deadline came first or the driver no longer runs.
    virtual bool handleWaitingInput(std::chrono::steady_clock::time_point deadline) = 0;

protected:
    ~NetworkTransportEventDriver() = default;
};

} // namespace Rpc
