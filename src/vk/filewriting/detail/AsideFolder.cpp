#include "vk/filewriting/detail/AsideFolder.h"

#include "vk/base/BaseDirectories.h"
#include "vk/base/FileDescriptor.h"
#include "vk/filewriting/detail/FolderSync.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace vk {
namespace detail {
namespace {

std::mutex testingMutex;
std::filesystem::path sharedForTesting;
bool homeFirstForTesting = false;

// The earlier versions' names in the shared folder: "kelmiro-<euid>" and its
// alternatives ".1" to ".7". The first is still made where free; every
// other folder made there gets a name no other user can foresee, with the
// same stem.
constexpr unsigned earlierNames = 8;

std::string sharedStem()
{
    return "kelmiro-" + std::to_string(::geteuid());
}

std::string earlierName(unsigned number)
{
    return number == 0 ? sharedStem() : sharedStem() + "." + std::to_string(number);
}

// Looks up an entry of the user or group database into `buffer`, grown where
// the entry does not fit (1 MiB at most): none where there is none, or where
// the database could not be read (`failed` set).
template <typename Entry, typename Lookup>
Entry* lookUp(Entry& entry, std::string& buffer, const Lookup& lookup, int& failed)
{
    if (buffer.empty()) {
        const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        buffer.resize(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    }
    for (;;) {
        Entry* found = nullptr;
        failed = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (failed == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return failed == 0 ? found : nullptr;
    }
}

// Whether a user other than the effective one belongs to `group`: named in
// its entry, or a user whose own group it is. A home made under the umask
// 002 of user private groups is group-writable, and still no other user's
// to write where the group is the user's alone. The database is read once
// per group and user for the life of the process.
bool groupHasOtherMember(gid_t group)
{
    static std::mutex mutex;
    static std::map<std::pair<uid_t, gid_t>, bool> known;
    const uid_t user = ::geteuid();
    std::lock_guard guard(mutex);
    if (const auto found = known.find({user, group}); found != known.end())
        return found->second;

    // A database that cannot be read counts as naming another member.
    int failed = 0;
    std::string buffer;
    passwd own{};
    const auto ownLookup = [&](passwd* entry, char* bytes, std::size_t size, passwd** found) {
        return ::getpwuid_r(user, entry, bytes, size, found);
    };
    const passwd* ownEntry = lookUp(own, buffer, ownLookup, failed);
    const std::string ownName = ownEntry != nullptr ? ownEntry->pw_name : "";
    bool other = failed != 0;
    std::string groupBuffer;
    if (!other) {
        const auto groupLookup = [&](struct group* into, char* bytes, std::size_t size, struct group** out) {
            return ::getgrgid_r(group, into, bytes, size, out);
        };
        struct group entry {};
        const struct group* found = lookUp(entry, groupBuffer, groupLookup, failed);
        other = failed != 0;
        if (found != nullptr)
            for (char* const* member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
                other = other || ownName.empty() || ownName != *member;
    }
    if (!other) {
        // The enumeration's position is the process's: none but this reads it.
        ::setpwent();
        std::string entryBuffer(16384, '\0');
        for (;;) {
            passwd entry{};
            passwd* found = nullptr;
            const int next = ::getpwent_r(&entry, entryBuffer.data(), entryBuffer.size(), &found);
            if (next == ERANGE && entryBuffer.size() < (std::size_t{1} << 20)) {
                entryBuffer.resize(entryBuffer.size() * 2);
                continue;
            }
            // ENOENT: past the last entry.
            if (next != 0 || found == nullptr) {
                other = next != 0 && next != ENOENT;
                break;
            }
            if (found->pw_gid == group && found->pw_uid != user) {
                other = true;
                break;
            }
        }
        ::endpwent();
    }
    known.emplace(std::pair{user, group}, other);
    return other;
}

// Whether the folder open at `descriptor` is one of the user's own: owned by
// the effective user, and, where `othersMayWrite` is false, writable by no
// other user (by its group only where that group is the user's alone).
bool ownFolder(int descriptor, bool othersMayWrite)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    if (othersMayWrite)
        return true;
    return (status.st_mode & S_IWOTH) == 0 && ((status.st_mode & S_IWGRP) == 0 || !groupHasOtherMember(status.st_gid));
}

// The aside folder itself is taken back to private where it is the user's,
// and checked through its descriptor afterwards: no other user may plant or
// move a name in it.
bool makePrivate(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return false;
    if ((status.st_mode & 077) == 0)
        return true;
    return ::fchmod(descriptor, 0700) == 0 && ::fstat(descriptor, &status) == 0 && (status.st_mode & 077) == 0
           && status.st_uid == ::geteuid();
}

// Whether the file system of the folder open at `descriptor` has no room
// left for the user: not a block, or not a file, to make.
bool noRoom(int descriptor)
{
    struct statvfs fileSystem {};
    if (::fstatvfs(descriptor, &fileSystem) != 0)
        return false;
    const bool root = ::geteuid() == 0;
    const auto blocks = root ? fileSystem.f_bfree : fileSystem.f_bavail;
    const auto files = root ? fileSystem.f_ffree : fileSystem.f_favail;
    // A file system that counts no files (btrfs) limits them by blocks only.
    return blocks == 0 || (fileSystem.f_files != 0 && files == 0);
}

int openStep(int parent, const std::string& name)
{
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A place of the aside folder under a home: the state home of the base
// directory rules, or the one under the home of the user's password entry.
std::vector<BaseDirectoryPlace> homePlaces()
{
    {
        std::lock_guard guard(testingMutex);
        if (!sharedForTesting.empty() && !homeFirstForTesting)
            return {};
    }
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

enum class HomeLook
{
    unusable,
    missing, // usable, but a step is still to be made
    full,    // the user's own, on a disk without room
    open,
};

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

// Opens the aside folder in a home, each step made where `make`. `failure`
// is the errno where making or syncing a step failed on a home that is
// otherwise the user's own.
HomeLook openInHome(BaseDirectoryPlace place, bool make, FileDescriptor& folder, int& failure)
{
    failure = 0;
    if (place.fromVariable)
        fromNearestPresent(place);
    FileDescriptor at(::open(place.anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at || !ownFolder(at.get(), false))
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
        if (!next || !ownFolder(next.get(), last) || (last && !makePrivate(next.get())))
            return HomeLook::unusable;
        at = std::move(next);
    }
    if (::faccessat(at.get(), "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) != 0)
        return HomeLook::unusable;
    if (make && noRoom(at.get()))
        return HomeLook::full;
    folder = std::move(at);
    return HomeLook::open;
}

// Opens `name` in the shared folder for the user, made first where `make`:
// -1 with `passedOver` where it is not the user's own (another user's folder,
// a link, a file), with `failure` set where it could not be looked at.
int openSharedName(const std::string& name, bool make, bool& passedOver, int& failure)
{
    passedOver = false;
    failure = 0;
    const std::filesystem::path folder = sharedAsideFolder() / name;
    const bool made = make && ::mkdir(folder.c_str(), 0700) == 0;
    if (make && !made && errno != EEXIST) {
        failure = errno;
        return -1;
    }
    // Another user's name is passed over at a look, not opened: each write
    // looks at every name. What is opened is checked again through its
    // descriptor.
    struct stat named {};
    if (!made && ::lstat(folder.c_str(), &named) == 0 && (!S_ISDIR(named.st_mode) || named.st_uid != ::geteuid())) {
        passedOver = true;
        return -1;
    }
    // A link under the name, or anything but a folder, is refused by the
    // open itself.
    FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor) {
        // Or another user's that may not be entered.
        const int refused = errno;
        struct stat status {};
        passedOver = refused == ELOOP || refused == ENOTDIR
                     || (refused == EACCES && ::lstat(folder.c_str(), &status) == 0 && status.st_uid != ::geteuid());
        failure = passedOver ? 0 : refused;
        return -1;
    }
    if (!ownFolder(descriptor.get(), true) || !makePrivate(descriptor.get())) {
        passedOver = true;
        return -1;
    }
    // What is kept in it must outlive a power cut: its name first. In a
    // shared folder that may not be read (1733), through its file system.
    if (made)
        if (const int failed = syncFolder(sharedAsideFolder(), descriptor.get()); failed != 0) {
            failure = failed;
            return -1;
        }
    return descriptor.release();
}

// What the process knows of the user's folders in the shared folder: found
// once by a listing, so that names other users plant there cost a write no
// more than once per process; and the one in use. Kept for one shared folder
// and one user (a test changes either).
struct SharedFolders
{
    std::filesystem::path shared;
    uid_t user = 0;
    bool listed = false;
    // Named with the stem and a suffix no other user foresees (and the
    // earlier versions' alternatives), owned by the user and private.
    std::vector<std::string> found;
    std::string inUse;
};

std::mutex sharedFoldersMutex;

SharedFolders& sharedFolders()
{
    static SharedFolders folders;
    const std::filesystem::path shared = sharedAsideFolder();
    if (folders.shared != shared || folders.user != ::geteuid()) {
        folders = SharedFolders();
        folders.shared = shared;
        folders.user = ::geteuid();
    }
    return folders;
}

// The user's private folders in the shared folder whose names begin with the
// stem and a dot: those made aside of a taken name, by this process or an
// earlier one. Others' folders under such names are passed over here, and
// every folder is checked again where it is used.
void listOwn(SharedFolders& folders)
{
    if (folders.listed)
        return;
    folders.listed = true;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folders.shared.c_str()), &::closedir);
    if (!listing)
        return;
    const std::string prefix = sharedStem() + ".";
    const int at = ::dirfd(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        struct stat status {};
        if (::fstatat(at, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)
            && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0)
            folders.found.emplace_back(name);
    }
    std::sort(folders.found.begin(), folders.found.end());
}

// Makes a folder of the user's own under a name no other user can foresee.
int makeUnforeseen(SharedFolders& folders, std::string& name, int& failure)
{
    std::string path = (folders.shared / (sharedStem() + ".XXXXXX")).native();
    if (::mkdtemp(path.data()) == nullptr) {
        failure = errno;
        return -1;
    }
    name = std::filesystem::path(path).filename().native();
    FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor || !ownFolder(descriptor.get(), true) || !makePrivate(descriptor.get())) {
        failure = descriptor ? EPERM : errno;
        return -1;
    }
    if (const int failed = syncFolder(folders.shared, descriptor.get()); failed != 0) {
        failure = failed;
        return -1;
    }
    folders.found.push_back(name);
    return descriptor.release();
}

// Opens the user's aside folder in the shared folder: the one in use, else
// "kelmiro-<euid>" (made where free and `make`), an earlier version's
// alternative, a folder of the user's own found by the listing, or, where
// `make`, one made under a name no other user can foresee. A name another
// user took is never fatal.
int openInShared(bool make, std::error_code& error, std::filesystem::path* opened)
{
    std::lock_guard guard(sharedFoldersMutex);
    SharedFolders& folders = sharedFolders();
    const auto use = [&](int descriptor, const std::string& name) {
        folders.inUse = name;
        if (opened)
            *opened = folders.shared / name;
        error.clear();
        return descriptor;
    };
    bool passedOver = false;
    int failure = 0;
    if (!folders.inUse.empty()) {
        if (const int descriptor = openSharedName(folders.inUse, false, passedOver, failure); descriptor >= 0)
            return use(descriptor, folders.inUse);
        folders.inUse.clear();
    }
    bool firstTaken = false;
    for (unsigned number = 0; number < earlierNames; ++number) {
        const std::string name = earlierName(number);
        if (const int descriptor = openSharedName(name, make && number == 0, passedOver, failure); descriptor >= 0)
            return use(descriptor, name);
        if (!passedOver && failure != ENOENT) {
            error = std::error_code(failure, std::generic_category());
            return -1;
        }
        firstTaken = firstTaken || (number == 0 && passedOver);
    }
    // Folders of unforeseen names are made only while another user holds the
    // first name: only then are they looked for.
    if (firstTaken)
        listOwn(folders);
    for (const std::string& name : folders.found)
        if (const int descriptor = openSharedName(name, false, passedOver, failure); descriptor >= 0)
            return use(descriptor, name);
    if (!make) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return -1;
    }
    std::string name;
    if (const int descriptor = makeUnforeseen(folders, name, failure); descriptor >= 0)
        return use(descriptor, name);
    error = std::error_code(failure, std::generic_category());
    return -1;
}

// The names of the user's folders in the shared folder to look in: the
// earlier versions' and, where another user holds "kelmiro-<euid>" (or this
// process listed the folder or made one before), those of unforeseen names.
std::vector<std::string> sharedNamesToVisit(bool firstTaken)
{
    std::lock_guard guard(sharedFoldersMutex);
    SharedFolders& folders = sharedFolders();
    if (firstTaken)
        listOwn(folders);
    return folders.found;
}

} // namespace

std::filesystem::path sharedAsideFolder()
{
    std::lock_guard guard(testingMutex);
    return sharedForTesting.empty() ? std::filesystem::path("/var/tmp") : sharedForTesting;
}

int openAsideFolder(bool make, std::error_code& error, std::filesystem::path* opened) noexcept
{
    try {
        for (const BaseDirectoryPlace& place : homePlaces()) {
            FileDescriptor folder;
            int failure = 0;
            const HomeLook look = openInHome(place, make, folder, failure);
            if (failure != 0) {
                error = std::error_code(failure, std::generic_category());
                return -1;
            }
            if (look == HomeLook::open) {
                if (opened)
                    *opened = place.path();
                error.clear();
                return folder.release();
            }
            if (look == HomeLook::missing) {
                error = std::make_error_code(std::errc::no_such_file_or_directory);
                return -1;
            }
        }
        return openInShared(make, error, opened);
    } catch (...) {
        error = std::make_error_code(std::errc::not_enough_memory);
        return -1;
    }
}

void forEachOwnAsideFolder(const std::function<void(int descriptor, const std::filesystem::path& path)>& visit)
{
    std::vector<std::pair<dev_t, ino_t>> visited;
    const auto visitOnce = [&](int descriptor, const std::filesystem::path& path) {
        struct stat status {};
        if (::fstat(descriptor, &status) != 0)
            return;
        for (const auto& [device, inode] : visited)
            if (device == status.st_dev && inode == status.st_ino)
                return;
        visited.emplace_back(status.st_dev, status.st_ino);
        visit(descriptor, path);
    };
    for (const BaseDirectoryPlace& place : homePlaces()) {
        FileDescriptor folder;
        int failure = 0;
        if (openInHome(place, false, folder, failure) == HomeLook::open)
            visitOnce(folder.get(), place.path());
    }
    const std::filesystem::path shared = sharedAsideFolder();
    const auto visitShared = [&](const std::string& name, bool& passedOver) {
        int failure = 0;
        const FileDescriptor folder(openSharedName(name, false, passedOver, failure));
        if (folder)
            visitOnce(folder.get(), shared / name);
    };
    bool firstTaken = false;
    for (unsigned number = 0; number < earlierNames; ++number) {
        bool passedOver = false;
        visitShared(earlierName(number), passedOver);
        firstTaken = firstTaken || (number == 0 && passedOver);
    }
    for (const std::string& name : sharedNamesToVisit(firstTaken)) {
        bool passedOver = false;
        visitShared(name, passedOver);
    }
}

std::vector<std::filesystem::path> ownAsideFolders()
{
    std::vector<std::filesystem::path> folders;
    forEachOwnAsideFolder([&](int, const std::filesystem::path& path) { folders.push_back(path); });
    return folders;
}

} // namespace detail

void setAsideFolderForTesting(const std::filesystem::path& folder, bool homeFirst)
{
    std::lock_guard guard(detail::testingMutex);
    detail::sharedForTesting = folder;
    detail::homeFirstForTesting = homeFirst;
}

} // namespace vk
