/*
 * Drives the two descriptor-based HDF5 file drivers through the library's low-level H5FD calls,
 * with no HDF5 file structure on top. The first test follows one held file through two opens, a
 * write, a read, an extension and both closes, checking the descriptor itself alongside what the
 * library reports. The second forces writes and extensions past a file-size limit in a child
 * process and compares the failure the child reports as a string. TestHeld stands in for the owner
 * of a held descriptor in both.
 */
#include "ymf/core/detail/DescriptorFileDriver.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/HdfHandle.h"
#include "ymf/core/detail/Hdf5.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ymf::detail {
namespace {

namespace fs = std::filesystem;

// A descriptor the test holds, as a whole-file writer holds its new file:
// writes run on it and every extension has room.
class TestHeld final : public HeldDescriptor
{
public:
    explicit TestHeld(int descriptor) : own(descriptor) {}
    int descriptor() const noexcept override { return own.get(); }
    // Address and size can be ignored because the callback itself keeps track of what is left to
    // write.
    int write(haddr_t, size_t, const std::function<int(int)>& write) noexcept override { return write(own.get()); }
    int keepRoomFor(haddr_t, haddr_t) noexcept override { return 0; }

    vk::FileDescriptor own;
};

// A failed fstat gives the largest 64-bit value, which matches neither of the lengths expected
// below.
std::uint64_t lengthOf(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : ~std::uint64_t(0);
}

// The library opens a file it creates twice, the second time truncating:
// both opens are of the held file, which stays its owner's to close.
TEST(DescriptorFileDriver, AHeldFileIsWrittenThroughItsOwnersDescriptorAndLeftToItsOwner)
{
    const vk::testing::StdTemporaryFolder folder;
    const fs::path target = folder.path() / "t.ymf";
    auto whole = std::make_shared<TestHeld>(::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    const int descriptor = whole->descriptor();
    // Gives the truncating open something to remove; without these five bytes an end of 0 would
    // prove nothing.
    ASSERT_EQ(::pwrite(descriptor, "stale", 5, 0), 5);
    const ErrorStackSilencer silence;

    H5FD_t* first = openHeldDescriptorFile(whole, target.c_str(), H5F_ACC_RDWR | H5F_ACC_CREAT, HADDR_UNDEF);
    H5FD_t* second
        = openHeldDescriptorFile(whole, target.c_str(), H5F_ACC_RDWR | H5F_ACC_CREAT | H5F_ACC_TRUNC, HADDR_UNDEF);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(H5FDcmp(first, second), 0) << "two opens of one file";
    EXPECT_EQ(H5FDget_eof(second, H5FD_MEM_DEFAULT), 0u) << "the truncating open empties it";
    EXPECT_EQ(lengthOf(descriptor), 0u);

    // The library refuses access beyond the end of the address space, so this must come before the
    // write. The truncation below extends the file to the same 64 bytes.
    ASSERT_GE(H5FDset_eoa(second, H5FD_MEM_DEFAULT, 64), 0);
    // Five bytes at address 4 end at 9, leaving a hole of four bytes in front.
    ASSERT_GE(H5FDwrite(second, H5FD_MEM_DEFAULT, H5P_DEFAULT, 4, 5, "fresh"), 0);
    EXPECT_EQ(H5FDget_eof(second, H5FD_MEM_DEFAULT), 9u);
    // Filled with 'x' so that each zero must come from the read: four from the hole, then "fresh",
    // then three past the end at 9.
    std::vector<char> read(12, 'x');
    ASSERT_GE(H5FDread(second, H5FD_MEM_DEFAULT, H5P_DEFAULT, 0, read.size(), read.data()), 0);
    EXPECT_EQ(std::string(read.begin(), read.end()), std::string("\0\0\0\0fresh\0\0\0", 12))
        << "what lies past the end reads as zeros";
    ASSERT_GE(H5FDtruncate(second, H5P_DEFAULT, false), 0);
    EXPECT_EQ(lengthOf(descriptor), 64u) << "extended to the end of its address space";
    EXPECT_EQ(H5FDget_eof(second, H5FD_MEM_DEFAULT), 64u);
    EXPECT_GE(H5FDlock(second, true), 0) << "the owner's lock guards it";

    EXPECT_GE(H5FDclose(first), 0);
    EXPECT_GE(H5FDclose(second), 0);
    // F_GETFD fails on a closed descriptor, so success shows that neither close above took it
    // along.
    EXPECT_NE(::fcntl(descriptor, F_GETFD), -1) << "closed under its owner";
}

// Past a file-size limit, a write and an extension fail with EFBIG; the
// library's error names the file by the name given and carries the errno.
TEST(DescriptorFileDriver, AFailedWriteOrExtensionNamesTheFileAndTheSystemsReason)
{
    struct Case
    {
        const char* why;
        // Picks the held driver over the one that takes the descriptor over; `extension` picks
        // truncation over a write.
        bool wholeFile;
        bool extension;
    };
    const Case cases[] = {
        {"a write of a file by its descriptor", false, false},
        {"an extension of a file by its descriptor", false, true},
        {"a write of a held file", true, false},
        {"an extension of a held file", true, true},
    };
    constexpr std::uint64_t limit = 64 << 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const vk::testing::StdTemporaryFolder folder;
        const fs::path target = folder.path() / "t.ymf";
        // The limit and the signal's disposition apply to the whole process, and a lowered hard
        // limit cannot be raised again without privilege, so each case gets its own child.
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&]() -> std::string {
            struct sigaction ignore = {};
            // By default SIGXFSZ ends the process; ignored, it lets the system call return EFBIG
            // instead.
            ignore.sa_handler = SIG_IGN;
            rlimit small{limit, limit};
            if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &small) != 0)
                return "cannot limit the file size";
            const ErrorStackSilencer silence;
            std::shared_ptr<TestHeld> whole;
            H5FD_t* file = nullptr;
            if (c.wholeFile) {
                whole = std::make_shared<TestHeld>(::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
                file = openHeldDescriptorFile(whole, target.c_str(), H5F_ACC_RDWR | H5F_ACC_TRUNC, HADDR_UNDEF);
            } else {
                // A successful open takes the descriptor out of `own`, so the file stays usable
                // after this block ends.
                vk::FileDescriptor own(::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
                file = openDescriptorFile(own, target.c_str(), H5F_ACC_RDWR, HADDR_UNDEF);
            }
            if (file == nullptr)
                return "not opened";
            // Twice the limit, 131072 bytes against 65536, so both the write and the extension
            // must cross it.
            const std::vector<char> data(2 * limit, 'd');
            H5FDset_eoa(file, H5FD_MEM_DEFAULT, data.size());
            const herr_t status = c.extension
                ? H5FDtruncate(file, H5P_DEFAULT, false)
                : H5FDwrite(file, H5FD_MEM_DEFAULT, H5P_DEFAULT, 0, data.size(), data.data());
            // Read before the close, since entering another library call clears the error stack.
            const FailureReason reason = lastFailureReason();
            H5FDclose(file);
            if (status >= 0)
                return "succeeded";
            return "errno " + std::to_string(reason.error)
                + (reason.text.find("'" + target.string() + "'") != std::string::npos ? ", named" : ", unnamed");
        });
        EXPECT_EQ(outcome.report, "errno " + std::to_string(EFBIG) + ", named");
    }
}

} // namespace
} // namespace ymf::detail
