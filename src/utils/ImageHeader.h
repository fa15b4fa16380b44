#pragma once

#include <Imath/ImathMatrix.h>
#include <OpenEXR/ImfForward.h>
#include <Imath/ImathVec.h>
#include <boost/variant.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>


namespace KELMIRO::utils {

// Case-insensitive ordering (upper case, classic locale) for attribute names.
struct UpperCaseLess
{
    bool operator()(const std::string& a, const std::string& b) const;
};

// What an OpenEXR header says about an image, kept so that a read, processed
// and rewritten image keeps it.
struct ImageHeader
{
    struct Attribute
    {
        boost::variant<std::string, int, float, double, Imath::V2i, Imath::V2f, Imath::V3i, Imath::V3f,
                       Imath::M33f, Imath::M44f>
            value;
        bool readOnly = false;
    };

    bool storeAsHalf = false;
    bool noColorLayer = false;
    std::map<std::string, Attribute, UpperCaseLess> attributes;
    Imath::V2f pixelSize{0.0f, 0.0f};
    bool hasPixelSize = false;
    Imath::V2f chromaticities[4] = {{0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, {0.3127f, 0.3290f}};
    bool hasChromaticities = false;
    Imath::V2f adoptedNeutral{0.0f, 0.0f};
    bool hasAdoptedNeutral = false;
    std::vector<std::string> channelNames;
    std::map<std::string, std::pair<unsigned, unsigned>> layers;
};

// False when the attribute's type has no representation in ImageHeader::Attribute.
bool attributeFromOpenEXR(const Imf::Attribute& attribute, ImageHeader::Attribute& out);
std::unique_ptr<Imf::Attribute> attributeToOpenEXR(const ImageHeader::Attribute& attribute);
std::map<std::string, std::pair<unsigned, unsigned>> groupChannelLayers(const std::vector<std::string>& names);

} // namespace KELMIRO::utils
