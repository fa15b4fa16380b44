#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace KELMIRO::utils {

// How large an image the readers decode. Image files come from customers,
// and a few bytes can declare gigapixels (decompression bombs, forged
// headers), so every read is held to a number of pixels and to the memory
// free at that moment.
struct ImageReadLimits
{
    // The environment variable that sets maximumPixels for the process.
    static constexpr const char* maximumPixelsVariable = "KELMIRO_MAX_IMAGE_PIXELS";
    // 16384 x 16384, a scanner's largest map.
    static constexpr std::uint64_t defaultMaximumPixels = std::uint64_t{16384} * 16384;

    // Width times height of one image.
    std::uint64_t maximumPixels = defaultMaximumPixels;

    // maximumPixels from KELMIRO_MAX_IMAGE_PIXELS, a whole number above 0;
    // unset gives the default, and so does any other text, which the log
    // warns of once per process.
    static ImageReadLimits fromEnvironment();
};

// The memory that can be allocated now without swapping: MemAvailable of
// `meminfoPath`, normally /proc/meminfo.
std::uint64_t availableMemoryBytes(const char* meminfoPath = "/proc/meminfo");

// Where the bounds on a read's memory are read from; tests give files of
// their own.
struct MemorySources
{
    std::filesystem::path meminfo = "/proc/meminfo";
    // VmSize, the address space the process maps.
    std::filesystem::path status = "/proc/self/status";
    // The process's cgroups, and where their file systems are mounted.
    std::filesystem::path cgroups = "/proc/self/cgroup";
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    // Put before every mount point of mountinfo.
    std::filesystem::path mountRoot;
    // RLIMIT_AS; unset: the process's own.
    std::optional<std::uint64_t> addressSpaceLimit;
};

// The memory a read may take now and what bounds it.
struct AvailableMemory
{
    std::uint64_t bytes = 0;
    // Where it is not the machine's MemAvailable, what holds the process to
    // less, for a refusal: "the memory cgroup /a/b", "the address space limit".
    std::string bound;
};

// The least of MemAvailable, what the process's memory cgroups still allow
// (each level up the tree, cgroup v2 memory.max and memory.high, cgroup v1
// limits including those of parents the process's view hides; cache the
// kernel can drop counts as free, as it does for MemAvailable) and what
// RLIMIT_AS leaves beside what the process maps.
AvailableMemory availableMemory(const MemorySources& sources = {});

} // namespace KELMIRO::utils
