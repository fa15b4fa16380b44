// What a resource operator reads from and writes into the resources behind
// its locations: colour specification, layout, type, texture origin,
// physical size, wavelengths, half storage and the image levels.

#include "ymf/nodes/YmfResourceOperatorNode.h"

#include "utils/Texture.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceNode.h"

namespace ymf {

namespace {

using Texture = KELMIRO::utils::Texture<float>;


// The resources of the locations inside the one container of the kind; an
// empty location names the container itself.
std::vector<YmfResourceNode*> writeTargets(const YmfBaseNode* node, const resource::ResourceCollectionKind& kind)
{
    std::vector<YmfResourceNode*> targets;
    // Each setter below loops over this result, so a missing container gives an empty list and the
    // setter changes nothing.
    YmfResourceCollectionNode* container = findResourceContainer(node, kind);
    if (!container)
        return targets;
    std::vector<std::string> locations;
    // The raw location texts are resolved against this one container, not from the operator as the
    // readers do. A location that resolves only elsewhere is therefore dropped: with "Data", ""
    // and "FileData", where only "Data" lies in the container, the targets are "Data" and the
    // container itself.
    readResourceLocations(node, locations);
    for (const std::string& location : locations) {
        // Unresolved locations leave no gap, so a position in the result need not equal the
        // position in the location list.
        if (YmfResourceNode* target = getResourceNodeByPath(container, location))
            targets.push_back(target);
    }
    return targets;
}

// Channels [first, first + count) of every pixel of the level.
Texture channelGroup(const Texture& level, std::uint64_t first, std::uint64_t count)
{
    Texture group(level.width(), level.height(), level.depth(), count);
    const std::uint64_t pixels = level.width() * level.height() * level.depth();
    const std::uint64_t channels = level.channels();
    const float* source = level.data();
    float* destination = group.data();
    // The channels of a pixel lie side by side. With 6 channels, first = 2 and count = 2, pixel 1
    // reads elements 8 and 9 and writes elements 2 and 3. first + count must not exceed the
    // level's channel count; writeSourceImages checks this for every level before it splits.
    for (std::uint64_t p = 0; p < pixels; ++p) {
        for (std::uint64_t c = 0; c < count; ++c)
            destination[p * count + c] = source[p * channels + first + c];
    }
    return group;
}

bool writeLevelsAt(YmfResourceCollectionNode* container, const std::string& location,
                   const std::vector<Texture>& levels, const std::vector<int>& axisOrder,
                   const std::vector<std::uint64_t>& axisExtents)
{
    // The last argument asks for the node to be created when it is absent. A null result and a
    // failed write both reach the caller as false.
    YmfMipMapNode* mipMap = getMipMapNodeAtPath(container, location, true);
    return mipMap != nullptr && mipMap->writeImagesWithAxes(levels, axisOrder, axisExtents, false);
}

} // namespace

bool YmfResourceOperatorNode::areSourcesStoredAsHalf() const
{
    const std::vector<YmfResourceNode*> sources = resolveResourceLocations(this);
    // Without this exit the loop would run zero times and an operator without sources would be
    // reported as half.
    if (sources.empty())
        return false;
    for (YmfResourceNode* source : sources) {
        if (!source->isStoredAsHalf())
            return false;
    }
    return true;
}

YmfColorSpecNode* YmfResourceOperatorNode::getSourceColorSpec() const
{
    // Location order decides: the first source that yields a specification wins and the later ones
    // are not asked.
    for (YmfResourceNode* source : resolveResourceLocations(this)) {
        if (YmfColorSpecNode* colorSpec = source->getColorSpec(true))
            return colorSpec;
    }
    // The operator may have no top representation, and that one may have no info, so both steps
    // are guarded before the legacy lookup.
    YmfRepresentationNode* top = getTopRepresentation();
    YmfRepresentationInfoNode* info = top ? top->getRepresentationInfo() : nullptr;
    return info ? YmfResourceNode::findLegacyColorSpec(info) : nullptr;
}

bool YmfResourceOperatorNode::getSourceLayout(std::vector<std::wstring>& layout) const
{
    for (YmfResourceNode* source : resolveResourceLocations(this)) {
        // A local list keeps the caller's layout untouched by a source that fails; it is replaced
        // only once a source has answered.
        std::vector<std::wstring> names;
        if (source->getLayout(names, false)) {
            layout = std::move(names);
            return true;
        }
    }
    YmfMetaDataNode* metaData = findMetaData();
    return metaData != nullptr && metaData->readWideStringList("Dimensions", layout);
}

bool YmfResourceOperatorNode::getSourceWavelengths(std::vector<float>& wavelengths) const
{
    // The search works on the location texts because findSpectrumNode takes the text itself, not a
    // resolved resource.
    std::vector<std::string> locations;
    readResourceLocations(this, locations);
    for (const std::string& location : locations) {
        if (location.empty())
            continue;
        YmfSpectrumNode* spectrum = findSpectrumNode(this, location);
        // A spectrum whose wavelengths cannot be read does not end the search; the next location
        // is tried.
        if (spectrum && spectrum->readWavelengths(wavelengths))
            return true;
    }
    return false;
}

TextureOrigin YmfResourceOperatorNode::getSourceTextureOrigin(const TextureOrigin& defaultOrigin,
                                                             std::uint64_t sourceIndex) const
{
    // Only the source at sourceIndex is asked. An index without a source is no error and goes on
    // to the fallbacks.
    if (YmfResourceNode* source = resolveResourceLocation(this, sourceIndex)) {
        // The empty origin passed as default marks "nothing found". Passing defaultOrigin here
        // would hide that case and the handedness below would never be consulted.
        const TextureOrigin origin = source->getTextureOrigin(TextureOrigin(), true);
        if (!origin.empty())
            return origin;
    }
    // Files of format major version 0 kept the origin as the processing
    // record's handedness.
    if (getFile() == nullptr || getFile()->readVersionMajor() > 0)
        return defaultOrigin;
    YmfRepresentationNode* top = getTopRepresentation();
    YmfProcessingInfoNode* processing = top ? top->getProcessingInfo() : nullptr;
    if (!processing || !processing->hasDataset("RightHanded"))
        return defaultOrigin;
    std::int32_t rightHanded = 0;
    const bool read = processing->readIntData("RightHanded", &rightHanded, 1);
    // The condition covers both tests, so a failed read gives TOP_LEFT just as a stored 0 does;
    // defaultOrigin is used only when the record or its dataset is absent.
    return read && rightHanded != 0 ? TextureOrigin::BOTTOM_LEFT : TextureOrigin::TOP_LEFT;
}

resource::ResourceType YmfResourceOperatorNode::getSourceType(const resource::ResourceType& defaultType) const
{
    for (YmfResourceNode* source : resolveResourceLocations(this)) {
        // An empty type serves as the "nothing found" mark, so that a source without a type lets
        // the next one answer.
        const resource::ResourceType type = source->getType(resource::ResourceType(), true);
        if (!type.empty())
            return type;
    }
    if (YmfMetaDataNode* metaData = findMetaData()) {
        std::wstring name;
        // Once the text can be read it decides, even when empty: the result is then the empty type
        // and not defaultType.
        if (metaData->readWideString("Type", name))
            return name.empty() ? resource::ResourceType() : resource::ResourceType(name);
    }
    return defaultType;
}

void YmfResourceOperatorNode::setSourceColorSpec(const std::string& colorSpecPath,
                                                 const resource::ResourceCollectionKind& kind)
{
    for (YmfResourceNode* target : writeTargets(this, kind))
        target->writeLink("ColorSpec", colorSpecPath);
}

void YmfResourceOperatorNode::setSourceColorSpec(const YmfColorSpecNode* colorSpec,
                                                 const resource::ResourceCollectionKind& kind)
{
    // The node's own path goes to the overload above, so both write the same link. Null does not
    // clear existing links; removeSourceColorSpecs does that.
    if (colorSpec)
        setSourceColorSpec(colorSpec->getPath(), kind);
}

void YmfResourceOperatorNode::removeSourceColorSpecs(const resource::ResourceCollectionKind& kind)
{
    // Only the link on the target goes; the specification node it names is left alone.
    for (YmfResourceNode* target : writeTargets(this, kind))
        target->removeDataset("ColorSpec");
}

void YmfResourceOperatorNode::setSourceLayout(const std::vector<std::wstring>& layout,
                                              const resource::ResourceCollectionKind& kind)
{
    // Older files keep the layout on the operator's metadata child; it stays
    // the one place that holds it.
    if (YmfMetaDataNode* metaData = findMetaData()) {
        metaData->writeWideStringList("Dimensions", layout);
        // Leaving here keeps the targets from receiving the layout as well, and kind plays no part
        // on this path.
        return;
    }
    for (YmfResourceNode* target : writeTargets(this, kind))
        target->setLayout(layout);
}

void YmfResourceOperatorNode::setSourcePhysicalSize(const PhysicalSize& size,
                                                    const resource::ResourceCollectionKind& kind)
{
    for (YmfResourceNode* target : writeTargets(this, kind)) {
        // The millimetres are narrowed from double to float: 12.5 is kept exactly, 0.1 is rounded.
        target->setWidthMM(static_cast<float>(size.first));
        target->setHeightMM(static_cast<float>(size.second));
    }
}

void YmfResourceOperatorNode::setSourceTextureOrigin(const TextureOrigin& origin,
                                                     const resource::ResourceCollectionKind& kind)
{
    for (YmfResourceNode* target : writeTargets(this, kind))
        target->setTextureOrigin(origin);
}

void YmfResourceOperatorNode::setSourceType(const resource::ResourceType& type,
                                            const resource::ResourceCollectionKind& kind)
{
    for (YmfResourceNode* target : writeTargets(this, kind))
        target->setType(type, false);
}

bool YmfResourceOperatorNode::writeSourceImages(const std::vector<Texture>& levels, const std::vector<int>& axisOrder,
                                                const std::vector<std::uint64_t>& axisExtents,
                                                const resource::ResourceCollectionKind& kind)
{
    if (levels.empty())
        return false;
    // The container is created when absent, even if a check further down then refuses the call. No
    // image node has been created at that point.
    YmfResourceCollectionNode* container = getResourceContainer(this, kind, true);
    if (!container)
        return false;
    std::vector<std::string> locations;
    readResourceLocations(this, locations);
    // This also keeps sourceCount from being zero in the modulo below.
    if (locations.empty())
        return false;
    // A single location takes the levels as they are, without copying and without the checks on
    // the channel counts.
    if (locations.size() == 1)
        return writeLevelsAt(container, locations.front(), levels, axisOrder, axisExtents);

    const std::uint64_t sourceCount = locations.size();
    const std::uint64_t channels = levels.front().channels();
    // 6 channels over 3 locations pass; 5 over 3 leave a remainder of 2 and are refused before
    // anything is written.
    if (channels % sourceCount != 0)
        return false;
    // The split is taken from the first level; levels of another channel
    // count cannot be split the same way.
    for (const Texture& level : levels) {
        // With 6 channels in the first level and 3 in the second, the group starting at channel 4
        // would reach beyond the smaller level's pixels.
        if (level.channels() != channels)
            return false;
    }
    // For 6 channels and 3 locations the size is 2: location 0 gets channels 0 and 1, location 1
    // gets 2 and 3, location 2 gets 4 and 5.
    const std::uint64_t groupSize = channels / sourceCount;
    // A failure does not stop the loop: the remaining locations are still written, and those
    // already written are kept although the result is false.
    bool allWritten = true;
    for (std::uint64_t i = 0; i < sourceCount; ++i) {
        // Every location receives the whole mip chain, each level cut to the same channel range.
        std::vector<Texture> groups;
        groups.reserve(levels.size());
        for (const Texture& level : levels)
            groups.push_back(channelGroup(level, i * groupSize, groupSize));
        if (!writeLevelsAt(container, locations[i], groups, axisOrder, axisExtents))
            allWritten = false;
    }
    return allWritten;
}

} // namespace ymf
