#include "vk/base/RegularFileOpening.h"

#include "vk/base/testing/TemporaryFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(RegularFileOpening, OpensARegularFileBlockingForReadingAndAppending)
{
    vk::testing::TemporaryFolder owner;
    const fs::path file = fs::path(owner.path().native()) / "job.log";
    std::ofstream(file, std::ios::binary) << "first\n";

    for (const int flags : {O_RDONLY, O_WRONLY | O_APPEND | O_CREAT}) {
        std::error_code error;
        const vk::FileDescriptor opened = vk::openRegularFile(file, flags, error);
        ASSERT_TRUE(opened) << flags << ": " << error.message();
        EXPECT_FALSE(error);
        const int status = ::fcntl(opened.get(), F_GETFL);
        EXPECT_EQ(status & O_NONBLOCK, 0) << flags;
        EXPECT_NE(::fcntl(opened.get(), F_GETFD) & FD_CLOEXEC, 0) << flags;
    }
}

// None of these may block the open, with or without a peer on a pipe.
TEST(RegularFileOpening, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    vk::testing::TemporaryFolder owner;
    const fs::path root(owner.path().native());
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_directory(root / "folder");
    fs::create_symlink(root / "pipe", root / "link to pipe");

    struct Case
    {
        fs::path path;
        int flags;
        int error;
    };
    const Case cases[] = {
        {root / "pipe", O_RDONLY, ENOTSUP},
        {root / "pipe", O_WRONLY | O_APPEND | O_CREAT, ENOTSUP},
        {root / "link to pipe", O_RDONLY, ENOTSUP},
        {"/dev/null", O_RDONLY, ENOTSUP},
        {"/dev/null", O_WRONLY | O_APPEND, ENOTSUP},
        {root / "folder", O_RDONLY, EISDIR},
        {root / "missing", O_RDONLY, ENOENT},
    };
    for (const Case& c : cases) {
        std::error_code error;
        const vk::FileDescriptor opened = vk::openRegularFile(c.path, c.flags, error);
        EXPECT_FALSE(opened) << c.path << " " << c.flags;
        EXPECT_EQ(error, std::error_code(c.error, std::generic_category())) << c.path << " " << c.flags << ": "
                                                                            << error.message();
    }
}

TEST(RegularFileOpening, DescriptorClosesOnceWhenMoved)
{
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        vk::FileDescriptor first(raw);
        vk::FileDescriptor second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        vk::FileDescriptor third;
        third = std::move(second);
        EXPECT_EQ(third.get(), raw);
        EXPECT_EQ(::fcntl(raw, F_GETFD), FD_CLOEXEC);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

} // namespace
