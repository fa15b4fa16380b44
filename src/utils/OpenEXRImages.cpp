/*
 * Loads and saves float images as OpenEXR files through the reader and writer classes, with the
 * header beside the pixels. Loading changes the caller's image and header only after the read has
 * succeeded. Saving picks float or half elements and hands both to one write function.
 */
#include "utils/OpenEXRImages.h"

#include "utils/ImageWithHeaderOpenEXR.h"
#include "vk/base/Utf8Path.h"
#include "vk/filewriting/WholeFileWriting.h"

#include <OpenEXR/ImfCompression.h>

#include <filesystem>
#include <ostream>
#include <stdexcept>

namespace KELMIRO::utils {

bool loadOpenEXR(const std::wstring& path, vk::Image<float>& target, ImageHeader* header)
{
    const std::filesystem::path file = vk::utf8Path(path);
    ImageWithHeaderReaderOpenEXR reader;
    reader.setForceReadingAsHalf(false);
    reader.setForceReadingAsFloat(true);
    // The header is dereferenced below under the same condition, so it must be requested here.
    if (header)
        reader.setReadHeader(true);
    if (!reader.readFile(file))
        throw std::runtime_error("Cannot read OpenEXR file \"" + file.string() + "\": " + reader.errorMessage());
    const std::unique_ptr<vk::ImageBase> image = reader.releaseImage();
    // Null for a missing image as well as for elements other than float; the target is unchanged
    // in both cases.
    auto* floats = dynamic_cast<vk::Image<float>*>(image.get());
    if (!floats)
        return false;
    // The target's former pixels go with the released image.
    target.swap(*floats);
    if (header)
        *header = std::move(*reader.header());
    return true;
}

bool saveOpenEXR(const std::wstring& path, const vk::Image<float>& image, const ImageHeader& header, bool compress)
{
    if (!header.storeAsHalf)
        return writeOpenEXR(path, image, header, compress);
    // The converted copy is a temporary that lives until the write returns.
    return writeOpenEXR(path, vk::Image<vk::half>(image), header, compress);
}

bool writeOpenEXR(const std::wstring& path, const vk::ImageBase& image, const ImageHeader& header, bool compress)
{
    if (image.depth() > 1)
        throw std::runtime_error("Saving 3D textures using OpenEXR is not supported yet");
    ImageWithHeaderWriterOpenEXR writer;
    writer.setCompression(compress ? Imf::ZIP_COMPRESSION : Imf::NO_COMPRESSION);
    writer.setHeader(header);
    // Not through the writer's file form, whose false would hide the system's
    // reason.
    return vk::writeWholeFile(
        vk::utf8Path(path), [&](std::ostream& out) { return writer.writeImage(image, out, vk::ImageFormat::OpenEXR); });
}

} // namespace KELMIRO::utils
