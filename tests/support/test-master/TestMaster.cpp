#include "test-master/TestMaster.h"

#include "distribution/OperationInputQueue.h"
#include "distribution/ProtocolErrors.h"
#include "distribution/ProtocolFunctions.h"
#include "distribution/RpcExecutor.h"
#include "distribution/SocketNetworkTransportEventDriver.h"
#include "distribution/testing/LoopbackConnectNetworkTransport.h"
#include "vk/serialization/CombinedArchiving.h"

#include <boost/uuid/random_generator.hpp>

namespace Distribution::Testing {

namespace {

// A master answers no notification. Refusing to send makes the executor drop
// the results it would otherwise write back for them.
class ReceiveOnlyNetworkTransport : public LoopbackConnectNetworkTransport
{
public:
    using LoopbackConnectNetworkTransport::LoopbackConnectNetworkTransport;
    bool canSend() const override { return false; }
};

// Records a notification on the driver's thread as soon as its arguments are
// read, so the record keeps the order of arrival.
class ImmediateQueue : public OperationInputQueue
{
public:
    using OperationInputQueue::enqueue;
    void enqueue(OperationInputQueue*, std::shared_ptr<operation> op) override { op->run(); }
};

boost::uuids::uuid orRandom(const boost::uuids::uuid& identifier)
{
    if (!identifier.is_nil())
        return identifier;
    boost::uuids::random_generator generate;
    return generate();
}

} // namespace

struct TestMaster::Connection
{
    std::shared_ptr<SocketNetworkTransportEventDriver> driver;
    std::shared_ptr<LoopbackConnectNetworkTransport> notificationTransport;
    std::shared_ptr<Rpc::Executor> notificationExecutor;
    std::shared_ptr<LoopbackConnectNetworkTransport> rpcTransport;
    std::shared_ptr<Rpc::Endpoint> endpoint;

    bool isConnected() const
    {
        return notificationTransport->isConnected() && (!rpcTransport || rpcTransport->isConnected());
    }

    ~Connection()
    {
        // Detaching closes the sockets; the endpoint, destroyed afterwards on
        // this thread, aborts what is still pending.
        if (rpcTransport)
            driver->detach(rpcTransport);
        if (notificationTransport)
            driver->detach(notificationTransport);
    }
};

TestMaster::TestMaster(Settings settings)
    : rpcPort(settings.rpcPort),
      notificationPort(settings.notificationPort),
      callTimeout(settings.callTimeout),
      masterName(std::move(settings.name)),
      masterIdentifier(orRandom(settings.identifier)),
      archiving(std::make_shared<vk::serialization::CombinedArchiving>()),
      driver(std::make_shared<SocketNetworkTransportEventDriver>())
{
    // The node registers the protocol errors before anything else; the same
    // order here keeps the type indexes of both ends equal.
    archiving->add(Protocol::makeExceptionArchiving());
    for (auto& strategy : settings.archivingStrategies)
        archiving->add(std::move(strategy));
}

TestMaster::~TestMaster()
{
    disconnect();
}

bool TestMaster::connect(Ports ports)
{
    disconnect();
    auto fresh = std::make_shared<Connection>();
    fresh->driver = driver;

    fresh->notificationTransport = std::make_shared<ReceiveOnlyNetworkTransport>(notificationPort, callTimeout);
    fresh->notificationExecutor = std::make_shared<Rpc::Executor>(fresh->notificationTransport, recorder.registry(),
                                                                  std::make_shared<ImmediateQueue>());
    fresh->notificationExecutor->setArchivingStrategy(archiving);
    fresh->notificationExecutor->setTimeout(callTimeout);
    driver->attach(fresh->notificationTransport, fresh->notificationExecutor);

    if (ports == Ports::both) {
        fresh->rpcTransport = std::make_shared<LoopbackConnectNetworkTransport>(rpcPort, callTimeout);
        fresh->endpoint = std::make_shared<Rpc::Endpoint>(fresh->rpcTransport);
        fresh->endpoint->setArchivingStrategy(archiving);
        fresh->endpoint->setTimeout(callTimeout);
        driver->attach(fresh->rpcTransport, fresh->endpoint);
    }

    std::lock_guard lock(connectionMutex);
    connection = std::move(fresh);
    return connection->isConnected();
}

void TestMaster::disconnect()
{
    std::shared_ptr<Connection> closing;
    {
        std::lock_guard lock(connectionMutex);
        closing = std::move(connection);
    }
    // Destroyed outside the lock: aborting the pending calls completes futures
    // whose waiters may ask for the connection.
    closing.reset();
}

bool TestMaster::isConnected() const
{
    std::lock_guard lock(connectionMutex);
    return connection && connection->isConnected();
}

bool TestMaster::isDropped() const
{
    std::lock_guard lock(connectionMutex);
    return !connection
           || (!connection->notificationTransport->isConnected()
               && (!connection->rpcTransport || !connection->rpcTransport->isConnected()));
}

std::shared_ptr<Rpc::Endpoint> TestMaster::currentEndpoint() const
{
    // A connection the node closed would take calls and leave them to time
    // out; they fail at once instead.
    std::lock_guard lock(connectionMutex);
    if (!connection || !connection->rpcTransport || !connection->rpcTransport->isConnected())
        return nullptr;
    return connection->endpoint;
}

Protocol::HandshakeInfo TestMaster::getHandshakeInfo(const std::string& name, const boost::uuids::uuid& identifier)
{
    return call<Protocol::Slave::GetHandshakeInfo>(name, identifier);
}

Protocol::HandshakeInfo TestMaster::handshake()
{
    return getHandshakeInfo(masterName, masterIdentifier);
}

void TestMaster::startProcessingJob(const boost::uuids::uuid& job, const Protocol::JobParameters& parameters)
{
    call<Protocol::Slave::StartProcessingJob>(job, parameters);
}

void TestMaster::stopJob()
{
    call<Protocol::Slave::StopJob>();
}

double TestMaster::getCurrentProgress()
{
    return call<Protocol::Slave::GetCurrentProgress>();
}

std::vector<Protocol::LogMessage> TestMaster::getCurrentLogMessages()
{
    return call<Protocol::Slave::GetCurrentLogMessages>();
}

Protocol::JobDetails TestMaster::getCurrentJobDetails()
{
    return call<Protocol::Slave::GetCurrentJobDetails>();
}

boost::uuids::uuid TestMaster::getIdentifier()
{
    return call<Protocol::Slave::GetIdentifier>();
}

std::int32_t TestMaster::ping(std::int32_t value)
{
    return call<Protocol::Ping>(value);
}

Protocol::NodeInformation TestMaster::getNodeInformation()
{
    return call<Protocol::GetNodeInformation>();
}

} // namespace Distribution::Testing
