#pragma once

#include "vk/filewriting/detail/LastingIdentity.h"
#include "vk/filewriting/detail/NewFileNames.h"

#include <fcntl.h>
#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vk::detail {

// Creates the new file of a write in `home`, open for reading and writing
// and locked (where the file system locks): the first free slot, or an
// unpredictable name, noted in the user's aside folder. Its mode is `mode`
// less the umask. The descriptor, or -1 with errno set; a file it made and
// could not lock is removed again.
int createNewFile(const WriteFileNames& names, const std::filesystem::path& home, mode_t mode,
                  std::filesystem::path& created, int folder = AT_FDCWD);

// Gives the complete new content open at `descriptor` (named `current`) a
// second name of kind keptContent that no other write can take over: never
// onto an existing name. Notes, in the user's aside folder, the kept copy,
// `target`, the lasting identity of the file it is the content of, and
// `begun`, that file's change time before the copy's first byte, and `mark`,
// the mark the copy gave that file, if any, which alone let a later write
// remove it. The kept name, its folder and the note
// synced; or empty with errno set (ESTALE where `current` no longer names
// that file). A copy whose note cannot be made (the aside folder cannot be
// had) is kept all the same: it stays until removed by hand.
std::filesystem::path keepNewContent(const WriteFileNames& names, const std::filesystem::path& current,
                                     int descriptor, const std::optional<LastingIdentity>& target,
                                     const struct timespec& begun, const std::string& mark,
                                     int folder = AT_FDCWD);

} // namespace vk::detail
