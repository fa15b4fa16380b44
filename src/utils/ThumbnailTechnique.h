#pragma once

#include "vk/base/SmartEnum.h"

namespace Libraries::Materials::Thumbnails {

// The technique with which a stored preview image was rendered (the
// "Technique" entry of a preview image's parameters).
struct ETechniqueBase
{
    enum value_type { CPUDecoder, OpenGL };
    static const char* const names[2];
};

using ETechnique = vk::SmartEnum<ETechniqueBase>;

} // namespace Libraries::Materials::Thumbnails
