#include "vk/base/testing/TemporaryFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vk::testing {

std::string makeFolderIn(const std::filesystem::path& parent, const std::string& prefix)
{
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder in " + parent.string());
    return pattern;
}

std::optional<std::filesystem::path> childrensScratchRoot(pid_t* program)
{
    const char* value = std::getenv(scratchRootVariable);
    if (value == nullptr)
        return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(value, &end, 10);
    if (end == value || *end != ':')
        return std::nullopt;
    if (program != nullptr)
        *program = static_cast<pid_t>(pid);
    return std::filesystem::path(end + 1);
}

std::filesystem::path temporaryFolderParent()
{
    pid_t program = -1;
    if (const auto root = childrensScratchRoot(&program); root && program != ::getpid())
        return *root;
    return std::filesystem::canonical(std::filesystem::temp_directory_path());
}

std::string makeTemporaryFolder()
{
    return makeFolderIn(temporaryFolderParent(), "kelmiro-test-");
}

namespace {

void emptyFolderAt(int folder, dev_t device) noexcept;

void removeEntryAt(int folder, dev_t device, const char* name) noexcept
{
    if (::unlinkat(folder, name, 0) == 0 || (errno != EISDIR && errno != EPERM))
        return;
    const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0)
        return;
    struct stat status {};
    if (::fstat(inner, &status) == 0 && status.st_dev == device)
        emptyFolderAt(inner, device);
    ::close(inner);
    ::unlinkat(folder, name, AT_REMOVEDIR);
}

// Removes what the folder open as `folder` holds. Every folder below is
// opened by its name in the one above, never through a link, and only on
// `device`: a link or a mount in it leads nowhere else.
void emptyFolderAt(int folder, dev_t device) noexcept
{
    // A listing of its own, so the walk does not move `folder`'s offset.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR* const entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return;
    }
    // Taken whole before anything goes, as removing while reading may skip.
    std::vector<std::string> names;
    try {
        while (const dirent* entry = ::readdir(entries))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
    } catch (...) {
    }
    ::closedir(entries);
    for (const std::string& name : names)
        removeEntryAt(folder, device, name.c_str());
}

// Closes every descriptor but 0, 1, 2 and `kept`.
void closeAllBut(std::vector<int> kept) noexcept
{
    std::sort(kept.begin(), kept.end());
    unsigned from = 3;
    const auto closeUpTo = [&](unsigned last) {
        if (from <= last && ::close_range(from, last, 0) != 0)
            for (unsigned fd = from; fd <= std::min(last, 65535u); ++fd)
                ::close(static_cast<int>(fd));
    };
    for (const int fd : kept)
        if (fd >= 3) {
            closeUpTo(static_cast<unsigned>(fd) - 1);
            from = static_cast<unsigned>(fd) + 1;
        }
    closeUpTo(~0u);
}

} // namespace

ScratchRoot::ScratchRoot(Removal removal)
{
    if (childrensScratchRoot())
        return;
    const std::filesystem::path parent = std::filesystem::canonical(std::filesystem::temp_directory_path());
    parent_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + parent.string());
    try {
        path_ = makeFolderIn(parent, "kelmiro-test-children-");
        name_ = path_.filename().string();
        const int made = ::openat(parent_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        if (made < 0)
            throw std::system_error(errno, std::generic_category(), "cannot open " + path_.string());
        // mkdtemp made it 0700 for this user; anything else was put in its
        // place, and is not this object's to empty.
        if (::fstat(made, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700) {
            ::close(made);
            throw std::runtime_error(path_.string() + " was replaced as it was made");
        }
        folder_ = made;
        device_ = status.st_dev;
        // Reachable, as the system's temporary folder is, by a child that
        // takes another user's identity.
        if (::fchmod(folder_, 0755) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot open up " + path_.string());
    } catch (...) {
        remove();
        closeDescriptors();
        throw;
    }
    owner_ = ::getpid();
    if (removal == Removal::howeverTheProcessEnds)
        startWatcher();
    ::setenv(scratchRootVariable, (std::to_string(owner_) + ":" + path_.string()).c_str(), 1);
}

ScratchRoot::~ScratchRoot()
{
    if (owns())
        remove();
    closeDescriptors();
}

void ScratchRoot::empty() const
{
    if (owns())
        emptyFolderAt(folder_, device_);
}

bool ScratchRoot::owns() const
{
    return owner_ == ::getpid();
}

void ScratchRoot::remove() const noexcept
{
    if (folder_ < 0)
        return;
    emptyFolderAt(folder_, device_);
    struct stat held {};
    struct stat named {};
    if (::fstat(folder_, &held) == 0 && ::fstatat(parent_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
}

void ScratchRoot::closeDescriptors() noexcept
{
    for (int* fd : {&folder_, &parent_, &watched_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

// Descriptors close on exec, so the programs this process starts do not
// hold the pipe's writing end.
void ScratchRoot::startWatcher()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot watch over " + path_.string());
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::close(ends[1]);
        // Signals for the whole group (Ctrl-C, timeout's) are for the
        // program; the watcher ends when the program has.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            std::signal(signal, SIG_IGN);
        // Holds none of the program's output, so nobody reading it waits
        // for the watcher.
        const int nothing = ::open("/dev/null", O_RDWR);
        for (int fd = 0; nothing >= 0 && fd < 3; ++fd)
            ::dup2(nothing, fd);
        closeAllBut({ends[0], folder_, parent_});
        char byte = 0;
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        remove();
        ::_exit(0);
    }
    const int error = errno;
    ::close(ends[0]);
    if (watcher < 0) {
        ::close(ends[1]);
        throw std::system_error(error, std::generic_category(), "cannot watch over " + path_.string());
    }
    // Never written: held open until this process is gone.
    watched_ = ends[1];
}

template <class Path>
BasicTemporaryFolder<Path>::BasicTemporaryFolder() : path_(makeTemporaryFolder())
{
}

template <class Path>
BasicTemporaryFolder<Path>::BasicTemporaryFolder(const std::filesystem::path& parent)
    : path_(makeFolderIn(parent, "kelmiro-test-"))
{
}

template <class Path>
BasicTemporaryFolder<Path>::~BasicTemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path_.native()), ignored);
}

template <class Path>
Path BasicTemporaryFolder<Path>::writeFile(const Path& relative, const std::string& content) const
{
    const Path file = path_ / relative;
    std::filesystem::create_directories(std::filesystem::path(file.parent_path().native()));
    std::ofstream(file.native(), std::ios::binary) << content;
    return file;
}

template <class Path>
Path BasicTemporaryFolder<Path>::makeFolder(const Path& relative) const
{
    const Path folder = path_ / relative;
    std::filesystem::create_directories(std::filesystem::path(folder.native()));
    return folder;
}

template class BasicTemporaryFolder<boost::filesystem::path>;
template class BasicTemporaryFolder<std::filesystem::path>;

} // namespace vk::testing
