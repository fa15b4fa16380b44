#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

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

} // namespace vk::detail
