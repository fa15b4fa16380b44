/*
 * Writes and reads the principal facts of a measurement one after another; both directions must
 * keep the same order, because the fields carry no names. The date and time form a nested object
 * with its own version, handled by a pair of static helpers.
 */
#include "vk/measurement/PrincipalMetadata.h"

#include "vk/serialization/Values.h"

namespace vk::measurement::metadata {

void PrincipalMetadata::archive(vk::serialization::Archiver& archiver) const
{
    archiver.writeWString(name);
    writeDateTime(archiver, dateTime);
    vk::serialization::write(archiver, kind);
}

void PrincipalMetadata::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    name = unarchiver.readWString();
    dateTime = readDateTime(unarchiver);
    vk::serialization::read(unarchiver, kind);
}

void PrincipalMetadata::writeDateTime(vk::serialization::Archiver& archiver, DateTime dateTime)
{
    // The start returned here is needed by endObject to close the object after the tick count.
    const std::uint64_t start = archiver.writeVersion(0);
    archiver.writeInt64(dateTime.time_since_epoch().count());
    archiver.endObject(start);
}

DateTime PrincipalMetadata::readDateTime(vk::serialization::Unarchiver& unarchiver)
{
    unarchiver.readVersion(0);
    // Taken after the version has been read and before the ticks, so the order of these calls
    // matters.
    const std::uint64_t start = unarchiver.byteCount();
    const DateTime dateTime{DateTime::duration(unarchiver.readInt64())};
    unarchiver.endObject(start);
    return dateTime;
}

} // namespace vk::measurement::metadata
