#include "vk/base/RegularFileReading.h"

#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each open runs in a child that is killed where it waits: a FIFO without a
// peer would hold a blocking open for ever. The table runs once with /proc
// and once without it.
TEST(RegularFileReading, AnswersWhatIsNotAFileAtOnceNamingItWithOrWithoutProc)
{
    vk::testing::TemporaryFolder owner;
    const fs::path root(owner.path().native());
    vk::testing::makeFifo(root / "map.png");
    vk::testing::makeSocket(root / "socket.csv");
    fs::create_directory(root / "folder.ymf");
    fs::create_symlink(root / "map.png", root / "link to FIFO.exr");
    std::ofstream(root / "file.xml", std::ios::binary) << "<a/>";

    struct Case
    {
        fs::path path;
        std::string text;
    };
    const Case cases[] = {
        {root / "map.png", "\"" + (root / "map.png").string() + "\" is a FIFO"},
        {root / "link to FIFO.exr", "\"" + (root / "link to FIFO.exr").string() + "\" is a FIFO"},
        {root / "folder.ymf", "\"" + (root / "folder.ymf").string() + "\" is a directory"},
        {"/dev/null", "\"/dev/null\" is a device"},
        {root / "socket.csv", "\"" + (root / "socket.csv").string() + "\" is a socket"},
        {root / "missing.cxf", "No such file or directory (\"" + (root / "missing.cxf").string() + "\")"},
        {root / "file.xml", ""},
    };
    for (const bool procHidden : {false, true}) {
        if (procHidden && ::geteuid() != 0)
            continue;
        for (const Case& c : cases) {
            const vk::testing::ChildOutcome outcome = vk::testing::runBounded(
                [&] {
                    std::error_code error;
                    const vk::FileDescriptor file = vk::openFileForReading(c.path, error);
                    if (!file)
                        return vk::openFailureText(c.path, error);
                    // Reads of the file then wait as on any file, and no
                    // program started later inherits it.
                    if ((::fcntl(file.get(), F_GETFL) & O_NONBLOCK) != 0
                        || (::fcntl(file.get(), F_GETFD) & FD_CLOEXEC) == 0)
                        return std::string("opened with the wrong flags");
                    char bytes[8] = {};
                    return ::read(file.get(), bytes, sizeof bytes) == 4 ? std::string() : std::string("not read");
                },
                procHidden);
            EXPECT_EQ(outcome.status, 0) << c.path << (procHidden ? " without /proc" : "") << ": "
                                         << outcome.report;
            EXPECT_EQ(outcome.report, c.text) << c.path << (procHidden ? " without /proc" : "");
        }
    }
}

// In place of std::ifstream: what it reads, and a failed stream that says why.
TEST(RegularFileReading, InputFileStreamReadsAFileAndFailsOnAFifoSayingSo)
{
    vk::testing::TemporaryFolder owner;
    const fs::path root(owner.path().native());
    std::ofstream(root / "values.csv", std::ios::binary) << "a;b\n1;2\n";
    vk::testing::makeFifo(root / "pipe.csv");

    vk::InputFileStream file(root / "values.csv");
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "a;b\n1;2\n");

    const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
        vk::InputFileStream pipe(root / "pipe.csv");
        return !pipe && !pipe.is_open() ? pipe.failureText() : std::string("opened");
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, "\"" + (root / "pipe.csv").string() + "\" is a FIFO");
}

} // namespace
