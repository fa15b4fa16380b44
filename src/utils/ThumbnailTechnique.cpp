/*
 * Lists the technique names in the order of their enumerators.
 */
#include "utils/ThumbnailTechnique.h"

namespace Libraries::Materials::Thumbnails {

const char* const ETechniqueBase::names[2] = {"CPUDecoder", "OpenGL"};

} // namespace Libraries::Materials::Thumbnails
