#include "vk/filewriting/detail/AsideFolder.h"

#include "vk/base/FileDescriptor.h"
#include "vk/filewriting/detail/FolderSync.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vk {
namespace detail {
namespace {

std::mutex testingMutex;
std::filesystem::path sharedForTesting;
bool homeFirstForTesting = false;

// "kelmiro-<euid>" and its alternatives ".1" to ".7" in the shared folder.
constexpr unsigned sharedNames = 8;

std::filesystem::path sharedName(unsigned number)
{
    std::string name = "kelmiro-" + std::to_string(::geteuid());
    if (number != 0)
        name += "." + std::to_string(number);
    return sharedAsideFolder() / name;
}

class AsideFolderNotOwnCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "aside folder"; }
    std::string message(int) const override
    {
        return "Its folder for files made aside, " + sharedName(0).string() + ", and its alternatives up to \""
               + sharedName(sharedNames - 1).filename().string()
               + "\" are not folders of the node's user's own (other users made them, or may write in them)";
    }
};

std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> homeOfPasswordEntry()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int failed = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (failed == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (failed != 0 || found == nullptr || entry.pw_dir == nullptr || *entry.pw_dir == '\0')
            return std::nullopt;
        return std::string(entry.pw_dir);
    }
}

// The user's home folder for state, and the steps from it to the aside
// folder; none where the user has none (or a test passes it over).
struct HomePlace
{
    std::filesystem::path base;
    std::vector<std::string> steps;

    std::filesystem::path path() const
    {
        std::filesystem::path path = base;
        for (const std::string& step : steps)
            path /= step;
        return path;
    }
};

std::optional<HomePlace> homePlace()
{
    {
        std::lock_guard guard(testingMutex);
        if (!sharedForTesting.empty() && !homeFirstForTesting)
            return std::nullopt;
    }
    HomePlace place;
    if (const std::optional<std::string> state = environmentValue("XDG_STATE_HOME")) {
        place.base = *state;
    } else {
        std::optional<std::string> home = environmentValue("HOME");
        if (!home && std::getenv("HOME") == nullptr)
            home = homeOfPasswordEntry();
        if (!home)
            return std::nullopt;
        place.base = *home;
        place.steps = {".local", "state"};
    }
    // A relative one would follow the working folder.
    if (!place.base.is_absolute())
        return std::nullopt;
    // Beside the node's data folder, "Vemko/KELMIRO Processing Node".
    place.steps.insert(place.steps.end(), {"Vemko", "KELMIRO Processing Node", "aside"});
    return place;
}

// Whether the folder open at `descriptor` is one of the user's own: owned by
// the effective user, and writable by no one else where `othersMayWrite` is
// false.
bool ownFolder(int descriptor, bool othersMayWrite)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
           && (othersMayWrite || (status.st_mode & 022) == 0);
}

// The aside folder itself is taken back to private where it is the user's.
bool makePrivate(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && ((status.st_mode & 077) == 0 || ::fchmod(descriptor, 0700) == 0);
}

int openStep(int parent, const std::string& name)
{
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

enum class HomeLook
{
    unusable,
    missing, // usable, but a step is still to be made
    open,
};

// Opens the aside folder in the user's home, each step made where `make`.
// `failure` is the errno where making or syncing a step failed on a home
// that is otherwise the user's own.
HomeLook openInHome(const HomePlace& place, bool make, FileDescriptor& folder, int& failure)
{
    failure = 0;
    FileDescriptor at(::open(place.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
                return HomeLook::unusable;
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
    folder = std::move(at);
    return HomeLook::open;
}

// Opens the shared folder's `number`th name for the user, made first where
// `make`: -1 with `passedOver` where it is not the user's own (another user's
// folder, a link, a file), with `failure` set where it could not be looked at.
int openSharedName(unsigned number, bool make, bool& passedOver, int& failure)
{
    passedOver = false;
    failure = 0;
    const std::filesystem::path folder = sharedName(number);
    const bool made = make && ::mkdir(folder.c_str(), 0700) == 0;
    if (make && !made && errno != EEXIST) {
        failure = errno;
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

} // namespace

std::filesystem::path sharedAsideFolder()
{
    std::lock_guard guard(testingMutex);
    return sharedForTesting.empty() ? std::filesystem::path("/var/tmp") : sharedForTesting;
}

std::error_code asideFolderNotOwnError()
{
    static const AsideFolderNotOwnCategory category;
    return std::error_code(1, category);
}

int openAsideFolder(bool make, std::error_code& error, std::filesystem::path* opened) noexcept
{
    try {
        if (const std::optional<HomePlace> place = homePlace()) {
            FileDescriptor folder;
            int failure = 0;
            const HomeLook look = openInHome(*place, make, folder, failure);
            if (failure != 0) {
                error = std::error_code(failure, std::generic_category());
                return -1;
            }
            if (look == HomeLook::open) {
                if (opened)
                    *opened = place->path();
                error.clear();
                return folder.release();
            }
            if (look == HomeLook::missing) {
                error = std::make_error_code(std::errc::no_such_file_or_directory);
                return -1;
            }
        }
        bool anyPassedOver = false;
        for (unsigned number = 0; number < sharedNames; ++number) {
            bool passedOver = false;
            int failure = 0;
            const int descriptor = openSharedName(number, make, passedOver, failure);
            if (descriptor >= 0) {
                if (opened)
                    *opened = sharedName(number);
                error.clear();
                return descriptor;
            }
            anyPassedOver = anyPassedOver || passedOver;
            if (!passedOver && (make || failure != ENOENT)) {
                error = std::error_code(failure, std::generic_category());
                return -1;
            }
        }
        error = anyPassedOver && make ? asideFolderNotOwnError()
                                      : std::make_error_code(std::errc::no_such_file_or_directory);
        return -1;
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
    if (const std::optional<HomePlace> place = homePlace()) {
        FileDescriptor folder;
        int failure = 0;
        if (openInHome(*place, false, folder, failure) == HomeLook::open)
            visitOnce(folder.get(), place->path());
    }
    for (unsigned number = 0; number < sharedNames; ++number) {
        bool passedOver = false;
        int failure = 0;
        const FileDescriptor folder(openSharedName(number, false, passedOver, failure));
        if (folder)
            visitOnce(folder.get(), sharedName(number));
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
