/*
 * Runs one distribution slave at a time and carries it through starts, stops and restarts. A start
 * picks the ports, settles the node identifier, builds a handler and a slave and restores any
 * saved state; if it fails, another try is scheduled. The slave's callbacks become signals, and
 * those that call for a restart post an event, so the slave is torn down from the event loop and
 * not from one of its own threads. A quit request also posts an event, and starts a grace period
 * that watches the stop from another thread.
 */
#include "node/ProcessingNodeApplication.h"

#include "node/NodeIdentifierFile.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/SlavePostprocessingHandler.h"
#include "postprocessing/StepArchiving.h"
#include "postprocessing/scanner/StepArchiving.h"
#include "vk/base/Utf8Path.h"

#include <QEvent>
#include <QTimer>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <optional>
#include <system_error>
#include <utility>

namespace {

using Libraries::Devices::Postprocessing::Distributed::SlavePostprocessingHandler;

// Where the slave announces itself when a server address is given.
constexpr std::uint16_t serverDiscoveryPort = 4710;
constexpr int discoveryProblemsPerRestart = 4;

// Shares its type with Qt's own close event, and event() looks only at the type, so a plain
// QEvent::Close delivered to the application stops the node and quits as well.
class TerminateEvent : public QEvent
{
public:
    static constexpr QEvent::Type eventType = QEvent::Close;
    TerminateEvent() : QEvent(eventType) {}
};

class RestartNodeEvent : public QEvent
{
public:
    static const QEvent::Type eventType;
    RestartNodeEvent() : QEvent(eventType) {}
};

// Qt hands out the number at run time, so it cannot be a compile-time constant like the one above.
const QEvent::Type RestartNodeEvent::eventType = static_cast<QEvent::Type>(QEvent::registerEventType());

boost::uuids::uuid randomIdentifier()
{
    return boost::uuids::random_generator()();
}

QString identifierText(const boost::uuids::uuid& identifier)
{
    return QString::fromStdString(boost::uuids::to_string(identifier));
}

QString shownFile(const std::filesystem::path& file)
{
    return QString::fromStdWString(vk::displayPath(file));
}

} // namespace

NodePorts chooseNodePorts(std::uint16_t fixedPort, std::uint16_t currentPort,
                          std::pair<std::int32_t, std::int32_t> portRange)
{
    NodePorts ports;
    ports.currentPort = currentPort;
    if (fixedPort != 0) {
        ports.rpcPort = fixedPort;
    } else {
        const auto first = static_cast<std::uint16_t>(portRange.first);
        if (currentPort == 0) {
            ports.rpcPort = first;
        } else {
            // The cast cuts the sum to 16 bits: 65534 + 2 becomes 0, which the comparison with the
            // range's end would let pass, hence the separate test for 0. With the range 55000 to
            // 56000, 55000 is followed by 55002, and 55998 gives 56000, which is the end itself
            // and so goes back to 55000.
            const auto candidate = static_cast<std::uint16_t>(currentPort + 2);
            const bool beyond = candidate == 0 || static_cast<std::uint32_t>(candidate) >=
                                                      static_cast<std::uint32_t>(portRange.second);
            ports.rpcPort = beyond ? first : candidate;
        }
        // Only the sequence moves the current port. A fixed port leaves it alone, so the sequence
        // later continues where it was.
        ports.currentPort = ports.rpcPort;
    }
    ports.notificationPort = static_cast<std::uint16_t>(ports.rpcPort + 1);
    return ports;
}

// The range is read through this->settings because the parameter of the same name has been moved
// from by then. This relies on settings being declared before portRangeValue.
ProcessingNodeApplication::ProcessingNodeApplication(int& argc, char** argv, Settings settings)
    : QCoreApplication(argc, argv), settings(std::move(settings)), portRangeValue(this->settings.portRange)
{
}

ProcessingNodeApplication::~ProcessingNodeApplication()
{
    // Its expiry reads and emits from this object.
    stopGracePeriod.end();
    // The slave's threads use the handler and call back into this object, so
    // a slave still running ends before either goes.
    if (slave) {
        // The steps of stopSlave without its signals: nodeWillStop and nodeDidStop are not emitted
        // during destruction.
        handler->abort();
        slave->stop();
        slave.reset();
    }
    handler.reset();
}

void ProcessingNodeApplication::setDataFolder(const std::filesystem::path& folder)
{
    // Has to come before the read below: readNodeIdentifier prefers a held file over the folder,
    // so it would otherwise return the previous folder's identifier. Clearing the flag lets the
    // new folder give its own warning.
    identifierFile.reset();
    identifierFileWarned = false;
    dataFolder = folder;
    if (!readNodeIdentifier())
        nodeIdentifier = randomIdentifier();
}

void ProcessingNodeApplication::setDataFolder(const std::wstring& folder)
{
    setDataFolder(vk::utf8Path(folder));
}

QString ProcessingNodeApplication::nodeIdentifierText() const
{
    return identifierText(nodeIdentifier);
}

bool ProcessingNodeApplication::readNodeIdentifier()
{
    try {
        std::optional<boost::uuids::uuid> identifier;
        if (identifierFile)
            identifier = identifierFile->read();
        else if (!dataFolder.empty())
            identifier = readNodeIdentifierFile(dataFolder / vk::utf8Path(identifierFileName));
        if (!identifier)
            return false;
        // Assigned only after a complete read, so an exception or a missing identifier leaves the
        // old value in place.
        nodeIdentifier = *identifier;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ProcessingNodeApplication::writeNodeIdentifier()
{
    if (!claimIdentifierFile())
        return;
    // The node runs with the identifier it made; the operator learns why the
    // master will meet a new node after the next start.
    const std::string failure = identifierFile->write(nodeIdentifier);
    if (!failure.empty())
        emit nodeIdentifierNotSaved(shownFile(dataFolder / vk::utf8Path(identifierFileName)),
                                    QString::fromStdString(failure));
}

bool ProcessingNodeApplication::claimIdentifierFile()
{
    if (identifierFile)
        return true;
    if (dataFolder.empty()) {
        // The exchange sets the flag and returns its former value, so repeated starts on the same
        // folder emit this once. The flag is shared with the case of a file in use below.
        if (!std::exchange(identifierFileWarned, true))
            emit nodeIdentifierNotSaved(QString(), "no home folder: HOME is not set and the user database names none");
        return false;
    }
    const std::filesystem::path file = dataFolder / vk::utf8Path(identifierFileName);
    NodeIdentifierFile::Claim claim = NodeIdentifierFile::claim(dataFolder, file, settings.identifierFileLocking);
    if (claim.file) {
        identifierFile = std::move(claim.file);
        if (!claim.lockFailure.empty())
            emit nodeIdentifierFileNotLocked(shownFile(file), QString::fromStdString(claim.lockFailure));
        return true;
    }
    // Two nodes under one identifier would look like one node to a master.
    if (claim.inUse) {
        if (!std::exchange(identifierFileWarned, true))
            emit nodeIdentifierNotSaved(shownFile(file), "another node on this data folder holds it");
    } else {
        emit nodeIdentifierNotSaved(shownFile(file), QString::fromStdString(claim.failure));
    }
    return false;
}

void ProcessingNodeApplication::start(bool withDebugOutput)
{
    if (slave)
        return;

    // The new current port is kept before the outcome of the start is known, so a retry moves on:
    // if 55000 and 55001 fail, the next try takes 55002 and 55003. A fixed port is tried again
    // unchanged.
    const NodePorts ports = chooseNodePorts(fixedPortValue, currentPortValue, portRangeValue);
    currentPortValue = ports.currentPort;
    debug = withDebugOutput;
    emit nodeWillStart();

    // The file is read and, when it holds no identifier, written under its
    // lock, so two nodes starting together never both take it.
    if (useRandomIdentifier || !claimIdentifierFile()) {
        nodeIdentifier = randomIdentifier();
    } else if (!readNodeIdentifier()) {
        nodeIdentifier = randomIdentifier();
        writeNodeIdentifier();
    }

    // The slave receives only a bare pointer to the handler, so the handler must outlive it.
    // Replacing the old handler here is possible because the check at the top ensures that no
    // slave exists.
    handler = std::make_shared<SlavePostprocessingHandler>();
    slave = std::make_unique<Distribution::Slave>(nodeIdentifier, this, debug ? this : nullptr, settings.slave);
    // The order fixes the type indexes; the master registers the same.
    slave->registerArchivingStrategy(
        Libraries::Devices::Postprocessing::Distributed::makeProcessingParametersArchiving());
    slave->registerArchivingStrategy(Libraries::Devices::Postprocessing::makeStepArchiving());
    slave->registerArchivingStrategy(Fenwold::Devices::ZYP4::Postprocessing::makeStepArchiving());
    slave->setProcessingHandler(handler.get());
    slave->setServer(serverAddress, serverDiscoveryPort);
    if (savedState.peek() != std::char_traits<char>::eof())
        slave->restoreState(savedState);

    const bool ok = slave->start(ports.rpcPort, ports.notificationPort);
    emit nodeDidStart(ok);
    if (!ok) {
        // Without this reset the retry would take the failed slave for a running node and return
        // at once.
        slave.reset();
        scheduleRestart();
    }
}

// Also turns debug output off for later restarts, since restart() reuses the value of the last
// start.
void ProcessingNodeApplication::start()
{
    start(false);
}

void ProcessingNodeApplication::stop()
{
    if (slave)
        stopSlave();
}

void ProcessingNodeApplication::restart()
{
    if (slave)
        stopSlave();
    start(debug);
}

void ProcessingNodeApplication::requestToQuit()
{
    // Posted before the grace period is set up, so the quit goes ahead even if the thread for it
    // cannot be created. Qt takes ownership of the event.
    QCoreApplication::postEvent(this, new TerminateEvent(), Qt::NormalEventPriority);
    try {
        StopDeadline deadline(settings.stopGracePeriod, StopGracePeriod::Clock::now());
        // The callback owns its copy of the deadline and is mutable, so what one look learns is
        // kept for the next. It returns the time of the next look, or nothing once the stop is
        // overdue, which ends the watch after a single stopOverdue.
        stopGracePeriod.begin(
            settings.stopGracePeriod, [this, deadline]() mutable -> std::optional<StopGracePeriod::Clock::time_point> {
                StopDeadline::Verdict verdict
                    = deadline.look(vk::inPlaceCopiesUnderWay(), StopGracePeriod::Clock::now());
                for (const vk::InPlaceCopyProgress& copy : verdict.beingFinished)
                    emit stopFinishesCopy(shownFile(copy.target), copy.stage);
                if (!verdict.overdue)
                    return verdict.nextLook;
                std::optional<boost::uuids::uuid> job;
                {
                    // The lock covers only the copying of the value. Slots connected directly to
                    // stopOverdue run without it and cannot hold up the job's thread at this
                    // mutex.
                    std::lock_guard guard(runningJobMutex);
                    job = runningJob;
                }
                emit stopOverdue(job ? identifierText(*job) : QString(), std::move(verdict.cut));
                return std::nullopt;
            });
    } catch (const std::system_error&) {
        // Without its thread the stop still runs, only without a bound.
    }
}

void ProcessingNodeApplication::stopIsComplete()
{
    stopGracePeriod.end();
}

bool ProcessingNodeApplication::event(QEvent* e)
{
    if (e->type() == TerminateEvent::eventType) {
        // Runs to its end before quit() is called, so the main thread stays here for as long as
        // the slave takes to stop.
        stop();
        QCoreApplication::quit();
        return true;
    }
    if (e->type() == RestartNodeEvent::eventType) {
        // A fresh stream drops the old content and also the end-of-file flag that the peek in
        // start() sets on an empty stream. With that flag still set, writing the new state would
        // fail.
        savedState = std::stringstream();
        if (slave) {
            slave->saveState(savedState);
            stopSlave();
        }
        scheduleRestart();
        return true;
    }
    return QCoreApplication::event(e);
}

// Needs an existing slave, which the callers check. The handler is kept until the next start
// replaces it, so it is still there while the slave is stopped and destroyed.
void ProcessingNodeApplication::stopSlave()
{
    emit nodeWillStop();
    handler->abort();
    slave->stop();
    slave.reset();
    emit nodeDidStop();
}

void ProcessingNodeApplication::scheduleRestart()
{
    // With this object as context the timer's call runs on its thread and is dropped if the object
    // is destroyed first. It calls restart(), so a slave started during the delay is stopped and
    // started anew.
    QTimer::singleShot(settings.restartDelay, this, [this] { restart(); });
}

void ProcessingNodeApplication::didBeginProcessing(const boost::uuids::uuid& job)
{
    {
        // The job is recorded before the signal goes out, and the lock is released first so that
        // directly connected slots do not run under it.
        std::lock_guard guard(runningJobMutex);
        runningJob = job;
    }
    emit beginProcessing(identifierText(job));
}

void ProcessingNodeApplication::didLogMessage(const boost::uuids::uuid& job,
                                              const Distribution::Protocol::LogMessage& message)
{
    emit processingMessage(identifierText(job), message);
}

void ProcessingNodeApplication::didEndProcessing(const boost::uuids::uuid& job,
                                                 Distribution::Protocol::JobFinishType finishType)
{
    {
        std::lock_guard guard(runningJobMutex);
        // Cleared before endProcessing is emitted, so a stop that becomes overdue from here on
        // names no finished job.
        runningJob.reset();
    }
    emit endProcessing(identifierText(job), finishType);
}

void ProcessingNodeApplication::didDiscoverServer(const std::string& address)
{
    emit serverDiscovered(QString::fromStdString(address));
}

void ProcessingNodeApplication::didConnectToServer(const std::string& name, const boost::uuids::uuid& master)
{
    emit serverConnected(QString::fromStdString(name), identifierText(master));
}

void ProcessingNodeApplication::didDisconnectFromServer(const std::string& name, const boost::uuids::uuid& master)
{
    emit serverDisconnected(QString::fromStdString(name), identifierText(master));
}

// Comes from a slave thread, so it only posts the restart: stopping and destroying the slave is
// left to event() on the main thread.
void ProcessingNodeApplication::didFail()
{
    emit nodeFailure();
    QCoreApplication::postEvent(this, new RestartNodeEvent());
}

void ProcessingNodeApplication::didReportConnectionEvent(const std::string& text)
{
    emit connectionEvent(QString::fromStdString(text));
}

void ProcessingNodeApplication::didFinishDiscoveryAttempt(bool success)
{
    if (success)
        return;
    emit nodeEncounteresDiscoveryIssues();
    // The first three failures only emit the signal; the fourth also posts a restart and sets the
    // count back to 0, so the eighth does so again. A success returns earlier and leaves the count
    // as it is, so the four need not follow one another directly.
    if (++discoveryProblemCount == discoveryProblemsPerRestart) {
        QCoreApplication::postEvent(this, new RestartNodeEvent());
        discoveryProblemCount = 0;
    }
}

void ProcessingNodeApplication::debugMessage(Distribution::DebugCategory category, const std::string& message)
{
    emit debugOutput(category, QString::fromStdString(message));
}
