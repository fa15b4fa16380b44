#pragma once

#include "utils/FreeImageBitmap.h"
#include "utils/FreeImageReading.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace KELMIRO::utils::testing {

// Fixture files of the FreeImage tests, made in a temporary folder.
class FreeImageFiles
{
public:
    std::wstring path(const std::string& name) const { return vk::widePath(folder.path() / name); }
    std::string narrowPath(const std::string& name) const { return (folder.path() / name).string(); }

    // Saves with FreeImage itself; returns the path, or an empty one when
    // FreeImage cannot save it.
    std::wstring save(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::string& name, int flags = 0) const
    {
        return FreeImage_Save(format, bitmap, narrowPath(name).c_str(), flags) ? path(name) : std::wstring();
    }

    std::string bytes(const std::string& name) const
    {
        std::ifstream in(narrowPath(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::wstring write(const std::string& name, const std::string& content) const
    {
        std::ofstream(narrowPath(name), std::ios::binary) << content;
        return path(name);
    }

    FreeImageBitmap load(const std::string& name) const
    {
        const std::string file = narrowPath(name);
        return FreeImageBitmap(FreeImage_Load(FreeImage_GetFileType(file.c_str()), file.c_str()));
    }

private:
    vk::testing::TemporaryFolder folder;
};

// Reads a file as the importers read texture maps and checks its extent and
// channel count; a refusal fails with its reason.
inline ::testing::AssertionResult readsAsTexture(const std::wstring& path, vk::Image<float>& image,
                                                 std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                                                 bool dropAlpha = false)
{
    std::string refusal;
    if (!readImageIntoImageBase(path, image, dropAlpha, nullptr, &refusal))
        return ::testing::AssertionFailure() << "refused: " << refusal;
    if (image.width() != width || image.height() != height || image.channels() != channels)
        return ::testing::AssertionFailure() << "read as " << image.width() << " x " << image.height() << " x "
                                             << image.channels() << ", not " << width << " x " << height << " x "
                                             << channels;
    return ::testing::AssertionSuccess();
}

} // namespace KELMIRO::utils::testing
