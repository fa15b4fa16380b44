#include "vk/base/DiskRoom.h"

#include "vk/base/testing/TestFileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
constexpr std::uint64_t GiB = std::uint64_t(1) << 30;

struct statvfs fileSystem(std::uint64_t blocks, std::uint64_t available, unsigned long flags = 0)
{
    struct statvfs about {};
    about.f_frsize = 4096;
    about.f_blocks = blocks;
    about.f_bavail = available;
    about.f_flag = flags;
    return about;
}

TEST(DiskRoom, KeepsATenthOfTheFileSystemOr1GiBFree)
{
    struct Case
    {
        const char* why;
        struct statvfs about;
        std::uint64_t bytes;
        bool leaves;
    };
    // 1000 blocks of 4 KiB: 409,600 bytes kept. 16 GiB: 1 GiB kept.
    const Case cases[] = {
        {"small disk, exactly the room above the tenth", fileSystem(1000, 200), 819200 - 409600, true},
        {"small disk, one byte more", fileSystem(1000, 200), 819200 - 409600 + 1, false},
        {"small disk already below its tenth", fileSystem(1000, 99), 0, false},
        {"large disk keeps 1 GiB, not its tenth", fileSystem(16 * GiB / 4096, 4 * GiB / 4096), 3 * GiB, true},
        {"large disk, one byte more", fileSystem(16 * GiB / 4096, 4 * GiB / 4096), 3 * GiB + 1, false},
        {"read-only", fileSystem(1000, 1000, ST_RDONLY), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(vk::leavesRoomFree(c.about, c.bytes), c.leaves);
    }
    EXPECT_EQ(vk::roomKeptFree(fileSystem(1000, 0)), 409600u);
    EXPECT_EQ(vk::roomKeptFree(fileSystem(16 * GiB / 4096, 0)), GiB);
}

// Block counts and sizes as a file system or a forged answer may give them:
// their products must not wrap round to a small number.
TEST(DiskRoom, HugeBlockCountsDoNotWrapRound)
{
    // 2^44 + 1 blocks of 1 MiB: 2^64 + 1 MiB bytes, which wraps round to 1 MiB.
    struct statvfs about = fileSystem((std::uint64_t(1) << 44) + 1, (std::uint64_t(1) << 44) + 1);
    about.f_frsize = 1ul << 20;
    EXPECT_EQ(vk::roomKeptFree(about), GiB);
    EXPECT_TRUE(vk::leavesRoomFree(about, 2 * MiB));
    EXPECT_TRUE(vk::leavesRoomFree(about, std::numeric_limits<std::uint64_t>::max() / 2));
    // A disk of that size with nothing free has no room to give.
    about.f_bavail = 0;
    EXPECT_FALSE(vk::leavesRoomFree(about, 1));
}

// The smallest free space a thread sees while it runs, sampled as often as
// the kernel answers.
class FreeSpaceWatcher
{
public:
    explicit FreeSpaceWatcher(const std::filesystem::path& folder)
        : watching([this, folder] {
            while (!stopped.load()) {
                struct statvfs about {};
                if (::statvfs(folder.c_str(), &about) == 0)
                    least = std::min<std::uint64_t>(least, std::uint64_t(about.f_bavail) * about.f_frsize);
            }
        })
    {
    }

    ~FreeSpaceWatcher() { leastFree(); }

    std::uint64_t leastFree()
    {
        stopped = true;
        if (watching.joinable())
            watching.join();
        return least;
    }

private:
    std::atomic<bool> stopped{false};
    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
    std::thread watching;
};

struct TakingDisk
{
    // Room above what is kept free for two takings of `taking` bytes and a half.
    explicit TakingDisk(std::uint64_t taking) : disk(vk::testing::FileSystemKind::ext4, 64 * MiB)
    {
        if (!disk.mounted())
            return;
        struct statvfs about {};
        ::statvfs(disk.path().c_str(), &about);
        kept = vk::roomKeptFree(about);
        disk.fillLeaving(kept + 2 * taking + taking / 2);
    }

    std::uint64_t freeBytes() const { return disk.freeBytes(); }

    vk::testing::TestFileSystem disk;
    std::uint64_t kept = 0;
};

vk::RoomTaking takeInNewFile(const std::filesystem::path& folder, std::uint64_t bytes, int& file)
{
    file = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const int in = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (file < 0 || in < 0 || ::ftruncate(file, static_cast<off_t>(bytes)) != 0)
        return vk::RoomTaking::failed;
    const vk::ByteRange range{0, bytes};
    int error = 0;
    const vk::RoomTaking taking = vk::takeRoom(in, file, {&range, 1}, error);
    ::close(in);
    return taking;
}

TEST(DiskRoom, TakersOfOneProcessAtOnceLeaveTheRoomKeptFree)
{
    constexpr std::uint64_t taking = 8 * MiB;
    const TakingDisk room(taking);
    if (!room.disk.mounted())
        GTEST_SKIP() << room.disk.whyNot();
    // Each taker dwells between its look and its allocation, so without one
    // taking at a time every look would find room.
    vk::setRoomTakingHookForTesting([](unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    std::vector<int> files(4, -1);
    std::vector<vk::RoomTaking> results(files.size());
    std::vector<std::thread> takers;
    for (std::size_t i = 0; i < files.size(); ++i)
        takers.emplace_back([&, i] { results[i] = takeInNewFile(room.disk.path(), taking, files[i]); });
    for (std::thread& taker : takers)
        taker.join();
    vk::setRoomTakingHookForTesting({});
    int taken = 0;
    for (const vk::RoomTaking result : results) {
        EXPECT_TRUE(result == vk::RoomTaking::taken || result == vk::RoomTaking::noRoom);
        taken += result == vk::RoomTaking::taken;
    }
    EXPECT_EQ(taken, 2);
    EXPECT_GE(room.freeBytes(), room.kept);
    for (const int file : files)
        ::close(file);
}

// Shared between the test and its children: they meet between their looks
// at the room and their allocations, and hold what they took until the test
// has looked at the disk.
struct Meeting
{
    pthread_barrier_t looked;
    pthread_barrier_t took;
    pthread_barrier_t measured;
    std::atomic<int> taken;
};

TEST(DiskRoom, TakersOfSeveralProcessesAtOnceLeaveTheRoomKeptFree)
{
    constexpr std::uint64_t taking = 8 * MiB;
    constexpr unsigned children = 4;
    const TakingDisk room(taking);
    if (!room.disk.mounted())
        GTEST_SKIP() << room.disk.whyNot();
    void* shared = ::mmap(nullptr, sizeof(Meeting), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* meeting = new (shared) Meeting{};
    pthread_barrierattr_t acrossProcesses;
    pthread_barrierattr_init(&acrossProcesses);
    pthread_barrierattr_setpshared(&acrossProcesses, PTHREAD_PROCESS_SHARED);
    pthread_barrier_init(&meeting->looked, &acrossProcesses, children);
    pthread_barrier_init(&meeting->took, &acrossProcesses, children + 1);
    pthread_barrier_init(&meeting->measured, &acrossProcesses, children + 1);
    std::vector<pid_t> pids;
    for (unsigned i = 0; i < children; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            vk::setRoomTakingHookForTesting([meeting](unsigned attempt) {
                if (attempt == 0)
                    pthread_barrier_wait(&meeting->looked);
            });
            int file = -1;
            if (takeInNewFile(room.disk.path(), taking, file) == vk::RoomTaking::taken)
                ++meeting->taken;
            pthread_barrier_wait(&meeting->took);
            pthread_barrier_wait(&meeting->measured);
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    pthread_barrier_wait(&meeting->took);
    const std::uint64_t freeWhileHeld = room.freeBytes();
    const int taken = meeting->taken.load();
    pthread_barrier_wait(&meeting->measured);
    for (const pid_t pid : pids)
        ::waitpid(pid, nullptr, 0);
    ::munmap(shared, sizeof(Meeting));
    EXPECT_GE(freeWhileHeld, room.kept);
    EXPECT_GE(taken, 1);
    EXPECT_LE(taken, 2);
}

// Many processes take room at once, each meeting the others between its
// first look and its taking: at no moment, not only once they are done, is
// the disk below the room kept free, and as many takings as fit are taken.
// Where fallocate is unsupported (ext2) the takers write their bytes instead,
// piece by piece, each judged in the turn, and one that runs out gives up.
TEST(DiskRoom, TakersOfManyProcessesKeepTheRoomFreeAtEveryMoment)
{
    constexpr std::uint64_t taking = 8 * MiB;
    constexpr std::uint64_t piece = 1 * MiB;
    constexpr unsigned children = 8;
    for (const auto kind : {vk::testing::FileSystemKind::ext4, vk::testing::FileSystemKind::ext2}) {
        SCOPED_TRACE(vk::testing::nameOf(kind));
        vk::testing::TestFileSystem disk(kind, 64 * MiB);
        if (!disk.mounted())
            GTEST_SKIP() << disk.whyNot();
        struct statvfs about {};
        ASSERT_EQ(::statvfs(disk.path().c_str(), &about), 0);
        const std::uint64_t kept = vk::roomKeptFree(about);
        disk.fillLeaving(kept + 2 * taking + taking / 2);
        void* shared = ::mmap(nullptr, sizeof(Meeting), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        auto* meeting = new (shared) Meeting{};
        pthread_barrierattr_t acrossProcesses;
        pthread_barrierattr_init(&acrossProcesses);
        pthread_barrierattr_setpshared(&acrossProcesses, PTHREAD_PROCESS_SHARED);
        pthread_barrier_init(&meeting->looked, &acrossProcesses, children);
        pthread_barrier_init(&meeting->took, &acrossProcesses, children + 1);
        FreeSpaceWatcher watcher(disk.path());
        std::vector<pid_t> pids;
        for (unsigned i = 0; i < children; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                vk::setRoomTakingHookForTesting([meeting](unsigned) { pthread_barrier_wait(&meeting->looked); });
                int file = -1;
                const vk::RoomTaking result = takeInNewFile(disk.path(), taking, file);
                bool whole = result == vk::RoomTaking::taken;
                if (result == vk::RoomTaking::judgedOnly) {
                    const int folder = ::open(disk.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                    const std::vector<char> bytes(piece, 'r');
                    whole = true;
                    // One that runs out gives up, and gives its room back
                    // before the next taker looks, so the others complete.
                    const auto giveUp = [file] { (void)::ftruncate(file, 0); };
                    for (std::uint64_t at = 0; whole && at < taking; at += piece)
                        whole = vk::writeWithinRoom(
                                    folder, piece,
                                    [&] {
                                        return ::pwrite(file, bytes.data(), piece, static_cast<off_t>(at))
                                                       == static_cast<ssize_t>(piece)
                                                   ? 0
                                                   : errno;
                                    },
                                    giveUp)
                                == 0;
                }
                if (whole)
                    ++meeting->taken;
                pthread_barrier_wait(&meeting->took);
                ::_exit(0);
            }
            pids.push_back(pid);
        }
        pthread_barrier_wait(&meeting->took);
        const std::uint64_t leastFree = watcher.leastFree();
        for (const pid_t pid : pids)
            ::waitpid(pid, nullptr, 0);
        EXPECT_GE(leastFree, kept) << "the disk went below the room kept free";
        EXPECT_EQ(meeting->taken.load(), 2);
        ::munmap(shared, sizeof(Meeting));
    }
}

// While it allocates, ext4 counts the blocks of the allocation twice for a
// moment: a taking that leaves just the margin above the room kept free,
// made again and again, keeps that room free at every moment all the same.
TEST(DiskRoom, ATakingNearTheFloorKeepsItWhileTheDiskAllocates)
{
    constexpr std::uint64_t taking = 2 * MiB;
    constexpr int takings = 1000;
    vk::testing::TestFileSystem disk(vk::testing::FileSystemKind::ext4, 64 * MiB);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    struct statvfs about {};
    ASSERT_EQ(::statvfs(disk.path().c_str(), &about), 0);
    const std::uint64_t kept = vk::roomKeptFree(about);
    disk.fillLeaving(kept + taking + MiB);
    FreeSpaceWatcher watcher(disk.path());
    int taken = 0;
    for (int i = 0; i < takings; ++i) {
        int file = -1;
        taken += takeInNewFile(disk.path(), taking, file) == vk::RoomTaking::taken;
        (void)::ftruncate(file, 0);
        ::close(file);
    }
    EXPECT_GE(watcher.leastFree(), kept) << "the disk went below the room kept free";
    EXPECT_EQ(taken, takings);
}

// Another program holds the turn for ever: takings do not wait for it for
// ever, and going on alone, in steps, they still leave the room kept free.
TEST(DiskRoom, ATurnHeldForEverDelaysTakingsOnlyBriefly)
{
    constexpr std::uint64_t taking = 8 * MiB;
    const TakingDisk room(taking);
    if (!room.disk.mounted())
        GTEST_SKIP() << room.disk.whyNot();
    const int held = ::open(room.disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    vk::setRoomTurnWaitForTesting(std::chrono::milliseconds(100));
    std::vector<int> files(3, -1);
    std::vector<vk::RoomTaking> results;
    for (int& file : files)
        results.push_back(takeInNewFile(room.disk.path(), taking, file));
    vk::setRoomTurnWaitForTesting({});
    EXPECT_EQ(results, (std::vector{vk::RoomTaking::taken, vk::RoomTaking::taken, vk::RoomTaking::noRoom}));
    EXPECT_GE(room.freeBytes(), room.kept);
    for (const int file : files)
        ::close(file);
    ::close(held);
}

// A moment a test thread holds on to, the first time it reaches it, until
// the test lets it go, or at most a long while, so a taker that waits for it
// for ever shows as slow instead of hanging the test.
class Hold
{
public:
    void holdHere()
    {
        std::unique_lock lock(mutex);
        if (reached)
            return;
        reached = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
    }

    void waitUntilHeld()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return reached; });
    }

    void release()
    {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
};

using Clock = std::chrono::steady_clock;

// A thread holds its turn (it dwells within a taking) far longer than the
// bound: another thread's takings wait the bound once, then briefly, and go
// on alone, still leaving the room kept free.
TEST(DiskRoom, ATurnHeldByAnotherThreadDelaysTakingsOnlyUpToTheBound)
{
    constexpr std::uint64_t taking = 8 * MiB;
    constexpr auto bound = std::chrono::milliseconds(1000);
    const TakingDisk room(taking);
    if (!room.disk.mounted())
        GTEST_SKIP() << room.disk.whyNot();
    vk::setRoomTurnWaitForTesting(bound);
    Hold hold;
    std::atomic<std::thread::id> holderId{};
    vk::setRoomStepHookForTesting([&](std::uint64_t) {
        if (std::this_thread::get_id() == holderId.load())
            hold.holdHere();
    });
    int held = -1;
    vk::RoomTaking heldTaking = vk::RoomTaking::failed;
    std::thread holder([&] {
        holderId = std::this_thread::get_id();
        heldTaking = takeInNewFile(room.disk.path(), MiB, held);
    });
    hold.waitUntilHeld();
    int first = -1;
    int second = -1;
    const auto started = Clock::now();
    const vk::RoomTaking firstTaking = takeInNewFile(room.disk.path(), taking, first);
    const auto firstTook = Clock::now() - started;
    const vk::RoomTaking secondTaking = takeInNewFile(room.disk.path(), taking, second);
    const auto secondTook = Clock::now() - started - firstTook;
    hold.release();
    holder.join();
    vk::setRoomStepHookForTesting({});
    vk::setRoomTurnWaitForTesting({});
    EXPECT_EQ(firstTaking, vk::RoomTaking::taken);
    EXPECT_EQ(secondTaking, vk::RoomTaking::taken);
    EXPECT_EQ(heldTaking, vk::RoomTaking::taken);
    // A timed wait never ends early; the upper bounds leave a loaded machine
    // seconds to spare, and the hold lasts ten.
    EXPECT_GE(firstTook, bound);
    EXPECT_LT(firstTook, 3 * bound);
    EXPECT_LT(secondTook, bound);
    EXPECT_GE(room.freeBytes(), room.kept);
    for (const int file : {held, first, second})
        ::close(file);
}

// Where nothing is taken ahead, a write is judged in its turn and made after
// it: however long it lasts, another thread's takings do not wait for it,
// and they count its bytes as taken until it is done.
TEST(DiskRoom, AWriteUnderWayHoldsNoTurnAndCountsAsTaken)
{
    constexpr std::uint64_t taking = 8 * MiB;
    const TakingDisk room(taking);
    if (!room.disk.mounted())
        GTEST_SKIP() << room.disk.whyNot();
    // A bound far above what the takings below may last: one that waited for
    // the write's turn would show.
    constexpr auto bound = std::chrono::milliseconds(5000);
    vk::setRoomTurnWaitForTesting(bound);
    const int folder = ::open(room.disk.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    Hold hold;
    int written = -1;
    std::thread writer([&] {
        // Of the room for two takings and a half, the write is promised a
        // taking and a half.
        written = vk::writeWithinRoom(folder, taking + taking / 2, [&] {
            hold.holdHere();
            return 0;
        });
    });
    hold.waitUntilHeld();
    int whole = -1;
    int half = -1;
    const auto started = Clock::now();
    const vk::RoomTaking wholeTaking = takeInNewFile(room.disk.path(), taking, whole);
    const vk::RoomTaking halfTaking = takeInNewFile(room.disk.path(), taking / 2, half);
    const auto took = Clock::now() - started;
    hold.release();
    writer.join();
    int after = -1;
    const vk::RoomTaking afterTaking = takeInNewFile(room.disk.path(), taking, after);
    vk::setRoomTurnWaitForTesting({});
    EXPECT_EQ(written, 0);
    EXPECT_EQ(wholeTaking, vk::RoomTaking::noRoom) << "the bytes promised to the write were not counted";
    EXPECT_EQ(halfTaking, vk::RoomTaking::taken);
    EXPECT_LT(took, bound / 2);
    // Once the write is done (it wrote nothing), its promise is withdrawn.
    EXPECT_EQ(afterTaking, vk::RoomTaking::taken);
    for (const int file : {whole, half, after, folder})
        ::close(file);
}

} // namespace
