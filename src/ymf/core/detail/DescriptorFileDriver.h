#pragma once

#include "vk/base/FileDescriptor.h"

#include <hdf5.h>

#include <functional>
#include <memory>

// HDF5's POSIX driver (sec2) does its own open(2) of a file name, which
// waits for ever on a FIFO and cannot be told O_CLOEXEC. This driver does
// sec2's reads, writes, locks and extensions on a descriptor the caller has
// opened and checked already, so HDF5 opens nothing by name.
namespace ymf::detail {

// Opens `file` for the library as H5FDopen opens `name` with `flags`
// (H5F_ACC_*): the descriptor must be open as those flags say. The open file
// takes the descriptor over and closes it; where the open fails, `file`
// keeps it. `name` is for the library's messages only.
H5FD_t* openDescriptorFile(vk::FileDescriptor& file, const char* name, unsigned flags, haddr_t maxaddr);

// A descriptor another owner holds and closes, and may replace while the
// file is open (a whole-file writer moves its new file on to another place
// for room): every call reads and writes the one it hands out then. Writes
// and extensions go through the owner, which takes their room.
class HeldDescriptor
{
public:
    virtual ~HeldDescriptor() = default;

    virtual int descriptor() const noexcept = 0;

    // Runs `write(descriptor)`, which writes what is left of `size` bytes at
    // `address` and keeps track of what it wrote, so it can be run again on
    // another descriptor. 0, or the errno the write fails with.
    virtual int write(haddr_t address, size_t size, const std::function<int(int descriptor)>& write) noexcept = 0;

    // Before the file is extended by `bytes` from its end at `end`: 0, or
    // the errno the extension fails with.
    virtual int keepRoomFor(haddr_t end, haddr_t bytes) noexcept = 0;
};

// Opens the file of `held` for the library as openDescriptorFile does, less
// the locks, which are the owner's: H5F_ACC_TRUNC empties it. `name` is for
// the library's messages only.
H5FD_t* openHeldDescriptorFile(std::shared_ptr<HeldDescriptor> held, const char* name, unsigned flags,
                               haddr_t maxaddr);

} // namespace ymf::detail
