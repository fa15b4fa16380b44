/*
 * Fills a car paint record from a stored representation, given either as file nodes or as
 * representation items. Both loaders walk the same tree: an optional clear-coat filter, a
 * summation with a multiplication and the flakes below it, and under the multiplication the colour
 * table and an inner summation of diffuse and specular model. Each part is checked as it is
 * reached, and a mismatch throws. Since values go straight into the record, its fields can be a
 * mix of old and new after a throw. A coat that cannot be read is the exception and leads to a
 * warning.
 */
#include "carpaint/cpa2/CarPaintData.h"

#include "utils/StepProgress.h"
#include "utils/logging/Logger.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/ColorSpecStorage.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/resource/LayerModelParameters.h"
#include "ymf/resource/RepresentationNodeQueries.h"
#include "ymf/resource/RepresentationVersions.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <boost/log/sources/record_ostream.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELMIRO::cpa2 {

namespace {

using Severity = base::logging::ESeverity;
using ymf::ResourceSemantic;
using ymf::semanticIndex;
using ymf::resource::YmfRepresentationItem;

const ymf::YmfVersion operatorVersion{1, 1, 0};

// Item kinds of the representation tree.
constexpr std::int32_t diffuseModelKind = 3;
constexpr std::int32_t specularModelKind = 4;
constexpr std::int32_t tabulatedBrdfKind = 6;
constexpr std::int32_t flakesKind = 7;
constexpr std::int32_t clearCoatFilterKind = 8;
constexpr std::int32_t summationKind = 11;
constexpr std::int32_t multiplicationKind = 12;

// A colour table far beyond any fitted one (90 × 90 bins of 81 bands is
// under a million values); keeps a forged shape from allocating gigabytes.
constexpr std::uint64_t maxTableElements = std::uint64_t{1} << 26;

[[noreturn]] void fail(const std::string& text)
{
    throw std::runtime_error(text);
}

void checkChannels(std::uint64_t channels)
{
    // Both the colour table and the flakes pass through this limit.
    if (channels > maxEvaluationChannels)
        fail("Unsupported number of color channels");
}

// Depth-first in listing order; a child that is not a match is searched
// before its next sibling. Bounded, as linked groups can form a cycle.
template <class T>
T* findModelNode(ymf::YmfBaseNode* node, int depth = 0)
{
    // The start node has depth 0, so children are still listed at depth 32 and the search ends
    // below that.
    if (node == nullptr || depth > 32)
        return nullptr;
    for (const std::string& name : node->childNames()) {
        ymf::YmfBaseNode* child = node->getChild(name);
        // A null child is harmless: the cast gives null and the recursive call returns at once.
        if (auto* match = dynamic_cast<T*>(child))
            return match;
        if (T* found = findModelNode<T>(child, depth + 1))
            return found;
    }
    return nullptr;
}

// Looks at the direct operands alone, unlike findModelNode, and returns the first of the wanted
// type in index order. Null stands both for an operator without operands and for no match, so
// callers need a single test.
template <class T>
T* firstOperand(ymf::YmfBaseNode* op)
{
    ymf::RepresentationOperands* operands = ymf::getOperandsNode(op);
    if (operands == nullptr)
        return nullptr;
    const std::uint64_t n = operands->numChildren();
    for (std::uint64_t i = 0; i < n; ++i)
        if (auto* match = dynamic_cast<T*>(operands->getChildByIndex(i, true)))
            return match;
    return nullptr;
}

// Follows entry `index` of a lookup operator to the uniform it names. A null operator, an empty
// location and a uniform that is not found give null alike, so callers can pass an unchecked
// lookup.
ymf::YmfUniformNode* locatedUniform(const ymf::YmfBaseNode* lookup, std::uint64_t index)
{
    if (lookup == nullptr)
        return nullptr;
    const std::string location = ymf::readResourceLocation(lookup, index);
    return location.empty() ? nullptr : ymf::findUniformNode(lookup, location);
}

// Exactly `count` floats in the uniform's "Data".
bool holdsValues(const ymf::YmfUniformNode* uniform, hsize_t count)
{
    return uniform != nullptr && uniform->hasDataset("Data") && uniform->datasetSize("Data") == count;
}

// A rank-3 "Data" of the node; width and height are dimensions wAxis and
// 1 − wAxis.
void readTable(const ymf::YmfBaseNode& node, int widthAxis, CarPaintBRDF::ColorTable& table)
{
    std::vector<hsize_t> dims;
    if (!node.readDatasetShape("Data", dims) || dims.size() != 3)
        fail("Corrupt TabulatedBrdfNode");
    // With widthAxis 1, a shape of {30, 90, 3} means 30 rows of θi with 90 columns of θf: width
    // 90, height 30, 3 channels.
    const std::uint64_t width = dims[static_cast<std::size_t>(widthAxis)];
    const std::uint64_t height = dims[static_cast<std::size_t>(1 - widthAxis)];
    const std::uint64_t channels = dims[2];
    // Zero sizes have to be ruled out before the limit below divides by height and channels.
    if (width == 0 || height == 0 || channels == 0)
        fail("Corrupt TabulatedBrdfNode");
    checkChannels(channels);
    // Compared by division so that no product can overflow; width · height is formed only once the
    // first test has bounded it. For example, 8192 × 8192 is exactly 2^26 and passes with one
    // channel, but not with three.
    if (width > maxTableElements / height || width * height > maxTableElements / channels)
        fail("Corrupt TabulatedBrdfNode");
    table.resize(width, height, 1, channels);
    if (!node.readFloatData("Data", table.data(), table.elementCount()))
        fail("Corrupt TabulatedBrdfNode");
}

// The value of a uniform resource item of one layer and `channels` values.
const ymf::resource::Resource::Level* uniformLayer(const ymf::resource::Resource& resource, std::size_t layer,
                                                   std::uint64_t channels)
{
    const auto& layers = resource.getLayers();
    // The order matters: the index is tested before the entry is read, and the pointer before it
    // is followed.
    if (layer >= layers.size() || !layers[layer] || layers[layer]->empty())
        return nullptr;
    const auto& level = layers[layer]->front();
    if (level.channels() != channels || level.elementCount() < channels)
        return nullptr;
    // The pointer leads into the resource, so the caller has to hold on to the resource for as
    // long as it reads the values.
    return &level;
}

// Null means that the item has no resource of this semantic or that its evaluation gave none;
// callers treat the two alike.
std::shared_ptr<ymf::resource::Resource> evaluatedResource(const YmfRepresentationItem* item, int semantic)
{
    const ymf::resource::YmfResourceItem* resource = item->findResource(semantic, false);
    return resource != nullptr ? resource->evaluate(false) : nullptr;
}

// The car paint stays usable without its coat, which the layer then lacks.
void warnCoatLeftOut()
{
    BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning)
        << "VudUrira2 clear coat could not be read; the car paint is decoded without it";
}

void checkFlakeChannels(const CarpaintBTF& flakes)
{
    // The front patch may be read only when there are flakes.
    if (flakes.hasFlakes())
        checkChannels(flakes.patches.front().channels());
}

} // namespace

// Reads the file nodes directly. The order of the steps is part of the behaviour: table, diffuse
// value and lobes come first, then the flakes, and the coat last, so the first part that does not
// fit decides which message the caller gets.
void CarPaintData::loadFromYmfNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& targetColorSpec,
                                   std::uint32_t cacheFlags, CoatingCache& cache, utils::ProgressListener* listener)
{
    if (node == nullptr || !(node->getRepresentationClass(true) == ymf::RepresentationClass::VudUrira2))
        fail("Invalid representation class. Should be 'VudUrira2'");
    if (ymf::resource::minimumVersionOfRepresentation(node) < operatorVersion)
        fail("Invalid representation version. Should be at least 1.1.0");

    // Five steps: one for the table, one for the two models and three for the flakes.
    utils::StepProgress progress{listener, 5};
    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info) << "get BRDF...";

    // `top` is the node expected to be the summation: the node itself, or the filter's input when
    // there is a coat.
    ymf::YmfBaseNode* top = node;
    const ymf::YmfClearCoatFilterNode* coatFilter = nullptr;
    if (auto* filter = dynamic_cast<ymf::YmfClearCoatFilterNode*>(node)) {
        if (ymf::readBooleanFlag(*filter, "UseSolidAngleCompression", false))
            fail("Solid angle compression not supported");
        coatFilter = filter;
        top = ymf::getInputNode(filter);
    } else {
        // The record may be reused, so a coat from an earlier load must not survive into a paint
        // that has none.
        coating.clear();
    }
    auto* summation = dynamic_cast<ymf::YmfSummationOperatorNode*>(top);
    // Also reached when the filter has no input, since casting a null `top` gives null.
    if (summation == nullptr)
        fail("Expected a SummationOperatorNode (for now)");

    // The flakes are another operand of this same summation and are fetched from it further down.
    auto* multiplication = firstOperand<ymf::YmfMultiplicationOperatorNode>(summation);
    if (multiplication == nullptr)
        fail("Expected a MultiplicationOperatorNode (for now)");

    auto* table = firstOperand<ymf::YmfTabulatedBrdfNode>(multiplication);
    const ymf::TabulatedBrdfType thetaFI(ymf::TabulatedBrdfType::ThetaFI);
    if (table == nullptr || !(ymf::YmfTabulatedBrdfNode::tabulatedBrdfType(*table, thetaFI) == thetaFI) ||
        table->getVersion() < operatorVersion)
        fail("Expected a TabulatedBrdfNode with at least Ymf Version 1.1.0");

    ColorSpecPtr tableSpec;
    // The table's values are either in a separate data node reached through a lookup, or in the
    // table node itself. The two cases differ in which dimension is the width.
    if (const ymf::YmfResourceLookupOperatorNode* lookup =
            ymf::findOrCreateLookupOperator(table, semanticIndex(ResourceSemantic::TabulatedBrdf), false)) {
        const std::string location = ymf::readResourceLocation(lookup, 0);
        const ymf::YmfDataNode* data = location.empty() ? nullptr : ymf::findDataNode(lookup, location);
        if (data == nullptr)
            fail("Cannot look-up the resource data for node " + lookup->getPath());
        // Stored row-major: θi rows of θf columns.
        readTable(*data, 1, colorTable);
        // May be null if the data node has no usable specification; the diffuse colour's one is
        // then taken below.
        tableSpec = ymf::resource::readColorSpecOfNode(data->findColorSpecLink(), false);
    } else {
        // No specification is read in this case, so `tableSpec` stays null and the fallback below
        // applies.
        readTable(*table, 0, colorTable);
    }
    progress.step();

    auto* inner = firstOperand<ymf::YmfSummationOperatorNode>(multiplication);
    if (inner == nullptr)
        fail("Expected a SummationOperatorNode");
    // Searched at any depth below the inner summation, within findModelNode's limit, and not just
    // among its direct operands.
    auto* diffuseNode = findModelNode<ymf::YmfDiffuseModelNode>(inner);
    if (diffuseNode == nullptr)
        fail("Expected a DiffuseModelNode");
    const ymf::YmfResourceLookupOperatorNode* colorLookup = ymf::findOrCreateColorOperator(diffuseNode, false);
    const ymf::YmfUniformNode* diffuseValue = locatedUniform(colorLookup, 0);
    // One value is enough and only the first is read, even if the dataset holds more.
    if (diffuseValue == nullptr || !diffuseValue->hasDataset("Data") || diffuseValue->datasetSize("Data") < 1 ||
        !diffuseValue->readFloatData("Data", &diffuse, 1))
        fail("Diffuse color could not be read.");
    if (!tableSpec) {
        // `colorLookup` cannot be null here: locatedUniform would have returned null for it and
        // the check above would have thrown.
        tableSpec = ymf::resource::readColorSpecOfNode(colorLookup->getSourceColorSpec(), false);
        if (!tableSpec)
            fail("Expected a non-null ColorSpecNode");
    }
    colorTable.colorSpec = tableSpec;

    auto* specular = findModelNode<ymf::YmfSpecularModelNode>(inner);
    if (specular == nullptr)
        fail("Expected a CookTorrance- or GGXSpecularModelNode");
    numLobes = specular->getNumLobes();
    // The count comes from the file and drives the writes into the fixed array of five lobes, so
    // it is bounded before either loop runs.
    if (numLobes < 1 || numLobes > maxLobes)
        fail("Unsupported number of lobes");
    fresnelVariant = specular->fresnelVariant({});

    const ymf::SpecularModel specularModel = specular->model();
    if (specularModel == ymf::SpecularModel::CookTorrance) {
        model = 0;
        const auto* lookup = ymf::findOrCreateLobesOperator(specular, false);
        if (lookup == nullptr)
            fail("Expected specular lobe lookup node");
        for (std::int32_t l = 0; l < numLobes; ++l) {
            const ymf::YmfUniformNode* uniform = locatedUniform(lookup, static_cast<std::uint64_t>(l));
            // For Cook-Torrance a lobe is one uniform of three floats in the field order of Lobe:
            // coefficient, roughness, f0. So {0.5, 0.2, 0.04} is a lobe of weight 0.5, roughness
            // 0.2 and f0 0.04.
            if (!holdsValues(uniform, 3))
                fail("Expected uniform lobe resource with 3 channels");
            float values[3] = {};
            if (!uniform->readFloatData("Data", values, 3))
                fail("Corrupt SVBRDF Node");
            lobes[static_cast<std::size_t>(l)] = {values[0], values[1], values[2]};
        }
    } else if (specularModel == ymf::SpecularModel::GGX) {
        model = 1;
        // GGX spreads a lobe over three lookups with one value each, and the same index selects
        // the matching entry in all three.
        const auto* roughness = ymf::findOrCreateLobesOperator(specular, false);
        const auto* color =
            ymf::findOrCreateLookupOperator(specular, semanticIndex(ResourceSemantic::SpecularColor), false);
        const auto* fresnel =
            ymf::findOrCreateLookupOperator(specular, semanticIndex(ResourceSemantic::Fresnel), false);
        if (roughness == nullptr || color == nullptr || fresnel == nullptr)
            fail("Expected specular lobe, color and Fresnel lookup node");
        for (std::int32_t l = 0; l < numLobes; ++l) {
            const auto index = static_cast<std::uint64_t>(l);
            // Colour, roughness, Fresnel is the field order of Lobe, which the assignment below
            // relies on; reordering this list would silently swap the parameters.
            const ymf::YmfUniformNode* nodes[3] = {locatedUniform(color, index), locatedUniform(roughness, index),
                                                   locatedUniform(fresnel, index)};
            float values[3] = {};
            for (int i = 0; i < 3; ++i) {
                if (!holdsValues(nodes[i], 1))
                    fail("Expected uniform lobe, color and Fresnel resources with single channel");
                if (!nodes[i]->readFloatData("Data", &values[i], 1))
                    fail("Corrupt SVBRDF Node");
            }
            lobes[static_cast<std::size_t>(l)] = {values[0], values[1], values[2]};
        }
    } else {
        fail("Expected a CookTorrance- or GGXSpecularModelNode");
    }

    // Applies to both models: a file node with another Fresnel variant is refused, although the
    // evaluation itself also knows the normalised one.
    if (!specular->hasDataset("Fresnel") || !(fresnelVariant == ymf::FresnelVariant::Schlick1994))
        fail("Fresnel Parameters not compliant with specification");
    progress.step();

    {
        auto sub = progress.subProgress(3);
        // The argument is null when the summation has no flakes operand.
        flakes.loadFromYmfNode(firstOperand<ymf::YmfFlakesBtfNode>(summation), &sub);
    }
    // The channel count is known only after loading, so the limit is applied here and not
    // beforehand.
    checkFlakeChannels(flakes);
    // The coat reads the filter through its item form, which loads every
    // resource below it; once the car paint's own parts have passed their
    // checks, its faults are the only ones left to report.
    if (coatFilter != nullptr) {
        // A failed read only logs a warning, and the cached values below are updated in either
        // case.
        if (!coating.loadFromRepresentationNode(coatFilter, ymf::resource::colorSpecSRGB_E()))
            warnCoatLeftOut();
        coating.updateCachedValues(cacheFlags, cache.textureOrigin, cache.resolution, cache.physicalSize,
                                   targetColorSpec);
    }
    // Accounts for the three steps lent to the flakes' sub-progress.
    progress.advance(3);
}

// Does the same job on the item form, where nodes are told apart by kind numbers and values come
// from evaluated resources. The tree and the resulting fields match those of loadFromYmfNode, but
// the coat is read before the table here, so its warning can appear even when a later check
// throws.
void CarPaintData::loadFromRepresentationItem(YmfRepresentationItem* item, const ColorSpecPtr& targetColorSpec,
                                              std::uint32_t cacheFlags, CoatingCache& cache,
                                              utils::ProgressListener* listener)
{
    if (item == nullptr || !(item->getRepresentationClass(false) == ymf::RepresentationClass::VudUrira2))
        fail("Invalid representation class. Should be 'VudUrira2'");
    if (item->getVersion() < operatorVersion)
        fail("Invalid representation version. Should be at least 1.1.0");

    utils::StepProgress progress{listener, 5};
    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info) << "get BRDF...";

    // Stays null for a filter without a summation and for an item of any other kind; one check
    // after the branches covers both.
    YmfRepresentationItem* summation = nullptr;
    if (item->getKind() == clearCoatFilterKind) {
        const ymf::TransmissionModel transmission(
            ymf::resource::getStringParameter(item, "TransmissionModel", L""));
        const ymf::TransmissionVariant variant(ymf::resource::getStringParameter(item, "TransmissionVariant", L""));
        // The variant counts only for the refractive model; with other transmission models it is
        // not looked at.
        if (transmission == ymf::TransmissionModel::RefractiveDirac &&
            !(variant == ymf::TransmissionVariant::NoSolidAngleCompression))
            fail("Solid angle compression not supported");
        // The coat gets an item of its own built from this one, while `item` goes on to supply the
        // summation.
        if (!coating.loadFromRepresentationItem(std::make_shared<YmfRepresentationItem>(*item, 0),
                                                ymf::resource::colorSpecSRGB_E()))
            warnCoatLeftOut();
        coating.updateCachedValues(cacheFlags, cache.textureOrigin, cache.resolution, cache.physicalSize,
                                   targetColorSpec);
        summation = item->findChildByType(summationKind);
    } else if (item->getKind() == summationKind) {
        coating.clear();
        summation = item;
    }
    if (summation == nullptr)
        fail("Expected a SummationOperatorNode (for now)");

    const YmfRepresentationItem* multiplication = summation->findChildByType(multiplicationKind);
    if (multiplication == nullptr)
        fail("Expected a MultiplicationOperatorNode (for now)");

    const YmfRepresentationItem* table = multiplication->findChildByType(tabulatedBrdfKind);
    if (table == nullptr || ymf::resource::getStringParameter(table, "Type", L"") != L"ThetaFI" ||
        table->getVersion() < operatorVersion)
        fail("Expected a TabulatedBrdfNode with at least Ymf Version 1.1.0");
    {
        const auto data = evaluatedResource(table, semanticIndex(ResourceSemantic::TabulatedBrdf));
        const vk::ImageDimensions shape = data ? data->getShape(0) : vk::ImageDimensions{};
        // `data` is tested first because the shape is a default one without it. The table has to
        // bring its own colour specification here; there is no fallback to the diffuse colour's.
        if (!data || shape.width() == 0 || shape.height() == 0 || shape.depth != 1 || !data->getColorSpec())
            fail("Corrupt TabulatedBrdfNode");
        // Checked on the shape, before the image is requested and the table allocated.
        checkChannels(shape.channels);
        // `level` may refer to this buffer or to the resource, so both stay alive until the values
        // are copied.
        ymf::resource::Resource::Level image;
        const auto* level = data->getImage(image, data->getTextureOrigin(), 0, false, std::nullopt, std::nullopt,
                                           nullptr, false);
        // The table is sized from the shape and the copy takes that many elements, so a smaller
        // level would be read past its end.
        if (level == nullptr || level->width() != shape.width() || level->height() != shape.height() ||
            level->channels() != shape.channels)
            fail("Corrupt TabulatedBrdfNode");
        colorTable.resize(shape.width(), shape.height(), 1, shape.channels);
        std::copy_n(level->data(), colorTable.elementCount(), colorTable.data());
        colorTable.colorSpec = data->getColorSpec();
    }
    progress.step();

    YmfRepresentationItem* inner = multiplication->findChildByType(summationKind);
    if (inner == nullptr)
        fail("Expected a SummationOperatorNode");
    const YmfRepresentationItem* diffuseItem = inner->findChildByType(diffuseModelKind);
    if (diffuseItem == nullptr)
        fail("Expected a DiffuseModelNode");
    {
        const auto data = evaluatedResource(diffuseItem, semanticIndex(ResourceSemantic::DiffuseColor));
        // Requires a uniform value with exactly one channel; each way of missing that ends as null
        // and in the one message below.
        const auto* level = data && !data->isSpatial() && data->getChannelCount() == 1
                                ? uniformLayer(*data, 0, 1)
                                : nullptr;
        if (level == nullptr)
            fail("Diffuse color could not be read.");
        diffuse = level->data()[0];
    }

    YmfRepresentationItem* specular = inner->findChildByType(specularModelKind);
    fresnelVariant = specular != nullptr ? ymf::resource::getFresnelVariantParameter(specular, 2)
                                         : ymf::FresnelVariant();
    const ymf::SpecularModel specularModel =
        specular != nullptr ? ymf::resource::getModelParameter(specular, 2) : ymf::SpecularModel();
    // The number of layers is the number of lobes. It is compared as size_t before the cast, so a
    // huge count cannot wrap into the valid range.
    const auto lobeCount = [this](const ymf::resource::Resource& lobesData) {
        const std::size_t n = lobesData.getLayers().size();
        if (n < 1 || n > maxLobes)
            fail("Unsupported number of lobes");
        numLobes = static_cast<std::int32_t>(n);
    };
    if (specularModel == ymf::SpecularModel::CookTorrance) {
        model = 0;
        const auto data = evaluatedResource(specular, semanticIndex(ResourceSemantic::Lobes));
        // The record has one set of lobes for the whole paint, so values that vary over the
        // surface cannot be taken.
        if (!data || data->isSpatial())
            fail("Expected uniform lobe resource");
        lobeCount(*data);
        for (std::int32_t l = 0; l < numLobes; ++l) {
            // Layer l holds lobe l, its three channels in the field order of Lobe.
            const auto* level = uniformLayer(*data, static_cast<std::size_t>(l), 3);
            if (level == nullptr)
                fail("Expected lobe resource with 3 channels");
            const float* v = level->data();
            lobes[static_cast<std::size_t>(l)] = {v[0], v[1], v[2]};
        }
    } else if (specularModel == ymf::SpecularModel::GGX) {
        model = 1;
        const auto color = evaluatedResource(specular, semanticIndex(ResourceSemantic::SpecularColor));
        const auto roughness = evaluatedResource(specular, semanticIndex(ResourceSemantic::Lobes));
        const auto fresnel = evaluatedResource(specular, semanticIndex(ResourceSemantic::Fresnel));
        if (!color || !roughness || !fresnel || color->isSpatial() || roughness->isSpatial() || fresnel->isSpatial())
            fail("Expected uniform specular color, lobe and Fresnel resources");
        // Sets numLobes and bounds n as well, which the loop below uses to index the fixed array.
        lobeCount(*roughness);
        const std::size_t n = roughness->getLayers().size();
        // The loop reads layer l of all three resources, so their counts have to agree: two
        // roughness layers beside three colour layers are rejected.
        if (color->getLayers().size() != n || fresnel->getLayers().size() != n)
            fail("Corrupted SVBRDF model");
        for (std::size_t l = 0; l < n; ++l) {
            const auto* c = uniformLayer(*color, l, 1);
            const auto* r = uniformLayer(*roughness, l, 1);
            const auto* f = uniformLayer(*fresnel, l, 1);
            if (c == nullptr || r == nullptr || f == nullptr)
                fail("Expected 1 channel");
            lobes[l] = {c->data()[0], r->data()[0], f->data()[0]};
        }
    } else {
        fail("Expected a CookTorranceSpecularModelNode or GGXSpecularModelNode");
    }
    progress.step();

    {
        auto sub = progress.subProgress(3);
        // The flakes hang under the outer summation, beside the multiplication; without them the
        // search result passed on is null.
        flakes.loadFromRepresentationItem(summation->findChildByType(flakesKind), &sub);
    }
    checkFlakeChannels(flakes);
    // With the two single steps above, these three complete the five.
    progress.advance(3);
}

} // namespace KELMIRO::cpa2
