#pragma once

#include "import/Importer.h"
#include "import/MaterialSource.h"
#include "import/SvbrdfImporter.h"
#include "utils/Texture.h"
#include "vk/color/Spectrum.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// Keyword-CSV texture sets: a directory with one keyword CSV file naming the
// material and its scalar parameters, and "...Texture.tif" images whose
// names give their role, imported as a GGX SVBRDF.
namespace KELMIRO::import {

class TTA_CSV : public Importer
{
public:
    std::wstring name() const override;
    // One source named "TTA" for an existing directory; its content is read
    // only when the importer is made.
    SourceList import(const boost::filesystem::path& input, std::uint64_t* count) override;
    bool takesDirectory() const override;
};

class TTAMaterialSource : public MaterialSource
{
public:
    explicit TTAMaterialSource(std::wstring directory);

    bool accepts(const ImporterSettings& settings) const override;
    // Scans and reads the directory anew. Empty without a keyword file or
    // when it is refused; a number that cannot be read throws
    // std::invalid_argument or std::out_of_range.
    std::shared_ptr<MaterialImporter> createImporter() override;

    const std::wstring& directory() const noexcept { return directoryPath; }

private:
    std::wstring directoryPath;
};

struct TTAFileSet
{
    std::wstring directory;
    std::wstring keywordFile;
    std::vector<std::wstring> textures;

    // The first entry named like "*csv" is the keyword file, every other one
    // named "*Texture.tif" a texture (letter case ignored, in listing order).
    // False, logged, without a keyword file.
    bool scan(const std::wstring& directory, base::logging::Logger& logger);
};

struct TTATexture
{
    utils::Texture<float> image;
    // Millimetres.
    std::array<double, 2> physicalSize{0.0, 0.0};
};

struct TTAMaterialData
{
    std::wstring name;
    vk::Spectrum diffuseSpectrum;
    std::array<float, 3> diffuseRGB{0.0f, 0.0f, 0.0f};
    vk::Spectrum specularSpectrum;
    std::array<float, 3> specularRGB{0.0f, 0.0f, 0.0f};
    float roughness = 0.0f;
    // The roughness a roughness-texture value of 0 and of 1 stands for.
    float roughnessMin = 0.0f;
    float roughnessMax = 1.0f;
    float reflectivity = 1.0f;
    TTATexture normal;
    TTATexture diffuse;
    TTATexture specular;
    TTATexture roughnessTexture;

    // Reads the keyword file (when it opens) and the readable textures.
    // False, logged, for a material type other than GGXLambert or a spectrum
    // or colour that cannot be read; unreadable numbers throw.
    bool load(const TTAFileSet& files, base::logging::Logger& logger);
};

class TTAMaterialImporter : public SvbrdfImporter
{
public:
    TTAMaterialImporter();
    ~TTAMaterialImporter() override;

    // Scan and load as TTAMaterialSource::createImporter describes; the
    // material is then named after the keyword file's "Name".
    bool prepare(const std::wstring& directory);

    bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) override;
    // Fills the SVBRDF from the textures and scalars; always true.
    bool collectResources(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;

    const TTAFileSet& files() const noexcept { return fileSet; }
    const TTAMaterialData& data() const noexcept { return materialData; }

private:
    TTAFileSet fileSet;
    TTAMaterialData materialData;
};

} // namespace KELMIRO::import
