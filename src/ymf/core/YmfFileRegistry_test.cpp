/*
 * Checks the registry's keys and counts directly, and its blocking by letting threads run against
 * a held claim and looking at flags after a pause. The tests use the one process-wide registry, so
 * they work on paths of their own and give back what they claim. An empty lock pointer from
 * entryFor is how they see that an entry is gone.
 */
#include "ymf/core/YmfFileRegistry.h"

#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/WithoutWorkingFolder.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ymf {
namespace {

using namespace std::chrono_literals;

// Long enough for a thread that is not blocked to get through.
constexpr auto settle = 150ms;

TEST(YmfFileRegistry, FormsOneKeyPerFile)
{
    const std::wstring absolute = vk::widePath(boost::filesystem::current_path()) + L"/registry/a.ymf";
    EXPECT_EQ(YmfFileRegistry::normalizePath(L"registry/a.ymf"), absolute);
    EXPECT_EQ(YmfFileRegistry::normalizePath(L"registry/x/../a.ymf"), absolute);
    EXPECT_EQ(YmfFileRegistry::normalizePath(L"registry/./a.ymf"), absolute);
    EXPECT_EQ(YmfFileRegistry::normalizePath(L"registry//a.ymf"), absolute);
    // Keys keep their case, so two names differing only in case are two files to the registry.
    EXPECT_NE(YmfFileRegistry::normalizePath(L"registry/A.ymf"), absolute);
}

TEST(YmfFileRegistry, FormsTheKeyOfAnAbsolutePathWithoutAWorkingFolder)
{
    // Both keys come back in one string, split by a bar. The absolute path needs no working folder
    // and is still tidied; the relative one cannot be completed and comes back unchanged through
    // the catch branch.
    const auto outcome = vk::testing::runWithoutWorkingFolder([] {
        return vk::toUtf8(YmfFileRegistry::normalizePath(L"/registry-test/x/../a.ymf")) + "|"
            + vk::toUtf8(YmfFileRegistry::normalizePath(L"registry/a.ymf"));
    });
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_EQ(outcome.report, "/registry-test/a.ymf|registry/a.ymf") << "a relative path is its own key";
}

TEST(YmfFileRegistry, ReadersShareAndTheLastReleaseErasesTheEntry)
{
    auto& registry = YmfFileRegistry::instance();
    const std::wstring path = L"/registry-test/readers.ymf";
    registry.acquire(path, true);
    // A different spelling of the same path: the count of 2 below shows that both claims reached
    // one entry.
    registry.acquire(L"/registry-test/x/../readers.ymf", true);
    EXPECT_EQ(registry.entryFor(path).readers, 2);
    registry.release(path, true);
    EXPECT_EQ(registry.entryFor(path).readers, 1);
    registry.release(path, true);
    EXPECT_FALSE(registry.entryFor(path).lock);
    // Without a claim, a release changes nothing.
    registry.release(path, true);
    // Neither flag finds an entry here, so release returns before it touches a lock and creates
    // nothing.
    registry.release(path, false);
    EXPECT_FALSE(registry.entryFor(path).lock);
}

TEST(YmfFileRegistry, WriterWaitsForReadersAndKeepsNewReadersOut)
{
    auto& registry = YmfFileRegistry::instance();
    const std::wstring path = L"/registry-test/writer.ymf";
    // This claim makes the writer block; it is held until both waiting threads have been observed.
    registry.acquire(path, true);

    std::atomic<bool> writerIn{false};
    std::atomic<bool> readerIn{false};
    std::thread writer([&] {
        registry.acquire(path, false);
        writerIn = true;
        std::this_thread::sleep_for(settle);
        // The reader is already waiting by now, and the pause gives it time to get in wrongly. The
        // check has to come before the release, which lets it in rightly.
        EXPECT_FALSE(readerIn) << "a reader got in while the writer held the file";
        registry.release(path, false);
    });
    std::this_thread::sleep_for(settle);
    EXPECT_FALSE(writerIn);
    // The writer is counted although it is still blocked, because acquire counts before it waits.
    EXPECT_EQ(registry.entryFor(path).writers, 1);

    std::thread reader([&] {
        registry.acquire(path, true);
        readerIn = true;
        registry.release(path, true);
    });
    std::this_thread::sleep_for(settle);
    EXPECT_FALSE(readerIn) << "a new reader overtook the waiting writer";

    // Drops the readers to 0, which admits the writer, whose own release then admits the reader.
    // Joining before this would wait forever.
    registry.release(path, true);
    writer.join();
    reader.join();
    EXPECT_TRUE(writerIn);
    EXPECT_TRUE(readerIn);
    EXPECT_FALSE(registry.entryFor(path).lock);
}

// Registered under C.UTF-8 and under C: keys are the names read as UTF-8,
// whatever the locale.
TEST(YmfFileRegistryInAnyLocale, FormsOneKeyPerFileOfAnyName)
{
    auto& registry = YmfFileRegistry::instance();
    for (const vk::testing::Name& entry : vk::testing::namesBeyondAscii) {
        const std::wstring name = entry.wide + L".ymf";
        const std::wstring path = L"/registry-test/" + name;
        EXPECT_EQ(YmfFileRegistry::normalizePath(L"/registry-test/x/../" + name), path);
        registry.acquire(path, false);
        // The claim is looked up through another spelling, so the count of 1 also shows that the
        // dot is resolved for these names.
        EXPECT_EQ(registry.entryFor(L"/registry-test/./" + name).writers, 1);
        registry.release(path, false);
        EXPECT_FALSE(registry.entryFor(path).lock);
    }
}

} // namespace
} // namespace ymf
