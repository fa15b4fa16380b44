#include "distribution/EventDrivenNetworkTransport.h"

#include "distribution/EventDrivenNetworkTransportHandler.h"
#include "distribution/NetworkTransportEventDriver.h"

namespace Rpc {

void EventDrivenNetworkTransport::requestSend()
{
    ++pendingSendRequests;
    if (auto current = lockDriver())
        current->wake();
}

void EventDrivenNetworkTransport::attachDriver(std::shared_ptr<NetworkTransportEventDriver> newDriver)
{
    std::lock_guard lock(driverMutex);
    driver = std::move(newDriver);
}

void EventDrivenNetworkTransport::detachDriver(std::shared_ptr<NetworkTransportEventDriver>)
{
    std::lock_guard lock(driverMutex);
    driver.reset();
}

bool EventDrivenNetworkTransport::processEvents(EventDrivenNetworkTransportHandler& handler)
{
    if (handler.isReadyToReceive() && hasBytesAvailable())
        handler.receiveBlock(*this);
    if (hasSendRequest()) {
        handler.sendNextBlock(*this);
        clearSendRequest();
    }
    // Bytes the handler is not ready for are no work: the driver sleeps until
    // an event (an answer sent, a wake-up) makes the handler ready again.
    return hasSendRequest() || (handler.isReadyToReceive() && hasBytesAvailable());
}

bool EventDrivenNetworkTransport::hasSendRequest() const
{
    return pendingSendRequests.load() != 0;
}

void EventDrivenNetworkTransport::clearSendRequest()
{
    // Never below zero: a wrapped count would keep the driver polling for ever.
    std::uint64_t count = pendingSendRequests.load();
    while (count != 0 && !pendingSendRequests.compare_exchange_weak(count, count - 1)) {
    }
}

void EventDrivenNetworkTransport::wakeDriver()
{
    if (auto current = lockDriver())
        current->wake();
}

void EventDrivenNetworkTransport::logEvent(const std::string& text) const
{
    if (!eventLog)
        return;
    try {
        eventLog(text);
    } catch (...) {
        // A log line that cannot be written must not break the connection.
    }
}

std::shared_ptr<NetworkTransportEventDriver> EventDrivenNetworkTransport::lockDriver() const
{
    std::lock_guard lock(driverMutex);
    return driver.lock();
}

} // namespace Rpc
