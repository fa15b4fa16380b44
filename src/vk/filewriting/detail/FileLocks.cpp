#include "vk/filewriting/detail/FileLocks.h"

#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vk {
namespace {

std::atomic<LockingForTesting> lockingForTesting{LockingForTesting::real};

} // namespace

void setLockingForTesting(LockingForTesting locking) noexcept
{
    lockingForTesting.store(locking);
}

namespace detail {

LockingForTesting currentLocking() noexcept
{
    return lockingForTesting.load();
}

int lockOpenFile(int descriptor, short type) noexcept
{
    switch (currentLocking()) {
    case LockingForTesting::unavailable:
        return ENOLCK;
    case LockingForTesting::unseen:
        return 0;
    case LockingForTesting::refused:
        return EOPNOTSUPP;
    case LockingForTesting::conflicting:
        return EAGAIN;
    case LockingForTesting::real:
        break;
    }
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

int waitForFileLock(int descriptor, bool exclusive, std::chrono::milliseconds wait,
                    const std::function<bool()>& stopRequested) noexcept
{
    if (currentLocking() != LockingForTesting::real)
        return 0;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
            return 0;
        const int error = errno;
        if (error == ENOLCK || error == EOPNOTSUPP)
            return 0;
        if (error != EWOULDBLOCK && error != EINTR)
            return error;
        try {
            if (stopRequested && stopRequested())
                return ECANCELED;
        } catch (...) {
            return ECANCELED;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return EWOULDBLOCK;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::wstring lockHolderOf(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return {};
    // The table names a file by its file system's device, which is not the
    // device stat gives where a file system has several (btrfs subvolumes):
    // a line of the same device wins, else the one line of the same inode.
    std::string exact;
    std::vector<std::string> sameInode;
    // Read as any file from outside: a /proc that is not the kernel's may
    // hold a FIFO here.
    InputFileStream table("/proc/locks");
    std::string line;
    while (std::getline(table, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line
        // carries "->" and holds nothing.
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        if (!(fields >> number >> kind) || kind == "->" || !(fields >> mode >> access >> pid >> file))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3
            || inode != static_cast<unsigned long long>(status.st_ino))
            continue;
        // An open file's lock (OFDLCK) names no process.
        if (pid.empty() || pid == "-1" || std::to_string(::getpid()) == pid)
            continue;
        if (::makedev(major, minor) == status.st_dev && exact.empty())
            exact = pid;
        else if (std::find(sameInode.begin(), sameInode.end(), pid) == sameInode.end())
            sameInode.push_back(pid);
    }
    const std::string pid = !exact.empty() ? exact : sameInode.size() == 1 ? sameInode.front() : std::string();
    if (pid.empty())
        return {};
    std::string name;
    std::getline(InputFileStream("/proc/" + pid + "/comm"), name);
    std::wstring holder = L"process " + fromUtf8OrLatin1(pid);
    if (!name.empty())
        holder += L", " + fromUtf8OrLatin1(name);
    return holder;
}

} // namespace detail
} // namespace vk
