/*
 * Answers size, colour and image queries for resources that contain other resources. A collection
 * looks for its sizes on itself and then on the resources around it, without asking its children.
 * An enumeration delegates to its elements through getElement: colours, spectra and single values
 * need a fitting number of children, rank and dimension come from element 0, and an image level
 * selects the element with that index. Its sizes can also come from element 0 and, in old files,
 * from a representation info before the caller's default is used.
 */
#include "ymf/nodes/YmfResourceContainerNodes.h"

#include "utils/Texture.h"
#include "vk/image/Image.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/YmfDataNodes.h"

#include <algorithm>
#include <limits>

namespace ymf {

// ---- collection ----------------------------------------------------------------------

std::uint32_t YmfResourceCollectionNode::widthPixels(std::uint32_t defaultValue, bool) const
{
    std::uint32_t size = 0;
    // The walk climbs from this node through its parents while they are resources, so a collection
    // without the dataset inherits it. The unnamed flag has no effect here, as old-file data is
    // not consulted.
    return findPixelSizeByWalk("WidthPixel", size) ? size : defaultValue;
}

std::uint32_t YmfResourceCollectionNode::heightPixels(std::uint32_t defaultValue, bool) const
{
    std::uint32_t size = 0;
    return findPixelSizeByWalk("HeightPixel", size) ? size : defaultValue;
}

float YmfResourceCollectionNode::widthMM(float defaultValue, bool) const
{
    float size = 0.0f;
    return findSizeMMByWalk(this, "WidthMM", size) ? size : defaultValue;
}

float YmfResourceCollectionNode::heightMM(float defaultValue, bool) const
{
    float size = 0.0f;
    return findSizeMMByWalk(this, "HeightMM", size) ? size : defaultValue;
}

// ---- enumeration ---------------------------------------------------------------------

YmfResourceNode* YmfResourceEnumerationNode::getElement(std::uint64_t index) const
{
    // Elements are children whose name is the index as text. A child that is not a resource gives
    // null, so callers check the result.
    return dynamic_cast<YmfResourceNode*>(const_cast<YmfResourceEnumerationNode*>(this)->getChild(indexToString(index)));
}

std::uint32_t YmfResourceEnumerationNode::pixelSize(const std::string& datasetName, const wchar_t* axisName,
                                                    std::uint32_t defaultValue, bool noLegacy) const
{
    std::uint32_t size = 0;
    if (findPixelSizeByWalk(datasetName, size))
        return size;
    // Element 0 stands for the whole enumeration. Its layout axis goes before its stored size:
    // data of shape {4, 6, 3} laid out as V, U, "R,G,B" gives a width of 6 even if the element
    // stores 42.
    if (const auto* first = dynamic_cast<const YmfDataNode*>(getElement(0))) {
        if (first->axisSizeByName(axisName, size))
            return size;
        // Only the element's own dataset is read, because the walk above has already covered this
        // node and the resources around it.
        std::int32_t own = 0;
        if (first->readIntData(datasetName, &own, 1))
            return static_cast<std::uint32_t>(own);
    }
    if (legacyInfoPixels(noLegacy, datasetName, defaultValue, size))
        return size;
    return defaultValue;
}

float YmfResourceEnumerationNode::sizeMM(const std::string& datasetName, float defaultValue, bool noLegacy) const
{
    float size = 0.0f;
    // The order differs from pixelSize: element 0 comes before the enclosing resources here. With
    // 10 stored on the enumeration, 15 on element 0 and 20 on the enclosing collection, the answer
    // is 10, then 15, then 20 as the nearer ones are missing.
    if (readFloatData(datasetName, &size, 1))
        return size;
    if (const auto* first = dynamic_cast<const YmfDataNode*>(getElement(0)); first && first->readFloatData(datasetName, &size, 1))
        return size;
    // The walk starts at the parent since this node's own dataset was tried first. A parent that
    // is not a resource ends the search.
    if (const auto* parentResource = dynamic_cast<const YmfResourceNode*>(getParent());
        parentResource && findSizeMMByWalk(parentResource, datasetName, size))
        return size;
    if (legacyInfoMM(noLegacy, datasetName, defaultValue, size))
        return size;
    return defaultValue;
}

std::uint32_t YmfResourceEnumerationNode::widthPixels(std::uint32_t defaultValue, bool noLegacy) const
{
    return pixelSize("WidthPixel", L"U", defaultValue, noLegacy);
}

std::uint32_t YmfResourceEnumerationNode::heightPixels(std::uint32_t defaultValue, bool noLegacy) const
{
    return pixelSize("HeightPixel", L"V", defaultValue, noLegacy);
}

float YmfResourceEnumerationNode::widthMM(float defaultValue, bool noLegacy) const
{
    return sizeMM("WidthMM", defaultValue, noLegacy);
}

float YmfResourceEnumerationNode::heightMM(float defaultValue, bool noLegacy) const
{
    return sizeMM("HeightMM", defaultValue, noLegacy);
}

bool YmfResourceEnumerationNode::readUniformColor(float values[3]) const
{
    const std::uint64_t count = numChildren();
    if (count == 1) {
        const YmfResourceNode* only = getElement(0);
        return only != nullptr && only->readUniformColor(values);
    }
    if (count != 3)
        return false;
    // The scalars are gathered locally so that a failure at element 1 or 2 leaves the caller's
    // array untouched.
    float read[3] = {0.0f, 0.0f, 0.0f};
    for (std::uint64_t i = 0; i < 3; ++i) {
        const YmfResourceNode* element = getElement(i);
        if (element == nullptr || !element->readScalar(&read[i]))
            return false;
    }
    std::copy(read, read + 3, values);
    return true;
}

bool YmfResourceEnumerationNode::readSpectrum(std::vector<float>& wavelengths, std::vector<float>& values) const
{
    // With several elements none can speak for the whole, so anything but exactly one child reads
    // as no spectrum.
    const YmfResourceNode* only = numChildren() == 1 ? getElement(0) : nullptr;
    return only != nullptr && only->readSpectrum(wavelengths, values);
}

bool YmfResourceEnumerationNode::isSpectral() const
{
    const YmfResourceNode* only = numChildren() == 1 ? getElement(0) : nullptr;
    return only != nullptr && only->isSpectral();
}

int YmfResourceEnumerationNode::dataRank() const
{
    const YmfResourceNode* first = getElement(0);
    return first != nullptr ? first->dataRank() : 0;
}

std::uint64_t YmfResourceEnumerationNode::dimension(int index) const
{
    const YmfResourceNode* first = getElement(0);
    return first != nullptr ? first->dimension(index) : 0;
}

bool YmfResourceEnumerationNode::readImage(vk::Image<float>& image, int level, bool foldExtraAxes) const
{
    if (level < 0 || static_cast<std::uint64_t>(level) >= numChildren())
        return false;
    const YmfResourceNode* element = getElement(static_cast<std::uint64_t>(level));
    // The level has been used up in choosing the element, which is therefore asked for its own
    // level 0.
    return element != nullptr && element->readImage(image, 0, foldExtraAxes);
}

bool YmfResourceEnumerationNode::readScalar(float* value) const
{
    const YmfResourceNode* only = numChildren() == 1 ? getElement(0) : nullptr;
    return only != nullptr && only->readScalar(value);
}

bool YmfResourceEnumerationNode::readValues(std::vector<float>& values) const
{
    const YmfResourceNode* only = numChildren() == 1 ? getElement(0) : nullptr;
    return only != nullptr && only->readValues(values);
}

bool YmfResourceEnumerationNode::readTextures(std::vector<KELMIRO::utils::Texture<float>>& textures,
                                              bool foldExtraAxes) const
{
    // Earlier contents are dropped even if reading fails later. An enumeration without elements
    // succeeds with an empty list.
    textures.clear();
    const std::uint64_t count = numChildren();
    for (std::uint64_t i = 0; i < count; ++i) {
        vk::Image<float> image;
        // The limit is tested first so that the index is converted to int only when it fits.
        if (i > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
            !readImage(image, static_cast<int>(i), foldExtraAxes))
            return false;
        textures.emplace_back(std::move(image));
    }
    return true;
}

bool YmfResourceEnumerationNode::isStoredAsHalf() const
{
    // Separates "no element objected" from "there was no element": without a resource child the
    // answer is false.
    bool any = false;
    auto* self = const_cast<YmfResourceEnumerationNode*>(this);
    for (const std::string& name : childNames()) {
        if (const auto* element = dynamic_cast<const YmfResourceNode*>(self->getChild(name))) {
            if (!element->isStoredAsHalf())
                return false;
            any = true;
        }
    }
    return any;
}

} // namespace ymf
