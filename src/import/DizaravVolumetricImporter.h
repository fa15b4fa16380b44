#pragma once

#include "import/DizaravMaterialImporter.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vk::measurement {
class ReflectanceSample;
}

namespace KELMIRO::translucency {
struct CookTorranceBackingBrdf;
class MultiThicknessChipDefinition;
class TranslucentMaterial;
} // namespace KELMIRO::translucency

namespace KELMIRO::import {

// Fits the coefficients of a translucent material to sphere measurements of
// a chip over a white and a black backing, and writes it as a volumetric
// representation. The svbrdf of the base stays unused.
class DizaravVolumetricImporter : public DizaravMaterialImporter
{
public:
    DizaravVolumetricImporter(const std::wstring& name, SettingsPointer settings, MeasurementPointer measurement);
    ~DizaravVolumetricImporter() override;

    // Rendering the previews of a translucent material outweighs its fit.
    double previewWeight() const override { return 0.95; }
    // The instrument's properties, then "ProcessingMaterialClass"
    // "Translucent"; false when the definitions lack or refuse it.
    bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) override;
    // An error is logged and gives false.
    bool writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;

    const translucency::TranslucentMaterial& translucentMaterial() const noexcept { return *material; }

    // The settings file of a folder given in "ConfigDir".
    static constexpr const char* settingsFileName = "translucency.sphere.settings";

protected:
    // False for a non-sphere instrument, an odd or zero sample count, a
    // missing backing sample or a "TranslucentThickness" of another kind;
    // std::runtime_error for a backing sample without wavelengths, an
    // unreadable settings file or a preview width whose double is too large.
    // Errors of the settings file's syntax propagate as they are.
    bool fitFromMeasurement(utils::ProgressListener* progress) override;

private:
    std::shared_ptr<translucency::TranslucentMaterial> material;
};

// The backing a reflectance sample describes: a diffuse Cook-Torrance
// surface with the sample's reflectance factors and no specular part.
// Throws std::runtime_error "expected spectral reflectance sample" for a
// sample without wavelengths.
translucency::CookTorranceBackingBrdf backingFromSample(const vk::measurement::ReflectanceSample& sample);

// The chip "TranslucentThickness" describes: one thickness (float), one per
// piece (list of floats), or a regular expression that finds them in the
// measurement's sample names (text). Unset: one piece 1 mm thick.
struct ChipThicknesses
{
    std::vector<float> thicknesses{1.0f};
    std::wstring autoThicknessExpression;
};
// Empty for a value of another kind.
std::optional<ChipThicknesses> readChipThicknesses(const ImporterSettings& settings);
// Width 100, pieces 100 long: one per thickness, or, with an expression,
// one 1 mm piece per pair of samples for the fit to adjust.
std::shared_ptr<translucency::MultiThicknessChipDefinition> makeChipDefinition(const ChipThicknesses& chip,
                                                                               std::size_t sampleCount);

} // namespace KELMIRO::import
