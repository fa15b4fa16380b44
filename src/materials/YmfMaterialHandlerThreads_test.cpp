/*
 * Runs five pieces of work against material files in one temporary folder: two opens through the
 * handler, one plain open and two saves. Each work is a closure that signals trouble by throwing,
 * and a watched runner repeats them and returns one outcome with a report. The test body itself
 * asserts only on that outcome.
 */
#include "materials/YmfMaterialHandler.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/WatchedThreads.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace Libraries::Materials::Files {
namespace {

using namespace std::chrono_literals;
using testing::svbrdf;
using testing::writeMaterialFile;

// Every save in the test writes exactly one material, so another count means that the handler saw
// something other than a complete save.
void readWithHandler(const boost::filesystem::path& path)
{
    // As the material list's reload reads a file it was told changed.
    YmfMaterialHandler handler(path, true, true);
    if (handler.materialChildCount() != 1)
        throw std::runtime_error(path.string() + " shows " + std::to_string(handler.materialChildCount())
                                 + " materials");
}

// Reads through YmfFile directly, without the handler. The open state is tested first, so a file
// that failed to open is not asked for its materials.
void readPlainly(const boost::filesystem::path& path)
{
    ymf::YmfFile file(vk::widePath(path), false, true, false);
    if (!file.isOpen() || file.numMaterials() != 1)
        throw std::runtime_error("cannot read " + path.string());
}

// The material list's reload thread reads material files while other threads
// save them: no open may wait for another thread's for longer than its work.
TEST(YmfMaterialHandlerThreads, HandlersReadWhileFilesAreSavedWithoutWaitingForEachOther)
{
    vk::testing::TemporaryFolder folder;
    const boost::filesystem::path listed = folder.path() / "listed.ymf";
    const boost::filesystem::path other = folder.path() / "other.ymf";
    const std::vector<testing::MaterialSpec> materials = {{"M", {svbrdf()}}};
    writeMaterialFile(listed, materials);
    writeMaterialFile(other, materials);
    // The closures capture by reference, so the folder, the paths and the materials must outlive
    // the run.
    const std::vector<vk::testing::RepeatedWork> works = {
        {"material handler 1", [&] { readWithHandler(listed); }},
        {"material handler 2", [&] { readWithHandler(other); }},
        {"save of the listed file", [&] { writeMaterialFile(listed, materials); }},
        {"save of a new file", [&] { writeMaterialFile(folder.path() / "new.ymf", materials); }},
        {"read-only open", [&] { readPlainly(other); }},
    };
    const vk::testing::WatchedThreadsOutcome outcome = vk::testing::runWatchedThreads(works, 3s, 10s);
    EXPECT_TRUE(outcome.passed) << outcome.report;
}

} // namespace
} // namespace Libraries::Materials::Files
