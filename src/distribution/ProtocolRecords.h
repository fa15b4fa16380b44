#pragma once

// The records that travel as arguments and results of the protocol's
// functions and notifications. Their archived forms (versioned objects,
// little-endian) are fixed by what the master reads; the hooks are defined in
// ProtocolRecords.cpp so this header stays light.

#include "vk/serialization/Forward.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace Distribution::Protocol {

// What a job carries. The node's only subclass is the post-processing
// parameters wrapper; subclasses write this base's (empty) object first.
class ProcessingParameters
{
public:
    virtual ~ProcessingParameters() = 0;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

// The value 2 exists on the wire but the node never produces it.
enum class JobState : std::int32_t {
    noJob = 0,
    recorded = 1,
    started = 3,
    running = 4,
    succeeded = 5,
    failed = 6,
    stopping = 7,
    aborted = 8,
};

enum class JobFinishType : std::int32_t {
    succeeded = 0,
    failed = 1,
    aborted = 2,
};

struct JobParameters
{
    // May be empty: a job without parameters.
    std::shared_ptr<ProcessingParameters> parameters;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

struct JobProgress
{
    JobState state = JobState::noJob;
    double progress = 0.0; // fraction in [0, 1]

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

struct LogMessage
{
    // Wall-clock time; travels in whole milliseconds, and not-a-date-time
    // travels as 0.
    boost::posix_time::ptime time;
    // The job handler's levels: 0 information, 1 warning, 2 error, 3 separator.
    std::int32_t level = 0;
    std::wstring text;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    friend bool operator==(const LogMessage&, const LogMessage&) = default;
};

// Node identifier, protocol version, current job identifier (nil without a
// job) and that job's progress.
using HandshakeInfo = std::tuple<boost::uuids::uuid, std::int32_t, boost::uuids::uuid, JobProgress>;

// Job identifier, parameters, progress and log; empty without a current job.
using JobDetails = std::shared_ptr<std::tuple<boost::uuids::uuid, JobParameters, JobProgress, std::vector<LogMessage>>>;

// Host name, protocol version and the names of all registered functions.
using NodeInformation = std::tuple<std::string, std::int32_t, std::vector<std::string>>;

} // namespace Distribution::Protocol
