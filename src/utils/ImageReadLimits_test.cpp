/*
 * Checks how the pixel limit is read from the environment and how the memory a read may take is
 * worked out from kernel text files. Most memory tests build a fake tree of such files under a
 * temporary folder, point a MemorySources at it and compare the byte count and the name of the
 * bound. Table rows carry a reason that is printed when their check fails. Expected values can be
 * worked out by hand as limit minus usage plus inactive cache. The last test runs in a child
 * process, because the warning it checks is given once per process.
 */
#include "utils/ImageReadLimits.h"

#include "utils/logging/testing/LogCapture.h"
#include "utils/testing/PixelLimitVariable.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

using KELMIRO::utils::ImageReadLimits;
using KELMIRO::utils::availableMemoryBytes;

// The rows change the variable within one process and expect the result to follow, so the value
// cannot be cached. Forms that a lenient number parser takes, such as a leading blank, a plus sign
// or the 12 of "12k", give the default instead.
TEST(ImageReadLimits, PixelLimitComesFromTheEnvironmentWhenItIsAWholeNumber)
{
    struct Case { const char* value; std::uint64_t expected; const char* why; };
    // 4294967296 is 2^32, the first value that does not fit 32 bits; cut to 32 bits it would
    // become 0.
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
    // A floor, not an exact value: a higher default passes, one below 268435456 pixels fails.
    EXPECT_GE(ImageReadLimits::defaultMaximumPixels, std::uint64_t{16384} * 16384);
}

// The total, free and available figures differ, so the result shows which field was used. 250000
// kB must come back as 256000000 bytes, as the kernel's kB are 1024 bytes.
TEST(ImageReadLimits, AvailableMemoryIsMemAvailableNotTheTotal)
{
    const vk::testing::StdTemporaryFolder folder;
    const auto meminfo = [&folder](const char* name, const char* text) {
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file before the path is handed out.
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
        // The two readings are taken at different moments; 1 GiB of slack keeps memory taken by
        // other processes in between from failing the check.
        EXPECT_LE(fallback, availableMemoryBytes() + (std::uint64_t{1} << 30)) << path;
    }

    // A FIFO in its place (a /proc that is not the kernel's) is not waited on.
    const std::string fifo = (folder.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer opens it, and none does here. The
    // call therefore goes through runBounded, and its answer comes back as text in the report.
    const vk::testing::ChildOutcome outcome = vk::testing::runBounded(
        [&] { return std::string(availableMemoryBytes(fifo.c_str()) > 0 ? "free memory" : "none"); });
    EXPECT_EQ(outcome.report, "free memory");
}

} // namespace

namespace {

using KELMIRO::utils::AvailableMemory;
using KELMIRO::utils::MemorySources;
using KELMIRO::utils::availableMemory;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// A /proc and cgroup mounts of a test's own, under a temporary folder.
class FakeMemorySources
{
public:
    // Starts with 8 GiB available, 200 MiB mapped and no cgroup or mountinfo file, so a test that
    // adds nothing gets the machine's figure. The address space limit is set to the largest value,
    // because leaving it unset would bring in the limit of the process running the tests.
    FakeMemorySources()
    {
        write("meminfo", "MemTotal: 65536000 kB\nMemAvailable: " + std::to_string(8 * 1024 * 1024) + " kB\n");
        // 204800 kB is 200 MiB, the figure the address space checks subtract. VmPeak is larger and
        // stands first, so taking the wrong line would change the result.
        write("status", "Name: node\nVmPeak: 300000 kB\nVmSize:   204800 kB\nVmRSS: 1000 kB\n");
        sources.meminfo = folder.path() / "meminfo";
        sources.status = folder.path() / "status";
        sources.cgroups = folder.path() / "cgroup";
        sources.mountinfo = folder.path() / "mountinfo";
        // Mount points in mountinfo are absolute; with this prefix /sys/fs/cgroup leads to
        // root/sys/fs/cgroup in the test's folder.
        sources.mountRoot = folder.path() / "root";
        sources.addressSpaceLimit = std::numeric_limits<std::uint64_t>::max();
    }

    // The name must be relative: with an absolute right side, the path operator / drops the left
    // one and the file would land outside the test's folder. Writing a name again replaces its
    // text, which lets a test change one file between two checks.
    void write(const std::filesystem::path& name, const std::string& text) const
    {
        std::filesystem::create_directories((folder.path() / name).parent_path());
        std::ofstream(folder.path() / name) << text;
    }
    // A cgroup folder's limit, usage and (where given) inactive file cache.
    void cgroup(const std::string& folder, const char* limitFile, const std::string& limit, const char* usageFile,
                std::uint64_t usage, const char* inactiveName = nullptr, std::uint64_t inactive = 0) const
    {
        // The parameter hides the member folder here. Its leading slash is why the path is joined
        // as text behind "root" and not with the path operator.
        write("root" + folder + "/" + limitFile, limit + "\n");
        write("root" + folder + "/" + usageFile, std::to_string(usage) + "\n");
        // Without an inactive name no memory.stat is written and the whole usage counts. The lines
        // around the wanted one check that it is found by its full name; active_file is also the
        // tail of inactive_file.
        if (inactiveName != nullptr)
            write("root" + folder + "/memory.stat",
                  "cache 1\n" + std::string(inactiveName) + " " + std::to_string(inactive) + "\nactive_file 7\n");
    }

    vk::testing::StdTemporaryFolder folder;
    MemorySources sources;
};

// A hybrid layout: memory is a cgroup v1 mount, with the v2 tree beside it under unified. In a
// mountinfo line the fourth field is the part of the file system that is shown, the fifth is the
// mount point, and type and options follow the dash; the option memory marks the mount that holds
// the memory limits.
const char* const v1Mounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// Adds one kind of bound after another to the same fake, each tighter than those before, so every
// step shows that the new one takes over.
TEST(ImageReadLimits, AvailableMemoryIsTheLeastOfTheMachineTheCgroupTreeAndTheAddressSpace)
{
    FakeMemorySources fake;
    // Without cgroup files the machine's MemAvailable is the bound.
    EXPECT_EQ(availableMemory(fake.sources).bytes, 8192 * MiB);
    EXPECT_EQ(availableMemory(fake.sources).bound, "");

    // cgroup v1, nested: the service's 3 GiB with 1 GiB used (of which 256
    // MiB inactive cache) is tighter than its child's unlimited level and
    // the slice's 16 GiB; the hybrid mount's v2 tree has no memory limit.
    fake.write("mountinfo", v1Mounts);
    // The memory line names a deeper cgroup than the v2 line, so the levels to look at are job,
    // node.service and system.slice.
    fake.write("cgroup", "4:memory:/system.slice/node.service/job\n1:cpu:/\n0::/system.slice/node.service\n");
    const std::string v1 = "/sys/fs/cgroup/memory";
    // This limit is 2^63 minus 4096 and counts as unlimited, so the 900 MiB used at this level do
    // not matter.
    fake.cgroup(v1 + "/system.slice/node.service/job", "memory.limit_in_bytes", "9223372036854771712",
                "memory.usage_in_bytes", 900 * MiB, "total_inactive_file", 0);
    fake.cgroup(v1 + "/system.slice/node.service", "memory.limit_in_bytes", std::to_string(3072 * MiB),
                "memory.usage_in_bytes", 1024 * MiB, "total_inactive_file", 256 * MiB);
    // There is no memory.stat at this level, so its room is 16384 - 1024 = 15360 MiB, more than
    // the machine's 8192 MiB.
    fake.cgroup(v1 + "/system.slice", "memory.limit_in_bytes", std::to_string(16384 * MiB), "memory.usage_in_bytes",
                1024 * MiB);
    fake.cgroup("/sys/fs/cgroup/unified/system.slice/node.service", "memory.max", "max", "memory.current", 1);
    AvailableMemory available = availableMemory(fake.sources);
    // Inactive cache is taken off the usage: 1024 - 256 = 768 MiB, which leaves 2304 of 3072 MiB.
    EXPECT_EQ(available.bytes, (3072 - 768) * MiB);
    EXPECT_EQ(available.bound, "the memory cgroup /system.slice/node.service");

    // An address space limit 1 GiB above VmSize bounds it tighter.
    fake.sources.addressSpaceLimit = 200 * MiB + 1024 * MiB;
    available = availableMemory(fake.sources);
    // The limit of 1224 MiB less the 200 MiB of VmSize, now below the 2304 MiB of the cgroup.
    EXPECT_EQ(available.bytes, 1024 * MiB);
    EXPECT_EQ(available.bound, "the address space limit");
    fake.sources.addressSpaceLimit = 100 * MiB;
    // 100 - 200 MiB would wrap to a huge number in unsigned arithmetic; the result has to stop at
    // 0.
    EXPECT_EQ(availableMemory(fake.sources).bytes, 0u) << "the process maps more than the limit already";
}

// A cgroup path counts from the root of the hierarchy, while a mount may show just a part of it.
// The mount's own root has to come off the path to find the folder, yet the bound is still named
// by the full path.
TEST(ImageReadLimits, CgroupV2LimitsAreReadUpTheTreeFromWhereTheMountShowsIt)
{
    struct Case
    {
        const char* mountinfo;
        const char* cgroup;
        std::uint64_t expected;
        const char* bound;
        const char* why;
    };
    const std::string root = "/sys/fs/cgroup";
    // In the second row the mount shows /a, so /a/b is looked up as /b, where 2048 - 548 = 1500
    // MiB are left. In the fourth, /a/b/c does not lie under /x, so no folder applies and the
    // machine's 8192 MiB stand. In the last, \040 is the octal escape the kernel writes for a
    // blank; the folder's real name is "cgroup v2".
    const Case cases[] = {
        {"30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw,nsdelegate\n", "0::/a/b/c\n", 300 * MiB,
         "the memory cgroup /a", "the parent's room is the least"},
        {"30 23 0:26 /a /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", "0::/a/b/c\n", 1500 * MiB,
         "the memory cgroup /a/b", "a container sees its own cgroup at the mount point"},
        {"30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", "0::/elsewhere\n", 8192 * MiB, "",
         "no limit in the process's own tree"},
        {"30 23 0:26 /x /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", "0::/a/b/c\n", 8192 * MiB, "",
         "the process's cgroup lies outside what the mount shows"},
        {"30 23 0:26 / /sys/fs/cgroup\\040v2 rw - cgroup2 cgroup2 rw\n", "0::/a/b/c\n", 300 * MiB,
         "the memory cgroup /a", "a blank in the mount point"},
    };
    for (const Case& c : cases) {
        // A new folder for each row, so files of one row cannot bound the next.
        FakeMemorySources fake;
        fake.write("mountinfo", c.mountinfo);
        fake.write("cgroup", c.cgroup);
        // Both mount folders get the same tree, so a row finds its files under whichever mount
        // point it names.
        for (const std::string& mount : {root, root + " v2"}) {
            // /a: 1 GiB limit, 724 MiB used, of which 100 MiB inactive cache.
            fake.cgroup(mount + "/a", "memory.max", std::to_string(1024 * MiB), "memory.current", 824 * MiB,
                        "inactive_file", 100 * MiB);
            fake.cgroup(mount + "/a/b", "memory.max", std::to_string(2048 * MiB), "memory.current", 548 * MiB);
            fake.cgroup(mount + "/a/b/c", "memory.max", "max", "memory.current", 500 * MiB);
            // The folder of /a/b as a mount that shows /a presents it, hence the same figures.
            fake.cgroup(mount + "/b", "memory.max", std::to_string(2048 * MiB), "memory.current", 548 * MiB);
            fake.cgroup(mount + "/elsewhere", "memory.max", "max", "memory.current", 1);
        }
        const AvailableMemory available = availableMemory(fake.sources);
        EXPECT_EQ(available.bytes, c.expected) << c.why;
        EXPECT_EQ(available.bound, c.bound) << c.why;
    }
}

// Limits the level's own limit file does not show: memory.high (systemd's
// MemoryHigh=) beside memory.max on cgroup v2, and on cgroup v1 a parent's
// limit that a container's view hides, seen only as memory.stat's
// hierarchical_memory_limit.
TEST(ImageReadLimits, CgroupMemoryHighAndHiddenParentLimitsAreCounted)
{
    struct File { std::string path; std::string text; };
    struct Case
    {
        const char* mountinfo;
        const char* cgroup;
        // A row lists its files one by one, so it can also leave one out, such as memory.high
        // beside a parent's memory.max.
        std::vector<File> files;
        std::uint64_t expected;
        const char* bound;
        const char* why;
    };
    const std::string v2 = "/sys/fs/cgroup";
    const std::string v1 = "/sys/fs/cgroup/memory";
    const std::string noLimit = "9223372036854771712";
    const auto bytes = [](std::uint64_t mib) { return std::to_string(mib * MiB) + "\n"; };
    const char* const v2Mount = "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
    // The mount's root and the process's cgroup are both /docker/abc, so its files lie at the
    // mount point itself and its parents have no folder to read.
    const char* const container = "36 32 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n";
    // The bound's name tells which limit won. In the sixth row the child's memory.high leaves 900
    // - 100 = 800 MiB, but the parent's memory.max 1000 - 500 = 500. In the seventh, 500 MiB used
    // less 100 MiB of cache leave 1648 of 2048 MiB. In the eighth the hierarchical limit equals
    // the level's own, so the level is named and not a parent.
    const Case cases[] = {
        {v2Mount, "0::/a/b\n",
         {{v2 + "/a/b/memory.max", bytes(4096)}, {v2 + "/a/b/memory.high", bytes(1024)},
          {v2 + "/a/b/memory.current", bytes(300)}},
         724 * MiB, "the memory cgroup /a/b (memory.high)", "memory.high below memory.max"},
        {v2Mount, "0::/a/b\n",
         {{v2 + "/a/b/memory.max", "max\n"}, {v2 + "/a/b/memory.high", bytes(1024)},
          {v2 + "/a/b/memory.current", bytes(300)},
          {v2 + "/a/b/memory.stat", "anon 1\ninactive_file " + std::to_string(100 * MiB) + "\n"}},
         824 * MiB, "the memory cgroup /a/b (memory.high)", "memory.high without memory.max, less the cache"},
        {v2Mount, "0::/a/b\n",
         {{v2 + "/a/b/memory.max", bytes(1024)}, {v2 + "/a/b/memory.high", "max\n"},
          {v2 + "/a/b/memory.current", bytes(300)}},
         724 * MiB, "the memory cgroup /a/b", "\"max\" is no memory.high"},
        {v2Mount, "0::/a/b\n",
         {{v2 + "/a/b/memory.max", "max\n"}, {v2 + "/a/b/memory.high", "max\n"},
          {v2 + "/a/b/memory.current", bytes(300)}, {v2 + "/a/memory.max", "max\n"},
          {v2 + "/a/memory.high", "max\n"}, {v2 + "/a/memory.current", bytes(300)}},
         8192 * MiB, "", "neither limit set at any level"},
        {v2Mount, "0::/a/b\n",
         {{v2 + "/a/b/memory.max", bytes(2048)}, {v2 + "/a/b/memory.high", "max\n"},
          {v2 + "/a/b/memory.current", bytes(300)}, {v2 + "/a/memory.max", "max\n"},
          {v2 + "/a/memory.high", bytes(1024)}, {v2 + "/a/memory.current", bytes(600)}},
         424 * MiB, "the memory cgroup /a (memory.high)", "a parent's memory.high leaves the least"},
        {v2Mount, "0::/a/b\n",
         {{v2 + "/a/b/memory.max", bytes(1024)}, {v2 + "/a/b/memory.high", bytes(900)},
          {v2 + "/a/b/memory.current", bytes(100)}, {v2 + "/a/memory.max", bytes(1000)},
          {v2 + "/a/memory.current", bytes(500)}},
         500 * MiB, "the memory cgroup /a", "a parent's memory.max leaves less than the child's memory.high"},
        {container, "4:memory:/docker/abc\n",
         {{v1 + "/memory.limit_in_bytes", noLimit + "\n"}, {v1 + "/memory.usage_in_bytes", bytes(500)},
          {v1 + "/memory.stat", "cache 5\nhierarchical_memory_limit " + std::to_string(2048 * MiB)
                                    + "\nhierarchical_memsw_limit " + noLimit + "\ntotal_inactive_file "
                                    + std::to_string(100 * MiB) + "\n"}},
         1648 * MiB, "a memory cgroup above /docker/abc (hierarchical_memory_limit)",
         "a container whose parent's limit its view hides"},
        {container, "4:memory:/docker/abc\n",
         {{v1 + "/memory.limit_in_bytes", bytes(1024)}, {v1 + "/memory.usage_in_bytes", bytes(500)},
          {v1 + "/memory.stat", "hierarchical_memory_limit " + std::to_string(1024 * MiB) + "\n"}},
         524 * MiB, "the memory cgroup /docker/abc", "the level's own limit is the hierarchy's"},
        {container, "4:memory:/docker/abc\n",
         {{v1 + "/memory.limit_in_bytes", noLimit + "\n"}, {v1 + "/memory.usage_in_bytes", bytes(500)},
          {v1 + "/memory.stat", "hierarchical_memory_limit " + noLimit + "\n"}},
         8192 * MiB, "", "no limit anywhere up the hierarchy"},
    };
    for (const Case& c : cases) {
        FakeMemorySources fake;
        fake.write("mountinfo", c.mountinfo);
        fake.write("cgroup", c.cgroup);
        for (const File& file : c.files)
            fake.write("root" + file.path, file.text);
        const AvailableMemory available = availableMemory(fake.sources);
        EXPECT_EQ(available.bytes, c.expected) << c.why;
        EXPECT_EQ(available.bound, c.bound) << c.why;
    }
}

// A cgroup whose usage has gone past its limit leaves nothing, and files
// that hold no number are no bound.
TEST(ImageReadLimits, CgroupFilesThatAreFullOrUnreadableAreTakenAsTheyAre)
{
    FakeMemorySources fake;
    fake.write("mountinfo", v1Mounts);
    fake.write("cgroup", "4:memory:/full\n");
    fake.cgroup("/sys/fs/cgroup/memory/full", "memory.limit_in_bytes", std::to_string(100 * MiB),
                "memory.usage_in_bytes", 120 * MiB);
    // 100 - 120 MiB must end at 0. Dropping the bound instead would give 8192 MiB.
    EXPECT_EQ(availableMemory(fake.sources).bytes, 0u);

    // Replaces the process's cgroup, so the full group is no longer on its path.
    fake.write("cgroup", "4:memory:/odd\n");
    fake.cgroup("/sys/fs/cgroup/memory/odd", "memory.limit_in_bytes", "lots", "memory.usage_in_bytes", 1);
    // A limit that cannot be parsed must not be taken as 0, which would refuse every read.
    EXPECT_EQ(availableMemory(fake.sources).bytes, 8192 * MiB);
}

// Each process says once that the setting is unusable, in a process of its
// own here, as the warning's state is the process's.
TEST(ImageReadLimitsDeathTest, AnUnusablePixelLimitIsSaidOnceNamingTheVariableAndItsValue)
{
    // This style starts the test program anew for the child, so a warning already given in the
    // parent cannot use up the one expected.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves with status 3 if "12k" gives anything but the default. Three calls with
    // "12k" and one with "-1" must log a single line that names the first value. The text is
    // stored while the capture is alive and then written to stderr, where the pattern's ^ and $
    // leave no room for a second line.
    EXPECT_EXIT(
        {
            KELMIRO::utils::testing::PixelLimitVariable variable("12k");
            std::string text;
            {
                const KELMIRO::testing::LogCapture log(KELMIRO::testing::recordsWithSeverity());
                for (int i = 0; i < 3; ++i)
                    if (ImageReadLimits::fromEnvironment().maximumPixels != ImageReadLimits::defaultMaximumPixels)
                        std::_Exit(3);
                variable.set("-1");
                ImageReadLimits::fromEnvironment();
                text = log.text();
            }
            std::fputs(text.c_str(), stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^warning\\|KELMIRO_MAX_IMAGE_PIXELS is \"12k\", which is no whole number above 0: images are held to the "
        "default of 268435456 pixels\n$");
}

} // namespace
