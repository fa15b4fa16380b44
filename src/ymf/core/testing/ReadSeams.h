#pragma once

#include "ymf/core/detail/Hdf5.h"
#include "ymf/core/detail/ReadLease.h"
#include "ymf/core/detail/StableFileImage.h"
#include "ymf/core/detail/WriteCheckingDriver.h"
#include "vk/base/testing/ChildProcess.h"

#include <fcntl.h>
#include <hdf5.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Takes every file opened read-only past the memory bound with no room
// reservable anywhere, as with full disks, while the object lives: it is
// leased without room for its copy where the kernel grants leases.
class LeasedWithoutReservation
{
public:
    LeasedWithoutReservation()
    {
        detail::StableFileImage::setMemoryLimitsForTesting({0, 0});
        detail::StableFileImage::setReservationsForTesting(false);
    }
    ~LeasedWithoutReservation()
    {
        detail::StableFileImage::setReservationsForTesting(true);
        detail::StableFileImage::setMemoryLimitsForTesting({});
    }
    LeasedWithoutReservation(const LeasedWithoutReservation&) = delete;
    LeasedWithoutReservation& operator=(const LeasedWithoutReservation&) = delete;
};

// Takes every file opened read-only where it lies, checked against its
// stamps at every read, as with full disks and no lease to be had, while the
// object lives.
class ReadWhereItLies
{
public:
    ReadWhereItLies() { detail::StableFileImage::setLeasesForTesting(false); }
    ~ReadWhereItLies() { detail::StableFileImage::setLeasesForTesting(true); }
    ReadWhereItLies(const ReadWhereItLies&) = delete;
    ReadWhereItLies& operator=(const ReadWhereItLies&) = delete;

private:
    LeasedWithoutReservation withoutRoom;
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

// Fails the read numbered `failing` (from 1) of those HDF5 asks of the
// driver of any Ymf file with `error`, while the object lives; with
// `lasting`, every read after it too, as a failing disk or a lapsed lease
// does. One at a time in a process.
class FailingDriverRead
{
public:
    FailingDriverRead(unsigned failing, int error = EIO, bool lasting = false)
    {
        detail::setReadFailureForTesting([this, failing, error, lasting] {
            const unsigned number = ++reads;
            return number == failing || (lasting && number > failing) ? error : 0;
        });
    }
    ~FailingDriverRead() { detail::setReadFailureForTesting({}); }
    FailingDriverRead(const FailingDriverRead&) = delete;
    FailingDriverRead& operator=(const FailingDriverRead&) = delete;

    unsigned readsAsked() const { return reads; }

private:
    std::atomic<unsigned> reads{0};
};

// Makes memory that is handed out uninitialised hold garbage, as in a long
// run, rather than the zeros of fresh pages: what is freed unset then
// crashes. Small blocks of every size are filled and given back to the
// allocator's caches, and later blocks are filled as they are handed out.
inline void dirtyFreedMemory()
{
    ::mallopt(M_PERTURB, 0xa5);
    std::vector<void*> blocks;
    for (std::size_t size = 16; size <= 4096; size += 16)
        for (int i = 0; i < 8; ++i)
            if (void* block = std::malloc(size)) {
                std::memset(block, 0xa5, size);
                blocks.push_back(block);
            }
    for (void* block : blocks)
        std::free(block);
}

// How a read in a sweep's child that threw ended: "named" where the text
// of what it threw names `path`.
inline std::string thrownOutcome(const std::string& path, std::exception_ptr thrown)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        return text.find(path) != std::string::npos ? "named" : "unnamed error: " + text;
    } catch (...) {
        return "unnamed error";
    }
}

// `result`, with what a sweep's child left of HDF5 after its read: objects
// left open since `objectsBefore`, or a library that does not shut down.
inline std::string withHdf5Shutdown(std::string result, ssize_t objectsBefore)
{
    if (H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) != objectsBefore)
        result += ", HDF5 objects left open";
    else if (H5close() < 0)
        result += ", HDF5 did not shut down";
    return result;
}

// Runs `read` in a child process once for every k from 1, with driver read k
// failing with `error` (and every read after it with `lasting`), until a run
// succeeds without asking for read k. `read` throws where it fails, or
// returns false where it reports a failure by its result. Hands back one line
// for every run that did not end as it must: by an exception whose text
// names `path` (or by a result of false), with HDF5 holding no more objects
// than before and shutting down cleanly; never by a signal, never by success
// after the failed read. Also fails when no run succeeds within `limit`.
inline std::vector<std::string> failEveryDriverReadInTurn(const std::string& path, const std::function<bool()>& read,
                                                          int error = EIO, bool lasting = false,
                                                          unsigned limit = 5000)
{
    std::vector<std::string> faults;
    for (unsigned k = 1; k <= limit; ++k) {
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&]() -> std::string {
            dirtyFreedMemory();
            const ssize_t objectsBefore = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
            std::string result;
            bool reached = false;
            {
                const FailingDriverRead failing(k, error, lasting);
                try {
                    const bool succeeded = read();
                    reached = failing.readsAsked() >= k;
                    result = !succeeded ? "false" : reached ? "succeeded after read " + std::to_string(k) + " failed"
                                                            : "done";
                } catch (...) {
                    result = thrownOutcome(path, std::current_exception());
                }
            }
            return withHdf5Shutdown(std::move(result), objectsBefore);
        });
        if (outcome.status == 0 && outcome.report == "done")
            return faults;
        if (outcome.status >= 128)
            faults.push_back("read " + std::to_string(k) + ": signal " + std::to_string(outcome.status - 128));
        else if (outcome.status != 0 || (outcome.report != "named" && outcome.report != "false"))
            faults.push_back("read " + std::to_string(k) + ": " + outcome.report + " (exit "
                             + std::to_string(outcome.status) + ")");
    }
    faults.push_back("no run succeeded within " + std::to_string(limit) + " reads");
    return faults;
}

} // namespace ymf::testing
