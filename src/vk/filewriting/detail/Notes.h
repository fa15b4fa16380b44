#pragma once

#include "vk/filewriting/detail/LastingIdentity.h"
#include "vk/filewriting/detail/NewFileNames.h"

#include <time.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vk::detail {

// A file a write completed, as the write found it before changing it: its
// lasting identity, its change time and the marks copies in place left on it
// (CopyMarks.h). A kept copy goes only with a write that completes the very
// file it was kept for, found bearing its copy's mark, or where the copy
// could not mark it, changed since the copy began (a disk cloned from the one
// the copy ran on holds a file of the same identity without the mark).
struct CompletedFile
{
    LastingIdentity identity;
    struct timespec changed {};
    // Nothing where they could not be read.
    std::optional<std::vector<std::string>> marks;
};

// A note, in the user's aside folder, of a file of a target's write that only
// it tells where to find (an unpredictable name), or that only it tells what
// it was made for (a kept copy): made for the file open at `descriptor`
// under `path`, and `target`, the lasting identity of the file it is kept
// for, if any, with `begun`, the change time that file had when its copy in
// place began, before its first byte was written, and `mark`, the mark the
// copy gave that file, if any. On the disk once made. False where it cannot
// be made: the aside folder cannot be had, or holds every note of the kind.
bool noteFile(const WriteFileNames& names, WriteFileKind kind, const std::filesystem::path& path, int descriptor,
              const std::optional<LastingIdentity>& target,
              const std::optional<struct timespec>& begun = std::nullopt, const std::string& mark = {}) noexcept;

// Removes the new files that writes of the target left in `homes` (the
// target's folder first) and in the user's own aside folders, each looked in
// through its descriptor (AsideFolder.h): those no
// process holds (a writer locks its files until it is done), and only the
// process's own user's, never another user's, root included. Tells the
// report set by reportRemovedTemporaryFilesTo. It looks under the numbered
// names, those of earlier versions (in the target's folder and in the
// shared aside folder, "/var/tmp", where they made them), and the
// unpredictable names the user's aside folder notes: it lists no folder.
void removeLeftFiles(const WriteFileNames& names, const std::vector<std::filesystem::path>& homes);

// After a write completed the file `completed` identifies, once its content
// and name are on the disk: removes the copies earlier writes kept of that
// file, those whose note records it and a mark it was found bearing (or,
// where the copy could not mark it, a change time older than the one it was
// found with), that belong to the user and that no process holds. A kept
// copy whose note records another file (a disk used in the same slot, a file
// replaced since, a disk cloned before the copy began), or no change time
// (made by an earlier version, which cannot tell a clone from its original),
// or which has no note that can be read (made by an earlier version still,
// or where the aside folder could not be had), stays, and the report set by
// reportKeptCopiesLeftTo names it. None where the completed file cannot be
// identified (it was created anew).
void removeKeptCopies(const WriteFileNames& names, const std::vector<std::filesystem::path>& homes,
                      const std::optional<CompletedFile>& completed);

// Removes the notes of `kind` that record `file`: a write that removed its
// own file through the folder it opened, whose path may lead elsewhere by
// now.
void forgetNotesOf(const WriteFileNames& names, WriteFileKind kind, const LastingIdentity& file);

} // namespace vk::detail
