#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vk {

// The XDG base directory rules, read as the bytes of the environment (a
// folder whose name is not UTF-8 is kept as it is), for every folder the
// node keeps its own files in.

// The effective user's home: $HOME where it is an absolute path; else (unset,
// empty or relative) the home of the user's password entry where that is
// absolute; else empty. Cleaned as a path.
std::filesystem::path homeFolder();

// The home of the effective user's password entry where it is absolute; else
// empty. Cleaned as a path.
std::filesystem::path passwordEntryHome();

enum class BaseDirectoryKind
{
    data,  // $XDG_DATA_HOME, else "<home>/.local/share"
    state, // $XDG_STATE_HOME, else "<home>/.local/state"
};

// Where the rules put a base directory: the folder a variable names (an
// absolute value; a relative or empty one is ignored), or the home and the
// steps below it. Empty where the user has no home.
struct BaseDirectoryPlace
{
    std::filesystem::path anchor;
    std::vector<std::string> steps;
    // The folder came from its own variable: the rules make it, 0700, where
    // it is missing. A home is never made.
    bool fromVariable = false;

    bool empty() const { return anchor.empty(); }
    std::filesystem::path path() const;
};

BaseDirectoryPlace baseDirectoryPlace(BaseDirectoryKind kind);

// Makes `folder` and each missing folder on the way 0700, as the rules make
// a missing base directory; one already there is left as it is. Fails where
// a step is not a folder or cannot be made.
std::error_code makeMissingFolders(const std::filesystem::path& folder);

} // namespace vk
