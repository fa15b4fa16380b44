#pragma once

#include "postprocessing/ProcessingStep.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>

namespace Libraries::Devices::Postprocessing {

// A step that needs files and folders: before the job starts it checks that
// the listed files can be read, that the listed folders hold a readable file
// and that the listed output folders can be written (creating them).
class FilesystemAccessStep : public KELMIRO::measurement::postprocessing::ProcessingStep
{
public:
    // Only entries with a nonzero count are checked; the others still travel
    // with the step.
    using PathMap = std::map<boost::filesystem::path, std::uint64_t>;

    // Each check in map order, files first, then readable folders, then
    // writable folders; the first failure propagates as the
    // Libraries::Basics::Exceptions::FilesystemException of its path. A
    // writable folder that does not exist is created with its parents first
    // (code 10 when that fails); folders created before a failure stay.
    void checkPreconditions() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    PathMap readableFiles;
    PathMap readableDirectories;
    PathMap writableDirectories;

protected:
    FilesystemAccessStep() = default;
    FilesystemAccessStep(const FilesystemAccessStep&) = default;
};

} // namespace Libraries::Devices::Postprocessing
