#pragma once

#include "brdf/LambertBasedBrdfModel.h"
#include "utils/YmfEnumerations.h"
#include "ymf/nodes/YmfModelNodes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ymf {
class YmfSpecularModelNode;
class YmfSheenModelNode;
class YmfRepresentationNode;
} // namespace ymf

namespace ymf::resource {
class YmfRepresentationItem;
} // namespace ymf::resource

namespace KELMIRO::brdf {

// The model id of the isotropic, normalised GGX lobe with Schlick Fresnel:
// the lobe the single-angle fits assume, the multi-angle fit's default and
// the model of imports whose files name none.
inline constexpr int isotropicGgxSchlickModelId = 45;

// Which BRDF model a representation uses: the specular family and variant,
// the switches for normalisation, anisotropy, Fresnel, lobe count, energy
// compensation and sheen, and the table layout of the Gaussian models.
// createModel maps a combination onto the one class that implements it and
// refuses every combination without one.
class BrdfModelInfo
{
public:
    BrdfModelInfo() = default;
    // The description stored in a specular-model node and, when given, a
    // sheen-model node; missing datasets take their defaults. Without a
    // specular node the record is the default one.
    BrdfModelInfo(const ymf::YmfSpecularModelNode* specularNode, ymf::AnisotropyVariant defaultAnisotropyVariant,
                  const ymf::YmfSheenModelNode* sheenNode);

    ymf::SpecularModel model;
    ymf::SpecularModelVariant variant;
    bool hasSheen = false;
    ymf::SheenModel sheenModel;
    ymf::SheenVariant sheenVariant;
    bool normalized = true;
    bool anisotropic = false;
    ymf::AnisotropyVariant anisotropyVariant;
    bool fresnel = false;
    ymf::FresnelVariant fresnelVariant;
    std::int32_t numLobes = 1;
    bool energyCompensation = false;
    ymf::EnergyCompensationVariant specularEnergyCompensationVariant;
    ymf::EnergyCompensationVariant diffuseEnergyCompensationVariant;
    ymf::SpecularModel originalModel;
    std::int32_t numGaussLobes = 0;
    std::int32_t numGaussParams = 0;
    std::vector<float> gaussThetaAngles;
    std::vector<float> integralThetaAngles;

    // Throws std::runtime_error for a combination that no class supports.
    std::unique_ptr<LambertBasedBrdfModel<float>> createModel() const;

    // The preset of a numeric model identifier 0 to 54 or 59 to 70.
    static BrdfModelInfo fromModelId(int id);
    // The numeric identifier the shaders use; the model or the recorded
    // original model selects the row. Throws std::runtime_error for a
    // combination without identifier.
    int toModelId() const;

    // The Fresnel flag is set and F0 is a parameter of its own.
    bool usesFresnelParameter() const;

    // The specular variant when known, else the diffuse one when known,
    // else Dassault2019; logs a warning when both are set and differ.
    ymf::EnergyCompensationVariant energyCompensationVariant() const;

    // Schlick1994 becomes Schlick1994Normalized for the Ward, GGX and
    // Cook-Torrance models; returns false exactly when the record changed.
    bool switchToNormalizedFresnel();

    // Writes the description into the specular-model operand of a
    // representation node (created, or replaced when of another model) and
    // returns that node. Sheen, energy compensation and the Gaussian table
    // are not written here.
    ymf::YmfSpecularModelNode* writeToYmf(ymf::YmfRepresentationNode* representationNode) const;

    friend bool operator==(const BrdfModelInfo& a, const BrdfModelInfo& b);
};

// Fills info from the model items of the layer that holds the item (its
// specular-model, energy-compensation and sheen-model items). False when
// the layer has no specular-model item or a Gaussian model stores several
// phi angles. A parameter of an unexpected type throws boost::bad_get.
bool readBrdfModelInfo(BrdfModelInfo& info, ymf::resource::YmfRepresentationItem* item);

} // namespace KELMIRO::brdf
