#pragma once

#include "basics/UserException.h"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>

namespace Libraries::Basics::Exceptions {

// 0 stands for no code: the message then comes from the file-system error.
enum class FilesystemExceptionCode : std::int32_t
{
    None = 0,
    FileNotFound = 1,
    FolderNotFound = 2,
    FileOrFolderNotFound = 3,
    FileWriteProtected = 4,
    FileNotReadable = 5,
    FileNotWritable = 6,
    FileNotCopied = 7,
    FileNotDeleted = 8,
    FileOrFolderNotDeleted = 9,
    FolderNotCreated = 10,
    FolderNotWritable = 11,
    NoUniqueFilename = 12,
    // Another program holds the file's lock.
    FileInUse = 13,
    // Another program changed the file during every copy taken to read it.
    FileChangedWhileRead = 14,
};

// A file or folder that is missing or cannot be used. The message names the
// path (and for a copy the target) in generic form, cut beyond
// KELMIRO::utils::defaultDisplayLength (path() keeps it whole); an attached
// file-system error adds its own text. Copies share the attached error.
class FilesystemException : public UserException<FilesystemExceptionCode>
{
public:
    FilesystemException(FilesystemExceptionCode code, const boost::filesystem::path& path,
                        const boost::filesystem::filesystem_error* error = nullptr);
    // For copy failures: `secondPath` is the target.
    FilesystemException(FilesystemExceptionCode code, const boost::filesystem::path& path,
                        const boost::filesystem::path& secondPath,
                        const boost::filesystem::filesystem_error* error = nullptr);

    const boost::filesystem::path& path() const noexcept { return path_; }
    const boost::filesystem::path& secondPath() const noexcept { return secondPath_; }
    // Null when no error was attached.
    const std::shared_ptr<const boost::filesystem::filesystem_error>& error() const noexcept { return error_; }

private:
    void buildMessage();

    boost::filesystem::path path_;
    boost::filesystem::path secondPath_;
    std::shared_ptr<const boost::filesystem::filesystem_error> error_;
};

} // namespace Libraries::Basics::Exceptions
