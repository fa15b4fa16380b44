#pragma once

#include "vk/filewriting/testing/WriterSeams.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace vk::detail {

// A lock of the whole file that belongs to the open file, not the process:
// it does not conflict with the flock HDF5 takes on a file it opens by name,
// and closing another descriptor of the process does not release it. A
// writer holds one on its new file until the file is in place. 0 or the
// errno (ENOLCK where the file system keeps no locks).
int lockOpenFile(int descriptor, short type) noexcept;

// Takes the flock of `descriptor` (exclusive, or shared: readers do not block
// it, a program writing the file does), waiting at most `wait`. 0, the
// errno, EWOULDBLOCK when another program still holds the file, or ECANCELED
// once `stopRequested` says so. A file system without locks has none to
// take: 0 there, and the write goes on unguarded, as every writer there does.
int waitForFileLock(int descriptor, bool exclusive, std::chrono::milliseconds wait,
                    const std::function<bool()>& stopRequested) noexcept;

// Who holds a lock on the file of `descriptor`, as the system's lock table
// tells it: "process 1234, h5edit"; empty where it does not say.
std::wstring lockHolderOf(int descriptor);

// For the tests of writers whose locks do not work, or that do not see each
// other's (two hosts on a share mounted without a lock service).
LockingForTesting currentLocking() noexcept;

} // namespace vk::detail
