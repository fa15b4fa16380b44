#pragma once

#include "vk/filewriting/FileWriteError.h"
#include "vk/filewriting/WholeFileOptions.h"

#include <sys/types.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace vk {

namespace detail {
struct AsideRoom;
struct FileAside;
}

// Writes a file whole: `write` fills a new hidden file
// (".<name>.<identity>.<number>.tmp": a folder scan takes it for no material), which
// replaces the target once every byte is written, synced to the disk and the
// file closed. A failure, or a process killed midway, leaves the target as it
// was, except while the final copy in place described below runs. A failure
// removes the new file; a failed system call throws FileWriteError naming the
// target, and that wins over whatever `write` threw in reaction to the failed
// stream. Other exceptions of `write` pass through. A target that is a
// symbolic link is replaced where the link points (made there when missing),
// so the link stays; one that is a folder, a device or a pipe is refused, as
// are links that lead to each other. Links are followed by the kernel, so a
// link it does not follow for this process (fs.protected_symlinks: another
// user's link in a shared sticky folder) refuses the write before any work,
// naming the target and saying why. A whole write is a creating write: a
// file the kernel refuses a creating open of (fs.protected_regular: another
// user's file in a shared sticky folder) is refused alike, whatever the way.
//
// Where a rename keeps what the old file had (owner, group, access ACL,
// extended attributes and the flags its owner gave it, its only link), the
// new file is made beside the target, given all that once complete, and
// renamed over it; the folder is synced after. The rename waits, as the
// copy below does, for a program that holds the file's flock exclusively
// (HDF5 writing it); readers do not hold it up. It publishes only the
// writer's own file: where another writer whose locks it did not see took
// the new file's name, the write fails and the target stays as it was.
// Where a rename would not keep what the file had (the process may not
// create or rename in the folder, the file has other links, or its owner,
// group, attributes or flags cannot be carried over, such as data through
// the journal without the right to give it), the new content is made
// complete aside (beside the target when the folder allows, else in the
// user's own aside folder under its state home, else in "/var/tmp", 0700,
// which a reboot does not empty and in which no other user can name a file;
// detail/AsideFolder.h): in the first of those places with room to spare,
// its room taken as it is written, and moved on to the next place with room
// where the one it is in runs out (ENOSPC, EDQUOT); where no place has room
// the write is refused (FileWriteError::withoutRoomAside) with the target as
// it was. The complete content is then copied over the
// target in place. That copy holds the target's flock for its whole length,
// and takes the disk the new content needs before it overwrites the first
// byte (a reservation, or where a copy-on-write file system cannot guarantee
// room that way, a look at the free space), so a disk too full refuses it
// while the old file is whole. Once it has begun the target is at risk: the
// new content is first given a name of its own, ".<name>.<identity>.<number>.kept",
// never one another write holds, synced with its folder, and noted in the
// aside folder with what identifies the target for good (its file system's
// UUID or lasting f_fsid, its inode and generation); a copy that fails or is
// killed midway leaves it there (FileWriteError says so), and only a later
// write that completes the file that note records removes it, once its own
// content and name are on the disk. A kept copy whose note records another
// file (a disk used in the same slot) or cannot be read stays, and the
// report set by reportKeptCopiesLeftTo names it. A folder sync that fails is
// the write's failure, naming the target; one of a folder the process may
// not read is made by syncing its file system. Owner, permissions, set-ID bits, attributes and
// flags are given only to complete content, at the end, except the flags an
// empty file alone takes (no copy on write), given when the new file is
// made. What describes the old content is never carried over: a file
// capability ("security.capability"), a content hash and a signature
// ("security.ima", "security.evm"). A process without CAP_SYS_ADMIN cannot
// see "trusted.*" attributes, so its rename drops them.
//
// The way, and what is carried, are decided on the file the path names when
// the content is complete, not as it was when the write began: a file
// re-moded or given a second link meanwhile keeps its new mode or its links,
// one removed meanwhile is created as a new target is, and where a link on
// the way was pointed elsewhere, the file it leads to then is written. After
// each wait for the file (its lock, a lease) the path must still lead to the
// file held, and the process still be allowed to write it; where it was
// given another file or none meanwhile, the write begins again with what it
// names, and fails after a few such rounds. A mode the owner gives the file
// during a copy in place stands, and a name taken from the file during the
// copy is given the content again, as a removed target is. A copy that fails
// before it changed the first byte (a btrfs disk another program filled
// meanwhile) leaves the target as it was (TargetState::unchanged).
//
// The target's folder is opened once, where the kernel's walk of the path
// ends (again at the commit where a link was pointed elsewhere), and every
// later step on the target and its new file is taken in it: a folder on the
// way swapped for a link meanwhile does not lead the write elsewhere. The
// opens of the file written are creating opens, so that the kernel makes its
// fs.protected_regular check on the very file written.
//
// A writer holds a lock on its new file until it is in place. Each write
// first removes the new files of earlier writes of the same target, in both
// places they may be, that no process holds any more (left by a process
// killed midway) and that belong to the process's user, and tells the report
// set by reportRemovedTemporaryFilesTo. It looks them up by name, so its cost
// does not grow with the folder; where other users' files take every such
// name, it uses an unpredictable one and notes it in the user's aside
// folder, where the next write looks it up by name too: what other users
// plant costs nothing.
void writeWholeFile(const std::filesystem::path& target, const std::function<void(std::ostream&)>& write,
                    const WholeFileOptions& options = {});
void writeWholeFile(const std::filesystem::path& target, std::string_view bytes,
                    const WholeFileOptions& options = {});

// For a writer that may refuse, as an image library's save does: `write`
// returning false drops the new file, leaves the target as it was and gives
// false. A failed system call throws FileWriteError as in the first form, also
// when the writer refuses in reaction to it. True once the file is in place.
template <class Write>
    requires std::same_as<std::invoke_result_t<Write&, std::ostream&>, bool>
bool writeWholeFile(const std::filesystem::path& target, Write&& write, const WholeFileOptions& options = {})
{
    struct Refused
    {
    };
    try {
        writeWholeFile(
            target,
            [&write](std::ostream& stream) {
                if (!write(stream))
                    throw Refused{};
            },
            options);
    } catch (const Refused&) {
        return false;
    }
    return true;
}

// The new file of a whole-file write, for writers that write it themselves
// (such as HDF5, through its file driver): made as writeWholeFile makes it,
// which checks the target and refuses it alike. The caller fills the file
// through writeWithRoomKept (or descriptor(), asking keepRoomFor before each
// write), and puts it in place with commitWholeFile; a file not committed is
// removed when the object goes or is discarded.
class NewWholeFile
{
public:
    NewWholeFile() = default;
    NewWholeFile(NewWholeFile&& other) noexcept;
    NewWholeFile& operator=(NewWholeFile&& other) noexcept;
    ~NewWholeFile();

    // Hidden; beside the replaced file, or in the aside folder.
    const std::filesystem::path& path() const noexcept { return newPath; }
    // The target, or the file its symbolic link names.
    const std::filesystem::path& replaced() const noexcept { return replacedPath; }
    // Open for reading and writing. It holds the writer's lock, so it stays
    // open until the file is committed or discarded. A file aside that moves
    // on to another place (keepRoomFor) is another descriptor from then on.
    int descriptor() const noexcept { return fileDescriptor; }
    // By the rule writeWholeFile writes by, for a writer that writes the file
    // itself: asked before it writes `bytes` at `offset` (`failed` 0), and
    // again where such a write failed for want of room (`failed` ENOSPC or
    // EDQUOT). A file aside takes its room in the place it is in, else moves
    // with what it holds to the next place with room, and descriptor() then
    // changes; a file beside its target takes none ahead. 0, or the errno the
    // write fails with.
    int keepRoomFor(std::uint64_t offset, std::uint64_t bytes, int failed = 0) noexcept;
    // The same for a writer that hands over the write itself: `write(descriptor)`
    // writes what is left of the `bytes` at `offset` (0, or an errno; it keeps
    // track of what it wrote), and is run in the file system's turn where the
    // place takes no room ahead, so no other taker passes the same look; again
    // on the file moved on where it fails for want of room. 0, or the errno the
    // write fails with.
    int writeWithRoomKept(std::uint64_t offset, std::uint64_t bytes,
                          const std::function<int(int descriptor)>& write) noexcept;
    // A write of the file that failed with `error`, as writeWholeFile reports
    // it: where no place aside had room, with the places looked in.
    FileWriteError writeError(int error) const;
    // Whether the content is to be copied over the replaced file in place,
    // as the file was when the write began; the commit decides again.
    bool replacesInPlace() const noexcept { return inPlace; }
    bool empty() const noexcept { return newPath.empty(); }

    // Closes and removes the new file, and closes the folders it holds open;
    // nothing for an empty object.
    void discard() noexcept;

private:
    friend NewWholeFile createNewWholeFile(const std::filesystem::path&, const WholeFileOptions&);
    friend void commitWholeFile(NewWholeFile&);
    friend void writeWholeFile(const std::filesystem::path&, const std::function<void(std::ostream&)>&,
                               const WholeFileOptions&);

    // For a new file aside: before `bytes` are written at `offset` (`failed`
    // 0), or where such a write failed for want of room (ENOSPC, EDQUOT),
    // takes the room in the place the file is in, else moves the file to the
    // next place with room (detail/AsideRoom.h). 0, or the errno the write
    // fails with; `room`, one for each write, says where it looked.
    int keepRoomAside(std::uint64_t offset, std::uint64_t bytes, int failed, detail::AsideRoom& room) noexcept;
    // The same for a write made through `write(descriptor)`, which it runs
    // in the file system's turn where the place takes no room ahead.
    int writeAside(std::uint64_t offset, std::uint64_t bytes, detail::AsideRoom& room,
                   const std::function<int(int descriptor)>& write) noexcept;
    detail::FileAside fileAside();

    std::filesystem::path target;
    std::filesystem::path newPath;
    std::filesystem::path replacedPath;
    int fileDescriptor = -1;
    bool inPlace = false;
    // The options'; the replaced file's own are taken at the commit.
    std::optional<std::filesystem::perms> permissions;
    std::optional<WholeFileOptions::Owner> setIdOwner;
    std::chrono::milliseconds lockWait{0};
    std::function<bool()> stopRequested;
    // The replaced file's folder, which names the files of its writes.
    dev_t folderDevice = 0;
    ino_t folderInode = 0;
    // That folder, opened where the kernel's walk of the target ended: every
    // step on the replaced file is taken in it.
    int folderDescriptor = -1;
    // The folder the new file is in, a descriptor of its own: the replaced
    // file's folder, or the user's aside folder as it was checked. Every step
    // on the new file is taken in it.
    int newFileFolder = -1;
    // The new file is in the user's aside folder.
    bool aside = false;
    // Where keepRoomFor looked for room aside; made at its first need.
    std::unique_ptr<detail::AsideRoom> room;
};

// Throws FileWriteError naming the target.
NewWholeFile createNewWholeFile(const std::filesystem::path& target, const WholeFileOptions& options = {});

// Gives the filled file its owner, attributes and permissions, as the
// replaced file has them now, syncs it and puts it in place of that file
// (creates it where it is gone); the object is empty afterwards.
// Throws FileWriteError naming the target; the object then still holds the
// new file, unless the error says it is kept (TargetState::incomplete,
// writtenNameUnchecked) or went in place (eitherVersion,
// replacedWithoutPermissions).
void commitWholeFile(NewWholeFile& file);

// Told the path of each new file of an earlier write removed because no
// process holds it any more. Must not throw. None by default; the logging
// set-up of the program sets one that logs it.
using RemovedTemporaryFileReport = void (*)(const std::filesystem::path& removed);
void reportRemovedTemporaryFilesTo(RemovedTemporaryFileReport report) noexcept;

// Why a write that completed its target left a copy an earlier write kept of
// a file of that name.
enum class KeptCopyLeft
{
    // It records another file: one of another disk used in the same slot, or
    // one that took the name since.
    keptForAnotherFile,
    // What it was kept for cannot be read: made by an earlier version of the
    // writer, or where the user's aside folder could not be had.
    keptForAnUnknownFile,
};
// Told the path of each such copy, each time a write of the file completes.
// Must not throw. None by default; the logging set-up of the program sets
// one that logs it.
using KeptCopyLeftReport = void (*)(const std::filesystem::path& kept, KeptCopyLeft why);
void reportKeptCopiesLeftTo(KeptCopyLeftReport report) noexcept;

// A copy in place under way in this process: while it runs, its target holds
// part old, part new content.
struct InPlaceCopyProgress
{
    // What the target holds meanwhile.
    enum class Stage
    {
        // Its old content, grown by zeros towards the new size: where the
        // file system cannot reserve disk, the copy takes it so first.
        growing,
        // Part old, part new content.
        copying,
        // The whole new content; the final sync and the permissions remain.
        syncing,
    };

    std::filesystem::path target;
    // The whole new content, kept until the copy completes.
    std::filesystem::path kept;
    std::uint64_t copied = 0;
    std::uint64_t size = 0;
    // When the copy began or last wrote a piece, or the disk last took one.
    std::chrono::steady_clock::time_point lastProgress;
    Stage stage = Stage::copying;
};
// Any thread; for a program's exit, which must let such copies end.
std::vector<InPlaceCopyProgress> inPlaceCopiesUnderWay();

} // namespace vk
