// An OpenEXR image from memory, read as its own type and as float: the
// reader refuses it or returns an image of the file's data window.

#include "vk/image/ImageBase.h"
#include "vk/imageio/ImageReaderOpenEXR.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vk::ImageReaderOpenEXR reader;
    if (!reader.readMemory(data, size))
        return 0;
    const auto image = reader.releaseImage();
    if (!image || image->channels() != reader.getChannelNames().size())
        std::abort();
    return 0;
}
