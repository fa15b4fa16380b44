#include "vk/filewriting/detail/AsideFolder.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FolderContents.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestUsers.h"
#include "vk/filewriting/FileWriteError.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using vk::testing::namesIn;
using vk::testing::otherUser;
using vk::testing::wholeContentOf;
using vk::testing::writerGroup;
using vk::testing::writerUser;

const fs::path asideSteps = "Vemko/KELMIRO Processing Node/aside";

void give(const fs::path& path, uid_t user, gid_t group, unsigned mode)
{
    if (::chown(path.c_str(), user, group) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot give " + path.string());
}

// Every file under `folder`, as paths relative to it.
std::vector<std::string> filesUnder(const fs::path& folder)
{
    std::vector<std::string> files;
    std::error_code missing;
    for (const auto& entry : fs::recursive_directory_iterator(folder, missing))
        if (!entry.is_directory())
            files.push_back(fs::relative(entry.path(), folder).string());
    return files;
}

std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// What the writing child saw while it wrote, added to its report.
std::string seenInTheChild;

// Writes of the writer user's file in a folder of root's it may not create
// files in: each is a copy in place whose content is made aside, in the
// aside folder's places the case gives it.
class AsideFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the writer's and other users' folders need root";
        vk::testing::shareWithOtherUsers(root, shared, fs::perms(01777));
        fs::create_directory(root / "folder");
        std::ofstream(target, std::ios::binary) << "old content";
        give(target, writerUser, writerGroup, 0600);
    }

    void TearDown() override { vk::setAsideFolderForTesting({}); }

    // Writes `content` over the target in a child, as the writer with
    // `stateHome` as XDG_STATE_HOME and no HOME; `inTheChild` runs there
    // first. "written", or the error, and what the child saw.
    vk::testing::ChildOutcome write(const std::string& content, const fs::path& stateHome,
                                    const std::function<void()>& inTheChild = {})
    {
        return vk::testing::runInChildProcess([&] {
            if (!vk::testing::takeIdentity(writerUser, writerGroup))
                return std::string("ids not taken");
            ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
            ::unsetenv("HOME");
            vk::setAsideFolderForTesting(shared, true);
            if (inTheChild)
                inTheChild();
            try {
                vk::writeWholeFile(target, content);
            } catch (const vk::FileWriteError& error) {
                return error.what() + seenInTheChild;
            }
            return "written" + seenInTheChild;
        });
    }

    vk::testing::StdTemporaryFolder owner;
    const fs::path root{owner.path()};
    // As "/var/tmp" is.
    const fs::path shared{root / "shared"};
    const fs::path target{root / "folder" / "data.bin"};
};

// The writer's state home lies below a shared project tree that every user
// may write (no sticky bit): between the check of the aside folder and its
// use, another user may swap a folder on its way for a link to a tree of
// their own, with the same steps, open to all. The write makes, keeps and
// removes its content aside only in the folder it checked, which has moved
// with the swap: nothing lands in the other user's tree.
TEST_F(AsideFolder, FilesAsideAreMadeKeptAndRemovedOnlyInTheFolderChecked)
{
    const fs::path project = root / "project";
    fs::create_directory(project);
    give(project, 0, 0, 0777);
    // The other user's tree.
    const fs::path theirs = root / "theirs";
    fs::create_directory(theirs);
    give(theirs, otherUser, otherUser, 0777);

    struct Case
    {
        const char* why;
        // Below the project tree.
        fs::path stateHome;
        // The folder swapped for a link to the other user's.
        fs::path swapped;
    };
    const Case cases[] = {
        {"the state home swapped", "state", "state"},
        {"a folder above it swapped", "sub/state", "sub"},
    };
    const std::string content(3 << 20, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::create_directories(project / c.stateHome);
        for (fs::path step = project; const fs::path& name : c.stateHome)
            give(step /= name, writerUser, writerGroup, name == c.stateHome.filename() ? 0700 : 0755);
        const fs::path theirAside = theirs / c.stateHome / asideSteps;
        fs::create_directories(theirAside);
        for (fs::path step = theirs; const fs::path& name : c.stateHome / asideSteps)
            give(step /= name, otherUser, otherUser, 0777);
        const fs::path swapped = project / c.swapped;
        const fs::path moved = project / "moved";
        const fs::path checked = moved / fs::relative(project / c.stateHome, swapped) / asideSteps;
        const vk::testing::ChildOutcome outcome = write(content, project / c.stateHome, [&] {
            vk::setAsideFolderOpenedHookForTesting([&](const fs::path&) {
                vk::setAsideFolderOpenedHookForTesting(nullptr);
                // What any user may do in the project tree.
                fs::rename(swapped, moved);
                fs::create_directory_symlink(theirs / c.swapped, swapped);
            });
            vk::setInPlaceCopyHookForTesting([&](std::uint64_t) {
                const std::vector<std::string> there = filesUnder(theirAside);
                if (!there.empty())
                    seenInTheChild = "; theirs held " + listed(there);
                const std::vector<std::string> kept = filesUnder(checked);
                if (std::none_of(kept.begin(), kept.end(),
                                 [](const std::string& name) { return fs::path(name).extension() == ".kept"; }))
                    seenInTheChild += "; no kept copy in the folder checked";
            });
        });
        EXPECT_EQ(outcome.report, "written");
        EXPECT_TRUE(wholeContentOf(target) == content);
        EXPECT_EQ(listed(filesUnder(theirs)), "");
        EXPECT_EQ(listed(filesUnder(moved)), "");
        fs::remove(swapped);
        fs::remove_all(moved);
        fs::remove_all(theirs / *c.stateHome.begin());
        std::ofstream(target, std::ios::binary) << "old content";
    }
}

} // namespace
