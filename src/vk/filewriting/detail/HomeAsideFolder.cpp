#include "vk/filewriting/detail/HomeAsideFolder.h"

#include "vk/filewriting/detail/OwnFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace vk::detail {
namespace {

// Where the rules make a missing state home: its nearest folder that is
// there, and the steps from it.
void fromNearestPresent(BaseDirectoryPlace& place)
{
    std::vector<std::string> missing;
    std::filesystem::path at = place.anchor.lexically_normal();
    struct stat status {};
    while (::stat(at.c_str(), &status) != 0 && errno == ENOENT && at.has_relative_path()) {
        if (!at.filename().empty())
            missing.insert(missing.begin(), at.filename().string());
        at = at.parent_path();
    }
    place.anchor = at;
    place.steps.insert(place.steps.begin(), missing.begin(), missing.end());
}

} // namespace

std::vector<BaseDirectoryPlace> homeAsidePlaces()
{
    // Beside the node's data folder, "Vemko/KELMIRO Processing Node".
    const auto withAside = [](BaseDirectoryPlace place) {
        place.steps.insert(place.steps.end(), {"Vemko", "KELMIRO Processing Node", "aside"});
        return place;
    };
    std::vector<BaseDirectoryPlace> places;
    if (BaseDirectoryPlace state = baseDirectoryPlace(BaseDirectoryKind::state); !state.empty())
        places.push_back(withAside(std::move(state)));
    // A process started with another user's HOME or XDG_STATE_HOME (root
    // under "sudo -E") still has the home of its own entry.
    if (std::filesystem::path entry = passwordEntryHome(); !entry.empty()) {
        BaseDirectoryPlace own = withAside(BaseDirectoryPlace{std::move(entry), {".local", "state"}, false});
        if (places.empty() || places.front().path() != own.path())
            places.push_back(std::move(own));
    }
    return places;
}

HomeLook openInHome(BaseDirectoryPlace place, bool make, FileDescriptor& folder, int& failure, const AsideRoom& room)
{
    failure = 0;
    if (place.fromVariable)
        fromNearestPresent(place);
    FileDescriptor at(::open(place.anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at || !isOwnFolder(at.get(), false))
        return HomeLook::unusable;
    struct statvfs fileSystem {};
    if (::fstatvfs(at.get(), &fileSystem) != 0 || (fileSystem.f_flag & ST_RDONLY) != 0)
        return HomeLook::unusable;
    for (std::size_t step = 0; step < place.steps.size(); ++step) {
        const bool last = step + 1 == place.steps.size();
        FileDescriptor next(openStep(at.get(), place.steps[step]));
        if (!next && errno == ENOENT) {
            if (!make)
                return ::faccessat(at.get(), "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0 ? HomeLook::missing
                                                                                                : HomeLook::unusable;
            // Made private from the start: no other user may reach it while
            // it is checked. Its name on the disk before anything is kept in it.
            if (::mkdirat(at.get(), place.steps[step].c_str(), 0700) != 0 && errno != EEXIST)
                return errno == ENOSPC || errno == EDQUOT ? HomeLook::full : HomeLook::unusable;
            if (::fsync(at.get()) != 0) {
                failure = errno;
                return HomeLook::unusable;
            }
            next = FileDescriptor(openStep(at.get(), place.steps[step]));
        }
        if (!next || !isOwnFolder(next.get(), last) || (last && !makePrivate(next.get())))
            return HomeLook::unusable;
        at = std::move(next);
    }
    if (::faccessat(at.get(), "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) != 0)
        return HomeLook::unusable;
    if (make && !hasRoomFor(at.get(), room))
        return HomeLook::full;
    folder = std::move(at);
    return HomeLook::open;
}

} // namespace vk::detail
