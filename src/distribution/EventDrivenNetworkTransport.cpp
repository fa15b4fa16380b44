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
    if (hasBytesAvailable())
        handler.receiveBlock(*this);
    if (hasSendRequest()) {
        handler.sendNextBlock(*this);
        clearSendRequest();
    }
    return hasSendRequest() || hasBytesAvailable();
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

std::shared_ptr<NetworkTransportEventDriver> EventDrivenNetworkTransport::lockDriver() const
{
    std::lock_guard lock(driverMutex);
    return driver.lock();
}

} // namespace Rpc
