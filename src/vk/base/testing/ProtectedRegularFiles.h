#pragma once

#include <fstream>

namespace vk::testing {

// Sets fs.protected_regular to `level` for the owner's lifetime: at 1 the
// kernel refuses an open with O_CREAT of another user's file in a
// world-writable sticky folder (as /tmp is), at 2 also in a group-writable
// one. The setting is the whole machine's, so it is put back afterwards.
// Only root may set it: set() says whether it took.
class ProtectedRegularFiles
{
public:
    explicit ProtectedRegularFiles(char level)
    {
        std::ifstream("/proc/sys/fs/protected_regular") >> before;
        std::ofstream setting("/proc/sys/fs/protected_regular");
        setting << level;
        setting.flush();
        isSet = static_cast<bool>(setting);
    }
    ~ProtectedRegularFiles()
    {
        if (isSet)
            std::ofstream("/proc/sys/fs/protected_regular") << before;
    }
    ProtectedRegularFiles(const ProtectedRegularFiles&) = delete;
    ProtectedRegularFiles& operator=(const ProtectedRegularFiles&) = delete;

    bool set() const { return isSet; }

private:
    char before = '0';
    bool isSet = false;
};

} // namespace vk::testing
