#include "vk/filewriting/detail/SharedAsideFolder.h"

#include "vk/base/FileDescriptor.h"
#include "vk/filewriting/detail/AsideFolder.h"
#include "vk/filewriting/detail/FolderSync.h"
#include "vk/filewriting/detail/OwnFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vk::detail {
namespace {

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

// The shared folder, opened once for a look at the user's folders in it, so
// that every step of the look is taken in that folder, wherever its path
// leads by now. O_PATH: it may be one the user may not read (1733).
FileDescriptor openShared(const std::filesystem::path& shared)
{
    return FileDescriptor(::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Opens `name` in the shared folder open at `shared` (`sharedPath`) for the
// user, made first where `make`: -1 with `passedOver` where it is not the
// user's own (another user's folder, a link, a file), with `failure` set
// where it could not be looked at.
int openSharedName(int shared, const std::filesystem::path& sharedPath, const std::string& name, bool make,
                   bool& passedOver, int& failure)
{
    passedOver = false;
    failure = 0;
    const bool made = make && ::mkdirat(shared, name.c_str(), 0700) == 0;
    if (make && !made && errno != EEXIST) {
        failure = errno;
        return -1;
    }
    // Another user's name is passed over at a look, not opened: each write
    // looks at every name. What is opened is checked again through its
    // descriptor.
    struct stat named {};
    if (!made && ::fstatat(shared, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && (!S_ISDIR(named.st_mode) || named.st_uid != ::geteuid())) {
        passedOver = true;
        return -1;
    }
    // A link under the name, or anything but a folder, is refused by the
    // open itself.
    FileDescriptor descriptor(openStep(shared, name));
    if (!descriptor) {
        // Or another user's that may not be entered.
        const int refused = errno;
        struct stat status {};
        passedOver = refused == ELOOP || refused == ENOTDIR
                     || (refused == EACCES && ::fstatat(shared, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
                         && status.st_uid != ::geteuid());
        failure = passedOver ? 0 : refused;
        return -1;
    }
    if (!isOwnFolder(descriptor.get(), true) || !makePrivate(descriptor.get())) {
        passedOver = true;
        return -1;
    }
    // What is kept in it must outlive a power cut: its name first. In a
    // shared folder that may not be read (1733), through its file system.
    if (made)
        if (const int failed = syncFolder(sharedPath, descriptor.get(), shared); failed != 0) {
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

// The user's private folders in the shared folder open at `shared` whose
// names begin with the stem and a dot: those made aside of a taken name, by
// this process or an earlier one. Others' folders under such names are
// passed over here, and every folder is checked again where it is used.
void listOwn(SharedFolders& folders, int shared)
{
    if (folders.listed)
        return;
    folders.listed = true;
    const int readable = ::openat(shared, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(readable), &::closedir);
    if (!listing) {
        ::close(readable);
        return;
    }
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

// A name no other user can foresee, "<stem>.XXXXXX" as mkdtemp makes them;
// empty where no random number can be had.
std::string unforeseenName()
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    for (std::size_t got = 0; got < sizeof random;) {
        const ssize_t more = ::getrandom(random + got, sizeof random - got, 0);
        if (more < 0 && errno != EINTR)
            return {};
        got += more > 0 ? static_cast<std::size_t>(more) : 0;
    }
    std::string name = sharedStem() + ".";
    for (const unsigned char byte : random)
        name += letters[byte % (sizeof letters - 1)];
    return name;
}

// Makes a folder of the user's own under a name no other user can foresee
// in the shared folder open at `shared`.
int makeUnforeseen(SharedFolders& folders, int shared, std::string& name, int& failure)
{
    for (int attempt = 0;; ++attempt) {
        name = unforeseenName();
        if (name.empty()) {
            failure = errno;
            return -1;
        }
        if (::mkdirat(shared, name.c_str(), 0700) == 0)
            break;
        if (errno != EEXIST || attempt == 100) {
            failure = errno;
            return -1;
        }
    }
    FileDescriptor descriptor(openStep(shared, name));
    if (!descriptor || !isOwnFolder(descriptor.get(), true) || !makePrivate(descriptor.get())) {
        failure = descriptor ? EPERM : errno;
        return -1;
    }
    if (const int failed = syncFolder(folders.shared, descriptor.get(), shared); failed != 0) {
        failure = failed;
        return -1;
    }
    folders.found.push_back(name);
    return descriptor.release();
}

// The names of the user's folders in the shared folder to look in: the
// earlier versions' and, where another user holds "kelmiro-<euid>" (or this
// process listed the folder or made one before), those of unforeseen names.
std::vector<std::string> sharedNamesToVisit(bool firstTaken, int shared)
{
    std::lock_guard guard(sharedFoldersMutex);
    SharedFolders& folders = sharedFolders();
    if (firstTaken)
        listOwn(folders, shared);
    return folders.found;
}

} // namespace

int openInShared(bool make, std::error_code& error, std::filesystem::path* opened)
{
    std::lock_guard guard(sharedFoldersMutex);
    SharedFolders& folders = sharedFolders();
    const FileDescriptor shared = openShared(folders.shared);
    if (!shared) {
        error = std::error_code(errno, std::generic_category());
        return -1;
    }
    const auto use = [&](int descriptor, const std::string& name) {
        folders.inUse = name;
        if (opened)
            *opened = folders.shared / name;
        error.clear();
        return descriptor;
    };
    const auto openName = [&](const std::string& name, bool makeIt, bool& passedOver, int& failure) {
        return openSharedName(shared.get(), folders.shared, name, makeIt, passedOver, failure);
    };
    bool passedOver = false;
    int failure = 0;
    if (!folders.inUse.empty()) {
        if (const int descriptor = openName(folders.inUse, false, passedOver, failure); descriptor >= 0)
            return use(descriptor, folders.inUse);
        folders.inUse.clear();
    }
    bool firstTaken = false;
    for (unsigned number = 0; number < earlierNames; ++number) {
        const std::string name = earlierName(number);
        if (const int descriptor = openName(name, make && number == 0, passedOver, failure); descriptor >= 0)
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
        listOwn(folders, shared.get());
    for (const std::string& name : folders.found)
        if (const int descriptor = openName(name, false, passedOver, failure); descriptor >= 0)
            return use(descriptor, name);
    if (!make) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return -1;
    }
    std::string name;
    if (const int descriptor = makeUnforeseen(folders, shared.get(), name, failure); descriptor >= 0)
        return use(descriptor, name);
    error = std::error_code(failure, std::generic_category());
    return -1;
}

void forEachOwnSharedFolder(const std::function<void(int descriptor, const std::filesystem::path& path)>& visit)
{
    const std::filesystem::path sharedPath = sharedAsideFolder();
    const FileDescriptor shared = openShared(sharedPath);
    if (!shared)
        return;
    const auto visitShared = [&](const std::string& name, bool& passedOver) {
        int failure = 0;
        const FileDescriptor folder(openSharedName(shared.get(), sharedPath, name, false, passedOver, failure));
        if (folder)
            visit(folder.get(), sharedPath / name);
    };
    bool firstTaken = false;
    for (unsigned number = 0; number < earlierNames; ++number) {
        bool passedOver = false;
        visitShared(earlierName(number), passedOver);
        firstTaken = firstTaken || (number == 0 && passedOver);
    }
    for (const std::string& name : sharedNamesToVisit(firstTaken, shared.get())) {
        bool passedOver = false;
        visitShared(name, passedOver);
    }
}

} // namespace vk::detail
