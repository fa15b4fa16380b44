#pragma once

#include "vk/base/testing/TemporaryFolder.h"

#include <sched.h>
#include <sys/mount.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace vk::testing {

// A file system of `bytes` (tmpfs, which reserves space as disks do) on a
// folder of its own, for tests of a full disk; or, without a size, one that
// cannot reserve space at all (ramfs). It is mounted in a mount namespace
// private to the test process, so a test that dies leaves no mount behind;
// threads and children made afterwards see it. Needs CAP_SYS_ADMIN:
// mounted() says whether it is there.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(std::size_t bytes) { mount("tmpfs", "size=" + std::to_string(bytes) + ",mode=0755"); }

    struct WithoutReservation
    {
    };
    explicit SmallFileSystem(WithoutReservation) { mount("ramfs", "mode=0755"); }
    ~SmallFileSystem()
    {
        if (isMounted)
            ::umount2(folder.path().c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return isMounted; }
    std::filesystem::path path() const { return std::filesystem::path(folder.path().native()); }

private:
    void mount(const char* type, const std::string& options)
    {
        static const bool privateMounts =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        isMounted = privateMounts && ::mount(type, folder.path().c_str(), type, 0, options.c_str()) == 0;
    }

    TemporaryFolder folder;
    bool isMounted = false;
};

} // namespace vk::testing
