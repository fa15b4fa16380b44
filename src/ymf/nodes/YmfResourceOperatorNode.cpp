/*
 * Answers size and spectral questions about resource operators, and keeps the list of locations
 * that an operator reads. Arithmetic operators pass the question to their operands; lookup
 * operators pass it to the resources that their locations resolve to, and for sizes fall back on
 * the info of the top representation. Both combine sizes as a per-axis maximum, while one spectral
 * refusal decides the whole. The base class works out from these sizes whether an operator is
 * spatial, so a size that cannot be found makes it non-spatial.
 */
#include "ymf/nodes/YmfResourceOperatorNode.h"

#include "ymf/core/NodeNames.h"
#include "ymf/nodes/OperatorSemantic.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/TypedChildAccess.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/nodes/detail/MutableNode.h"
#include "ymf/nodes/detail/NodeTypeNames.h"
#include "ymf/nodes/detail/PixelSizes.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace ymf {

namespace {

const std::string operandsChildName = "Operands";
const std::string locationsName = "ResourceLocations";

using OperandEnumeration = YmfEnumerationNode<YmfResourceOperatorNode, YmfBaseNode>;

// An unknown size is an unsigned value with its top bit set, which turns negative here. 0 and
// 2147483647 count as known, 2147483648 and above do not.
bool knownPixels(std::uint32_t value)
{
    return static_cast<std::int32_t>(value) >= 0;
}

// Where the stored sizes of the operator's top representation live.
YmfRepresentationInfoNode* topRepresentationInfo(const YmfBaseNode* node)
{
    YmfRepresentationNode* top = node->getTopRepresentation();
    return top ? top->getRepresentationInfo() : nullptr;
}

void writeLocations(YmfBaseNode* node, const std::vector<std::string>& locations)
{
    node->writeStringList(locationsName, locations);
}

// "Tex12" gives "Tex" and "12" gives an empty text; digits inside a name, as in "A2b", are kept.
std::string stripTrailingDigits(const std::string& text)
{
    const std::size_t end = text.find_last_not_of("0123456789");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The base of the names of a first set of locations.
std::string newLocationBase(const YmfResourceOperatorNode& node)
{
    const int semantic = getSemantic(&node);
    if (semantic != semanticIndex(ResourceSemantic::None))
        return semanticDisplayPath(semantic, std::string());
    // Outside every representation there is no class to name the resource by.
    YmfRepresentationNode* top = node.getTopRepresentation();
    return top ? top->getTypeName() + "/NewResource" : std::string("NewResource");
}

} // namespace

// Needs more than one pixel and a physical area: 1 x 512 pixels pass, 1 x 1 do not. The pixel
// counts are widened before they are multiplied, since 65536 x 65536 would wrap to 0 in 32 bits.
bool YmfResourceOperatorNode::isSpatial() const
{
    PixelSize pixels;
    if (!pixelSize(pixels) ||
        static_cast<std::uint64_t>(pixels.first) * static_cast<std::uint64_t>(pixels.second) <= 1)
        return false;
    PhysicalSize physical;
    if (!physicalSize(physical))
        return false;
    // The product rules out a zero side. The sign is tested per side because two negative sides
    // would give a positive product; a NaN side fails these comparisons too.
    return physical.first * physical.second != 0.0 && physical.first >= 0.0 && physical.second >= 0.0;
}

// Shrinking cuts names from the end, growing appends, and an unchanged count answers true without
// writing, even in a read-only file. In an empty list one location is named by the base alone, and
// two become "base/1" and "base/2".
bool YmfResourceOperatorNode::setNumResourceLocations(std::uint64_t count)
{
    std::vector<std::string> locations;
    readResourceLocations(this, locations);
    if (count == locations.size())
        return true;
    if (count < locations.size()) {
        locations.resize(count);
    } else if (locations.empty()) {
        const std::string base = newLocationBase(*this);
        if (count == 1) {
            locations.push_back(base);
        } else {
            for (std::uint64_t i = 1; i <= count; ++i)
                locations.push_back(base + "/" + indexToString(i));
        }
    } else {
        // New names continue the first one without its digits. From {"Tex1"} to three, the stem
        // "Tex" is free and is taken as it is; for the next, "Tex" and "Tex1" are used, so
        // counting goes on to "Tex2".
        const std::string stem = stripTrailingDigits(locations.front());
        while (locations.size() < count) {
            std::string candidate = stem;
            for (std::uint64_t counter = 1; std::find(locations.begin(), locations.end(), candidate) != locations.end();
                 ++counter)
                candidate = stem + indexToString(counter);
            locations.push_back(candidate);
        }
    }
    // A read-only file refuses the write with its warning.
    const bool writable = !isReadOnly();
    writeLocations(this, locations);
    return writable;
}

YmfMetaDataNode* YmfResourceOperatorNode::getMetaData(bool create)
{
    return detail::typedChild<YmfMetaDataNode>(*this, detail::metaDataChildName, create);
}

YmfMetaDataNode* YmfResourceOperatorNode::findMetaData() const
{
    return detail::findTypedChild<YmfMetaDataNode>(*detail::mutableNode(this), detail::metaDataChildName);
}

// ---- arithmetic operator ------------------------------------------------------

resource::ResourceOperatorType YmfArithmeticResourceOperatorNode::operatorType() const
{
    std::wstring operation;
    if (!readWideString("Operation", operation) || operation.empty())
        return {};
    return resource::ResourceOperatorType(operation);
}

std::uint64_t YmfArithmeticResourceOperatorNode::numOperands() const
{
    auto* operands = detail::findTypedChild<OperandEnumeration>(*detail::mutableNode(this), operandsChildName);
    return operands ? operands->numChildren() : 0;
}

// Operands are children named by their index. Null for a missing child or one of another class,
// which makes the size and spectral methods below answer false.
YmfResourceOperatorNode* YmfArithmeticResourceOperatorNode::getOperand(std::uint64_t index) const
{
    auto* operands = detail::findTypedChild<OperandEnumeration>(*detail::mutableNode(this), operandsChildName);
    return operands ? dynamic_cast<YmfResourceOperatorNode*>(operands->getChild(indexToString(index))) : nullptr;
}

// Each axis has its own maximum: operands of 4 x 8 and 16 x 2 give 16 x 8, the size of neither.
// After a failure size may hold a partial result. Without operands the answer is true with 0 x 0,
// which isSpatial turns down.
bool YmfArithmeticResourceOperatorNode::pixelSize(PixelSize& size) const
{
    size = {0, 0};
    const std::uint64_t count = numOperands();
    for (std::uint64_t i = 0; i < count; ++i) {
        YmfResourceOperatorNode* operand = getOperand(i);
        PixelSize operandSize;
        if (!operand || !operand->pixelSize(operandSize))
            return false;
        size.first = std::max(size.first, operandSize.first);
        size.second = std::max(size.second, operandSize.second);
    }
    return true;
}

bool YmfArithmeticResourceOperatorNode::physicalSize(PhysicalSize& size) const
{
    size = {0.0, 0.0};
    const std::uint64_t count = numOperands();
    for (std::uint64_t i = 0; i < count; ++i) {
        YmfResourceOperatorNode* operand = getOperand(i);
        PhysicalSize operandSize;
        if (!operand || !operand->physicalSize(operandSize))
            return false;
        size.first = std::max(size.first, operandSize.first);
        size.second = std::max(size.second, operandSize.second);
    }
    return true;
}

bool YmfArithmeticResourceOperatorNode::isSpectral() const
{
    const std::uint64_t count = numOperands();
    // Without this the loop would find nothing to object to, and an operator without operands
    // would count as spectral.
    if (count == 0)
        return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        YmfResourceOperatorNode* operand = getOperand(i);
        if (!operand || !operand->isSpectral())
            return false;
    }
    return true;
}

bool YmfArithmeticResourceOperatorNode::canProvideSpectra(bool assumeYes) const
{
    const std::uint64_t count = numOperands();
    if (count == 0)
        return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        YmfResourceOperatorNode* operand = getOperand(i);
        if (!operand || !operand->canProvideSpectra(assumeYes))
            return false;
    }
    return true;
}

// ---- lookup operators ------------------------------------------------------------

bool YmfAbstractLookupOperatorNode::representationPixelSize(PixelSize& size) const
{
    YmfRepresentationInfoNode* info = topRepresentationInfo(this);
    if (!info)
        return false;
    // -1 marks a missing value and is put back after a failed read. Both axes must be there,
    // otherwise size is left as it was; a stored 0 is accepted.
    std::int32_t width = -1;
    std::int32_t height = -1;
    if (!info->readIntData("WidthPixel", &width, 1))
        width = -1;
    if (!info->readIntData("HeightPixel", &height, 1))
        height = -1;
    if (width < 0 || height < 0)
        return false;
    size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    return true;
}

bool YmfAbstractLookupOperatorNode::representationPhysicalSize(PhysicalSize& size) const
{
    YmfRepresentationInfoNode* info = topRepresentationInfo(this);
    if (!info)
        return false;
    float width = -1.0f;
    float height = -1.0f;
    if (!info->readFloatData("WidthMM", &width, 1))
        width = -1.0f;
    if (!info->readFloatData("HeightMM", &height, 1))
        height = -1.0f;
    // Written as a negation so that NaN, for which both comparisons are false, is refused as well.
    if (!(width >= 0.0f && height >= 0.0f))
        return false;
    size = {width, height};
    return true;
}

// Resources of 512 x 256 and 256 x 1024 pixels give 512 x 1024. A resource with one side unknown
// is passed over altogether, so its known side does not count. The representation's stored size is
// used only when no resource contributed.
bool YmfResourceLookupOperatorNode::pixelSize(PixelSize& size) const
{
    bool taken = false;
    PixelSize largest{0, 0};
    for (YmfResourceNode* source : resolveResourceLocations(this)) {
        // noLegacy is set because the fallback to the representation belongs after the loop; a
        // legacy value answered here would pass for the resource's own.
        const std::uint32_t width = source->widthPixels(detail::unknownPixels, true);
        const std::uint32_t height = source->heightPixels(detail::unknownPixels, true);
        if (!knownPixels(width) || !knownPixels(height))
            continue;
        largest.first = std::max(largest.first, width);
        largest.second = std::max(largest.second, height);
        taken = true;
    }
    if (!taken)
        return representationPixelSize(size);
    size = largest;
    return true;
}

bool YmfResourceLookupOperatorNode::physicalSize(PhysicalSize& size) const
{
    bool taken = false;
    PhysicalSize largest{0.0, 0.0};
    for (YmfResourceNode* source : resolveResourceLocations(this)) {
        const float width = source->widthMM(-1.0f, true);
        const float height = source->heightMM(-1.0f, true);
        if (!(width >= 0.0f && height >= 0.0f))
            continue;
        largest.first = std::max(largest.first, static_cast<double>(width));
        largest.second = std::max(largest.second, static_cast<double>(height));
        taken = true;
    }
    if (!taken)
        return representationPhysicalSize(size);
    size = largest;
    return true;
}

bool YmfResourceLookupOperatorNode::isSpectral() const
{
    if (numResourceLocations(this) == 0)
        return false;
    for (YmfResourceNode* source : resolveResourceLocations(this)) {
        if (!source->isSpectral())
            return false;
    }
    return true;
}

// With nothing resolved the answer is true, unlike that of an arithmetic operator without
// operands.
bool YmfResourceLookupOperatorNode::canProvideSpectra(bool assumeYes) const
{
    for (YmfResourceNode* source : resolveResourceLocations(this)) {
        if (!source->canProvideSpectra(assumeYes))
            return false;
    }
    return true;
}

// An empty selector means the location at index 0, and "[2]" the one at index 2. A negative index
// is turned away before the cast, which would make it a huge unsigned number.
YmfResourceNode* YmfResourceLookupOperatorNode::lookup(const std::string& selector) const
{
    if (selector.empty())
        return resolveResourceLocation(this, 0);
    int index = -1;
    if (std::sscanf(selector.c_str(), "[%d]", &index) != 1 || index < 0)
        return nullptr;
    return resolveResourceLocation(this, static_cast<std::uint64_t>(index));
}

} // namespace ymf
