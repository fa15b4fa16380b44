#pragma once

// The notifications a node sends to the master on its notification port.
// Each is sent as a call whose transaction number is all ones (no answer);
// the wire name is the tag's name. The first two arguments are always the
// node identifier and the job identifier.

#include "distribution/ProtocolRecords.h"
#include "distribution/RpcFunction.h"
#include "vk/serialization/Uuid.h"
#include "vk/serialization/Values.h"

#include <cstdint>
#include <string>

namespace Distribution::Protocol::Notifications {

struct JobCannotBegin : Rpc::Function<void(const boost::uuids::uuid&, const boost::uuids::uuid&)>
{
    std::string name() const override { return "JobCannotBegin"; }
};

// Host name and RPC port of the node; the 16-bit port travels in 32 bits.
struct JobDidBegin
    : Rpc::Function<void(const boost::uuids::uuid&, const boost::uuids::uuid&, const std::string&, std::uint32_t)>
{
    std::string name() const override { return "JobDidBegin"; }
};

// The message's 0-based position in the job's log, then the message.
struct JobDidLogMessage
    : Rpc::Function<void(const boost::uuids::uuid&, const boost::uuids::uuid&, std::uint64_t, const LogMessage&)>
{
    std::string name() const override { return "JobDidLogMessage"; }
};

struct JobProgressDidChange : Rpc::Function<void(const boost::uuids::uuid&, const boost::uuids::uuid&, double)>
{
    std::string name() const override { return "JobProgressDidChange"; }
};

struct JobDidFinish : Rpc::Function<void(const boost::uuids::uuid&, const boost::uuids::uuid&, JobFinishType)>
{
    std::string name() const override { return "JobDidFinish"; }
};

} // namespace Distribution::Protocol::Notifications
