#include "utils/ImageReadLimits.h"

#include "utils/logging/DisplayText.h"
#include "utils/logging/Logger.h"
#include "vk/base/NumberParsing.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <boost/log/sources/record_ostream.hpp>

#include <cstdlib>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace KELMIRO::utils {

namespace {

constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();

void warnOfUnusablePixelLimit(const char* text)
{
    static std::once_flag warned;
    std::call_once(warned, [text] {
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
            << vk::fromUtf8Replacing(ImageReadLimits::maximumPixelsVariable) << L" is \""
            << escapeControlCharacters(cutForDisplay(vk::fromUtf8OrLatin1(text)))
            << L"\", which is no whole number above 0: images are held to the default of "
            << ImageReadLimits::defaultMaximumPixels << L" pixels";
    });
}

// A file's words, or nothing where it cannot be read.
std::optional<std::string> fileText(const std::filesystem::path& path)
{
    vk::InputFileStream in(path);
    if (!in.is_open())
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A number of bytes as the cgroup files give it: digits, or "max" for none.
std::optional<std::uint64_t> cgroupBytes(const std::filesystem::path& path)
{
    const std::optional<std::string> text = fileText(path);
    if (!text)
        return std::nullopt;
    std::istringstream in(*text);
    std::string word;
    if (!(in >> word))
        return std::nullopt;
    if (word == "max")
        return unbounded;
    std::uint64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9' || value > (unbounded - 9) / 10)
            return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value;
}

// A field of a "name value" file (memory.stat, /proc/self/status).
std::optional<std::uint64_t> namedValue(const std::filesystem::path& path, std::string_view name)
{
    vk::InputFileStream in(path);
    for (std::string word; in >> word;) {
        if (word == name) {
            std::uint64_t value = 0;
            if (in >> value)
                return value;
            return std::nullopt;
        }
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

// mountinfo writes blanks and backslashes in paths as \ooo.
std::string unescapedMountPath(std::string_view text)
{
    std::string path;
    const auto octal = [text](std::size_t at) { return text[at] >= '0' && text[at] <= '7'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            path += char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            path += text[i];
        }
    }
    return path;
}

struct CgroupMount
{
    bool version2 = false;
    // The folder of the cgroup the mount shows at its mount point.
    std::string root;
    std::filesystem::path mountPoint;
};

std::vector<CgroupMount> memoryCgroupMounts(const MemorySources& sources)
{
    std::vector<CgroupMount> mounts;
    const std::optional<std::string> text = fileText(sources.mountinfo);
    if (!text)
        return mounts;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> before;
        std::string field;
        while (fields >> field && field != "-")
            before.push_back(field);
        std::string type, source, options;
        if (before.size() < 5 || !(fields >> type >> source >> options))
            continue;
        const bool version2 = type == "cgroup2";
        bool memory = version2;
        if (type == "cgroup") {
            std::istringstream list(options);
            for (std::string option; std::getline(list, option, ',');)
                memory = memory || option == "memory";
        }
        if (memory)
            mounts.push_back(
                {version2, unescapedMountPath(before[3]), sources.mountRoot.string() + unescapedMountPath(before[4])});
    }
    return mounts;
}

// What one level of a memory cgroup still allows and, where it is tighter
// than the level's own limit, which limit holds it.
struct CgroupRoom
{
    std::uint64_t bytes = unbounded;
    const char* limit = nullptr;
};

// A level's limit less its usage, where the usage counts no inactive file
// cache, which the kernel drops before it runs out. On cgroup v2
// memory.high (systemd's MemoryHigh=) throttles the process to reclaim as
// memory.max kills it, so the lower of the two holds. On cgroup v1 a
// container's view can hide a parent's limit; memory.stat's
// hierarchical_memory_limit, the least limit of the level and every parent,
// still shows it. Less this level's usage only, as the parents' is not seen.
std::optional<CgroupRoom> cgroupRoom(const std::filesystem::path& folder, bool version2)
{
    const auto usage = cgroupBytes(folder / (version2 ? "memory.current" : "memory.usage_in_bytes"));
    if (!usage)
        return std::nullopt;
    const std::filesystem::path stat = folder / "memory.stat";
    CgroupRoom room;
    std::uint64_t limit = unbounded;
    if (const auto max = cgroupBytes(folder / (version2 ? "memory.max" : "memory.limit_in_bytes")))
        limit = *max;
    const auto other = version2 ? cgroupBytes(folder / "memory.high") : namedValue(stat, "hierarchical_memory_limit");
    if (other && *other < limit) {
        limit = *other;
        room.limit = version2 ? "memory.high" : "hierarchical_memory_limit";
    }
    if (limit == unbounded)
        return std::nullopt;
    const auto inactive = namedValue(stat, version2 ? "inactive_file" : "total_inactive_file");
    const std::uint64_t used = *usage - std::min(*usage, inactive.value_or(0));
    room.bytes = limit > used ? limit - used : 0;
    return room;
}

// The tightest level of the process's memory cgroups.
void boundByCgroups(const MemorySources& sources, AvailableMemory& available)
{
    const std::optional<std::string> text = fileText(sources.cgroups);
    if (!text)
        return;
    const std::vector<CgroupMount> mounts = memoryCgroupMounts(sources);
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        const bool version2 = line.compare(0, first, "0") == 0 && controllers.empty();
        bool memory = version2;
        std::istringstream list(controllers);
        for (std::string controller; std::getline(list, controller, ',');)
            memory = memory || controller == "memory";
        if (!memory || path.empty() || path[0] != '/')
            continue;
        for (const CgroupMount& mount : mounts) {
            if (mount.version2 != version2)
                continue;
            // The part of the cgroup's path below what the mount shows.
            std::string below;
            if (mount.root == "/")
                below = path;
            else if (path == mount.root || path.compare(0, mount.root.size() + 1, mount.root + "/") == 0)
                below = path.substr(mount.root.size());
            else
                continue;
            while (below.size() > 1 && below.back() == '/')
                below.pop_back();
            for (;;) {
                const std::filesystem::path folder = mount.mountPoint.string() + (below == "/" ? "" : below);
                const std::optional<CgroupRoom> room = cgroupRoom(folder, version2);
                if (room && room->bytes < available.bytes) {
                    available.bytes = room->bytes;
                    // Named as the process sees it in /proc/self/cgroup.
                    std::string shown = (mount.root == "/" ? "" : mount.root) + below;
                    if (shown.empty())
                        shown = "/";
                    if (room->limit == nullptr)
                        available.bound = "the memory cgroup " + shown;
                    else if (version2)
                        available.bound = "the memory cgroup " + shown + " (memory.high)";
                    else
                        available.bound = "a memory cgroup above " + shown + " (hierarchical_memory_limit)";
                }
                if (below.empty() || below == "/")
                    break;
                below.erase(below.rfind('/'));
            }
        }
    }
}

void boundByAddressSpace(const MemorySources& sources, AvailableMemory& available)
{
    std::uint64_t limit = unbounded;
    if (sources.addressSpaceLimit) {
        limit = *sources.addressSpaceLimit;
    } else {
        rlimit current{};
        if (::getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_cur != RLIM_INFINITY)
            limit = current.rlim_cur;
    }
    if (limit == unbounded)
        return;
    const std::optional<std::uint64_t> kibibytes = namedValue(sources.status, "VmSize:");
    const std::uint64_t mapped = kibibytes && *kibibytes <= unbounded / 1024 ? *kibibytes * 1024 : 0;
    const std::uint64_t left = limit > mapped ? limit - mapped : 0;
    if (left < available.bytes) {
        available.bytes = left;
        available.bound = "the address space limit";
    }
}

} // namespace

ImageReadLimits ImageReadLimits::fromEnvironment()
{
    ImageReadLimits limits;
    const char* text = std::getenv(maximumPixelsVariable);
    if (text == nullptr)
        return limits;
    // Digits only: a sign or blanks are no whole number here.
    long long pixels = 0;
    const bool digits
        = *text != '\0' && std::string_view(text).find_first_not_of("0123456789") == std::string_view::npos;
    const auto [whole, error] = digits ? vk::fromString<long long>(text, pixels) : std::pair(false, std::errc{});
    if (whole && error == std::errc{} && pixels > 0)
        limits.maximumPixels = std::uint64_t(pixels);
    else
        warnOfUnusablePixelLimit(text);
    return limits;
}

std::uint64_t availableMemoryBytes(const char* meminfoPath)
{
    vk::InputFileStream meminfo(meminfoPath);
    for (std::string name; meminfo >> name;) {
        if (name == "MemAvailable:") {
            std::uint64_t kibibytes = 0;
            if (meminfo >> kibibytes && kibibytes <= std::numeric_limits<std::uint64_t>::max() / 1024)
                return kibibytes * 1024;
            break;
        }
        meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    // Without /proc (a bare container) or before kernel 3.14 there is no
    // MemAvailable: the kernel's free and buffer memory is then the bound.
    // It leaves out the page cache that could be reclaimed, so it errs
    // towards refusing an image, never towards swapping.
    struct sysinfo info = {};
    if (::sysinfo(&info) != 0)
        return 0;
    const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    const std::uint64_t units = std::uint64_t(info.freeram) + std::uint64_t(info.bufferram);
    return units > std::numeric_limits<std::uint64_t>::max() / unit ? std::numeric_limits<std::uint64_t>::max()
                                                                    : units * unit;
}

AvailableMemory availableMemory(const MemorySources& sources)
{
    AvailableMemory available;
    available.bytes = availableMemoryBytes(sources.meminfo.c_str());
    boundByCgroups(sources, available);
    boundByAddressSpace(sources, available);
    return available;
}

} // namespace KELMIRO::utils
