#pragma once

#include <boost/filesystem/path.hpp>

// The access checks a step runs before it starts. Each failure is a
// Libraries::Basics::Exceptions::FilesystemException with the code named; one
// the system reported carries its error, so the message gives the system's
// reason (too many open files, a full disk).

namespace Libraries::Basics {

// Code 1 when nothing is there or its status cannot be read; code 5 when it
// is not a regular file or cannot be opened for reading.
void checkFileReadable(const boost::filesystem::path& file);

// True when the folder or one below it holds a regular file; the first file
// met must be readable (codes 1 and 5 naming it). Code 2 when the folder is
// missing; a file-system error while walking is code 0 with the folder.
bool folderHasReadableFile(const boost::filesystem::path& folder);

// As folderHasReadableFile; code 5 naming the folder when it holds no file.
void checkFolderReadable(const boost::filesystem::path& folder);

// Creates and removes a test folder and a test file in the folder, or in its
// nearest existing ancestor when the folder does not exist yet; nothing is
// left behind. Code 2 when no element of the path exists or when the path is
// relative and there is no current folder, code 11 when the test fails.
void checkFolderWritable(const boost::filesystem::path& folder);

} // namespace Libraries::Basics
