#include "node/ProcessingNodeApplication.h"

#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/SlavePostprocessingHandler.h"
#include "postprocessing/StepArchiving.h"
#include "postprocessing/scanner/StepArchiving.h"
#include "vk/base/Utf8Path.h"
#include "vk/base/WholeFileWriting.h"

#include <QEvent>
#include <QTimer>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <fstream>
#include <system_error>
#include <utility>

namespace {

using Libraries::Devices::Postprocessing::Distributed::SlavePostprocessingHandler;

// Where the slave announces itself when a server address is given.
constexpr std::uint16_t serverDiscoveryPort = 4710;
constexpr int discoveryProblemsPerRestart = 4;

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

const QEvent::Type RestartNodeEvent::eventType = static_cast<QEvent::Type>(QEvent::registerEventType());

boost::uuids::uuid randomIdentifier()
{
    return boost::uuids::random_generator()();
}

QString identifierText(const boost::uuids::uuid& identifier)
{
    return QString::fromStdString(boost::uuids::to_string(identifier));
}

// Creates the folder when needed and writes the file whole, so an
// identifier already there survives a write that stops half-way.
std::error_code writeIdentifierFile(const std::filesystem::path& folder, const std::filesystem::path& file,
                                    const std::string& text)
{
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (error && status.type() != std::filesystem::file_type::not_found)
        return error;
    if (!std::filesystem::is_directory(status)) {
        std::filesystem::create_directories(folder, error);
        if (error)
            return error;
    }
    try {
        vk::writeWholeFile(file, text);
    } catch (const vk::FileWriteError& failure) {
        return failure.reason();
    }
    return {};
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
            const auto candidate = static_cast<std::uint16_t>(currentPort + 2);
            const bool beyond = candidate == 0 || static_cast<std::uint32_t>(candidate) >=
                                                      static_cast<std::uint32_t>(portRange.second);
            ports.rpcPort = beyond ? first : candidate;
        }
        ports.currentPort = ports.rpcPort;
    }
    ports.notificationPort = static_cast<std::uint16_t>(ports.rpcPort + 1);
    return ports;
}

ProcessingNodeApplication::ProcessingNodeApplication(int& argc, char** argv, Settings settings)
    : QCoreApplication(argc, argv), settings(std::move(settings)), portRangeValue(this->settings.portRange)
{
}

ProcessingNodeApplication::~ProcessingNodeApplication()
{
    // The slave's threads use the handler and call back into this object, so
    // a slave still running ends before either goes.
    if (slave) {
        handler->abort();
        slave->stop();
        slave.reset();
    }
    handler.reset();
}

void ProcessingNodeApplication::setDataFolder(const std::filesystem::path& folder)
{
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
        const std::filesystem::path file = dataFolder / vk::utf8Path(identifierFileName);
        std::error_code error;
        if (!std::filesystem::exists(file, error))
            return false;
        std::ifstream stream(file, std::ios::binary);
        if (!stream)
            return false;
        // Skips white space before and between the characters, takes either
        // case and ignores what follows the 36th character.
        boost::uuids::uuid identifier{};
        stream >> identifier;
        if (!stream)
            return false;
        nodeIdentifier = identifier;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ProcessingNodeApplication::writeNodeIdentifier()
{
    const std::filesystem::path file = dataFolder / vk::utf8Path(identifierFileName);
    const std::error_code error = writeIdentifierFile(dataFolder, file, boost::uuids::to_string(nodeIdentifier));
    // The node runs with the identifier it made; the operator learns why the
    // master will meet a new node after the next start.
    if (error)
        emit nodeIdentifierNotSaved(QString::fromStdWString(vk::displayPath(file)),
                                    QString::fromStdString(error.message()));
}

void ProcessingNodeApplication::start(bool withDebugOutput)
{
    if (slave)
        return;

    const NodePorts ports = chooseNodePorts(fixedPortValue, currentPortValue, portRangeValue);
    currentPortValue = ports.currentPort;
    debug = withDebugOutput;
    emit nodeWillStart();

    if (useRandomIdentifier) {
        nodeIdentifier = randomIdentifier();
    } else if (!readNodeIdentifier()) {
        nodeIdentifier = randomIdentifier();
        writeNodeIdentifier();
    }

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
        slave.reset();
        scheduleRestart();
    }
}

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
    QCoreApplication::postEvent(this, new TerminateEvent(), Qt::NormalEventPriority);
}

bool ProcessingNodeApplication::event(QEvent* e)
{
    if (e->type() == TerminateEvent::eventType) {
        stop();
        QCoreApplication::quit();
        return true;
    }
    if (e->type() == RestartNodeEvent::eventType) {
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
    QTimer::singleShot(settings.restartDelay, this, [this] { restart(); });
}

void ProcessingNodeApplication::didBeginProcessing(const boost::uuids::uuid& job)
{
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
    if (++discoveryProblemCount == discoveryProblemsPerRestart) {
        QCoreApplication::postEvent(this, new RestartNodeEvent());
        discoveryProblemCount = 0;
    }
}

void ProcessingNodeApplication::debugMessage(Distribution::DebugCategory category, const std::string& message)
{
    emit debugOutput(category, QString::fromStdString(message));
}
