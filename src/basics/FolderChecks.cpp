#include "basics/FolderChecks.h"

#include "basics/FilesystemException.h"
#include "basics/PathForms.h"

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <fstream>

namespace Libraries::Basics {

using Exceptions::FilesystemException;
using Exceptions::FilesystemExceptionCode;

void checkFileReadable(const boost::filesystem::path& file)
{
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(file, error);
    if (error || status.type() == boost::filesystem::file_not_found)
        throw FilesystemException(FilesystemExceptionCode::FileNotFound, file);

    // Only regular files count: a folder cannot be read as a file, and
    // opening a FIFO for reading would block until a writer appears.
    if (status.type() != boost::filesystem::regular_file)
        throw FilesystemException(FilesystemExceptionCode::FileNotReadable, file);

    std::ifstream stream(file.native(), std::ios::in | std::ios::binary);
    if (!stream.is_open() || stream.fail())
        throw FilesystemException(FilesystemExceptionCode::FileNotReadable, file);
}

bool folderHasReadableFile(const boost::filesystem::path& folder)
{
    boost::system::error_code statusError;
    const boost::filesystem::file_status status = boost::filesystem::status(folder, statusError);
    if (statusError || status.type() == boost::filesystem::file_not_found)
        throw FilesystemException(FilesystemExceptionCode::FolderNotFound, folder);

    try {
        for (const boost::filesystem::directory_entry& entry : boost::filesystem::directory_iterator(folder)) {
            const boost::filesystem::file_type type = entry.status().type();
            if (type == boost::filesystem::regular_file) {
                checkFileReadable(entry.path());
                return true;
            }
            if (type == boost::filesystem::directory_file && folderHasReadableFile(entry.path()))
                return true;
        }
    } catch (const boost::filesystem::filesystem_error& error) {
        throw FilesystemException(FilesystemExceptionCode::None, folder, &error);
    }
    return false;
}

void checkFolderReadable(const boost::filesystem::path& folder)
{
    if (!folderHasReadableFile(folder))
        throw FilesystemException(FilesystemExceptionCode::FileNotReadable, folder);
}

void checkFolderWritable(const boost::filesystem::path& folder)
{
    // A folder that does not exist yet is judged by the nearest one above it.
    const boost::filesystem::path ancestor = detail::existingAncestor(boost::filesystem::absolute(folder));
    if (ancestor.empty())
        throw FilesystemException(FilesystemExceptionCode::FolderNotFound, folder);

    boost::uuids::random_generator generator;
    const boost::filesystem::path testPath = ancestor / boost::uuids::to_string(generator());

    try {
        boost::filesystem::create_directory(testPath);
        boost::filesystem::remove(testPath);
    } catch (const boost::filesystem::filesystem_error& error) {
        throw FilesystemException(FilesystemExceptionCode::FolderNotWritable, folder, &error);
    }

    bool written = false;
    {
        std::ofstream stream(testPath.native(), std::ios::out | std::ios::trunc);
        stream << "Test";
        // Flushed first, so a write that only fails on its way to the disk counts.
        stream.flush();
        written = stream.is_open() && stream.good();
    }
    boost::system::error_code removeError;
    boost::filesystem::remove(testPath, removeError);
    if (!written || removeError)
        throw FilesystemException(FilesystemExceptionCode::FolderNotWritable, folder);
}

} // namespace Libraries::Basics
