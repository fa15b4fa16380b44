/*
 * Checks the paths a step depends on and carries them in its archive. The three maps go from path
 * to count, and checkPreconditions() walks them in a fixed order and stops at the first exception.
 * Reading must follow the order of writing: base part, files, readable folders, writable folders.
 */
#include "postprocessing/FilesystemAccessStep.h"

#include "basics/FilesystemException.h"
#include "basics/FolderChecks.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"

#include <boost/filesystem/operations.hpp>

namespace Libraries::Devices::Postprocessing {

using Basics::Exceptions::FilesystemException;
using Basics::Exceptions::FilesystemExceptionCode;

void FilesystemAccessStep::checkPreconditions() const
{
    for (const auto& [file, count] : readableFiles)
        if (count != 0)
            Basics::checkFileReadable(file);

    for (const auto& [folder, count] : readableDirectories)
        if (count != 0)
            Basics::checkFolderReadable(folder);

    for (const auto& [folder, count] : writableDirectories) {
        if (count == 0)
            continue;
        try {
            // An empty path cannot be created, so it goes straight to the check below.
            if (!folder.empty() && !boost::filesystem::exists(folder))
                boost::filesystem::create_directories(folder);
        } catch (const boost::filesystem::filesystem_error& error) {
            // An error from exists() lands here too and is reported under the same code, with the
            // cause passed along.
            throw FilesystemException(FilesystemExceptionCode::FolderNotCreated, folder, &error);
        }
        // Runs for new and existing folders alike, since being there does not mean being writable.
        Basics::checkFolderWritable(folder);
    }
}

void FilesystemAccessStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const ProcessingStep&>(*this));
    vk::serialization::write(archiver, readableFiles);
    vk::serialization::write(archiver, readableDirectories);
    vk::serialization::write(archiver, writableDirectories);
}

void FilesystemAccessStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, static_cast<ProcessingStep&>(*this));
    vk::serialization::read(unarchiver, readableFiles);
    vk::serialization::read(unarchiver, readableDirectories);
    vk::serialization::read(unarchiver, writableDirectories);
}

} // namespace Libraries::Devices::Postprocessing
