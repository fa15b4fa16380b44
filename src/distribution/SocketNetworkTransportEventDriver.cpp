#include "distribution/SocketNetworkTransportEventDriver.h"

#include "distribution/BufferedSocket.h"
#include "distribution/CpuRelax.h"
#include "distribution/EventDrivenNetworkTransportHandler.h"
#include "distribution/SocketAcceptor.h"
#include "distribution/SocketAcceptorDelegate.h"
#include "distribution/SocketDelegate.h"
#include "distribution/SocketNetworkTransport.h"
#include "vk/base/CrashHandling.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>

namespace Distribution {

namespace {

constexpr std::size_t notWatched = std::numeric_limits<std::size_t>::max();
// A connection found closed when the poll list was built: reported once.
constexpr std::size_t foundClosed = notWatched - 1;

// Like select's read set: end of stream and errors count as readable.
constexpr short readableEvents = POLLIN | POLLRDHUP | POLLHUP | POLLERR;
constexpr short writableEvents = POLLOUT | POLLHUP | POLLERR;

bool readable(const std::vector<pollfd>& list, std::size_t slot)
{
    return slot != notWatched && (list[slot].revents & POLLNVAL) == 0 && (list[slot].revents & readableEvents) != 0;
}

// The peer has gone (reset or both directions shut down).
bool hungUp(const std::vector<pollfd>& list, std::size_t slot)
{
    return slot != notWatched && (list[slot].revents & (POLLHUP | POLLERR)) != 0;
}

bool writable(const std::vector<pollfd>& list, std::size_t slot)
{
    return slot != notWatched && (list[slot].events & POLLOUT) != 0 && (list[slot].revents & POLLNVAL) == 0
           && (list[slot].revents & writableEvents) != 0;
}

// The wake-up socket's place in the poll list.
constexpr std::size_t wakeSlot = 0;

// After an event the driver looks for the next one without sleeping for this
// long: a master's next call arrives within a network round trip of the last
// answer, and waking a sleeping core for it costs more than the call itself.
// A driver without events for that long sleeps in the poll.
constexpr auto busyPollTime = std::chrono::microseconds(100);
// Between two looks of the busy phase, so that it makes few system calls.
constexpr auto busyPollGap = std::chrono::microseconds(2);
// The busy phase lets other threads on this core run now and then: the worker
// that is to run the call just received may wait for this very core.
constexpr auto busyPollYieldInterval = std::chrono::microseconds(10);

} // namespace

SocketNetworkTransportEventDriver::SocketNetworkTransportEventDriver()
{
    if (!buildWakePair()) {
        stopRequested = true;
        return;
    }
    std::unique_lock lock(startMutex);
    thread = vk::SafeThread(
        "net-driver", [this] { run(); }, vk::CrashHandling::GetDefaultCrashHandler());
    startCondition.wait(lock, [this] { return threadStarted; });
}

SocketNetworkTransportEventDriver::~SocketNetworkTransportEventDriver()
{
    stopRequested = true;
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
        wake();
        thread.join();
    }
}

bool SocketNetworkTransportEventDriver::buildWakePair()
{
    // A connected socket pair cannot be reached from outside the process,
    // unlike a loop-back listener that any local program could connect to first.
    int handles[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handles) != 0)
        return false;
    wakeSender = Socket(handles[0]);
    wakeReceiver = Socket(handles[1]);
    return wakeSender.isValid() && wakeReceiver.isValid();
}

void SocketNetworkTransportEventDriver::run()
{
    {
        std::lock_guard lock(startMutex);
        threadStarted = true;
        startCondition.notify_all();
    }
    while (!stopRequested)
        runCycle();
    // Nobody waits for a cycle that will not come.
    cycleDidProcess();
}

void SocketNetworkTransportEventDriver::wake()
{
    const std::byte zero{0};
    ssize_t sent;
    do {
        sent = wakeSender.send(&zero, 1);
    } while (sent < 0 && errno == EINTR);
    if (sent != 1)
        stopRequested = true;
}

bool SocketNetworkTransportEventDriver::handleWaitingInput(std::chrono::steady_clock::time_point deadline)
{
    // A cycle processes its transports, then polls and reads. Bytes that wait
    // now are read at the latest by the cycle after the current one, and
    // offered to their handlers when the next processes its transports: two
    // processings from here. Each wake keeps a poll without events from
    // sleeping.
    ++cycleWaiters;
    const std::uint64_t start = processedCycles.load();
    bool done = true;
    for (const std::uint64_t target : {start + 1, start + 2}) {
        wake();
        std::unique_lock lock(cycleMutex);
        done = cycleCondition.wait_until(lock, deadline,
                                         [&] { return processedCycles.load() >= target || stopRequested.load(); });
        if (!done || stopRequested)
            break;
    }
    --cycleWaiters;
    return done && !stopRequested;
}

void SocketNetworkTransportEventDriver::cycleDidProcess()
{
    ++processedCycles;
    // A waiter counted before this increment either sees the new count when
    // it checks or is already waiting once the lock is free.
    if (cycleWaiters.load() != 0) {
        std::lock_guard lock(cycleMutex);
        cycleCondition.notify_all();
    }
}

void SocketNetworkTransportEventDriver::attach(std::weak_ptr<Rpc::EventDrivenNetworkTransport> transport,
                                               std::weak_ptr<Rpc::EventDrivenNetworkTransportHandler> handler)
{
    const auto socketTransport = std::dynamic_pointer_cast<SocketNetworkTransport>(transport.lock());
    if (!socketTransport)
        return;
    socketTransport->open().wait();
    if (!socketTransport->isOpen())
        return;
    bool inserted;
    {
        std::unique_lock lock(transportsLock);
        inserted = transports.try_emplace(transport, TransportEntry{transport, std::move(handler)}).second;
        registryDidChange();
    }
    if (!inserted)
        return;
    socketTransport->attachDriver(shared_from_this());
    wake();
}

void SocketNetworkTransportEventDriver::detach(std::weak_ptr<Rpc::EventDrivenNetworkTransport> transport)
{
    const auto socketTransport = std::dynamic_pointer_cast<SocketNetworkTransport>(transport.lock());
    if (!socketTransport)
        return;
    socketTransport->detachDriver(shared_from_this());
    {
        std::unique_lock lock(transportsLock);
        transports.erase(transport);
        registryDidChange();
    }
    socketTransport->close();
    wake();
}

void SocketNetworkTransportEventDriver::addSocket(std::weak_ptr<BufferedSocket> socket,
                                                  std::weak_ptr<SocketDelegate> delegate)
{
    {
        std::unique_lock lock(socketsLock);
        sockets.push_back({std::move(socket), std::move(delegate)});
        registryDidChange();
    }
    wake();
}

void SocketNetworkTransportEventDriver::addAcceptor(std::weak_ptr<SocketAcceptor> acceptor,
                                                    std::weak_ptr<SocketAcceptorDelegate> delegate)
{
    {
        std::unique_lock lock(acceptorsLock);
        acceptors.push_back({std::move(acceptor), std::move(delegate)});
        registryDidChange();
    }
    wake();
}

void SocketNetworkTransportEventDriver::removeSocket(const std::shared_ptr<BufferedSocket>& socket)
{
    {
        std::unique_lock lock(socketsLock);
        std::erase_if(sockets, [&](const SocketEntry& entry) { return entry.socket.lock() == socket; });
        registryDidChange();
    }
    wake();
}

void SocketNetworkTransportEventDriver::removeAcceptor(const std::shared_ptr<SocketAcceptor>& acceptor)
{
    {
        std::unique_lock lock(acceptorsLock);
        std::erase_if(acceptors, [&](const AcceptorEntry& entry) { return entry.acceptor.lock() == acceptor; });
        registryDidChange();
    }
    wake();
}

SocketNetworkTransportEventDriver::TransportWork SocketNetworkTransportEventDriver::processTransports()
{
    TransportWork work;
    for (const TransportEntry& entry : transportCopy) {
        const auto transport = entry.transport.lock();
        const auto handler = entry.handler.lock();
        if (!transport || !handler) {
            entryVanished = true;
            continue;
        }
        if (transport->processEvents(*handler))
            work.pending = true;
        const auto due = transport->nextDeadline();
        if (due && (!work.deadline || *due < *work.deadline))
            work.deadline = due;
    }
    return work;
}

void SocketNetworkTransportEventDriver::forgetVanishedEntries()
{
    {
        std::unique_lock lock(transportsLock);
        std::erase_if(transports, [](const auto& item) {
            return item.second.transport.expired() || item.second.handler.expired();
        });
    }
    {
        std::unique_lock lock(socketsLock);
        std::erase_if(sockets, [](const SocketEntry& entry) {
            return entry.socket.expired() || entry.delegate.expired();
        });
    }
    std::unique_lock lock(acceptorsLock);
    std::erase_if(acceptors, [](const AcceptorEntry& entry) {
        return entry.acceptor.expired() || entry.delegate.expired();
    });
}

void SocketNetworkTransportEventDriver::refreshWatchList()
{
    const std::uint64_t changes = registryChanges.load();
    if (changes == copiedChanges && !entryVanished)
        return;
    forgetVanishedEntries();
    // Read before copying: a change made meanwhile is copied next cycle.
    copiedChanges = registryChanges.load();
    entryVanished = false;
    {
        std::shared_lock lock(transportsLock);
        transportCopy.clear();
        for (const auto& item : transports)
            transportCopy.push_back(item.second);
    }
    {
        std::shared_lock lock(socketsLock);
        socketCopy = sockets;
    }
    {
        std::shared_lock lock(acceptorsLock);
        acceptorCopy = acceptors;
    }

    // Each descriptor once in the list.
    pollList.assign(1, pollfd{wakeReceiver.handle(), POLLIN, 0});
    std::unordered_map<int, std::size_t> slotOf;
    const auto watch = [&](int handle, short events) {
        const auto [slot, inserted] = slotOf.try_emplace(handle, pollList.size());
        if (inserted)
            pollList.push_back(pollfd{handle, events, 0});
        return slot->second;
    };
    socketSlots.assign(socketCopy.size(), notWatched);
    for (std::size_t i = 0; i < socketCopy.size(); ++i) {
        const auto connection = socketCopy[i].socket.lock();
        if (!connection)
            continue;
        const Socket::Handle handle = connection->nativeHandle();
        socketSlots[i] = handle != Socket::invalidHandle ? watch(handle, 0) : foundClosed;
    }
    acceptorSlots.assign(acceptorCopy.size(), notWatched);
    for (std::size_t i = 0; i < acceptorCopy.size(); ++i) {
        const auto acceptor = acceptorCopy[i].acceptor.lock();
        if (acceptor && acceptor->socket().isValid())
            acceptorSlots[i] = watch(acceptor->socket().handle(), POLLIN);
    }
}

int SocketNetworkTransportEventDriver::pollEvents(int timeout)
{
    using Clock = std::chrono::steady_clock;
    if (timeout != 0) {
        // The time spent here comes on top of the timeout: a deadline may be
        // met up to busyPollTime late.
        const auto busyEnd = lastEvent + busyPollTime;
        auto nextYield = Clock::now() + busyPollYieldInterval;
        for (auto now = Clock::now(); now < busyEnd && !stopRequested;) {
            const int ready = ::poll(pollList.data(), pollList.size(), 0);
            if (ready != 0) {
                if (ready > 0)
                    lastEvent = Clock::now();
                return ready;
            }
            if (now >= nextYield) {
                std::this_thread::yield();
                now = Clock::now();
                nextYield = now + busyPollYieldInterval;
                continue;
            }
            const auto nextLook = std::min(now + busyPollGap, busyEnd);
            do {
                cpuRelax();
                now = Clock::now();
            } while (now < nextLook);
        }
    }
    const int ready = ::poll(pollList.data(), pollList.size(), timeout);
    if (ready > 0)
        lastEvent = Clock::now();
    return ready;
}

void SocketNetworkTransportEventDriver::runCycle()
{
    refreshWatchList();
    const TransportWork work = processTransports();
    cycleDidProcess();

    // A connection can close outside the poll (a failed send while a handler
    // writes). Its delegate is told like after a read, or its transport would
    // keep the dead peer for ever.
    closedSockets.clear();
    for (const std::size_t slot : socketSlots)
        if (slot < pollList.size())
            pollList[slot].events = 0;
    for (std::size_t i = 0; i < socketCopy.size(); ++i) {
        const std::size_t slot = socketSlots[i];
        if (slot == notWatched)
            continue;
        if (slot == foundClosed) {
            closedSockets.push_back(i);
            socketSlots[i] = notWatched;
            continue;
        }
        const auto connection = socketCopy[i].socket.lock();
        if (!connection) {
            entryVanished = true;
            continue;
        }
        const Socket::Handle handle = connection->nativeHandle();
        if (handle != pollList[slot].fd) {
            // Closed since the list was built: never watched again.
            closedSockets.push_back(i);
            socketSlots[i] = notWatched;
            continue;
        }
        // Without POLLIN a connection whose received bytes reached its limit
        // leaves the rest in the kernel, and TCP makes the sender wait. One
        // that another thread reads itself is left to that thread; only the
        // peer's end of the stream wakes the driver, which may still sleep
        // with this list when that thread is done.
        short events = connection->wantsWrite() ? POLLOUT : 0;
        if (connection->driverMayRead())
            events |= POLLIN;
        else if (connection->hasOwnReader())
            events |= POLLRDHUP;
        pollList[slot].events |= events;
    }

    // A resting listener is not watched: its queued connections would keep
    // the poll awake. The driver wakes when the rest ends.
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> deadline = work.deadline;
    for (std::size_t i = 0; i < acceptorCopy.size(); ++i) {
        const std::size_t slot = acceptorSlots[i];
        const auto acceptor = acceptorCopy[i].acceptor.lock();
        if (slot == notWatched || !acceptor)
            continue;
        const bool rests = acceptor->rests(now);
        pollList[slot].events = rests ? 0 : POLLIN;
        if (rests && (!deadline || *acceptor->restEnd() < *deadline))
            deadline = acceptor->restEnd();
    }

    int timeout = -1;
    if (work.pending || !closedSockets.empty()) {
        timeout = 0;
    } else if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
        timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60 * 60 * 1000));
    }
    const int ready = pollEvents(timeout);

    for (const std::size_t i : closedSockets) {
        const auto connection = socketCopy[i].socket.lock();
        const auto delegate = socketCopy[i].delegate.lock();
        if (connection && delegate)
            delegate->socketDidRead(connection, *this);
    }
    if (ready <= 0)
        return;

    for (std::size_t i = 0; i < socketCopy.size(); ++i) {
        const std::size_t slot = socketSlots[i];
        if (slot == notWatched || pollList[slot].revents == 0)
            continue;
        const auto connection = socketCopy[i].socket.lock();
        if (!connection)
            continue;
        const auto delegate = socketCopy[i].delegate.lock();
        if (writable(pollList, slot)) {
            connection->handleWritable();
            if (delegate)
                delegate->socketDidWrite(connection, *this);
        }
        if (readable(pollList, slot)) {
            // A connection that may not receive more and whose peer has gone
            // is closed instead of read: its bytes could not be answered.
            if (connection->driverMayRead())
                connection->receive();
            else if (hungUp(pollList, slot) && !connection->hasOwnReader())
                connection->close();
            if (delegate)
                delegate->socketDidRead(connection, *this);
        }
    }

    for (std::size_t i = 0; i < acceptorCopy.size(); ++i) {
        const std::size_t slot = acceptorSlots[i];
        const auto acceptor = acceptorCopy[i].acceptor.lock();
        if (!acceptor) {
            entryVanished = true;
            continue;
        }
        if (!readable(pollList, slot))
            continue;
        SocketAcceptor::Outcome accepted = acceptor->accept();
        const auto delegate = acceptorCopy[i].delegate.lock();
        if (accepted.firstRefusal && delegate)
            delegate->acceptorCannotAccept(accepted.refusal, *this);
        // A failed accept yields nothing worth handing over.
        if (!accepted.connection.isValid())
            continue;
        auto connection = std::make_shared<BufferedSocket>(std::move(accepted.connection));
        if (delegate) {
            if (accepted.resumed)
                delegate->acceptorAcceptsAgain(*this);
            delegate->acceptorDidAccept(connection, *this);
        }
    }

    if (readable(pollList, wakeSlot)) {
        std::byte wakeByte;
        wakeReceiver.receive(&wakeByte, 1);
    }
}

} // namespace Distribution
