#include "basics/FolderChecks.h"

#include "basics/FilesystemException.h"
#include "basics/PathForms.h"
#include "vk/base/RegularFileReading.h"

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Libraries::Basics {

using Exceptions::FilesystemException;
using Exceptions::FilesystemExceptionCode;

namespace {

// The system's reason for a failed call, attached to the check's exception so
// that its message says why (a full disk, too many open files).
boost::filesystem::filesystem_error systemReason(const char* operation, const boost::filesystem::path& path, int error)
{
    return boost::filesystem::filesystem_error(operation, path,
                                               boost::system::error_code(error, boost::system::system_category()));
}

boost::filesystem::filesystem_error systemReason(const char* operation, const boost::filesystem::path& path,
                                                 const boost::system::error_code& error)
{
    return boost::filesystem::filesystem_error(operation, path, error);
}

// Writes the whole text; the errno of the first failure, 0 when all went out.
int writeAll(int handle, const char* text, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(handle, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

} // namespace

void checkFileReadable(const boost::filesystem::path& file)
{
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(file, error);
    if (error) {
        const auto reason = systemReason("status", file, error);
        throw FilesystemException(FilesystemExceptionCode::FileNotFound, file, &reason);
    }
    if (status.type() == boost::filesystem::file_not_found)
        throw FilesystemException(FilesystemExceptionCode::FileNotFound, file);

    // Only regular files count: a folder cannot be read as a file, and
    // opening a FIFO for reading would block until a writer appears. The
    // open does not wait, whatever the path names by now, and the error says
    // what it is.
    std::error_code openError;
    if (!vk::openFileForReading(file.native(), openError)) {
        const auto reason = systemReason("open", file, boost::system::error_code(openError));
        throw FilesystemException(FilesystemExceptionCode::FileNotReadable, file, &reason);
    }
}

bool folderHasReadableFile(const boost::filesystem::path& folder)
{
    boost::system::error_code statusError;
    const boost::filesystem::file_status status = boost::filesystem::status(folder, statusError);
    if (statusError) {
        const auto reason = systemReason("status", folder, statusError);
        throw FilesystemException(FilesystemExceptionCode::FolderNotFound, folder, &reason);
    }
    if (status.type() == boost::filesystem::file_not_found)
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
    boost::filesystem::path absolute;
    try {
        absolute = detail::absolutePath(folder);
    } catch (const boost::filesystem::filesystem_error& error) {
        throw FilesystemException(FilesystemExceptionCode::FolderNotFound, folder, &error);
    }
    // A folder that does not exist yet is judged by the nearest one above it.
    const boost::filesystem::path ancestor = detail::existingAncestor(absolute);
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

    // Written and closed, so that a write that only fails on its way to the
    // disk counts.
    int writeError = 0;
    const int handle = ::open(testPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (handle < 0) {
        writeError = errno;
    } else {
        static constexpr char text[] = "Test";
        writeError = writeAll(handle, text, sizeof text - 1);
        if (::close(handle) != 0 && errno != EINTR && writeError == 0)
            writeError = errno;
    }
    boost::system::error_code removeError;
    boost::filesystem::remove(testPath, removeError);
    if (writeError != 0) {
        const auto reason = systemReason("write", testPath, writeError);
        throw FilesystemException(FilesystemExceptionCode::FolderNotWritable, folder, &reason);
    }
    if (removeError) {
        const auto reason = systemReason("remove", testPath, removeError);
        throw FilesystemException(FilesystemExceptionCode::FolderNotWritable, folder, &reason);
    }
}

} // namespace Libraries::Basics
