#include "ymf/core/detail/StableFileImage.h"

#include "vk/base/FileDescriptor.h"
#include "vk/base/FileIo.h"
#include "vk/base/TestingHook.h"
#include "ymf/core/detail/ChangeStamps.h"
#include "ymf/core/detail/ReadLease.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ymf::detail {

namespace {

constexpr std::size_t pieceSize = std::size_t(4) << 20;
std::mutex largeTemporaryFolderMutex;
std::filesystem::path largeTemporaryFolderForTesting;

// The file-system hierarchy's folder for large temporary files.
std::filesystem::path largeTemporaryFolder()
{
    const std::lock_guard lock(largeTemporaryFolderMutex);
    return largeTemporaryFolderForTesting.empty() ? std::filesystem::path("/var/tmp")
                                                  : largeTemporaryFolderForTesting;
}

std::atomic<std::uint64_t> heldInMemory{0};
std::atomic<std::uint64_t> limitPerFile{StableFileImage::MemoryLimits().perFile};
std::atomic<std::uint64_t> limitInAll{StableFileImage::MemoryLimits().inAll};

std::atomic<bool> leasesAllowed{true};
std::atomic<bool> reservationsAllowed{true};

// Local disks, whose files change only through the kernel that keeps the
// lease; a network or user-space file system may change them elsewhere.
bool keepsLeases(const struct statfs& fileSystem) noexcept
{
    switch (fileSystem.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
    }
}

// A slow disk's pace: leased files are copied within the kernel's break
// time at this pace, with a second to spare.
constexpr std::uint64_t slowCopyBytesPerSecond = std::uint64_t(64) << 20;
std::atomic<std::uint64_t> copyPace{slowCopyBytesPerSecond};

// The data of every file leased now: breaks may come together, and their
// copies then share the disk's pace.
std::atomic<std::uint64_t> leasedData{0};

// Counts `data` among the leased files' where all of them would still be
// copied within the kernel's break time.
bool copiesWithinBreakTime(std::uint64_t data) noexcept
{
    const std::chrono::seconds breakTime = ReadLease::breakTime();
    if (breakTime < std::chrono::seconds(2))
        return false;
    const std::uint64_t bound = static_cast<std::uint64_t>(breakTime.count() - 1) * copyPace.load();
    std::uint64_t leased = leasedData.load();
    do {
        if (data > bound || leased > bound - data)
            return false;
    } while (!leasedData.compare_exchange_weak(leased, leased + data));
    return true;
}

vk::TestingHook<unsigned, std::uint64_t> copyHook;

bool sameTime(const timespec& a, const timespec& b) noexcept
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What tells that the file may have changed: another file under the
// descriptor's name is no concern, the descriptor keeps the one it opened.
bool unchanged(const struct stat& before, const struct stat& after) noexcept
{
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size
        && sameTime(before.st_mtim, after.st_mtim) && sameTime(before.st_ctim, after.st_ctim);
}

// Waits until the step in which the file was last stamped has passed, where
// its stamps tell, and sets `began` anew; false where there was nothing to
// wait for.
bool waitOutLastStep(long fileSystemType, const struct stat& file, std::chrono::nanoseconds& began) noexcept
{
    const ChangeStamps stamps = changeStampsOf(fileSystemType, file);
    if (!stamps.tell)
        return false;
    const std::chrono::nanoseconds quietFrom = sinceEpoch(file.st_ctim) + stamps.step;
    if (quietFrom < began)
        return false;
    // The stamp clock may lag the file's finer stamp by some ticks on a busy
    // machine; a stamp far ahead is the clock set back, which no short wait
    // mends: the copies after a quiet moment tell then.
    const std::chrono::nanoseconds ahead = quietFrom - began;
    if (ahead > std::chrono::milliseconds(100))
        return false;
    // Past the step the clock is looked at again until its next tick; a
    // clock set back meanwhile stretches no sleep past the bound.
    constexpr std::chrono::microseconds poll{500};
    const auto giveUp = std::chrono::steady_clock::now() + ahead + 3 * stamps.step;
    for (auto now = std::chrono::steady_clock::now(); began <= quietFrom && now < giveUp;
         now = std::chrono::steady_clock::now()) {
        const std::chrono::nanoseconds left = giveUp - now;
        std::this_thread::sleep_for(std::min(std::max(quietFrom - began, std::chrono::nanoseconds(0)) + poll, left));
        began = stampClockNow();
    }
    return true;
}

std::chrono::milliseconds quietMoment(unsigned attempt) noexcept
{
    const unsigned doublings = std::min(attempt - 1, 7u);
    return std::min(std::chrono::milliseconds(15 << doublings), std::chrono::milliseconds(1000));
}

enum class RangeCopy { copied, cut, noRoom, notInKernel };

// Copies the range within the kernel, page cache to page cache, which spares
// the copy through the process that a large image otherwise costs.
RangeCopy copyRange(int from, int to, std::uint64_t offset, std::size_t size) noexcept
{
    loff_t in = static_cast<loff_t>(offset);
    loff_t out = in;
    while (size > 0) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? RangeCopy::noRoom : RangeCopy::notInKernel;
        if (n == 0)
            return RangeCopy::cut;
        size -= static_cast<std::size_t>(n);
    }
    return RangeCopy::copied;
}

// A run of a file's data; what lies between runs is a hole.
struct Extent
{
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const Extent&) const = default;
};

// The file's data up to `size`, holes left out; the whole of it where the
// file system cannot tell. False where no memory is left for the list.
bool dataExtents(int from, std::uint64_t size, std::vector<Extent>& extents) noexcept
{
    try {
        extents.clear();
        for (std::uint64_t at = 0; at < size;) {
            const off_t start = ::lseek(from, static_cast<off_t>(at), SEEK_DATA);
            if (start < 0 && errno == ENXIO)
                break;
            const off_t end = start < 0 ? -1 : ::lseek(from, start, SEEK_HOLE);
            if (end < 0) {
                extents.assign(1, {0, size});
                return true;
            }
            const std::uint64_t last = std::min<std::uint64_t>(static_cast<std::uint64_t>(end), size);
            if (static_cast<std::uint64_t>(start) >= last)
                break;
            extents.push_back({static_cast<std::uint64_t>(start), last - static_cast<std::uint64_t>(start)});
            at = last;
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::uint64_t dataBytes(const std::vector<Extent>& extents) noexcept
{
    std::uint64_t bytes = 0;
    for (const Extent& extent : extents)
        bytes += extent.length;
    return bytes;
}

// Counts `size` among the bytes the images hold in memory, where they stay
// within the bound of all of them.
bool chargeMemory(std::uint64_t size) noexcept
{
    const std::uint64_t inAll = limitInAll.load();
    std::uint64_t held = heldInMemory.load();
    do {
        if (held > inAll || size > inAll - held)
            return false;
    } while (!heldInMemory.compare_exchange_weak(held, held + size));
    return true;
}

bool reserveMemory(std::uint64_t size) noexcept
{
    return size <= limitPerFile.load() && chargeMemory(size);
}

// Memory that a copy on a tmpfs holds, counted until it is let go.
class MemoryCharge
{
public:
    MemoryCharge() noexcept = default;
    explicit MemoryCharge(std::uint64_t bytes) noexcept : bytes(bytes) {}
    MemoryCharge(MemoryCharge&& other) noexcept : bytes(std::exchange(other.bytes, 0)) {}
    MemoryCharge& operator=(MemoryCharge&& other) noexcept
    {
        letGo();
        bytes = std::exchange(other.bytes, 0);
        return *this;
    }
    ~MemoryCharge() { letGo(); }

    // Hands the count to the caller, who takes it off `heldInMemory`.
    std::uint64_t release() noexcept { return std::exchange(bytes, 0); }

private:
    void letGo() noexcept { heldInMemory -= std::exchange(bytes, 0); }

    std::uint64_t bytes = 0;
};

// Room for a copy: an unnamed file, and the memory it holds where it lies on
// a tmpfs.
struct Room
{
    vk::FileDescriptor file;
    MemoryCharge memory;
};

// How one copy ended.
struct CopyResult
{
    // The source ended early: it was cut while it was copied.
    bool cut = false;
    // A failed read of the source, which no other try mends.
    int readError = 0;
    // A failed write of a copy on disk, which another place may take.
    int writeError = 0;
};

// Copies the extents of `from` into the same places of `to`, whose size is
// set already, so holes stay holes.
CopyResult copyExtents(int from, const std::vector<Extent>& extents, std::uint64_t size, unsigned attempt,
                       int to) noexcept
{
    CopyResult result;
    std::vector<char> buffer;
    bool inKernel = true;
    for (const Extent& extent : extents) {
        for (std::uint64_t done = 0; done < extent.length;) {
            const std::uint64_t at = extent.offset + done;
            copyHook(attempt, at);
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(extent.length - done, pieceSize));
            if (inKernel) {
                switch (copyRange(from, to, at, piece)) {
                case RangeCopy::copied: done += piece; continue;
                case RangeCopy::cut: result.cut = true; return result;
                case RangeCopy::noRoom: result.writeError = errno; return result;
                // A failure it cannot tell the side of is told by the copy
                // through the buffer, as is a pair of files it cannot copy.
                case RangeCopy::notInKernel: inKernel = false; break;
                }
            }
            try {
                buffer.resize(pieceSize);
            } catch (...) {
                result.writeError = ENOMEM;
                return result;
            }
            if (const int error = vk::readFully(from, at, buffer.data(), piece); error != 0) {
                if (error == ENODATA)
                    result.cut = true;
                else
                    result.readError = error;
                return result;
            }
            if (const int error = vk::writeFully(to, at, buffer.data(), piece); error != 0) {
                result.writeError = error;
                return result;
            }
            done += piece;
        }
    }
    copyHook(attempt, size);
    return result;
}

CopyResult copyInto(int from, std::uint64_t size, unsigned attempt, char* memory) noexcept
{
    CopyResult result;
    for (std::uint64_t copied = 0; copied < size;) {
        copyHook(attempt, copied);
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, pieceSize));
        if (const int error = vk::readFully(from, copied, memory + copied, piece); error != 0) {
            if (error == ENODATA)
                result.cut = true;
            else
                result.readError = error;
            return result;
        }
        copied += piece;
    }
    copyHook(attempt, size);
    return result;
}

vk::FileDescriptor unnamedFileIn(const std::filesystem::path& folder) noexcept
{
    return vk::FileDescriptor(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

struct DiskCopy
{
    CopyResult result;
    Room room;
};

// What one process may take of a file system's free room: never so much
// that less than a tenth of it, or 1 GiB, whichever is less, stays free, so
// copies leave room for other readers and other programs.
bool leavesRoomForOthers(const struct statvfs& room, std::uint64_t data) noexcept
{
    const std::uint64_t free = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    const std::uint64_t total = static_cast<std::uint64_t>(room.f_blocks) * room.f_frsize;
    const std::uint64_t kept = std::min(total / 10, std::uint64_t(1) << 30);
    return free >= kept && free - kept >= data;
}

// An unnamed file of `size` bytes in `folder` with room taken for the
// extents' data, so a copy into their places cannot run out of it: the room
// is judged before anything is taken, and nothing is written. On a tmpfs the
// room is memory, and counts among the images' memory. Null, errno set,
// where there is none; a folder the process may not write, or on a
// read-only mount, is one without room.
Room reservedFileIn(const std::filesystem::path& folder, std::uint64_t size, const std::vector<Extent>& extents,
                    bool mustReserve) noexcept
{
    if (!reservationsAllowed.load()) {
        errno = ENOSPC;
        return {};
    }
    Room reserved{unnamedFileIn(folder), {}};
    struct statvfs room {};
    struct statfs fileSystem {};
    if (reserved.file.get() < 0 || ::fstatvfs(reserved.file.get(), &room) != 0
        || ::fstatfs(reserved.file.get(), &fileSystem) != 0)
        return {};
    const std::uint64_t data = dataBytes(extents);
    if (!leavesRoomForOthers(room, data)) {
        errno = ENOSPC;
        return {};
    }
    if (fileSystem.f_type == TMPFS_MAGIC) {
        if (!chargeMemory(data)) {
            errno = ENOSPC;
            return {};
        }
        reserved.memory = MemoryCharge(data);
    }
    if (::ftruncate(reserved.file.get(), static_cast<off_t>(size)) != 0)
        return {};
    for (const Extent& extent : extents) {
        if (::fallocate(reserved.file.get(), 0, static_cast<off_t>(extent.offset), static_cast<off_t>(extent.length))
            == 0)
            continue;
        // Where the file system takes no room ahead, the room judged above
        // is all a copy at once can have.
        if (!mustReserve && errno == EOPNOTSUPP)
            return reserved;
        return {};
    }
    return reserved;
}

// The reservation for a copy: in the system's folder for large temporary
// files, and only where that has no room in the file's own folder.
Room reservedCopy(const std::string& path, std::uint64_t size, const std::vector<Extent>& extents,
                  bool mustReserve) noexcept
{
    try {
        Room room = reservedFileIn(largeTemporaryFolder(), size, extents, mustReserve);
        if (room.file.get() >= 0)
            return room;
        return reservedFileIn(vk::folderOf(path), size, extents, mustReserve);
    } catch (...) {
        errno = ENOMEM;
        return {};
    }
}

// Whether the file's own file system shares blocks: its reflink is then an
// image of any size, with no room taken and no lease needed. The first
// blocks tell as well as the whole file, whose reflink the image takes
// anyway; 64 KiB is a whole number of blocks on every such file system, and
// a shorter file goes whole.
bool reflinks(int from, const std::string& path, std::uint64_t size) noexcept
{
    try {
        const vk::FileDescriptor probe = unnamedFileIn(vk::folderOf(path));
        constexpr std::uint64_t probeLength = std::uint64_t(64) << 10;
        file_clone_range range{};
        range.src_fd = from;
        range.src_length = size > probeLength ? probeLength : 0;
        return probe.get() >= 0 && ::ioctl(probe.get(), FICLONERANGE, &range) == 0;
    } catch (...) {
        return false;
    }
}

// A reflink shares the file's blocks and is as good as instant; where there
// is none, the copy of the file's data goes to the system's folder for large
// temporary files, and only where that has no room to the file's own
// folder. The room is taken before the copy, so a disk is never filled to
// find out that it has too little.
DiskCopy copyToDisk(int from, const std::string& path, std::uint64_t size, unsigned attempt) noexcept
{
    try {
        vk::FileDescriptor own = unnamedFileIn(vk::folderOf(path));
        if (own.get() >= 0) {
            copyHook(attempt, 0);
            if (::ioctl(own.get(), FICLONE, from) == 0) {
                copyHook(attempt, size);
                return {{}, {std::move(own), {}}};
            }
        }
        std::vector<Extent> extents;
        if (!dataExtents(from, size, extents)) {
            CopyResult failed;
            failed.writeError = ENOMEM;
            return {failed, {}};
        }
        Room room = reservedCopy(path, size, extents, false);
        if (room.file.get() < 0) {
            CopyResult failed;
            failed.writeError = errno != 0 ? errno : EIO;
            return {failed, {}};
        }
        CopyResult result = copyExtents(from, extents, size, attempt, room.file.get());
        return {result, std::move(room)};
    } catch (...) {
        CopyResult failed;
        failed.writeError = ENOMEM;
        return {failed, {}};
    }
}

bool fitsInMemory(std::uint64_t size) noexcept
{
    return size <= limitPerFile.load() && heldInMemory.load() + size <= limitInAll.load();
}

enum class Comparison { same, differs, failed };

// Reads the file again and compares it, piece by piece, with the copy just
// taken: the image in `memory`, else the unnamed file `copy`. Begun as the
// copy ended, equal bytes show that no piece changed between its copy and
// this read, a span that holds the copy's last moment for every piece: the
// image is the file as it was then. Only a piece written twice over, back
// to the same bytes, within that span could pass unseen. `error` is set
// where a read failed; a file cut short differs.
Comparison compareWithFile(int from, std::uint64_t size, const char* memory, int copy, int& error) noexcept
{
    constexpr std::size_t checkPiece = std::size_t(1) << 20;
    std::vector<char> file;
    std::vector<char> copied;
    try {
        file.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, checkPiece)));
        if (memory == nullptr)
            copied.resize(file.size());
    } catch (...) {
        error = ENOMEM;
        return Comparison::failed;
    }
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, checkPiece));
        error = vk::readFully(from, offset, file.data(), piece);
        if (error == ENODATA)
            return Comparison::differs;
        if (error == 0 && memory == nullptr)
            error = vk::readFully(copy, offset, copied.data(), piece);
        if (error != 0)
            return Comparison::failed;
        const char* image = memory != nullptr ? memory + offset : copied.data();
        if (std::memcmp(file.data(), image, piece) != 0)
            return Comparison::differs;
        offset += piece;
    }
    return Comparison::same;
}

} // namespace

// The file itself, until another program asks to change it; then its copy,
// taken into room reserved at the open, or found at the break, while that
// program waits.
struct StableFileImage::LeasedFile
{
    LeasedFile(int original, std::string path, std::uint64_t size, std::vector<Extent> extents, Room reserved)
        : original(original), path(std::move(path)), size(size), extents(std::move(extents)),
          reserved(std::move(reserved))
    {
    }
    ~LeasedFile()
    {
        leasedData -= dataBytes(extents);
        if (copy >= 0)
            ::close(copy);
    }

    // Runs on the lease's watcher, or on a reader that found the lease
    // breaking before the watcher had the copy.
    void copyBeforeItChanges() noexcept
    {
        const std::lock_guard lock(mutex);
        copyWhileLocked();
    }

    // The original's bytes only count where the lease held all through their
    // read: while a break waits for its answer the kernel tells F_UNLCK, as
    // it does once the lease has lapsed. Then they come from the copy, or
    // not at all.
    int read(std::uint64_t offset, std::size_t count, char* into) noexcept
    {
        const std::lock_guard lock(mutex);
        if (copy < 0 && lost == 0 && !ReadLease::breaking(original)) {
            const int error = vk::readFully(original, offset, into, count);
            if (::fcntl(original, F_GETLEASE) == F_RDLCK)
                return error;
        }
        copyWhileLocked();
        if (lost != 0)
            return lost;
        return vk::readFully(copy, offset, into, count);
    }

    const int original;
    const std::string path;
    const std::uint64_t size;
    // The original's data, as reserved: the same while the lease holds.
    const std::vector<Extent> extents;
    std::mutex mutex;
    // Guarded by `mutex`.
    Room reserved;
    int copy = -1;
    int lost = 0;

private:
    void copyWhileLocked() noexcept
    {
        if (copy >= 0 || lost != 0)
            return;
        // A lease the kernel broke itself, after its break time, let the
        // writer in: nothing read from the file now is the file as it was.
        if (!ReadLease::inForce(original)) {
            lost = ESTALE;
            return;
        }
        // A file leased without room takes the room it finds now, judged
        // before anything is written; where there is none, it lets go
        // without a copy, and its reads fail from then on.
        if (reserved.file.get() < 0) {
            reserved = reservedCopy(path, size, extents, false);
            if (reserved.file.get() < 0) {
                lost = ESTALE;
                return;
            }
        }
        const CopyResult result = copyExtents(original, extents, size, 0, reserved.file.get());
        if (result.readError != 0)
            lost = result.readError;
        else if (result.writeError != 0 || result.cut || !ReadLease::inForce(original))
            lost = ESTALE;
        else
            copy = reserved.file.release();
    }
};

// The file itself, read where it lies for as long as its stamps are those it
// had at the open. A change stamps the file before it lands a byte, so a read
// after which the stamps are still those read the file as it was then; the
// first read that finds them changed fails, and every one after it.
struct StableFileImage::InPlaceFile
{
    InPlaceFile(int original, const struct stat& atOpen) : original(original), atOpen(atOpen) {}

    int read(std::uint64_t offset, std::size_t count, char* into) noexcept
    {
        if (const int error = lost.load(std::memory_order_acquire); error != 0)
            return error;
        const int error = vk::readFully(original, offset, into, count);
        struct stat now {};
        if (::fstat(original, &now) != 0)
            return errno;
        if (!unchanged(atOpen, now)) {
            lost.store(ESTALE, std::memory_order_release);
            std::memset(into, 0, count);
            return ESTALE;
        }
        return error;
    }

    const int original;
    const struct stat atOpen;
    std::atomic<int> lost{0};
};

std::unique_ptr<StableFileImage> StableFileImage::takeLeased(int descriptor, const std::string& path,
                                                             std::uint64_t size, bool reserve) noexcept
{
    struct statfs fileSystem {};
    if (!leasesAllowed.load() || ::fstatfs(descriptor, &fileSystem) != 0 || !keepsLeases(fileSystem)
        || reflinks(descriptor, path, size))
        return nullptr;
    std::vector<Extent> extents;
    if (!dataExtents(descriptor, size, extents) || !copiesWithinBreakTime(dataBytes(extents)))
        return nullptr;
    Room reserved;
    if (reserve) {
        reserved = reservedCopy(path, size, extents, true);
        if (reserved.file.get() < 0) {
            leasedData -= dataBytes(extents);
            return nullptr;
        }
    }
    std::unique_ptr<StableFileImage> image;
    try {
        image.reset(new StableFileImage);
        // Holds the file's share of the leased data from here on.
        image->leasedFile = std::make_unique<LeasedFile>(descriptor, path, size, extents, std::move(reserved));
    } catch (...) {
        if (!image || !image->leasedFile)
            leasedData -= dataBytes(extents);
        return nullptr;
    }
    try {
        LeasedFile& file = *image->leasedFile;
        // Set before the lease: a break may be answered the moment it holds.
        image->bytes = size;
        image->lease = ReadLease::take(descriptor, [&file] { file.copyBeforeItChanges(); });
        // The file as it is once no writer is left is the one reserved for.
        struct stat atLease {};
        std::vector<Extent> leased;
        if (image->lease && ::fstat(descriptor, &atLease) == 0 && S_ISREG(atLease.st_mode)
            && static_cast<std::uint64_t>(atLease.st_size) == size && dataExtents(descriptor, size, leased)
            && leased == file.extents)
            return image;
    } catch (...) {
    }
    return nullptr;
}

namespace {

// HDF5 takes the file's lock, shared, on the same descriptor once the image
// is had, and keeps it until the file is closed; taken before the image, it
// makes a writer that takes the lock while it writes wait for the image too,
// which is all that keeps a mix from a file whose times cannot tell. A lock
// that another program holds now is HDF5's to report.
void holdTheFileLock(int descriptor) noexcept
{
    const char* locking = std::getenv("HDF5_USE_FILE_LOCKING");
    if (locking != nullptr && (std::strcmp(locking, "FALSE") == 0 || std::strcmp(locking, "0") == 0))
        return;
    ::flock(descriptor, LOCK_SH | LOCK_NB);
}

std::string cannotRead(const std::string& path, int error)
{
    return "Cannot read " + quoted(path) + ": " + std::strerror(error);
}

} // namespace

std::unique_ptr<StableFileImage> StableFileImage::takeCopy(int descriptor, const std::string& path,
                                                           ImageFailure& failure, bool& noRoom) noexcept
{
    noRoom = false;
    try {
        // Unknown where it cannot be asked: then the bytes are checked.
        struct statfs fileSystem {};
        const long fileSystemType = ::fstatfs(descriptor, &fileSystem) == 0 ? long(fileSystem.f_type) : 0;
        // The file as the last copy found it, where only its recent change
        // kept that copy.
        struct stat recent {};
        bool recentAndQuiet = false;
        for (unsigned attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(quietMoment(attempt));
            std::chrono::nanoseconds began = stampClockNow();
            // Any write stamped before the copy began has then landed whole.
            awaitWritesUnderWay(descriptor);
            struct stat before;
            if (::fstat(descriptor, &before) != 0) {
                failure = {false, errno, cannotRead(path, errno)};
                return nullptr;
            }
            // A file changed within the stamps' last step, such as one just
            // saved, is copied once that step has passed: its copy then needs
            // no second one to show that no change hides behind the times.
            if (waitOutLastStep(fileSystemType, before, began)) {
                awaitWritesUnderWay(descriptor);
                if (::fstat(descriptor, &before) != 0) {
                    failure = {false, errno, cannotRead(path, errno)};
                    return nullptr;
                }
            }
            if (!S_ISREG(before.st_mode)) {
                const int error = S_ISDIR(before.st_mode) ? EISDIR : EINVAL;
                failure = {false, error, quoted(path) + " is not a regular file"};
                return nullptr;
            }
            std::unique_ptr<StableFileImage> image(new StableFileImage);
            image->bytes = static_cast<std::uint64_t>(before.st_size);
            CopyResult copied;
            if (reserveMemory(image->bytes)) {
                image->memory.reset(new (std::nothrow) char[std::max<std::uint64_t>(image->bytes, 1)]);
                if (!image->memory) {
                    heldInMemory -= image->bytes;
                    failure = {false, ENOMEM, "No memory for a copy of " + quoted(path)};
                    return nullptr;
                }
                copied = copyInto(descriptor, image->bytes, attempt, image->memory.get());
            } else {
                DiskCopy onDisk = copyToDisk(descriptor, path, image->bytes, attempt);
                copied = onDisk.result;
                image->copy = onDisk.room.file.release();
                image->copyInMemory = onDisk.room.memory.release();
            }
            if (copied.readError != 0) {
                failure = {false, copied.readError, cannotRead(path, copied.readError)};
                return nullptr;
            }
            if (copied.writeError != 0) {
                noRoom = true;
                failure = {false, copied.writeError,
                           "No room for a private copy of " + quoted(path) + ": " + std::strerror(copied.writeError)};
                return nullptr;
            }
            struct stat after;
            if (::fstat(descriptor, &after) != 0) {
                failure = {false, errno, cannotRead(path, errno)};
                return nullptr;
            }
            if (copied.cut || !unchanged(before, after)) {
                recentAndQuiet = false;
                continue;
            }
            const ChangeStamps stamps = changeStampsOf(fileSystemType, after);
            if (!stamps.tell) {
                int error = 0;
                const Comparison check =
                    compareWithFile(descriptor, image->bytes, image->memory.get(), image->copy, error);
                if (check == Comparison::failed) {
                    failure = {false, error, cannotRead(path, error)};
                    return nullptr;
                }
                struct stat checked;
                if (::fstat(descriptor, &checked) != 0) {
                    failure = {false, errno, cannotRead(path, errno)};
                    return nullptr;
                }
                if (check == Comparison::same && unchanged(after, checked))
                    return image;
                continue;
            }
            // A change stamped within the step in which the copy began may
            // be followed by another that leaves the times as they are; a
            // copy taken anew after a quiet moment that still finds them
            // as they were has no such change left behind it.
            const bool settled = sinceEpoch(after.st_ctim) + stamps.step < began;
            if (settled || (recentAndQuiet && unchanged(recent, after)))
                return image;
            recent = after;
            recentAndQuiet = true;
        }
        failure = {true, 0, "The file " + quoted(path) + " changed while it was read"};
    } catch (...) {
        failure = {false, ENOMEM, "No memory for a copy of " + quoted(path)};
    }
    return nullptr;
}

std::unique_ptr<StableFileImage> StableFileImage::takeInPlace(int descriptor, const std::string& path,
                                                              ImageFailure& failure) noexcept
{
    try {
        struct statfs fileSystem {};
        const long fileSystemType = ::fstatfs(descriptor, &fileSystem) == 0 ? long(fileSystem.f_type) : 0;
        struct stat recent {};
        bool recentAndQuiet = false;
        for (unsigned attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(quietMoment(attempt));
            // As for a copy: the stamps taken are those of a file whose
            // writes stamped before them have landed, and any later change
            // stamps another time.
            std::chrono::nanoseconds began = stampClockNow();
            awaitWritesUnderWay(descriptor);
            struct stat atOpen;
            if (::fstat(descriptor, &atOpen) != 0) {
                failure = {false, errno, cannotRead(path, errno)};
                return nullptr;
            }
            if (waitOutLastStep(fileSystemType, atOpen, began)) {
                awaitWritesUnderWay(descriptor);
                if (::fstat(descriptor, &atOpen) != 0) {
                    failure = {false, errno, cannotRead(path, errno)};
                    return nullptr;
                }
            }
            if (!S_ISREG(atOpen.st_mode)) {
                const int error = S_ISDIR(atOpen.st_mode) ? EISDIR : EINVAL;
                failure = {false, error, quoted(path) + " is not a regular file"};
                return nullptr;
            }
            const ChangeStamps stamps = changeStampsOf(fileSystemType, atOpen);
            if (!stamps.tell) {
                failure = {false, ENOSPC,
                           "No room for a private copy of " + quoted(path) + " in "
                               + quoted(largeTemporaryFolder().string()) + " or "
                               + quoted(vk::folderOf(path).string())
                               + ", and it cannot be read where it lies: no lease keeps it as it is, and the"
                                 " times of its file system cannot tell whether it changed"};
                return nullptr;
            }
            const bool settled = sinceEpoch(atOpen.st_ctim) + stamps.step < began;
            if (settled || (recentAndQuiet && unchanged(recent, atOpen))) {
                std::unique_ptr<StableFileImage> image(new StableFileImage);
                image->bytes = static_cast<std::uint64_t>(atOpen.st_size);
                image->inPlaceFile = std::make_unique<InPlaceFile>(descriptor, atOpen);
                return image;
            }
            recent = atOpen;
            recentAndQuiet = true;
        }
        failure = {true, 0, "The file " + quoted(path) + " changed while it was read"};
    } catch (...) {
        failure = {false, ENOMEM, "No memory for a copy of " + quoted(path)};
    }
    return nullptr;
}

std::unique_ptr<StableFileImage> StableFileImage::take(int descriptor, const std::string& path,
                                                       ImageFailure& failure) noexcept
{
    holdTheFileLock(descriptor);
    const auto largeFileSize = [descriptor]() -> std::optional<std::uint64_t> {
        struct stat found {};
        if (::fstat(descriptor, &found) == 0 && S_ISREG(found.st_mode)
            && !fitsInMemory(static_cast<std::uint64_t>(found.st_size)))
            return static_cast<std::uint64_t>(found.st_size);
        return std::nullopt;
    };
    if (const std::optional<std::uint64_t> size = largeFileSize())
        if (std::unique_ptr<StableFileImage> image = takeLeased(descriptor, path, *size, true))
            return image;
    bool noRoom = false;
    if (std::unique_ptr<StableFileImage> image = takeCopy(descriptor, path, failure, noRoom))
        return image;
    if (!noRoom)
        return nullptr;
    // Room for a copy is a means, not a condition: without it the file is
    // read where it lies, kept as it is by a lease, else checked against its
    // stamps at every read.
    if (const std::optional<std::uint64_t> size = largeFileSize())
        if (std::unique_ptr<StableFileImage> image = takeLeased(descriptor, path, *size, false))
            return image;
    return takeInPlace(descriptor, path, failure);
}

StableFileImage::~StableFileImage()
{
    if (memory)
        heldInMemory -= bytes;
    heldInMemory -= copyInMemory;
    if (copy >= 0)
        ::close(copy);
}

int StableFileImage::read(std::uint64_t offset, std::size_t count, void* buffer) const noexcept
{
    char* into = static_cast<char*>(buffer);
    const std::size_t stored =
        offset >= bytes ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes - offset));
    if (stored > 0) {
        if (memory) {
            std::memcpy(into, memory.get() + offset, stored);
        } else if (leasedFile) {
            if (const int error = leasedFile->read(offset, stored, into); error != 0)
                return error == ENODATA ? EIO : error;
        } else if (inPlaceFile) {
            if (const int error = inPlaceFile->read(offset, stored, into); error != 0)
                return error == ENODATA ? EIO : error;
        } else if (const int error = vk::readFully(copy, offset, into, stored); error != 0) {
            return error == ENODATA ? EIO : error;
        }
    }
    std::memset(into + stored, 0, count - stored);
    return 0;
}

std::uint64_t StableFileImage::bytesInMemory() noexcept
{
    return heldInMemory.load();
}

void StableFileImage::setMemoryLimitsForTesting(MemoryLimits limits) noexcept
{
    limitPerFile = limits.perFile;
    limitInAll = limits.inAll;
}

void StableFileImage::setLargeTemporaryFolderForTesting(const std::string& folder)
{
    const std::lock_guard lock(largeTemporaryFolderMutex);
    largeTemporaryFolderForTesting = folder;
}

void StableFileImage::setLeasesForTesting(bool allowed) noexcept
{
    leasesAllowed = allowed;
}

void StableFileImage::setReservationsForTesting(bool allowed) noexcept
{
    reservationsAllowed = allowed;
}

void StableFileImage::setCopyPaceForTesting(std::uint64_t bytesPerSecond) noexcept
{
    copyPace = bytesPerSecond != 0 ? bytesPerSecond : slowCopyBytesPerSecond;
}

void StableFileImage::setCopyHookForTesting(CopyHook hook)
{
    copyHook.set(std::move(hook));
}

} // namespace ymf::detail
