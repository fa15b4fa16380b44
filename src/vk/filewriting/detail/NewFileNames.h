#pragma once

#include "vk/filewriting/detail/LastingIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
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
// target's identity, a hash of its folder's inode and its name, so that a
// write never takes the files of another target of the same name in another
// folder for its own. The device number is not part of it: a disk that
// comes back under another number still finds the files of its targets'
// writes, and those of another disk's target of the same folder inode and
// name are told apart by what a kept copy's note records (removeKeptCopies).
// ".<name>.<16 hex identity>.<slot>.tmp" in one of 16 numbered slots, so
// that a write finds the leftovers of killed writes without listing the
// folder. Anyone can make a file under such a name in a shared folder, so
// where every slot is taken, a write takes an unpredictable name instead,
// ".<name>.<16 hex identity>.<16 hex random>.tmp", and notes it in the
// user's aside folder, where the next write finds it again.
class WriteFileNames
{
public:
    WriteFileNames() = default;
    WriteFileNames(const struct stat& folder, const std::filesystem::path& targetName);

    std::filesystem::path slot(const std::filesystem::path& home, unsigned number, WriteFileKind kind) const;
    std::filesystem::path unpredictable(const std::filesystem::path& home, WriteFileKind kind) const;
    // The name of a write's `attempt`-th try: the numbered ones first, then
    // unpredictable ones; empty where no random number can be had.
    std::filesystem::path candidate(const std::filesystem::path& home, unsigned attempt, WriteFileKind kind) const;
    // The numbered names earlier versions of the writer gave the files of
    // the target's writes, whose identity hashed the folder's device number
    // too: ".<name>.<16 hex>.<slot>.<kind>" (previousSlot), and before that
    // ".<name>.<8 hex>.<kind>", the hex that identity folded to 28 bits and
    // the slot (earlierSlot).
    std::filesystem::path previousSlot(const std::filesystem::path& home, unsigned number, WriteFileKind kind) const;
    std::filesystem::path earlierSlot(const std::filesystem::path& home, unsigned number, WriteFileKind kind) const;
    // The name, in the aside folder, of the `number`-th note of the files
    // of `kind` of the target's writes.
    std::string note(unsigned number, WriteFileKind kind) const;

    static constexpr unsigned slots = 16;
    static constexpr unsigned attempts = slots + 64;
    // Notes of each kind a target's writes may hold at once: its live writes
    // and the kept copies that stay.
    static constexpr unsigned notes = 64;

private:
    std::filesystem::path slotUnder(std::uint64_t anIdentity, const std::filesystem::path& home, unsigned number,
                                    WriteFileKind kind) const;

    std::string shortenedName;
    std::uint64_t identity = 0;
    std::uint64_t previousIdentity = 0;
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
// unpredictable name, noted in the user's aside folder. Its mode is `mode`
// less the umask. The descriptor, or -1 with errno set; a file it made and
// could not lock is removed again.
int createNewFile(const WriteFileNames& names, const std::filesystem::path& home, mode_t mode,
                  std::filesystem::path& created, int folder = AT_FDCWD);

// Gives the complete new content open at `descriptor` (named `current`) a
// second name of kind keptContent that no other write can take over: never
// onto an existing name. Notes, in the user's aside folder, the kept copy and
// `target`, the lasting identity of the file it is the content of, which
// alone lets a later write remove it. The kept name, its folder and the note
// synced; or empty with errno set (ESTALE where `current` no longer names
// that file). A copy whose note cannot be made (the aside folder cannot be
// had) is kept all the same: it stays until removed by hand.
std::filesystem::path keepNewContent(const WriteFileNames& names, const std::filesystem::path& current,
                                     int descriptor, const std::optional<LastingIdentity>& target,
                                     int folder = AT_FDCWD);

// Removes the new files that writes of the target left in `homes`: those no
// process holds (a writer locks its files until it is done), and only the
// process's own user's, never another user's, root included. Tells the
// report set by reportRemovedTemporaryFilesTo. It looks under the numbered
// names, those of earlier versions (in the target's folder and in the
// shared aside folder, "/var/tmp", where they made them), and the
// unpredictable names the user's aside folder notes: it lists no folder.
void removeLeftFiles(const WriteFileNames& names, const std::vector<std::filesystem::path>& homes);

// After a write completed the file `completed` identifies, once its content
// and name are on the disk: removes the copies earlier writes kept of that
// file, those whose note records it, that belong to the user and that no
// process holds. A kept copy whose note records another file (a disk used in
// the same slot, a file replaced since), or which has no note that can be
// read (made by an earlier version, or where the aside folder could not be
// had), stays, and the report set by reportKeptCopiesLeftTo names it. None
// where the completed file cannot be identified (it was created anew).
void removeKeptCopies(const WriteFileNames& names, const std::vector<std::filesystem::path>& homes,
                      const std::optional<LastingIdentity>& completed);

// Removes the notes of `kind` that record `file`: a write that removed its
// own file through the folder it opened, whose path may lead elsewhere by
// now.
void forgetNotesOf(const WriteFileNames& names, WriteFileKind kind, const LastingIdentity& file);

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

// Puts what was renamed or made in `folder` on the disk: the folder open at
// `opened` where that is given (the one the caller renamed in, an O_PATH
// descriptor will do), else the one its path names. Where the folder cannot
// be opened for reading (a folder the process may write but not read, mode
// 0300), its file system is synced as a whole through `fileInIt`, a
// descriptor of a file in it (-1: none). 0, or the errno of the failure,
// whichever step failed: the caller's rename is not durable then.
int syncFolder(const std::filesystem::path& folder, int fileInIt, int opened = -1) noexcept;

} // namespace vk::detail
