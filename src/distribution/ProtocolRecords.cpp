/*
 * Writes and reads the fields of the records in wire order. The payload names no fields, so each
 * unarchive must read the same fields in the same order as its archive writes them. The version
 * and the payload size around the fields are not handled here.
 */
#include "distribution/ProtocolRecords.h"

#include "vk/serialization/PosixTime.h"
#include "vk/serialization/Values.h"

namespace Distribution::Protocol {

using vk::serialization::read;
using vk::serialization::write;

// Pure virtual, yet needed: the destructor of each subclass calls it.
ProcessingParameters::~ProcessingParameters() = default;

void ProcessingParameters::archive(vk::serialization::Archiver&) const
{
}

void ProcessingParameters::unarchive(vk::serialization::Unarchiver&, std::int32_t)
{
}

void JobParameters::archive(vk::serialization::Archiver& archiver) const
{
    write(archiver, parameters);
}

void JobParameters::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    read(unarchiver, parameters);
}

void JobProgress::archive(vk::serialization::Archiver& archiver) const
{
    write(archiver, state);
    write(archiver, progress);
}

void JobProgress::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    read(unarchiver, state);
    read(unarchiver, progress);
}

void LogMessage::archive(vk::serialization::Archiver& archiver) const
{
    write(archiver, time);
    write(archiver, level);
    write(archiver, text);
}

void LogMessage::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    read(unarchiver, time);
    read(unarchiver, level);
    read(unarchiver, text);
}

} // namespace Distribution::Protocol
