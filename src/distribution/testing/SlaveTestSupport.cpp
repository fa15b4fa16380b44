/*
 * Sets up a slave on loop-back together with scripted and recording helpers that let a test steer
 * it and see what it did. SlaveHarness picks the ports, creates the slave with its delegate,
 * listener and handler, and starts it only when start() is called; connectMaster() then attaches a
 * test master. ScriptedHandler runs the test's callbacks for each job, and RecordingDelegate turns
 * each notification into one line of text to compare. Gate lets one thread wait until another
 * opens it. The helpers guard their records with a mutex and run callbacks without holding it.
 */
#include "distribution/testing/SlaveTestSupport.h"

#include "distribution/testing/ProtocolTestSupport.h"
#include "distribution/testing/TestPorts.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <netinet/in.h>

#include <algorithm>
#include <stdexcept>

namespace Distribution::Testing {
namespace {

using namespace std::chrono_literals;

std::string uuidText(const boost::uuids::uuid& value)
{
    return boost::uuids::to_string(value);
}

} // namespace

Ipv4InterfaceProvider loopbackInterfaces()
{
    // Reports a single interface with the loop-back address, so the result does not depend on the
    // network setup of the machine.
    return [] { return std::optional<std::vector<Ipv4Interface>>({{INADDR_LOOPBACK, 0xFFFFFFFFu}}); };
}

SlaveSettings testSettings()
{
    SlaveSettings settings;
    // An hour is far longer than a test should take, so what these intervals time does not come
    // due during one unless the test sets a shorter value.
    settings.keepAliveInterval = 1h;
    settings.connectPatience = 1h;
    // An answered announcement ends with its answer; the long wait only keeps
    // an answer that a loaded machine delivers late from counting as none.
    settings.answerWait = 2s;
    settings.progressInterval = 1h;
    // Nobody listens there; only the broadcast tests point it at a responder.
    settings.defaultServerPort = freeUdpPort();
    settings.responderPort = freeUdpPort();
    settings.interfaces = loopbackInterfaces();
    return settings;
}

void Gate::open()
{
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so a waiter cannot miss the change between testing the flag and
        // going to sleep.
        opened = true;
    }
    condition.notify_all();
}

bool Gate::isOpen()
{
    std::lock_guard lock(mutex);
    return opened;
}

bool Gate::wait(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex);
    // Returns true at once if the gate is already open and false if the limit passes first. The
    // condition is tested again after each wake-up, so a spurious one does not end the wait.
    return condition.wait_for(lock, limit, [this] { return opened; });
}

bool ScriptedHandler::preparePostprocessing(ProcessingEventHandler& eventHandler, const std::string& nodeName,
                                            const Protocol::ProcessingParameters* parameters)
{
    {
        std::lock_guard lock(mutex);
        // Kept for performPostprocessing(), which hands the same event handler to its callback;
        // preparation therefore has to come first. Both methods add to names, so a job that is
        // prepared and performed lists its node twice.
        events = &eventHandler;
        names.push_back(nodeName);
    }
    // Called after the unlock, so the callback may use nodeNames(). Without a callback the step
    // counts as successful.
    return onPrepare ? onPrepare(eventHandler, parameters) : true;
}

bool ScriptedHandler::performPostprocessing(const std::string& nodeName, StopFunction shouldStop)
{
    ProcessingEventHandler* handler;
    {
        std::lock_guard lock(mutex);
        handler = events;
        names.push_back(nodeName);
    }
    if (!shouldStop)
        throw std::logic_error("the slave passed no stop function");
    return onPerform ? onPerform(*handler, shouldStop) : true;
}

std::vector<std::string> ScriptedHandler::nodeNames() const
{
    std::lock_guard lock(mutex);
    return names;
}

void RecordingDelegate::didBeginProcessing(const boost::uuids::uuid& job)
{
    record("begin " + uuidText(job));
}

void RecordingDelegate::didLogMessage(const boost::uuids::uuid& job, const Protocol::LogMessage& message)
{
    // Only the job and the level are recorded, not the message text; a level of 2 ends the line
    // with " 2".
    record("log " + uuidText(job) + " " + std::to_string(message.level));
}

void RecordingDelegate::didEndProcessing(const boost::uuids::uuid& job, Protocol::JobFinishType finishType)
{
    // The finish type is written as its number, so expected lines depend on the order of the
    // enumeration's values.
    record("end " + uuidText(job) + " " + std::to_string(static_cast<int>(finishType)));
}

void RecordingDelegate::didDiscoverServer(const std::string& address)
{
    record("discover " + address);
}

void RecordingDelegate::didConnectToServer(const std::string& name, const boost::uuids::uuid& master)
{
    record("connect " + name + " " + uuidText(master));
}

void RecordingDelegate::didDisconnectFromServer(const std::string& name, const boost::uuids::uuid& master)
{
    record("disconnect " + name + " " + uuidText(master));
}

void RecordingDelegate::didFail()
{
    record("fail");
}

void RecordingDelegate::didFinishDiscoveryAttempt(bool success)
{
    record(std::string("attempt ") + (success ? "1" : "0"));
}

void RecordingDelegate::didReportConnectionEvent(const std::string& text)
{
    // Recorded before the callback runs, so the callback already finds this event through events()
    // or contains(). record() has released the mutex by then.
    record("connection " + text);
    if (onConnectionEvent)
        onConnectionEvent(text);
}

std::vector<std::string> RecordingDelegate::events() const
{
    std::lock_guard lock(mutex);
    return recorded;
}

bool RecordingDelegate::contains(const std::string& event) const
{
    std::lock_guard lock(mutex);
    // Matches whole lines only; startingWith() serves for the beginning of a line.
    return std::find(recorded.begin(), recorded.end(), event) != recorded.end();
}

void RecordingDelegate::clear()
{
    std::lock_guard lock(mutex);
    recorded.clear();
}

void RecordingDelegate::record(std::string event)
{
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(event));
}

SlaveHarness::SlaveHarness(SlaveSettings settings, Announcing announcing)
    : identifier(boost::uuids::random_generator()())
{
    rpcPort = freeConsecutiveTcpPorts(2);
    // The search for two consecutive ports makes this one part of the pair: 50000 for RPC gives
    // 50001 for notifications.
    notificationPort = static_cast<std::uint16_t>(rpcPort + 1);
    // Has to happen before the settings are moved into the slave. The other way, toServer, names
    // the responder on the finished slave instead.
    if (announcing == Announcing::byBroadcast)
        settings.defaultServerPort = responder.port();
    slave = std::make_unique<Distribution::Slave>(identifier, &delegate, &debugListener, std::move(settings));
    slave->registerArchivingStrategy(parametersArchiving());
    slave->setProcessingHandler(&handler);
    if (announcing == Announcing::toServer)
        slave->setServer("127.0.0.1", responder.port());
}

SlaveHarness::~SlaveHarness()
{
    // The master goes first, so the slave does not see it leave while it stops.
    master.reset();
    // The slave was given pointers to the delegate, the listener and the handler, so it is
    // destroyed here while these members still exist.
    slave.reset();
}

bool SlaveHarness::start()
{
    return slave->start(rpcPort, notificationPort);
}

TestMaster::Settings SlaveHarness::masterSettings() const
{
    TestMaster::Settings settings;
    settings.rpcPort = rpcPort;
    settings.notificationPort = notificationPort;
    // The same strategy as the slave registers, so both sides can archive NamedParameters.
    settings.archivingStrategies = {parametersArchiving()};
    return settings;
}

// The slave must have been started before. The master is stored before the checks, so it stays in
// place when one of them throws.
void SlaveHarness::connectMaster()
{
    master = std::make_unique<TestMaster>(masterSettings());
    if (!master->connect())
        throw std::runtime_error("the test master cannot connect to the slave");
    // The identifier is random for each harness, so a match shows that this slave answered and not
    // another process on the same port.
    if (master->getIdentifier() != identifier)
        throw std::runtime_error("another node answers on the slave's port");
}

std::shared_ptr<vk::serialization::ArchivingStrategy> parametersArchiving()
{
    return std::make_shared<
        vk::serialization::PolymorphicArchiving<Protocol::ProcessingParameters, std::tuple<NamedParameters>>>();
}

std::vector<std::string> startingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> matching;
    for (const std::string& line : lines) {
        // Searching backwards from position 0 tests only the start of the line, without scanning
        // the rest. An empty prefix matches every line.
        if (line.rfind(prefix, 0) == 0)
            matching.push_back(line);
    }
    return matching;
}

} // namespace Distribution::Testing
