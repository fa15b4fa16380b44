#pragma once

#include "distribution/ProtocolRecords.h"

#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <shared_mutex>

namespace Distribution {

// The slave's record of its current job (the slave names it
// Distribution::Slave::JobRecord). The four atomics let progress queries read
// without the lock; `lock` guards `logMessages` and is held exclusively while
// the record is saved or restored.
//
// Archived form (saved node state), a versioned object of version 1:
// identifier, parameters, state, stateChangedAt, progress, progressSentAt,
// logMessages. The time points travel unchanged, which holds only because a
// saved state is restored within the same process.
struct SlaveJobRecord
{
    // A fresh record: state recorded, changed now, no progress, never sent.
    SlaveJobRecord();
    SlaveJobRecord(const boost::uuids::uuid& identifier, Protocol::JobParameters parameters);

    SlaveJobRecord(const SlaveJobRecord&) = delete;
    SlaveJobRecord& operator=(const SlaveJobRecord&) = delete;

    // Steady-clock nanoseconds, the unit of every time of the slave.
    static std::int64_t now() noexcept;

    boost::uuids::uuid identifier{};
    Protocol::JobParameters parameters;
    std::atomic<Protocol::JobState> state{Protocol::JobState::recorded};
    std::atomic<std::int64_t> stateChangedAt{now()};
    std::atomic<double> progress{0.0};
    std::atomic<std::int64_t> progressSentAt{0};
    mutable std::shared_mutex lock;
    std::list<Protocol::LogMessage> logMessages;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

} // namespace Distribution
