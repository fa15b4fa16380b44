/*
 * Saves and restores a slave's job record and supplies the clock reading that its times are
 * counted in. archive and unarchive mirror each other: both go through the same seven fields in
 * the same order, so a change to one needs the matching change in the other. Times are kept as
 * plain int64 nanoseconds, turned into steady-clock time points by writeTime and back by readTime.
 */
#include "distribution/SlaveJobRecord.h"

#include "vk/serialization/PosixTime.h"
#include "vk/serialization/Uuid.h"
#include "vk/serialization/Values.h"

#include <chrono>
#include <mutex>

namespace Distribution {
namespace {

using Clock = std::chrono::steady_clock;

// The time points reuse the steady-clock form: version 0, int64 nanoseconds.
void writeTime(vk::serialization::Archiver& archiver, std::int64_t nanoseconds)
{
    vk::serialization::write(archiver, Clock::time_point(std::chrono::nanoseconds(nanoseconds)));
}

std::int64_t readTime(vk::serialization::Unarchiver& unarchiver)
{
    const auto time = vk::serialization::read<Clock::time_point>(unarchiver);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

} // namespace

SlaveJobRecord::SlaveJobRecord() = default;

SlaveJobRecord::SlaveJobRecord(const boost::uuids::uuid& identifier, Protocol::JobParameters parameters)
    : identifier(identifier), parameters(std::move(parameters))
{
}

std::int64_t SlaveJobRecord::now() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void SlaveJobRecord::archive(vk::serialization::Archiver& archiver) const
{
    // Exclusive even though archive only reads: the log list cannot change while it is written, as
    // long as its writers take the same lock.
    const std::unique_lock guard(lock);
    vk::serialization::write(archiver, identifier);
    vk::serialization::write(archiver, parameters);
    vk::serialization::write(archiver, state.load());
    writeTime(archiver, stateChangedAt.load());
    vk::serialization::write(archiver, progress.load());
    writeTime(archiver, progressSentAt.load());
    vk::serialization::write(archiver, logMessages);
}

void SlaveJobRecord::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    const std::unique_lock guard(lock);
    // Fields are stored as they are read, so an exception midway leaves the earlier ones already
    // replaced.
    vk::serialization::read(unarchiver, identifier);
    vk::serialization::read(unarchiver, parameters);
    state.store(vk::serialization::read<Protocol::JobState>(unarchiver));
    stateChangedAt.store(readTime(unarchiver));
    progress.store(vk::serialization::read<double>(unarchiver));
    progressSentAt.store(readTime(unarchiver));
    vk::serialization::read(unarchiver, logMessages);
}

} // namespace Distribution
