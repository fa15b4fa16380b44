/*
 * Turns the shadow type of a legacy file into a newly allocated model owned by the caller. The
 * channel count matters only to type 4; a null result means no shadow term.
 */
#include "legacy/btfdecode/ShadowModels.h"

namespace KELMIRO::legacy::btfdecode {

std::unique_ptr<SVBRDFShadowModel> createLegacyShadowModel(int shadowType, int channels)
{
    switch (shadowType) {
    case 1:
        return std::make_unique<PTMShadowModel>();
    case 2:
        return std::make_unique<CosLobesShadowModel>(2);
    case 3:
        return std::make_unique<ExplicitShadowModelDiffuse>(kExplicitShadowResolution);
    case 4:
        return std::make_unique<ExplicitShadowModelColor>(kExplicitShadowResolution, channels);
    default:
        return nullptr;
    }
}

} // namespace KELMIRO::legacy::btfdecode
