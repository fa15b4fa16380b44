#pragma once

namespace Rpc {

class EventDrivenNetworkTransport;

// The user of an event-driven transport; the driver thread calls it from the
// transport's processEvents.
class EventDrivenNetworkTransportHandler
{
public:
    virtual void sendNextBlock(EventDrivenNetworkTransport& transport) = 0;
    virtual void receiveBlock(EventDrivenNetworkTransport& transport) = 0;
    // The peer of a one-peer transport has gone.
    virtual void connectionClosed(EventDrivenNetworkTransport& transport) = 0;
    // False while the handler cannot take another block (its answers back
    // up, or the connection broke): the transport leaves the received bytes
    // unread, and the driver waits for an event instead of polling.
    virtual bool isReadyToReceive() const { return true; }
    virtual ~EventDrivenNetworkTransportHandler() = default;
};

} // namespace Rpc
