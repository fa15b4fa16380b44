#pragma once

#include "distribution/ProtocolRecords.h"

#include <boost/uuid/uuid.hpp>

#include <string>

namespace Distribution {

// Receives the events of the slave node, on the slave's own threads (the
// announcing thread, the execution thread, the job thread and the node's
// network thread). Held as a non-owning pointer that may be null; never
// deleted through this type.
class SlaveDelegate
{
public:
    virtual void didBeginProcessing(const boost::uuids::uuid& job) = 0;
    virtual void didLogMessage(const boost::uuids::uuid& job, const Protocol::LogMessage& message) = 0;
    virtual void didEndProcessing(const boost::uuids::uuid& job, Protocol::JobFinishType finishType) = 0;
    // address: the sender of the master's answer to an announcement.
    virtual void didDiscoverServer(const std::string& address) = 0;
    // name and identifier as the master gave them in its handshake.
    virtual void didConnectToServer(const std::string& name, const boost::uuids::uuid& master) = 0;
    virtual void didDisconnectFromServer(const std::string& name, const boost::uuids::uuid& master) = 0;
    // The node failed for another reason than a closed connection; the owner
    // is expected to restart it (not from this call's thread).
    virtual void didFail() = 0;
    // Called with false when a master answered but has not connected in time.
    virtual void didFinishDiscoveryAttempt(bool success) = 0;
    // A peer connection broke (with its cause) or hit one of the node's
    // bounds, or the system refused the node something it needs (a port, a
    // descriptor, a job's thread); one line naming the peer, the port or the
    // job, for the operator.
    virtual void didReportConnectionEvent(const std::string& text) = 0;

protected:
    ~SlaveDelegate() = default;
};

} // namespace Distribution
