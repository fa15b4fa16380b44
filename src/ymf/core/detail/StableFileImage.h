#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What HDF5 decodes of a Ymf file opened read-only: the file's bytes as they
// were at one moment, never the file itself while another program changes
// it. HDF5 1.10 does not survive reads that fail or change midway (its error
// paths free what they never allocated), so the whole file is copied first
// and the copy is kept only when the file's identity, size, modification and
// change times agree before and after it, and the last change lies before
// the copy began by more than the file system's time step (a change within
// the same step would leave the times as they were). Where the times cannot
// tell (ChangeStamps.h), the copy is kept only where the file, read again
// right after it, still holds the same bytes. Otherwise the copy is taken
// again after a quiet moment; a file that never holds still is not read.
// Where the kernel grants one, a copy is taken under a brief read lease
// (QuietLease.h): no program then has the file open for writing, so no
// direct or asynchronous write, which lands after it stamps the file, is
// under way; a program that has it open is waited for over the first tries,
// and a copy during which one opens it is taken again. A file whose lock
// another program holds exclusive, as an HDF5 program holds it while it has
// the file open read-write (other than a SWMR writer, which holds none), is
// refused before anything is taken where HDF5's locking is on: HDF5 would
// refuse it after.
//
// A file of up to `MemoryLimits::perFile` bytes is copied into memory while
// the images in memory hold no more than `MemoryLimits::inAll`. A larger one
// is read where it lies while a read lease keeps it as it is: nobody can
// then open it for writing or cut it until the image, told by the kernel,
// has taken its copy into room reserved at the open. A read of the file
// counts only where the lease held all through it; otherwise it is served
// from the copy, or fails with ESTALE where the lease lapsed first. Where no
// lease is granted (the file is open for writing, belongs to another user,
// lies on a file system other than a local one that keeps leases, the leased
// files together are too large to copy within the kernel's break time), the
// copy is taken at once. Copies past the memory bound go to an unnamed file
// that vanishes with the image: a reflink in the file's own folder where its
// file system shares blocks (btrfs, xfs; then no lease is taken), else a
// copy of the file's data, its holes left as holes, in "/var/tmp", else in
// the file's folder, in room judged before anything is written. A copy
// leaves a tenth of its file system free, or 1 GiB, whichever is less, and
// one on a tmpfs counts as memory, within `MemoryLimits::inAll`.
//
// Room is a means, not a condition. Where none is found, a file that can be
// leased is leased without it, and its break takes a copy where room is
// found then, or lets go, and the image's reads fail with ESTALE from then
// on. A file that cannot be leased is read where it lies where its stamps
// tell a change (ChangeStamps.h): every read is followed by a look at them,
// and fails with ESTALE, as every later one does, once they differ from
// those taken at the open. Only where they cannot tell is the file refused.
namespace ymf::detail {

class InPlaceFile;
class LeasedFile;
class ReadLease;

// Why no image could be taken.
struct ImageFailure
{
    // The file changed during every copy.
    bool changed = false;
    // The system's error number of a failed read or copy; 0 for a change.
    int error = 0;
    // A sentence that names the file.
    std::string text;
};

class StableFileImage
{
public:
    struct MemoryLimits
    {
        std::uint64_t perFile = std::uint64_t(64) << 20;
        std::uint64_t inAll = std::uint64_t(256) << 20;
    };
    static constexpr unsigned attempts = 8;

    // Takes the image of the file open at `descriptor` (read-only, kept open
    // by the caller), named `path` in messages; null and `failure` set when
    // none can be had. It tries the ways below in order. It, read() and the
    // destructor live in StableFileImage.cpp; the other members where said.
    static std::unique_ptr<StableFileImage> take(int descriptor, const std::string& path,
                                                 ImageFailure& failure) noexcept;

    ~StableFileImage();
    StableFileImage(const StableFileImage&) = delete;
    StableFileImage& operator=(const StableFileImage&) = delete;

    std::uint64_t size() const noexcept { return bytes; }
    bool inMemory() const noexcept { return memory != nullptr; }
    // Whether the file itself is read, kept as it is by a lease, until
    // another program asks to change it.
    bool leased() const noexcept { return leasedFile != nullptr; }
    // Whether the file itself is read, each read checked against the stamps
    // it had at the open.
    bool readInPlace() const noexcept { return inPlaceFile != nullptr; }
    // Reads `count` bytes at `offset`; bytes past the image read as zeros,
    // as past the end of a file. 0, or the errno of a failed read of an
    // image on disk (ESTALE where a file read where it lies changed, or a
    // leased one could not be copied before it changed).
    int read(std::uint64_t offset, std::size_t count, void* buffer) const noexcept;

    // In ImageMemory.cpp: the bytes the images of this process hold in
    // memory now, copies on a tmpfs among them.
    static std::uint64_t bytesInMemory() noexcept;

    // Seams for tests, each in the file of what it stands in for.

    // In ImageMemory.cpp.
    // Where images go to disk, for tests that cannot afford large files.
    static void setMemoryLimitsForTesting(MemoryLimits limits) noexcept;

    // In CopyPieces.cpp, where every copy is taken piece by piece.
    // Called between the pieces of every copy with the number of the copy
    // (from 0) and the bytes copied so far, so a test can change the file
    // while it is copied.
    using CopyHook = std::function<void(unsigned attempt, std::uint64_t copied)>;
    static void setCopyHookForTesting(CopyHook hook);
    // Fails the writes of copies to disk with the errno the hook gives, as a
    // failing disk would; 0 lets them go on.
    static void setCopyWriteFailureForTesting(std::function<int()> hook);

    // In CopyRoom.cpp, where room for a copy on disk is taken.
    // Called as room for a copy is about to be taken, so a test can make
    // readers meet there.
    static void setRoomHookForTesting(std::function<void()> hook);
    // Stands in for "/var/tmp"; empty gives it back.
    static void setLargeTemporaryFolderForTesting(const std::string& folder);
    // Whether room for a copy may be reserved anywhere; false stands for
    // full disks.
    static void setReservationsForTesting(bool allowed) noexcept;

    // In LeasedFile.cpp.
    // Whether files past the memory bound may be leased; tests of the copy
    // switch it off.
    static void setLeasesForTesting(bool allowed) noexcept;
    // The pace at which leased files are assumed to be copied at a break,
    // which bounds the data leased at once; 0 gives back the usual one.
    static void setCopyPaceForTesting(std::uint64_t bytesPerSecond) noexcept;

private:
    StableFileImage() = default;
    // The ways of taking the image, each in a file of its own.
    // LeasedFile.cpp: under a lease, with the room for its copy reserved
    // where `reserve` says so; null where the kernel grants no lease or
    // there is no room.
    static std::unique_ptr<StableFileImage> takeLeased(int descriptor, const std::string& path,
                                                       std::uint64_t size, bool reserve) noexcept;
    // ImageCopy.cpp: a copy at once; `noPlace` set where it failed for want
    // of a place for it (findsNoPlace).
    static std::unique_ptr<StableFileImage> takeCopy(int descriptor, const std::string& path,
                                                     ImageFailure& failure, bool& noPlace) noexcept;
    // InPlaceFile.cpp: the file where it lies, checked against its stamps at
    // every read.
    static std::unique_ptr<StableFileImage> takeInPlace(int descriptor, const std::string& path,
                                                        ImageFailure& failure) noexcept;

    std::uint64_t bytes = 0;
    std::unique_ptr<char[]> memory;
    int copy = -1;
    // What the copy holds in memory, where it lies on a tmpfs.
    std::uint64_t copyInMemory = 0;
    std::unique_ptr<LeasedFile> leasedFile;
    std::unique_ptr<InPlaceFile> inPlaceFile;
    // Declared last: it goes first, after any copy its break began.
    std::unique_ptr<ReadLease> lease;
};

} // namespace ymf::detail
