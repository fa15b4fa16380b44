#include "ymf/core/detail/StableFileImage.h"

#include "ymf/core/detail/ChangeStamps.h"
#include "ymf/core/detail/ReadLease.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/testing/OpenedFile.h"
#include "ymf/core/testing/ReadSeams.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "vk/base/testing/TestFileSystem.h"
#include "vk/base/testing/TestUsers.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace ymf::detail {
namespace {

namespace fs = std::filesystem;
using Folder = vk::testing::StdTemporaryFolder;

std::string randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// On the same inode, as a program that saves in place does.
void rewriteInPlace(const fs::path& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot rewrite " + path.string());
}

void touch(const fs::path& path)
{
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot touch " + path.string());
}

using Opened = ymf::testing::OpenedFile;

std::string contentOf(const StableFileImage& image, std::size_t extra = 0)
{
    std::string bytes(static_cast<std::size_t>(image.size()) + extra, 'x');
    EXPECT_EQ(image.read(0, bytes.size(), bytes.data()), 0);
    return bytes;
}

class CopyHook
{
public:
    explicit CopyHook(StableFileImage::CopyHook hook) { StableFileImage::setCopyHookForTesting(std::move(hook)); }
    ~CopyHook() { StableFileImage::setCopyHookForTesting({}); }
};

class MemoryLimits
{
public:
    explicit MemoryLimits(StableFileImage::MemoryLimits limits)
    {
        StableFileImage::setMemoryLimitsForTesting(limits);
    }
    ~MemoryLimits() { StableFileImage::setMemoryLimitsForTesting({}); }
};

// Tests of the copy past the memory bound take it at once, as where the
// kernel grants no lease.
class NoLeases
{
public:
    NoLeases() { StableFileImage::setLeasesForTesting(false); }
    ~NoLeases() { StableFileImage::setLeasesForTesting(true); }
};

// Whether the stamps of `file` alone tell a later change, as the image
// judges them.
bool stampsTell(const fs::path& file)
{
    struct stat status {};
    struct statfs fileSystem {};
    return ::stat(file.c_str(), &status) == 0 && ::statfs(file.c_str(), &fileSystem) == 0
           && changeStampsOf(long(fileSystem.f_type), status).tell;
}

// Puts the copies to disk in `folder` in place of "/var/tmp" for the scope.
class LargeTemporaryFolder
{
public:
    explicit LargeTemporaryFolder(const fs::path& folder)
    {
        StableFileImage::setLargeTemporaryFolderForTesting(folder.string());
    }
    ~LargeTemporaryFolder() { StableFileImage::setLargeTemporaryFolderForTesting({}); }
    LargeTemporaryFolder(const LargeTemporaryFolder&) = delete;
    LargeTemporaryFolder& operator=(const LargeTemporaryFolder&) = delete;
};

class StableFileImageTest : public ::testing::TestWithParam<bool>
{
protected:
    StableFileImageTest()
    {
        // Parameter: whether the image goes to disk instead of memory.
        if (GetParam()) {
            limits = std::make_unique<MemoryLimits>(StableFileImage::MemoryLimits{0, 0});
            noLeases = std::make_unique<NoLeases>();
        }
        writeFile(path, original);
    }

    std::unique_ptr<StableFileImage> take(ImageFailure& failure)
    {
        const Opened file(path);
        std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
        // An empty file takes no room anywhere.
        if (image && image->size() > 0) {
            EXPECT_EQ(image->inMemory(), !GetParam());
        }
        return image;
    }

    Folder folder;
    const fs::path path = folder.path() / "file.ymf";
    const std::string original = randomBytes(300001, 1);
    const std::string other = randomBytes(120007, 2);
    std::unique_ptr<MemoryLimits> limits;
    std::unique_ptr<NoLeases> noLeases;
};

TEST_P(StableFileImageTest, HoldsTheBytesOfAQuietFileAndZerosPastThem)
{
    const std::uint64_t heldBefore = StableFileImage::bytesInMemory();
    ImageFailure failure;
    {
        const std::unique_ptr<StableFileImage> image = take(failure);
        ASSERT_NE(image, nullptr) << failure.text;
        EXPECT_EQ(image->size(), original.size());
        const std::string read = contentOf(*image, 10);
        EXPECT_EQ(read.substr(0, original.size()), original);
        EXPECT_EQ(read.substr(original.size()), std::string(10, '\0'));
        std::string piece(100, 'x');
        EXPECT_EQ(image->read(original.size() - 50, piece.size(), piece.data()), 0);
        EXPECT_EQ(piece, original.substr(original.size() - 50) + std::string(50, '\0'));
        EXPECT_EQ(StableFileImage::bytesInMemory(), heldBefore + (image->inMemory() ? original.size() : 0));
        // What the file holds afterwards is not the image's concern.
        rewriteInPlace(path, other);
        EXPECT_EQ(contentOf(*image), original);
    }
    EXPECT_EQ(StableFileImage::bytesInMemory(), heldBefore);
}

// A change between the two looks at the file makes the copy worthless: it
// is taken again, and holds the content as it then is, whole.
TEST_P(StableFileImageTest, ACopyDuringWhichTheFileChangesIsTakenAgain)
{
    struct Case
    {
        const char* why;
        std::function<void(const fs::path&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"touched only", [](const fs::path& p) { touch(p); }, original},
        {"rewritten in place, shorter", [&](const fs::path& p) { rewriteInPlace(p, other); }, other},
        {"cut", [](const fs::path& p) { rewriteInPlace(p, {}); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        writeFile(path, original);
        unsigned copies = 0;
        const CopyHook hook([&](unsigned attempt, std::uint64_t copied) {
            if (attempt == 0 && copied == 0)
                c.change(path);
            copies = attempt + 1;
        });
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = take(failure);
        ASSERT_NE(image, nullptr) << failure.text;
        EXPECT_GE(copies, 2u);
        EXPECT_EQ(contentOf(*image), c.expected);
    }
}

// A file opened right after it was saved is copied once: the copy waits out
// the step of its last stamp rather than taking a second copy to show that
// nothing changed within it.
TEST_P(StableFileImageTest, AFileOpenedRightAfterItsSaveIsCopiedOnce)
{
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        writeFile(path, other);
        if (!stampsTell(path))
            GTEST_SKIP() << "the folder's stamps tell no change: its copies take the byte check";
        unsigned copies = 0;
        const CopyHook hook([&](unsigned attempt, std::uint64_t) { copies = std::max(copies, attempt + 1); });
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = take(failure);
        ASSERT_NE(image, nullptr) << failure.text;
        EXPECT_EQ(copies, 1u);
        EXPECT_EQ(contentOf(*image), other);
    }
}

// The descriptor keeps the file it opened: a new file renamed over its name
// changes nothing that the image holds.
TEST_P(StableFileImageTest, AFileReplacedUnderItsNameIsReadAsOpened)
{
    const CopyHook hook([&](unsigned attempt, std::uint64_t copied) {
        if (attempt == 0 && copied == 0) {
            writeFile(folder.path() / "new.ymf", other);
            fs::rename(folder.path() / "new.ymf", path);
        }
    });
    ImageFailure failure;
    const std::unique_ptr<StableFileImage> image = take(failure);
    ASSERT_NE(image, nullptr) << failure.text;
    EXPECT_EQ(contentOf(*image), original);
}

TEST_P(StableFileImageTest, AFileThatChangesDuringEveryCopyIsNotReadAndNamed)
{
    unsigned copies = 0;
    const CopyHook hook([&](unsigned attempt, std::uint64_t copied) {
        if (copied == 0) {
            touch(path);
            copies = attempt + 1;
        }
    });
    ImageFailure failure;
    EXPECT_EQ(take(failure), nullptr);
    EXPECT_EQ(copies, StableFileImage::attempts);
    EXPECT_TRUE(failure.changed);
    EXPECT_EQ(failure.error, 0);
    EXPECT_EQ(failure.text, "The file \"" + path.string() + "\" changed while it was read");
}

// A writer that takes the file's lock while it writes, as HDF5 does, waits
// for the copy: where the file system's times cannot tell, only that keeps
// a mix of two versions from passing the byte check.
TEST_P(StableFileImageTest, AWriterThatTakesTheFileLockWaitsForTheCopy)
{
    std::optional<int> lockedDuringTheCopy;
    const CopyHook hook([&](unsigned, std::uint64_t) {
        if (!lockedDuringTheCopy) {
            const Opened writer(path, O_WRONLY);
            lockedDuringTheCopy = ::flock(writer.fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        }
    });
    ImageFailure failure;
    const std::unique_ptr<StableFileImage> image = take(failure);
    ASSERT_NE(image, nullptr) << failure.text;
    EXPECT_EQ(lockedDuringTheCopy, EWOULDBLOCK);
    EXPECT_EQ(contentOf(*image), original);
}

// An HDF5 program that has the file open for writing holds its lock, and
// HDF5 refuses to open the file beside it: the image is refused first,
// before anything is copied or reserved, and says what is known, that
// another program holds the lock (here one that only locks it). Where HDF5's locking
// is off, or the lock is a reader's, the file is read as any other.
TEST_P(StableFileImageTest, AFileAnotherProgramHoldsForWritingIsRefusedBeforeAnyCopy)
{
    struct Case
    {
        const char* why;
        int lock;
        const char* locking;
        bool refused;
    };
    const Case cases[] = {
        {"held for writing", LOCK_EX, nullptr, true},
        {"held for writing, HDF5's locking on", LOCK_EX, "TRUE", true},
        {"held for writing, HDF5's locking off", LOCK_EX, "FALSE", false},
        {"held for writing, HDF5's locking off by number", LOCK_EX, "0", false},
        {"held for reading", LOCK_SH, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ymf::testing::FileLockingVariable locking(c.locking);
        // The lock of another open of the file is another program's.
        const Opened other(path);
        ASSERT_EQ(::flock(other.fd, c.lock | LOCK_NB), 0);
        unsigned copied = 0;
        const CopyHook hook([&](unsigned, std::uint64_t) { ++copied; });
        const std::uint64_t heldBefore = StableFileImage::bytesInMemory();
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = take(failure);
        if (!c.refused) {
            ASSERT_NE(image, nullptr) << failure.text;
            EXPECT_EQ(contentOf(*image), original);
            continue;
        }
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(copied, 0u) << "copied before the refusal";
        EXPECT_EQ(StableFileImage::bytesInMemory(), heldBefore);
        EXPECT_FALSE(failure.changed);
        EXPECT_EQ(failure.error, EWOULDBLOCK);
        EXPECT_EQ(failure.text, "Another program holds the lock of the file \"" + path.string() + "\"");
    }
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndOnDisk, StableFileImageTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

// A version of a file whose every 8-byte word holds the version and its own
// place, so an image can tell whether it holds one version whole.
std::vector<std::uint64_t> versionWords(std::uint64_t version, std::size_t bytes)
{
    std::vector<std::uint64_t> words(bytes / sizeof(std::uint64_t));
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = version << 32 | i;
    return words;
}

// Overwrites the file in place with `version`, of the same size, in one
// write: between writes of its pieces the file would hold a mix of versions
// for any reader; where `keptTime` is given, its modification time is put
// back, as `cp -p` and `rsync -t` do.
void overwriteWithVersion(const fs::path& path, std::uint64_t version, std::size_t bytes,
                          const timespec* keptTime = nullptr)
{
    const std::vector<std::uint64_t> words = versionWords(version, bytes);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    bool written = ::pwrite(fd, words.data(), bytes, 0) == static_cast<ssize_t>(bytes);
    if (written && keptTime != nullptr) {
        const timespec times[2] = {{0, UTIME_OMIT}, *keptTime};
        written = ::futimens(fd, times) == 0;
    }
    const int error = errno;
    ::close(fd);
    if (!written)
        throw std::system_error(error, std::generic_category(), "cannot overwrite " + path.string());
}

// The version the image holds whole; -1 where it mixes versions.
std::int64_t wholeVersionOf(const StableFileImage& image)
{
    std::vector<std::uint64_t> words(static_cast<std::size_t>(image.size()) / sizeof(std::uint64_t));
    if (image.read(0, words.size() * sizeof(std::uint64_t), words.data()) != 0 || words.empty())
        return -1;
    const std::uint64_t version = words[0] >> 32;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] != (version << 32 | i))
            return -1;
    return static_cast<std::int64_t>(version);
}

// Disks on which a file's stamps tell a change and disks whose stamps keep
// whole seconds, as ext3 and ext4 made with 128-byte inodes do.
struct StampedDisk
{
    const char* name;
    std::vector<std::string> mkfs;
};

const StampedDisk stampedDisks[] = {
    {"ext4", {}},
    {"ext3 with 128-byte inodes", {"mkfs.ext3", "-I", "128"}},
    {"ext4 with 128-byte inodes", {"mkfs.ext4", "-I", "128"}},
};

std::unique_ptr<vk::testing::TestFileSystem> mountStampedDisk(const StampedDisk& disk)
{
    // The ext4 driver mounts all three.
    std::function<std::string(const std::string&)> remake;
    if (!disk.mkfs.empty())
        remake = [&disk](const std::string& image) {
            std::vector<std::string> arguments = disk.mkfs;
            arguments.insert(arguments.end(), {"-q", "-F", "-b", "4096", "-m", "0", "-E",
                                               "lazy_itable_init=0,lazy_journal_init=0", image});
            return vk::testing::detail::runProgram(arguments, {});
        };
    return std::make_unique<vk::testing::TestFileSystem>(vk::testing::FileSystemKind::ext4, 96 << 20, remake);
}

constexpr std::size_t versionBytes = std::size_t(24) << 20;

// Two copies in a row are each cut in the middle by a save in place that
// keeps the modification time, all within one second: on a disk that stamps
// whole seconds every time then stays as it was, and only the bytes show
// the change.
TEST(StableFileImage, AFileSavedInPlaceDuringItsCopiesIsReadAsOneVersionWhole)
{
    for (const StampedDisk& kind : stampedDisks) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<vk::testing::TestFileSystem> disk = mountStampedDisk(kind);
        if (!disk->mounted())
            GTEST_SKIP() << disk->whyNot();
        const fs::path path = disk->path() / "file.ymf";
        // Early in a second, so that all changes below share it.
        const auto sinceSecond = std::chrono::system_clock::now().time_since_epoch() % std::chrono::seconds(1);
        std::this_thread::sleep_for(std::chrono::seconds(1) - sinceSecond + std::chrono::milliseconds(20));
        overwriteWithVersion(path, 0, versionBytes);
        struct stat written {};
        ASSERT_EQ(::stat(path.c_str(), &written), 0);
        const Opened file(path);
        const CopyHook hook([&](unsigned attempt, std::uint64_t copied) {
            if (attempt < 2 && copied == versionBytes / 2)
                overwriteWithVersion(path, attempt + 1, versionBytes, &written.st_mtim);
        });
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
        ASSERT_NE(image, nullptr) << failure.text;
        EXPECT_EQ(wholeVersionOf(*image), 2);
    }
}

// A write stamps the change time as it begins and lands its bytes after: here
// it is held back in the middle, as a writer waiting for dirty pages to be
// written out would be, until its stamp is long past. The copy begun then
// waits for the write and holds its version whole, and so does a file read
// in place: the stamps it is checked against are those of the write landed.
TEST(StableFileImage, AWriteUnderWayWhenTheCopyBeginsLandsWholeFirst)
{
    const std::unique_ptr<vk::testing::TestFileSystem> disk = mountStampedDisk(stampedDisks[0]);
    if (!disk->mounted())
        GTEST_SKIP() << disk->whyNot();
    const int faults = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
    if (faults < 0)
        GTEST_SKIP() << "no userfaultfd: " << std::strerror(errno);
    struct CloseFaults
    {
        int fd;
        ~CloseFaults() { ::close(fd); }
    } closeFaults{faults};
    uffdio_api api{};
    api.api = UFFD_API;
    if (::ioctl(faults, UFFDIO_API, &api) != 0)
        GTEST_SKIP() << "userfaultfd refused: " << std::strerror(errno);

    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "read in place" : "copied");
        std::optional<ymf::testing::LeasedWithoutReservation> noRoom;
        if (inPlace)
            noRoom.emplace();
        constexpr std::size_t bytes = std::size_t(8) << 20;
        const fs::path path = disk->path() / "file.ymf";
        overwriteWithVersion(path, 0, bytes);
        struct stat old {};
        ASSERT_EQ(::stat(path.c_str(), &old), 0);
        const std::vector<std::uint64_t> next = versionWords(1, bytes);
        // The new version's source: its second half comes only when asked for.
        void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        struct Unmap
        {
            void* at;
            ~Unmap() { ::munmap(at, bytes); }
        } unmap{mapped};
        char* source = static_cast<char*>(mapped);
        const char* wanted = reinterpret_cast<const char*>(next.data());
        std::memcpy(source, wanted, bytes / 2);
        uffdio_register late{};
        late.range = {reinterpret_cast<std::uint64_t>(source + bytes / 2), bytes / 2};
        late.mode = UFFDIO_REGISTER_MODE_MISSING;
        ASSERT_EQ(::ioctl(faults, UFFDIO_REGISTER, &late), 0) << std::strerror(errno);

        std::thread lateHalf([&] {
            pollfd asked{faults, POLLIN, 0};
            uffd_msg message{};
            if (::poll(&asked, 1, 5000) != 1 || ::read(faults, &message, sizeof message) != sizeof message)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            uffdio_copy copy{};
            copy.dst = late.range.start;
            copy.src = reinterpret_cast<std::uint64_t>(wanted + bytes / 2);
            copy.len = bytes / 2;
            ::ioctl(faults, UFFDIO_COPY, &copy);
        });
        const Opened writing(path, O_WRONLY);
        std::thread writer([&] { EXPECT_EQ(::pwrite(writing.fd, source, bytes, 0), ssize_t(bytes)); });

        struct stat now {};
        for (int i = 0; i < 2000 && ::stat(path.c_str(), &now) == 0 && now.st_ctim.tv_nsec == old.st_ctim.tv_nsec
                        && now.st_ctim.tv_sec == old.st_ctim.tv_sec;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Well past any clock step: the stamp alone calls the file quiet.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Opened file(path);
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
        writer.join();
        lateHalf.join();
        ASSERT_NE(image, nullptr) << failure.text;
        EXPECT_EQ(image->readInPlace(), inPlace);
        EXPECT_EQ(wholeVersionOf(*image), 1);
    }
}

// Another program saves the file in place again and again while it is read:
// every image holds one version whole, or none is had and the file is named.
TEST(StableFileImage, AFileSavedInPlaceAgainAndAgainIsNeverReadMixed)
{
    // The third disk only adds time.
    for (const StampedDisk& kind : {stampedDisks[0], stampedDisks[1]}) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<vk::testing::TestFileSystem> disk = mountStampedDisk(kind);
        if (!disk->mounted())
            GTEST_SKIP() << disk->whyNot();
        const fs::path path = disk->path() / "file.ymf";
        overwriteWithVersion(path, 0, versionBytes);
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> versions{0};
        std::string writerFailed;
        std::thread writer([&] {
            std::mt19937 random(7);
            try {
                for (std::uint64_t version = 1; !stop; ++version) {
                    overwriteWithVersion(path, version, versionBytes);
                    versions = version;
                    std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 60));
                }
            } catch (const std::exception& e) {
                writerFailed = e.what();
            }
        });
        unsigned whole = 0;
        unsigned mixed = 0;
        unsigned refused = 0;
        const Opened file(path);
        // Two seconds and ten images, on a busy machine up to ten seconds.
        const auto start = std::chrono::steady_clock::now();
        const auto taking = [&] {
            const auto spent = std::chrono::steady_clock::now() - start;
            return (spent < std::chrono::seconds(2) || whole + mixed < 10) && spent < std::chrono::seconds(10);
        };
        while (taking()) {
            ImageFailure failure;
            const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
            if (!image) {
                EXPECT_TRUE(failure.changed) << failure.text;
                ++refused;
            } else if (wholeVersionOf(*image) < 0) {
                ++mixed;
            } else {
                ++whole;
            }
        }
        stop = true;
        writer.join();
        EXPECT_EQ(writerFailed, "");
        EXPECT_EQ(mixed, 0u) << whole << " whole, " << refused << " refused, " << versions << " versions";
        EXPECT_GE(whole, 5u) << refused << " refused, " << versions << " versions";
    }
}

TEST(StableFileImage, GoesToDiskPastTheLimitOfOneFileAndOfAllImagesInMemory)
{
    const MemoryLimits limits({1000, 1500 + StableFileImage::bytesInMemory()});
    Folder folder;
    const std::string small = randomBytes(1000, 3);
    const std::string large = randomBytes(1001, 4);
    writeFile(folder.path() / "small", small);
    writeFile(folder.path() / "large", large);
    const Opened smallFile(folder.path() / "small");
    const Opened largeFile(folder.path() / "large");
    ImageFailure failure;
    const auto first = StableFileImage::take(smallFile.fd, "small", failure);
    const auto tooLarge = StableFileImage::take(largeFile.fd, "large", failure);
    const auto second = StableFileImage::take(smallFile.fd, "small", failure);
    ASSERT_TRUE(first && tooLarge && second) << failure.text;
    EXPECT_TRUE(first->inMemory());
    EXPECT_FALSE(tooLarge->inMemory());
    EXPECT_FALSE(second->inMemory());
    EXPECT_EQ(contentOf(*tooLarge), large);
    EXPECT_EQ(contentOf(*second), small);
}

// Past the memory bound, with no room in the folder for large temporary
// files: a disk that shares blocks takes a reflink (xfs even when it is full;
// a full btrfs has no room for the new file's metadata), any other takes a
// copy in the file's own folder, and a full one whose stamps tell is read
// where the file lies.
TEST(StableFileImage, AnImageOnDiskTakesAReflinkOrACopyBesideTheFile)
{
    using vk::testing::FileSystemKind;
    struct Case
    {
        FileSystemKind kind;
        bool full;
        bool inPlace;
    };
    const Case cases[] = {
        {FileSystemKind::btrfs, false, false},
        {FileSystemKind::xfs, true, false},
        {FileSystemKind::ext4, false, false},
        {FileSystemKind::ext4, true, true},
    };
    const MemoryLimits limits({0, 0});
    const NoLeases noLeases;
    Folder folder;
    const LargeTemporaryFolder missing(folder.path() / "missing");
    const std::string bytes = randomBytes(std::size_t(8) << 20, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(vk::testing::nameOf(c.kind)) + (c.full ? ", full" : ""));
        const vk::testing::TestFileSystem disk(c.kind, 32 << 20);
        if (!disk.mounted())
            GTEST_SKIP() << disk.whyNot();
        const fs::path path = disk.path() / "large.ymf";
        writeFile(path, bytes);
        if (c.full)
            disk.fillLeaving(0);
        const Opened file(path);
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
        ASSERT_NE(image, nullptr) << failure.text;
        EXPECT_FALSE(image->inMemory());
        EXPECT_EQ(image->readInPlace(), c.inPlace);
        EXPECT_EQ(contentOf(*image), bytes);
    }
}

// A copy to disk that fails for another cause than room (a failing disk,
// no memory) is refused with that cause, naming the file: only a want of
// room sends the file to be read where it lies.
TEST(StableFileImage, ACopyThatFailsOtherThanForRoomIsRefusedWithItsCause)
{
    struct Case
    {
        int error;
        bool inPlace;
        std::string text;
    };
    const MemoryLimits limits({0, 0});
    const NoLeases noLeases;
    Folder folder;
    const fs::path path = folder.path() / "file.ymf";
    const std::string bytes = randomBytes(100003, 13);
    writeFile(path, bytes);
    if (!stampsTell(path))
        GTEST_SKIP() << "the folder's stamps tell no change: a file without room is refused there";
    const Case cases[] = {
        {EIO, false, "Cannot write a private copy of \"" + path.string() + "\": Input/output error"},
        {ENOMEM, false, "No memory for a copy of \"" + path.string() + "\""},
        {ENOSPC, true, {}},
        {EDQUOT, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        StableFileImage::setCopyWriteFailureForTesting([&c] { return c.error; });
        const Opened file(path);
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
        StableFileImage::setCopyWriteFailureForTesting({});
        if (c.inPlace) {
            ASSERT_NE(image, nullptr) << failure.text;
            EXPECT_TRUE(image->readInPlace());
            EXPECT_EQ(contentOf(*image), bytes);
            continue;
        }
        EXPECT_EQ(image, nullptr);
        EXPECT_FALSE(failure.changed);
        EXPECT_EQ(failure.error, c.error);
        EXPECT_EQ(failure.text, c.text);
    }
}

// As coreutils' touch does: an open that will not wait for a lease, then
// the times set by name.
void touchAsCoreutilsDoes(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0)
        ::close(fd);
    touch(path);
}

// Copies finished, counted from any thread.
class FinishedCopies
{
public:
    FinishedCopies()
        : hook([this](unsigned, std::uint64_t copied) {
              if (copied > 0)
                  ++count;
          })
    {
    }
    unsigned waitFor(unsigned expected) const
    {
        for (int i = 0; i < 500 && count < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return count;
    }
    std::atomic<unsigned> count{0};

private:
    CopyHook hook;
};

// Whether an image of a large file in `folder` is to be leased, told by the
// kernel directly: it grants leases there, and the file system shares no
// blocks (a reflink is an image of its own).
bool leasedHere(const fs::path& folder)
{
    const fs::path probe = folder / "lease.probe";
    writeFile(probe, "probe");
    const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    bool leases = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (leases)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    const int clone = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (clone >= 0 && fd >= 0 && ::ioctl(clone, FICLONE, fd) == 0)
        leases = false;
    if (clone >= 0)
        ::close(clone);
    if (fd >= 0)
        ::close(fd);
    fs::remove(probe);
    return leases;
}

// Past the memory bound the file is read where it lies. Whatever would change
// it waits until the image has taken its copy; what leaves the content alone
// costs no copy.
TEST(StableFileImage, ALeasedFileIsCopiedOnlyBeforeAnotherProgramChangesIt)
{
    const MemoryLimits limits({0, 0});
    Folder folder;
    const fs::path path = folder.path() / "file.ymf";
    const std::string original = randomBytes(300001, 1);
    const std::string other = randomBytes(120007, 2);
    struct Case
    {
        const char* why;
        std::function<void()> change;
        std::string after;
        unsigned copies;
    };
    const std::vector<Case> cases = {
        {"rewritten in place, shorter", [&] { rewriteInPlace(path, other); }, other, 1},
        {"cut by name", [&] { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }, {}, 1},
        {"touched as coreutils does", [&] { touchAsCoreutilsDoes(path); }, original, 1},
        {"touched by a tool that sets times", [&] { touch(path); }, original, 0},
        {"replaced under its name",
         [&] {
             writeFile(folder.path() / "new.ymf", other);
             fs::rename(folder.path() / "new.ymf", path);
         },
         other, 0},
    };
    if (!leasedHere(folder.path()))
        GTEST_SKIP() << "no leases here, or the folder shares blocks";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        writeFile(path, original);
        const Opened file(path);
        const FinishedCopies copies;
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
        ASSERT_NE(image, nullptr) << failure.text;
        ASSERT_TRUE(image->leased());
        EXPECT_FALSE(image->inMemory());
        std::string start(1000, 'x');
        EXPECT_EQ(image->read(0, start.size(), start.data()), 0);
        EXPECT_EQ(start, original.substr(0, start.size()));
        c.change();
        EXPECT_EQ(contentOf(*image), original);
        EXPECT_EQ(copies.waitFor(c.copies), c.copies);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.after);
    }
}

// A program that has the file open for writing may have writes under way
// that land after they stamp the file (direct and asynchronous ones), as a
// save in place that pauses halfway: the copy waits until that program lets
// go of the file. One that opens the file for writing while it is copied,
// even without writing, has the copy taken again.
TEST(StableFileImage, AFileOpenForWritingIsCopiedOnceTheWriterLetsGo)
{
    Folder folder;
    if (!leasedHere(folder.path()))
        GTEST_SKIP() << "no leases here, or the folder shares blocks";
    const fs::path path = folder.path() / "file.ymf";
    constexpr std::size_t bytes = std::size_t(1) << 20;
    const std::vector<std::uint64_t> next = versionWords(1, bytes);
    const char* nextBytes = reinterpret_cast<const char*>(next.data());
    for (const bool onDisk : {false, true}) {
        SCOPED_TRACE(onDisk ? "on disk" : "in memory");
        std::optional<MemoryLimits> limits;
        std::optional<NoLeases> noLeases;
        if (onDisk) {
            limits.emplace(StableFileImage::MemoryLimits{0, 0});
            noLeases.emplace();
        }
        overwriteWithVersion(path, 0, bytes);
        {
            auto writer = std::make_unique<Opened>(path, O_WRONLY);
            ASSERT_EQ(::pwrite(writer->fd, nextBytes, bytes / 2, 0), ssize_t(bytes / 2));
            std::thread rest([&writer, nextBytes] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                EXPECT_EQ(::pwrite(writer->fd, nextBytes + bytes / 2, bytes / 2, bytes / 2), ssize_t(bytes / 2));
                writer.reset();
            });
            const Opened file(path);
            ImageFailure failure;
            const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
            rest.join();
            ASSERT_NE(image, nullptr) << failure.text;
            EXPECT_EQ(image->inMemory(), !onDisk);
            EXPECT_EQ(wholeVersionOf(*image), 1);
        }
        unsigned copies = 0;
        const CopyHook hook([&](unsigned attempt, std::uint64_t copied) {
            copies = std::max(copies, attempt + 1);
            if (attempt == 0 && copied == 0) {
                // Refused while the lease holds, and changes nothing.
                const int opened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (opened >= 0)
                    ::close(opened);
            }
        });
        const Opened file(path);
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
        ASSERT_NE(image, nullptr) << failure.text;
        EXPECT_GE(copies, 2u);
        EXPECT_EQ(wholeVersionOf(*image), 1);
    }
}

// A host that handles the lease's signal itself takes nothing from the
// copy: it is still taken under a lease, and taken again where a program
// opens the file for writing meanwhile; the host's handler never hears of it.
TEST(StableFileImage, ACopyIsTakenUnderALeaseAlsoWhereTheHostHandlesTheSignal)
{
    Folder folder;
    if (!leasedHere(folder.path()))
        GTEST_SKIP() << "no leases here, or the folder shares blocks";
    const fs::path path = folder.path() / "file.ymf";
    constexpr std::size_t bytes = std::size_t(1) << 20;
    overwriteWithVersion(path, 3, bytes);
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        static std::atomic<int> hostHandlerCalls{0};
        ::signal(SIGRTMIN + 7, [](int) { ++hostHandlerCalls; });
        unsigned copies = 0;
        const CopyHook hook([&](unsigned attempt, std::uint64_t copied) {
            copies = std::max(copies, attempt + 1);
            if (attempt == 0 && copied == 0) {
                const int opened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (opened >= 0)
                    ::close(opened);
            }
        });
        const Opened file(path);
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
        if (!image)
            return failure.text;
        return std::string(copies >= 2 ? "taken again" : "taken once") + ", version "
            + std::to_string(wholeVersionOf(*image))
            + ", the host's handler ran " + std::to_string(hostHandlerCalls.load()) + " times";
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, "taken again, version 3, the host's handler ran 0 times");
}

// The lease is the kernel's promise that nobody writes: where it cannot be
// had, the copy is taken at once.
TEST(StableFileImage, AFileOpenForWritingElsewhereIsCopiedAtOnce)
{
    const MemoryLimits limits({0, 0});
    Folder folder;
    const fs::path path = folder.path() / "file.ymf";
    const std::string bytes = randomBytes(100003, 7);
    writeFile(path, bytes);
    const Opened writer(path, O_WRONLY);
    const Opened file(path);
    const FinishedCopies copies;
    ImageFailure failure;
    const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
    ASSERT_NE(image, nullptr) << failure.text;
    EXPECT_FALSE(image->leased());
    EXPECT_GE(copies.count, 1u);
    EXPECT_EQ(contentOf(*image), bytes);
}

// A leased file takes the room for its copy at the open. One that finds
// none there is leased without it: where room is found at the break, the
// copy is taken then and read; where none is, the reads fail, saying the
// file changed, and never hand out what was written. One whose disk fills
// after the open is still copied into the room it holds, and read as it was.
TEST(StableFileImage, ALeasedFileIsCopiedIntoRoomHeldFromTheOpenOrFoundAtTheBreak)
{
    const MemoryLimits limits({0, 0});
    Folder folder;
    const LargeTemporaryFolder missing(folder.path() / "missing");
    const std::string bytes = randomBytes(std::size_t(8) << 20, 5);
    // A full disk frees the blocks a save in place cuts only some time later.
    const std::string saved = randomBytes(4096, 6);
    struct Case
    {
        const char* why;
        bool fullAtTheOpen;
        bool roomAtTheBreak;
    };
    const Case cases[] = {
        {"full at the open, room at the break", true, true},
        {"full at the open and at the break", true, false},
        {"full after the open", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const vk::testing::TestFileSystem disk(vk::testing::FileSystemKind::ext4, 32 << 20);
        if (!disk.mounted())
            GTEST_SKIP() << disk.whyNot();
        if (!leasedHere(disk.path()))
            GTEST_SKIP() << "no leases on the test disk";
        const fs::path path = disk.path() / "large.ymf";
        writeFile(path, bytes);
        if (c.fullAtTheOpen)
            disk.fillLeaving(0);
        const Opened file(path);
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
        ASSERT_NE(image, nullptr) << failure.text;
        ASSERT_TRUE(image->leased());
        EXPECT_TRUE(contentOf(*image) == bytes) << "not the original bytes";
        if (c.roomAtTheBreak)
            fs::remove(disk.path() / ".filler-0");
        else if (!c.fullAtTheOpen)
            disk.fillLeaving(0);
        rewriteInPlace(path, saved);
        std::string read(bytes.size(), 'x');
        const int error = image->read(0, read.size(), read.data());
        if (c.roomAtTheBreak || !c.fullAtTheOpen) {
            EXPECT_EQ(error, 0);
            EXPECT_TRUE(read == bytes) << "not the original bytes";
        } else {
            EXPECT_EQ(error, ESTALE);
            EXPECT_NE(read.compare(0, saved.size(), saved), 0) << "the writer's bytes were read";
        }
    }
}

// A copy at a lease's break that fails for another cause than room, as on
// a failing disk, fails the reads with that cause; only a want of room
// leaves them to say that the file changed.
TEST(StableFileImage, ACopyAtABreakThatFailsOtherThanForRoomFailsTheReadsWithItsCause)
{
    const MemoryLimits limits({0, 0});
    Folder folder;
    if (!leasedHere(folder.path()))
        GTEST_SKIP() << "no leases here, or the folder shares blocks";
    const fs::path path = folder.path() / "file.ymf";
    const std::string original = randomBytes(300001, 1);
    const std::string other = randomBytes(300001, 2);
    for (const auto& [error, read] : {std::pair{EIO, EIO}, std::pair{ENOSPC, ESTALE}}) {
        SCOPED_TRACE(std::strerror(error));
        writeFile(path, original);
        const Opened file(path);
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
        ASSERT_NE(image, nullptr) << failure.text;
        ASSERT_TRUE(image->leased());
        StableFileImage::setCopyWriteFailureForTesting([error = error] { return error; });
        rewriteInPlace(path, other);
        std::string bytes(original.size(), 'x');
        EXPECT_EQ(image->read(0, bytes.size(), bytes.data()), read);
        StableFileImage::setCopyWriteFailureForTesting({});
        EXPECT_NE(bytes, other) << "the writer's bytes were read";
    }
}

// Breaks of files leased together may come together, and their copies share
// the disk: the data of all files leased at once is bounded by what is copied
// within the kernel's break time, and a file past that bound is copied at once.
TEST(StableFileImage, TheFilesLeasedAtOnceAreCopiedWithinTheBreakTimeTogether)
{
    const MemoryLimits limits({0, 0});
    Folder folder;
    if (!leasedHere(folder.path()))
        GTEST_SKIP() << "no leases here, or the folder shares blocks";
    const std::chrono::seconds breakTime = ReadLease::breakTime();
    if (breakTime < std::chrono::seconds(2))
        GTEST_SKIP() << "the kernel's break time is too short to lease";
    const std::uint64_t size = 300001;
    // Room for one file and a half within the break time.
    const std::uint64_t pace = size * 3 / 2 / static_cast<std::uint64_t>(breakTime.count() - 1) + 1;
    struct Pace
    {
        explicit Pace(std::uint64_t bytesPerSecond) { StableFileImage::setCopyPaceForTesting(bytesPerSecond); }
        ~Pace() { StableFileImage::setCopyPaceForTesting(0); }
    } slow(pace);
    std::vector<std::unique_ptr<Opened>> files;
    const auto take = [&](const char* name) {
        const fs::path path = folder.path() / name;
        writeFile(path, randomBytes(static_cast<std::size_t>(size), 9));
        files.push_back(std::make_unique<Opened>(path));
        ImageFailure failure;
        std::unique_ptr<StableFileImage> image = StableFileImage::take(files.back()->fd, path.string(), failure);
        EXPECT_NE(image, nullptr) << failure.text;
        return image;
    };
    std::unique_ptr<StableFileImage> first = take("first.ymf");
    const std::unique_ptr<StableFileImage> second = take("second.ymf");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->leased());
    EXPECT_FALSE(second->leased());
    first.reset();
    const std::unique_ptr<StableFileImage> third = take("third.ymf");
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(third->leased());
}

// Where the file system shares blocks, the reflink taken at the open is the
// image: no lease is taken, and a writer does not wait for a copy.
TEST(StableFileImage, AFileThatReflinksIsReadFromItsReflinkWithoutALease)
{
    const MemoryLimits limits({0, 0});
    const vk::testing::TestFileSystem disk(vk::testing::FileSystemKind::xfs, 32 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    const fs::path path = disk.path() / "large.ymf";
    const std::string bytes = randomBytes(std::size_t(8) << 20, 8);
    writeFile(path, bytes);
    const Opened file(path);
    ImageFailure failure;
    const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
    ASSERT_NE(image, nullptr) << failure.text;
    EXPECT_FALSE(image->leased());
    EXPECT_FALSE(image->inMemory());
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer, 0) << "the writer had to wait";
    if (writer >= 0)
        ::close(writer);
    rewriteInPlace(path, "new");
    EXPECT_TRUE(contentOf(*image) == bytes) << "not the original bytes";
}

// A copy holds the file's data and leaves its holes as holes, in room judged
// before anything is written: a sparse file far larger than the free room of
// the folder for large temporary files is copied, and one whose data fits in
// neither that folder nor its own is read where it lies, without a byte
// copied.
TEST(StableFileImage, ACopyTakesRoomForTheDataOnlyAndNeverFillsADisk)
{
    using vk::testing::FileSystemKind;
    const MemoryLimits limits({0, 0});
    const NoLeases noLeases;
    struct Case
    {
        const char* why;
        std::uint64_t data;
        bool fits;
    };
    const Case cases[] = {
        {"4 MiB of data in 256 MiB", std::uint64_t(4) << 20, true},
        {"40 MiB of data in 256 MiB", std::uint64_t(40) << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const vk::testing::TestFileSystem temporary(FileSystemKind::ext4, 32 << 20);
        const vk::testing::TestFileSystem own(FileSystemKind::ext4, 64 << 20);
        if (!temporary.mounted() || !own.mounted())
            GTEST_SKIP() << temporary.whyNot() << own.whyNot();
        std::optional<LargeTemporaryFolder> copiesIn(temporary.path());
        const fs::path path = own.path() / "sparse.ymf";
        const std::uint64_t size = std::uint64_t(256) << 20;
        const std::string data = randomBytes(static_cast<std::size_t>(c.data), 6);
        {
            const Opened writer(path, O_WRONLY | O_CREAT);
            // Half the data at the start, half in the middle, the rest holes.
            const std::size_t half = data.size() / 2;
            ASSERT_EQ(::pwrite(writer.fd, data.data(), half, 0), static_cast<ssize_t>(half));
            ASSERT_EQ(::pwrite(writer.fd, data.data() + half, data.size() - half, static_cast<off_t>(size / 2)),
                      static_cast<ssize_t>(data.size() - half));
            ASSERT_EQ(::ftruncate(writer.fd, static_cast<off_t>(size)), 0);
        }
        const std::uint64_t temporaryFreeBefore = temporary.freeBytes();
        const std::uint64_t freeBefore = temporaryFreeBefore + own.freeBytes();
        std::uint64_t leastFree = freeBefore;
        bool copiedAny = false;
        const CopyHook hook([&](unsigned, std::uint64_t copied) {
            copiedAny = copiedAny || copied > 0;
            leastFree = std::min(leastFree, temporary.freeBytes() + own.freeBytes());
        });
        const Opened file(path);
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
        copiesIn.reset();
        ASSERT_NE(image, nullptr) << failure.text;
        EXPECT_FALSE(image->inMemory());
        EXPECT_EQ(image->readInPlace(), !c.fits);
        if (!c.fits) {
            EXPECT_FALSE(copiedAny);
            EXPECT_GE(leastFree + (std::uint64_t(1) << 20), freeBefore);
        }
        EXPECT_GE(leastFree + c.data + (std::uint64_t(2) << 20), freeBefore);
        EXPECT_GE(temporary.freeBytes() + c.data + (std::uint64_t(2) << 20), temporaryFreeBefore);
        ASSERT_EQ(image->size(), size);
        std::string piece(data.size() / 2 + 100, 'x');
        EXPECT_EQ(image->read(0, piece.size(), piece.data()), 0);
        EXPECT_EQ(piece, data.substr(0, data.size() / 2) + std::string(100, '\0'));
        EXPECT_EQ(image->read(size / 2 - 100, piece.size(), piece.data()), 0);
        EXPECT_EQ(piece, std::string(100, '\0') + data.substr(data.size() / 2, piece.size() - 100));
    }
}

// No read hands out bytes of the file read after its lease ended without a
// copy: while a break waits for its answer, a read takes the copy itself;
// once the lease has lapsed (let go here as the kernel does past its break
// time, while the answer is stalled), reads fail, saying the file changed.
TEST(StableFileImage, NoReadReturnsWhatWasWrittenAfterTheLeaseLapsed)
{
    const MemoryLimits limits({0, 0});
    Folder folder;
    if (!leasedHere(folder.path()))
        GTEST_SKIP() << "no leases here, or the folder shares blocks";
    const fs::path path = folder.path() / "file.ymf";
    const std::string original = randomBytes(300001, 1);
    const std::string other = randomBytes(300001, 2);
    for (const bool lapses : {false, true}) {
        SCOPED_TRACE(lapses ? "lapsed" : "the break waits");
        writeFile(path, original);
        const Opened file(path);
        const FinishedCopies copies;
        ImageFailure failure;
        const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
        ASSERT_NE(image, nullptr) << failure.text;
        ASSERT_TRUE(image->leased());
        std::atomic<bool> goOn{false};
        ReadLease::setAnswerHookForTesting([&](int descriptor) {
            if (descriptor != file.fd)
                return;
            if (lapses)
                ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
            for (int i = 0; i < 1000 && !goOn; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        std::thread writer([&] { rewriteInPlace(path, other); });
        if (lapses) {
            writer.join();
            std::string read(original.size(), 'x');
            const int error = image->read(0, read.size(), read.data());
            EXPECT_TRUE(error == ESTALE || (error == 0 && read == original)) << error;
            EXPECT_FALSE(read == other) << "the writer's bytes were read";
            goOn = true;
        } else {
            for (int i = 0; i < 500 && ::fcntl(file.fd, F_GETLEASE) == F_RDLCK; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(contentOf(*image) == original);
            EXPECT_EQ(copies.count, 1u);
            goOn = true;
            writer.join();
            EXPECT_TRUE(contentOf(*image) == original);
        }
        ReadLease::setAnswerHookForTesting({});
    }
}

// A view of `folder` through a bind mount that cannot be written through;
// the folder's own mount stays writable, and what is written there shows
// through the view.
class ReadOnlyView
{
public:
    explicit ReadOnlyView(const fs::path& folder)
    {
        if (::mount(folder.c_str(), view.path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
            whyNot = std::string("cannot bind mount: ") + std::strerror(errno);
            return;
        }
        mounted = true;
        if (::mount(nullptr, view.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            whyNot = std::string("cannot make the bind mount read-only: ") + std::strerror(errno);
    }
    ~ReadOnlyView()
    {
        if (mounted)
            ::umount2(view.path().c_str(), MNT_DETACH);
    }
    ReadOnlyView(const ReadOnlyView&) = delete;
    ReadOnlyView& operator=(const ReadOnlyView&) = delete;

    fs::path path() const { return view.path(); }

    std::string whyNot;

private:
    Folder view;
    bool mounted = false;
};

// Without room for a copy anywhere ("/var/tmp" full, the file's folder full,
// not the reader's to write, or on a read-only mount) a file is still read
// whole: leased where the reader may lease it, else read where it lies and
// checked against its stamps. Saved in place after the open, it reads as it
// was or fails, saying it changed. Only where neither is sound (another
// user's file on a disk whose stamps keep whole seconds) is it refused, and
// the refusal says why, for each folder a copy was to go.
TEST(StableFileImage, AFileWithoutRoomForACopyIsReadWhereItLies)
{
    struct Case
    {
        const char* why;
        bool anotherUsers;
        bool readOnlyMount;
        bool fileDiskFull;
        bool stampsTell;
    };
    const Case cases[] = {
        {"another user's file, in a folder the reader may not write", true, false, false, true},
        {"another user's file, on a read-only mount", true, true, false, true},
        {"the reader's own file, on a read-only mount", false, true, false, true},
        {"the reader's own file, its disk full", false, false, true, true},
        {"another user's file, on a disk whose stamps keep whole seconds", true, false, false, false},
    };
    const MemoryLimits limits({0, 0});
    const std::string bytes = randomBytes(std::size_t(8) << 20, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A full disk frees the blocks a save in place cuts only some time
        // later: a save there is short.
        const std::string saved = randomBytes(c.fileDiskFull ? 4096 : bytes.size(), 12);
        const vk::testing::TestFileSystem temporary(vk::testing::FileSystemKind::ext4, 32 << 20);
        const std::unique_ptr<vk::testing::TestFileSystem> own =
            mountStampedDisk(stampedDisks[c.stampsTell ? 0 : 1]);
        if (!temporary.mounted() || !own->mounted())
            GTEST_SKIP() << temporary.whyNot() << own->whyNot();
        // As an unprivileged user can fill it.
        temporary.fillLeaving(0);
        const LargeTemporaryFolder copiesIn(temporary.path());
        const fs::path folder = own->path() / "files";
        fs::create_directory(folder);
        fs::permissions(own->path(), fs::perms(0755));
        fs::permissions(folder, fs::perms(0755));
        const fs::path written = folder / "large.ymf";
        writeFile(written, bytes);
        if (c.fileDiskFull)
            own->fillLeaving(0);
        std::optional<ReadOnlyView> view;
        fs::path path = written;
        if (c.readOnlyMount) {
            view.emplace(folder);
            if (!view->whyNot.empty())
                GTEST_SKIP() << view->whyNot;
            path = view->path() / "large.ymf";
        }
        const auto becomeReader = [&] {
            return !c.anotherUsers || vk::testing::takeIdentity(vk::testing::otherUser, vk::testing::sharedGroup);
        };
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&]() -> std::string {
            if (!becomeReader())
                return "cannot take the other user's identity";
            const Opened file(path);
            ImageFailure failure;
            const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, path.string(), failure);
            if (!image)
                return "refused (" + std::to_string(failure.error) + "): " + failure.text;
            const std::string way = image->leased() ? "leased, " : image->readInPlace() ? "in place, " : "copied, ";
            std::string read(bytes.size(), 'x');
            if (image->read(0, read.size(), read.data()) != 0 || read != bytes)
                return way + "not read whole";
            if (::seteuid(0) != 0)
                return "cannot save as root";
            rewriteInPlace(written, saved);
            if (!becomeReader())
                return "cannot take the other user's identity again";
            const int error = image->read(0, read.size(), read.data());
            const bool savedBytes = read.compare(0, saved.size(), saved) == 0;
            if (error == ESTALE)
                return way + (savedBytes ? "the saved bytes with the error" : "changed");
            if (error != 0)
                return way + "failed: " + std::strerror(error);
            return way + (read == bytes ? "as it was" : savedBytes ? "the saved bytes" : "mixed bytes");
        });
        ASSERT_EQ(outcome.status, 0) << outcome.report;
        if (c.stampsTell) {
            // The kernel leases a file to its owner only.
            const std::string way = c.anotherUsers ? "in place, " : "leased, ";
            EXPECT_TRUE(outcome.report == way + "as it was" || outcome.report == way + "changed") << outcome.report;
            continue;
        }
        // Neither folder is the other user's to write.
        EXPECT_EQ(outcome.report, "refused (" + std::to_string(EACCES) + "): No private copy of \"" + path.string()
                                      + "\" can be made (\"" + temporary.path().string() + "\": Permission denied; \""
                                      + folder.string()
                                      + "\": Permission denied), and it cannot be read where it lies: no lease keeps"
                                        " it as it is, and the times of its file system cannot tell whether it"
                                        " changed");
    }
}

// Where a file can be neither copied nor read where it lies (another user's
// file on a disk whose stamps keep whole seconds), the refusal names each
// place a copy was to go with its own cause: a missing or read-only
// "/var/tmp" is not a full one. Only where every place is full does it say
// there is no room.
TEST(StableFileImage, ARefusalForWantOfAPlaceNamesEachPlacesCause)
{
    enum class Temporary { missing, readOnly, full };
    struct Case
    {
        const char* why;
        Temporary temporary;
        bool folderFull;
        int error;
        std::string causes;
    };
    const MemoryLimits limits({0, 0});
    const std::string bytes = randomBytes(std::size_t(4) << 20, 13);
    const vk::testing::TestFileSystem temporary(vk::testing::FileSystemKind::ext4, 32 << 20);
    const std::unique_ptr<vk::testing::TestFileSystem> own = mountStampedDisk(stampedDisks[1]);
    if (!temporary.mounted() || !own->mounted())
        GTEST_SKIP() << temporary.whyNot() << own->whyNot();
    // Open to everyone, as "/var/tmp" is.
    fs::permissions(temporary.path(), fs::perms(01777));
    temporary.fillLeaving(0);
    const ReadOnlyView readOnly(temporary.path());
    if (!readOnly.whyNot.empty())
        GTEST_SKIP() << readOnly.whyNot;
    const fs::path folder = own->path() / "files";
    fs::create_directory(folder);
    fs::permissions(own->path(), fs::perms(0755));
    const fs::path path = folder / "large.ymf";
    writeFile(path, bytes);
    const fs::path missing = temporary.path() / "missing";
    const std::string inFolder = "\"" + folder.string() + "\": Permission denied";
    const Case cases[] = {
        {"\"/var/tmp\" missing", Temporary::missing, false, ENOENT,
         "(\"" + missing.string() + "\": No such file or directory; " + inFolder + ")"},
        {"\"/var/tmp\" on a read-only mount", Temporary::readOnly, false, EROFS,
         "(\"" + readOnly.path().string() + "\": Read-only file system; " + inFolder + ")"},
        {"\"/var/tmp\" full, the file's folder not the reader's", Temporary::full, false, EACCES,
         "(no room in \"" + temporary.path().string() + "\"; " + inFolder + ")"},
        {"both full", Temporary::full, true, ENOSPC, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path copiesIn = c.temporary == Temporary::missing    ? missing
                                  : c.temporary == Temporary::readOnly ? readOnly.path()
                                                                       : temporary.path();
        const LargeTemporaryFolder stand(copiesIn);
        fs::permissions(folder, fs::perms(c.folderFull ? 0777 : 0755));
        if (c.folderFull)
            own->fillLeaving(0);
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&]() -> std::string {
            if (!vk::testing::takeIdentity(vk::testing::otherUser, vk::testing::sharedGroup))
                return "cannot take the other user's identity";
            const Opened file(path);
            ImageFailure failure;
            if (StableFileImage::take(file.fd, path.string(), failure))
                return "read";
            return "refused (" + std::to_string(failure.error) + "): " + failure.text;
        });
        EXPECT_EQ(outcome.status, 0);
        const std::string notInPlace = ", and it cannot be read where it lies: no lease keeps it as it is, and the"
                                       " times of its file system cannot tell whether it changed";
        const std::string text = c.causes.empty()
            ? "No room for a private copy of \"" + path.string() + "\" in \"" + copiesIn.string() + "\" or \""
                + folder.string() + "\"" + notInPlace
            : "No private copy of \"" + path.string() + "\" can be made " + c.causes + notInPlace;
        EXPECT_EQ(outcome.report, "refused (" + std::to_string(c.error) + "): " + text);
    }
}

// What one process reserves for copies leaves a tenth of the disk free, or
// 1 GiB where that is less, so other readers and programs still find room;
// files past that bound are leased without room.
TEST(StableFileImage, ReservationsLeaveATenthOfTheirDiskOr1GiBFree)
{
    using vk::testing::FileSystemKind;
    constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
    struct Case
    {
        const char* why;
        FileSystemKind kind;
        std::uint64_t disk;
        // Filled to leave this free first, where not 0.
        std::uint64_t leaving;
        std::size_t fileSize;
        int files;
        std::uint64_t ownDisk;
    };
    const Case cases[] = {
        {"a tenth of 64 MiB", FileSystemKind::ext4, 64 * MiB, 0, 10 * MiB, 6, 96 * MiB},
        {"1 GiB of 16 GiB", FileSystemKind::xfs, 16384 * MiB, 1536 * MiB, 200 * MiB, 3, 1024 * MiB},
    };
    const MemoryLimits limits({0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const vk::testing::TestFileSystem temporary(c.kind, c.disk);
        const vk::testing::TestFileSystem own(FileSystemKind::ext4, c.ownDisk);
        if (!temporary.mounted() || !own.mounted())
            GTEST_SKIP() << temporary.whyNot() << own.whyNot();
        if (!leasedHere(own.path()))
            GTEST_SKIP() << "no leases on the test disk";
        if (c.leaving != 0)
            temporary.fillLeaving(c.leaving);
        const LargeTemporaryFolder copiesIn(temporary.path());
        struct statvfs about {};
        ASSERT_EQ(::statvfs(temporary.path().c_str(), &about), 0);
        const std::uint64_t kept = std::min(std::uint64_t(about.f_blocks) * about.f_frsize / 10, 1024 * MiB);
        std::vector<std::unique_ptr<Opened>> files;
        for (int i = 0; i < c.files; ++i) {
            const fs::path path = own.path() / ("large" + std::to_string(i) + ".ymf");
            writeFile(path, std::string(c.fileSize, char('a' + i)));
            files.push_back(std::make_unique<Opened>(path));
        }
        own.fillLeaving(0);
        const std::uint64_t freeBefore = temporary.freeBytes();
        std::vector<std::unique_ptr<StableFileImage>> images;
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(i);
            ImageFailure failure;
            images.push_back(StableFileImage::take(files[i]->fd, "large.ymf", failure));
            ASSERT_NE(images.back(), nullptr) << failure.text;
            EXPECT_TRUE(images.back()->leased());
            EXPECT_GE(temporary.freeBytes(), kept);
        }
        // Reserved up to the bound, not short of it.
        EXPECT_LT(temporary.freeBytes(), freeBefore);
        EXPECT_LT(temporary.freeBytes(), kept + c.fileSize);
    }
}

// Readers that take room for copies at the same moment, in threads of one
// process or in processes of their own, would each find the room the others
// are about to take: together they would leave less than the room kept
// free. Made to meet where their room is about to be taken, they still
// leave it free; a reader that finds no room left reads its file where it
// lies.
TEST(StableFileImage, ReadersTakingRoomAtOnceLeaveATenthOfTheDiskFree)
{
    using vk::testing::FileSystemKind;
    constexpr int readers = 4;
    const vk::testing::TestFileSystem temporary(FileSystemKind::ext4, 64 << 20);
    const vk::testing::TestFileSystem own(FileSystemKind::ext4, 96 << 20);
    if (!temporary.mounted() || !own.mounted())
        GTEST_SKIP() << temporary.whyNot() << own.whyNot();
    const LargeTemporaryFolder copiesIn(temporary.path());
    const MemoryLimits limits({0, 0});
    const NoLeases noLeases;
    struct statvfs about {};
    ASSERT_EQ(::statvfs(temporary.path().c_str(), &about), 0);
    const std::uint64_t kept = std::min(std::uint64_t(about.f_blocks) * about.f_frsize / 10, std::uint64_t(1) << 30);
    // Each copy fits, and three together; all four would leave half the
    // room kept free.
    const std::uint64_t freeBefore = temporary.freeBytes();
    const std::size_t data = static_cast<std::size_t>((freeBefore - kept / 2) / readers) & ~std::size_t(4095);
    std::vector<fs::path> paths;
    for (int i = 0; i < readers; ++i) {
        paths.push_back(own.path() / ("file" + std::to_string(i) + ".ymf"));
        writeFile(paths.back(), randomBytes(data, 40 + unsigned(i)));
    }
    // The files' own folder has no room for their copies either.
    own.fillLeaving(0);

    // Shared with the readers' processes: those at the meeting point, and
    // those that hold their images.
    struct Meeting
    {
        std::atomic<int> arrived{0};
        std::atomic<int> holding{0};
        std::atomic<int> copies{0};
        std::atomic<bool> measured{false};
    };
    void* mapped = ::mmap(nullptr, sizeof(Meeting), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    struct Unmap
    {
        void* at;
        ~Unmap() { ::munmap(at, sizeof(Meeting)); }
    } unmap{mapped};
    const auto waitUntil = [](const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };

    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "in processes of their own" : "in threads of one process");
        Meeting& meeting = *new (mapped) Meeting;
        StableFileImage::setRoomHookForTesting([&meeting, &waitUntil] {
            ++meeting.arrived;
            waitUntil([&meeting] { return meeting.arrived >= readers; });
        });
        // Takes reader i's image and holds it until the room left is measured.
        const auto read = [&](int i) {
            const Opened file(paths[i]);
            ImageFailure failure;
            const std::unique_ptr<StableFileImage> image = StableFileImage::take(file.fd, paths[i].string(), failure);
            if (!image)
                return false;
            if (!image->readInPlace())
                ++meeting.copies;
            ++meeting.holding;
            return waitUntil([&meeting] { return meeting.measured.load(); });
        };
        std::vector<std::thread> threads;
        std::vector<pid_t> processes;
        std::atomic<int> failed{0};
        for (int i = 0; i < readers; ++i) {
            if (!apart) {
                threads.emplace_back([&, i] { failed += read(i) ? 0 : 1; });
                continue;
            }
            const pid_t child = ::fork();
            if (child == 0)
                std::_Exit(read(i) ? 0 : 1);
            processes.push_back(child);
        }
        const bool allHold = waitUntil([&meeting] { return meeting.holding >= readers; });
        const std::uint64_t freeWhileHeld = temporary.freeBytes();
        meeting.measured = true;
        for (std::thread& thread : threads)
            thread.join();
        for (const pid_t child : processes) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
        }
        StableFileImage::setRoomHookForTesting({});
        EXPECT_TRUE(allHold);
        EXPECT_EQ(failed, 0);
        EXPECT_GE(meeting.copies, 1);
        EXPECT_GE(freeWhileHeld, kept) << meeting.copies << " copies of " << data << " bytes";
    }
}

// A copy on a tmpfs is memory: it counts among the images' memory, within
// their bound, and past it goes to a disk.
TEST(StableFileImage, ACopyOnATmpfsCountsAsMemory)
{
    const vk::testing::TestFileSystem temporary(vk::testing::FileSystemKind::tmpfs, 64 << 20);
    const vk::testing::TestFileSystem own(vk::testing::FileSystemKind::ext4, 64 << 20);
    if (!temporary.mounted() || !own.mounted())
        GTEST_SKIP() << temporary.whyNot() << own.whyNot();
    const LargeTemporaryFolder copiesIn(temporary.path());
    constexpr std::uint64_t size = std::uint64_t(8) << 20;
    const fs::path first = own.path() / "first.ymf";
    const fs::path second = own.path() / "second.ymf";
    writeFile(first, randomBytes(size, 30));
    writeFile(second, randomBytes(size, 31));
    for (const bool leased : {true, false}) {
        SCOPED_TRACE(leased ? "reserved for a lease" : "copied at once");
        std::optional<NoLeases> noLeases;
        if (!leased)
            noLeases.emplace();
        const std::uint64_t held = StableFileImage::bytesInMemory();
        // No file fits in memory; the room for one and a half does.
        const MemoryLimits limits({0, held + size * 3 / 2});
        const std::uint64_t temporaryFree = temporary.freeBytes();
        const std::uint64_t ownFree = own.freeBytes();
        const Opened firstFile(first);
        const Opened secondFile(second);
        ImageFailure failure;
        std::unique_ptr<StableFileImage> one = StableFileImage::take(firstFile.fd, first.string(), failure);
        ASSERT_NE(one, nullptr) << failure.text;
        std::unique_ptr<StableFileImage> other = StableFileImage::take(secondFile.fd, second.string(), failure);
        ASSERT_NE(other, nullptr) << failure.text;
        EXPECT_EQ(one->leased(), leased);
        EXPECT_EQ(other->leased(), leased);
        EXPECT_EQ(StableFileImage::bytesInMemory(), held + size);
        EXPECT_GE(temporaryFree - temporary.freeBytes(), size);
        EXPECT_LE(temporaryFree - temporary.freeBytes(), size + (std::uint64_t(1) << 20));
        EXPECT_GE(ownFree - own.freeBytes(), size);
        one.reset();
        other.reset();
        EXPECT_EQ(StableFileImage::bytesInMemory(), held);
    }
}

TEST(StableFileImage, AFolderIsNoFileToRead)
{
    Folder folder;
    const Opened opened(folder.path());
    ImageFailure failure;
    EXPECT_EQ(StableFileImage::take(opened.fd, folder.path().string(), failure), nullptr);
    EXPECT_FALSE(failure.changed);
    EXPECT_EQ(failure.error, EISDIR);
    EXPECT_NE(failure.text.find(folder.path().string()), std::string::npos);
}

} // namespace
} // namespace ymf::detail
