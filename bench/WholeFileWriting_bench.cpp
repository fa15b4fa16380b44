// Whole-file writes of new files into an empty folder (the baseline) and
// into folders of 50,000 and 200,000 files: a write looks for leftovers of
// killed writes of its target, and that must not cost more in a full folder,
// also where another user has planted files under the names its writes take,
// one of each kind or all 32. And copies in place, whose notes go into the
// user's aside folder in the shared folder, with that folder's names taken
// by another user or not, side by side: a taken name must not make a write
// dearer, however full the shared folder. And copies in place whose content
// is made aside, streamed in small and in large pieces: the room it takes
// there is judged and taken as it is written.
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestUsers.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

bool fill(const std::filesystem::path& folder, long files)
{
    for (long i = 0; i < files; ++i) {
        const std::string name = (folder / ("existing-" + std::to_string(i) + ".png")).string();
        const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file < 0)
            return false;
        ::close(file);
    }
    return true;
}

void writeNewFiles(benchmark::State& state)
{
    const vk::testing::StdTemporaryFolder owner;
    const std::filesystem::path folder = owner.path();
    if (!fill(folder, state.range(0))) {
        state.SkipWithError("cannot fill the folder");
        return;
    }
    long written = 0;
    for (auto _ : state)
        vk::writeWholeFile(folder / ("new-" + std::to_string(written++) + ".png"), "content of a new image");
    state.SetItemsProcessed(written);
}

bool plantOtherUsersFile(const std::string& name)
{
    const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0)
        return false;
    const bool given = ::fchown(file, vk::testing::otherUser, vk::testing::sharedGroup) == 0;
    ::close(file);
    return given;
}

// Rewrites of one file, with another user's files under the first names of
// each kind its writes take (none, one, or all 16 of each), as anyone may
// make them in a shared folder.
void rewriteBesidePlantedNames(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("making another user's files needs root");
        return;
    }
    const vk::testing::StdTemporaryFolder owner;
    const std::filesystem::path folder = owner.path();
    if (!fill(folder, state.range(0))) {
        state.SkipWithError("cannot fill the folder");
        return;
    }
    const std::filesystem::path target = folder / "rewritten.png";
    vk::writeWholeFile(target, "old content");
    std::string first;
    {
        const vk::NewWholeFile probe = vk::createNewWholeFile(target);
        first = probe.path().string();
    }
    // ".<name>.<identity>.<slot>.tmp", the first slot 0.
    const std::string stem = first.substr(0, first.size() - std::string("0.tmp").size());
    for (long slot = 0; slot < state.range(1); ++slot)
        for (const char* kind : {"tmp", "kept"}) {
            char number[8];
            std::snprintf(number, sizeof number, "%lx.", slot);
            if (!plantOtherUsersFile(stem + number + kind)) {
                state.SkipWithError("cannot plant another user's files");
                return;
            }
        }
    long written = 0;
    for (auto _ : state) {
        vk::writeWholeFile(target, "content of a rewritten image");
        ++written;
    }
    state.SetItemsProcessed(written);
}

// Rewrites of a file with a second link, each a copy in place whose kept
// copy is noted in the user's aside folder in a shared folder of
// `range(0)` other files, with another user holding "kelmiro-<euid>" and
// its alternatives up to ".15" where `range(1)`.
void copyInPlaceWithTheAsideNamesTaken(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("making another user's folders needs root");
        return;
    }
    const vk::testing::StdTemporaryFolder owner;
    const std::filesystem::path shared = owner.path() / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(01777));
    if (!fill(shared, state.range(0))) {
        state.SkipWithError("cannot fill the shared folder");
        return;
    }
    if (state.range(1) != 0)
        for (int number = 0; number < 16; ++number) {
            const std::string name = (shared / ("kelmiro-" + std::to_string(::geteuid()))).string()
                                     + (number == 0 ? "" : "." + std::to_string(number));
            if (::mkdir(name.c_str(), 0700) != 0
                || ::chown(name.c_str(), vk::testing::otherUser, vk::testing::otherUser) != 0) {
                state.SkipWithError("cannot take the names");
                return;
            }
        }
    const std::filesystem::path folder = owner.path() / "folder";
    std::filesystem::create_directory(folder);
    const std::filesystem::path target = folder / "linked.png";
    vk::writeWholeFile(target, "old content");
    std::filesystem::create_hard_link(target, folder / "link.png");
    vk::setAsideFolderForTesting(shared);
    long written = 0;
    for (auto _ : state) {
        vk::writeWholeFile(target, written % 2 == 0 ? "content of a rewritten image" : "content of another image");
        ++written;
    }
    vk::setAsideFolderForTesting({});
    state.SetItemsProcessed(written);
}

// Rewrites of the writer user's file in a folder of root's that it may not
// create files in: each a copy in place of 16 MiB whose content is made in
// the writer's aside folder, streamed in pieces of `range(0)` bytes.
void rewriteThroughTheAsideFolder(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("acting as another user needs root");
        return;
    }
    const vk::testing::StdTemporaryFolder owner;
    std::filesystem::permissions(owner.path(), std::filesystem::perms(0755));
    const std::filesystem::path shared = owner.path() / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(01777));
    const std::filesystem::path folder = owner.path() / "folder";
    std::filesystem::create_directory(folder);
    const std::filesystem::path target = folder / "image.png";
    vk::writeWholeFile(target, "old content");
    if (::chown(target.c_str(), vk::testing::writerUser, vk::testing::writerGroup) != 0
        || ::chmod(target.c_str(), 0600) != 0) {
        state.SkipWithError("cannot give the file to the writer");
        return;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    if (!vk::testing::takeIdentity(vk::testing::writerUser, vk::testing::writerGroup)) {
        state.SkipWithError("cannot take the writer's ids");
        return;
    }
    vk::setAsideFolderForTesting(shared);
    const std::string content(16 << 20, 'c');
    const auto piece = static_cast<std::size_t>(state.range(0));
    long written = 0;
    for (auto _ : state) {
        vk::writeWholeFile(target, [&](std::ostream& stream) {
            for (std::size_t at = 0; at < content.size(); at += piece)
                stream.write(content.data() + at, static_cast<std::streamsize>(std::min(piece, content.size() - at)));
        });
        ++written;
    }
    vk::setAsideFolderForTesting({});
    if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(groups.size(), groups.data()) != 0)
        state.SkipWithError("cannot take root's ids back");
    state.SetItemsProcessed(written);
    state.SetBytesProcessed(written * static_cast<long>(content.size()));
}

} // namespace

BENCHMARK(writeNewFiles)->ArgName("files in the folder")->Arg(0)->Arg(50000)->Arg(200000)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(rewriteBesidePlantedNames)
    ->ArgNames({"files in the folder", "names planted of each kind"})
    ->ArgsProduct({{0, 50000, 200000}, {0, 1, 16}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

BENCHMARK(copyInPlaceWithTheAsideNamesTaken)
    ->ArgNames({"files in the shared folder", "aside names taken"})
    ->ArgsProduct({{0, 50000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

BENCHMARK(rewriteThroughTheAsideFolder)
    ->ArgName("bytes a piece")
    ->Arg(4096)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK_MAIN();
