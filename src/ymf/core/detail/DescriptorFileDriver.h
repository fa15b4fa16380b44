#pragma once

#include "vk/base/FileDescriptor.h"

#include <hdf5.h>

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

} // namespace ymf::detail
