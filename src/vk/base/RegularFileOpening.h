#pragma once

#include "vk/base/FileDescriptor.h"

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace vk {

// Opens a file that belongs to the node's work (a job's source, a job log)
// with the flags of open(2) (O_CLOEXEC and O_NOCTTY added) so that a FIFO or a
// device at the path cannot block the open: the type is checked on an O_PATH
// descriptor, which opens nothing, and only a regular file is then opened as
// the caller's flags say. Without O_CREAT it is reopened through that
// descriptor, so the file opened is the one checked, O_TRUNC included; where
// /proc is not the kernel's (none, or a tmpfs holding files of its names),
// the path is opened non-blocking instead, and kept only if it is the file
// checked, and truncated only then. With
// O_CREAT it is first created exclusively (`mode` applies when it is);
// failing that, the path is opened with O_CREAT, non-blocking, so the kernel
// refuses what it refuses any creating open (another user's file in a shared
// sticky folder under fs.protected_regular: EACCES), and kept only if it is
// the regular file checked; O_TRUNC then truncates it. Either way the open
// waits for a lease held elsewhere (a file server's oplock or delegation) to
// be broken, as any open does. On failure the descriptor is empty and `error`
// holds the open's error, EISDIR for a folder, ELOOP for a link under
// O_NOFOLLOW, ENOTSUP for anything else that is not a regular file (as a
// whole-file write refuses such a target), or EAGAIN where the path was given
// another file between the check and the open.
FileDescriptor openRegularFile(const std::filesystem::path& path, int flags, std::error_code& error,
                               mode_t mode = 0666);

// The same with a relative `path` taken in the open folder `folder`, so that
// every open acts on that folder, whatever its path names by now.
FileDescriptor openRegularFileAt(int folder, const std::filesystem::path& path, int flags, std::error_code& error,
                                 mode_t mode = 0666);

} // namespace vk
