/*
 * Writes diagnostic text files and images into a directory, behind a switch that the writers test
 * first and leave at once when it is off. Setting the output stores switch and directory and
 * creates the folder when on; a child object receives the same switch and a subfolder path. Images
 * go out as half-float OpenEXR, after a colour conversion where the specification allows one.
 */
#include "fitting/carpaint/CarPaintProcessingBase.h"

#include <fstream>
#include <locale>

#include "fitting/utils/DebugDumps.h"
#include "utils/ImageHeader.h"
#include "utils/OpenEXRImages.h"
#include "vk/base/Utf8Path.h"
#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::carpaint {

namespace {

void createMissingDirectory(const std::filesystem::path& directory)
{
    std::error_code status;
    // The error code keeps the query from throwing. A failed query counts as missing, so the
    // creation below then reports the problem by throwing.
    if (!std::filesystem::exists(directory, status))
        std::filesystem::create_directory(directory);
}

} // namespace

void CarPaintProcessingBase::setDebugOutput(bool enabled, const std::wstring& directory)
{
    debugEnabled = enabled;
    debugDirectory = vk::utf8Path(directory);
    if (debugEnabled)
        createMissingDirectory(debugDirectory);
}

void CarPaintProcessingBase::writeTextFile(const std::string& content, const std::string& fileName) const
{
    if (!debugEnabled)
        return;
    std::ofstream file(debugDirectory / fileName, std::ios::out | std::ios::trunc);
    if (!file)
        return;
    file.imbue(std::locale::classic());
    file << content;
}

void CarPaintProcessingBase::setSubDirectoryDebugOutput(CarPaintProcessingBase& target, const std::wstring& name) const
{
    // The target gets copies, so a later change of this object's switch or directory does not
    // reach it.
    target.debugEnabled = debugEnabled;
    target.debugDirectory = debugDirectory / vk::utf8Path(name);
    if (target.debugEnabled)
        createMissingDirectory(target.debugDirectory);
}

void CarPaintProcessingBase::writeDebugImage(const vk::Image<float>& image, const std::string& fileName,
                                             const boost::shared_ptr<const ymf::resource::ColorSpec>& colorSpec) const
{
    if (!debugEnabled || image.isEmpty())
        return;
    const std::wstring path = vk::widePath(debugDirectory / fileName);
    KELMIRO::utils::ImageHeader header;
    header.storeAsHalf = true;
    // A specification of 7 channels on a 3-channel image skips the conversion, because the
    // transform would need more values per pixel than the image holds.
    if (colorSpec && image.channels() >= colorSpec->channelCount()) {
        const auto transform = colorSpec->transformTo(*ymf::resource::colorSpecSRGB_E(), 0, 0);
        if (transform) {
            const std::size_t in = image.channels();
            const std::size_t out = transform->outputChannels();
            vk::Image<float> converted(image.width(), image.height(), image.depth(), out);
            // Pixels times channels gives the end of the source: 2 × 2 × 1 with 7 channels ends 28
            // floats after the start.
            const std::size_t pixels = image.width() * image.height() * image.depth();
            // Channels beyond the specification's are left out.
            transform->apply(image.data(), in, image.data() + pixels * in, converted.data(), out);
            fitting::utils::writeDebugDump([&] { KELMIRO::utils::saveOpenEXR(path, converted, header, true); });
            // Without this return the unconverted image would be written over the same path.
            return;
        }
    }
    fitting::utils::writeDebugDump([&] { KELMIRO::utils::saveOpenEXR(path, image, header, true); });
}

} // namespace KELMIRO::fitting::carpaint
