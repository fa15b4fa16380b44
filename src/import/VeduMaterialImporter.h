#pragma once

#include "import/SvbrdfImporter.h"
#include "import/VeduMaterialGroups.h"
#include "import/VeduMaterialFiles.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace ymf {
class YmfBaseNode;
class YmfDocEntry;
class YmfMaterialNode;
} // namespace ymf

namespace KELMIRO::import {

// Width and height of the measured sample in millimetres.
using TileSize = std::pair<float, float>;

// Descriptions are a few kilobytes; anything larger is refused unread so a
// hostile directory cannot make the check hold it in memory.
constexpr std::uint64_t kMaxMaterialDescriptionBytes = std::uint64_t{64} << 20;

// Imports one material directory of the customer's delivery. Its file sets
// are checked before the importer is handed out.
class VeduMaterialImporter : public SvbrdfImporter
{
public:
    VeduMaterialImporter(const std::wstring& materialName, std::shared_ptr<const MaterialCodeMap> codes);
    ~VeduMaterialImporter() override;

    // True when the scanned file set can be imported: the file-count rules
    // hold, a delivered Ymf file holds one SVBRDF material, the description
    // passes checkXML and either there are resource files or every child the
    // description names was found. Accepted children are appended to
    // `children`; the description may set the file set's tile size.
    bool checkMaterialDirectory(VeduMaterialFiles& files, std::vector<VeduMaterialFiles>& children) const;

    // True when the description file can be read, parses and passes
    // checkXML. An unreadable file, or one over kMaxMaterialDescriptionBytes,
    // gives false; text that is not well-formed XML throws the parser's error.
    bool checkXMLFile(const std::wstring& path, TileSize* tileSize, std::vector<std::wstring>* childNames,
                      bool* isMultiMaterial, bool* noTypeOrGroup) const;

    // Validates a parsed description. A "Material" section with a
    // "MaterialType" but no "VisualMaterialGroup" gets that group added to the
    // document, which the material-group assignment relies on. A version part
    // that is no integer throws std::invalid_argument (or std::out_of_range).
    bool checkXML(xercesc::DOMElement* root, TileSize* tileSize, std::vector<std::wstring>* childNames,
                  bool* isMultiMaterial, bool* noTypeOrGroup) const;

    // The tile size in millimetres from a converted "TileSize" element; the
    // defaults unless "X", "Y" and "Unit" are all readable.
    TileSize readTileSize(const ymf::YmfDocEntry& root, const TileSize& defaults) const;

    // The metadata of the material of this importer's own name.
    bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) override;

    // Fills the metadata of the material or child material `materialName`
    // from its description, or gives it a class from its name when it has
    // none. Records the metadata node's name either way. False, with the
    // entry as the definitions built it, for a description that cannot be
    // read, parsed or checked.
    bool migrateMetaData(ymf::YmfDocEntry& entry, const std::string& materialName, MetaDataImportCallback& callback);

    // Stores the spectra of the material's measurement in the CxF file among
    // the material's resources and, with fit, fits a BRDF to it into the
    // svbrdf. The resource path of the stored spectra; empty, with the reason
    // logged, when nothing was stored. Of the exceptions only
    // std::runtime_error is caught. cxfColorFitted tells whether the fit ran
    // and succeeded.
    std::string importCxFColor(ymf::YmfMaterialNode& material, const std::wstring& cxfPath, bool fit);

    // Overrides the caller's appearance parameters with what the material's
    // metadata node `metaDataNodeName` holds; missing or unreadable entries
    // keep the caller's values. False, with an error logged, when the node
    // does not exist.
    bool readAppearanceParameters(ymf::YmfMaterialNode& material, float& maxHeightMM, bool& coated, float& roughness,
                                  float& anisotropy, float& fresnel);

    // Turns the texture images of the material's file set (the main one or
    // the child named like the node) into svbrdf maps, fills in defaults for
    // what is missing and writes coating, roughness and maximum height back
    // into the metadata. Per-file failures are logged and skipped; throws
    // std::runtime_error "Original resources not found" when no file set has
    // the node's name.
    bool collectResources(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;
    // A single material as its SVBRDF; a multi-material as one material per
    // child, each from a cleared svbrdf with its own metadata and maps, joined
    // by a layered representation of the main material. False when the
    // SVBRDF of a single material could not be written or when no child
    // became an operand of the layered representation.
    bool writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;
    std::wstring metaDataDefinitionsFileName() const override;

    // Fills the importer from a directory: scans it and keeps the result when
    // checkMaterialDirectory accepts it. False, with the file sets emptied,
    // otherwise.
    bool readMaterialDirectory(const std::wstring& directory);

protected:
    VeduMaterialFiles materialFiles;
    std::vector<VeduMaterialFiles> childMaterials;
    std::string metaDataNodeName;
    std::shared_ptr<const MaterialCodeMap> materialCodes;
    bool cxfColorFitted = false;

private:
    void writeAppearanceParameters(ymf::YmfMaterialNode& material, float maxHeightMM, bool coated, float roughness);
    bool checkDeliveredYmf(const std::wstring& path) const;
    bool writeChildMaterials(ymf::YmfMaterialNode& material);
    // "RawSourcePathAbsolute" and "RawSourcePathRelative" (to the Ymf file's
    // folder) of a material node.
    void writeRawSourcePaths(ymf::YmfMaterialNode& material, const std::wstring& directory) const;

    // The child whose metadata is being imported; empty for the material
    // itself.
    std::string metaDataMaterialName;
};

// Appends an operand lookup to the layered representation, creating its
// "com.vemko.Operands" enumeration when missing; null when no lookup node
// could be made.
ymf::YmfBaseNode* appendRepresentationOperand(ymf::YmfBaseNode& layered);

} // namespace KELMIRO::import
