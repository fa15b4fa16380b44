/*
 * Carries an image's header data through OpenEXR reading and writing. When a header is held, the
 * reader sorts the file's attributes into dedicated fields or a general map, lets the base reader
 * decode the image, and then asks it for channel names and colour data. The writer goes the other
 * way: it picks the channel names, adds attributes to the file header and leaves the output to the
 * base writer. Without a header both pass straight to their base class.
 */
#include "utils/ImageWithHeaderOpenEXR.h"

#include "vk/image/ImageBase.h"

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfAttribute.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfVecAttribute.h>

#include <iostream>
#include <stdexcept>

namespace KELMIRO::utils {

namespace {

// Two names are equal when neither sorts before the other, the same rule a map ordered by
// UpperCaseLess applies to its keys.
bool sameName(const std::string& a, const std::string& b)
{
    const UpperCaseLess less;
    return !less(a, b) && !less(b, a);
}

} // namespace

// Switching on while already on also starts again from a default header. A pointer obtained from
// header() must not be used after a call.
void ImageWithHeaderReaderOpenEXR::setReadHeader(bool on)
{
    if (on)
        imageHeader.emplace();
    else
        imageHeader.reset();
}

std::unique_ptr<vk::ImageBase> ImageWithHeaderReaderOpenEXR::readInput(Imf::InputFile& file)
{
    if (!imageHeader)
        return vk::ImageReaderOpenEXR::readInput(file);
    ImageHeader& h = *imageHeader;
    const Imf::Header& fileHeader = file.header();

    h.attributes.clear();
    for (auto it = fileHeader.begin(); it != fileHeader.end(); ++it) {
        const std::string name = it.name();
        const Imf::Attribute& attribute = it.attribute();
        // The casts give null for another attribute type, so an xDensity stored as an integer
        // falls through to the general map.
        const auto* density = dynamic_cast<const Imf::FloatAttribute*>(&attribute);
        const auto* neutral = dynamic_cast<const Imf::V2fAttribute*>(&attribute);
        if (density && sameName(name, "xDensity")) {
            // xDensity is in pixels per inch and the size in millimetres: 254 gives 0.1 mm, and
            // with a pixel aspect ratio of 2 the height becomes 0.05 mm.
            h.pixelSize.x = 25.4f / density->value();
            h.pixelSize.y = h.pixelSize.x / fileHeader.pixelAspectRatio();
            h.hasPixelSize = true;
        } else if (neutral && sameName(name, "adoptedNeutral")) {
            h.adoptedNeutral = neutral->value();
            h.hasAdoptedNeutral = true;
        } else if (sameName(name, "chromaticities")) {
            // Taken from the base reader's primaries and white point below.
        } else if (ImageHeader::Attribute converted; attributeFromOpenEXR(attribute, converted)) {
            // The map ignores case: a later spelling replaces the value only.
            if (auto found = h.attributes.find(name); found != h.attributes.end())
                found->second = std::move(converted);
            else
                h.attributes.emplace(name, std::move(converted));
        } else {
            std::cout << "Unknown attribute type: " << attribute.typeName() << '\n';
        }
    }
    // A single channel of another type clears the flag for good; without channels it stays true.
    h.storeAsHalf = true;
    for (auto it = fileHeader.channels().begin(); it != fileHeader.channels().end(); ++it)
        h.storeAsHalf = h.storeAsHalf && it.channel().type == Imf::HALF;

    // Has to run before the getters below, which report what the base reader found.
    std::unique_ptr<vk::ImageBase> result = vk::ImageReaderOpenEXR::readInput(file);

    h.channelNames = getChannelNames();
    h.layers = groupChannelLayers(h.channelNames);
    const auto primaries = getPrimaries();
    const auto white = getWhitePoint();
    // The four points are stored as red, green, blue, white, the order the writer passes them on
    // in.
    if (primaries && white) {
        h.chromaticities[0] = primaries->red;
        h.chromaticities[1] = primaries->green;
        h.chromaticities[2] = primaries->blue;
        h.chromaticities[3] = *white;
        h.hasChromaticities = true;
    }
    h.noColorLayer = h.layers.count("color") == 0;
    return result;
}

bool ImageWithHeaderWriterOpenEXR::writeOutput(Imf::OStream& stream, Imf::Header& header, const vk::ImageBase& image,
                                               const std::vector<std::string>& channelNames)
{
    if (!imageHeader)
        return vk::ImageWriterOpenEXR::writeOutput(stream, header, image, channelNames);
    const ImageHeader& h = *imageHeader;
    std::vector<std::string> names = channelNames;
    // A count that does not match throws before the try block, so it reaches the caller as an
    // exception and not as a false result.
    if (h.channelNames.empty())
        names = getDefaultChannelNames(image.channels(), !h.noColorLayer);
    else if (h.channelNames.size() != image.channels())
        throw std::runtime_error("number of channels and names not identical");
    else
        names = h.channelNames;

    try {
        // What the base writer already put into the header (windows,
        // compression, line order and the like) stays as it is.
        for (const auto& [name, attribute] : h.attributes)
            if (header.find(name) == header.end() && !attribute.readOnly)
                header.insert(name, *attributeToOpenEXR(attribute));
        if (h.hasPixelSize) {
            // Reverses the reader's sums: 0.1 by 0.05 mm gives an aspect ratio of 2 and a density
            // of 254.
            header.pixelAspectRatio() = h.pixelSize.x / h.pixelSize.y;
            Imf::addXDensity(header, 25.4f / h.pixelSize.x);
        }
        if (h.hasChromaticities)
            Imf::addChromaticities(header, Imf::Chromaticities(h.chromaticities[0], h.chromaticities[1],
                                                               h.chromaticities[2], h.chromaticities[3]));
        if (h.hasAdoptedNeutral)
            Imf::addAdoptedNeutral(header, h.adoptedNeutral);
    } catch (const Iex::BaseExc& e) {
        // An attribute OpenEXR refuses (an empty name, say) fails the write.
        error = e.what();
        // Returns before the base writer is called, so no image data is written for a refused
        // header.
        return false;
    }
    return vk::ImageWriterOpenEXR::writeOutput(stream, header, image, names);
}

} // namespace KELMIRO::utils
