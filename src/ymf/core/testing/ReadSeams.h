#pragma once

#include "ymf/core/detail/Hdf5.h"
#include "ymf/core/detail/ReadLease.h"
#include "ymf/core/detail/StableFileImage.h"
#include "ymf/core/detail/WriteCheckingDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>

namespace ymf::testing {

// Runs an action before every read HDF5 asks of the driver of a Ymf file,
// while the object lives. One at a time in a process.
class BeforeEveryDriverRead
{
public:
    explicit BeforeEveryDriverRead(std::function<void()> action)
    {
        detail::setReadHookForTesting(std::move(action));
    }
    ~BeforeEveryDriverRead() { detail::setReadHookForTesting({}); }
    BeforeEveryDriverRead(const BeforeEveryDriverRead&) = delete;
    BeforeEveryDriverRead& operator=(const BeforeEveryDriverRead&) = delete;
};

// Runs an action before every piece of every copy taken of a file opened
// read-only, while the object lives. One at a time in a process.
class DuringEveryImageCopy
{
public:
    explicit DuringEveryImageCopy(std::function<void()> action)
    {
        detail::StableFileImage::setCopyHookForTesting([action](unsigned, std::uint64_t) { action(); });
    }
    ~DuringEveryImageCopy() { detail::StableFileImage::setCopyHookForTesting({}); }
    DuringEveryImageCopy(const DuringEveryImageCopy&) = delete;
    DuringEveryImageCopy& operator=(const DuringEveryImageCopy&) = delete;
};

// Whether the kernel grants read leases on files in `folder`: to this user,
// on this file system, with leases switched on.
inline bool leasesGranted(const std::filesystem::path& folder)
{
    const std::filesystem::path probe = folder / "lease.probe";
    std::ofstream(probe) << "probe";
    const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    const bool granted = fd >= 0 && detail::ReadLease::take(fd, [] {}) != nullptr;
    if (fd >= 0)
        ::close(fd);
    std::filesystem::remove(probe);
    return granted;
}

// Takes every file opened read-only past the memory bound while the object
// lives: it is read where it lies under a lease, or copied to disk where no
// lease is granted.
class PastTheMemoryBound
{
public:
    PastTheMemoryBound() { detail::StableFileImage::setMemoryLimitsForTesting({0, 0}); }
    ~PastTheMemoryBound() { detail::StableFileImage::setMemoryLimitsForTesting({}); }
    PastTheMemoryBound(const PastTheMemoryBound&) = delete;
    PastTheMemoryBound& operator=(const PastTheMemoryBound&) = delete;
};

// Runs an action once, at the next driver read after the reader begins to
// walk the links of a group (the walk then reads what the action left), while
// the object lives. One at a time in a process.
class AtReadOfTheNextLinkWalk
{
public:
    explicit AtReadOfTheNextLinkWalk(std::function<void()> action)
        : action(std::make_shared<std::function<void()>>(std::move(action)))
    {
        auto pending = this->action;
        auto armed = std::make_shared<bool>(false);
        detail::setLinkWalkHookForTesting([armed] { *armed = true; });
        detail::setReadHookForTesting([pending, armed] {
            if (*armed && *pending) {
                const std::function<void()> once = std::exchange(*pending, {});
                once();
            }
        });
    }
    ~AtReadOfTheNextLinkWalk()
    {
        detail::setReadHookForTesting({});
        detail::setLinkWalkHookForTesting({});
    }
    AtReadOfTheNextLinkWalk(const AtReadOfTheNextLinkWalk&) = delete;
    AtReadOfTheNextLinkWalk& operator=(const AtReadOfTheNextLinkWalk&) = delete;

    // Whether the action ran.
    bool ran() const { return !*action; }

private:
    std::shared_ptr<std::function<void()>> action;
};

} // namespace ymf::testing
