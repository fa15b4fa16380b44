#include "utils/ImageReadLimits.h"

#include "utils/testing/PixelLimitVariable.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace {

using KELMIRO::utils::ImageReadLimits;
using KELMIRO::utils::availableMemoryBytes;

TEST(ImageReadLimits, PixelLimitComesFromTheEnvironmentWhenItIsAWholeNumber)
{
    struct Case { const char* value; std::uint64_t expected; const char* why; };
    const Case cases[] = {
        {nullptr, ImageReadLimits::defaultMaximumPixels, "unset"},
        {"1000", 1000, "a number"},
        {"4294967296", std::uint64_t{1} << 32, "beyond 32 bits"},
        {"0", ImageReadLimits::defaultMaximumPixels, "zero"},
        {"-5", ImageReadLimits::defaultMaximumPixels, "negative"},
        {"12k", ImageReadLimits::defaultMaximumPixels, "trailing text"},
        {"lots", ImageReadLimits::defaultMaximumPixels, "no number"},
        {" 1000", ImageReadLimits::defaultMaximumPixels, "leading blank"},
        {"+1000", ImageReadLimits::defaultMaximumPixels, "a sign"},
        {"", ImageReadLimits::defaultMaximumPixels, "empty"},
    };
    KELMIRO::utils::testing::PixelLimitVariable variable(nullptr);
    for (const Case& c : cases) {
        variable.set(c.value);
        EXPECT_EQ(ImageReadLimits::fromEnvironment().maximumPixels, c.expected) << c.why;
    }
    EXPECT_GE(ImageReadLimits::defaultMaximumPixels, std::uint64_t{16384} * 16384);
}

TEST(ImageReadLimits, AvailableMemoryIsMemAvailableNotTheTotal)
{
    const vk::testing::StdTemporaryFolder folder;
    const auto meminfo = [&folder](const char* name, const char* text) {
        std::ofstream(folder.path() / name) << text;
        return (folder.path() / name).string();
    };
    const std::string full = meminfo("full", "MemTotal:       65536000 kB\n"
                                             "MemFree:          100000 kB\n"
                                             "MemAvailable:     250000 kB\n"
                                             "Buffers:            5000 kB\n");
    EXPECT_EQ(availableMemoryBytes(full.c_str()), std::uint64_t{250000} * 1024);

    // Without the field (or the file) the kernel's free memory is taken: never
    // more than the machine has.
    const std::string old = meminfo("old", "MemTotal:       65536000 kB\nMemFree:          100000 kB\n");
    const std::string missing = (folder.path() / "missing").string();
    for (const std::string& path : {old, missing}) {
        const std::uint64_t fallback = availableMemoryBytes(path.c_str());
        EXPECT_GT(fallback, 0u) << path;
        EXPECT_LE(fallback, availableMemoryBytes() + (std::uint64_t{1} << 30)) << path;
    }

    // A FIFO in its place (a /proc that is not the kernel's) is not waited on.
    const std::string fifo = (folder.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const vk::testing::ChildOutcome outcome = vk::testing::runBounded(
        [&] { return std::string(availableMemoryBytes(fifo.c_str()) > 0 ? "free memory" : "none"); });
    EXPECT_EQ(outcome.report, "free memory");
}

} // namespace
