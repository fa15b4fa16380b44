// An image file read through FreeImage as the importers read texture maps:
// refused, or read into a float texture.

#include "ScratchFolder.h"

#include "utils/FreeImageReading.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// Every process of a run writes its inputs below the run's own root.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzzing::holdScratchRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // FreeImage reads files by name: the input goes to a file of this process.
    static const std::filesystem::path path = Fuzzing::scratchFolder() / "input";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    vk::Image<float> image;
    int resolution[2] = {0, 0};
    KELMIRO::utils::readImageIntoImageBase(path.wstring(), image, false, resolution);
    std::filesystem::remove(path);
    return 0;
}
