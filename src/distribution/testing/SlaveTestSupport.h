#pragma once

// The peers of a slave under test, all on loop-back: the test master and its
// discovery responder standing in for the distribution server, and a job
// handler and a delegate that the test scripts and reads.

#include "distribution/ProcessingHandler.h"
#include "distribution/ProtocolRecords.h"
#include "distribution/Slave.h"
#include "distribution/SlaveDelegate.h"
#include "distribution/testing/NodeTestSupport.h"
#include "distribution/testing/SocketTestSupport.h"
#include "test-master/MasterDiscoveryResponder.h"
#include "test-master/TestMaster.h"

#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Distribution::Testing {

using Attributes = std::map<std::string, std::string>;

// Broadcasts reach 127.0.0.1 only.
Ipv4InterfaceProvider loopbackInterfaces();

// Long intervals (nothing times out by itself), a generous answer wait,
// loop-back only, and a free responder port.
SlaveSettings testSettings();

// A one-shot signal between the test and a job thread.
class Gate
{
public:
    void open();
    bool isOpen();
    // False when the time was up first.
    bool wait(std::chrono::milliseconds limit = patience);

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool opened = false;
};

// The job handler. Without a script, preparation agrees and the run completes.
class ScriptedHandler : public ProcessingHandler
{
public:
    using Prepare = std::function<bool(ProcessingEventHandler&, const Protocol::ProcessingParameters*)>;
    using Perform = std::function<bool(ProcessingEventHandler&, const StopFunction&)>;

    // Set before the job that uses them starts.
    Prepare onPrepare;
    Perform onPerform;

    bool preparePostprocessing(ProcessingEventHandler& eventHandler, const std::string& nodeName,
                               const Protocol::ProcessingParameters* parameters) override;
    bool performPostprocessing(const std::string& nodeName, StopFunction shouldStop) override;

    // The node names of every call, in order.
    std::vector<std::string> nodeNames() const;

private:
    mutable std::mutex mutex;
    ProcessingEventHandler* events = nullptr;
    std::vector<std::string> names;
};

// Keeps every delegate call as a line of text: "begin <job>", "log <job> <level>",
// "end <job> <finish type>", "discover <address>", "connect <name> <master>",
// "disconnect <name> <master>", "fail", "attempt <0|1>",
// "connection <text>".
class RecordingDelegate : public SlaveDelegate
{
public:
    // Runs after a connection event was recorded, on the thread that reports
    // it (the network thread for a peer's connection); set before the slave
    // starts. A test holds that thread here.
    std::function<void(const std::string&)> onConnectionEvent;

    void didBeginProcessing(const boost::uuids::uuid& job) override;
    void didLogMessage(const boost::uuids::uuid& job, const Protocol::LogMessage& message) override;
    void didEndProcessing(const boost::uuids::uuid& job, Protocol::JobFinishType finishType) override;
    void didDiscoverServer(const std::string& address) override;
    void didConnectToServer(const std::string& name, const boost::uuids::uuid& master) override;
    void didDisconnectFromServer(const std::string& name, const boost::uuids::uuid& master) override;
    void didFail() override;
    void didFinishDiscoveryAttempt(bool success) override;
    void didReportConnectionEvent(const std::string& text) override;

    std::vector<std::string> events() const;
    bool contains(const std::string& event) const;
    void clear();

private:
    void record(std::string event);

    mutable std::mutex mutex;
    std::vector<std::string> recorded;
};

// A slave with its test peers. The slave announces to the responder and
// registers the parameters strategy of nodeArchiving(), as do its masters.
class SlaveHarness
{
public:
    // Where the slave announces: to the responder as its configured server,
    // or by broadcast on the responder's port (no server set).
    enum class Announcing { toServer, byBroadcast };

    explicit SlaveHarness(SlaveSettings settings = testSettings(), Announcing announcing = Announcing::toServer);
    ~SlaveHarness();

    bool start();
    // For a test master of this slave: its two ports and the parameters strategy.
    TestMaster::Settings masterSettings() const;
    // Connects `master` to both ports and waits for one answered call, after
    // which the slave has accepted its notification connection too (a
    // notification reaches only the peers accepted so far). No handshake:
    // the slave does not count it as connected yet.
    void connectMaster();

    const boost::uuids::uuid identifier;
    RecordingDebugListener debugListener;
    RecordingDelegate delegate;
    ScriptedHandler handler;
    MasterDiscoveryResponder responder{0};
    std::uint16_t rpcPort = 0;
    std::uint16_t notificationPort = 0;
    std::unique_ptr<Distribution::Slave> slave;
    std::unique_ptr<TestMaster> master;
};

// The test's parameters strategy, to register with a slave.
std::shared_ptr<vk::serialization::ArchivingStrategy> parametersArchiving();

// The lines that start with the prefix.
std::vector<std::string> startingWith(const std::vector<std::string>& lines, const std::string& prefix);

} // namespace Distribution::Testing
