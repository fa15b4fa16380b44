#pragma once

#include "vk/base/SmartEnum.h"

// How a stored preview image was made (the datasets of a preview image's
// parameters). A name outside a list is a value of its own, one past it,
// which the writers treat as unset.

namespace Libraries::Materials::Thumbnails {

// Who rendered the preview ("Creator").
struct ECreatorBase
{
    enum value_type { Kelmiro, YmfDecodingSDK };
    static const char* const names[2];
};

// The light the preview was rendered under ("Illumination").
struct EIlluminationBase
{
    enum value_type { PointLight, DirectionalLight, AreaLight };
    static const char* const names[3];
};

// The technique with which the preview was rendered ("Technique").
struct ETechniqueBase
{
    enum value_type { CPUDecoder, OpenGL };
    static const char* const names[2];
};

using ECreator = vk::SmartEnum<ECreatorBase>;
using EIllumination = vk::SmartEnum<EIlluminationBase>;
using ETechnique = vk::SmartEnum<ETechniqueBase>;

} // namespace Libraries::Materials::Thumbnails
