#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace vk::testing {

// Sets a kernel protection of /proc/sys/fs to `level` for the owner's
// lifetime. The setting is the whole machine's, so it is put back afterwards,
// and owners in test processes that run at once take turns (a lock on the
// setting's file): one must not put back what another still relies on. Only
// root may set it: set() says whether it took.
class KernelProtectionSetting
{
public:
    KernelProtectionSetting(const char* setting, char level)
        : path(std::string("/proc/sys/fs/") + setting), turn(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (turn >= 0)
            while (::flock(turn, LOCK_EX) != 0 && errno == EINTR) {
            }
        std::ifstream(path) >> before;
        std::ofstream file(path);
        file << level;
        file.flush();
        isSet = static_cast<bool>(file);
    }
    ~KernelProtectionSetting()
    {
        if (isSet)
            std::ofstream(path) << before;
        if (turn >= 0)
            ::close(turn);
    }
    KernelProtectionSetting(const KernelProtectionSetting&) = delete;
    KernelProtectionSetting& operator=(const KernelProtectionSetting&) = delete;

    bool set() const { return isSet; }

private:
    std::string path;
    int turn;
    char before = '0';
    bool isSet = false;
};

// fs.protected_regular: at 1 the kernel refuses an open with O_CREAT of
// another user's file in a world-writable sticky folder (as /tmp is), at 2
// also in a group-writable one.
class ProtectedRegularFiles : public KernelProtectionSetting
{
public:
    explicit ProtectedRegularFiles(char level) : KernelProtectionSetting("protected_regular", level) {}
};

// fs.protected_symlinks: at 1 the kernel follows a link in a world-writable
// sticky folder only for the link's owner or the folder's owner.
class ProtectedSymlinks : public KernelProtectionSetting
{
public:
    explicit ProtectedSymlinks(char level) : KernelProtectionSetting("protected_symlinks", level) {}
};

} // namespace vk::testing
