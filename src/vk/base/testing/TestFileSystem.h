#pragma once

#include "vk/base/testing/TemporaryFolder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace vk::testing {

enum class FileSystemKind
{
    ext4,
    // Cannot reserve disk without growing a file: fallocate says EOPNOTSUPP.
    ext2,
    tmpfs,
    // Has no size and reserves nothing.
    ramfs,
    // Copy-on-write: a reservation does not promise room for overwriting.
    btrfs,
    // Made with reflink, so copies can share blocks.
    xfs,
};

inline const char* nameOf(FileSystemKind kind)
{
    switch (kind) {
    case FileSystemKind::ext4: return "ext4";
    case FileSystemKind::ext2: return "ext2";
    case FileSystemKind::tmpfs: return "tmpfs";
    case FileSystemKind::ramfs: return "ramfs";
    case FileSystemKind::btrfs: return "btrfs";
    case FileSystemKind::xfs: return "xfs";
    }
    return "unknown";
}

namespace detail {

inline std::string errorText(int error)
{
    return std::generic_category().message(error);
}

// A mount namespace of this process's own, made once: mounts made in it
// vanish with the process, however it ends.
inline const std::string& whyNoPrivateMounts()
{
    static const std::string why = []() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0)
            return "cannot make a private mount namespace (needs CAP_SYS_ADMIN): " + errorText(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "cannot make the mounts private: " + errorText(errno);
        return {};
    }();
    return why;
}

inline bool kernelHas(const char* type)
{
    std::ifstream list("/proc/filesystems");
    const std::string wanted = std::string("\t") + type + "\n";
    const std::string all((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
    return all.find(wanted) != std::string::npos;
}

// Runs a system program (looked for in the sbin folders, where mkfs lives
// but a user's PATH may not reach, then in PATH) with `extraEnvironment`
// added, and hands back its exit status and output. An empty status text
// means it ran and exited with 0.
inline std::string runProgram(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& extraEnvironment)
{
    std::vector<std::string> candidates = {"/usr/sbin/" + arguments[0], "/sbin/" + arguments[0]};
    if (const char* path = std::getenv("PATH")) {
        const std::string folders = path;
        for (std::size_t start = 0; start <= folders.size();) {
            const std::size_t end = std::min(folders.find(':', start), folders.size());
            if (end > start)
                candidates.push_back(folders.substr(start, end - start) + "/" + arguments[0]);
            start = end + 1;
        }
    }
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [](const std::string& file) { return ::access(file.c_str(), X_OK) == 0; });
    if (found == candidates.end())
        return arguments[0] + " is not installed";

    // Everything the child uses is made before fork: a test may have threads.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry)
        envp.push_back(*entry);
    for (const std::string& entry : extraEnvironment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return "cannot make a pipe: " + errorText(errno);
    const pid_t child = ::fork();
    if (child == 0) {
        const int nothing = ::open("/dev/null", O_RDONLY);
        if (nothing >= 0)
            ::dup2(nothing, 0);
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        ::execve(found->c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output[1]);
    std::string said;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    if (child < 0)
        return "cannot start " + *found + ": " + errorText(errno);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    return *found + " failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
           "): " + said;
}

class OwnedDescriptor
{
public:
    explicit OwnedDescriptor(int fd = -1) : fd_(fd) {}
    ~OwnedDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Makes an ext2 or ext4 file system (`kind`) on the image. No blocks kept
// for root, so root (the tests) meets a full disk where the free space says;
// tables written now, not by a kernel thread while the test runs.
inline std::string makeExtFileSystem(const std::string& kind, const std::string& image)
{
    return runProgram({"mkfs." + kind, "-q", "-F", "-b", "4096", "-m", "0", "-E",
                       "lazy_itable_init=0,lazy_journal_init=0,root_owner=0:0", image},
                      {});
}

// Binds a loop device to the image and hands back its descriptor, or -1 with
// the reason in `device`: loop device `number` where one is given, else a
// free one. Another process may take a free device between asking for it and
// binding it: then ask again. The device clears itself once nothing holds it
// (its descriptor, a mount), so a test that dies leaves none bound.
inline int bindLoopDevice(int imageFd, const std::string& image, std::string& device, int number = -1)
{
    const OwnedDescriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.get() < 0) {
        device = "no loop devices: /dev/loop-control: " + errorText(errno);
        return -1;
    }
    loop_config config{};
    config.fd = static_cast<__u32>(imageFd);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    image.copy(reinterpret_cast<char*>(config.info.lo_file_name), LO_NAME_SIZE - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int taken = number >= 0 ? number : ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (taken < 0) {
            device = "no free loop device: " + errorText(errno);
            return -1;
        }
        device = "/dev/loop" + std::to_string(taken);
        const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0 && errno == ENOENT && number < 0)
            continue;
        if (loop < 0) {
            device = "cannot open " + device + ": " + errorText(errno);
            return -1;
        }
        if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0)
            return loop;
        const int error = errno;
        ::close(loop);
        if (error != EBUSY) {
            device = "cannot bind " + device + " to " + image + ": " + errorText(error);
            return -1;
        }
        // A given device may still be clearing itself of its last image.
        if (number >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    device = "every free loop device was taken by others";
    return -1;
}

} // namespace detail

// A freshly made file system of `kind` and `bytes`, mounted on a folder of
// its own for tests of full disks and of what each kind can reserve. Like
// SmallFileSystem it lives in a mount namespace private to the test process
// and needs CAP_SYS_ADMIN; mounted() says whether it is there and whyNot()
// why not, for a GTEST_SKIP. The root folder is owned by root with mode
// 0755 and holds nothing (lost+found is removed).
//
// The disk kinds sit on a sparse image in the system's temporary folder,
// bound to a loop device that clears itself once unmounted. The image is
// unlinked as soon as the loop device holds it, so even a test that dies
// leaves neither an image nor a mount nor a bound loop device behind.
// Mounting takes about 30-50 ms for ext2/ext4, 60-70 ms for xfs, 170-290 ms
// for btrfs and under 1 ms for tmpfs/ramfs; unmounting 20-100 ms more.
//
// The smallest sizes that can be made are 16 MiB for btrfs and xfs and
// 256 KiB for ext2/ext4. The kinds keep part of `bytes` for themselves;
// freeBytes() right after mounting is, for 16 / 32 / 64 / 128 MiB:
//   ext4  10.7 / 25.3 / 54.7 / 101.4 MiB (the journal takes 4-16 MiB)
//   ext2  15.0 / 30.0 / 60.0 / 120.0 MiB
//   btrfs 11.0 / 27.0 / 59.0 / 123.0 MiB
//   xfs    9.7 / 24.7 / 54.8 / 115.1 MiB
//   tmpfs all of it; ramfs has no size and ignores `bytes`.
class TestFileSystem
{
public:
    // `prepareImage` may change a disk kind's image after it is made and
    // before it is mounted (debugfs making a file the test's own rights could
    // not); a text it gives is why the file system is not there.
    TestFileSystem(FileSystemKind kind, std::uint64_t bytes,
                   std::function<std::string(const std::string& image)> prepareImage = {})
        : kind_(kind)
        , bytes_(bytes)
        , prepareImage_(std::move(prepareImage))
    {
        whyNot_ = detail::whyNoPrivateMounts();
        if (whyNot_.empty())
            whyNot_ = make();
    }

    ~TestFileSystem()
    {
        if (whyNot_.empty())
            ::umount2(folder.path().c_str(), MNT_DETACH);
    }

    TestFileSystem(const TestFileSystem&) = delete;
    TestFileSystem& operator=(const TestFileSystem&) = delete;

    bool mounted() const { return whyNot_.empty(); }
    const std::string& whyNot() const { return whyNot_; }
    FileSystemKind kind() const { return kind_; }
    std::filesystem::path path() const { return std::filesystem::path(folder.path().native()); }

    // What an unprivileged writer may still use (ext2/ext4 are made without
    // blocks kept for root, so root gets the same). ramfs has no size: 0.
    std::uint64_t freeBytes() const
    {
        struct statvfs about {};
        if (::statvfs(folder.path().c_str(), &about) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot read the free space of " + path().string());
        return static_cast<std::uint64_t>(about.f_bavail) * about.f_frsize;
    }

    // Fills the disk with a file (.filler-N in the root folder) until about
    // `left` bytes stay free, and gives the free space then: up to a few
    // hundred KiB less, and on btrfs never below about 1.5 MiB. The file
    // takes its blocks without writing them where the kind can (fallocate),
    // else by writing zeros, so filling a large disk stays quick.
    std::uint64_t fillLeaving(std::uint64_t left) const
    {
        if (!mounted() || kind_ == FileSystemKind::ramfs)
            throw std::logic_error(std::string("cannot fill a ") + nameOf(kind_) + " that has no size or is not there");
        const std::string filler = (path() / (".filler-" + std::to_string(fillers++))).string();
        const detail::OwnedDescriptor fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            throw std::system_error(errno, std::generic_category(), "cannot make " + filler);
        const std::string zeros(1 << 20, '\0');
        off_t size = 0;
        // The kind's own bookkeeping for the new blocks takes some of what
        // was free, so it takes a few rounds to close in on `left`.
        bool full = false;
        for (int round = 0; round < 8 && !full; ++round) {
            ::syncfs(fd.get());
            const std::uint64_t free = freeBytes();
            if (free <= left + 64 * 1024)
                break;
            off_t more = static_cast<off_t>(free - left);
            // btrfs refuses one reservation of nearly all that is free, as it
            // keeps room for its own bookkeeping, but takes it in smaller
            // pieces: writing the zeros instead makes each fill cost seconds.
            off_t reserved = 0;
            int refused = 0;
            for (off_t piece = more; reserved < more;) {
                piece = std::min(piece, more - reserved);
                if (::fallocate(fd.get(), 0, size + reserved, piece) == 0) {
                    reserved += piece;
                    continue;
                }
                refused = errno;
                if (refused != ENOSPC || piece <= 256 * 1024)
                    break;
                piece /= 2;
            }
            size += reserved;
            if (reserved == more)
                continue;
            if (refused != EOPNOTSUPP && refused != ENOSPC)
                throw std::system_error(refused, std::generic_category(), "cannot fill " + filler);
            more -= reserved;
            for (off_t written = 0; written < more;) {
                const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(more - written, zeros.size()));
                const ssize_t done = ::pwrite(fd.get(), zeros.data(), chunk, size);
                if (done < 0 && errno == EINTR)
                    continue;
                // Nothing more fits: asking again only costs time.
                if (done < 0 && errno == ENOSPC) {
                    full = true;
                    break;
                }
                if (done <= 0)
                    throw std::system_error(errno, std::generic_category(), "cannot fill " + filler);
                written += done;
                size += done;
            }
        }
        if (::fsync(fd.get()) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot fill " + filler);
        return freeBytes();
    }

private:
    std::string make()
    {
        const char* type = nameOf(kind_);
        if (!detail::kernelHas(type))
            return std::string("the kernel has no ") + type + " file system";
        if (kind_ == FileSystemKind::tmpfs)
            return mountOrSay("tmpfs", type, "size=" + std::to_string(bytes_) + ",mode=0755");
        if (kind_ == FileSystemKind::ramfs)
            return mountOrSay("ramfs", type, "mode=0755");

        const std::filesystem::path parent = std::filesystem::canonical(std::filesystem::temp_directory_path());
        std::string image = (parent / "kelmiro-disk-XXXXXX").string();
        const detail::OwnedDescriptor imageFd(::mkostemp(image.data(), O_CLOEXEC));
        if (imageFd.get() < 0)
            return "cannot make a disk image in " + parent.string() + ": " + detail::errorText(errno);
        struct Unlink
        {
            const std::string& file;
            ~Unlink() { ::unlink(file.c_str()); }
        } unlinkImage{image};
        if (::ftruncate(imageFd.get(), static_cast<off_t>(bytes_)) != 0)
            return "cannot size the disk image " + image + ": " + detail::errorText(errno);

        if (std::string failed = makeFileSystem(image); !failed.empty())
            return failed;
        if (prepareImage_)
            if (std::string failed = prepareImage_(image); !failed.empty())
                return failed;

        std::string device;
        const detail::OwnedDescriptor loop(detail::bindLoopDevice(imageFd.get(), image, device));
        if (loop.get() < 0)
            return device;
        // The loop device holds the image open from here on; leaving it, the
        // mount or the device clears the device.
        std::string failed = mountOrSay(device, type, "");
        if (failed.empty())
            ::rmdir((path() / "lost+found").c_str());
        return failed;
    }

    std::string makeFileSystem(const std::string& image) const
    {
        switch (kind_) {
        case FileSystemKind::ext4:
        case FileSystemKind::ext2: return detail::makeExtFileSystem(nameOf(kind_), image);
        case FileSystemKind::btrfs:
            // Data and metadata in shared block groups: the layout btrfs
            // uses for small disks, and the only one that fits below 109 MiB.
            return detail::runProgram({"mkfs.btrfs", "-q", "-f", "--mixed", image}, {});
        case FileSystemKind::xfs:
            // xfsprogs refuses disks below 300 MiB unless it runs for a file
            // system test suite, which these three variables tell it.
            return detail::runProgram({"mkfs.xfs", "-q", "-f", "-m", "reflink=1", image},
                                      {"TEST_DIR=" + image, "TEST_DEV=" + image, "QA_CHECK_FS=xfs"});
        case FileSystemKind::tmpfs:
        case FileSystemKind::ramfs: break;
        }
        return {};
    }

    std::string mountOrSay(const std::string& source, const char* type, const std::string& options) const
    {
        if (::mount(source.c_str(), folder.path().c_str(), type, 0, options.c_str()) != 0)
            return std::string("cannot mount ") + type + " from " + source + ": " + detail::errorText(errno);
        return {};
    }

    TemporaryFolder folder;
    FileSystemKind kind_;
    std::uint64_t bytes_;
    std::function<std::string(const std::string& image)> prepareImage_;
    std::string whyNot_;
    mutable int fillers = 0;
};

// Makes `copy` a new file sharing the blocks of `original` (FICLONE), as
// reflink-capable kinds (btrfs, xfs) can; says whether it did. Where it
// cannot, no `copy` is left.
[[nodiscard]] inline bool makeReflinkedCopy(const std::filesystem::path& original, const std::filesystem::path& copy)
{
    const detail::OwnedDescriptor from(::open(original.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0)
        return false;
    const detail::OwnedDescriptor to(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (to.get() < 0)
        return false;
    if (::ioctl(to.get(), FICLONE, from.get()) == 0)
        return true;
    ::unlink(copy.c_str());
    return false;
}

} // namespace vk::testing
