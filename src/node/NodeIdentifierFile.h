#pragma once

#include "vk/base/RegularFileOpening.h"

#include <boost/uuid/uuid.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The node identifier file of a data folder, held under an exclusive lock by
// the node that runs under its identifier: a second node on the same data
// folder cannot take it, and two nodes starting together on a fresh folder
// cannot both write it. The lock goes with the object (or the process).
class NodeIdentifierFile
{
public:
    // Takes the exclusive lock of the open file without waiting: 0, or the
    // error of flock(2).
    using Locking = std::function<int(int descriptor)>;
    static int lockWithoutWaiting(int descriptor);

    struct Claim
    {
        // Set when the file names the node: locked, or on a file system that
        // could not lock it (see lockFailure).
        std::unique_ptr<NodeIdentifierFile> file;
        // Another process holds the lock: the file is not the node's.
        bool inUse = false;
        // Otherwise why the file could not be had: the system's reason, or
        // that it is not a regular file, is a symbolic link or has other hard
        // links.
        std::string failure;
        // With a file: why it could not be locked (the system's reason); a
        // second node on the folder is then not kept out.
        std::string lockFailure;
    };

    // Creates the folder and an empty file when they are missing and takes
    // the lock without waiting. A symbolic link in the file's place is
    // refused, never followed: what it points at is not the node's to write.
    // So is a file with other hard links: it is another file's content too.
    static Claim claim(const std::filesystem::path& folder, const std::filesystem::path& file,
                       const Locking& lock = &NodeIdentifierFile::lockWithoutWaiting);

    ~NodeIdentifierFile();
    NodeIdentifierFile(const NodeIdentifierFile&) = delete;
    NodeIdentifierFile& operator=(const NodeIdentifierFile&) = delete;

    // The identifier the file starts with; none when it holds none.
    std::optional<boost::uuids::uuid> read() const;
    // Replaces the content by the identifier's 36 characters. Empty when
    // that succeeded, else the system's reason.
    std::string write(const boost::uuids::uuid& identifier);

private:
    NodeIdentifierFile(vk::FileDescriptor descriptor, std::string readOnlyReason);

    vk::FileDescriptor descriptor;
    // Why the file could be opened for reading only; empty when writable.
    std::string readOnlyReason;
};

// The identifier a file starts with, read without taking the lock; none when
// the file is missing, is not a regular file (a symbolic link included), has
// other hard links, cannot be read or holds none.
// White space before and between the characters is skipped, digits of either
// case are taken, and what follows the 36th character is ignored.
std::optional<boost::uuids::uuid> readNodeIdentifierFile(const std::filesystem::path& file);
