#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vk::detail {

// What a file of a write of a target is, by the end of its name: a new file
// being written (".tmp"), or the whole new content kept while it is copied
// over the target in place (".kept").
enum class WriteFileKind
{
    newContent,
    keptContent,
};

// The names the writes of one target give their files. Each carries the
// target's identity, a hash of its folder's device and inode and its name,
// so that in a shared folder ("/var/tmp") a write never takes the files of
// another target of the same name for its own:
// ".<name>.<16 hex identity>.<slot>.tmp" in one of 16 numbered slots, so
// that a write finds the leftovers of killed writes without listing the
// folder. Anyone can make a file under such a name, so where every slot is
// taken, a write takes an unpredictable name instead:
// ".<name>.<16 hex identity>.<16 hex random>.tmp".
class WriteFileNames
{
public:
    WriteFileNames() = default;
    WriteFileNames(const struct stat& folder, const std::filesystem::path& targetName);

    std::filesystem::path slot(const std::filesystem::path& home, unsigned number, WriteFileKind kind) const;
    std::filesystem::path unpredictable(const std::filesystem::path& home, WriteFileKind kind) const;
    bool isUnpredictable(const std::string& name, WriteFileKind kind) const;
    // The name of a write's `attempt`-th try: the numbered ones first, then
    // unpredictable ones; empty where no random number can be had.
    std::filesystem::path candidate(const std::filesystem::path& home, unsigned attempt, WriteFileKind kind) const;
    // The numbered names earlier versions of the writer gave the files of
    // the target's writes: ".<name>.<8 hex>.tmp", the hex the identity
    // folded to 28 bits and the slot.
    std::filesystem::path earlierSlot(const std::filesystem::path& home, unsigned number, WriteFileKind kind) const;

    static constexpr unsigned slots = 16;
    static constexpr unsigned attempts = slots + 64;

private:
    std::string shortenedName;
    std::uint64_t identity = 0;
};

// The steps below take a file's path, and an open folder: where it is one
// (not AT_FDCWD), the step acts on the path's last name in that folder, so
// that it acts on the folder the write checked whatever its path names by
// now; else on the path itself.
inline std::filesystem::path nameIn(int folder, const std::filesystem::path& path)
{
    return folder == AT_FDCWD ? path : path.filename();
}

// Creates the new file of a write in `home`, open for reading and writing
// and locked (where the file system locks): the first free slot, or an
// unpredictable name. Its mode is `mode` less the umask. The descriptor, or
// -1 with errno set; a file it made and could not lock is removed again.
int createNewFile(const WriteFileNames& names, const std::filesystem::path& home, mode_t mode,
                  std::filesystem::path& created, int folder = AT_FDCWD);

// Gives the complete new content open at `descriptor` (named `current`) a
// second name of kind keptContent that no other write can take over: never
// onto an existing name. The kept name, its folder synced; or empty with
// errno set (ESTALE where `current` no longer names that file).
std::filesystem::path keepNewContent(const WriteFileNames& names, const std::filesystem::path& current,
                                     int descriptor, int folder = AT_FDCWD);

// Removes the files of `kind` that writes of the target left in `homes`:
// those no process holds (a writer locks its files until it is done), and
// only the process's own user's, never another user's, root included. Tells
// the report set by reportRemovedTemporaryFilesTo. It looks under the
// numbered names, and those of earlier versions. Only where every numbered
// name is taken may an earlier write have taken an unpredictable one: then
// it lists the folder. A leftover under an unpredictable name whose numbered
// names were freed meanwhile by others than a clean-up (a live writer done,
// another user removing their files) stays until they are all taken again.
// Earlier versions' unpredictable names do not tell their target: they stay.
void removeLeftFiles(const WriteFileNames& names, const std::vector<std::filesystem::path>& homes,
                     WriteFileKind kind);

// The reason of a write whose new file another writer removed or replaced
// under its name: one whose locks this process does not see (a share without
// a lock service, another host).
std::error_code newFileTakenError();

// Removes `path` if it still names the file open at `descriptor`: another
// writer whose locks this process does not see may have put a file of its own
// under the name. 0, or the errno.
int removeIfSameFile(const std::filesystem::path& path, int descriptor, int folder = AT_FDCWD) noexcept;

// Gives the file open at `descriptor`, named `from`, the name `to`, which
// must not exist, also on file systems whose rename cannot refuse to replace
// (NFS, SMB shares). 0, EEXIST where it does, ESTALE where another writer's
// file took either name meanwhile, or another errno.
int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, int descriptor,
                           int folder = AT_FDCWD);

// Whether `path` names the file open at `descriptor`.
bool namesSameFile(const std::filesystem::path& path, int descriptor, int folder = AT_FDCWD) noexcept;

// 0 or the errno.
int syncFolder(const std::filesystem::path& folder) noexcept;

} // namespace vk::detail
