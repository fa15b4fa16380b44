#pragma once

#include <boost/shared_ptr.hpp>

#include <filesystem>
#include <string>

#include "vk/image/Image.h"

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::fitting::carpaint {

// Debug output shared by the car-paint processing objects: one switch and one
// directory. Nothing touches the file system unless the switch is on.
class CarPaintProcessingBase
{
public:
    // Creates the directory (last level only) when enabled and missing;
    // file-system errors pass through.
    void setDebugOutput(bool enabled, const std::wstring& directory);

    // Replaces debugDirectory / fileName with the content; a file that cannot
    // be opened is skipped, debug output must never stop processing.
    void writeTextFile(const std::string& content, const std::string& fileName) const;

    // Hands this object's switch to `target`, writing into the subdirectory
    // `name` of this object's directory.
    void setSubDirectoryDebugOutput(CarPaintProcessingBase& target, const std::wstring& name) const;

    // A half-float OpenEXR file of the image; with a colour specification of
    // at most the image's channel count the pixels are converted to "sRGB,E"
    // first, so the files open in any viewer.
    void writeDebugImage(const vk::Image<float>& image, const std::string& fileName,
                         const boost::shared_ptr<const ymf::resource::ColorSpec>& colorSpec = {}) const;

    bool isDebugEnabled() const noexcept { return debugEnabled; }
    const std::filesystem::path& getDebugDirectory() const noexcept { return debugDirectory; }

protected:
    bool debugEnabled = false;
    std::filesystem::path debugDirectory;
};

} // namespace KELMIRO::fitting::carpaint
