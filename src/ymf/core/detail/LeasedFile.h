#pragma once

#include "ymf/core/detail/CopyRoom.h"
#include "ymf/core/detail/FileExtents.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ymf::detail {

// The file itself, until another program asks to change it; then its copy,
// taken into room reserved at the open, or found at the break, while that
// program waits. A file leased without room takes the room it finds at the
// break, or lets go without a copy.
class LeasedFile
{
public:
    LeasedFile(int original, std::string path, std::uint64_t size, std::vector<Extent> extents, Room reserved);
    ~LeasedFile();
    LeasedFile(const LeasedFile&) = delete;
    LeasedFile& operator=(const LeasedFile&) = delete;

    // Runs on the lease's watcher, or on a reader that found the lease
    // breaking before the watcher had the copy.
    void copyBeforeItChanges() noexcept;

    // The original's bytes only count where the lease held all through their
    // read: while a break waits for its answer the kernel tells F_UNLCK, as
    // it does once the lease has lapsed. Then they come from the copy, or
    // not at all.
    int read(std::uint64_t offset, std::size_t count, char* into) noexcept;

    const int original;
    const std::string path;
    const std::uint64_t size;
    // The original's data, as reserved: the same while the lease holds.
    const std::vector<Extent> extents;

private:
    void copyWhileLocked() noexcept;

    std::mutex mutex;
    // Guarded by `mutex`.
    Room reserved;
    int copy = -1;
    int lost = 0;
};

} // namespace ymf::detail
