#pragma once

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

// The names the writes of one target give their files: ".<name>.<8 hex>.tmp"
// in one of 16 numbered slots, so that a write finds the leftovers of killed
// writes without listing the folder. The number is a hash of the folder and
// the name: in a shared temporary folder the files of targets of one name in
// different folders are not taken for each other's. Anyone can make a file
// under such a name, so where every slot is taken by a file the write may not
// remove, it takes an unpredictable name instead (".<name>.<16 hex>.tmp").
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

    static constexpr unsigned slots = 16;
    static constexpr unsigned attempts = slots + 64;

private:
    std::string shortenedName;
    std::uint32_t key = 0;
};

// Creates the new file of a write in `home`, open for reading and writing
// and locked (where the file system locks): the first free slot, or an
// unpredictable name. Its mode is `mode` less the umask. The descriptor, or
// -1 with errno set.
int createNewFile(const WriteFileNames& names, const std::filesystem::path& home, mode_t mode,
                  std::filesystem::path& created);

// Gives the complete new content open at `descriptor` (named `current`) a
// second name of kind keptContent that no other write can take over: never
// onto an existing name. The kept name, its folder synced; or empty with
// errno set (ESTALE where `current` no longer names that file).
std::filesystem::path keepNewContent(const WriteFileNames& names, const std::filesystem::path& current,
                                     int descriptor);

// Removes the files of `kind` that writes of the target left in `homes`:
// those no process holds (a writer locks its files until it is done), and
// only the process's own user's, never another user's, root included. Tells
// the report set by reportRemovedTemporaryFilesTo. It looks under the
// numbered names only, unless another user's file takes one of them: then
// earlier writes may have taken unpredictable names, and it lists the folder.
void removeLeftFiles(const WriteFileNames& names, const std::vector<std::filesystem::path>& homes,
                     WriteFileKind kind);

// The reason of a write whose new file another writer removed or replaced
// under its name: one whose locks this process does not see (a share without
// a lock service, another host).
std::error_code newFileTakenError();

// Removes `path` if it still names the file open at `descriptor`: another
// writer whose locks this process does not see may have put a file of its own
// under the name. 0, or the errno.
int removeIfSameFile(const std::filesystem::path& path, int descriptor) noexcept;

// Whether `path` names the file open at `descriptor`.
bool namesSameFile(const std::filesystem::path& path, int descriptor) noexcept;

// 0 or the errno.
int syncFolder(const std::filesystem::path& folder) noexcept;

} // namespace vk::detail
