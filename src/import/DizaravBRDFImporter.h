#pragma once

#include "import/DizaravMaterialImporter.h"

#include <memory>

namespace KELMIRO::fitting::brdffitting {
struct DizaravFitSettings;
}

namespace KELMIRO::import {

// Fits a single BRDF, or an SVBRDF for imaging multi-angle measurements, to
// a spectro measurement and writes it with the example reflectance spectra.
class DizaravBRDFImporter : public DizaravMaterialImporter
{
public:
    DizaravBRDFImporter(const std::wstring& name, SettingsPointer settings, MeasurementPointer measurement);
    ~DizaravBRDFImporter() override;

    // The instrument's, then the BRDF properties; false at the first
    // property the definitions lack or refuse.
    bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) override;
    // The example spectra, then the svbrdf.
    bool writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;

    // The fit options the settings ask for.
    fitting::brdffitting::DizaravFitSettings fitSettings() const;

protected:
    // False with an error when the measurement has no uniform reflectance
    // sample; otherwise the fit's result.
    bool fitFromMeasurement(utils::ProgressListener* progress) override;

    // Turns the fitted "sRGB,E" colour resources into spectra on the
    // measurement's common wavelengths; nothing without such spectra.
    void convertColorsToSpectra();
};

} // namespace KELMIRO::import
