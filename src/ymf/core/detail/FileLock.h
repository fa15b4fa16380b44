#pragma once

#include "ymf/core/detail/StableFileImage.h"

#include <string>

namespace ymf::detail {

// Takes the lock of the file open at `descriptor`, shared, as HDF5 takes it
// for a file it opens read-only. False, with `failure` set and before
// anything else is taken, where HDF5's locking is on and another program
// holds the lock exclusive: HDF5 would refuse the file, and would only do
// so once its image had been taken.
bool holdTheFileLock(int descriptor, const std::string& path, ImageFailure& failure) noexcept;

} // namespace ymf::detail
