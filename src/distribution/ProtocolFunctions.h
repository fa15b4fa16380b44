#pragma once

// The functions a node serves over RPC. Each tag's signature fixes the
// argument and result types that travel, name() the wire name. The encodings
// of the signature types come with this header.

#include "distribution/ProtocolRecords.h"
#include "distribution/RpcFunction.h"
#include "vk/serialization/Uuid.h"
#include "vk/serialization/Values.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Distribution::Protocol {

namespace Slave {

// The wire names carry the prefix "Slave", the tag names do not.

// Master name and identifier -> handshake information.
struct GetHandshakeInfo : Rpc::Function<HandshakeInfo(const std::string&, const boost::uuids::uuid&)>
{
    std::string name() const override { return "SlaveGetHandshakeInfo"; }
};

// Job identifier and parameters. Answers ErrorAlreadyProcessing or
// ErrorMissingProcessingHandler when the job cannot start.
struct StartProcessingJob : Rpc::Function<void(const boost::uuids::uuid&, const JobParameters&)>
{
    std::string name() const override { return "SlaveStartProcessingJob"; }
};

struct StopJob : Rpc::Function<void()>
{
    std::string name() const override { return "SlaveStopJob"; }
};

struct GetCurrentProgress : Rpc::Function<double()>
{
    std::string name() const override { return "SlaveGetCurrentProgress"; }
};

struct GetCurrentLogMessages : Rpc::Function<std::vector<LogMessage>()>
{
    std::string name() const override { return "SlaveGetCurrentLogMessages"; }
};

struct GetCurrentJobDetails : Rpc::Function<JobDetails()>
{
    std::string name() const override { return "SlaveGetCurrentJobDetails"; }
};

struct GetIdentifier : Rpc::Function<boost::uuids::uuid()>
{
    std::string name() const override { return "SlaveGetIdentifier"; }
};

} // namespace Slave

// Served by every node.

// Answers its argument.
struct Ping : Rpc::Function<std::int32_t(std::int32_t)>
{
    std::string name() const override { return "Ping"; }
};

struct GetNodeInformation : Rpc::Function<NodeInformation()>
{
    std::string name() const override { return "GetNodeInformation"; }
};

} // namespace Distribution::Protocol
