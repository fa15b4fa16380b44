#pragma once

#include "utils/FreeImageReading.h"
#include "vk/base/testing/AddressSpaceCap.h"
#include "vk/base/testing/ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace KELMIRO::utils::testing {

// Reads `path` as the importers read textures, in a child process whose
// address space may grow by `allowance` at most: a read that would take
// gigabytes ends the child, never the test. The report is "read: " or
// "refused: " and the refusal, with " (not emptied)" where a failed read left
// pixels in the image.
inline vk::testing::ChildOutcome readUnderAddressSpaceCap(
    const std::wstring& path, std::uint64_t allowance = std::uint64_t{256} << 20,
    std::chrono::milliseconds limit = std::chrono::milliseconds::max())
{
    return vk::testing::runInChildProcessWithin(limit, [&] {
        if (!vk::testing::capAddressSpaceGrowth(allowance))
            return std::string("no limit");
        vk::Image<float> image(2, 2, 1, 1);
        std::string refusal = "not set";
        const bool read = readImageIntoImageBase(path, image, false, nullptr, &refusal);
        return (read ? "read: " : "refused: ") + refusal + (image.isEmpty() ? "" : " (not emptied)");
    });
}

} // namespace KELMIRO::utils::testing
