#pragma once

#include "distribution/DebugListener.h"
#include "distribution/ProtocolRecords.h"
#include "distribution/Slave.h"
#include "distribution/SlaveDelegate.h"
#include "node/NodeIdentifierFile.h"
#include "node/NodeMetaTypes.h"
#include "node/StopGracePeriod.h"
#include "vk/filewriting/WholeFileWriting.h"

#include <QCoreApplication>
#include <QString>

#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Libraries::Devices::Postprocessing::Distributed {
class SlavePostprocessingHandler;
}

// The ports of one start: the RPC port, the notification port right above it,
// and what the application keeps as its current port afterwards.
struct NodePorts
{
    std::uint16_t rpcPort = 0;
    std::uint16_t notificationPort = 0;
    std::uint16_t currentPort = 0;

    friend bool operator==(const NodePorts&, const NodePorts&) = default;
};

// A fixed port is used as it is. Otherwise the sequence starts at the range's
// first value and advances by 2 at every start; a step that wraps the 16 bits
// or reaches the range's end goes back to its first value.
NodePorts chooseNodePorts(std::uint16_t fixedPort, std::uint16_t currentPort,
                          std::pair<std::int32_t, std::int32_t> portRange);

// The timings and ports of the node application. The defaults are the
// product's; tests shorten the delay, move the slave's ports and narrow the
// port range.
struct ProcessingNodeSettings
{
    Distribution::SlaveSettings slave;
    // Between a failed start or a restart request and the next start.
    std::chrono::milliseconds restartDelay = std::chrono::milliseconds(10000);
    // First port of the sequence, and the end the sequence never reaches.
    std::pair<std::int32_t, std::int32_t> portRange{55000, 56000};
    // From a quit request until the node gives up on a stop that does not
    // end (see stopOverdue).
    std::chrono::milliseconds stopGracePeriod = std::chrono::milliseconds(10000);
    // Takes the identifier file's lock; tests put in one that fails as a
    // file system without locks does.
    NodeIdentifierFile::Locking identifierFileLocking = &NodeIdentifierFile::lockWithoutWaiting;
};

// The node's Qt core application: owns the distribution slave and its job
// handler, chooses the ports of each start, keeps the node identifier in
// "node.uuid" of the data folder, retries a failed start, keeps the slave's
// state over a restart, and turns the slave's callbacks into signals for the
// console. From its first start without a random identifier the node holds a
// lock on "node.uuid"; a node that finds it held by another runs, as with a
// random identifier, under one of its own that is not saved. A file that
// cannot be locked for any other reason, or not written, still names the
// node. Setters, start,
// stop and the events run on the main thread; the callbacks come from the
// slave's threads and only emit signals and post events.
class ProcessingNodeApplication : public QCoreApplication,
                                  public Distribution::SlaveDelegate,
                                  public Distribution::DebugListener
{
    Q_OBJECT

public:
    using Settings = ProcessingNodeSettings;

    // argc and argv must outlive the application.
    ProcessingNodeApplication(int& argc, char** argv, Settings settings = Settings());
    ~ProcessingNodeApplication() override;

    // Reads the identifier from the folder's "node.uuid"; without one the node
    // gets a provisional random identifier, which is not written. An empty
    // folder stands for none (no home folder was found): every start then
    // makes an identifier that is not saved. Gives up the lock on the
    // previous folder's file.
    // Throws boost::uuids::entropy_error when no random identifier can be made.
    void setDataFolder(const std::filesystem::path& folder);
    // Throws std::range_error for a value without a UTF-8 form.
    void setDataFolder(const std::wstring& folder);
    void setPort(std::uint16_t port) { fixedPortValue = port; }
    void setServerAddress(const std::string& address) { serverAddress = address; }
    void setUseRandomIdentifier(bool useRandom) { useRandomIdentifier = useRandom; }

    std::uint16_t fixedPort() const { return fixedPortValue; }
    std::uint16_t currentPort() const { return currentPortValue; }
    std::pair<std::int32_t, std::int32_t> portRange() const { return portRangeValue; }
    // Lower-case canonical form.
    QString nodeIdentifierText() const;

    // False, leaving the identifier unchanged, when the file is missing,
    // unreadable or does not start with an identifier. Reads the locked file
    // once the node holds it.
    bool readNodeIdentifier();
    // Creates the data folder when needed and takes the file's lock when the
    // node does not hold it yet. A failure emits nodeIdentifierNotSaved and
    // is otherwise ignored: the node runs with the identifier it made and
    // makes another at the next start.
    void writeNodeIdentifier();

    bool event(QEvent* e) override;

signals:
    void nodeWillStart();
    void nodeDidStart(bool successfully);
    void nodeWillStop();
    void nodeDidStop();
    void nodeFailure();
    void nodeEncounteresDiscoveryIssues();
    void serverDiscovered(QString host);
    void serverConnected(QString host, QString identifier);
    void serverDisconnected(QString host, QString identifier);
    void beginProcessing(QString jobId);
    void processingMessage(QString jobId, Distribution::Protocol::LogMessage logMessage);
    void endProcessing(QString jobId, Distribution::Protocol::JobFinishType finishType);
    void debugOutput(Distribution::DebugCategory category, QString message);
    // A peer connection broke (with its cause) or hit one of the node's
    // bounds, or a port of a start could not be opened (with the cause).
    void connectionEvent(QString text);
    // The identifier file (as shown in messages; empty without a data
    // folder) and the reason: the system's, or that another node holds it.
    void nodeIdentifierNotSaved(QString file, QString reason);
    // The stop that a quit request began has not ended within the grace
    // period, and no copy in place made progress for the whole period: a
    // thread that cannot be stopped holds it, most likely the job named
    // (empty when no job runs). The copies in place under way, which the
    // exit cuts, come with it. Emitted once, on a thread of its own, while
    // the main thread may still be held: connect directly.
    void stopOverdue(QString jobId, std::vector<vk::InPlaceCopyProgress> cut);
    // The grace period is over, but a copy in place over the target (as shown
    // in messages) makes progress: the stop waits for it, since a cut would
    // leave the file as the copy's stage says. Once per target, on the
    // stop's own thread, while the main thread may still be held: connect
    // directly.
    void stopFinishesCopy(QString target, vk::InPlaceCopyProgress::Stage stage);
    // The identifier file is used without its lock, for the system's reason:
    // a second node on the data folder would not be kept from it.
    void nodeIdentifierFileNotLocked(QString file, QString reason);

public slots:
    // Does nothing while the node runs. A failed start is retried after the
    // restart delay. Throws boost::uuids::entropy_error when no random
    // identifier can be made.
    void start(bool debug);
    void start();
    // Does nothing while the node is stopped.
    void stop();
    void restart();
    // Any thread: the event loop stops the node and quits. Begins the stop's
    // grace period, which copies in place that make progress extend. It
    // lasts until stopIsComplete, so that the last lines, which a debug file
    // nobody reads may hold, are bounded too.
    void requestToQuit();
    // The program has said all it says of the stop: its grace period ends.
    void stopIsComplete();

private:
    void didBeginProcessing(const boost::uuids::uuid& job) override;
    void didLogMessage(const boost::uuids::uuid& job, const Distribution::Protocol::LogMessage& message) override;
    void didEndProcessing(const boost::uuids::uuid& job, Distribution::Protocol::JobFinishType finishType) override;
    void didDiscoverServer(const std::string& address) override;
    void didConnectToServer(const std::string& name, const boost::uuids::uuid& master) override;
    void didDisconnectFromServer(const std::string& name, const boost::uuids::uuid& master) override;
    void didFail() override;
    void didFinishDiscoveryAttempt(bool success) override;
    void didReportConnectionEvent(const std::string& text) override;
    void debugMessage(Distribution::DebugCategory category, const std::string& message) override;

    // True once the node holds the lock on its identifier file. Otherwise
    // says why: each time for a failure, once for a file held by another
    // node or a missing data folder.
    bool claimIdentifierFile();
    // The stop sequence for a slave that exists.
    void stopSlave();
    void scheduleRestart();

    const Settings settings;
    std::unique_ptr<Distribution::Slave> slave;
    std::filesystem::path dataFolder{"."};
    std::uint16_t fixedPortValue = 0;
    std::uint16_t currentPortValue = 0;
    std::pair<std::int32_t, std::int32_t> portRangeValue;
    std::string serverAddress;
    int discoveryProblemCount = 0;
    bool useRandomIdentifier = false;
    boost::uuids::uuid nodeIdentifier{};
    std::wstring identifierFileName{L"node.uuid"};
    std::unique_ptr<NodeIdentifierFile> identifierFile;
    bool identifierFileWarned = false;
    std::stringstream savedState;
    bool debug = false;
    std::shared_ptr<Libraries::Devices::Postprocessing::Distributed::SlavePostprocessingHandler> handler;
    // Set and cleared on the job's thread, read when a stop is overdue.
    std::mutex runningJobMutex;
    std::optional<boost::uuids::uuid> runningJob;
    StopGracePeriod stopGracePeriod;
};
