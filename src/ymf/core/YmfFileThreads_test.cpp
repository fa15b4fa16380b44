/*
 * Sets six pieces of work against each other on watched threads: eager and lazy read-only opens of
 * one file, whole-file writes of two others and an in-place save of a fourth. The helpers report
 * trouble by throwing, and the files that are read and saved are written before the threads start.
 */
#include "ymf/core/YmfFile.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/WatchedThreads.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace ymf {
namespace {

using namespace std::chrono_literals;

// An open that recorded no failure gets a fixed text, so the empty optional is not dereferenced.
std::runtime_error notOpened(const YmfFile& file, const boost::filesystem::path& path)
{
    return std::runtime_error("cannot open " + path.string() + ": "
                              + (file.openFailure() ? file.openFailure()->text : std::string("no reason")));
}

void writeWhole(const boost::filesystem::path& path)
{
    YmfFile file(vk::widePath(path), true, false, false);
    if (!file.isOpen())
        throw notOpened(file, path);
    file.getMaterials(true)->create("m", false);
    file.close();
}

void saveInPlace(const boost::filesystem::path& path)
{
    YmfFile file(vk::widePath(path), false, false, false);
    if (!file.isOpen())
        throw notOpened(file, path);
    // Stores the version a new file has anyway, so repeated saves leave the content the same.
    file.writeVersion(YmfVersion{1, 0, 0});
    file.close();
}

void readMaterial(const boost::filesystem::path& path, bool lazy)
{
    YmfFile file(vk::widePath(path), false, true, lazy);
    if (!file.isOpen())
        throw notOpened(file, path);
    if (file.getMaterial("m") == nullptr)
        throw std::runtime_error(path.string() + " shows no material");
}

// Every open of a file goes through the file drivers, which HDF5 opens with
// its own lock held; none may wait there for another thread's open.
TEST(YmfFileThreads, OpensCreatesAndWritesOnSeveralThreadsNeverWaitForEachOther)
{
    vk::testing::TemporaryFolder folder;
    const boost::filesystem::path read = folder.path() / "read.ymf";
    const boost::filesystem::path saved = folder.path() / "saved.ymf";
    writeWhole(read);
    writeWhole(saved);
    // The two whole-file writers have a path each, since a second writer of one path waits for the
    // first, and that wait is not the one under test. The lambdas refer to locals here, which
    // outlive the run.
    const std::vector<vk::testing::RepeatedWork> works = {
        {"read-only open 1", [&] { readMaterial(read, false); }},
        {"read-only open 2", [&] { readMaterial(read, false); }},
        {"lazy read-only open", [&] { readMaterial(read, true); }},
        {"whole-file write 1", [&] { writeWhole(folder.path() / "whole1.ymf"); }},
        {"whole-file write 2", [&] { writeWhole(folder.path() / "whole2.ymf"); }},
        {"save in place", [&] { saveInPlace(saved); }},
    };
    const vk::testing::WatchedThreadsOutcome outcome = vk::testing::runWatchedThreads(works, 3s, 10s);
    EXPECT_TRUE(outcome.passed) << outcome.report;
}

} // namespace
} // namespace ymf
