/*
 * Runs a slave node that finds a master, executes its operations and notices when it falls silent.
 * The announcing thread searches until a master is connected, then checks at intervals that its
 * calls keep coming and resets the transports when they stop. Failure and discovery callbacks
 * change shared state and wake that thread through announceMutex, announceCondition and
 * wakePending. The master's identity is guarded by masterLock, the job record by currentJobLock
 * and the configured address by serverLock. Saved state has to be restored before start(), and
 * stop() joins the threads in a fixed order.
 */
#include "distribution/Slave.h"

#include "distribution/NodeExecutor.h"
#include "distribution/OperationQueue.h"
#include "distribution/ProtocolVersion.h"
#include "distribution/RpcErrors.h"
#include "distribution/ScopedOperationInputQueue.h"
#include "vk/base/CrashHandling.h"
#include "vk/serialization/CombinedArchiving.h"
#include "vk/serialization/StreamArchiver.h"
#include "vk/serialization/Values.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace Distribution {
namespace {

constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;
// The keep-alive check comes this long after a master's call is due, so a
// call that arrives just in time is not missed.
constexpr std::int64_t keepAliveMargin = nanosecondsPerSecond / 2;
// How long the keep-alive waits for the network thread to read the calls that
// arrived before it judges a master silent; that thread takes microseconds
// unless the machine is starved.
constexpr std::chrono::seconds arrivedCallsPatience{5};

// Clamps at the limits where a plain sum would overflow, which is undefined for signed integers.
// With a = 10 and b = max, 10 > max - max holds and the result is max, so a huge interval means
// "never expires".
std::int64_t saturatedSum(std::int64_t a, std::int64_t b) noexcept
{
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
        return std::numeric_limits<std::int64_t>::max();
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
        return std::numeric_limits<std::int64_t>::min();
    return a + b;
}

// The count is taken from the steady clock's epoch, so callers must pass times measured on that
// clock.
std::chrono::steady_clock::time_point steadyTimePoint(std::int64_t nanoseconds)
{
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

// Signs, spaces and an empty text fail. The empty test is needed because std::all_of is true for
// an empty range.
bool isDecimal(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isUuidText(const std::string& text)
{
    // An absent attribute arrives here as an empty text and is refused without the cost of an
    // exception.
    if (text.empty())
        return false;
    try {
        boost::uuids::string_generator()(text);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Members are initialised in the order of their declaration, so operationQueue must be declared
// before workerThread and nodeExecutor, and settings before discoveryClient. The queue gets the
// address of workerThread before that object is constructed and must not use it yet. Code here
// reads this->settings because the parameter of the same name has been moved from.
Slave::Slave(const boost::uuids::uuid& identifier, SlaveDelegate* delegate, DebugListener* debugListener,
             Settings settings)
    : identifier(identifier),
      settings(std::move(settings)),
      operationQueue(std::make_shared<OperationQueue>(&workerThread)),
      workerThread(operationQueue),
      nodeExecutor(std::make_shared<NodeExecutor>(0, std::make_unique<ScopedOperationInputQueue>(operationQueue),
                                                  debugListener)),
      discoveryClient(this->settings.interfaces),
      delegate(delegate),
      debugListener(debugListener)
{
    nodeExecutor->setPeerLimits(this->settings.peerLimits);
    // The handler keeps the raw pointer, so the delegate must outlive the node's use of it.
    if (delegate)
        nodeExecutor->setConnectionEventHandler(
            [delegate](const std::string& text) { delegate->didReportConnectionEvent(text); });
    registerImplementations();
}

Slave::~Slave()
{
    try {
        stop();
    } catch (...) {
        vk::CrashHandling::HandleUncaughtThreadException("Distribution::Slave", std::current_exception());
    }
    // The failure handler captures this, so the node is released while the other members still
    // exist.
    nodeExecutor.reset();
}

bool Slave::start(std::uint16_t rpcPort, std::uint16_t notificationPort)
{
    if (!nodeExecutor->start(rpcPort, notificationPort))
        return false;
    // Must precede the announcing thread, whose loop ends at once while this flag is set, as it is
    // after an earlier stop().
    stopping = false;
    discoveryClient.resume();
    nodeExecutor->setFailureHandler(
        [this](const Node& node, std::exception_ptr error) { onNodeFailure(node, std::move(error)); });
    announceThread = vk::SafeThread("slave-announce", [this] { announceLoop(); });
    // A responder that cannot bind stays stopped; the slave runs without it,
    // but masters will not find it by a query, which the operator must know.
    XmlDiscoverableServer::start(settings.responderPort);
    if (!startFailure().empty() && delegate != nullptr)
        delegate->didReportConnectionEvent("Discovery responder not started: cannot bind " + startFailure());
    workerThread.start(
        [](std::function<void()> body) { return vk::SafeThread("slave-execution", std::move(body)); });
    return true;
}

void Slave::stop()
{
    stopping = true;
    // An announcement waiting for its answer would hold the stop for up to a second.
    discoveryClient.interrupt();
    XmlDiscoverableServer::stop();
    nodeExecutor->stop();
    // The worker is joined before the job thread: a StartProcessingJob still
    // running on it could otherwise replace processThread while it is joined.
    workerThread.stop();
    if (processThread.joinable())
        processThread.join();
    if (announceThread.joinable()) {
        // Taking announceMutex after stopping was set closes the gap between a waiter's test of
        // the flag and its sleep. Without that the notification could be lost and the join would
        // last until the waiter's deadline.
        wakeAnnouncing();
        announceThread.join();
    }
    // The worker has been joined, so nothing takes operations any more; leftovers must not run
    // after a later start().
    operationQueue->removeAllOperations();
}

// Both values change under one lock, so announce() never pairs an old host with a new port. Port 0
// makes announce() ignore the host and broadcast on the default port; an empty host with another
// port broadcasts on that port.
void Slave::setServer(const std::string& host, std::uint16_t port)
{
    std::unique_lock guard(serverLock);
    serverHost = host;
    serverPort = port;
}

void Slave::setProcessingHandler(ProcessingHandler* handler)
{
    processingHandler = handler;
}

void Slave::registerArchivingStrategy(std::shared_ptr<vk::serialization::ArchivingStrategy> strategy)
{
    nodeExecutor->addArchivingStrategy(std::move(strategy));
}

void Slave::saveState(std::ostream& stream) noexcept
{
    try {
        vk::serialization::StreamArchiver archiver(stream);
        archiver.strategy()->add(nodeExecutor->archivingStrategy());
        // Null flag (1 without a job), then the record as a versioned object.
        vk::serialization::write(archiver, currentJobRecord());
    } catch (...) {
        // The caller keeps whatever reached the stream.
    }
}

// A false result has two meanings: a running node leaves the current job untouched, while a failed
// read clears it. A stream saved without a job restores successfully and also leaves no current
// job.
bool Slave::restoreState(std::istream& stream)
{
    if (nodeExecutor->isRunning())
        return false;
    try {
        vk::serialization::StreamUnarchiver unarchiver(stream);
        unarchiver.strategy()->add(nodeExecutor->archivingStrategy());
        std::shared_ptr<JobRecord> job;
        vk::serialization::read(unarchiver, job);
        if (job) {
            const Protocol::JobState state = job->state.load();
            // A job that had not ended was cut off by the restart.
            if (state != Protocol::JobState::succeeded && state != Protocol::JobState::failed
                && state != Protocol::JobState::aborted) {
                job->state = Protocol::JobState::failed;
                job->stateChangedAt = JobRecord::now();
            }
        }
        replaceCurrentJob(std::move(job));
        return true;
    } catch (...) {
        replaceCurrentJob(nullptr);
        return false;
    }
}

// The returned copy keeps the record alive after the lock is released, even if replaceCurrentJob()
// swaps it out meanwhile.
std::shared_ptr<Slave::JobRecord> Slave::currentJobRecord() const
{
    std::lock_guard guard(currentJobLock);
    return currentJob;
}

void Slave::replaceCurrentJob(std::shared_ptr<JobRecord> job)
{
    std::shared_ptr<JobRecord> previous;
    {
        std::lock_guard guard(currentJobLock);
        previous = std::exchange(currentJob, std::move(job));
    }
    // A record that nobody else holds goes here, outside the lock.
}

void Slave::announceLoop()
{
    // These remember a master that answered but has not connected. discoveredAt keeps the time of
    // the first answer, so later answers do not extend the patience. With a patience of 10 s and
    // answers at 0 s and 4 s, a round at 11 s reports the failure and counts again from 11 s.
    bool discovered = false;
    std::int64_t discoveredAt = 0;
    while (!stopping) {
        const std::int64_t now = JobRecord::now();
        std::optional<std::int64_t> heardFrom = masterLastHeardFrom();
        if (heardFrom && saturatedSum(*heardFrom, settings.keepAliveInterval.count()) < now) {
            // After a pause of the machine (a stopped process, a suspended
            // virtual machine) this thread may run before the network thread
            // has read the calls that came meanwhile. They count first: a
            // master that kept calling is kept.
            nodeExecutor->readArrivedCalls(arrivedCallsPatience);
            heardFrom = masterLastHeardFrom();
        }
        const bool connected = heardFrom.has_value();
        if (connected)
            discovered = false;

        // now is still the time at which the round began, so the wait for arrived calls does not
        // count against the master. With an interval of 30 s and a last call at 100 s, a round at
        // 130 s keeps the master and one at 131 s drops it.
        if (connected && saturatedSum(*heardFrom, settings.keepAliveInterval.count()) >= now) {
            // A request can come just before the master connects. It is still honoured, but the
            // answer is ignored because no search is needed.
            if (announceRequested)
                announce();
        } else {
            if (connected) {
                debug(DebugCategory::Rpc, "Transport timed out.");
                nodeExecutor->resetTransports();
            } else if (discovered && now - discoveredAt > settings.connectPatience.count()) {
                debug(DebugCategory::Discovery, "Discovered Distribution Server does not connect.");
                // A running job keeps the node as it is; the report waits until it ends.
                if (!processing) {
                    discoveredAt = now;
                    if (delegate)
                        delegate->didFinishDiscoveryAttempt(false);
                }
            }
            // Required after a timeout, since discoverMaster() returns at once while a master is
            // recorded. Without a master it changes nothing and the delegate hears nothing.
            forgetMaster();
            const std::string address = discoverMaster();
            if (!address.empty()) {
                if (!discovered) {
                    discovered = true;
                    discoveredAt = now;
                }
                debug(DebugCategory::Discovery, "Master at " + address);
                if (delegate)
                    delegate->didDiscoverServer(address);
            }
        }

        // wakePending is left alone, so a request that arrived during this round still ends the
        // coming wait at once.
        announceRequested = false;
        if (!stopping)
            waitForKeepAlive();
    }
}

// Repeats announcements without a limit on attempts. An empty result means that the slave is
// stopping or that a master connected during the search. An address only says that a master
// answered; the connection is still to come.
std::string Slave::discoverMaster()
{
    std::string address;
    for (;;) {
        if (stopping || isMasterConnected() || !address.empty())
            return address;
        const std::int64_t passStart = JobRecord::now();
        address = announce();
        if (address.empty()) {
            // If answerWait is 1 s and a useless answer comes after 0.1 s, the pause fills the
            // remaining 0.9 s.
            debug(DebugCategory::Discovery, "Found no Master");
            // An announcement that ends early (answered by a peer that is not
            // our master, or not sendable) must not turn this into a busy loop.
            pauseUntil(saturatedSum(passStart, std::chrono::nanoseconds(settings.answerWait).count()));
        }
    }
}

// Sends one announcement, to the configured server or as a broadcast, and returns the address of a
// matching master or an empty text.
std::string Slave::announce()
{
    Attributes attributes{
        {"type", "slave"},
        {"version", std::to_string(Protocol::version)},
        {"identifier", boost::uuids::to_string(identifier)},
        {"rpc-port", std::to_string(nodeExecutor->rpcPort())},
        {"notification-port", std::to_string(nodeExecutor->notificationPort())},
    };
    std::string host;
    std::uint16_t port = settings.defaultServerPort;
    {
        // The address is copied so that the lock is not held during the network wait, which would
        // block setServer().
        std::shared_lock guard(serverLock);
        if (serverPort != 0) {
            host = serverHost;
            port = serverPort;
        }
    }
    if (!filter.empty())
        attributes["filter"] = filter;

    const std::string target = "(" + host + ":" + std::to_string(port) + ")";
    debug(DebugCategory::Discovery, "Announcing " + target + attributeText(attributes));

    const std::int64_t wait = settings.answerWait.count();
    const DiscoveryReply reply = host.empty() ? discoveryClient.broadcast(port, "announce", attributes, wait)
                                              : discoveryClient.query(host, port, "announce", attributes, wait);

    if (!reply.name.empty() || !reply.attributes.empty())
        debug(DebugCategory::Discovery, "Answer " + target + " is " + reply.name + attributeText(reply.attributes));
    else
        debug(DebugCategory::Discovery, "No answer " + target);

    // The comparison covers the whole attribute set: an answer with another version or with one
    // extra attribute is refused.
    const Attributes master{{"type", "master"}, {"version", std::to_string(Protocol::version)}};
    if (reply.name == "distribution" && reply.attributes == master)
        return reply.senderAddress;
    return {};
}

void Slave::waitForKeepAlive()
{
    // masterLock is taken below while this mutex is held, so nobody may call wakeAnnouncing()
    // while holding masterLock; the opposite order could deadlock.
    std::unique_lock lock(announceMutex);
    const std::int64_t now = JobRecord::now();
    const std::int64_t interval = settings.keepAliveInterval.count();
    // Without a master there is no expiry to judge: the next look comes one interval on.
    std::int64_t deadline = saturatedSum(now, interval);
    if (const std::optional<std::int64_t> heardFrom = masterLastHeardFrom()) {
        // With an interval of 30 s and a last call at 100 s, the check is due at 130.5 s. If it is
        // already 140 s, that deadline would end the wait at once, so it moves to 170 s.
        deadline = saturatedSum(saturatedSum(*heardFrom, interval), keepAliveMargin);
        if (deadline < now)
            deadline = saturatedSum(now, interval);
    }
    if (debugListener) {
        const std::int64_t lastCall = nodeExecutor->lastCallTime();
        const std::string lastCallText =
            lastCall == 0 ? "no call yet" : "last call " + std::to_string((now - lastCall) / nanosecondsPerSecond) + "s ago";
        debug(DebugCategory::Discovery, "Next keep-alive check in " + std::to_string((deadline - now) / nanosecondsPerSecond)
                                            + "s (" + lastCallText + ")");
    }
    // The predicate catches a wake sent before the wait began and ignores spurious ones.
    announceCondition.wait_until(lock, steadyTimePoint(deadline), [this] { return wakePending || stopping; });
    wakePending = false;
}

void Slave::wakeAnnouncing()
{
    std::lock_guard lock(announceMutex);
    wakePending = true;
    announceCondition.notify_all();
}

// Only a stop cuts this pause short. A wake request stays pending for waitForKeepAlive(), so
// incoming requests cannot speed up the search.
void Slave::pauseUntil(std::int64_t until)
{
    std::unique_lock lock(announceMutex);
    announceCondition.wait_until(lock, steadyTimePoint(until), [this] { return stopping.load(); });
}

bool Slave::isMasterConnected() const
{
    std::shared_lock guard(masterLock);
    return !masterIdentifier.is_nil();
}

// Empty without a master. The later of the two times counts, because the last call may be older
// than the connection: connected at 200 s with a last call at 120 s, a master would otherwise be
// timed out at once under a 30 s interval.
std::optional<std::int64_t> Slave::masterLastHeardFrom() const
{
    std::int64_t connectedAt;
    {
        std::shared_lock guard(masterLock);
        if (masterIdentifier.is_nil())
            return std::nullopt;
        connectedAt = masterConnectedAt;
    }
    return std::max(connectedAt, nodeExecutor->lastCallTime());
}

// The announcing thread and the failure handler may both get here. The exchange under the lock
// lets just one of them see the identifier, so the delegate is told once per connection. It is
// called after the lock is released and may therefore query this object.
void Slave::forgetMaster()
{
    std::string name;
    boost::uuids::uuid master{};
    {
        std::unique_lock guard(masterLock);
        name = std::exchange(masterName, std::string());
        master = std::exchange(masterIdentifier, boost::uuids::uuid{});
        masterConnectedAt = 0;
    }
    if (!master.is_nil() && delegate)
        delegate->didDisconnectFromServer(name, master);
}

// A closed transport counts as a normal disconnect: the master is forgotten and the search starts
// without waiting for the keep-alive check. Other errors, a null one included, go to the delegate
// and leave the master recorded.
void Slave::onNodeFailure(const Node& node, std::exception_ptr error)
{
    if (&node != static_cast<const Node*>(nodeExecutor.get()))
        return;
    // Whatever fails while the node is being stopped is a consequence of the
    // stop, not a reason to restart it.
    if (stopping)
        return;
    bool closed = false;
    if (error) {
        // Rethrowing is how the type behind an exception_ptr is found; types other than
        // ClosedTransport leave closed false.
        try {
            std::rethrow_exception(error);
        } catch (const Rpc::ClosedTransport&) {
            closed = true;
        } catch (...) {
        }
    }
    if (closed) {
        debug(DebugCategory::Rpc, "Transport was closed by remote peer.");
        forgetMaster();
        wakeAnnouncing();
    } else {
        debug(DebugCategory::Rpc, "Transport error.");
        if (delegate)
            delegate->didFail();
    }
}

DiscoveryMessage Slave::handleDiscoveryRequest(const std::string& name, const Attributes& attributes,
                                               const std::string& senderAddress)
{
    const auto requestFilter = attributes.find("filter");
    // A request without a filter passes only if this slave has none; otherwise the two texts must
    // be equal.
    const bool passes = requestFilter == attributes.end() ? filter.empty() : requestFilter->second == filter;
    if (!passes)
        return {};
    debug(DebugCategory::Discovery, "From " + senderAddress + ": " + name + attributeText(attributes));

    if (name == "announce") {
        const auto attribute = [&attributes](const char* key) {
            const auto found = attributes.find(key);
            return found == attributes.end() ? std::string() : found->second;
        };
        // The version has to be a number but is not compared here; announce() does that with the
        // master's answer.
        const bool validMaster = attribute("type") == "master" && isDecimal(attribute("version"))
                                 && isDecimal(attribute("rpc-port")) && isDecimal(attribute("notification-port"))
                                 && isUuidText(attribute("identifier"));
        if (validMaster && !isMasterConnected()) {
            // Set before the wake, so that the announcing thread finds the request when it runs.
            announceRequested = true;
            wakeAnnouncing();
        }
    }
    // The slave never answers a request.
    return {};
}

void Slave::debug(DebugCategory category, const std::string& text) const
{
    if (debugListener)
        debugListener->debugMessage(category, text);
}

// A type of slave gives " 'type'='slave'". The leading space lets callers append the result
// directly to a name, and an empty map adds nothing.
std::string Slave::attributeText(const Attributes& attributes)
{
    std::string text;
    for (const auto& [key, value] : attributes)
        text += " '" + key + "'='" + value + "'";
    return text;
}

} // namespace Distribution
