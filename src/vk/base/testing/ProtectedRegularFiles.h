#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace vk::testing {

// Sets fs.protected_regular to `level` for the owner's lifetime: at 1 the
// kernel refuses an open with O_CREAT of another user's file in a
// world-writable sticky folder (as /tmp is), at 2 also in a group-writable
// one. The setting is the whole machine's, so it is put back afterwards, and
// owners in test processes that run at once take turns (a lock on the
// setting's file): one must not put back what another still relies on.
// Only root may set it: set() says whether it took.
class ProtectedRegularFiles
{
public:
    explicit ProtectedRegularFiles(char level) : turn(::open(path, O_RDONLY | O_CLOEXEC))
    {
        if (turn >= 0)
            while (::flock(turn, LOCK_EX) != 0 && errno == EINTR) {
            }
        std::ifstream(path) >> before;
        std::ofstream setting(path);
        setting << level;
        setting.flush();
        isSet = static_cast<bool>(setting);
    }
    ~ProtectedRegularFiles()
    {
        if (isSet)
            std::ofstream(path) << before;
        if (turn >= 0)
            ::close(turn);
    }
    ProtectedRegularFiles(const ProtectedRegularFiles&) = delete;
    ProtectedRegularFiles& operator=(const ProtectedRegularFiles&) = delete;

    bool set() const { return isSet; }

private:
    static constexpr const char* path = "/proc/sys/fs/protected_regular";

    int turn;
    char before = '0';
    bool isSet = false;
};

} // namespace vk::testing
