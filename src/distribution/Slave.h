#pragma once

#include "distribution/BroadcastAddresses.h"
#include "distribution/DebugListener.h"
#include "distribution/PeerLimits.h"
#include "distribution/ProcessingHandler.h"
#include "distribution/ProtocolRecords.h"
#include "distribution/QueueingWorkerThread.h"
#include "distribution/SlaveDelegate.h"
#include "distribution/SlaveJobRecord.h"
#include "distribution/XmlDiscoverableServer.h"
#include "distribution/XmlDiscoveryClient.h"
#include "vk/base/SafeThread.h"
#include "vk/serialization/Forward.h"

#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

class OperationQueue;

namespace Distribution {

class Node;
class NodeExecutor;

// The timings and ports of a slave. The defaults are the protocol's; tests
// shorten the intervals and move the ports.
struct SlaveSettings
{
    // A connected master must call at least this often; a silent one is dropped.
    std::chrono::nanoseconds keepAliveInterval = std::chrono::seconds(60);
    // How long a master that answered an announcement may take to connect
    // before the discovery attempt counts as failed (and again after each report).
    std::chrono::nanoseconds connectPatience = std::chrono::seconds(900);
    // How long an announcement waits for its answer; also the least time
    // between two announcements while no master is found.
    std::chrono::milliseconds answerWait = std::chrono::milliseconds(1000);
    // The least time between two progress notifications of a job.
    std::chrono::nanoseconds progressInterval = std::chrono::seconds(1);
    // Where announcements are broadcast while no server is set.
    std::uint16_t defaultServerPort = 4710;
    // The UDP port on which masters' discovery requests are heard.
    std::uint16_t responderPort = 54091;
    // The interfaces whose broadcast addresses announcements go to.
    Ipv4InterfaceProvider interfaces = systemIpv4Interfaces;
    // What each peer of the two TCP ports may make the node hold or wait for.
    PeerLimits peerLimits;
    // Starts a job's thread; throws std::system_error when the system
    // refuses one. Tests put in one that fails.
    std::function<vk::SafeThread(std::string name, std::function<void()> body)> jobThreadStarter =
        [](std::string name, std::function<void()> body) { return vk::SafeThread(std::move(name), std::move(body)); };
};

// The node side of the distribution protocol: serves the master's calls
// through its node executor, runs one job at a time through the processing
// handler, announces itself until a master connects, drops a master that
// stops calling, and listens for masters' discovery requests.
//
// Threads: "slave-announce" (announcing and keep-alive), "slave-execution"
// (the protocol functions, one at a time), "slave-process" (the job),
// the discovery responder and the node's network thread. The delegate and
// the processing handler are set before start and must outlive the slave.
class Slave : public ProcessingEventHandler, private XmlDiscoverableServer
{
public:
    using JobRecord = SlaveJobRecord;
    using Settings = SlaveSettings;

    // Nothing runs until start. delegate and debugListener may be null.
    Slave(const boost::uuids::uuid& identifier, SlaveDelegate* delegate, DebugListener* debugListener,
          Settings settings = Settings());
    ~Slave() override;

    Slave(const Slave&) = delete;
    Slave& operator=(const Slave&) = delete;

    // Serves calls on the RPC port and notifications on the other, starts
    // announcing and listening for discovery requests. False, with nothing
    // started, when the ports cannot be opened. Called again only after stop.
    // Throws std::system_error when a thread cannot be made.
    bool start(std::uint16_t rpcPort, std::uint16_t notificationPort);
    // Stops and joins everything; a running job must end (its stop function
    // answers true from now on). Harmless when stopped.
    void stop();

    // Port 0 means no server: announcements are broadcast.
    void setServer(const std::string& host, std::uint16_t port);
    void setProcessingHandler(ProcessingHandler* handler);
    // Appended to the strategies of the node's calls and of the saved state;
    // registered before restoreState and start, in the same order everywhere.
    void registerArchivingStrategy(std::shared_ptr<vk::serialization::ArchivingStrategy> strategy);

    // Writes the current job record. Never throws; a failure leaves a partial
    // state in the stream.
    void saveState(std::ostream& stream) noexcept;
    // Replaces the current job by the saved one; a job that had not ended
    // counts as failed. False (and no current job) when the stream does not
    // hold a state; false without reading while the node runs.
    bool restoreState(std::istream& stream);

    void progressChanged(double progress) override;
    void logMessage(const Protocol::LogMessage& message) override;

private:
    using Attributes = std::map<std::string, std::string>;

    // Protocol functions, on "slave-execution".
    void registerImplementations();
    Protocol::HandshakeInfo getHandshakeInfo(const std::string& name, const boost::uuids::uuid& master);
    void startProcessingJob(const boost::uuids::uuid& job, const Protocol::JobParameters& parameters);
    void stopJob();
    double getCurrentProgress() const;
    std::vector<Protocol::LogMessage> getCurrentLogMessages() const;
    Protocol::JobDetails getCurrentJobDetails() const;

    // Body of "slave-process".
    void performProcessing(const std::shared_ptr<JobRecord>& job);
    bool shouldStop() const noexcept;

    std::shared_ptr<JobRecord> currentJobRecord() const;
    void replaceCurrentJob(std::shared_ptr<JobRecord> job);

    // Body of "slave-announce" and its steps.
    void announceLoop();
    std::string discoverMaster();
    std::string announce();
    void waitForKeepAlive();
    void wakeAnnouncing();
    // Waits until `until` (steady-clock nanoseconds) unless the slave stops.
    void pauseUntil(std::int64_t until);

    bool isMasterConnected() const;
    // What a connected master's keep-alive counts from: its last call or its
    // handshake, whichever came later; nothing while no master is connected.
    std::optional<std::int64_t> masterLastHeardFrom() const;
    void forgetMaster();
    void onNodeFailure(const Node& node, std::exception_ptr error);

    DiscoveryMessage handleDiscoveryRequest(const std::string& name, const Attributes& attributes,
                                            const std::string& senderAddress) override;

    void debug(DebugCategory category, const std::string& text) const;
    static std::string attributeText(const Attributes& attributes);

    const boost::uuids::uuid identifier;
    const Settings settings;
    ProcessingHandler* processingHandler = nullptr;

    // Shared, so that a query, a progress or a log report on another thread
    // keeps the record it read alive while a new job replaces it.
    mutable std::mutex currentJobLock;
    std::shared_ptr<JobRecord> currentJob;

    std::atomic<bool> stopping{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> processing{false};
    vk::SafeThread processThread;
    vk::SafeThread announceThread;
    std::atomic<bool> announceRequested{false};

    // The worker is the queue's delegate and shares it.
    std::shared_ptr<OperationQueue> operationQueue;
    QueueingWorkerThread workerThread;
    std::shared_ptr<NodeExecutor> nodeExecutor;
    XmlDiscoveryClient discoveryClient;

    mutable std::shared_mutex masterLock;
    std::string masterName;
    boost::uuids::uuid masterIdentifier{}; // nil while no master is connected
    std::int64_t masterConnectedAt = 0;   // steady-clock nanoseconds of its handshake

    std::mutex announceMutex;
    std::condition_variable announceCondition;
    // A wake-up given while the announcing thread was not waiting; guarded by
    // announceMutex, so the next wait ends at once instead of losing it.
    bool wakePending = false;

    mutable std::shared_mutex serverLock;
    std::string serverHost;
    std::uint16_t serverPort = 0;

    // Announced and compared with the requests' "filter"; nothing sets it.
    const std::string filter;

    SlaveDelegate* delegate;
    DebugListener* debugListener;
};

} // namespace Distribution
