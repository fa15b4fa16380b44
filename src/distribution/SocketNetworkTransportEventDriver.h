#pragma once

#include "distribution/NetworkTransportEventDriver.h"
#include "distribution/Socket.h"
#include "distribution/SocketEventDriver.h"
#include "vk/base/SafeThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <poll.h>

namespace Distribution {

// The one "net-driver" thread of a node: a poll() loop over the listening
// sockets and connections of every attached socket transport. Each cycle it
// first lets every transport call its handler, then waits for socket events
// (until the transports' next deadline when nothing is pending, not at all
// while a transport still has work; shortly after an event it looks without
// sleeping first), accepts connections (a listener whose accept the system
// refused rests a while, see SocketAcceptor) and moves bytes. A
// connection holding as many received bytes as it may is not read from. Other threads wake it
// through an in-process socket pair. It holds transports, handlers, connections
// and delegates only weakly. Always created with std::make_shared.
class SocketNetworkTransportEventDriver : public Rpc::NetworkTransportEventDriver,
                                          public SocketEventDriver,
                                          public std::enable_shared_from_this<SocketNetworkTransportEventDriver>
{
public:
    // Starts the thread; without a wake-up pair the driver never runs a cycle.
    SocketNetworkTransportEventDriver();
    SocketNetworkTransportEventDriver(const SocketNetworkTransportEventDriver&) = delete;
    SocketNetworkTransportEventDriver& operator=(const SocketNetworkTransportEventDriver&) = delete;
    ~SocketNetworkTransportEventDriver();

    // Opens a socket transport and, once open, serves it with the handler;
    // a transport already attached stays with its first handler.
    void attach(std::weak_ptr<Rpc::EventDrivenNetworkTransport> transport,
                std::weak_ptr<Rpc::EventDrivenNetworkTransportHandler> handler) override;
    void detach(std::weak_ptr<Rpc::EventDrivenNetworkTransport> transport) override;
    // A wake-up byte that cannot be sent stops the driver for good.
    void wake() override;
    // Any thread but the driver's own.
    bool handleWaitingInput(std::chrono::steady_clock::time_point deadline) override;

    void addSocket(std::weak_ptr<BufferedSocket> socket, std::weak_ptr<SocketDelegate> delegate) override;
    void addAcceptor(std::weak_ptr<SocketAcceptor> acceptor, std::weak_ptr<SocketAcceptorDelegate> delegate) override;
    void removeSocket(const std::shared_ptr<BufferedSocket>& socket) override;
    void removeAcceptor(const std::shared_ptr<SocketAcceptor>& acceptor) override;

private:
    struct SocketEntry
    {
        std::weak_ptr<BufferedSocket> socket;
        std::weak_ptr<SocketDelegate> delegate;
    };
    struct AcceptorEntry
    {
        std::weak_ptr<SocketAcceptor> acceptor;
        std::weak_ptr<SocketAcceptorDelegate> delegate;
    };
    struct TransportEntry
    {
        std::weak_ptr<Rpc::EventDrivenNetworkTransport> transport;
        std::weak_ptr<Rpc::EventDrivenNetworkTransportHandler> handler;
    };
    using TransportMap = std::map<std::weak_ptr<Rpc::EventDrivenNetworkTransport>, TransportEntry,
                                  std::owner_less<std::weak_ptr<Rpc::EventDrivenNetworkTransport>>>;

    bool buildWakePair();
    void run();
    void runCycle();
    // Whether a transport has work left, and the earliest deadline of any.
    struct TransportWork
    {
        bool pending = false;
        std::optional<std::chrono::steady_clock::time_point> deadline;
    };
    TransportWork processTransports();
    void forgetVanishedEntries();
    // Copies the registries and builds the poll list from them; done again
    // only after a registry changed or one of its objects went away.
    void refreshWatchList();
    // Polls the list; after a recent event it first looks without sleeping
    // for a short while (see busyPollTime). Returns what poll() returns.
    int pollEvents(int timeout);
    void registryDidChange() noexcept { ++registryChanges; }
    void cycleDidProcess();

    std::atomic<bool> stopRequested{false};
    // Cycles whose transports have been processed, and the threads waiting
    // for a count (handleWaitingInput); the driver takes cycleMutex only
    // while one waits.
    std::atomic<std::uint64_t> processedCycles{0};
    std::atomic<int> cycleWaiters{0};
    std::mutex cycleMutex;
    std::condition_variable cycleCondition;
    std::mutex startMutex;
    std::condition_variable startCondition;
    bool threadStarted = false;
    vk::SafeThread thread;
    Socket wakeSender;
    Socket wakeReceiver;

    std::shared_mutex socketsLock;
    std::vector<SocketEntry> sockets;
    std::shared_mutex acceptorsLock;
    std::vector<AcceptorEntry> acceptors;
    std::shared_mutex transportsLock;
    TransportMap transports;
    std::atomic<std::uint64_t> registryChanges{1};

    // The driver thread's copies of the registries and its poll list; the
    // slots map each socket and acceptor entry to its place in pollList.
    std::uint64_t copiedChanges = 0;
    bool entryVanished = false;
    std::vector<TransportEntry> transportCopy;
    std::vector<SocketEntry> socketCopy;
    std::vector<AcceptorEntry> acceptorCopy;
    std::vector<pollfd> pollList;
    std::vector<std::size_t> socketSlots;
    std::vector<std::size_t> acceptorSlots;
    std::vector<std::size_t> closedSockets;
    // When the poll last found a descriptor ready.
    std::chrono::steady_clock::time_point lastEvent;
};

} // namespace Distribution
