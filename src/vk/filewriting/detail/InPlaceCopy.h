#pragma once

#include "vk/filewriting/detail/CarriedAttributes.h"
#include "vk/filewriting/detail/LastingIdentity.h"
#include "vk/filewriting/detail/NewFileNames.h"
#include "vk/filewriting/detail/Notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

namespace vk::detail {

// A write that copies its complete new content over the file in place: taken
// where a rename would not keep what the file has (other hard links, an
// owner, attributes or a folder the process may not carry or write).
struct InPlaceCopy
{
    // As the caller named it, for errors.
    std::filesystem::path target;
    // The file overwritten: the target, or the file its links lead to.
    std::filesystem::path replaced;
    // The folder the write opened for it, where each step on it is taken
    // (see nameIn), and the file as the write last looked at it there.
    int folder = AT_FDCWD;
    struct stat seen {};
    // The complete new content, open for reading, and its name, taken in
    // `contentFolder`. The name becomes the kept copy's once the target is
    // at risk.
    int content = -1;
    std::filesystem::path* contentPath = nullptr;
    int contentFolder = AT_FDCWD;
    WriteFileNames names;
    // The permissions are the file's own where `attributes` gives none.
    CarriedAttributes attributes;
    std::chrono::milliseconds lockWait{0};
    std::function<bool()> stopRequested;
    // Given the file the copy completed, as the copy found it, which the
    // kept copies' notes are compared with (none where its lasting identity
    // cannot be had).
    std::optional<CompletedFile>* completed = nullptr;
};

// Opens the file by a creating open, as the write is one (the kernel refuses
// it where it refuses to let the file be created anew), and holds its flock
// for the whole copy, so a second writer or a program that has the file open
// waits. Once it holds the file, the path must still lead to it, and the
// process must still be allowed to write it: where the path was given
// another file or none meanwhile, it returns false with nothing done, and
// the write decides again on what the path names now. So it does where the
// name no longer leads to the file once the copy is done: the file holds the
// new content, and the write puts it at the name again. Before the first byte changes it takes the
// disk the new content needs (a reservation that keeps the size, or where
// that does not guarantee room, a look at the free space), so that a disk too
// full refuses the write while the file is whole, and it gives the new
// content a kept name, synced with its folder: from then on that copy is the
// write's journal, and the file bears the copy's mark (CopyMarks.h), which
// the journal's note records. The permissions are given once the content is complete
// and synced, unless the file's mode was changed during the copy otherwise
// than by the write itself: that change stands. Throws FileWriteError;
// where the copy changed the target before it failed, the error names the
// kept copy and `*contentPath` is cleared so that nothing removes it; where
// it changed nothing, the target is as it was, its marks and (where the
// process may set them) its modification and access times included. Otherwise `*contentPath` names the content's file, kept or not, which
// is the caller's to remove. True once the target holds the new content,
// synced, and bears no marks.
bool copyInPlace(const InPlaceCopy& copy);

} // namespace vk::detail
