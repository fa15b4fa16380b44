#include "vk/base/DiskRoom.h"

#include "vk/base/FileIo.h"
#include "vk/base/TestingHook.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vk {

namespace {

constexpr std::uint64_t noLimit = std::numeric_limits<std::uint64_t>::max();
constexpr std::chrono::milliseconds defaultTurnWait{2000};
// Once another program held a turn past the bound, later takings on that
// file system look for it only this long, until they get one again.
constexpr std::chrono::milliseconds turnWaitOnceStalled{50};

std::atomic<std::chrono::milliseconds::rep> turnWait{defaultTurnWait.count()};
TestingHook<unsigned> takingHook;
TestingHook<std::uint64_t> stepHook;

std::uint64_t product(std::uint64_t a, std::uint64_t b) noexcept
{
    std::uint64_t result = 0;
    return __builtin_mul_overflow(a, b, &result) ? noLimit : result;
}

std::uint64_t sum(std::uint64_t a, std::uint64_t b) noexcept
{
    std::uint64_t result = 0;
    return __builtin_add_overflow(a, b, &result) ? noLimit : result;
}

// The takers of one file system in this process.
struct FileSystemTakers
{
    std::mutex turn;
    std::atomic<bool> stalled{false};
};

std::mutex takersMutex;
// One entry for each file system the process took room on: few, and kept.
std::map<dev_t, std::unique_ptr<FileSystemTakers>> takersByFileSystem;

FileSystemTakers* takersOf(dev_t device) noexcept
{
    try {
        const std::lock_guard lock(takersMutex);
        std::unique_ptr<FileSystemTakers>& takers = takersByFileSystem[device];
        if (!takers)
            takers = std::make_unique<FileSystemTakers>();
        return takers.get();
    } catch (...) {
        return nullptr;
    }
}

// The root folder of the file system of `folder` (on `device`), open for
// reading, found by walking up while the device stays the same; the folder
// itself where a step up cannot be opened. Opened for each turn and closed
// after it: a descriptor kept open would keep the disk from being unmounted.
int rootFolderOf(int folder, dev_t device) noexcept
{
    int current = ::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0)
        return -1;
    struct stat here {};
    ::fstat(current, &here);
    for (;;) {
        const int parent = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0)
            break;
        struct stat above {};
        if (::fstat(parent, &above) != 0 || above.st_dev != device
            || (above.st_ino == here.st_ino && above.st_dev == here.st_dev)) {
            ::close(parent);
            break;
        }
        ::close(current);
        current = parent;
        here = above;
    }
    int root = ::openat(current, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(current);
    if (root < 0)
        root = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return root;
}

// A taker's turn on the file system of a folder, held while it lives.
class Turn
{
public:
    explicit Turn(int folder) noexcept
    {
        struct stat status {};
        if (::fstat(folder, &status) != 0)
            return;
        takers = takersOf(status.st_dev);
        if (takers != nullptr)
            inProcess = std::unique_lock(takers->turn);
        root = rootFolderOf(folder, status.st_dev);
        if (root < 0)
            return;
        const auto wait = takers != nullptr && takers->stalled.load()
                              ? turnWaitOnceStalled
                              : std::chrono::milliseconds(turnWait.load());
        const auto deadline = std::chrono::steady_clock::now() + wait;
        auto pause = std::chrono::microseconds(100);
        for (;;) {
            if (::flock(root, LOCK_EX | LOCK_NB) == 0) {
                locked = true;
                if (takers != nullptr)
                    takers->stalled = false;
                return;
            }
            if (errno == EINTR)
                continue;
            // A file system without locks (NFS, where flock needs a file
            // open for writing) has no turns to take.
            if (errno != EWOULDBLOCK)
                return;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                if (takers != nullptr)
                    takers->stalled = true;
                return;
            }
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::microseconds(5000));
        }
    }

    ~Turn()
    {
        if (root >= 0)
            ::close(root);
    }

    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // Whether the takers of other processes wait for this one.
    bool shared() const noexcept { return locked; }

private:
    FileSystemTakers* takers = nullptr;
    std::unique_lock<std::mutex> inProcess;
    int root = -1;
    bool locked = false;
};

// What takings keep above the room kept free: room for what is written
// beside them (the writers' notes and folders, the file system's own blocks),
// and for what an allocation counts twice while it is made (stepOf).
std::uint64_t marginAbove(const struct statvfs& fileSystem) noexcept
{
    return std::max<std::uint64_t>(roomKeptFree(fileSystem) / 32, 64 << 10);
}

// Whether `bytes` more leave the room kept free on the file system of
// `descriptor`, and the margin above it; false with `error` set where it
// cannot be looked at.
bool judge(int descriptor, std::uint64_t bytes, int& error) noexcept
{
    struct statvfs fileSystem {};
    if (::fstatvfs(descriptor, &fileSystem) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return leavesRoomFree(fileSystem, sum(bytes, marginAbove(fileSystem)));
}

// What one allocation takes at most. While it allocates, a file system may
// count the blocks twice for a moment (ext4 counts them as claimed and as
// used at once, until the allocation ends), so the free space dips by up to
// the allocation's size once more: a step of half the margin keeps that dip
// above the room kept free, and the other half for what is written beside.
// Small beside the room kept free, so takers that go ahead alone at once also
// each judge their step before it is taken.
std::uint64_t stepOf(int descriptor) noexcept
{
    struct statvfs fileSystem {};
    if (::fstatvfs(descriptor, &fileSystem) != 0)
        return 32 << 10;
    return std::max<std::uint64_t>(marginAbove(fileSystem) / 2 / 4096 * 4096, 32 << 10);
}

// Gives back what was allocated of the ranges: punched where inside the
// file, cut off where past its end, which some file systems (ext4) do not
// punch.
void giveBack(int descriptor, std::span<const ByteRange> ranges) noexcept
{
    struct stat file {};
    if (::fstat(descriptor, &file) != 0)
        return;
    const auto size = static_cast<std::uint64_t>(file.st_size);
    bool pastTheEnd = false;
    for (const ByteRange& range : ranges) {
        if (range.offset < size)
            ::fallocate(descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(range.offset),
                        static_cast<off_t>(std::min(range.length, size - range.offset)));
        pastTheEnd = pastTheEnd || range.offset + range.length > size;
    }
    if (pastTheEnd)
        (void)::ftruncate(descriptor, file.st_size);
}

// What a write needs beside its bytes where nothing is taken ahead: the
// file system's own blocks that map them (ext2's indirect blocks).
std::uint64_t withBookkeeping(std::uint64_t bytes) noexcept
{
    return sum(sum(bytes, bytes / 256), 16 << 10);
}

} // namespace

std::uint64_t roomKeptFree(const struct statvfs& fileSystem) noexcept
{
    const std::uint64_t total = product(fileSystem.f_blocks, fileSystem.f_frsize);
    return std::min(total / 10, std::uint64_t(1) << 30);
}

bool leavesRoomFree(const struct statvfs& fileSystem, std::uint64_t bytes) noexcept
{
    if ((fileSystem.f_flag & ST_RDONLY) != 0)
        return false;
    const std::uint64_t free = product(fileSystem.f_bavail, fileSystem.f_frsize);
    const std::uint64_t kept = roomKeptFree(fileSystem);
    return free >= kept && free - kept >= bytes;
}

RoomTaking takeRoom(int folder, int descriptor, std::span<const ByteRange> ranges, int& error,
                    const RoomLacking& lacking) noexcept
{
    std::uint64_t bytes = 0;
    for (const ByteRange& range : ranges)
        bytes = sum(bytes, range.length);
    // A taker that only asks need not wait for a turn to hear there is no
    // room; one that gives up where there is none does so in its turn.
    if (!judge(descriptor, bytes, error) && (error != 0 || !lacking))
        return error != 0 ? RoomTaking::failed : RoomTaking::noRoom;
    takingHook(0u);
    const Turn turn(folder);
    std::vector<ByteRange> taken;
    const auto lack = [&] {
        giveBack(descriptor, taken);
        if (lacking)
            lacking();
        return RoomTaking::noRoom;
    };
    if (!judge(descriptor, bytes, error))
        return error != 0 ? RoomTaking::failed : lack();
    try {
        taken.reserve(ranges.size());
    } catch (...) {
        error = ENOMEM;
        return RoomTaking::failed;
    }
    // Within a shared turn the whole taking was judged above; alone, each
    // step is judged before it is taken.
    const bool alone = !turn.shared();
    const std::uint64_t step = stepOf(descriptor);
    std::uint64_t allocated = 0;
    for (const ByteRange& range : ranges) {
        for (std::uint64_t done = 0; done < range.length;) {
            const std::uint64_t piece = std::min(range.length - done, step);
            if (alone && !judge(descriptor, piece, error))
                return error != 0 ? RoomTaking::failed : lack();
            if (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(range.offset + done),
                            static_cast<off_t>(piece))
                != 0) {
                const int refused = errno;
                if (refused == EOPNOTSUPP && taken.empty())
                    return RoomTaking::judgedOnly;
                if (refused == ENOSPC || refused == EDQUOT || refused == EFBIG || refused == EROFS)
                    return lack();
                giveBack(descriptor, taken);
                error = refused;
                return RoomTaking::failed;
            }
            try {
                if (!taken.empty() && taken.back().offset + taken.back().length == range.offset + done)
                    taken.back().length += piece;
                else
                    taken.push_back({range.offset + done, piece});
            } catch (...) {
                const ByteRange last{range.offset + done, piece};
                giveBack(descriptor, taken);
                giveBack(descriptor, std::span(&last, 1));
                error = ENOMEM;
                return RoomTaking::failed;
            }
            done += piece;
            allocated += piece;
            stepHook(allocated);
        }
    }
    // Another program's writes meanwhile, or the file system's own blocks
    // for the ranges, may have taken what was judged free.
    if (judge(descriptor, 0, error))
        return RoomTaking::taken;
    if (error == 0)
        return lack();
    giveBack(descriptor, taken);
    return RoomTaking::failed;
}

int writeWithinRoom(int folder, std::uint64_t bytes, const std::function<int()>& write,
                    const RoomLacking& lacking) noexcept
{
    const std::uint64_t needed = withBookkeeping(bytes);
    int error = 0;
    if (!judge(folder, needed, error) && (error != 0 || !lacking))
        return error != 0 ? error : ENOSPC;
    const Turn turn(folder);
    if (!judge(folder, needed, error)) {
        if (error != 0)
            return error;
        if (lacking)
            lacking();
        return ENOSPC;
    }
    try {
        return write();
    } catch (...) {
        return errnoOfCurrentException();
    }
}

void setRoomTakingHookForTesting(std::function<void(unsigned attempt)> hook)
{
    takingHook.set(std::move(hook));
}

void setRoomStepHookForTesting(std::function<void(std::uint64_t taken)> hook)
{
    stepHook.set(std::move(hook));
}

void setRoomTurnWaitForTesting(std::chrono::milliseconds wait) noexcept
{
    turnWait = (wait.count() > 0 ? wait : defaultTurnWait).count();
}

} // namespace vk
