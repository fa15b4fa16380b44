/*
 * Translates header attributes between OpenEXR's typed classes and the variant in ImageHeader, and
 * sorts channel names into layers. Reading tries one type after another. Boxes, line order,
 * compression and channel lists have no place in the variant, so they become read-only text.
 * Writing goes by the type held in the variant and does not look at readOnly, so such text comes
 * out as a string attribute and not as its original type.
 */
#include "utils/ImageHeader.h"

#include <OpenEXR/ImfAttribute.h>
#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfChannelListAttribute.h>
#include <OpenEXR/ImfCompressionAttribute.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfLineOrderAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>

#include <algorithm>
#include <locale>
#include <sstream>

namespace KELMIRO::utils {

namespace {

// The classic locale changes a to z only, so the order of attribute names does not shift with the
// program's global locale.
char upper(char c)
{
    return std::toupper(c, std::locale::classic());
}

// Gives "minX minY maxX maxY", for example "0 0 1919 1079". The classic locale keeps a global one
// from adding digit grouping or a decimal comma.
template <class Box>
std::string boxText(const Box& box)
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << box.min.x << ' ' << box.min.y << ' ' << box.max.x << ' ' << box.max.y;
    return s.str();
}

// A value without a name is shown as its number: with the eight compression names, 8 becomes "8".
// The sign is tested before the cast, which would turn a negative value into a huge index.
std::string enumText(int value, const std::vector<const char*>& names)
{
    if (value >= 0 && static_cast<std::size_t>(value) < names.size())
        return names[static_cast<std::size_t>(value)];
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << value;
    return s.str();
}

// Null when the attribute holds another type. Otherwise the pointer leads into the attribute
// itself and is valid only as long as that lives.
template <class T>
const T* as(const Imf::Attribute& a)
{
    return dynamic_cast<const Imf::TypedAttribute<T>*>(&a) ? &static_cast<const Imf::TypedAttribute<T>&>(a).value()
                                                           : nullptr;
}

// The call operator is instantiated for each alternative of the variant, so a type added there
// also needs an OpenEXR typed attribute.
struct ToOpenEXR : boost::static_visitor<std::unique_ptr<Imf::Attribute>>
{
    template <class T>
    std::unique_ptr<Imf::Attribute> operator()(const T& v) const
    {
        return std::make_unique<Imf::TypedAttribute<T>>(v);
    }
};

} // namespace

// Names that differ only in case compare as equivalent, so a map with this order keeps one entry
// for "Owner" and "owner".
bool UpperCaseLess::operator()(const std::string& a, const std::string& b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return upper(x) < upper(y); });
}

bool attributeFromOpenEXR(const Imf::Attribute& a, ImageHeader::Attribute& out)
{
    // The new value is fully built before out is touched, so an exception while converting leaves
    // out as it was.
    auto set = [&out](auto value, bool readOnly) {
        decltype(out.value) converted(std::move(value));
        out.value.swap(converted);
        out.readOnly = readOnly;
        return true;
    };
    if (auto v = as<std::string>(a)) return set(*v, false);
    if (auto v = as<int>(a)) return set(*v, false);
    if (auto v = as<float>(a)) return set(*v, false);
    if (auto v = as<double>(a)) return set(*v, false);
    if (auto v = as<Imath::V2i>(a)) return set(*v, false);
    if (auto v = as<Imath::V2f>(a)) return set(*v, false);
    if (auto v = as<Imath::V3i>(a)) return set(*v, false);
    if (auto v = as<Imath::V3f>(a)) return set(*v, false);
    if (auto v = as<Imath::M33f>(a)) return set(*v, false);
    if (auto v = as<Imath::M44f>(a)) return set(*v, false);
    if (auto v = as<Imath::Box2i>(a)) return set(boxText(*v), true);
    if (auto v = as<Imath::Box2f>(a)) return set(boxText(*v), true);
    if (auto v = as<Imf::LineOrder>(a))
        return set(enumText(static_cast<int>(*v), {"INCREASING_Y", "DECREASING_Y", "RANDOM_Y"}), true);
    if (auto v = as<Imf::Compression>(a))
        return set(enumText(static_cast<int>(*v),
                            {"NO_COMPRESSION", "RLE_COMPRESSION", "ZIPS_COMPRESSION", "ZIP_COMPRESSION",
                             "PIZ_COMPRESSION", "PXR24_COMPRESSION", "B44_COMPRESSION", "B44A_COMPRESSION"}),
                   true);
    // OpenEXR iterates channels in name order, so R, G and B give "B" "G" "R", with a blank after
    // each.
    if (auto v = as<Imf::ChannelList>(a)) {
        std::string text;
        for (auto it = v->begin(); it != v->end(); ++it)
            text += std::string("\"") + it.name() + "\" ";
        return set(text, true);
    }
    // Here out has not been changed.
    return false;
}

std::unique_ptr<Imf::Attribute> attributeToOpenEXR(const ImageHeader::Attribute& attribute)
{
    const ToOpenEXR visitor;
    return boost::apply_visitor(visitor, attribute.value);
}

std::map<std::string, std::pair<unsigned, unsigned>> groupChannelLayers(const std::vector<std::string>& names)
{
    std::map<std::string, std::pair<unsigned, unsigned>> layers;
    bool dotted = false;
    unsigned colourRun = 0;
    for (unsigned i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const auto dot = name.rfind('.');
        std::string layer = name;
        // The last dot splits, so "a.b.R" belongs to layer "a.b". A name that starts with its only
        // dot, such as ".R", stays whole and does not count as dotted.
        if (dot != std::string::npos && dot != 0) {
            layer = name.substr(0, dot);
            dotted = true;
        }
        // True only while all earlier names were colour channels, so just the leading run is
        // counted: R, Z, G gives 1.
        if (i == colourRun) {
            char c = 0;
            if (name.size() == 1)
                c = name[0];
            else if (name.size() == 2 && name[0] == '.')
                c = name[1];
            if (c != 0 && std::string_view("RGBAYL").find(c) != std::string_view::npos)
                ++colourRun;
        }
        // The end moves up to the layer's latest channel, so the range also spans any foreign
        // channels in between.
        auto [it, inserted] = layers.try_emplace(layer, i, i + 1);
        if (!inserted)
            it->second.second = i + 1;
    }
    // Real layer names, no leading colour channel or an existing "color" entry leave the result
    // ungrouped.
    if (dotted || colourRun == 0 || layers.count("color"))
        return layers;
    // Entries that start inside the run are already covered by "color" and are left out below.
    std::map<std::string, std::pair<unsigned, unsigned>> grouped{{"color", {0u, colourRun}}};
    for (const auto& [name, range] : layers)
        if (range.first >= colourRun)
            grouped.insert({name, range});
    return grouped;
}

} // namespace KELMIRO::utils
