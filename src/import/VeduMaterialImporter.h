#pragma once

#include "import/SvbrdfImporter.h"

#include <string>

namespace ymf {
class YmfMaterialNode;
}

namespace KELMIRO::import {

// The importer of one material of a customer's material directory: an
// SVBRDF built from the directory's texture images, its colour from a CxF
// file and the parameters the images do not carry from the metadata.
class VeduMaterialImporter : public SvbrdfImporter
{
public:
    using SvbrdfImporter::SvbrdfImporter;

    // Stores the spectra of the material's measurement in the CxF file among
    // the material's resources and, with fit, fits a BRDF to it into the
    // svbrdf. The resource path of the stored spectra; empty, with the reason
    // logged, when nothing was stored. Of the exceptions only
    // std::runtime_error is caught.
    std::string importCxFColor(ymf::YmfMaterialNode& material, const std::wstring& cxfPath, bool fit);

    // Overrides the caller's appearance parameters with what the material's
    // metadata node `metaDataNodeName` holds; missing or unreadable entries
    // keep the caller's values. False, with an error logged, when the node
    // does not exist.
    bool readAppearanceParameters(ymf::YmfMaterialNode& material, float& maxHeightMM, bool& coated, float& roughness,
                                  float& anisotropy, float& fresnel);

protected:
    // The name of the metadata node the metadata import writes for the
    // material; set when its metadata is migrated.
    std::string metaDataNodeName;
};

} // namespace KELMIRO::import
