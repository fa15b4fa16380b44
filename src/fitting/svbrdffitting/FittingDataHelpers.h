#pragma once

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/FittingStep.h"
#include "utils/Texture.h"

namespace KELMIRO::brdf {
class BrdfModelInfo;
class svbrdf;
} // namespace KELMIRO::brdf

namespace ymf {
class YmfBaseNode;
class YmfMaterialNode;
} // namespace ymf

// Helpers around the parameter maps of an SVBRDF fit: masked copies, normal
// and alpha maps, reading a map set back from an appearance file and writing
// it into one as an SVBRDF representation with a preview image.
namespace KELMIRO::fitting::svbrdffitting {

using FloatTexture = KELMIRO::utils::Texture<float>;
using FloatTexturePtr = boost::shared_ptr<FloatTexture>;

// Without a mask the target becomes a copy of the source (reset for an
// empty source, allocated when empty). With a mask, the texels whose mask
// value (first channel) is <= threshold are copied; an empty source copies
// nothing. Throws std::runtime_error "Empty target texture not allowed in
// masked copy!" for an empty target, and refuses a mask, source or target of
// other widths or heights, or a source and target of other layer or channel
// counts, instead of reading past one of them.
void copyTextureMasked(const FloatTexturePtr& source, FloatTexturePtr& target, const FloatTexture* mask,
                       float threshold);

// Scales the first three channels of every texel to unit length; zero
// vectors and empty textures stay. Throws std::runtime_error for a texture
// with fewer than three channels.
void normalizeNormalTexture(const FloatTexturePtr& texture);

// Snaps alpha values near 0 and 1 to exactly 0 and 1, continuously.
float rampAlpha(float a);
// rampAlpha of every source value into the target (given the source's size
// when it differs); nothing when either is missing.
void rampAlphaImage(const FloatTexture* source, FloatTexture* target);

// Divides the colour by its alpha, blending from 1 / (a + 0.05) at low alpha
// to 1 / a at high alpha so that the division stays stable; texels outside
// the mask (value <= 0) keep their colour. A mask that is not one channel
// and one layer of the colour's size is ignored. With normalizeToMax a texel
// whose largest channel exceeds 1 is scaled down to 1. False for a missing
// image or an alpha of another size or of more than one channel or layer.
bool unpremultiplyAlpha(const FloatTexture* colour, const FloatTexture* alpha, FloatTexture* out,
                        const FloatTexture* mask, bool normalizeToMax);

// Per channel, the mean over the texels whose mask value is > 0 (over all
// texels when the mask selects none). Throws std::runtime_error unless the
// mask has the image's width and height.
void maskedMean(float* out, const FloatTexture& image, const FloatTexture& mask);

// Level 0 of the svbrdf's map for the semantic into the target, which must
// have the map's shape; a uniform (1 × 1) map fills every texel. False for
// a missing svbrdf, target or map, or a shape that does not fit.
bool readParameterTexture(const FloatTexturePtr& target, const brdf::svbrdf* svbrdf, int semantic);

// Stores images as parameter maps of an svbrdf; with a mask, every map of
// more than one texel is stored as its masked mean.
struct SvbrdfParameterSetter
{
    std::shared_ptr<brdf::svbrdf> svbrdf;
    const FloatTexture* mask = nullptr;

    void set(int semantic, const FloatTexture* image);
};

// Writes the set as an SVBRDF representation of the model `info` into a new
// appearance file (an existing one is overwritten), in a material of that
// name, and stores its preview image. The alpha argument, when given,
// replaces the set's alpha map; with unpremultiply the diffuse map is divided
// by it. False without a model with a specular part, when the file cannot be
// opened or the representation not made, or without the preview; a file
// that is not written whole is not kept. Throws
// Libraries::Basics::Exceptions::FilesystemException, naming the file and
// the system's reason, when writing the file fails (a full disk).
bool writeFittingDataToYmf(const FittingStep<float>::FittingData& data, const std::wstring& path,
                           const std::wstring& materialName, const double physicalSize[2],
                           const brdf::BrdfModelInfo* info, const FloatTexture* alpha, const FloatTexture* mask,
                           const FloatTexture* transmissionColor, bool unpremultiply);

// A new "com.vemko.Material" child of that (node) name; null when it cannot
// be made.
ymf::YmfMaterialNode* createMaterialNode(ymf::YmfBaseNode* collection, const std::string& name);

} // namespace KELMIRO::fitting::svbrdffitting
