/*
 * Exercises the overloads of writeWholeFile on real files and checks what is left on the disk: the
 * target's bytes, its permission bits and the names in its folder. The fixture gives each test a
 * folder of its own, so a folder listing can be compared exactly and a leftover temporary file
 * shows up as an extra name. The failure tests pair the expected exception with the same two
 * checks, since a failed write must leave the old target and nothing else.
 */
#include "vk/base/WholeFileWriting.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FileSizeLimit.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing target fails a comparison
// with non-empty content instead of throwing.
std::string wholeContentOf(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// Lists hidden names too, which is what makes leftover temporary files visible.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets callers compare whole lists and index
    // into them.
    std::sort(names.begin(), names.end());
    return names;
}

unsigned permissionsOf(const fs::path& file)
{
    struct stat status {};
    ::stat(file.c_str(), &status);
    // st_mode also carries the file type: a regular file with mode 0640 has 0100640, and the mask
    // leaves 0640.
    return status.st_mode & 07777;
}

class WholeFileWriting : public ::testing::Test
{
protected:
    // Members are initialised in this order, and each of the next two is built from the one
    // before, so the order must stay.
    vk::testing::TemporaryFolder owner;
    fs::path root{owner.path().native()};
    fs::path target{root / "sample.ymf"};

    // The temporary stream closes at the end of the statement, so the bytes are in the file on
    // return. Opening truncates, so a repeated call resets the content.
    void writeOld() { std::ofstream(target, std::ios::binary) << "old content"; }
};

TEST_F(WholeFileWriting, ReplacesTheTargetThroughAHiddenFileBesideIt)
{
    writeOld();
    std::vector<std::string> duringTheWrite;
    vk::writeWholeFile(target, [&](std::ostream& out) {
        out << "new";
        // Listed from inside the writer, the only moment when both the old target and the new file
        // exist.
        duringTheWrite = namesIn(root);
    });
    EXPECT_EQ(wholeContentOf(target), "new");
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"sample.ymf"});

    // A folder scan that looks for materials must not take the new file for one.
    ASSERT_EQ(duringTheWrite.size(), 2u);
    // '.' sorts before 's', so the hidden file comes first.
    const std::string& temporary = duringTheWrite[0];
    EXPECT_EQ(temporary.front(), '.');
    EXPECT_NE(temporary.substr(temporary.size() - 4), ".ymf") << temporary;
    EXPECT_EQ(duringTheWrite[1], "sample.ymf");
}

TEST_F(WholeFileWriting, LargeWritesAndSeeksBackLandInTheFile)
{
    const std::string block(200000, 'a');
    vk::writeWholeFile(target, [&](std::ostream& out) {
        out << "header:????";
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        // The end is 11 header bytes plus 200000, so 200011. Without going back there, the "!"
        // would overwrite the first 'a' at offset 11.
        const auto end = out.tellp();
        // "header:" takes offsets 0 to 6, so 7 is the first '?', and the four digits replace
        // exactly the four placeholders.
        out.seekp(7);
        out << "1234";
        out.seekp(end);
        out << "!";
    });
    EXPECT_EQ(wholeContentOf(target), "header:1234" + block + "!");
}

TEST_F(WholeFileWriting, AFailedWriteKeepsTheOldFileRemovesTheNewOneAndNamesTheTargetAndReason)
{
    writeOld();
    // The writer goes on after the failure and ends in an error of its own:
    // the failed call is what gets reported.
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        // The limit holds for the whole process, so it is set in a child, which hands its result
        // back as text for the parent to check.
        if (!vk::testing::limitFileSize(1000))
            return std::string("no limit");
        try {
            vk::writeWholeFile(target, [](std::ostream& out) {
                out << std::string(5000, 'n');
                // Pushes the bytes out now, so that the write past the 1000-byte limit fails
                // before the stream is tested on the next line.
                out.flush();
                if (!out)
                    throw std::runtime_error("the writer's own error");
            });
        } catch (const vk::FileWriteError& error) {
            return std::string(error.what()) + "|" + error.target().string();
        }
        return std::string("no exception");
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report,
              "The file \"" + target.string() + "\" could not be written. File too large.|" + target.string());
    EXPECT_EQ(wholeContentOf(target), "old content");
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"sample.ymf"});
}

TEST_F(WholeFileWriting, AWriterThatThrowsLeavesTheOldFileAndNoNewOne)
{
    writeOld();
    // No system call fails here, so the writer's own exception type must come through unchanged
    // rather than as a FileWriteError.
    EXPECT_THROW(vk::writeWholeFile(target,
                                    [](std::ostream& out) {
                                        out << std::string(100000, 'x');
                                        throw std::logic_error("the writer gives up");
                                    }),
                 std::logic_error);
    EXPECT_EQ(wholeContentOf(target), "old content");
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"sample.ymf"});
}

TEST_F(WholeFileWriting, AWriterThatRefusesLeavesTheOldFileAndNoNewOne)
{
    for (const bool accepted : {false, true}) {
        writeOld();
        // A lambda that returns bool selects the overload whose result tells whether the file was
        // written.
        const bool written = vk::writeWholeFile(target, [&](std::ostream& out) {
            out << std::string(100000, 'x');
            return accepted;
        });
        EXPECT_EQ(written, accepted);
        EXPECT_EQ(wholeContentOf(target), accepted ? std::string(100000, 'x') : "old content") << accepted;
        EXPECT_EQ(namesIn(root), std::vector<std::string>{"sample.ymf"}) << accepted;
    }
    // A failed system call is no refusal.
    fs::create_directory(root / "folder");
    // This writer would accept, so the exception can only come from the check of the target, which
    // runs before the writer is called.
    EXPECT_THROW(vk::writeWholeFile(root / "folder", [](std::ostream&) { return true; }), vk::FileWriteError);
}

TEST_F(WholeFileWriting, TargetsThatCannotBeReplacedFailNamingTheTarget)
{
    struct Case
    {
        fs::path target;
        const char* reason;
    };
    fs::create_directory(root / "folder");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    // Each target fails at a different check made before any new file exists: reading the folder's
    // status, then the test for a directory, then the one for anything else that is not a regular
    // file.
    const Case cases[] = {
        {root / "missing" / "a.cxf", "No such file or directory"},
        {root / "folder", "Is a directory"},
        {root / "pipe", "Operation not supported"},
    };
    for (const Case& c : cases) {
        try {
            vk::writeWholeFile(c.target, "data");
            ADD_FAILURE() << "no exception for " << c.target;
        } catch (const vk::FileWriteError& error) {
            EXPECT_EQ(error.target(), c.target);
            EXPECT_EQ(std::string(error.what()),
                      "The file \"" + c.target.string() + "\" could not be written. " + c.reason + ".");
        }
    }
    // Also shows that the absent folder "missing" was not created on the way.
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"folder", "pipe"}));
    EXPECT_TRUE(fs::is_fifo(root / "pipe"));
}

TEST_F(WholeFileWriting, PermissionsAreTheReplacedFilesOrTheGivenOnes)
{
    writeOld();
    fs::permissions(target, fs::perms(0640));
    vk::writeWholeFile(target, "kept mode");
    EXPECT_EQ(permissionsOf(target), 0640u);

    // 0604 differs both from the 0640 now on the file and from a umask default, so only the given
    // option can produce it.
    vk::writeWholeFile(target, "given mode", {fs::perms(0604)});
    EXPECT_EQ(permissionsOf(target), 0604u);

    const fs::path created = root / "new.cxf";
    // The mask belongs to the process, so it is fixed for this one write and put back before the
    // check. A new file then gets 0666 less 022, which is 0644.
    const mode_t mask = ::umask(022);
    vk::writeWholeFile(created, "created");
    ::umask(mask);
    EXPECT_EQ(permissionsOf(created), 0644u);
}

TEST_F(WholeFileWriting, AWriteProtectedTargetIsRefusedUnlessThatDoesNotStopTheProcess)
{
    writeOld();
    fs::permissions(target, fs::perms(0444));
    // A rename needs write permission on the folder only, so the file's own protection counts just
    // because createNewWholeFile asks for it. This probe picks the branch that matches the current
    // user.
    const bool protectedFromUs = ::access(target.c_str(), W_OK) != 0; // root writes anyway
    if (protectedFromUs) {
        EXPECT_THROW(vk::writeWholeFile(target, "new"), vk::FileWriteError);
        EXPECT_EQ(wholeContentOf(target), "old content");
    } else {
        vk::writeWholeFile(target, "new");
        EXPECT_EQ(wholeContentOf(target), "new");
    }
    // Holds for both outcomes: a refusal comes before the new file is made, and a success renames
    // it away.
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"sample.ymf"});
}

TEST_F(WholeFileWriting, ALinkStaysAndTheFileItPointsToIsReplaced)
{
    fs::create_directory(root / "real");
    const fs::path real = root / "real" / "data.cxf";
    std::ofstream(real) << "old";
    fs::create_symlink(real, target);
    vk::writeWholeFile(target, "new");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(wholeContentOf(real), "new");
    // The new file is made beside the real file, not beside the link, so this is the folder where
    // a leftover would lie.
    EXPECT_EQ(namesIn(root / "real"), std::vector<std::string>{"data.cxf"});
}

TEST_F(WholeFileWriting, LinksStayAndTheMissingFileTheyNameIsCreated)
{
    fs::create_directory(root / "real");
    // Relative to the link's folder, reached through a second link.
    fs::create_symlink(fs::path("real") / "data.cxf", target);
    const fs::path chain = root / "chain.ymf";
    // Two steps to follow: chain.ymf leads to sample.ymf, which leads to real/data.cxf, a name
    // that does not exist yet.
    fs::create_symlink(target, chain);
    vk::writeWholeFile(chain, "new");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(chain)));
    EXPECT_EQ(wholeContentOf(root / "real" / "data.cxf"), "new");
    EXPECT_EQ(namesIn(root / "real"), std::vector<std::string>{"data.cxf"});

    // Links that lead to each other name no file to write.
    const fs::path loop = root / "loop.ymf";
    // A link may be created before its target exists, which lets the two point at each other.
    // Following them never reaches a file, so the search ends at its limit of 40 links and throws.
    fs::create_symlink(root / "back.ymf", loop);
    fs::create_symlink(loop, root / "back.ymf");
    EXPECT_THROW(vk::writeWholeFile(loop, "new"), vk::FileWriteError);
    // The refusal must not have replaced either link with a regular file.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(loop)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / "back.ymf")));
}

} // namespace
