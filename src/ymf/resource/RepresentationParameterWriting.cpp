// Writing the model parameters of a representation item into the datasets
// and links of its node.

#include "ymf/core/NodeNames.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/resource/RepresentationNodeQueries.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <boost/variant/get.hpp>
#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ymf::resource {
namespace {

// Key under which writeSpecularModel looks for the resource that backs a Ward model's Fresnel
// term.
constexpr std::int32_t fresnelSemantic = 6;

// A missing parameter becomes the empty enumeration value, so a caller that writes the result
// without a test stores an empty text. A name outside the known constants is passed on as it is.
template <class Enum>
Enum enumParameter(const YmfRepresentationItem& item, const std::string& name)
{
    return Enum(getStringParameter(&item, name, {}));
}

std::vector<float> floatArrayParameter(const YmfRepresentationItem& item, const std::string& name,
                                       const std::vector<float>& defaultValue)
{
    const ParameterMap& parameters = item.getParameters();
    const auto it = parameters.find(name);
    // The default stands in for a missing key only. A stored empty array is returned empty, and a
    // parameter of another type makes boost::get throw boost::bad_get.
    return it == parameters.end() ? defaultValue : boost::get<std::vector<float>>(it->second);
}

void writeBool(YmfBaseNode& node, const std::string& name, bool value)
{
    const std::uint8_t stored = value ? 1 : 0;
    node.writeBooleanDataset(name, &stored, 0, nullptr);
}

void writeInt(YmfBaseNode& node, const std::string& name, std::int32_t value)
{
    // Rank 0 without dimensions stores a scalar; writeFloatArray below uses rank 1 even for a
    // single value.
    node.writeDataset(name, &value, H5T_NATIVE_INT32, sizeof value, 0, nullptr);
    node.clearDatatypeTags(name);
}

void writeFloat(YmfBaseNode& node, const std::string& name, float value)
{
    node.writeDataset(name, &value, H5T_NATIVE_FLOAT, sizeof value, 0, nullptr);
    node.clearDatatypeTags(name);
}

// An empty array removes the dataset.
void writeFloatArray(YmfBaseNode& node, const std::string& name, const std::vector<float>& values)
{
    if (values.empty()) {
        node.removeDataset(name);
        return;
    }
    const hsize_t count = values.size();
    node.writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &count);
    node.clearDatatypeTags(name);
}

// Writes the parameters common to the specular models first and then those of the Gaussian model,
// which replace one of the common values. `skip` has an effect on Ward nodes only.
void writeSpecularModel(const YmfRepresentationItem& item, YmfSpecularModelNode& node, bool skip)
{
    node.writeString("Variant", enumParameter<SpecularModelVariant>(item, "Variant").wstring());
    writeBool(node, "Normalized", item.boolParameter("Normalized", false));
    writeBool(node, "Anisotropic", item.boolParameter("Anisotropic", false));
    // The flag is read back from the node, so the variant follows what is stored there.
    if (readBooleanFlag(node, "Anisotropic", false))
        node.writeString("AnisotropyVariant", enumParameter<AnisotropyVariant>(item, "AnisotropyVariant").wstring());
    // The two optional numbers are written only when the item has them. Without the parameter, a
    // value already in the node stays.
    if (item.hasParameter("NormalTilt"))
        writeFloat(node, "NormalTilt", item.floatParameter("NormalTilt", 0.0f));
    if (item.hasParameter("Attenuation"))
        writeFloat(node, "Attenuation", item.floatParameter("Attenuation", 0.0f));

    bool fresnel = item.boolParameter("Fresnel", false);
    // When disabled filters are skipped, a Ward model keeps its Fresnel term only if the item has
    // a Fresnel resource with enabled data. With the parameter true but no such resource, false is
    // stored and the variant is removed below.
    if (fresnel && skip && dynamic_cast<const YmfWardSpecularModelNode*>(&node) != nullptr) {
        const YmfResourceItem* resource = item.findResource(fresnelSemantic, false);
        fresnel = resource != nullptr && resource->hasEnabledData();
    }
    writeBool(node, "Fresnel", fresnel);
    if (fresnel)
        node.writeString("FresnelVariant", enumParameter<FresnelVariant>(item, "FresnelVariant").wstring());
    else
        node.removeDataset("FresnelVariant");
    writeInt(node, "NumLobes", item.intParameter("NumLobes", 0));

    if (dynamic_cast<const YmfGaussianSpecularModelNode*>(&node) == nullptr)
        return;
    node.writeString("OriginalSpecularModel", enumParameter<SpecularModel>(item, "OriginalModel").wstring());
    writeInt(node, "NumParams", item.intParameter("NumGaussParams", 0));
    // This must come after the common part, because it overwrites "NumLobes". With NumLobes 2 and
    // NumGaussLobes 3 the node ends up with 3.
    writeInt(node, "NumLobes", item.intParameter("NumGaussLobes", 0));
    // The defaults differ on purpose of meaning: missing theta angles remove "Angles", whereas
    // missing phi angles store the single angle 0. An explicitly empty phi array still removes
    // "PhiAngles".
    writeFloatArray(node, "Angles", floatArrayParameter(item, "GaussThetaAngles", {}));
    writeFloatArray(node, "PhiAngles", floatArrayParameter(item, "GaussPhiAngles", {0.0f}));
}

// Splits the item's transmission model and variant into two flags and, where these do not say
// enough, a text. The flags must be written before the text is decided, since that decision reads
// them back.
void writeClearCoat(const YmfRepresentationItem& item, YmfClearCoatFilterNode& node)
{
    const auto model = enumParameter<TransmissionModel>(item, "TransmissionModel");
    const auto variant = enumParameter<TransmissionVariant>(item, "TransmissionVariant");
    const bool volumetric = item.getRepresentationClass(true) == RepresentationClass::Volumetric;
    const bool noRefraction = model == TransmissionModel::NonRefractiveDirac;
    // Compression is on unless the model is non-refractive or the variant rules it out, so GGX
    // without any variant stores true. A volumetric representation has no such flag, and one left
    // from before is removed.
    if (volumetric)
        node.removeDataset("UseSolidAngleCompression");
    else
        writeBool(node, "UseSolidAngleCompression",
                  !noRefraction && !(variant == TransmissionVariant::NoSolidAngleCompression));
    writeBool(node, "NoRefraction", noRefraction);
    // What readers assume without "TransmissionVariant" follows from the two
    // flags just written; store the variant only where it says more.
    const bool flagged = readBooleanFlag(node, "NoRefraction", false) || readBooleanFlag(node, "UseSolidAngleCompression", false);
    // For GGX with NoSolidAngleCompression both flags are false, the assumed variant equals the
    // real one, and no text is stored. For GGX with DSPBR2020x the compression flag is true, the
    // assumed variant is empty, and the text is stored.
    const TransmissionVariant assumed =
        flagged ? TransmissionVariant() : TransmissionVariant(TransmissionVariant::NoSolidAngleCompression);
    if (!volumetric && !(variant == assumed))
        node.writeString("TransmissionVariant", variant.wstring());
    else
        node.removeDataset("TransmissionVariant");
}

void writeTransmissionModel(const YmfRepresentationItem& item, YmfTransmissionModelNode& node)
{
    const auto variant = enumParameter<TransmissionVariant>(item, "TransmissionVariant");
    // An empty variant removes the dataset, unlike the Fresnel variant below, which is stored even
    // when empty.
    if (variant.empty())
        node.removeDataset("Variant");
    else
        node.writeString("Variant", variant.wstring());
    node.writeString("FresnelVariant", enumParameter<FresnelVariant>(item, "FresnelVariant").wstring());
    if (dynamic_cast<const YmfGGXTransmissionModelNode*>(&node) == nullptr)
        return;
    // Presence is tested apart from content: a missing parameter gives Ross2005, while one that is
    // present but empty is stored as an empty text.
    const SpecularModelVariant geometryTerm = item.hasParameter("GeometryTerm")
                                                  ? enumParameter<SpecularModelVariant>(item, "GeometryTerm")
                                                  : SpecularModelVariant(SpecularModelVariant::Ross2005);
    node.writeString("GeometryTerm", geometryTerm.wstring());
}

// Returns false when the table does not fill its shape. The type and the two counts have been
// written by then; the table itself is left untouched.
bool writeFlakesBtf(const YmfRepresentationItem& item, YmfFlakesBtfNode& node)
{
    node.writeString("Type", enumParameter<TabulatedBrdfType>(item, "Type").wstring());
    writeInt(node, "NumThetaF", item.intParameter("NumThetaF", 0));
    writeInt(node, "NumThetaI", item.intParameter("NumThetaI", 0));
    // 64-bit values keep the product of two 32-bit sizes from overflowing. The signs are checked
    // separately because -2 times -3 would otherwise match a table of 6 entries.
    const std::int64_t rows = item.intParameter("MaxThetaI", 0);
    const std::int64_t columns = item.intParameter("MaxThetaF", 0);
    const std::vector<std::int32_t> table = item.intArrayParameter("PatchesLookupTable", {});
    // A table of another length would be read back with its values moved
    // to other angles, or past its end.
    if (rows < 0 || columns < 0 || static_cast<std::uint64_t>(rows * columns) != table.size())
        return false;
    // The last dimension varies fastest, so the entry for row i and column f is at i * columns +
    // f. With 2 rows and 3 columns, row 1 starts at index 3.
    const hsize_t dims[2] = {static_cast<hsize_t>(rows), static_cast<hsize_t>(columns)};
    node.writeDataset("PatchesLookupTable", table.data(), H5T_NATIVE_INT32, sizeof(std::int32_t), 2, dims);
    node.clearDatatypeTags("PatchesLookupTable");
    return true;
}

// "<operands of the enclosing summation, seen from the node>/<position>",
// empty when the summation or the child is missing.
std::string summationChildLink(const YmfRepresentationItem& item, YmfBaseNode& node, std::int32_t childKind)
{
    // Two trees are used side by side: the node tree gives the path to the operands, the item tree
    // gives the position. The link is right only if the summation's items and operand nodes are in
    // the same order. With a diffuse model at 0 and a specular model at 1, the link to the latter
    // ends in "/1".
    const YmfSummationOperatorNode* summation = findEnclosingSummationOperator(&node);
    const RepresentationOperands* operands = summation ? getOperandsNode(summation) : nullptr;
    const YmfRepresentationItem* summationItem =
        item.findAncestorOfType(static_cast<std::int32_t>(RepresentationKind::AdditionOperator));
    const YmfRepresentationItem* child = summationItem ? summationItem->findChildByType(childKind) : nullptr;
    if (operands == nullptr || child == nullptr)
        return {};
    return node.locationOf(operands, true, true) + "/" + intToString(summationItem->indexOfChild(child));
}

} // namespace

// Writes the general information for any node and then the parameters of the first class that
// matches, so the order of the branches decides for a node that fits several. A node that fits
// none, such as a Lambert model, gets the general part alone and still yields true. False means a
// null node or a flakes table of the wrong size; a parameter of the wrong type throws instead.
bool YmfRepresentationItem::writeParameters(YmfRepresentationNode* node, bool skipDisabledFilters) const
{
    if (node == nullptr)
        return false;
    writeRepresentationInfo(node);

    if (auto* specular = dynamic_cast<YmfSpecularModelNode*>(node)) {
        writeSpecularModel(*this, *specular, skipDisabledFilters);
    } else if (auto* sheen = dynamic_cast<YmfSheenModelNode*>(node)) {
        sheen->writeString("Variant", enumParameter<SheenVariant>(*this, "Variant").wstring());
    } else if (auto* clearCoat = dynamic_cast<YmfClearCoatFilterNode*>(node)) {
        writeClearCoat(*this, *clearCoat);
    } else if (auto* transmission = dynamic_cast<YmfTransmissionModelNode*>(node)) {
        writeTransmissionModel(*this, *transmission);
    } else if (auto* flakes = dynamic_cast<YmfFlakesBtfNode*>(node)) {
        return writeFlakesBtf(*this, *flakes);
    } else if (dynamic_cast<YmfTabulatedBrdfNode*>(node) != nullptr) {
        node->writeString("Type", enumParameter<TabulatedBrdfType>(*this, "Type").wstring());
    } else if (dynamic_cast<YmfVolumetricRepresentationNode*>(node) != nullptr) {
        node->writeString("PhaseFunction", enumParameter<PhaseFunction>(*this, "PhaseFunction").wstring());
    } else if (dynamic_cast<YmfCompensationModelNode*>(node) != nullptr) {
        // A link given by the item takes precedence; the summation is searched only without one.
        // If that finds nothing either, the empty link removes an existing "SpecularModel".
        std::string link = utf8StringParameter("NonDefaultSpecularModel");
        if (link.empty())
            link = summationChildLink(*this, *node, static_cast<std::int32_t>(RepresentationKind::SpecularModel));
        node->writeLink("SpecularModel", link);
        node->writeString("Variant", enumParameter<EnergyCompensationVariant>(*this, "Variant").wstring());
    } else if (dynamic_cast<YmfSheenCompensationModelNode*>(node) != nullptr) {
        node->writeLink("SheenModel",
                        summationChildLink(*this, *node, static_cast<std::int32_t>(RepresentationKind::SheenModel)));
    }
    return true;
}

bool YmfRepresentationItem::writeRepresentationInfo(YmfRepresentationNode* node) const
{
    if (node == nullptr)
        return false;
    // An empty class or description is not written, so the text the node already has is kept.
    if (!representationClass.empty())
        node->writeString("RepresentationClass", representationClass.wstring());
    if (!description.empty())
        node->writeString("RepresentationDescription", description);
    const std::string processingInfo = utf8StringParameter("ProcessingInfo");
    // The location is resolved from this node and must lead to a processing info node. Otherwise
    // the earlier link stays in place.
    if (!processingInfo.empty() &&
        dynamic_cast<const YmfProcessingInfoNode*>(node->resolveLocation(processingInfo)) != nullptr)
        node->writeLink("ProcessingInfo", processingInfo);
    return true;
}

} // namespace ymf::resource
