#include "utils/ImageReadLimits.h"

#include "vk/base/NumberParsing.h"
#include "vk/base/RegularFileReading.h"

#include <sys/sysinfo.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace KELMIRO::utils {

ImageReadLimits ImageReadLimits::fromEnvironment()
{
    ImageReadLimits limits;
    const char* text = std::getenv(maximumPixelsVariable);
    // Digits only: a sign or blanks are no whole number here.
    if (text == nullptr || *text == '\0'
        || std::string_view(text).find_first_not_of("0123456789") != std::string_view::npos)
        return limits;
    long long pixels = 0;
    const auto [whole, error] = vk::fromString<long long>(text, pixels);
    if (whole && error == std::errc{} && pixels > 0)
        limits.maximumPixels = std::uint64_t(pixels);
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

} // namespace KELMIRO::utils
