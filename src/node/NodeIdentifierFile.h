#pragma once

#include "vk/base/RegularFileOpening.h"

#include <boost/uuid/uuid.hpp>

#include <filesystem>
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
    struct Claim
    {
        // Set when the lock was taken.
        std::unique_ptr<NodeIdentifierFile> file;
        // Another process holds the lock.
        bool inUse = false;
        // Otherwise why the file could not be had: the system's reason, or
        // that it is not a regular file.
        std::string failure;
    };

    // Creates the folder and an empty file when they are missing and takes
    // the lock without waiting.
    static Claim claim(const std::filesystem::path& folder, const std::filesystem::path& file);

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
// the file is missing, is not a regular file, cannot be read or holds none.
// White space before and between the characters is skipped, digits of either
// case are taken, and what follows the 36th character is ignored.
std::optional<boost::uuids::uuid> readNodeIdentifierFile(const std::filesystem::path& file);
