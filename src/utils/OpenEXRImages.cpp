#include "utils/OpenEXRImages.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>

#include <filesystem>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace KELMIRO::utils {

namespace {

std::string narrowPath(const std::wstring& path)
{
    return std::filesystem::path(path).string();
}

// Width, height or channel count from a file, before anything is allocated.
std::uint64_t checkedProduct(std::uint64_t a, std::uint64_t b, const std::string& path)
{
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        throw std::runtime_error("OpenEXR image too large: \"" + path + "\"");
    return a * b;
}

std::vector<std::string> defaultChannelNames(std::uint64_t count, bool colour)
{
    if (colour && count == 1) return {"Y"};
    if (colour && count == 3) return {"R", "G", "B"};
    if (colour && count == 4) return {"R", "G", "B", "A"};
    std::vector<std::string> names;
    for (std::uint64_t c = 0; c < count; ++c)
        names.push_back(std::string(1, 'C').append(std::to_string(c)));
    return names;
}

void readHeader(const Imf::Header& file, const std::vector<std::string>& names, ImageHeader& header)
{
    const UpperCaseLess less;
    auto equal = [&less](const std::string& a, const std::string& b) { return !less(a, b) && !less(b, a); };
    header.attributes.clear();
    for (auto it = file.begin(); it != file.end(); ++it) {
        const std::string name = it.name();
        const Imf::Attribute& attribute = it.attribute();
        if (auto density = dynamic_cast<const Imf::FloatAttribute*>(&attribute); density && equal(name, "xDensity")) {
            header.pixelSize.x = 25.4f / density->value();
            header.pixelSize.y = header.pixelSize.x / file.pixelAspectRatio();
            header.hasPixelSize = true;
        } else if (auto neutral = dynamic_cast<const Imf::V2fAttribute*>(&attribute);
                   neutral && equal(name, "adoptedNeutral")) {
            header.adoptedNeutral = neutral->value();
            header.hasAdoptedNeutral = true;
        } else if (auto chroma = dynamic_cast<const Imf::ChromaticitiesAttribute*>(&attribute);
                   equal(name, "chromaticities")) {
            if (chroma) {
                const Imf::Chromaticities& c = chroma->value();
                header.chromaticities[0] = c.red;
                header.chromaticities[1] = c.green;
                header.chromaticities[2] = c.blue;
                header.chromaticities[3] = c.white;
                header.hasChromaticities = true;
            }
        } else if (ImageHeader::Attribute converted; attributeFromOpenEXR(attribute, converted)) {
            auto found = header.attributes.find(name);
            if (found != header.attributes.end())
                found->second = converted;
            else
                header.attributes.emplace(name, converted);
        } else {
            std::cout << "Unknown attribute type: " << attribute.typeName() << '\n';
        }
    }
    header.storeAsHalf = true;
    for (auto it = file.channels().begin(); it != file.channels().end(); ++it)
        header.storeAsHalf = header.storeAsHalf && it.channel().type == Imf::HALF;
    header.channelNames = names;
    header.layers = groupChannelLayers(names);
    header.noColorLayer = header.layers.count("color") == 0;
}

template <class T>
bool writeTyped(const std::string& path, const vk::Image<T>& image, Imf::PixelType type, const ImageHeader& header,
                bool compress)
{
    if (image.width() > std::numeric_limits<int>::max() || image.height() > std::numeric_limits<int>::max()
        || image.width() == 0 || image.height() == 0)
        return false;
    Imf::Header h(static_cast<int>(image.width()), static_cast<int>(image.height()));
    h.compression() = compress ? Imf::ZIP_COMPRESSION : Imf::NO_COMPRESSION;
    std::vector<std::string> names = header.channelNames.empty()
                                         ? defaultChannelNames(image.channels(), !header.noColorLayer)
                                         : header.channelNames;
    if (names.size() != image.channels())
        throw std::runtime_error("number of channels and names not identical");
    Imf::FrameBuffer frame;
    const std::size_t xStride = sizeof(T) * image.channels();
    for (std::size_t c = 0; c < names.size(); ++c) {
        h.channels().insert(names[c], Imf::Channel(type));
        frame.insert(names[c], Imf::Slice(type, const_cast<char*>(reinterpret_cast<const char*>(image.data() + c)),
                                          xStride, xStride * image.width()));
    }
    for (const auto& [name, attribute] : header.attributes)
        if (h.find(name) == h.end() && !attribute.readOnly)
            h.insert(name, *attributeToOpenEXR(attribute));
    if (header.hasPixelSize) {
        h.pixelAspectRatio() = header.pixelSize.x / header.pixelSize.y;
        Imf::addXDensity(h, 25.4f / header.pixelSize.x);
    }
    if (header.hasChromaticities)
        Imf::addChromaticities(h, Imf::Chromaticities(header.chromaticities[0], header.chromaticities[1],
                                                      header.chromaticities[2], header.chromaticities[3]));
    if (header.hasAdoptedNeutral)
        Imf::addAdoptedNeutral(h, header.adoptedNeutral);
    try {
        Imf::OutputFile file(path.c_str(), h);
        file.setFrameBuffer(frame);
        file.writePixels(static_cast<int>(image.height()));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

bool loadOpenEXR(const std::wstring& widePath, vk::Image<float>& target, ImageHeader* header)
{
    const std::string path = narrowPath(widePath);
    try {
        Imf::InputFile file(path.c_str());
        const Imath::Box2i window = file.header().dataWindow();
        const std::int64_t w = std::int64_t(window.max.x) - window.min.x + 1;
        const std::int64_t h = std::int64_t(window.max.y) - window.min.y + 1;
        if (w <= 0 || h <= 0)
            throw std::runtime_error("empty data window");
        std::vector<std::string> names;
        for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it)
            names.push_back(it.name());
        const std::uint64_t elements = checkedProduct(
            checkedProduct(std::uint64_t(w), std::uint64_t(h), path), std::max<std::uint64_t>(names.size(), 1), path);
        checkedProduct(elements, sizeof(float), path);
        vk::Image<float> image(std::uint64_t(w), std::uint64_t(h), 1, names.size());
        Imf::FrameBuffer frame;
        const std::size_t xStride = sizeof(float) * names.size();
        char* origin = reinterpret_cast<char*>(image.data())
                       - (std::ptrdiff_t(window.min.x) + std::ptrdiff_t(window.min.y) * w) * std::ptrdiff_t(xStride);
        for (std::size_t c = 0; c < names.size(); ++c)
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, origin + c * sizeof(float), xStride, xStride * w));
        file.setFrameBuffer(frame);
        if (!names.empty())
            file.readPixels(window.min.y, window.max.y);
        if (header)
            readHeader(file.header(), names, *header);
        target.swap(image);
        return true;
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot read OpenEXR file \"" + path + "\": " + e.what());
    }
}

bool saveOpenEXR(const std::wstring& path, const vk::Image<float>& image, const ImageHeader& header, bool compress)
{
    if (!header.storeAsHalf)
        return writeOpenEXR(path, image, header, compress);
    vk::Image<vk::half> halves(image.dimensions());
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        halves.data()[i] = vk::half(image.data()[i]);
    return writeOpenEXR(path, halves, header, compress);
}

bool writeOpenEXR(const std::wstring& widePath, const vk::ImageBase& image, const ImageHeader& header, bool compress)
{
    if (image.depth() > 1)
        throw std::runtime_error("Saving 3D textures using OpenEXR is not supported yet");
    const std::string path = narrowPath(widePath);
    if (auto f = dynamic_cast<const vk::Image<float>*>(&image))
        return writeTyped(path, *f, Imf::FLOAT, header, compress);
    if (auto h = dynamic_cast<const vk::Image<vk::half>*>(&image))
        return writeTyped(path, *h, Imf::HALF, header, compress);
    return false;
}

} // namespace KELMIRO::utils
