/*
 * Moves a BRDF description between the in-memory record and two stored forms: the nodes of a Ymf
 * file and the parameters of a representation item. The constructor reads node datasets and
 * writeToYmf writes them, so the dataset names and the meaning of a missing dataset have to stay
 * in step on both sides. readBrdfModelInfo fills an existing record from items instead, with
 * parameter names and defaults of its own. The helpers in the unnamed namespaces settle how flags
 * are stored and what a missing or mistyped value turns into.
 */
#include "brdf/BrdfModelInfo.h"

#include "utils/logging/Logger.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfNodeFactory.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/resource/RepresentationVersions.h"
#include "ymf/resource/LayerModelParameters.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/variant/get.hpp>

#include <boost/log/sources/record_ostream.hpp>
#include <hdf5.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELMIRO::brdf {

namespace {

using Model = ymf::SpecularModel;

// Stored values of another type or size count as absent.
bool isStoredAs(const ymf::YmfBaseNode& node, const std::string& name,
                std::initializer_list<ymf::DatasetValueType> types)
{
    // The catch turns a failed type query into a plain "no", so one odd dataset does not abort the
    // reading of the whole record.
    try {
        const ymf::DatasetValueType stored = node.datasetValueType(name, false);
        for (ymf::DatasetValueType type : types) {
            if (stored == type)
                return true;
        }
    } catch (const std::runtime_error&) {
        // A class the value-type query does not know (enum, opaque, ...).
    }
    return false;
}

// The stored type is checked first because HDF5 converts between numeric types on reading: a float
// 1.0 would arrive as 1 and count as true. With the check it yields the default, as does any read
// that fails.
bool readFlag(const ymf::YmfBaseNode& node, const std::string& name, bool defaultValue)
{
    std::uint8_t value = 0;
    if (!isStoredAs(node, name, {ymf::DatasetValueType::Boolean, ymf::DatasetValueType::Integer}) ||
        !node.readDataset(name, &value, 1, H5T_NATIVE_UINT8))
        return defaultValue;
    return value != 0;
}

void writeFlag(ymf::YmfBaseNode& node, const std::string& name, bool value)
{
    const std::uint8_t stored = value ? 1 : 0;
    // Rank 0 without dimensions makes a scalar dataset, which readFlag reads back as one value.
    node.writeBooleanDataset(name, &stored, 0, nullptr);
}

// A model can be built from any text, so it is matched by comparisons, and a text that equals no
// known model ends at the last throw. writeToYmf calls this before it creates or changes operands,
// so a refused model leaves them as they were.
const std::string& typeNameOf(const Model& model)
{
    if (model == Model::Gaussian)
        return ymf::YmfGaussianSpecularModelNode::typeName();
    if (model == Model::Phong)
        return ymf::YmfPhongSpecularModelNode::typeName();
    if (model == Model::BlinnPhong)
        return ymf::YmfBlinnPhongSpecularModelNode::typeName();
    if (model == Model::Ward)
        return ymf::YmfWardSpecularModelNode::typeName();
    if (model == Model::CookTorrance)
        return ymf::YmfCookTorranceSpecularModelNode::typeName();
    if (model == Model::GGX)
        return ymf::YmfGGXSpecularModelNode::typeName();
    if (model == Model::Gaussian2)
        throw std::runtime_error("Gaussian2 model not intended for storage in Ymf file");
    throw std::runtime_error("Unknown brdf specular model!");
}

} // namespace

// Either node may be null, and the fields it would fill then keep the record's defaults.
BrdfModelInfo::BrdfModelInfo(const ymf::YmfSpecularModelNode* specularNode,
                             ymf::AnisotropyVariant defaultAnisotropyVariant, const ymf::YmfSheenModelNode* sheenNode)
{
    if (specularNode != nullptr) {
        const ymf::YmfSpecularModelNode& node = *specularNode;
        // A Gaussian node's lobe count goes to numGaussLobes and leaves numLobes at its default;
        // the other node types fill numLobes only.
        if (dynamic_cast<const ymf::YmfGaussianSpecularModelNode*>(specularNode) != nullptr) {
            originalModel = node.originalSpecularModel();
            numGaussLobes = node.getNumLobes();
            std::int32_t parameters = 0;
            // The 4 stands in when NumParams is absent, is not an integer or cannot be read as one
            // value.
            numGaussParams = isStoredAs(node, "NumParams", {ymf::DatasetValueType::Integer}) &&
                                     node.readDataset("NumParams", &parameters, 1, H5T_NATIVE_INT32)
                                 ? parameters
                                 : 4;
            ymf::readFloatArray(specularNode, "Angles", gaussThetaAngles);
            if (node.hasDataset("PhiAngles")) {
                const auto phiAngles = node.datasetSize("PhiAngles");
                // Any count but one is only logged here and the record is still filled, whereas
                // readBrdfModelInfo gives up at the same point.
                if (phiAngles != 1) {
                    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
                        << "Unsupported Gaussian model with " << phiAngles << " phi angles encountered.";
                }
            }
        } else {
            numLobes = node.getNumLobes();
        }
        model = node.model();
        variant = node.variant();
        // A missing flag means normalised in a node, and writeToYmf relies on that when it leaves
        // the dataset out. For items readBrdfModelInfo takes false instead.
        normalized = readFlag(node, "Normalized", true);
        anisotropic = readFlag(node, "Anisotropic", false);
        // The variant is read only under its flag, so one stored beside a false "Anisotropic" does
        // not reach the record.
        if (anisotropic)
            anisotropyVariant = node.anisotropyVariant(defaultAnisotropyVariant);
        fresnel = readFlag(node, "Fresnel", false);
        if (fresnel)
            fresnelVariant = node.fresnelVariant();
    }
    if (sheenNode != nullptr) {
        hasSheen = true;
        sheenModel = sheenNode->model();
        sheenVariant = sheenNode->variant();
    }
}

// Writes into the first specular operand of the representation, or appends one, and returns that
// node, which stays part of the tree.
ymf::YmfSpecularModelNode* BrdfModelInfo::writeToYmf(ymf::YmfRepresentationNode* representationNode) const
{
    if (representationNode == nullptr)
        throw std::invalid_argument("No representation node to write the BRDF model to");
    const std::string& typeName = typeNameOf(model);

    ymf::YmfSpecularModelNode* node = nullptr;
    if (ymf::RepresentationOperands* operands = ymf::getOperandsNode(representationNode)) {
        // The operand is found by its class and not by position, since a diffuse model may come
        // before it.
        const std::uint64_t count = operands->numChildren();
        for (std::uint64_t i = 0; i < count && node == nullptr; ++i)
            node = dynamic_cast<ymf::YmfSpecularModelNode*>(ymf::getRepresentationAt(operands, i));
    }
    if (node == nullptr) {
        ymf::RepresentationOperands* operands = ymf::getOrCreateOperandsNode(representationNode, true);
        // A trial node shows that the factory knows the type before a child is added; the
        // unique_ptr frees it at the end of the block.
        const std::unique_ptr<ymf::YmfBaseNode> probe(ymf::YmfNodeFactory::instance().create(typeName));
        if (operands == nullptr || probe == nullptr)
            throw std::runtime_error("Cannot create the specular model node " + typeName);
        // The child count serves as the next name: with one operand "0" present, the new one
        // becomes "1".
        node = dynamic_cast<ymf::YmfSpecularModelNode*>(
            operands->createChild(ymf::indexToString(operands->numChildren()), typeName, false));
    } else if (node->getTypeName() != typeName) {
        // A node of another specular type is replaced under its own name, and its old datasets go
        // with it. A node of the right type is kept, so datasets not written below hold their
        // earlier values.
        node = dynamic_cast<ymf::YmfSpecularModelNode*>(node->recreateAs(typeName));
    }
    if (node == nullptr)
        throw std::runtime_error("Cannot create the specular model node " + typeName);

    if (model == Model::Gaussian)
        node->writeString("OriginalSpecularModel", originalModel.wstring());
    node->writeString("Variant", variant.wstring());
    // Phong and Blinn-Phong carry the flag in both states. For the others only false needs
    // storing, because a missing flag reads as true.
    if (!normalized || model == Model::Phong || model == Model::BlinnPhong)
        writeFlag(*node, "Normalized", normalized);
    writeFlag(*node, "Anisotropic", anisotropic);
    // An empty variant is left out so that the reader's default can apply; a stored empty text
    // would override it.
    if (!anisotropyVariant.empty())
        node->writeString("AnisotropyVariant", anisotropyVariant.wstring());
    writeFlag(*node, "Fresnel", fresnel);
    if (!fresnelVariant.empty())
        node->writeString("FresnelVariant", fresnelVariant.wstring());
    const std::int32_t lobes = numLobes;
    node->writeDataset("NumLobes", &lobes, H5T_NATIVE_INT32, sizeof(lobes), 0, nullptr);
    node->clearDatatypeTags("NumLobes");

    // This comes after the datasets because the version depends on the node's content and not on
    // its type alone: two GGX nodes can need 1.7.0 and 1.100.0.
    node->setVersion(ymf::resource::minimumVersionOfRepresentation(node), false, false);
    return node;
}

namespace {

template <class Enum>
Enum namedParameter(const ymf::resource::YmfRepresentationItem* item, const std::string& name)
{
    // A null item gives an empty value, so callers can pass an optional item without a check.
    return item ? Enum(ymf::resource::getStringParameter(item, name, {})) : Enum();
}

std::vector<float> floatVectorParameter(const ymf::resource::YmfRepresentationItem& item, const std::string& name)
{
    const auto& parameters = item.getParameters();
    const auto it = parameters.find(name);
    // Only a missing parameter gives an empty vector; boost::get throws bad_get if the value has
    // another type.
    return it == parameters.end() ? std::vector<float>() : boost::get<std::vector<float>>(it->second);
}

} // namespace

// Returns false if the specular item is missing or the phi angles are unsupported. The record is
// not reset first and may be partly filled by then.
bool readBrdfModelInfo(BrdfModelInfo& info, ymf::resource::YmfRepresentationItem* item)
{
    using ymf::resource::YmfRepresentationItem;
    YmfRepresentationItem* top = item ? ymf::resource::findTopRepresentationItem(item) : nullptr;
    std::int32_t role = item ? ymf::resource::getLayerRole(item) : 0;
    // Only role 1 is kept; every other value, and a null item, selects role 0.
    if (role != 1)
        role = 0;
    YmfRepresentationItem* specular = top ? ymf::resource::getSpecularModelItem(top, role) : nullptr;

    if (specular != nullptr) {
        info.model = namedParameter<ymf::SpecularModel>(specular, "Model");
        info.variant = namedParameter<ymf::SpecularModelVariant>(specular, "Variant");
        info.normalized = specular->boolParameter("Normalized", false);
        info.anisotropic = specular->boolParameter("Anisotropic", false);
        info.anisotropyVariant = namedParameter<ymf::AnisotropyVariant>(specular, "AnisotropyVariant");
        info.fresnel = specular->boolParameter("Fresnel", false);
        info.fresnelVariant = namedParameter<ymf::FresnelVariant>(specular, "FresnelVariant");
        const std::wstring original = ymf::resource::getStringParameter(specular, "OriginalModel", {});
        // Without a stored name the record keeps the original model it had, while model and
        // variant are overwritten even with an empty value.
        if (!original.empty())
            info.originalModel = ymf::SpecularModel(original);
        info.numGaussLobes = specular->intParameter("NumGaussLobes", 0);
        info.numGaussParams = specular->intParameter("NumGaussParams", 0);
        info.gaussThetaAngles = floatVectorParameter(*specular, "GaussThetaAngles");
        info.integralThetaAngles = floatVectorParameter(*specular, "IntegralThetaAngles");
        if (specular->hasParameter("GaussPhiAngles")) {
            const std::size_t phiAngles = floatVectorParameter(*specular, "GaussPhiAngles").size();
            if (phiAngles != 1) {
                BOOST_LOG_SEV(KELMIRO::logger(), ::base::logging::ESeverity::warning)
                    << "Unsupported Gaussian model with " << phiAngles << " phi angles encountered.";
                // Leaves before energy compensation and sheen are read, so those fields keep their
                // previous values.
                return false;
            }
        }
        info.numLobes = specular->intParameter("NumLobes", 1);
    }

    YmfRepresentationItem* specularCompensation = top ? ymf::resource::getSpecularCompensationItem(top, role) : nullptr;
    YmfRepresentationItem* diffuseCompensation = top ? ymf::resource::getDiffuseCompensationItem(top, role) : nullptr;
    // One of the two items is enough to turn compensation on; the variant of the absent one
    // becomes empty.
    info.energyCompensation = specularCompensation != nullptr || diffuseCompensation != nullptr;
    info.specularEnergyCompensationVariant
        = namedParameter<ymf::EnergyCompensationVariant>(specularCompensation, "Variant");
    info.diffuseEnergyCompensationVariant
        = namedParameter<ymf::EnergyCompensationVariant>(diffuseCompensation, "Variant");

    YmfRepresentationItem* sheen = top ? ymf::resource::getSheenModelItem(top, role) : nullptr;
    info.hasSheen = sheen != nullptr;
    info.sheenModel = namedParameter<ymf::SheenModel>(sheen, "Model");
    info.sheenVariant = namedParameter<ymf::SheenVariant>(sheen, "Variant");

    // Tested last, so compensation and sheen are filled even without a specular item. A null item
    // ends here too, because top is null then.
    if (specular == nullptr) {
        BOOST_LOG_SEV(KELMIRO::logger(), ::base::logging::ESeverity::error) << "Missing specular model item";
        return false;
    }
    return true;
}

} // namespace KELMIRO::brdf
