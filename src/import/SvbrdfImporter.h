#pragma once

#include "brdf/Svbrdf.h"
#include "import/MaterialImporter.h"

namespace KELMIRO::import {

// The base of importers whose result is a spatially varying BRDF: derived
// importers fill the svbrdf through the map writers while collecting
// resources, and writeRepresentation stores it in the material node.
// A BRDF model must be set before the lobe or the Fresnel map is written:
// both check their channel count against it and throw std::runtime_error
// without one.
class SvbrdfImporter : public MaterialImporter
{
public:
    using Image = brdf::svbrdf::Level;
    using ColorSpecPtr = brdf::svbrdf::ColorSpecPtr;

    explicit SvbrdfImporter(const std::wstring& materialName);
    ~SvbrdfImporter() override;

    bool writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;

protected:
    // A null physical size stands for the svbrdf's own.
    void writeDiffuseColorMap(Image image, const ColorSpecPtr& colorSpec, const ymf::TextureOrigin& origin,
                              const double* physicalSize);
    void writeSpecularColorMap(Image image, const ColorSpecPtr& colorSpec, const ymf::TextureOrigin& origin,
                               const double* physicalSize);
    void writeNormalMap(Image image, const ymf::TextureOrigin& origin, const double* physicalSize);
    void writeHeightMap(Image image, const ymf::TextureOrigin& origin, const double* physicalSize);
    void writeFresnelMap(Image image, const ymf::TextureOrigin& origin, const double* physicalSize);
    void writeLobeParametersMap(Image image, const ymf::TextureOrigin& origin, const double* physicalSize);
    void writeClearCoatIORMap(Image image, const ymf::TextureOrigin& origin, const double* physicalSize);
    void writeClearCoatNormalMap(Image image, const ymf::TextureOrigin& origin, const double* physicalSize);

    // Normals from the height map's finite differences; throws
    // std::runtime_error when there is no readable height map.
    void computeNormalMapFromHeight(const ymf::TextureOrigin& origin, const double* physicalSize);

    bool hasDiffuseColorMap() const;
    bool hasSpecularColorMap() const;
    bool hasNormalMap() const;
    bool hasHeightMap() const;
    bool hasFresnelMap() const;
    bool hasLobeParametersMap() const;
    bool hasClearCoat() const;

    // Throws for an unknown model id.
    void setBrdfModel(int modelId);

    brdf::svbrdf svbrdf;

private:
    void writeColorMap(int semantic, const char* entryName, Image image, const ColorSpecPtr& colorSpec,
                       const ymf::TextureOrigin& origin, const double* physicalSize);
    void writeMap(int semantic, const ymf::resource::ResourceType& type, const char* entryName, Image image,
                  const ColorSpecPtr& colorSpec, const ymf::TextureOrigin& origin, const double* physicalSize);
};

// Has pixel data and one channel, or every channel of every pixel lies
// within 1/256 of the pixel's first channel.
bool isGreyImage(const brdf::svbrdf::Level& image);

} // namespace KELMIRO::import
