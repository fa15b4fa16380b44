/*
 * Chooses the folder for files made aside: the home's places are tried in order, then the shared
 * folder. makeNewFileAside repeats that choice until a file is made, and the AsideRoom it passes
 * along carries what earlier passes learnt about full places. Opened folders are handed on as
 * descriptors, and the test settings are read and written under one mutex.
 */
#include "vk/filewriting/detail/AsideFolder.h"

#include "vk/base/FileDescriptor.h"
#include "vk/base/TestingHook.h"
#include "vk/filewriting/detail/HomeAsideFolder.h"
#include "vk/filewriting/detail/NewFiles.h"
#include "vk/filewriting/detail/SharedAsideFolder.h"
#include "vk/filewriting/detail/VisitOnce.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <cerrno>
#include <functional>
#include <mutex>
#include <utility>

namespace vk {
namespace detail {
namespace {

std::mutex testingMutex;
std::filesystem::path sharedForTesting;
bool homeFirstForTesting = false;
TestingHook<const std::filesystem::path&> openedHook;

// The home's places, unless a test keeps the writer to a shared folder of
// its own.
std::vector<BaseDirectoryPlace> homePlaces()
{
    {
        std::lock_guard guard(testingMutex);
        // With a test folder set and homeFirst false the list is empty, so callers go straight to
        // the shared folder.
        if (!sharedForTesting.empty() && !homeFirstForTesting)
            return {};
    }
    return homeAsidePlaces();
}

} // namespace

std::filesystem::path sharedAsideFolder()
{
    std::lock_guard guard(testingMutex);
    return sharedForTesting.empty() ? std::filesystem::path("/var/tmp") : sharedForTesting;
}

int openAsideFolder(bool make, std::error_code& error, std::filesystem::path* opened, AsideRoom* room) noexcept
{
    try {
        // Stands in when the caller gives no room, so the code below needs no null checks; what it
        // gathers is dropped on return.
        AsideRoom any;
        AsideRoom& needed = room != nullptr ? *room : any;
        for (const BaseDirectoryPlace& place : homePlaces()) {
            FileDescriptor folder;
            int failure = 0;
            const HomeLook look = openInHome(place, make, folder, failure, needed);
            if (failure != 0) {
                error = std::error_code(failure, std::generic_category());
                return -1;
            }
            if (look == HomeLook::open) {
                if (opened)
                    *opened = place.path();
                openedHook(place.path());
                error.clear();
                return folder.release();
            }
            // Ends the search with ENOENT, as a failure above ends it with its own error: later
            // places, the shared one included, are not tried.
            if (look == HomeLook::missing) {
                error = std::make_error_code(std::errc::no_such_file_or_directory);
                return -1;
            }
            if (look == HomeLook::full)
                needed.judgedWithout(place.path());
        }
        std::filesystem::path shared;
        FileDescriptor folder(openInShared(make, error, &shared));
        if (!folder)
            return -1;
        // Judged only when making, so a full disk does not keep existing files from being opened.
        if (make && !hasRoomFor(folder.get(), needed)) {
            needed.judgedWithout(shared);
            error = std::make_error_code(std::errc::no_space_on_device);
            return -1;
        }
        if (opened)
            *opened = shared;
        openedHook(shared);
        return folder.release();
    } catch (...) {
        // Whatever was thrown, the hook's exceptions included, is reported as ENOMEM, since none
        // may leave a noexcept function.
        error = std::make_error_code(std::errc::not_enough_memory);
        return -1;
    }
}

int makeNewFileAside(const WriteFileNames& names, mode_t mode, AsideRoom& room, FileDescriptor& folder,
                     std::filesystem::path& made, std::error_code& error)
{
    // Ends only because lacking() makes the next pass go by the refused folder: a home answering
    // EDQUOT leads to the shared folder, and if that answers ENOSPC, the third open fails.
    for (;;) {
        std::filesystem::path home;
        folder = FileDescriptor(openAsideFolder(true, error, &home, &room));
        if (!folder)
            return -1;
        const int file = createNewFile(names, home, mode, made, folder.get());
        if (file >= 0)
            return file;
        // Saved at once, before another call can overwrite errno.
        const int refused = errno;
        if (refused != ENOSPC && refused != EDQUOT) {
            error = std::error_code(refused, std::generic_category());
            return -1;
        }
        room.lacking(home, folder.get());
    }
}

void forEachOwnAsideFolder(const std::function<void(int descriptor, const std::filesystem::path& path)>& visit)
{
    VisitOnce once(visit);
    for (const BaseDirectoryPlace& place : homePlaces()) {
        FileDescriptor folder;
        int failure = 0;
        if (openInHome(place, false, folder, failure) == HomeLook::open)
            once(folder.get(), place.path());
    }
    // Passed by reference so both walks share one record of the folders visited.
    forEachOwnSharedFolder(std::ref(once));
}

} // namespace detail

void setAsideFolderOpenedHookForTesting(AsideFolderOpenedHook hook)
{
    detail::openedHook.set(std::move(hook));
}

void setAsideFolderForTesting(const std::filesystem::path& folder, bool homeFirst)
{
    // One lock covers both settings, so homePlaces() never sees a new folder with the old flag.
    std::lock_guard guard(detail::testingMutex);
    detail::sharedForTesting = folder;
    detail::homeFirstForTesting = homeFirst;
}

} // namespace vk
