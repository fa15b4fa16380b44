/*
 * Gives access to the parts of SVBRDF and car-paint representations by searching operand lists for
 * a node class, and builds missing parts on request. A car paint is a chain: its clear coat filter
 * has a multiplication as input, that holds a summation, and the summation holds the diffuse and
 * specular models, while the flakes hang directly on the car paint. Lobe parameters live in
 * uniform resources, which are reached through the location list of the specular model's lobes
 * lookup, so adding, reading and counting lobes all depend on that list. A missing link travels
 * down the chain as null, and with `create` off nothing is added to the tree.
 */
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"

#include "ymf/core/NodeNames.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/TypedChildAccess.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/detail/MutableNode.h"

#include <H5Tpublic.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ymf {

namespace {

// The lobe's index is appended to this, so the first lobe is stored at
// "CarPaint1/Specular/Lobes/0".
const std::string lobesLocationPrefix = "CarPaint1/Specular/Lobes/";

// The first operand of class T in index order.
template <class T>
T* findOperand(const YmfBaseNode* holder)
{
    // Operands are children named by their index. The match is a dynamic_cast, so a class derived
    // from T counts too, and operands of other classes are skipped.
    RepresentationOperands* operands = getOperandsNode(holder);
    if (operands == nullptr)
        return nullptr;
    const std::uint64_t count = operands->count();
    for (std::uint64_t i = 0; i < count; ++i)
        if (auto* operand = dynamic_cast<T*>(operands->getChild(indexToString(i))))
            return operand;
    return nullptr;
}

// The first operand of class T; with create a new one appended under the
// next index when there is none.
template <class T>
T* findOrCreateOperand(YmfBaseNode* holder, bool create)
{
    // Null is accepted so that the accessors below can pass on the result of the previous step
    // without checking it.
    if (holder == nullptr)
        return nullptr;
    if (T* operand = findOperand<T>(holder))
        return operand;
    if (!create)
        return nullptr;
    RepresentationOperands* operands = getOrCreateOperandsNode(holder, true);
    if (operands == nullptr)
        return nullptr;
    // With operands "0" and "1" present, the new one becomes "2". This relies on the names running
    // from 0 to count - 1 without gaps.
    return operands->template createChild<T>(indexToString(operands->count()), false);
}

bool readFloatScalar(const YmfBaseNode& node, const std::string& datasetName, float& value)
{
    return node.readFloatData(datasetName, &value, 1);
}

// synth x extent, multiplied in 64 bits and kept within the result type.
std::int32_t clampedProduct(std::uint32_t synth, std::uint64_t extent)
{
    // The limit is tested by division before multiplying, so the product itself cannot overflow.
    // An extent of 1000 allows a synth of up to 2147483; 3000000 gives 2147483647 instead, while 3
    // x 512 simply gives 1536. An extent of 0 skips the division and yields 0.
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (extent != 0 && synth > largest / extent)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(synth * extent);
}

// Uses the nearest info node, which may belong to an enclosing representation. Without an info
// node or a readable dataset the size is 0.
float infoSize(const YmfRepresentationNode& node, const std::string& datasetName)
{
    float value = 0.0f;
    const YmfRepresentationInfoNode* info = node.getRepresentationInfo();
    return info != nullptr && readFloatScalar(*info, datasetName, value) ? value : 0.0f;
}

} // namespace

// Supplies the class that applies when the node has none stored.
bool YmfSvbrdfNode::defaultRepresentationClass(RepresentationClass& out) const
{
    out = RepresentationClass(RepresentationClass::SVBRDF);
    return true;
}

// Appends the specular model in square brackets to the inherited name. Without a specular operand
// the name stays as it is.
std::wstring YmfSvbrdfNode::displayName() const
{
    std::wstring name = YmfRepresentationNode::displayName();
    if (const YmfSpecularModelNode* specular = getSpecularModel())
        name += L" [" + specular->model().wstring() + L"]";
    return name;
}

YmfDiffuseModelNode* YmfSvbrdfNode::getDiffuseModel() const
{
    return findOperand<YmfDiffuseModelNode>(this);
}

YmfSpecularModelNode* YmfSvbrdfNode::getSpecularModel() const
{
    return findOperand<YmfSpecularModelNode>(this);
}

// The representation's own height operator wins over the one of its diffuse model. The two are
// stored under different semantic names, so each place is searched with its own name. A child of
// another class under the first name does not end the search.
YmfResourceOperatorNode* YmfSvbrdfNode::findHeightOperator() const
{
    if (ResourceOperatorCollection* resources = findResources()) {
        const std::string name = semanticResourceName(semanticIndex(ResourceSemantic::SvbrdfHeight));
        if (auto* height = dynamic_cast<YmfResourceOperatorNode*>(resources->getChild(name)))
            return height;
    }
    if (const YmfDiffuseModelNode* diffuse = getDiffuseModel()) {
        if (ResourceOperatorCollection* resources = diffuse->findResources()) {
            const std::string name = semanticResourceName(semanticIndex(ResourceSemantic::DiffuseHeight));
            return dynamic_cast<YmfResourceOperatorNode*>(resources->getChild(name));
        }
    }
    return nullptr;
}

bool YmfCarpaintNode::defaultRepresentationClass(RepresentationClass& out) const
{
    out = RepresentationClass(RepresentationClass::CarPaint);
    return true;
}

// The flakes decide the size when they can: 4 patches of 25 mm give 100 mm. Both "SynthSize" and
// "PatchesWidthMM" must be present for that; otherwise the value comes from the info node.
float YmfCarpaintNode::widthMM() const
{
    if (const YmfCarpaintFlakesNode* flakes = findFlakes()) {
        std::uint32_t synth[2] = {0, 0};
        if (readUInt32Dataset(flakes, "SynthSize", synth, 2) && flakes->hasDataset("PatchesWidthMM")) {
            float patch = 0.0f;
            readFloatScalar(*flakes, "PatchesWidthMM", patch);
            return static_cast<float>(synth[0]) * patch;
        }
    }
    return infoSize(*this, "WidthMM");
}

float YmfCarpaintNode::heightMM() const
{
    if (const YmfCarpaintFlakesNode* flakes = findFlakes()) {
        std::uint32_t synth[2] = {0, 0};
        if (readUInt32Dataset(flakes, "SynthSize", synth, 2) && flakes->hasDataset("PatchesHeightMM")) {
            float patch = 0.0f;
            readFloatScalar(*flakes, "PatchesHeightMM", patch);
            // The second entry of "SynthSize" is the number of patches along the height, the first
            // the number along the width.
            return static_cast<float>(synth[1]) * patch;
        }
    }
    return infoSize(*this, "HeightMM");
}

// Patches across times the pixel width of one patch. Unlike the millimetre sizes, this has no
// fallback to the info node, so without flakes or "SynthSize" the result is 0.
std::int32_t YmfCarpaintNode::widthPixels() const
{
    const YmfCarpaintFlakesNode* flakes = findFlakes();
    std::uint32_t synth[2] = {0, 0};
    if (flakes == nullptr || !readUInt32Dataset(flakes, "SynthSize", synth, 2))
        return 0;
    return clampedProduct(synth[0], flakes->patchWidth());
}

std::int32_t YmfCarpaintNode::heightPixels() const
{
    const YmfCarpaintFlakesNode* flakes = findFlakes();
    std::uint32_t synth[2] = {0, 0};
    if (flakes == nullptr || !readUInt32Dataset(flakes, "SynthSize", synth, 2))
        return 0;
    return clampedProduct(synth[1], flakes->patchHeight());
}

YmfClearCoatFilterNode* YmfCarpaintNode::getClearCoatFilter(bool create)
{
    // An existing filter is returned before the version is touched, so 1.0.0 is set only on one
    // that was created just now.
    if (auto* filter = findOperand<YmfClearCoatFilterNode>(this))
        return filter;
    auto* filter = findOrCreateOperand<YmfClearCoatFilterNode>(this, create);
    if (filter != nullptr)
        filter->setVersion(YmfVersion{1, 0, 0}, false, false);
    return filter;
}

// Walks car paint, clear coat filter, input, summation. With `create` on, each missing step is
// made on the way; with it off, the first missing step makes the result null.
YmfSummationOperatorNode* YmfCarpaintNode::getSummation(bool create)
{
    YmfClearCoatFilterNode* filter = getClearCoatFilter(create);
    YmfMultiplicationOperatorNode* input = filter != nullptr ? filter->getInput(create) : nullptr;
    return findOrCreateOperand<YmfSummationOperatorNode>(input, create);
}

// The tabulated BRDF is an operand of the same multiplication that holds the summation, so asking
// for it with `create` also makes the filter and its input, but no summation.
YmfTabulatedBrdfNode* YmfCarpaintNode::getTabulatedBrdf(bool create)
{
    YmfClearCoatFilterNode* filter = getClearCoatFilter(create);
    YmfMultiplicationOperatorNode* input = filter != nullptr ? filter->getInput(create) : nullptr;
    return findOrCreateOperand<YmfTabulatedBrdfNode>(input, create);
}

YmfLambertDiffuseModelNode* YmfCarpaintNode::getDiffuseModel(bool create)
{
    // The diffuse and the specular model are both operands of the summation and are told apart by
    // class, not by position.
    return findOrCreateOperand<YmfLambertDiffuseModelNode>(getSummation(create), create);
}

YmfCookTorranceSpecularModelNode* YmfCarpaintNode::getSpecularModel(bool create)
{
    return findOrCreateOperand<YmfCookTorranceSpecularModelNode>(getSummation(create), create);
}

YmfCarpaintFlakesNode* YmfCarpaintNode::getFlakes(bool create)
{
    // The flakes are a direct operand of the car paint, next to the filter, so creating them
    // leaves the filter chain alone.
    return findOrCreateOperand<YmfCarpaintFlakesNode>(this, create);
}

YmfCarpaintFlakesNode* YmfCarpaintNode::findFlakes() const
{
    return findOperand<YmfCarpaintFlakesNode>(this);
}

// Appends one lobe and creates the whole chain down to the specular model if needed. Returns the
// uniform node with the three parameters, or null when a step fails.
YmfUniformNode* YmfCarpaintNode::addSpecularLobe(float p0, float p1, float p2, bool uniqueName)
{
    YmfCookTorranceSpecularModelNode* specular = getSpecularModel(true);
    if (specular == nullptr)
        return nullptr;
    if (!specular->hasVersion())
        specular->setVersion(YmfVersion{1, 0, 0}, false, false);

    // Rewritten with every added lobe, so the specular model follows the car paint's current
    // "BrdfModel". Without that dataset an empty variant is written.
    specular->writeString("Variant", readBrdfModel(this, {}).wstring());
    const std::uint8_t fresnel = 1;
    specular->writeBooleanDataset("Fresnel", &fresnel, 0, nullptr);
    specular->writeString("FresnelVariant", KELMIRO::brdf::fresnelVariantItem(0).wstring());

    YmfResourceLookupOperatorNode* lobes = findOrCreateLobesOperator(specular, true);
    if (lobes == nullptr)
        return nullptr;
    std::vector<std::string> locations;
    readResourceLocations(lobes, locations);
    // The index is the list's length before the new entry: with two lobes present, the third gets
    // index 2 and a location ending in "Lobes/2".
    const std::uint64_t index = locations.size();
    locations.push_back(lobesLocationPrefix + indexToString(index));
    // The extended list must be stored first, because the next call creates the node from the
    // lookup and an index into this list.
    lobes->writeStringList("ResourceLocations", locations);

    YmfUniformNode* lobe = createLocatedResourceNode(lobes, index, uniqueName,
                                                     resource::ResourceCollectionKind::Default);
    if (lobe == nullptr)
        return nullptr;
    const float parameters[3] = {p0, p1, p2};
    const hsize_t dims[1] = {3};
    lobe->writeDataset("Data", parameters, H5T_NATIVE_FLOAT, sizeof(float), 1, dims);
    lobe->clearDatatypeTags("Data");
    return lobe;
}

bool YmfCarpaintNode::getSpecularLobe(std::uint64_t index, float& p0, float& p1, float& p2) const
{
    // The accessor chain is not const. It is called with `create` off here, so reading a lobe adds
    // no nodes to the tree.
    auto* self = static_cast<YmfCarpaintNode*>(detail::mutableNode(this));
    YmfCookTorranceSpecularModelNode* specular = self->getSpecularModel(false);
    YmfResourceLookupOperatorNode* lobes = specular != nullptr ? findOrCreateLobesOperator(specular, false) : nullptr;
    if (lobes == nullptr)
        return false;
    const YmfUniformNode* lobe = findUniformNode(lobes, readResourceLocation(lobes, index));
    std::vector<float> parameters;
    // Lobes written here always hold three values; a shorter one is refused
    // rather than read past its end.
    if (lobe == nullptr || !readFloatArray(lobe, "Data", parameters) || parameters.size() < 3)
        return false;
    // The outputs are assigned after all checks have passed, so a false result leaves the caller's
    // values as they were.
    p0 = parameters[0];
    p1 = parameters[1];
    p2 = parameters[2];
    return true;
}

// Counts the entries of the location list, not the nodes behind them. getSpecularLobe() can
// therefore still return false for an index below this number when a node is missing or too short.
std::uint64_t YmfCarpaintNode::numSpecularLobes() const
{
    auto* self = static_cast<YmfCarpaintNode*>(detail::mutableNode(this));
    YmfCookTorranceSpecularModelNode* specular = self->getSpecularModel(false);
    YmfResourceLookupOperatorNode* lobes = specular != nullptr ? findOrCreateLobesOperator(specular, false) : nullptr;
    return lobes != nullptr ? numResourceLocations(lobes) : 0;
}

// The default is returned for a null car paint as well as for one without a readable "BrdfModel".
SpecularModelVariant YmfCarpaintNode::readBrdfModel(const YmfCarpaintNode* carpaint,
                                                    const SpecularModelVariant& defaultVariant)
{
    std::wstring name;
    if (carpaint == nullptr || !carpaint->readWideString("BrdfModel", name))
        return defaultVariant;
    return SpecularModelVariant(name);
}

// The order is: the stored variant, the caller's default if it is not empty, then the two flags.
// The flags thus have no effect once the caller gives a default. With an empty default, a set
// "NoRefraction" gives an empty variant, and with neither flag set the result is
// NoSolidAngleCompression.
TransmissionVariant YmfClearCoatFilterNode::transmissionVariant(const TransmissionVariant& defaultValue) const
{
    std::wstring name;
    if (readWideString("TransmissionVariant", name))
        return TransmissionVariant(name);
    if (!defaultValue.empty())
        return defaultValue;
    if (readBooleanFlag(*this, "NoRefraction", false) || readBooleanFlag(*this, "UseSolidAngleCompression", false))
        return {};
    return TransmissionVariant::NoSolidAngleCompression;
}

// The input is a child with a fixed name, not an entry in an operands list like the other links of
// the chain.
YmfMultiplicationOperatorNode* YmfClearCoatFilterNode::getInput(bool create)
{
    return detail::typedChild<YmfMultiplicationOperatorNode>(*this, "com.vemko.Input", create);
}

YmfResourceLookupOperatorNode* findOrCreateLookupOperator(YmfRepresentationNode* representation, int semantic,
                                                          bool create)
{
    if (representation == nullptr)
        return nullptr;
    // The semantic determines the child's name. One without a name is turned away before
    // getResources(create), so it cannot leave an empty collection behind.
    const std::string name = semanticResourceName(semantic);
    if (name.empty())
        return nullptr;
    ResourceOperatorCollection* resources = representation->getResources(create);
    if (resources == nullptr)
        return nullptr;
    return detail::typedChild<YmfResourceLookupOperatorNode>(*resources, name, create);
}

// The caller passes the node that owns the slot. For a car paint that is its specular model, not
// the car paint itself.
YmfResourceLookupOperatorNode* findOrCreateLobesOperator(YmfRepresentationNode* representation, bool create)
{
    return findOrCreateLookupOperator(representation, semanticIndex(ResourceSemantic::Lobes), create);
}

YmfResourceLookupOperatorNode* findOrCreateColorOperator(YmfRepresentationNode* representation, bool create)
{
    return findOrCreateLookupOperator(representation, semanticIndex(ResourceSemantic::DiffuseColor), create);
}

YmfResourceLookupOperatorNode* findOrCreateFlakesDataOperator(YmfRepresentationNode* representation, bool create)
{
    return findOrCreateLookupOperator(representation, semanticIndex(ResourceSemantic::Flakes), create);
}

YmfDataNode* getOrCreateTabulatedBrdfDataNode(YmfTabulatedBrdfNode* table, bool makeUnique)
{
    const int semantic = semanticIndex(ResourceSemantic::TabulatedBrdf);
    YmfResourceLookupOperatorNode* lookup = findOrCreateLookupOperator(table, semantic, true);
    if (lookup == nullptr)
        return nullptr;
    // This replaces the whole list with one location, which is why index 0 is the right entry
    // below. Locations stored there before are dropped.
    lookup->writeStringList("ResourceLocations", {semanticDisplayPath(semantic, "")});
    YmfDataNode* data = createResourceForLocation(lookup, 0, makeUnique, resource::ResourceCollectionKind::Default);
    if (data != nullptr)
        data->setType(resource::ResourceType::Color, false);
    return data;
}

// Returns false for a null node or buffer and when the dataset cannot be read as asked.
bool readUInt32Dataset(const YmfBaseNode* node, const std::string& datasetName, std::uint32_t* values,
                       std::uint64_t count)
{
    if (node == nullptr || values == nullptr)
        return false;
    if (node->readDatatypeTag(datasetName) == DatatypeTag::half) {
        // Half-precision values are read as floats into a separate buffer, so a failed read leaves
        // `values` untouched.
        std::vector<float> widened(count);
        if (!node->readFloatData(datasetName, widened.data(), count))
            return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const float value = widened[i];
            // NaN and negative numbers have no defined conversion to an unsigned type, so they
            // become 0. Fractions are cut off: 3.7 gives 3.
            values[i] = std::isnan(value) || value <= 0.0f ? 0u : static_cast<std::uint32_t>(value);
        }
        return true;
    }
    return node->readDataset(datasetName, values, count, H5T_NATIVE_UINT32);
}

} // namespace ymf
