#include "vk/base/DiskRoom.h"

#include "vk/base/FileIo.h"
#include "vk/base/SaturatingArithmetic.h"
#include "vk/base/TestingHook.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vk {

namespace {

constexpr std::chrono::milliseconds defaultTurnWait{2000};
// Once a turn was held past the bound, later takings on that file system
// look for it only this long, until they get one again.
constexpr std::chrono::milliseconds turnWaitOnceStalled{50};

std::atomic<std::chrono::milliseconds::rep> turnWait{defaultTurnWait.count()};
TestingHook<unsigned> takingHook;
TestingHook<std::uint64_t> stepHook;

// The takers of one file system in this process.
class FileSystemTakers
{
public:
    // Held for a turn's accounting only: the look at the room and what is
    // taken or promised on it, never for writing what was judged.
    std::timed_mutex turn;
    std::atomic<bool> stalled{false};

    // Joins the process's flock on the file system's root where one of its
    // takers holds it already.
    bool joinHeldRoot() noexcept
    {
        const std::lock_guard lock(state);
        if (holders == 0)
            return false;
        ++holders;
        return true;
    }

    // `locked`, flocked, is the process's hold on the root from now on.
    void holdRoot(int locked) noexcept
    {
        const std::lock_guard lock(state);
        root = locked;
        holders = 1;
    }

    void releaseRoot() noexcept
    {
        const std::lock_guard lock(state);
        if (holders > 0 && --holders == 0) {
            ::close(root);
            root = -1;
        }
    }

    std::uint64_t promisedBytes() noexcept
    {
        const std::lock_guard lock(state);
        return promised;
    }

    void promise(std::uint64_t bytes) noexcept
    {
        const std::lock_guard lock(state);
        promised = saturatingAdd(promised, bytes);
    }

    void withdraw(std::uint64_t bytes) noexcept
    {
        const std::lock_guard lock(state);
        promised -= std::min(promised, bytes);
    }

private:
    std::mutex state;
    // Open and flocked while `holders` (turns and judged writes under way)
    // is not zero: the takers of other processes, who cannot see what this
    // one promised, wait until the disk shows it.
    int root = -1;
    unsigned holders = 0;
    // Bytes judged for writes that are made after their turn and not yet
    // done, which the free space does not show yet.
    std::uint64_t promised = 0;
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

FileSystemTakers* takersOfFolder(int folder) noexcept
{
    struct stat status {};
    return ::fstat(folder, &status) == 0 ? takersOf(status.st_dev) : nullptr;
}

// The root folder of the file system of `folder` (on `device`), open for
// reading, found by walking up while the device stays the same; the folder
// itself where a step up cannot be opened. Open only while the process
// holds a turn or a judged write there: a descriptor kept open would keep
// the disk from being unmounted.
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

// Bytes this process promised on the file system of `folder` and has not
// written yet.
std::uint64_t promisedOn(FileSystemTakers* takers) noexcept
{
    return takers != nullptr ? takers->promisedBytes() : 0;
}

// A taker's turn on the file system of a folder, held while it lives: the
// process's in-process turn and its flock on the root, both waited for
// within one bound. Where the bound runs out the taker goes on alone.
class Turn
{
public:
    explicit Turn(int folder) noexcept
    {
        struct stat status {};
        if (::fstat(folder, &status) != 0)
            return;
        takers = takersOf(status.st_dev);
        if (takers == nullptr)
            return;
        const auto wait = takers->stalled.load() ? turnWaitOnceStalled : std::chrono::milliseconds(turnWait.load());
        const auto deadline = std::chrono::steady_clock::now() + wait;
        try {
            inProcess = std::unique_lock(takers->turn, deadline);
        } catch (...) {
        }
        if (!inProcess.owns_lock()) {
            takers->stalled = true;
            return;
        }
        if (takers->joinHeldRoot()) {
            holdsRoot = true;
            takers->stalled = false;
            return;
        }
        const int root = rootFolderOf(folder, status.st_dev);
        if (root < 0)
            return;
        auto pause = std::chrono::microseconds(100);
        for (;;) {
            if (::flock(root, LOCK_EX | LOCK_NB) == 0) {
                takers->holdRoot(root);
                holdsRoot = true;
                takers->stalled = false;
                return;
            }
            if (errno == EINTR)
                continue;
            // A file system without locks (NFS, where flock needs a file
            // open for writing) has no turns to take.
            const bool held = errno == EWOULDBLOCK;
            const auto now = std::chrono::steady_clock::now();
            if (!held || now >= deadline) {
                ::close(root);
                if (held)
                    takers->stalled = true;
                return;
            }
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::microseconds(5000));
        }
    }

    ~Turn()
    {
        if (holdsRoot)
            takers->releaseRoot();
    }

    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // Whether the takers of other processes wait for this one.
    bool shared() const noexcept { return holdsRoot; }

    std::uint64_t promised() const noexcept { return promisedOn(takers); }

    FileSystemTakers* fileSystemTakers() const noexcept { return takers; }

private:
    FileSystemTakers* takers = nullptr;
    std::unique_lock<std::timed_mutex> inProcess;
    bool holdsRoot = false;
};

// Bytes judged in a turn for a write made after it: other takers of the
// process count them until the write is done, and those of other processes
// wait for the flock the promise keeps until then.
class Promise
{
public:
    Promise(const Turn& turn, std::uint64_t bytes) noexcept
        : takers(turn.fileSystemTakers()), bytes(bytes), holdsRoot(turn.shared() && takers->joinHeldRoot())
    {
        if (takers != nullptr)
            takers->promise(bytes);
    }

    ~Promise()
    {
        if (takers == nullptr)
            return;
        takers->withdraw(bytes);
        if (holdsRoot)
            takers->releaseRoot();
    }

    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

private:
    FileSystemTakers* takers;
    std::uint64_t bytes;
    bool holdsRoot;
};

// What takings keep above the room kept free: room for what is written
// beside them (the writers' notes and folders, the file system's own blocks),
// and for what an allocation counts twice while it is made (stepOf).
std::uint64_t marginAbove(const struct statvfs& fileSystem) noexcept
{
    return std::max<std::uint64_t>(roomKeptFree(fileSystem) / 32, 64 << 10);
}

// Whether `bytes` more leave the room kept free on the file system of
// `descriptor`, and the margin above it, beside the bytes `promised` to
// writes under way; false with `error` set where it cannot be looked at.
bool judge(int descriptor, std::uint64_t bytes, std::uint64_t promised, int& error) noexcept
{
    struct statvfs fileSystem {};
    if (::fstatvfs(descriptor, &fileSystem) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return leavesRoomFree(fileSystem, saturatingAdd(saturatingAdd(bytes, promised), marginAbove(fileSystem)));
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
    return saturatingAdd(saturatingAdd(bytes, bytes / 256), 16 << 10);
}

} // namespace

std::uint64_t roomKeptFree(const struct statvfs& fileSystem) noexcept
{
    const std::uint64_t total = saturatingMultiply(fileSystem.f_blocks, fileSystem.f_frsize);
    return std::min(total / 10, std::uint64_t(1) << 30);
}

bool leavesRoomFree(const struct statvfs& fileSystem, std::uint64_t bytes) noexcept
{
    if ((fileSystem.f_flag & ST_RDONLY) != 0)
        return false;
    const std::uint64_t free = saturatingMultiply(fileSystem.f_bavail, fileSystem.f_frsize);
    const std::uint64_t kept = roomKeptFree(fileSystem);
    return free >= kept && free - kept >= bytes;
}

RoomTaking takeRoom(int folder, int descriptor, std::span<const ByteRange> ranges, int& error,
                    const RoomLacking& lacking) noexcept
{
    std::uint64_t bytes = 0;
    for (const ByteRange& range : ranges)
        bytes = saturatingAdd(bytes, range.length);
    // A taker that only asks need not wait for a turn to hear there is no
    // room; one that gives up where there is none does so in its turn.
    if (!judge(descriptor, bytes, promisedOn(takersOfFolder(folder)), error) && (error != 0 || !lacking))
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
    if (!judge(descriptor, bytes, turn.promised(), error))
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
            if (alone && !judge(descriptor, piece, turn.promised(), error))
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
    if (judge(descriptor, 0, turn.promised(), error))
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
    if (!judge(folder, needed, promisedOn(takersOfFolder(folder)), error) && (error != 0 || !lacking))
        return error != 0 ? error : ENOSPC;
    std::optional<Turn> turn(std::in_place, folder);
    if (!judge(folder, needed, turn->promised(), error)) {
        if (error != 0)
            return error;
        if (lacking)
            lacking();
        return ENOSPC;
    }
    // The write itself, as long as it may take, is made after the turn:
    // the promise stands for it meanwhile.
    const Promise promise(*turn, needed);
    turn.reset();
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
