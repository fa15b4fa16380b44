/*
 * Fills a Resource from operator nodes and writes one back to a lookup node. Loading recurses
 * through arithmetic operators down to lookups, where the layers are read first and the attributes
 * that depend on them, such as size, origin and axis names, are settled afterwards; operands are
 * then combined from left to right. Saving writes pixels before attributes, either splitting one
 * layer by channel or giving each layer a location of its own. Failure travels up as false, which
 * loadResource turns into an empty pointer and the constructor into an exception; a Resource whose
 * load failed may be partly filled.
 */
#include "ymf/resource/Resource.h"

#include "vk/color/Resampling.h"
#include "vk/color/SpectrumArray.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/ColorSpecStorage.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/OperatorSemantic.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/resource/EnclosingGroups.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <stdexcept>

namespace ymf::resource {

namespace {

// The format feature that brought spectral colour specs (1.6.1).

std::vector<std::int64_t> toInt64(const std::vector<int>& values)
{
    return {values.begin(), values.end()};
}

// The sizes have to fit into a signed 64-bit value, since the range constructor converts each
// element without checking it.
std::vector<std::int64_t> toInt64(const std::vector<std::uint64_t>& values)
{
    return {values.begin(), values.end()};
}

// A located node that reads nothing still gives the semantic's default when
// it simply stores no values yet; data that is there but unreadable fails.
bool holdsNoValues(const YmfResourceNode& node)
{
    // For a trichromatic node a failed read counts as having no values, so it gets the default. A
    // data node is judged by its rank alone: with any rank above zero it is taken to hold data,
    // and the caller then fails the load.
    if (const auto* trichromatic = dynamic_cast<const YmfTrichromaticColorNode*>(&node)) {
        std::vector<float> values;
        return !trichromatic->readValues(values) || values.empty();
    }
    if (dynamic_cast<const YmfDataNode*>(&node))
        return node.dataRank() == 0;
    return false;
}

// Whether the resource lies in an operand of the nearest layering operator
// above it that is not that operator's last (top) operand.
bool liesInLowerLayer(const YmfBaseNode* node)
{
    // The nearest layering operator decides alone: once it is found the walk ends with true or
    // false, and layering operators further out are not consulted.
    for (const YmfBaseNode* ancestor = node->getParent(); ancestor; ancestor = ancestor->getParent()) {
        const auto* layering = dynamic_cast<const YmfLayeringOperatorNode*>(ancestor);
        if (!layering)
            continue;
        RepresentationOperands* operands = getOperandsNode(layering);
        const std::uint64_t n = operands ? operands->count() : 0;
        // Writing i + 1 < n keeps the unsigned arithmetic from wrapping when there are no
        // operands. With three operands, 0 and 1 are searched and 2, the top one, is left out.
        for (std::uint64_t i = 0; i + 1 < n; ++i) {
            const YmfBaseNode* operand = getRepresentationAt(operands, i);
            if (operand && isAncestorOf(operand, node))
                return true;
        }
        return false;
    }
    return false;
}

// The origin in which files of major version 0 stored images: the processing
// record's handedness, "BOTTOM_LEFT" unless it says left-handed.
TextureOrigin legacyFileOrigin(const YmfBaseNode& node)
{
    const YmfRepresentationNode* top = node.getTopRepresentation();
    const YmfProcessingInfoNode* processing = top ? top->getProcessingInfo() : nullptr;
    // The preset 1 gives BOTTOM_LEFT when the record or its dataset is absent or the read fails;
    // only a successfully read 0 changes the answer.
    std::int32_t rightHanded = 1;
    if (processing && processing->hasDataset("RightHanded") && processing->readIntData("RightHanded", &rightHanded, 1) &&
        rightHanded == 0)
        return TextureOrigin::TOP_LEFT;
    return TextureOrigin::BOTTOM_LEFT;
}

// Turns the image upside down in a local copy, because saveToNode is const and still owns the
// layer passed in. Each level and each depth slice is mirrored by itself.
Resource::Layer mirroredRows(const Resource::Layer& layer)
{
    Resource::Layer mirrored(layer);
    for (Resource::Level& level : mirrored) {
        // A row is counted in floats, with the channels of a pixel side by side, so one swap moves
        // whole pixels and keeps their channel order.
        const std::uint64_t rowLength = level.width() * level.channels();
        const std::uint64_t height = level.height();
        for (std::uint64_t slice = 0; slice < level.depth(); ++slice) {
            float* base = level.data() + slice * height * rowLength;
            // Half the height is enough, as each step places two rows. For height 3 only rows 0
            // and 2 are swapped and the middle one stays; for height 2 the rows (1, 2) and (3, 4)
            // become (3, 4) and (1, 2).
            for (std::uint64_t j = 0; j < height / 2; ++j)
                std::swap_ranges(base + j * rowLength, base + (j + 1) * rowLength, base + (height - 1 - j) * rowLength);
        }
    }
    return mirrored;
}

} // namespace

// Both names must occur, in any position and spelled exactly so. loadFromNode uses the answer to
// tell whether stored axis names describe a surface.
bool hasUVDimensions(const std::vector<std::wstring>& names)
{
    return std::find(names.begin(), names.end(), L"U") != names.end() &&
           std::find(names.begin(), names.end(), L"V") != names.end();
}

std::shared_ptr<Resource> loadResource(const YmfResourceOperatorNode* node, bool mergeLayers,
                                       bool reconstructFromSpectra)
{
    // The blank values only give the object a valid start. If the load fails, the object is
    // dropped here, so callers never see one that is partly filled.
    auto resource = std::make_shared<Resource>(0, ResourceType(), Resource::PhysicalSize{0.0, 0.0}, TextureOrigin(),
                                               false);
    if (!resource->loadFromOperatorNode(node, mergeLayers, reconstructFromSpectra))
        return {};
    return resource;
}

// Accepts lookup nodes only, so an arithmetic operator has to go through loadResource. Failure is
// reported by an exception naming the semantic, as a constructor has no result to return.
Resource::Resource(const YmfResourceLookupOperatorNode* node, bool mergeLayers, bool reconstructFromSpectra)
{
    if (!loadFromNode(node, mergeLayers, reconstructFromSpectra))
        throw std::runtime_error("Initialization of resource \"" + semanticDisplayPath(getSemantic(node), {}) +
                                 "\" failed.");
}

bool Resource::loadFromOperatorNode(const YmfResourceOperatorNode* node, bool mergeLayers,
                                    bool reconstructFromSpectra)
{
    // One record of entered groups serves a whole load. It must be handed down through the
    // recursion, because a fresh one per level could not notice that an operator is reached again
    // from inside itself.
    EnclosingGroups enclosing;
    return loadFromOperatorNode(node, mergeLayers, reconstructFromSpectra, enclosing);
}

bool Resource::loadFromOperatorNode(const YmfResourceOperatorNode* node, bool mergeLayers,
                                    bool reconstructFromSpectra, EnclosingGroups& enclosing)
{
    // An operator hard-linked among its own operands would otherwise recurse without end. Refused
    // entry counts as a failed load and so fails the operators around it too.
    const EnclosingGroupGuard guard(enclosing, node);
    if (!guard.isEntered())
        return false;
    if (const auto* arithmetic = dynamic_cast<const YmfArithmeticResourceOperatorNode*>(node)) {
        // A combination that fails makes the whole load fail: a partly
        // combined result would pass for the operator's value.
        const ResourceOperatorType operation = arithmetic->operatorType();
        const std::uint64_t k = arithmetic->numOperands();
        // A single operand is passed through without looking at the operation, so even an operator
        // type that cannot combine anything loads here.
        if (k == 1)
            return loadFromOperatorNode(arithmetic->getOperand(0), mergeLayers, reconstructFromSpectra, enclosing);
        // One operand was handled above, so k < 2 now means none. The test for an empty operation
        // must come before entry() is dereferenced.
        if (k < 2 || operation.empty())
            return false;
        const auto index = operation.entry()->index;
        // Relies on the combining operations lying next to each other in the enumeration, with mul
        // first and sub last. A type added between or around them changes what is accepted here.
        if (index < ResourceOperatorType::mul || index > ResourceOperatorType::sub)
            return false;
        // The first operand is loaded straight into this object, which then serves as the running
        // result. Subtracting 2 and 3 from 5 therefore gives (5 - 2) - 3 = 0.
        if (!loadFromOperatorNode(arithmetic->getOperand(0), mergeLayers, reconstructFromSpectra, enclosing))
            return false;
        for (std::uint64_t i = 1; i < k; ++i) {
            Resource operand(0, ResourceType(), {0.0, 0.0}, TextureOrigin(), false);
            if (!operand.loadFromOperatorNode(arithmetic->getOperand(i), mergeLayers, reconstructFromSpectra,
                                              enclosing) ||
                !applyOperator(operand, operation))
                return false;
        }
        return true;
    }
    // A null node, or one that is neither arithmetic nor a lookup, becomes a null pointer in this
    // cast, and loadFromNode answers that with false.
    return loadFromNode(dynamic_cast<const YmfResourceLookupOperatorNode*>(node), mergeLayers,
                        reconstructFromSpectra);
}

bool Resource::loadFromNode(const YmfResourceLookupOperatorNode* node, bool mergeLayersAfterLoad,
                            bool reconstructFromSpectra)
{
    if (node == nullptr)
        return false;

    const int semantic = getSemantic(node);
    // The semantic has the first say on the type; the type stored at the node is asked for only
    // when the semantic implies none.
    type = resourceTypeForSemantic(semantic);
    if (type.empty())
        type = node->getSourceType(ResourceType());

    const std::vector<YmfResourceNode*> sources = resolveResourceLocations(node);
    // One half-precision source marks the whole resource, and saveToNode then asks for half
    // storage for every layer it writes by location.
    if (std::any_of(sources.begin(), sources.end(), [](const YmfResourceNode* n) { return n->isStoredAsHalf(); }))
        storageType = 2;

    const std::uint64_t locationCount = numResourceLocations(node);
    boost::shared_ptr<const SpectralColorSpec> spectral;
    if (type == ResourceType::Color) {
        // A stored colour spec wins over bare wavelengths. If neither is found, the null spec is
        // still set, so none from an earlier load remains.
        ColorSpecPtr spec = readColorSpecOfNode(node->getSourceColorSpec(), true);
        if (!spec) {
            std::vector<float> wavelengths;
            if (node->getSourceWavelengths(wavelengths))
                spec = makeSpectralColorSpec(wavelengths, "spectral");
        }
        setColorSpec(spec);
        spectral = boost::dynamic_pointer_cast<const SpectralColorSpec>(spec);
        if (reconstructFromSpectra && spectral) {
            vk::SpectrumArray examples;
            // Each row takes one example spectrum, resampled to the wavelengths of the spec. There
            // is room for every location, and g counts the rows really filled.
            examples.resize(spectral->getWavelengths().size(), static_cast<Eigen::Index>(locationCount));
            examples.wavelengths() = spectral->getWavelengths();
            Eigen::Index g = 0;
            for (std::uint64_t i = 0; i < locationCount; ++i) {
                const YmfResourceNode* located = resolveResourceLocation(node, i);
                std::vector<float> wavelengths;
                std::vector<float> values;
                if (!located || !located->readSpectrum(wavelengths, values) || wavelengths.size() != values.size())
                    continue;
                try {
                    const vk::Spectrum stored(wavelengths, values);
                    examples.values().row(g) =
                        vk::resampled(stored, spectral->getWavelengths()).getValues().transpose();
                    // Advances only after success, so the next usable spectrum takes the row of a
                    // failed one. If the second of three locations is unreadable, rows 0 and 1
                    // hold the first and third, and the resize below cuts off the last row.
                    ++g;
                } catch (const std::invalid_argument&) {
                    // Wavelengths that do not increase give no example.
                }
            }
            examples.conservativeResizeSpectra(g);
            // From here the member colorSpec is the sRGB one, while the local spectral still
            // describes the stored values. The conversion of the layers needs both.
            setColorSpec(colorSpecSRGB_E()->withSpectralReconstruction(examples, 1, false));
        }
    }

    // Size and spatial flag are gathered over the layers by maximum and by "or", so they have to
    // start from zero and false when the object is loaded again.
    clearLayers();
    physicalWidth = 0.0;
    physicalHeight = 0.0;
    spatial = false;

    std::shared_ptr<const vk::ColorTransform> toReconstructed;
    if (reconstructFromSpectra && spectral && colorSpec)
        toReconstructed = spectral->transformTo(*colorSpec, 1, 1);

    // A location that resolves to nothing is skipped without failing. If that happens to all of
    // them, no layer is left and the final return gives false.
    for (std::uint64_t i = 0; i < locationCount; ++i) {
        const YmfResourceNode* located = resolveResourceLocation(node, i);
        if (!located)
            continue;
        auto layer = std::make_shared<Layer>();
        std::vector<int> order;
        std::vector<std::uint64_t> extraSizes;
        if (located->readTexturesWithAxes(*layer, order, extraSizes) && !layer->empty()) {
            if (located->isSpatial())
                spatial = true;
            // The resource takes the largest width and the largest height found, which may come
            // from different layers.
            physicalWidth = std::max(physicalWidth, static_cast<double>(located->widthMM(0.0f, false)));
            physicalHeight = std::max(physicalHeight, static_cast<double>(located->heightMM(0.0f, false)));
            LayerPtr stored = layer;
            if (toReconstructed)
                stored = convertLayer(layer, toReconstructed);
            appendLayer(stored, toInt64(order), toInt64(extraSizes));
            continue;
        }
        if (!holdsNoValues(*located))
            return false;
        const int channels = channelCountForSemantic(semantic);
        if (channels == 0)
            return false;
        vk::Image<float> value;
        // The default is a single pixel, and its value may depend on whether the material lies
        // beneath another layer.
        fillDefaultTexture(semantic, liesInLowerLayer(node) ? 1 : 0, value, 1, 1, 1,
                           static_cast<std::uint64_t>(channels));
        // Replaces the layers gathered so far instead of adding one: after a normal map, a second
        // location without data leaves just the default (0, 0, 1). Locations that follow are
        // appended again.
        assignImage(std::vector<float>(value.data(), value.data() + value.elementCount()));
    }

    if (semantic != semanticIndex(ResourceSemantic::None)) {
        if (spatial) {
            // Spatial data is refused where the class of the enclosing representation does not
            // allow it for this semantic. Without an enclosing representation there is nothing to
            // check against.
            const YmfRepresentationNode* representation = findEnclosingRepresentation(node);
            if (representation &&
                !isSemanticAllowedForClass(representation->getRepresentationClass(true), semantic))
                return false;
        } else if (!isPlainMapSemantic(semantic)) {
            // Tabulated BRDFs and flakes are tables over angles, never a
            // single value; they count as spatial whatever node holds them.
            spatial = true;
            // The product is zero as soon as one side is, so a size of 8 by 0 also becomes 10 by
            // 10. The nonzero area matters below, where it decides on origin and axis names.
            if (physicalWidth * physicalHeight == 0.0) {
                physicalWidth = 10.0;
                physicalHeight = 10.0;
            }
        }
    }

    if (!spatial) {
        physicalWidth = 0.0;
        physicalHeight = 0.0;
        textureOrigin = TextureOrigin();
        dimensionNames.clear();
    } else {
        dimensionNames.clear();
        node->getSourceLayout(dimensionNames);
        const bool noArea = physicalWidth * physicalHeight == 0.0;
        textureOrigin = noArea ? TextureOrigin() : node->getSourceTextureOrigin(TextureOrigin::TOP_LEFT, 0);
        // Stored names survive in two cases: an area together with U and V, or no area and not
        // both of them. With an area of 25 and names V, U, X they stay; with no area the same
        // names give way to the default layout.
        if (dimensionNames.empty() || noArea == hasUVDimensions(dimensionNames))
            dimensionNames = defaultLayoutForSemantic(semantic);
    }

    if (mergeLayersAfterLoad)
        mergeLayers();

    // Only three-channel data is repaired, since sRGB can stand in for it. Any other mismatch
    // between data and spec is left as it is.
    if (colorSpec && getChannelCount() == 3 && colorSpec->channelCount() != 3) {
        BOOST_LOG_SEV(ymf::logger(), base::logging::ESeverity::warning)
            << "Resource (3 channels) has a non-matching color spec (" << colorSpec->channelCount()
            << " channels), assuming sRGB,E instead";
        setColorSpec(colorSpecSRGB_E());
    }
    return !layers.empty();
}

bool Resource::saveToNode(YmfResourceLookupOperatorNode* node, const ResourceCollectionKind& collectionKind) const
{
    if (node == nullptr || layers.empty())
        return false;

    bool writeOrigin = true;
    if (layers.size() == 1 && numResourceLocations(node) > 1) {
        // One layer split by channel over several nodes.
        static const Layer noLevels;
        // A null layer pointer is treated as a layer without levels, so the reference is always
        // valid.
        const Layer& layer = layers.front() ? *layers.front() : noLevels;
        const std::vector<std::int64_t>& order64 = dimensionOrders.front();
        const std::vector<std::int64_t>& extra64 = extraDimensionSizes.front();
        const std::vector<int> order(order64.begin(), order64.end());
        const std::vector<std::uint64_t> extra(extra64.begin(), extra64.end());
        const YmfFile* file = node->getFile();
        if (file && file->readVersionMajor() <= 0) {
            // Older files store images in their own origin and keep no
            // origin of their own per resource.
            writeOrigin = false;
            // Rows are turned only if the resource's origin differs from the one the file implies.
            // As no origin is written for such files, the pixels alone must carry the orientation.
            const bool mirror = !(legacyFileOrigin(*node) == textureOrigin);
            if (!node->writeSourceImages(mirror ? mirroredRows(layer) : layer, order, extra,
                                         ResourceCollectionKind::Default))
                return false;
        } else if (!node->writeSourceImages(layer, order, extra, ResourceCollectionKind::Default)) {
            return false;
        }
    } else {
        // The number of locations is set before the loop, which reads location i for layer i.
        node->setNumResourceLocations(layers.size());
        bool failed = false;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            YmfResourceCollectionNode* container = findResourceContainer(node, collectionKind);
            YmfResourceNode* located =
                container ? getResourceNodeByPath(container, readResourceLocation(node, i)) : nullptr;
            // A node already present at the location is written over; otherwise one is created, by
            // a different function for spatial and for uniform data.
            if (located == nullptr) {
                if (!spatial)
                    located = createLocatedResourceNode(node, i, true, collectionKind);
                else
                    located = createResourceForLocation(node, i, true, collectionKind);
            }
            // The loop goes on after a failure, so the other layers are still written. The caller
            // then gets false, with some pixels possibly stored but none of the attributes below.
            if (located == nullptr || !layers[i] || !located->writeImages(*layers[i], spatial, storageType == 2))
                failed = true;
        }
        if (failed)
            return false;
    }

    if (writeOrigin)
        node->setSourceTextureOrigin(textureOrigin, collectionKind);
    node->setSourcePhysicalSize({physicalWidth, physicalHeight}, collectionKind);
    if (!type.empty())
        node->setSourceType(type, collectionKind);
    if (!dimensionNames.empty())
        node->setSourceLayout(dimensionNames, collectionKind);
    if (type == ResourceType::Color) {
        // Removing the links when there is no spec matters on saving again: a spec stored earlier
        // would otherwise be read back with the new values.
        if (!colorSpec) {
            node->removeSourceColorSpecs(collectionKind);
        } else if (const YmfColorSpecNode* written =
                       colorSpec->writeToFile(node->getFile(), minimumVersionFor(spectralColorSpecFeature))) {
            node->setSourceColorSpec(written, collectionKind);
        }
    }
    return true;
}

} // namespace ymf::resource
