#include "vk/base/BaseDirectories.h"

#include "vk/base/UserDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace vk {
namespace {

// The variable's bytes where it holds an absolute path: the rules ignore a
// relative one, which would follow the working folder.
std::filesystem::path absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value == '/' ? std::filesystem::path(value) : std::filesystem::path();
}

} // namespace

std::filesystem::path passwordEntryHome()
{
    std::error_code failed;
    const std::optional<UserEntry> entry = userEntry(::geteuid(), failed);
    if (!entry || entry->home.empty() || entry->home[0] != '/')
        return {};
    return std::filesystem::path(entry->home).lexically_normal();
}

std::filesystem::path homeFolder()
{
    // A service started with no environment, or with HOME="", has the home
    // of its password entry, as the common implementations of the rules
    // take it; never "/" or the working folder.
    const std::filesystem::path home = absoluteVariable("HOME");
    return home.empty() ? passwordEntryHome() : home.lexically_normal();
}

std::filesystem::path BaseDirectoryPlace::path() const
{
    std::filesystem::path path = anchor;
    for (const std::string& step : steps)
        path /= step;
    return path;
}

BaseDirectoryPlace baseDirectoryPlace(BaseDirectoryKind kind)
{
    const bool data = kind == BaseDirectoryKind::data;
    BaseDirectoryPlace place;
    place.anchor = absoluteVariable(data ? "XDG_DATA_HOME" : "XDG_STATE_HOME");
    if (!place.anchor.empty()) {
        place.fromVariable = true;
        return place;
    }
    place.anchor = homeFolder();
    if (!place.anchor.empty())
        place.steps = {".local", data ? "share" : "state"};
    return place;
}

std::error_code makeMissingFolders(const std::filesystem::path& folder)
{
    std::filesystem::path at;
    for (const std::filesystem::path& step : folder) {
        at /= step;
        if (step.empty() || step == at.root_path())
            continue;
        if (::mkdir(at.c_str(), 0700) == 0)
            continue;
        const int failed = errno;
        if (failed != EEXIST)
            return std::error_code(failed, std::generic_category());
        // Something is there: a folder it cannot look at (a link into a
        // folder closed to it) is not called "no folder".
        struct stat status {};
        if (::stat(at.c_str(), &status) != 0)
            return std::error_code(errno, std::generic_category());
        if (!S_ISDIR(status.st_mode))
            return std::error_code(ENOTDIR, std::generic_category());
    }
    return {};
}

} // namespace vk
