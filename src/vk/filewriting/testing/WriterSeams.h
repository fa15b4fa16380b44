#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

// Where the tests reach into the whole-file writer: its steps, its disk and
// the file systems' locks and renames as a test needs them. Each hook runs
// as a TestingHook (vk/base/TestingHook.h): an empty function unsets it, and
// what it throws goes no further.
namespace vk {

// Called before each piece of a copy in place with the bytes copied so far,
// in the writing thread; tests slow, stop or kill a copy midway with it.
// None by default.
using InPlaceCopyHook = std::function<void(std::uint64_t copied)>;
void setInPlaceCopyHookForTesting(InPlaceCopyHook hook);

// Called in the writing thread once the renamed new file's name leads to the
// target, before its folder is synced; tests look at the disk at that moment.
// None by default.
using RenamedHook = std::function<void(const std::filesystem::path& replaced)>;
void setRenamedHookForTesting(RenamedHook hook);

// Called before each wait of a copy in place for its disk (for a range of the
// target written back, and for the final sync) with the bytes written that
// the wait covers, in the writing thread; tests make the disk slow with it.
// A result other than 0 fails the wait with that errno, as a disk, or a file
// system that cannot write back, would. None by default.
using InPlaceCopyDiskHook = std::function<int(std::uint64_t bytes)>;
void setInPlaceCopyDiskHookForTesting(InPlaceCopyDiskHook hook);

// Called before each write of a copy in place into its target, of the zeros
// it grows the file by (`zeros`) and of its new content alike, with the
// offset it writes at, in the writing thread; a result other than 0 fails
// that write with that errno before any of its bytes, as a full disk does.
// None by default.
using InPlaceWriteHook = std::function<int(std::uint64_t at, bool zeros)>;
void setInPlaceWriteHookForTesting(InPlaceWriteHook hook);

// Called in the writing thread where a copy in place that wrote every byte
// looks at its target's name a last time; a result other than 0 fails that
// look with that errno, as a folder on the way made unreadable meanwhile
// does. None by default.
using LastLookHook = std::function<int()>;
void setLastLookHookForTesting(LastLookHook hook);

// The folder that stands for "/var/tmp", in which each user's own aside
// folder is made ("<folder>/kelmiro-<euid>", or one of an unforeseen name), and
// the user's home is passed over, unless `homeFirst`: no test meets the
// host's aside folders. When empty, "/var/tmp", after the user's home.
void setAsideFolderForTesting(const std::filesystem::path& folder, bool homeFirst = false);

// Called in the writing thread once the user's aside folder is open and
// checked, before anything is made, opened or removed in it, with its path;
// tests move a folder on its way at that moment. None by default.
using AsideFolderOpenedHook = std::function<void(const std::filesystem::path& aside)>;
void setAsideFolderOpenedHookForTesting(AsideFolderOpenedHook hook);

// Called in the writing thread before each write of new content made in
// the user's aside folder, with that folder's path; a result other than 0
// fails that write with that errno before any of its bytes, as a full disk
// or the user's disk quota (EDQUOT) does. None by default.
using AsideWriteHook = std::function<int(const std::filesystem::path& aside)>;
void setAsideWriteHookForTesting(AsideWriteHook hook);

// Called in the writing thread where a folder is synced (after a rename into
// it, or a kept copy's), with the folder and whether its whole file system is
// synced instead (a folder the writer may not read); a result other than 0
// fails that sync with that errno, as a disk that fails does. None by
// default.
using FolderSyncHook = std::function<int(const std::filesystem::path& folder, bool wholeFileSystem)>;
void setFolderSyncHookForTesting(FolderSyncHook hook);

// How the process's locks behave, for tests of file systems without working
// locks: `unavailable` as where every lock fails with ENOLCK, `unseen` as on
// a share whose locks other hosts do not see (every lock is granted),
// `refused` as where a lock of an open file fails otherwise (EOPNOTSUPP),
// `conflicting` as if another process held every file locked.
enum class LockingForTesting
{
    real,
    unavailable,
    unseen,
    refused,
    conflicting,
};
void setLockingForTesting(LockingForTesting locking) noexcept;

// Whether the file systems take a rename that refuses to replace an existing
// name; false as on NFS and SMB shares, where a kept copy, and a new file
// put where the target was removed meanwhile, are named by a link.
void setNoReplaceRenameForTesting(bool available) noexcept;

} // namespace vk
